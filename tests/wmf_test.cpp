// The metafile reader (the bitmap of the first bitmap-carrying record) and
// the placeable-metafile writer, against the test data and ImageMagick.
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

struct Bytes {
    std::vector<uint8_t> b;
    void u8(unsigned v) { b.push_back(uint8_t(v)); }
    void u16(unsigned v) {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    }
    void add(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
};

// A packed DIB: 40-byte header, table of `colors` entries (entry i = (i*40, i*20, 255-i)), bits.
std::vector<uint8_t> packed_dib(int32_t w, int32_t h, int bits, uint32_t compression, const std::vector<uint8_t>& data,
                                int colors) {
    Bytes d;
    d.u32(40);
    d.u32(uint32_t(w));
    d.u32(uint32_t(h));
    d.u16(1);
    d.u16(unsigned(bits));
    d.u32(compression);
    d.u32(uint32_t(data.size()));
    d.u32(0);
    d.u32(0);
    d.u32(uint32_t(colors == (1 << bits) ? 0 : colors));
    d.u32(0);
    for (int i = 0; i < colors; ++i) {
        d.u8(unsigned(255 - i));  // blue, green, red, reserved
        d.u8(unsigned(i * 20));
        d.u8(unsigned(i * 40));
        d.u8(0);
    }
    d.add(data);
    if (d.b.size() & 1) d.u8(0);
    return d.b;
}

// A plain metafile of the given records (function, parameters), then META_EOF.
std::vector<uint8_t> metafile(const std::vector<std::pair<uint16_t, std::vector<uint8_t>>>& records) {
    Bytes m;
    m.u16(1);
    m.u16(9);
    m.u16(0x300);
    m.u32(0);
    m.u16(0);
    m.u32(0);
    m.u16(0);
    for (const auto& [function, params] : records) {
        m.u32(uint32_t(3 + params.size() / 2));
        m.u16(function);
        m.add(params);
    }
    m.u32(3);
    m.u16(0);
    return m.b;
}

std::vector<uint8_t> words(std::initializer_list<unsigned> ws) {
    Bytes b;
    for (unsigned w : ws) b.u16(w);
    return b.b;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

uint32_t pattern(int x, int y) { return uint32_t(x * 7 + y * 13 + (x * y) % 5); }
uint32_t rgb_pattern(int x, int y) {
    return uint32_t((x * 37) & 255) | uint32_t((y * 53) & 255) << 8 | uint32_t((x ^ y) * 11 & 255) << 16;
}

// A 3 x 2 8-bit image: the rows bottom-up as a DIB stores them.
const std::vector<uint8_t> kRows8 = {1, 2, 3, 0, 4, 5, 6, 0};

}  // namespace

TEST(WmfFiles, TestFileGivesTheFirstBitmapOfTheReference) {
    int16_t err = 0;
    Rgb rgb = load_rgb(testdata("wmf/libwmf_test.wmf"), &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(rgb.width, 32);
    EXPECT_EQ(rgb.height, 32);
    EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5("wmf/libwmf_test.wmf"));
}

TEST(WmfFiles, VectorOnlyMetafileIsUnsupported) {
    EXPECT_EQ(IMGLOW_GET_FILETYPE(testdata("outside/wmf/im_clock.wmf").c_str()), IMG_TYPE_WMF);
    int16_t err = 0;
    load_rgb(testdata("outside/wmf/im_clock.wmf"), &err);
    EXPECT_EQ(err, IMG_ERR_UNSUPPORTED);
    // A metafile of drawing records only, no placeable header.
    EXPECT_EQ(decompress_bytes(metafile({{0x0103, words({8})}, {0x0418, words({0, 0, 10, 10})}})), IMG_ERR_UNSUPPORTED);
}

TEST(WmfReader, EveryBitmapRecordKindIsRead) {
    const std::vector<uint8_t> dib = packed_dib(3, 2, 8, 0, kRows8, 256);
    struct Case {
        const char* name;
        uint16_t function;
        std::vector<uint8_t> params;  // the parameters before the bitmap
    } cases[] = {
        {"DIBBITBLT", 0x0940, words({0x0020, 0x00CC, 0, 0, 2, 3, 0, 0})},
        {"DIBSTRETCHBLT", 0x0B41, words({0x0020, 0x00CC, 2, 3, 0, 0, 2, 3, 0, 0})},
        {"SETDIBTODEV", 0x0D33, words({0, 2, 0, 0, 0, 2, 3, 0, 0})},
        {"STRETCHDIB", 0x0F43, words({0x0020, 0x00CC, 0, 2, 3, 0, 0, 2, 3, 0, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t image = decompress_bytes(metafile({{0x0103, words({8})}, {c.function, concat(c.params, dib)}}));
        ASSERT_GE(image, 0);
        Rgb rgb = image_rgb(image);
        IMG_DELETE_BITMAP(image);
        ASSERT_EQ(rgb.width, 3);
        ASSERT_EQ(rgb.height, 2);
        // Top-left pixel is index 4 (the top row is stored last): red 160, green 80, blue 251.
        EXPECT_EQ(rgb.pixels[0], 160);
        EXPECT_EQ(rgb.pixels[1], 80);
        EXPECT_EQ(rgb.pixels[2], 251);
    }
}

TEST(WmfReader, PatternBlitWithoutBitmapIsPassedOver) {
    // A DIBBITBLT of 12 words carries no bitmap; the STRETCHDIB after it does.
    const std::vector<uint8_t> dib = packed_dib(3, 2, 8, 0, kRows8, 256);
    int16_t image = decompress_bytes(metafile({{0x0940, words({0x0042, 0x0000, 0, 0, 0, 2, 3, 0, 0})},
                                               {0x0F43, concat(words({0x20, 0xCC, 0, 2, 3, 0, 0, 2, 3, 0, 0}), dib)}}));
    ASSERT_GE(image, 0);
    IMG_DELETE_BITMAP(image);
}

TEST(WmfReader, RunLengthAndShortTableBitmaps) {
    // RLE8: two rows of three pixels, then end of bitmap; 4 colours.
    const std::vector<uint8_t> rle = {3, 2, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 0, 1};
    int16_t image = decompress_bytes(
        metafile({{0x0F43, concat(words({0x20, 0xCC, 0, 2, 3, 0, 0, 2, 3, 0, 0}), packed_dib(3, 2, 8, 1, rle, 4))}}));
    ASSERT_GE(image, 0);
    Rgb rgb = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    // Top row (the second coded): indices 1, 2, 3.
    EXPECT_EQ(rgb.pixels[0], 40);
    EXPECT_EQ(rgb.pixels[3], 80);
    // Bottom row: index 2 three times.
    EXPECT_EQ(rgb.pixels[9], 80);
}

TEST(WmfReader, MonochromeDeviceBitmapOfBitBlt) {
    // META_BITBLT with a Windows 2.x bitmap: 10 x 2, 2 bytes a row, 1 plane, 1 bit.
    std::vector<uint8_t> params = words({0x20, 0xCC, 0, 0, 2, 10, 0, 0, 0, 10, 2, 2});
    params.push_back(1);
    params.push_back(1);
    params.insert(params.end(), {0xF0, 0x00, 0x0F, 0xC0});
    int16_t image = decompress_bytes(metafile({{0x0922, params}}));
    ASSERT_GE(image, 0);
    Rgb rgb = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    ASSERT_EQ(rgb.width, 10);
    EXPECT_EQ(rgb.pixels[0], 255);                   // top row, pixel 0: bit 1 = white
    EXPECT_EQ(rgb.pixels[size_t(4) * 3], 0);         // pixel 4: bit 0 = black
    EXPECT_EQ(rgb.pixels[size_t(10 + 4) * 3], 255);  // second row, pixel 4
}

TEST(WmfReader, PaletteIndexColoursAreUnsupported) {
    const std::vector<uint8_t> dib = packed_dib(3, 2, 8, 0, kRows8, 256);
    EXPECT_EQ(decompress_bytes(metafile({{0x0F43, concat(words({0x20, 0xCC, 1, 2, 3, 0, 0, 2, 3, 0, 0}), dib)}})),
              IMG_ERR_UNSUPPORTED);
}

TEST(WmfReader, DamagedRecordsEndInErrorCodes) {
    const std::vector<uint8_t> dib = packed_dib(3, 2, 8, 0, kRows8, 256);
    const std::vector<uint8_t> good = metafile({{0x0F43, concat(words({0x20, 0xCC, 0, 2, 3, 0, 0, 2, 3, 0, 0}), dib)}});
    const size_t record = 18;  // the first record's size field
    auto with_size = [&](uint32_t words) {
        std::vector<uint8_t> f = good;
        memcpy(&f[record], &words, 4);
        return f;
    };
    EXPECT_EQ(decompress_bytes(with_size(0)), IMG_ERR_FORMAT) << "a record of size 0 would never advance";
    EXPECT_EQ(decompress_bytes(with_size(2)), IMG_ERR_FORMAT);
    EXPECT_EQ(decompress_bytes(with_size(0x7FFFFFFF)), IMG_ERR_FORMAT) << "a record past the end";
    EXPECT_EQ(decompress_bytes(with_size(3 + 11 + 20)), IMG_ERR_FORMAT) << "a bitmap larger than its record";
    // A bitmap whose declared rows do not fit its record.
    std::vector<uint8_t> tall = packed_dib(3, 200, 8, 0, kRows8, 256);
    EXPECT_EQ(decompress_bytes(metafile({{0x0F43, concat(words({0x20, 0xCC, 0, 2, 3, 0, 0, 2, 3, 0, 0}), tall)}})),
              IMG_ERR_FORMAT);
    // Not a metafile header after the placeable header.
    std::vector<uint8_t> bad = good;
    bad[0] = 7;
    EXPECT_LT(
        decompress_bytes(concat({0xD7, 0xCD, 0xC6, 0x9A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, bad)),
        0);
}

TEST(WmfReader, EveryTruncationEndsCleanly) {
    std::vector<uint8_t> file = read_file(testdata("wmf/libwmf_test.wmf"));
    ASSERT_FALSE(file.empty());
    // The first DIB record lies early in the file; cut through it and around it.
    for (size_t n = 0; n < 4000 && n < file.size(); n += 7) {
        std::vector<uint8_t> part(file.begin(), file.begin() + long(n));
        int16_t r = decompress_bytes(part);
        if (r >= 0) IMG_DELETE_BITMAP(r);
    }
}

TEST(WmfReader, GiganticDeclaredSizeIsOutOfMemory) {
    uint64_t old = kernel::memory_limit();
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    // A run-length bitmap declares its size without data to match.
    const std::vector<uint8_t> rle = {0, 1};
    EXPECT_EQ(decompress_bytes(metafile({{0x0F43, concat(words({0x20, 0xCC, 0, 2, 3, 0, 0, 2, 3, 0, 0}),
                                                         packed_dib(30000, 30000, 8, 1, rle, 256))}})),
              IMG_ERR_MEMORY);
    kernel::set_memory_limit(old);
}

TEST(WmfWriter, PlaceableHeaderAndRecords) {
    int16_t image = make_image(5, 3, 8, pattern);
    ASSERT_GE(image, 0);
    std::string path = temp_path("out.wmf");
    ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_WMF), 0);
    IMG_DELETE_BITMAP(image);
    std::vector<uint8_t> f = read_file(path);
    ASSERT_GT(f.size(), 100u);
    auto w16 = [&](size_t at) { return unsigned(f[at] | f[at + 1] << 8); };
    auto w32 = [&](size_t at) { return uint32_t(w16(at) | w16(at + 2) << 16); };
    EXPECT_EQ(w32(0), 0x9AC6CDD7u);
    EXPECT_EQ(w16(10), 5u);  // bounding box right, bottom
    EXPECT_EQ(w16(12), 3u);
    EXPECT_EQ(w16(14), 907u);
    unsigned x = 0;
    for (int i = 0; i < 10; ++i) x ^= w16(2 * size_t(i));
    EXPECT_EQ(w16(20), x) << "checksum: exclusive or of the first ten words";
    EXPECT_EQ(w16(22), 1u);
    EXPECT_EQ(w16(24), 9u);
    EXPECT_EQ(w16(26), 0x300u);
    EXPECT_EQ(w32(28) * 2, f.size() - 22) << "file size in words";
    // SetWindowOrg, SetWindowExt, SetMapMode, StretchDIB, EOF.
    size_t at = 40;
    std::vector<unsigned> functions;
    while (at + 6 <= f.size()) {
        functions.push_back(w16(at + 4));
        if (w16(at + 4) == 0x0F43) {
            EXPECT_EQ(w32(at + 6), 0x00CC0020u);
            EXPECT_EQ(w32(at + 28), 40u) << "the DIB's header";
        }
        at += size_t(w32(at)) * 2;
    }
    EXPECT_EQ(functions, (std::vector<unsigned>{0x020B, 0x020C, 0x0103, 0x0F43, 0x0000}));
    EXPECT_EQ(at, f.size());
}

TEST(WmfWriter, RoundTripsEveryDepthHereAndInImageMagick) {
    const bool peer = have_program("convert");
    for (int bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        int16_t image = make_image(23, 9, bits, bits == 24 ? rgb_pattern : pattern,
                                   bits == 1 ? std::vector<uint32_t>{0xFFFFFF, 0x000000} : std::vector<uint32_t>{});
        ASSERT_GE(image, 0);
        Rgb want = image_rgb(image);
        std::string path = temp_path("rt" + std::to_string(bits) + ".wmf");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), -1), 0);
        IMG_DELETE_BITMAP(image);
        int16_t err = 0;
        EXPECT_EQ(load_rgb(path, &err), want);
        if (!peer) continue;
        // At 907 dots per inch one metafile unit is one pixel.
        std::string raw;
        ASSERT_EQ(run("convert -density 907 'wmf:" + path + "' -depth 8 rgb:- 2>/dev/null", &raw), 0);
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), want.pixels);
    }
}
