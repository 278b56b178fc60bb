// The Targa reader and writer: image types, depths, colour maps and
// orientations on small files built here, the real files of the test data,
// hostile input, and files written here read back by peers.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

// The result of a load without its image: 0, or the error code.
int16_t load_bytes(const std::vector<uint8_t>& data, int16_t page = 0) {
    int16_t r = decompress_bytes(data, page);
    if (r < 0) return r;
    IMG_DELETE_BITMAP(r);
    return 0;
}

// Unlike decompress_bytes_rgb, this takes a null error, for tests that look only at the pixels. A
// failed load then shows as an empty Rgb of width 0.
Rgb load_rgb_bytes(const std::vector<uint8_t>& data, int16_t* error = nullptr) {
    int16_t image = decompress_bytes(data);
    if (error) *error = image < 0 ? image : 0;
    if (image < 0) return {};
    Rgb rgb = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    return rgb;
}

// A failed load returns its negative error code in place of a depth, so a comparison with 8 fails
// and prints the code.
int bits_of(const std::vector<uint8_t>& data) {
    int16_t image = decompress_bytes(data);
    if (image < 0) return image;
    int16_t w, h, bits;
    IMG_BITMAP_INFO(image, &w, &h, &bits);
    IMG_DELETE_BITMAP(image);
    return bits;
}

// A Targa file built in the test.
struct TgaFields {
    // The defaults describe a one-pixel, uncompressed 24-bit file without a map. The order of the
    // fields matters: the table of bad headers below fills them by position.
    int id_length = 0;
    int map_type = 0, type = 2;
    int map_first = 0, map_length = 0, map_bits = 0;
    int width = 1, height = 1, depth = 24, descriptor = 0;
};

// Multi-byte fields are little-endian, and the image origin in bytes 8 to 11 stays zero. The
// identifier, when asked for, follows the 18 fixed bytes as letters from 'A', so a reader that
// fails to skip it takes them for map or pixel data.
std::vector<uint8_t> tga_header(const TgaFields& s) {
    std::vector<uint8_t> h(18, 0);
    auto put16 = [&](size_t at, int v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    h[0] = uint8_t(s.id_length);
    h[1] = uint8_t(s.map_type);
    h[2] = uint8_t(s.type);
    put16(3, s.map_first);
    put16(5, s.map_length);
    h[7] = uint8_t(s.map_bits);
    put16(12, s.width);
    put16(14, s.height);
    h[16] = uint8_t(s.depth);
    h[17] = uint8_t(s.descriptor);
    for (int i = 0; i < s.id_length; ++i) h.push_back(uint8_t('A' + i));
    return h;
}

// Pixels coded in packets: runs of equal pixels as run packets, the rest as
// raw packets, the whole picture as one sequence so packets cross row ends.
std::vector<uint8_t> tga_rle(const std::vector<uint8_t>& px, int pb) {
    std::vector<uint8_t> out;
    const size_t n = px.size() / size_t(pb);
    // Whole pixels of pb bytes are compared, so a run needs every channel to match, including the
    // fourth byte at 32 bits.
    auto same = [&](size_t a, size_t b) { return memcmp(&px[a * size_t(pb)], &px[b * size_t(pb)], size_t(pb)) == 0; };
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 128 && same(i, i + run)) ++run;
        if (run >= 2) {
            // The high bit marks a run and the low seven bits hold the count less one: 2 pixels
            // give 0x81 and 128 give 0xFF. That is why both kinds of packet stop at 128.
            out.push_back(uint8_t(0x80 | (run - 1)));
            out.insert(out.end(), px.begin() + long(i * size_t(pb)), px.begin() + long((i + 1) * size_t(pb)));
            i += run;
            continue;
        }
        // A raw packet ends just before two equal pixels, leaving them to start a run. A B C C
        // becomes 0x01 A B, then 0x81 C.
        size_t raw = 1;
        while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
        out.push_back(uint8_t(raw - 1));
        out.insert(out.end(), px.begin() + long(i * size_t(pb)), px.begin() + long((i + raw) * size_t(pb)));
        i += raw;
    }
    return out;
}

