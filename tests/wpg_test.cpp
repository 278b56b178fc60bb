// The WPG reader (the last bitmap record, its colour map, the run-length
// codes) and the WPG writer, against ImageMagick.
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

// Checks the WPG reader on files built byte by byte in memory, and the WPG writer on images it
// saves to temporary paths. A hand-made file starts as the 16-byte header, and each record is
// appended in file order from payloads joined by le16, cat and bitmap1; its bytes then go to the
// decoder, which yields pixels or an error code. Record order matters, because a colour map counts
// only for bitmaps that follow it. The writer tests walk the saved records or load the file back
// and compare RGB pixels, also with ImageMagick when it is installed.
struct Wpg {
    // The same 16 bytes that FileLayout expects at the start of a saved file, so the first
    // record's type byte is at index 16.
    std::vector<uint8_t> b = {0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0};
    void u16(unsigned v) {
        b.push_back(uint8_t(v));
        b.push_back(uint8_t(v >> 8));
    }
    // Lengths below 255 take one byte. 255 itself needs the long form, since 0xFF marks it: 300
    // bytes give 0xFF, 0x2C, 0x01. Data must stay below 0x8000 bytes, because the top bit of that
    // word announces a still longer form.
    void record(uint8_t type, const std::vector<uint8_t>& data) {
        b.push_back(type);
        if (data.size() < 0xFF) {
            b.push_back(uint8_t(data.size()));
        } else {
            b.push_back(0xFF);
            u16(unsigned(data.size()));
        }
        b.insert(b.end(), data.begin(), data.end());
    }
};

std::vector<uint8_t> le16(std::initializer_list<unsigned> ws) {
    std::vector<uint8_t> out;
    for (unsigned w : ws) {
        out.push_back(uint8_t(w));
        out.push_back(uint8_t(w >> 8));
    }
    return out;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A bitmap type 1 record's data: size, depth, resolutions, then the codes.
std::vector<uint8_t> bitmap1(unsigned w, unsigned h, unsigned depth, const std::vector<uint8_t>& codes) {
    return cat(le16({w, h, depth, 75, 75}), codes);
}

// Neighbours in a row differ by 3 to 11, so these values form no horizontal runs: pattern(1, 1) is
// 21 and pattern(2, 1) is 29.
uint32_t pattern(int x, int y) { return uint32_t(x * 7 + y * 13 + (x * y) % 5); }
// Rows 0 to 3 are a constant 3 and rows 4 to 7 count up with x, so both kinds repeat over four
// rows.
uint32_t stripes(int x, int y) { return uint32_t(y / 4 % 2 ? x : 3); }
// Long runs of equal bytes, and more than 255 equal rows before the last ones.
uint32_t tall(int x, int y) { return y < 280 ? 1 : uint32_t(x); }

}  // namespace

TEST(WpgFiles, VersionTwoFileIsRefused) {
    int16_t err = 0;
    load_rgb(testdata("outside/wpg/gm_input2_8.wpg"), &err);
    EXPECT_EQ(err, IMG_ERR_UNSUPPORTED);
}

TEST(WpgReader, RunLengthCodesAndColourMap) {
    Wpg f;
    f.record(0x0F, {1, 0, 0x80, 0x25, 0x90, 0x33});
    // Entries 2 and 3 from start index 2; the rest keep the gray ramp.
    f.record(0x0E, cat(le16({2, 2}), {10, 20, 30, 40, 50, 60}));
    // 8-bit, 5 x 4: a run of 5 bytes of 2; a literal row 0 1 2 3 2; repeat that row twice.
    f.record(0x0B, bitmap1(5, 4, 8, {0x85, 2, 0x05, 0, 1, 2, 3, 2, 0x00, 2}));
    // An end record with a zero length byte; the next two tests leave it out and still expect an
    // image.
    f.record(0x10, {});
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(f.b, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(rgb.width, 5);
    ASSERT_EQ(rgb.height, 4);
    auto px = [&](int x, int y) {
        const auto at = rgb.pixels.begin() + (ptrdiff_t(y) * 5 + x) * 3;
        return std::vector<uint8_t>(at, at + 3);
    };
    EXPECT_EQ(px(0, 0), (std::vector<uint8_t>{10, 20, 30}));
    EXPECT_EQ(px(4, 0), (std::vector<uint8_t>{10, 20, 30}));
    // Index 1 lies below the map's start index 2, so it keeps its gray value.
    EXPECT_EQ(px(1, 1), (std::vector<uint8_t>{1, 1, 1}));
    // Row 3 is the second repeat of the literal row; its index 3 is the map's second entry.
    EXPECT_EQ(px(3, 3), (std::vector<uint8_t>{40, 50, 60}));
    EXPECT_EQ(px(3, 2), px(3, 1));
}

TEST(WpgReader, RunOfWhiteBytesAndOneBitBlackWhite) {
    Wpg f;
    f.record(0x0F, {1, 0, 0x80, 0x25, 0x90, 0x33});
    f.record(0x0E, cat(le16({0, 2}), {255, 0, 0, 0, 0, 255}));  // ignored for 1 bit
    // 16 x 2, 1 bit: 0x80 with count byte 2: two 0xFF bytes; then 0x00 0xFF literal.
    f.record(0x0B, bitmap1(16, 2, 1, {0x80, 2, 0x02, 0x00, 0xFF}));
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(f.b, &err);
    ASSERT_EQ(err, 0);
    // Had the map been applied, index 1 would be blue with a red byte of 0, and index 0 red with
    // 255, so both this check and the next would fail.
    EXPECT_EQ(rgb.pixels[0], 255) << "bit 1 is white";
    EXPECT_EQ(rgb.pixels[size_t(16 + 0) * 3], 0) << "bit 0 is black";
    EXPECT_EQ(rgb.pixels[size_t(16 + 8) * 3], 255);
}

TEST(WpgReader, LastBitmapRecordIsTakenWithTheMapInForceThere) {
    Wpg f;
    f.record(0x0F, {1, 0, 0x80, 0x25, 0x90, 0x33});
    f.record(0x0B, bitmap1(2, 1, 8, {0x82, 1}));
    f.record(0x0E, cat(le16({1, 1}), {9, 8, 7}));
    // Bitmap type 2: rotation, frame, then as type 1.
    f.record(0x14, cat(le16({0, 0, 0, 48, 16}), bitmap1(3, 1, 4, {0x82, 0x11})));
    f.record(0x0E, cat(le16({1, 1}), {200, 200, 200}));  // after the bitmap: not its map
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(f.b, &err);
    ASSERT_EQ(err, 0);
    // The first bitmap is 2 pixels wide, so a width of 3 shows that the later one was taken.
    ASSERT_EQ(rgb.width, 3);
    // The run gives two bytes 0x11: three 4-bit pixels of index 1 and one unused half byte.
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{9, 8, 7, 9, 8, 7, 9, 8, 7}));
}