// Red steps by 37 with each x, so neighbours in a row differ even after the cut to five bits, and
// true-colour rows are coded as raw packets. Pixel (4, 3) is 0x943516: red 148, green 53, blue 22.
uint32_t rgb_at(int x, int y) {
    return uint32_t((x * 37) & 255) << 16 | uint32_t((y / 2 * 53) & 255) << 8 | uint32_t(((x / 3) ^ y) * 11 & 255);
}
// Each index is repeated for up to three pixels along a row, so tga_rle produces run packets for
// 8-bit pictures: x = 0, 1 and 2 of the top row all give 0.
uint32_t index_at(int x, int y) { return uint32_t((x / 3 + y * 7) % 256); }

// The picture's pixels as the file stores them: rows in file order
// (bottom-up unless top_down), each row left to right unless mirrored.
std::vector<uint8_t> tga_pixels(int w, int h, int depth, bool top_down, bool mirrored) {
    std::vector<uint8_t> px;
    for (int i = 0; i < h; ++i) {
        // i and j count in file order, x and y in picture order. In a bottom-up file of 5 rows the
        // first stored row is y = 4.
        int y = top_down ? i : h - 1 - i;
        for (int j = 0; j < w; ++j) {
            int x = mirrored ? w - 1 - j : j;
            uint32_t c = rgb_at(x, y);
            switch (depth) {
            case 8:
                px.push_back(uint8_t(index_at(x, y)));
                break;
            case 15:
            case 16: {
                // Each channel keeps its top five bits, red highest. The remaining top bit is set
                // at depth 16 and clear at 15, while the same colours are expected from both, so a
                // reader that lets this bit into the colour fails.
                uint32_t v =
                    ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31) | (depth == 16 ? 0x8000 : 0);
                px.push_back(uint8_t(v));
                px.push_back(uint8_t(v >> 8));
                break;
            }
            default:
                // The low byte goes first, which stores blue, green, red. At 32 bits the fourth
                // byte is 0x7F, which must not affect the expected colours.
                px.push_back(uint8_t(c));
                px.push_back(uint8_t(c >> 8));
                px.push_back(uint8_t(c >> 16));
                if (depth == 32) px.push_back(0x7F);
            }
        }
    }
    return px;
}

// The RGB a reader should give for the picture at a depth (16-bit colours
// lose their low three bits).
Rgb expected_rgb(int w, int h, int depth, const std::vector<uint32_t>& table = {}) {
    Rgb r;
    r.width = w;
    r.height = h;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Without a table an 8-bit value is a gray level, and multiplying by 0x010101 copies
            // it into all three channels: 0x20 becomes 0x202020.
            uint32_t c =
                depth == 8 ? (table.empty() ? index_at(x, y) * 0x010101u : table[index_at(x, y)]) : rgb_at(x, y);
            if (depth == 15 || depth == 16) c &= 0xF8F8F8;
            r.pixels.push_back(uint8_t(c >> 16));
            r.pixels.push_back(uint8_t(c >> 8));
            r.pixels.push_back(uint8_t(c));
        }
    return r;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A colour map of 256 entries at a map depth, and the colours it stands for.
std::vector<uint8_t> color_map(int bits, int count, std::vector<uint32_t>* colors) {
    std::vector<uint8_t> m;
    for (int i = 0; i < count; ++i) {
        uint32_t c = uint32_t((i * 29 + 5) & 255) << 16 | uint32_t((i * 83) & 255) << 8 | uint32_t((250 - i) & 255);
        if (bits == 15 || bits == 16) {
            // Cut down before it is recorded, so colors holds what a reader can recover from five
            // bits. Entry 0 is red 5, green 0, blue 250 and becomes 0, 0, 248.
            c &= 0xF8F8F8;
            uint32_t v = ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31);
            m.push_back(uint8_t(v));
            m.push_back(uint8_t(v >> 8));
        } else {
            m.push_back(uint8_t(c));
            m.push_back(uint8_t(c >> 8));
            m.push_back(uint8_t(c >> 16));
            if (bits == 32) m.push_back(0xFF);
        }
        // The list is appended to, so a caller using it again has to clear it first. Null is
        // accepted when the colours do not matter.
        if (colors) colors->push_back(c);
    }
    return m;
}

uint32_t gray_pattern(int x, int y) { return uint32_t((x * 5 + y * 3) & 255); }
uint32_t rgb_pattern(int x, int y) { return rgb_at(x, y); }

}  // namespace

// --- reading ----------------------------------------------------------------------

TEST(TgaRead, TrueColourTypesAndDepths) {
    for (int depth : {15, 16, 24, 32}) {
        for (bool rle : {false, true}) {
            SCOPED_TRACE(testing::Message() << depth << " bits" << (rle ? ", packets" : ""));
            TgaFields s;
            // The packet-coded types are the plain ones plus 8, here 10 for 2.
            s.type = rle ? 10 : 2;
            s.width = 23;
            s.height = 9;
            s.depth = depth;
            auto px = tga_pixels(23, 9, depth, false, false);
            int16_t err = 0;
            // The pixel size is rounded up to whole bytes, as 15 bits also take two: (15 + 7) / 8
            // = 2.
            Rgb got = load_rgb_bytes(concat(tga_header(s), rle ? tga_rle(px, (depth + 7) / 8) : px), &err);
            ASSERT_EQ(err, 0);
            EXPECT_EQ(got, expected_rgb(23, 9, depth));
        }
    }
}

TEST(TgaRead, SixteenBitWhiteIsTwoFortyEight) {
    TgaFields s;
    s.depth = 16;
    // The bytes form 0x7FFF, with all fifteen colour bits set. Each channel is 31, and 31 << 3 is
    // 248, not 255.
    auto file = concat(tga_header(s), {0xFF, 0x7F});
    Rgb got = load_rgb_bytes(file);
    EXPECT_EQ(got.pixels, (std::vector<uint8_t>{248, 248, 248}));
}

TEST(TgaRead, GrayAndColourMappedFiles) {
    // Types 3 and 11 are gray. Types 2 and 10 are nominally true colour, but at 8 bits without a
    // map they are expected to give the same gray picture.
    for (int type : {3, 11, 2, 10}) {
        SCOPED_TRACE(type);
        TgaFields s;
        s.type = type;
        s.width = 40;
        s.height = 6;
        s.depth = 8;
        auto px = tga_pixels(40, 6, 8, false, false);
        auto file = concat(tga_header(s), type >= 9 ? tga_rle(px, 1) : px);
        EXPECT_EQ(bits_of(file), 8);
        EXPECT_EQ(load_rgb_bytes(file), expected_rgb(40, 6, 8));
    }
    for (int map_bits : {15, 16, 24, 32}) {
        for (int type : {1, 9}) {
            SCOPED_TRACE(testing::Message() << "map of " << map_bits << " bits, type " << type);
            TgaFields s;
            s.type = type;
            s.map_type = 1;
            s.map_length = 256;
            s.map_bits = map_bits;
            s.width = 40;
            s.height = 6;
            s.depth = 8;
            // The identifier lies between header and map, so a reader that did not skip its five
            // bytes would shift the whole map.
            s.id_length = 5;
            std::vector<uint32_t> colors;
            auto px = tga_pixels(40, 6, 8, false, false);
            auto file =
                concat(concat(tga_header(s), color_map(map_bits, 256, &colors)), type == 9 ? tga_rle(px, 1) : px);
            EXPECT_EQ(bits_of(file), 8);
            EXPECT_EQ(load_rgb_bytes(file), expected_rgb(40, 6, 8, colors));
        }
    }
}