TEST(WpgReader, RefusalsAndDamage) {
    Wpg none;
    none.record(0x0F, {1, 0, 0x80, 0x25, 0x90, 0x33});
    none.record(0x10, {});
    EXPECT_EQ(decompress_bytes(none.b), IMG_ERR_OPEN) << "no bitmap record";

    Wpg two;
    two.record(0x0B, bitmap1(4, 1, 2, {0x81, 0}));
    EXPECT_EQ(decompress_bytes(two.b), IMG_ERR_UNSUPPORTED) << "2-bit bitmaps";

    Wpg odd;
    odd.record(0x0B, bitmap1(4, 1, 3, {0x81, 0}));
    EXPECT_EQ(decompress_bytes(odd.b), IMG_ERR_FORMAT);

    Wpg past;
    past.record(0x0B, bitmap1(4, 1, 8, {0x84, 0}));
    // Index 16 holds the type and 17 the length, really 12. 0xFE is the largest value that still
    // reads as a one-byte length.
    past.b[17] = 0xFE;  // the record's length now runs past the end
    EXPECT_EQ(decompress_bytes(past.b), IMG_ERR_FORMAT);

    Wpg midrow;  // repeat-scan-line in the middle of a row
    // The run fills only 2 of the row's 4 bytes when the repeat code arrives.
    midrow.record(0x0B, bitmap1(4, 2, 8, {0x82, 1, 0x00, 1}));
    EXPECT_EQ(decompress_bytes(midrow.b), IMG_ERR_FORMAT);

    // Data that ends early: the rows it never reaches are blank.
    Wpg early;
    early.record(0x0B, bitmap1(4, 3, 8, {0x84, 7}));
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(early.b, &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(rgb.pixels[0], 7);
    // Pixel 8 starts row 2, as rows are 4 wide; the single run covers row 0 only.
    EXPECT_EQ(rgb.pixels[size_t(8) * 3], 0);

    // Runs that go past the picture stop at its last row.
    Wpg over;
    // The picture holds 2 bytes, yet the codes ask for a run of 127, 255 repeated rows and a
    // literal of 127 with three bytes present.
    over.record(0x0B, bitmap1(2, 1, 8, {0xFF, 5, 0x00, 255, 0x7F, 1, 2, 3}));
    int16_t img = decompress_bytes(over.b);
    EXPECT_GE(img, 0);
    if (img >= 0) IMG_DELETE_BITMAP(img);
}

TEST(WpgReader, GiganticDeclaredSizeIsOutOfMemory) {
    uint64_t old = kernel::memory_limit();
    // Leaves 64 MiB of headroom, while 60000 x 60000 pixels at 8 bits need 3.6 billion bytes.
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    Wpg f;
    f.record(0x0B, bitmap1(60000, 60000, 8, {0x81, 0}));
    EXPECT_EQ(decompress_bytes(f.b), IMG_ERR_MEMORY);
    // The limit outlives this test, so it must be restored; the check above is an EXPECT, which
    // does not return early on failure.
    kernel::set_memory_limit(old);
}

TEST(WpgWriter, FileLayout) {
    int16_t image = make_image(7, 5, 4, pattern);
    std::string path = temp_path("out.wpg");
    ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_WPG), 0);
    IMG_DELETE_BITMAP(image);
    std::vector<uint8_t> f = read_file(path);
    ASSERT_GE(f.size(), 16u);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 16),
              (std::vector<uint8_t>{0xFF, 'W', 'P', 'C', 16, 0, 0, 0, 1, 0x16, 1, 0, 0, 0, 0, 0}));
    // Records: start, 0x19, colour map, bitmap type 2, end.
    std::vector<int> types;
    size_t at = 16;
    while (at < f.size()) {
        const int type = f[at++];
        uint32_t n = f[at++];
        if (n == 0xFF) {
            n = uint32_t(f[at] | f[at + 1] << 8);
            at += 2;
            // A set top bit means this word holds the high 15 bits and the next word the low 16:
            // 0x8001 then 0x2345 gives 0x12345.
            if (n & 0x8000) {
                n = (n & 0x7FFF) << 16 | uint32_t(f[at] | f[at + 1] << 8);
                at += 2;
            }
        }
        types.push_back(type);
        if (type == 0x0F) {
            EXPECT_EQ(std::vector<uint8_t>(f.begin() + long(at), f.begin() + long(at) + 6),
                      (std::vector<uint8_t>{1, 0, 0x80, 0x25, 0x90, 0x33}));
        }
        if (type == 0x0E) {
            // Two words, start and count, then three bytes for each of the 16 colours of a 4-bit
            // image.
            EXPECT_EQ(n, 4u + 3 * 16);
        }
        if (type == 0x14) {
            // Reads word i of the record's data. Words 0 to 4 are the type 2 prefix, so the size
            // and depth begin at word 5.
            auto w = [&](int i) { return unsigned(f[at + size_t(i) * 2] | f[at + size_t(i) * 2 + 1] << 8); };
            EXPECT_EQ(w(3), 7u * 16);
            EXPECT_EQ(w(4), 5u * 16);
            EXPECT_EQ(w(5), 7u);
            EXPECT_EQ(w(6), 5u);
            EXPECT_EQ(w(7), 4u);
            EXPECT_EQ(w(8), 9600u);
            EXPECT_EQ(w(9), 13200u);
        }
        at += n;
    }
    // Holds only if the record lengths chain exactly to the end of the file; an overlong last
    // record would leave the loop with a larger value.
    EXPECT_EQ(at, f.size());
    EXPECT_EQ(types, (std::vector<int>{0x0F, 0x19, 0x0E, 0x14, 0x10}));
}

TEST(WpgWriter, RoundTripsHereAndInImageMagick) {
    const bool peer = have_program("convert");
    struct Case {
        int bits;
        uint32_t (*pixel)(int, int);
        std::vector<uint32_t> palette;
        int width, height;
    } cases[] = {
        {1, pattern, {0x000000, 0xFFFFFF}, 21, 9},
        {1, tall, {0xFFFFFF, 0x000000}, 13, 300},  // a light first entry; 255+ repeated rows
        {1, stripes, {0x000000, 0xFFFFFF}, 13, 20},
        {4, pattern, {}, 9, 7},
        {8, pattern, {}, 300, 4},  // runs and literals longer than 127
        {8, stripes, {}, 5, 600},
        {8, tall, {}, 300, 290},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height));
        int16_t image = make_image(c.width, c.height, c.bits, c.pixel, c.palette);
        ASSERT_GE(image, 0);
        // Taken before the image is deleted, as the reference for both decoders.
        Rgb want = image_rgb(image);
        std::string path = temp_path("rt.wpg");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), -1), 0);
        IMG_DELETE_BITMAP(image);
        int16_t err = 0;
        EXPECT_EQ(load_rgb(path, &err), want);
        if (peer) {
            EXPECT_EQ(peer_decode(path, "wpg"), want);
        }
    }
}

TEST(WpgWriter, TwentyFourBitsIsUnsupported) {
    int16_t image = make_image(4, 4, 24, pattern);
    std::string path = temp_path("x.wpg");
    EXPECT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_WPG), IMG_ERR_UNSUPPORTED);
    // The refused save leaves the image in place, so it is still released here.
    IMG_DELETE_BITMAP(image);
}