TEST(TgaRead, ColourMapEntriesStartAtTheFirstIndex) {
    // A map of 20 entries for the indices 100 to 119; the rest stay black.
    TgaFields s;
    s.type = 1;
    s.map_type = 1;
    s.map_first = 100;
    s.map_length = 20;
    s.map_bits = 24;
    s.width = 3;
    s.height = 1;
    s.depth = 8;
    std::vector<uint32_t> colors;
    // The three pixels are the first mapped index, the last one and one below the range, which has
    // no entry and must come out black.
    auto file = concat(concat(tga_header(s), color_map(24, 20, &colors)), {100, 119, 5});
    Rgb got = load_rgb_bytes(file);
    ASSERT_EQ(got.width, 3);
    auto at = [&](int x) {
        return uint32_t(got.pixels[3 * size_t(x)]) << 16 | uint32_t(got.pixels[3 * size_t(x) + 1]) << 8 |
               got.pixels[3 * size_t(x) + 2];
    };
    EXPECT_EQ(at(0), colors[0]);
    EXPECT_EQ(at(1), colors[19]);
    EXPECT_EQ(at(2), 0u);
    // A map longer than 256 entries: the ones past 255 are skipped.
    s.map_first = 0;
    s.map_length = 300;
    colors.clear();
    // The pixels follow all 300 entries, so they are found only if the 44 surplus ones are stepped
    // over. The at lambda holds got by reference and therefore reads the newly loaded picture.
    file = concat(concat(tga_header(s), color_map(24, 300, &colors)), {255, 1, 2});
    got = load_rgb_bytes(file);
    EXPECT_EQ(at(0), colors[255]);
    EXPECT_EQ(at(2), colors[2]);
    // A map in a true-colour file is skipped.
    TgaFields t;
    t.map_type = 1;
    t.map_length = 7;
    t.map_bits = 16;
    // Seven entries of 16 bits put 14 bytes before the pixel. Its bytes 1, 2, 3 are blue, green,
    // red, so the RGB is 3, 2, 1.
    auto tc = concat(concat(tga_header(t), color_map(16, 7, nullptr)), {1, 2, 3});
    EXPECT_EQ(load_rgb_bytes(tc).pixels, (std::vector<uint8_t>{3, 2, 1}));
}

TEST(TgaRead, AllFourOrientationsGiveTheSamePicture) {
    for (int depth : {8, 16, 24, 32}) {
        for (bool rle : {false, true}) {
            Rgb first;
            for (int orient = 0; orient < 4; ++orient) {
                SCOPED_TRACE(testing::Message()
                             << depth << " bits, orientation " << orient << (rle ? ", packets" : ""));
                const bool top = orient & 2, right = orient & 1;
                TgaFields s;
                s.type = (depth == 8 ? 3 : 2) + (rle ? 8 : 0);
                s.width = 17;
                s.height = 5;
                s.depth = depth;
                // Bit 0x20 says the top row comes first and 0x10 that rows run from right to left.
                // Orientation 3 sets both, giving 0x30, and tga_pixels orders the data to match.
                s.descriptor = (top ? 0x20 : 0) | (right ? 0x10 : 0);
                auto px = tga_pixels(17, 5, depth, top, right);
                Rgb got = load_rgb_bytes(concat(tga_header(s), rle ? tga_rle(px, depth / 8) : px));
                EXPECT_EQ(got, expected_rgb(17, 5, depth));
            }
        }
    }
}

TEST(TgaRead, PacketsCrossingRowEnds) {
    // One run packet of 128 pixels over rows of 10, then raw packets that
    // straddle rows.
    TgaFields s;
    s.type = 11;
    s.depth = 8;
    s.width = 10;
    s.height = 15;
    // 0xFF is a run of 128 pixels, which fills twelve rows and 8 pixels of the next. The raw
    // packet then adds 22, and 128 + 22 is exactly the 150 pixels of the picture.
    std::vector<uint8_t> data{0xFF, 0x42};
    data.push_back(21);  // 22 raw pixels
    for (int i = 0; i < 22; ++i) data.push_back(uint8_t(i));
    auto file = concat(tga_header(s), data);
    int16_t image = decompress_bytes(file);
    ASSERT_GE(image, 0);
    Rgb got = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    // Bottom-up: file pixel k is at x = k % 10, row from the bottom k / 10.
    auto value = [&](int k) { return got.pixels[(size_t(14 - k / 10) * 10 + size_t(k % 10)) * 3]; };
    for (int k = 0; k < 128; ++k) ASSERT_EQ(value(k), 0x42) << k;
    for (int k = 0; k < 22; ++k) ASSERT_EQ(value(128 + k), k) << k;
}

TEST(TgaFiles, EveryTestFileMatchesTheReferenceDecode) {
    for (const char* name :
         {"tga/gm_input_32.tga", "tga/pil_common_200x32_l_bl_raw.tga", "tga/pil_common_200x32_l_tl_rle.tga",
          "tga/pil_common_200x32_p_bl_raw.tga", "tga/pil_common_200x32_p_tl_rle.tga",
          "tga/ser_buggie-bottom-left-compressed.tga", "tga/ser_buggie-top-left-uncompressed.tga",
          "tga/ser_image-with-identifier.tga", "tga/ser_square-bottom-left.tga"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        ASSERT_EQ(err, 0);
        // A file without a reference gives an empty string here, which no digest equals, so a gap
        // in the manifest fails the test.
        EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5(name));
    }
}

TEST(TgaFiles, RightToLeftFileShowsThePictureOfItsBottomLeftTwin) {
    // The two files hold one 2 x 2 picture; the second stores it top-down
    // and right to left. Most peers ignore the right-to-left bit and show it
    // mirrored; its twin shows what it holds.
    Rgb twin = load_rgb(testdata("tga/ser_square-bottom-left.tga"));
    Rgb got = load_rgb(testdata("tga/ser_square-top-right.tga"));
    EXPECT_EQ(got, twin);
    // Red and green in the upper row, blue and magenta in the lower. The four colours differ, so
    // flipping or mirroring the picture would show.
    EXPECT_EQ(got.pixels, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 255}));
    // The manifest's digest comes from the mirrored reading, so for this file a match would mean
    // the right-to-left bit was ignored.
    EXPECT_NE(md5_hex(got.pixels), manifest_md5("tga/ser_square-top-right.tga"));
}

TEST(TgaFiles, SixteenBitFileAgreesWithThePeerUpToTheChannelWidening) {
    // The peer widens 5-bit channels to 0..255 as v * 255 / 31; this library
    // shifts them (31 -> 248). Every channel must be the same 5-bit value.
    const std::string name = "tga/gm_input_16rle.tga";
    Rgb ours = load_rgb(testdata(name));
    std::string out;
    ASSERT_EQ(run("tgatoppm '" + testdata(name) + "' 2>/dev/null", &out), 0);
    int w = 0, h = 0, maxval = 0, used = 0;
    ASSERT_EQ(sscanf(out.c_str(), "P6 %d %d %d%n", &w, &h, &maxval, &used), 3);
    // %n stored how far the header was read and is not counted in sscanf's result of 3. One
    // whitespace byte separates the header from the samples, hence the + 1.
    const uint8_t* peer = reinterpret_cast<const uint8_t*>(out.data()) + used + 1;
    ASSERT_EQ(w, ours.width);
    ASSERT_EQ(h, ours.height);
    for (size_t i = 0; i < ours.pixels.size(); ++i) {
        // Undoes the peer's widening with rounding. With a maxval of 255, a sample of 131 gives
        // (4061 + 127) / 255 = 16, and 16 << 3 is the 128 expected from this library.
        int five = (peer[i] * 31 + maxval / 2) / maxval;
        ASSERT_EQ(ours.pixels[i], five << 3) << "byte " << i;
    }
}

TEST(TgaFiles, SixteenBitGrayIsRefusedCleanly) {
    int16_t err = 0;
    load_rgb(testdata("outside/tga/tm_monochrome16_top_left.tga"), &err);
    EXPECT_EQ(err, IMG_ERR_UNSUPPORTED);
}

// --- hostile input --------------------------------------------------------------

TEST(TgaHostile, BadHeadersEndInErrorCodes) {
    // The numbers of each row are, in order, identifier length, map type, image type, first map
    // index, map length, map bits, width, height, depth and descriptor.
    struct Case {
        const char* what;
        TgaFields s;
        int16_t want;
    } cases[] = {
        {"colour map type 2", {0, 2, 2, 0, 0, 0, 4, 4, 24, 0}, IMG_ERR_FORMAT},
        {"no width", {0, 0, 2, 0, 0, 0, 0, 4, 24, 0}, IMG_ERR_FORMAT},
        {"no height", {0, 0, 10, 0, 0, 0, 4, 0, 24, 0}, IMG_ERR_FORMAT},
        {"depth 12", {0, 0, 2, 0, 0, 0, 4, 4, 12, 0}, IMG_ERR_UNSUPPORTED},
        {"16-bit indices", {0, 1, 1, 0, 2, 24, 4, 4, 16, 0}, IMG_ERR_UNSUPPORTED},
        {"16-bit gray", {0, 0, 3, 0, 0, 0, 4, 4, 16, 0}, IMG_ERR_UNSUPPORTED},
        {"map entries of 8 bits", {0, 1, 1, 0, 2, 8, 4, 4, 8, 0}, IMG_ERR_FORMAT},
        {"map cut short", {0, 1, 1, 0, 200, 24, 4, 4, 8, 0}, IMG_ERR_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sixty bytes would be enough data for the other 4 x 4 cases, so what is refused there is
        // the header field. Only the map of 200 entries, which needs 600 bytes, really runs short.
        auto file = concat(tga_header(c.s), std::vector<uint8_t>(60, 1));
        EXPECT_EQ(load_bytes(file), c.want);
    }
    // A header cut short.
    TgaFields s;
    auto file = tga_header(s);
    EXPECT_EQ(load_bytes(std::vector<uint8_t>(file.begin(), file.begin() + 10)), IMG_ERR_FORMAT);
    // Targa has one page.
    EXPECT_EQ(load_bytes(concat(file, {1, 2, 3}), 1), IMG_ERR_OPEN);
}

TEST(TgaHostile, TruncatedAndOverrunningDataGiveDefinedPictures) {
    for (int type : {2, 10, 9}) {
        TgaFields s;
        s.type = type;
        s.width = 9;
        s.height = 4;
        s.depth = type == 9 ? 8 : 24;
        if (type == 9) {
            s.map_type = 1;
            s.map_length = 256;
            s.map_bits = 24;
        }
        auto px = tga_pixels(9, 4, s.depth, false, false);
        auto file = concat(concat(tga_header(s), type == 9 ? color_map(24, 256, nullptr) : std::vector<uint8_t>{}),
                           type >= 9 ? tga_rle(px, s.depth / 8) : px);
        // The fixed header, plus 256 map entries of three bytes for type 9. Cuts start here
        // because a shortened map is an error, while shortened pixel data must still load.
        const size_t data_start = 18 + (type == 9 ? 768 : 0);
        // The first round has no pixel data at all and the last has the whole file. Each one must
        // load without an error and keep the declared width.
        for (size_t n = data_start; n <= file.size(); ++n) {
            int16_t err = 0;
            Rgb got = load_rgb_bytes(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), &err);
            ASSERT_EQ(err, 0) << n;
            ASSERT_EQ(got.width, 9);
        }
        // A run packet of 128 pixels at the end of the last row.
        auto over =
            concat(std::vector<uint8_t>(file.begin(), file.begin() + long(data_start)), {0xFF, 1, 2, 3, 0xFF, 4, 5, 6});
        // The picture has 36 pixels. As type 10 the eight bytes are two runs of 128, as type 9 the
        // first two bytes already are such a run, and as type 2 they are plain data that stops
        // within the third pixel.
        int16_t err = 0;
        load_rgb_bytes(over, &err);
        EXPECT_EQ(err, 0);
    }
    for (const char* name :
         {"tga/gm_input_16rle.tga", "tga/pil_common_200x32_p_tl_rle.tga", "tga/ser_image-with-identifier.tga"}) {
        SCOPED_TRACE(name);
        auto file = read_file(testdata(name));
        // The step grows with n, so the first 16 bytes are cut at each position and later ones
        // more coarsely: after 16 comes 18. This keeps the number of loads small for larger files.
        for (size_t n = 0; n < file.size(); n += 1 + n / 16) {
            int16_t r = load_bytes(std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
            // A cut file may still load, so success is accepted, but a failure has to be one of
            // these two codes.
            if (r < 0) {
                EXPECT_TRUE(r == IMG_ERR_FORMAT || r == IMG_ERR_UNSUPPORTED) << n << ": " << r;
            }
        }
    }
}

TEST(TgaHostile, DeclaredGiganticImageIsAMemoryError) {
    TgaFields s;
    s.type = 10;
    // The largest size the 16-bit fields can hold, about 4.3 billion pixels, declared by a file
    // with a single packet.
    s.width = 65535;
    s.height = 65535;
    s.depth = 32;
    EXPECT_EQ(load_bytes(concat(tga_header(s), {0xFF, 1, 2, 3, 4})), IMG_ERR_MEMORY);
    // The limit applies beyond this test, so it is saved and put back. The check in between is an
    // EXPECT, which lets the test go on to the restoring line when it fails.
    const uint64_t limit = kernel::memory_limit();
    kernel::set_memory_limit(uint64_t(256) << 20);
    s.width = 30000;
    s.height = 30000;
    EXPECT_EQ(load_bytes(concat(tga_header(s), {0xFF, 1, 2, 3, 4})), IMG_ERR_MEMORY);
    kernel::set_memory_limit(limit);
}

// --- writing ---------------------------------------------------------------------

TEST(TgaWrite, TypesAndHeaders) {
    struct Case {
        const char* what;
        int bits;
        bool gray;
        int type, map_type, depth;
        size_t map_bytes;
    } cases[] = {
        {"gray 8-bit", 8, true, 3, 0, 8, 0},
        {"colour 8-bit", 8, false, 1, 1, 8, 768},
        {"24-bit", 24, false, 2, 0, 24, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The gray table maps each index to its own level, and the test expects a gray file
        // without a map for it. The other table has to be written out as a map.
        std::vector<uint32_t> pal;
        for (int i = 0; i < 256; ++i)
            pal.push_back(c.gray ? uint32_t(i) * 0x010101u
                                 : uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2));
        int16_t image = make_image(11, 3, c.bits, c.bits == 24 ? rgb_pattern : gray_pattern, pal);
        std::string path = temp_path("t.tga");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_TGA), 0);
        IMG_DELETE_BITMAP(image);
        auto f = read_file(path);
        // The exact size shows that rows are not padded and nothing follows the pixels. The 8-bit
        // colour file is 18 + 768 + 33 = 819 bytes, and a 24-bit row takes 33 bytes, not the 36 of
        // a DIB.
        ASSERT_EQ(f.size(), 18 + c.map_bytes + size_t(11 * 3 * c.depth / 8));
        EXPECT_EQ(f[0], 0);
        EXPECT_EQ(f[1], c.map_type);
        EXPECT_EQ(f[2], c.type);
        EXPECT_EQ(f[3] | f[4] << 8, 0);
        EXPECT_EQ(f[5] | f[6] << 8, c.map_type ? 256 : 0);
        EXPECT_EQ(f[7], c.map_type ? 24 : 0);
        EXPECT_EQ(f[8] | f[9] << 8 | f[10] | f[11] << 8, 0);
        EXPECT_EQ(f[12] | f[13] << 8, 11);
        EXPECT_EQ(f[14] | f[15] << 8, 3);
        EXPECT_EQ(f[16], c.depth);
        // A zero descriptor means rows stored from the bottom up and from left to right.
        EXPECT_EQ(f[17], 0);
        if (c.map_type) {
            // Entry 200 was built as red 200, green 255 - 200 = 55 and blue 200 / 2 = 100.
            EXPECT_EQ(f[18 + 3 * 200], 100);  // blue, green, red
            EXPECT_EQ(f[19 + 3 * 200], 55);
            EXPECT_EQ(f[20 + 3 * 200], 200);
        }
    }
}

TEST(TgaWrite, OneAndFourBitImagesAreRefused) {
    for (int bits : {1, 4}) {
        int16_t image = make_image(5, 5, bits, gray_pattern);
        EXPECT_EQ(IMG_SAVE_BITMAP(image, temp_path("x.tga").c_str(), IMG_TYPE_TGA), IMG_ERR_UNSUPPORTED);
        IMG_DELETE_BITMAP(image);
    }
}

TEST(TgaWrite, RoundTripAndPeersReadTheSamePixels) {
    std::vector<uint32_t> colour, inverted_gray;
    for (int i = 0; i < 256; ++i) {
        colour.push_back(uint32_t((i * 29) & 255) << 16 | uint32_t((i * 83) & 255) << 8 | uint32_t((250 - i) & 255));
        // All entries are gray, but index i stands for level 255 - i. A writer that took any gray
        // table for a plain ramp and stored the bare indices would turn the picture into its
        // negative.
        inverted_gray.push_back(uint32_t(255 - i) * 0x010101u);
    }
    struct Case {
        const char* what;
        int bits;
        std::vector<uint32_t> pal;
    } cases[] = {{"gray ramp", 8, {}},
                 {"colour table", 8, colour},
                 {"inverted gray table", 8, inverted_gray},
                 {"24-bit", 24, {}}};
    for (const Case& c : cases) {
        // DIB rows are padded to four bytes and Targa rows are not. Widths 1, 7 and 199 have
        // padding to drop at 8 and at 24 bits, while 64 has none.
        for (int w : {1, 7, 64, 199}) {
            SCOPED_TRACE(testing::Message() << c.what << ", width " << w);
            int16_t image = make_image(w, 6, c.bits, c.bits == 24 ? rgb_pattern : gray_pattern, c.pal);
            // Taken from the image before it is saved, so the reader and the peer are both
            // compared with the source and not merely with each other.
            Rgb want = image_rgb(image);
            std::string path = temp_path("rt.tga");
            ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_TGA), 0);
            IMG_DELETE_BITMAP(image);
            EXPECT_EQ(load_rgb(path), want);
            std::string out;
            ASSERT_EQ(run("tgatoppm '" + path + "' 2>/dev/null", &out), 0);
            int pw = 0, ph = 0, maxval = 0, used = 0;
            ASSERT_EQ(sscanf(out.c_str(), "P6 %d %d %d%n", &pw, &ph, &maxval, &used), 3);
            // The samples after the PPM header are top-down RGB like Rgb::pixels, so they compare
            // byte for byte. The whole rest of the output is taken, so surplus bytes fail too.
            EXPECT_EQ(std::vector<uint8_t>(out.begin() + used + 1, out.end()), want.pixels);
            EXPECT_EQ(peer_decode(path, "tga").width, w);  // ImageMagick's orientation of bottom-up files varies
        }
    }
}

TEST(TgaWrite, ToolConvertsWithTypeTga) {
    std::string in = testdata("tga/ser_buggie-top-left-uncompressed.tga");
    // The name does not end in .tga, so the output format has to come from the --type option.
    std::string out = temp_path("tool.out");
    ASSERT_EQ(run(std::string(TOOL_PATH) + " convert --type tga '" + in + "' '" + out + "'"), 0);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(out.c_str()), IMG_TYPE_TGA);
    EXPECT_EQ(load_rgb(out), load_rgb(in));
}
