// The PCX and DCX readers and the PCX writer: every plane layout and colour
// rule on small files built here, the real files of the test data, hostile
// input, and files written here read back by peers.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "codec.h"
#include "test_dib.h"
#include "kernel.h"
#include "stream.h"
#include "testing.h"

using namespace testing_support;

namespace {

// A PCX file built in the test.
struct PcxFields {
    int version = 5, encoding = 1, bits = 8, planes = 1;
    int width = 1, height = 1;
    int bpl = 0;  // 0: the width's bytes, not rounded
    int palette_info = 1;
    std::vector<uint8_t> header_palette;  // up to 48 bytes of RGB
};

// The bits used for the line length are passed apart from s.bits because the two can differ: a
// header that says 4 bits in 4 planes has lines of 1-bit data. A width of 33 then gives (33 + 7) /
// 8 = 5 bytes for a plane line, not 17.
std::vector<uint8_t> pcx_header(const PcxFields& s, int bits_for_bpl) {
    std::vector<uint8_t> h(128, 0);
    auto put16 = [&](size_t at, int v) {
        h[at] = uint8_t(v);
        h[at + 1] = uint8_t(v >> 8);
    };
    h[0] = 10;
    h[1] = uint8_t(s.version);
    h[2] = uint8_t(s.encoding);
    h[3] = uint8_t(s.bits);
    put16(4, 3);  // the window need not start at 0
    put16(6, 7);
    // The window's end is inclusive, hence the - 1: a width of 10 starting at 3 ends at 12.
    put16(8, 3 + s.width - 1);
    put16(10, 7 + s.height - 1);
    for (size_t i = 0; i < s.header_palette.size() && i < 48; ++i) h[16 + i] = s.header_palette[i];
    h[65] = uint8_t(s.planes);
    put16(66, s.bpl ? s.bpl : (s.width * bits_for_bpl + 7) / 8);
    put16(68, s.palette_info);
    return h;
}

// PCX run-length of a byte sequence: runs of up to 63, single bytes below
// 192 as they are.
void rle_append(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        size_t run = 1;
        while (i + run < n && run < 63 && p[i + run] == p[i]) ++run;
        // A byte with its two top bits set reads as a count, so even a single one needs a count in
        // front: 0xD0 becomes C1 D0, while a lone 0x05 stays one byte.
        if (run > 1 || p[i] >= 0xC0) out.push_back(uint8_t(0xC0 | run));
        out.push_back(p[i]);
        i += run;
    }
}

// Scan lines (each line all its planes) coded one plane line at a time, or as
// one sequence whose runs cross the line ends.
std::vector<uint8_t> pcx_data(const std::vector<std::vector<uint8_t>>& lines, int bpl, bool runs_cross) {
    std::vector<uint8_t> out, all;
    for (const auto& line : lines) {
        if (runs_cross) {
            // Collected first and coded once after the loop, so that equal bytes at the end of one
            // line and the start of the next share a run.
            all.insert(all.end(), line.begin(), line.end());
            continue;
        }
        // The line's length must be a multiple of bpl, or the last step would read past its end.
        // layout_lines() makes its lines bpl * planes long.
        for (size_t at = 0; at < line.size(); at += size_t(bpl)) rle_append(out, line.data() + at, size_t(bpl));
    }
    if (runs_cross) rle_append(out, all.data(), all.size());
    return out;
}

// The result of a load without its image: 0, or the error code.
int16_t load_bytes(const std::vector<uint8_t>& data, int16_t page = 0) {
    int16_t r = decompress_bytes(data, page);
    if (r < 0) return r;
    // A result of 0 or more is an image handle. It is freed here so that tests loading hundreds of
    // prefixes do not pile up images.
    IMG_DELETE_BITMAP(r);
    return 0;
}

// The stored pixel values of an image, top row first (indices, or 0xRRGGBB).
struct Pixels {
    int width = 0, height = 0, bits = 0;
    std::vector<uint32_t> v;
    std::vector<uint32_t> table;  // 0xRRGGBB
    uint32_t at(int x, int y) const { return v[size_t(y) * size_t(width) + size_t(x)]; }
};

// Copies everything out of the image, so the caller may delete the handle straight afterwards.
Pixels pixels_of(int16_t image) {
    const Dib d = read_dib(image);
    Pixels out;
    out.width = d.width();
    out.height = d.height();
    out.bits = d.depth();
    for (const RGBQUAD& c : d.colors)
        out.table.push_back(uint32_t(c.rgbRed) << 16 | uint32_t(c.rgbGreen) << 8 | c.rgbBlue);
    // Dib::get counts rows from the bottom, so the row is flipped to store the picture top row
    // first.
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) out.v.push_back(d.get(x, out.height - 1 - y));
    return out;
}

// A PCX image decoded from bytes: its pixels, or the error in `error`.
Pixels decode(const std::vector<uint8_t>& file, int16_t* error = nullptr) {
    int16_t image = decompress_bytes(file);
    if (error) *error = image < 0 ? image : 0;
    // A failed load gives an empty Pixels with width 0. Tests that do not ask for the error code
    // notice the failure by checking the width before they read any pixel.
    if (image < 0) return {};
    Pixels p = pixels_of(image);
    IMG_DELETE_BITMAP(image);
    return p;
}

// Sixteen different colours whose components stay within a byte: entry 15 is 241, 120, 78. A table
// that is shifted by one entry or has red and blue swapped therefore does not compare equal.
std::vector<uint8_t> sixteen_colors() {
    std::vector<uint8_t> pal;
    for (int i = 0; i < 16; ++i) {
        pal.push_back(uint8_t(i * 16 + 1));
        pal.push_back(uint8_t(255 - i * 9));
        pal.push_back(uint8_t(i * 5 + 3));
    }
    return pal;
}

// Reads entry i of a packed RGB table as 0xRRGGBB. The table has to start at entry 0, so callers
// cut off the file header or the marker byte first.
uint32_t triple(const std::vector<uint8_t>& pal, int i) {
    return uint32_t(pal[3 * size_t(i)]) << 16 | uint32_t(pal[3 * size_t(i) + 1]) << 8 | pal[3 * size_t(i) + 2];
}

// The (x / 4) * y term keeps rows from being plain shifts of one another. At x = 6, y = 1 the sum
// is 18 + 5 + 1 = 24, which is index 24 of 256 colours but 8 of 16.
uint32_t index_pattern(int x, int y, int colors) { return uint32_t((x * 3 + y * 5 + (x / 4) * y) % colors); }
// Red depends on x alone, green on y alone and blue on both, so swapped planes or swapped axes
// show up as wrong colours.
uint32_t rgb_at(int x, int y) {
    return uint32_t((x * 37) & 255) << 16 | uint32_t((y * 53) & 255) << 8 | uint32_t((x ^ y) * 11 & 255);
}

// The scan lines of a picture of indices in one plane layout.
std::vector<std::vector<uint8_t>> layout_lines(int bits, int planes, int width, int height, int bpl) {
    std::vector<std::vector<uint8_t>> lines;
    // With 1-bit planes the plane count sets the number of colours: 3 planes give 8. Otherwise the
    // bits of a pixel do: 2 bits give 4. For three or four planes of 8 bits the value is not used,
    // as those pixels come from rgb_at().
    const int colors = planes > 1 && bits == 1 ? 1 << planes : 1 << (bits > 8 ? 8 : bits);
    for (int y = 0; y < height; ++y) {
        std::vector<uint8_t> line(size_t(bpl) * size_t(planes), 0);
        for (int x = 0; x < width; ++x) {
            // Without this stop the pixel would land in the next plane, or past the line's end.
            // With 8 bits, a bpl of 4 and a width of 6, the loop ends at x = 4.
            if (x * bits / 8 >= bpl) break;  // a line shorter than the width
            if (bits == 8 && planes >= 3) {
                uint32_t c = rgb_at(x, y);
                line[size_t(x)] = uint8_t(c >> 16);
                line[size_t(bpl) + x] = uint8_t(c >> 8);
                line[2 * size_t(bpl) + x] = uint8_t(c);
                // The fourth plane is filled with a value that has no part in the expected colour,
                // so a reader that mixes it into red, green or blue fails the comparison.
                if (planes == 4) line[3 * size_t(bpl) + x] = 0x5A;
                continue;
            }
            uint32_t v = index_pattern(x, y, colors);
            if (bits == 1) {
                // Plane k carries bit k of the index, leftmost pixel in the highest bit. Index 5
                // at x = 9 sets 0x40 in byte 1 of planes 0 and 2.
                for (int k = 0; k < planes; ++k)
                    if ((v >> k) & 1) line[size_t(k) * bpl + x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (bits == 2) {
                // Four pixels share a byte from the top down: the shifts for x = 0 to 3 are 6, 4,
                // 2 and 0.
                line[size_t(x / 4)] |= uint8_t(v << (6 - 2 * (x % 4)));
            } else if (bits == 4) {
                // The even pixel takes the high half of the byte, the odd one the low half.
                line[size_t(x / 2)] |= uint8_t(v << ((x & 1) ? 0 : 4));
            } else {
                line[size_t(x)] = uint8_t(v);
            }
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> trailing_palette() {
    // The marker byte 12 comes first, then 256 RGB triples, 769 bytes in all. Entry i therefore
    // has its red at 1 + 3 * i, the offset the tests below use. Blue wraps at 256: entry 77 has
    // 539 - 512 = 27.
    std::vector<uint8_t> t{12};
    for (int i = 0; i < 256; ++i) {
        t.push_back(uint8_t(i));
        t.push_back(uint8_t(255 - i));
        t.push_back(uint8_t(i * 7));
    }
    return t;
}

// A PCX of the layout's test picture.
std::vector<uint8_t> layout_file(const PcxFields& s, int data_bits, bool runs_cross = false) {
    // This must be the same formula as in pcx_header(), with the same bits, or the header would
    // announce lines of another length than the data has.
    const int bpl = s.bpl ? s.bpl : (s.width * data_bits + 7) / 8;
    auto lines = layout_lines(data_bits, s.planes, s.width, s.height, bpl);
    auto file = concat(pcx_header(s, data_bits), pcx_data(lines, bpl, runs_cross));
    // Only a single 8-bit plane indexes 256 colours. Three or four planes of 8 bits hold the
    // colours themselves, and the smaller depths take theirs from the header.
    if (s.bits == 8 && s.planes == 1) file = concat(file, trailing_palette());
    return file;
}

// Decodes a P6 file written to standard output by a command.
Rgb ppm_from(const std::string& command) {
    std::string out;
    if (run(command, &out) != 0) return {};
    Rgb rgb;
    int maxval = 0, used = 0;
    // The %n is not counted in sscanf's result, so 3 means that all three numbers were read. It
    // leaves in used the offset just behind the maximum value.
    if (sscanf(out.c_str(), "P6 %d %d %d%n", &rgb.width, &rgb.height, &maxval, &used) != 3 || maxval != 255) return {};
    // One byte of white space separates the header from the pixels. Exactly one is skipped,
    // because a pixel byte may itself have the value of a space or a newline.
    rgb.pixels.assign(out.begin() + used + 1, out.end());
    if (rgb.pixels.size() != size_t(rgb.width) * size_t(rgb.height) * 3) return {};
    return rgb;
}

// Fixed-colour forms of the patterns, with the two-argument signature that make_image() and
// WriteCase::pixel take.
uint32_t pattern4(int x, int y) { return index_pattern(x, y, 16); }
uint32_t pattern8(int x, int y) { return index_pattern(x, y, 256); }
uint32_t pattern1(int x, int y) { return index_pattern(x, y, 2); }
uint32_t pattern24(int x, int y) { return rgb_at(x, y); }

}  // namespace

// --- reading: plane layouts -------------------------------------------------

TEST(PcxRead, EveryPlaneLayoutGivesItsPixels) {
    // The bits in the header, the planes, the bits the data really has and the depth of the image
    // made from it. Two and three 1-bit planes also come out as 4-bit images, though they use only
    // 4 or 8 indices.
    struct Case {
        int header_bits, planes, data_bits, depth;
    } cases[] = {
        {1, 1, 1, 1}, {4, 1, 4, 4},  {1, 4, 1, 4},  {1, 3, 1, 4}, {1, 2, 1, 4},
        {8, 1, 8, 8}, {8, 3, 8, 24}, {8, 4, 8, 24}, {4, 4, 1, 4},  // a header that says 4 planes of 4 bits holds 4 planes of 1 bit
        {2, 1, 2, 4},                                              // CGA 4-colour pictures, widened to 4 bits
    };
    for (const Case& c : cases) {
        // The widths lie around byte ends: at 1 bit, 7 pixels leave one bit over, 8 fill a byte,
        // and 9 and 33 start another one. Leftover bits must not turn into pixels.
        for (int width : {1, 7, 8, 9, 13, 33}) {
            for (bool cross : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.header_bits << " bits x " << c.planes << " planes, width " << width
                                                << (cross ? ", runs across lines" : ""));
                PcxFields s;
                s.bits = c.header_bits;
                s.planes = c.planes;
                s.width = width;
                s.height = 5;
                s.header_palette = sixteen_colors();
                int16_t err = 0;
                Pixels p = decode(layout_file(s, c.data_bits, cross), &err);
                ASSERT_EQ(err, 0);
                ASSERT_EQ(p.bits, c.depth);
                ASSERT_EQ(p.width, width);
                ASSERT_EQ(p.height, 5);
                // The same count that layout_lines() used to draw the picture, so that both sides
                // reduce the pattern to the same indices.
                const int colors = c.data_bits == 1 ? 1 << c.planes : 1 << c.data_bits;
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < width; ++x) {
                        uint32_t want = c.depth == 24 ? rgb_at(x, y) : index_pattern(x, y, colors);
                        ASSERT_EQ(p.at(x, y), want) << "at " << x << "," << y;
                    }
            }
        }
    }
}

TEST(PcxRead, BytesPerLineAreTakenAsTheHeaderSaysThem) {
    // Odd and padded line lengths, and a header whose lines fall short of the
    // width: the pixels past the line come out as 0.
    for (int bpl : {3, 4, 7}) {
        SCOPED_TRACE(bpl);
        PcxFields s;
        s.bits = 8;
        s.width = 3;
        s.height = 4;
        // 3 bytes is the width exactly. With 4 and 7 the zero padding follows each line, and a
        // reader that worked out the length from the width would shift every row after the first.
        s.bpl = bpl;
        Pixels p = decode(layout_file(s, 8));
        ASSERT_EQ(p.width, 3);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 3; ++x) EXPECT_EQ(p.at(x, y), index_pattern(x, y, 256));
    }
    PcxFields s;
    s.bits = 8;
    s.width = 6;
    s.height = 2;
    s.bpl = 4;
    Pixels p = decode(layout_file(s, 8));
    ASSERT_EQ(p.width, 6);
    EXPECT_EQ(p.at(3, 1), index_pattern(3, 1, 256));
    // The zeros also show that the reader does not run on into the following line. For pixel (5,
    // 0) that would be the byte of pixel (1, 1), whose value is 3 + 5 = 8.
    EXPECT_EQ(p.at(4, 1), 0u);
    EXPECT_EQ(p.at(5, 0), 0u);
}

TEST(PcxRead, UncompressedEncodingIsReadAsRawLines) {
    PcxFields s;
    s.encoding = 0;
    s.bits = 8;
    s.width = 5;
    s.height = 3;
    // Put together by hand because layout_file() would run-length code the lines. Here they follow
    // the header exactly as layout_lines() made them, with the colour table behind them.
    std::vector<uint8_t> file = pcx_header(s, 8);
    for (const auto& line : layout_lines(8, 1, 5, 3, 5)) file = concat(file, line);
    file = concat(file, trailing_palette());
    Pixels p = decode(file);
    ASSERT_EQ(p.width, 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) EXPECT_EQ(p.at(x, y), index_pattern(x, y, 256));
}

// --- reading: colours ---------------------------------------------------------

TEST(PcxRead, ColourRulesInTheirOrder) {
    const auto pal = sixteen_colors();
    struct Case {
        const char* what;
        int version, palette_info, bits, planes;
        int depth;
    } cases[] = {
        {"gray by palette info", 5, 2, 4, 1, 4},           {"gray 8-bit", 5, 2, 8, 1, 8},
        {"version 3: the 16-colour table", 3, 1, 1, 4, 4}, {"version 0: the 16-colour table", 0, 1, 4, 1, 4},
        {"header palette, 4 planes", 5, 1, 1, 4, 4},       {"header palette, 3 planes", 2, 1, 1, 3, 4},
        {"256 triples at the end", 5, 1, 8, 1, 8},
    };
    // The expected gray and 16-colour tables come from the library's own standard_palette(), so
    // this test checks which table the reader chooses, not the colours in it.
    RGBQUAD gray16[16], colors16[16], gray256[256];
    velmrn::standard_palette(gray16, 4, velmrn::PaletteKind::gray);
    velmrn::standard_palette(colors16, 4, velmrn::PaletteKind::colors16);
    velmrn::standard_palette(gray256, 8, velmrn::PaletteKind::gray);
    auto rgb = [](const RGBQUAD& q) { return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue; };
    const auto tail = trailing_palette();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcxFields s;
        s.version = c.version;
        s.palette_info = c.palette_info;
        s.bits = c.bits;
        s.planes = c.planes;
        s.width = 4;
        s.height = 2;
        // The header palette is filled in for all cases, so the ones that expect gray, the
        // standard 16 colours or the trailing table also prove that the reader passed it over.
        s.header_palette = pal;
        Pixels p = decode(layout_file(s, c.bits));
        ASSERT_EQ(p.bits, c.depth);
        // The whole table of the image is checked, even where the file can index less of it: three
        // planes reach 8 indices, but all 16 header entries must be there.
        for (int i = 0; i < (1 << c.depth); ++i) {
            uint32_t want;
            // The order of these branches is the rule under test: the gray flag first, then the
            // old versions, then the table at the end for 8 bits, and the header palette for the
            // rest.
            if (c.palette_info == 2)
                want = c.depth == 8 ? rgb(gray256[i]) : rgb(gray16[i]);
            else if (c.version == 3 || c.version == 0)
                want = rgb(colors16[i]);
            else if (c.depth == 8)
                want = uint32_t(tail[1 + 3 * size_t(i)]) << 16 | uint32_t(tail[2 + 3 * size_t(i)]) << 8 |
                       tail[3 + 3 * size_t(i)];
            else
                want = triple(pal, i);
            ASSERT_EQ(p.table[size_t(i)], want) << "entry " << i;
        }
    }
}

// A file whose entry 1 is black and whose entry 0 has no zero component is read as black and white
// with its pixel bits flipped. The colour of entry 0 is lost: 10, 200, 30 becomes white. One zero
// component, as in 255, 0, 255, is enough to keep both the table and the bits.
TEST(PcxRead, OneBitColourRules) {
    struct Case {
        const char* what;
        int version, palette_info;
        std::vector<uint8_t> entries;  // header entries 0 and 1
        uint32_t color0, color1;       // colours of the table read
        bool inverted;
    } cases[] = {
        {"entry 1 black, entry 0 lit: inverted", 5, 1, {255, 255, 255, 0, 0, 0}, 0x000000, 0xFFFFFF, true},
        {"entry 1 black, entry 0 lit in colour: inverted", 5, 1, {10, 200, 30, 0, 0, 0}, 0x000000, 0xFFFFFF, true},
        {"entry 0 with a zero component: kept", 5, 1, {255, 0, 255, 0, 0, 0}, 0xFF00FF, 0x000000, false},
        {"both black: black and white", 5, 1, {0, 0, 0, 0, 0, 0}, 0x000000, 0xFFFFFF, false},
        {"two colours: kept", 5, 1, {0, 0, 170, 255, 255, 85}, 0x0000AA, 0xFFFF55, false},
        {"gray by palette info", 5, 2, {255, 255, 255, 0, 0, 0}, 0x000000, 0xFFFFFF, false},
        {"version 3", 3, 1, {255, 255, 255, 0, 0, 0}, 0x000000, 0xFFFFFF, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcxFields s;
        s.version = c.version;
        s.palette_info = c.palette_info;
        s.bits = 1;
        s.width = 11;
        s.height = 3;
        // Six bytes are given, and pcx_header() leaves the rest of the 48-byte palette at 0.
        s.header_palette = c.entries;
        Pixels p = decode(layout_file(s, 1));
        ASSERT_EQ(p.bits, 1);
        EXPECT_EQ(p.table[0], c.color0);
        EXPECT_EQ(p.table[1], c.color1);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) ASSERT_EQ(p.at(x, y), index_pattern(x, y, 2) ^ (c.inverted ? 1u : 0u));
    }
}

TEST(PcxRead, EightBitTableOfVersionThreeFileIsUsedWhenMarked) {
    PcxFields s;
    s.version = 3;
    s.bits = 8;
    s.width = 4;
    s.height = 2;
    Pixels p = decode(layout_file(s, 8));
    const auto tail = trailing_palette();
    // Entry 200 has its red at 1 + 600 = 601. The bytes are 200, 55 and 1400 mod 256 = 120, a
    // colour that must come from the file's end although smaller depths of version 3 ignore the
    // file's palette.
    EXPECT_EQ(p.table[200], uint32_t(tail[601]) << 16 | uint32_t(tail[602]) << 8 | tail[603]);
}

TEST(PcxRead, TrailingTableFoundThroughEveryKindOfStream) {
    PcxFields s;
    s.bits = 8;
    s.width = 9;
    s.height = 7;
    const auto file = layout_file(s, 8);
    const auto tail = trailing_palette();
    // Entry 77 of trailing_palette() is 77, 178, 27, so 0x4DB21B is wanted from every source
    // below.
    const uint32_t want = uint32_t(tail[1 + 3 * 77]) << 16 | uint32_t(tail[2 + 3 * 77]) << 8 | tail[3 + 3 * 77];

    // A file.
    std::string path = temp_path("eight.pcx");
    write_file(path, file);
    int16_t image = IMG_DECOMPRESS_BITMAP(path.c_str());
    ASSERT_GE(image, 0);
    EXPECT_EQ(pixels_of(image).table[77], want);
    IMG_DELETE_BITMAP(image);

    // The memory stream over a block of the file's size, and over a longer
    // block whose end holds other bytes.
    Pixels p = decode(file);
    EXPECT_EQ(p.table[77], want);
    std::vector<uint8_t> longer = file;
    // The 1000 added bytes mean that the marker no longer lies 769 bytes before the end of the
    // block, so looking only at that place would miss the table.
    longer.resize(file.size() + 1000, 0x33);
    p = decode(longer);
    EXPECT_EQ(p.table[77], want);
    // The last pixel shows that the data before the table was still decoded to its end.
    EXPECT_EQ(p.at(8, 6), index_pattern(8, 6, 256));

    // A memory stream over the caller's bytes with the length they gave, in
    // a buffer the platform did not allocate.
    std::vector<uint8_t> given = file;
    std::vector<uint32_t> table;
    struct User {
        void* header_address;
        std::vector<uint32_t>* table;
    } user{nullptr, &table};
    auto header = [](BITMAPINFOHEADER* h, void* u) -> int16_t {
        // The colour table follows the 40-byte header as blue, green, red and a spare byte, hence
        // red at + 2. It is copied during the call, while the pointer given to the callback is
        // known to be valid.
        const auto* q = reinterpret_cast<const uint8_t*>(h) + 40;
        for (int i = 0; i < 256; ++i)
            static_cast<User*>(u)->table->push_back(uint32_t(q[size_t(i) * 4 + 2]) << 16 |
                                                    uint32_t(q[size_t(i) * 4 + 1]) << 8 | q[size_t(i) * 4]);
        return 0;
    };
    // The rows are dropped, since only the table matters here. Returning 0 lets the decode run on
    // to its end.
    auto row = [](void*, void*, int32_t, int32_t) -> int16_t { return 0; };
    ASSERT_GE(IMGLOW_DECOMPRESS_BITMAP_BUFFER(given.data(), uint32_t(given.size()), 0, row, &user, header), 0);
    ASSERT_EQ(table.size(), 256u);
    EXPECT_EQ(table[77], want);
}

// --- reading: real files --------------------------------------------------------

TEST(PcxFiles, EveryTestFileMatchesTheReferenceDecode) {
    for (const char* name : {"pcx/tm_CGA_FSD.PCX", "pcx/tm_rose.pcx", "pcx/zig_test-bpp24.pcx", "pcx/zig_test-bpp4.pcx",
                             "dcx/made-im_2page.dcx", "dcx/pil_hopper.dcx"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        ASSERT_EQ(err, 0);
        // The recorded checksum is compared first and does not depend on other programs. The
        // peer's decode is a second opinion, used only when it gave a picture.
        EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5(name));
        // The first three letters of the name, pcx or dcx, are both the folder and the format name
        // handed to the peer.
        std::string coder = std::string(name).substr(0, 3);
        Rgb peer = peer_decode(testdata(name), coder);
        if (peer.width) {
            EXPECT_TRUE(peer == rgb);
        }
    }
}

TEST(DcxRead, SecondPageEqualsThePeersDecode) {
    const std::string path = testdata("dcx/made-im_2page.dcx");
    OFSTRUCT of;
    HFILE f = OpenFile(path.c_str(), &of, OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    // Pages count from 0, so 1 asks for the second one, as does the [1] in the convert command
    // below.
    int16_t image = IMG_DECOMPRESS_BITMAP_FD(f, 0, 1);
    // The file is closed before the result is checked, because a failing ASSERT leaves the test at
    // once and would keep it open.
    _lclose(f);
    ASSERT_GE(image, 0);
    Rgb ours = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    // The page was made from the rose picture of the test data.
    EXPECT_EQ(ours, load_rgb(testdata("pcx/tm_rose.pcx")));
    std::string raw;
    // The rgb: output is bare pixel bytes without a header, so it can be compared with ours
    // directly. This test needs the convert program: a failing command fails it.
    ASSERT_EQ(run("convert 'dcx:" + path + "[1]' -depth 8 rgb:- 2>/dev/null", &raw), 0);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), ours.pixels);
}

// A DCX file of PCX pages built here.
std::vector<uint8_t> dcx_of(const std::vector<std::vector<uint8_t>>& pages, bool terminated = true) {
    std::vector<uint8_t> f{0xB1, 0x68, 0xDE, 0x3A};
    // The terminating 0 takes a table slot of its own, so it moves the pages too. With two pages
    // and a terminator the first page starts at 4 + 12 = 16, without one at 12.
    const size_t table = 4 * (pages.size() + (terminated ? 1 : 0));
    size_t at = 4 + table;
    for (const auto& p : pages) {
        // Offsets are 32-bit little-endian and count from the start of the file.
        for (int i = 0; i < 4; ++i) f.push_back(uint8_t(at >> (8 * i)));
        at += p.size();
    }
    if (terminated) f.insert(f.end(), 4, 0);
    for (const auto& p : pages) f = concat(f, p);
    return f;
}

TEST(DcxRead, PagesAndTheirEnds) {
    // Three 8-bit pages, each with its own table at its end: page k must
    // take its own table, not the file's last one.
    std::vector<std::vector<uint8_t>> pages;
    for (int k = 0; k < 3; ++k) {
        PcxFields s;
        s.bits = 8;
        // The widths 5, 6 and 7 tell the pages apart even if their colours were mixed up.
        s.width = 5 + k;
        s.height = 3;
        auto p = layout_file(s, 8);
        // The table is the last 768 bytes of the page, behind its marker, so this byte is the
        // first component of entry 0. It gives page k the value 100 + k.
        p[p.size() - 768] = uint8_t(100 + k);  // entry 0's red
        pages.push_back(p);
    }
    const auto dcx = dcx_of(pages);
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        int16_t image = decompress_bytes(dcx, int16_t(k));
        ASSERT_GE(image, 0);
        Pixels p = pixels_of(image);
        IMG_DELETE_BITMAP(image);
        EXPECT_EQ(p.width, 5 + k);
        EXPECT_EQ(p.table[0] >> 16, uint32_t(100 + k));
        EXPECT_EQ(p.at(4, 2), index_pattern(4, 2, 256));
    }
    // Page 3 meets the terminating 0 of the table, and page 5000 asks for an entry far beyond it.
    // Both count as a page that is not there, with the same error.
    EXPECT_EQ(load_bytes(dcx, 3), IMG_ERR_OPEN);
    EXPECT_EQ(load_bytes(dcx, 5000), IMG_ERR_OPEN);
    // A table without its terminating 0 that runs into the first page.
    EXPECT_GE(load_bytes(dcx_of(pages, false), 2), 0);
}

TEST(DcxRead, FailuresOfThePageTable) {
    PcxFields s;
    s.bits = 8;
    s.width = 2;
    s.height = 2;
    const auto page = layout_file(s, 8);
    auto dcx = dcx_of({page, page});
    // An entry of 0 before the page asked for.
    auto zeroed = dcx;
    // The second entry is left intact. The 0 still ends the table there, so page 1 must not be
    // reached by jumping straight to its slot.
    memset(&zeroed[4], 0, 4);
    EXPECT_EQ(load_bytes(zeroed, 1), IMG_ERR_OPEN);
    // The table cut short.
    EXPECT_EQ(load_bytes(std::vector<uint8_t>(dcx.begin(), dcx.begin() + 10), 1), IMG_ERR_OPEN);
    // Six bytes hold the signature and half of the first entry, and the ten bytes above end
    // halfway through the second. An entry that is only partly there must not be used.
    EXPECT_EQ(load_bytes(std::vector<uint8_t>(dcx.begin(), dcx.begin() + 6), 0), IMG_ERR_OPEN);
    // An entry pointing past the end, or at a page header cut short.
    auto far = dcx;
    // The second entry takes bytes 8 to 11. Its two high bytes are already 0, so the offset
    // becomes 65535, while this file has fewer than 2000 bytes.
    far[8] = 0xFF;
    far[9] = 0xFF;
    EXPECT_EQ(load_bytes(far, 1), IMG_ERR_OPEN);
    // The second page has 100 of the 128 header bytes. A page header cut short gives the same
    // error as a plain file cut short.
    auto cut = dcx_of({page, std::vector<uint8_t>(page.begin(), page.begin() + 100)});
    EXPECT_EQ(load_bytes(cut, 1), IMG_ERR_OPEN);
    // An entry pointing at something that is not a PCX header.
    auto wrong = dcx;
    // The first offset changes from 16 to 1 and now points into the signature. Enough bytes follow
    // for a header, so the contents are what is refused and the error is a format error.
    wrong[4] = 1;
    EXPECT_EQ(load_bytes(wrong, 0), IMG_ERR_FORMAT);
    // A wrong signature, given to the reader directly (detection would not
    // pick it).
    auto unsigned_file = dcx;
    unsigned_file[0] = 0xB2;
    // read_dcx() takes a stream handle, not bytes, so the block has to be made the memory stream
    // before the call.
    velmrn::memory_stream_set(unsigned_file.data(), unsigned_file.size());
    auto header = [](BITMAPINFOHEADER*, void*) -> int16_t { return 0; };
    auto row = [](void*, void*, int32_t, int32_t) -> int16_t { return 0; };
    EXPECT_EQ(velmrn::read_dcx(velmrn::kMemoryStream, header, nullptr, row, 0), IMG_ERR_FORMAT);
}

TEST(DcxRead, HeaderCallbackStopsTheReadAndPagesPastTheLastAreAbsent) {
    // What the tool's page count does: ask each page for its header only.
    const std::string path = testdata("dcx/made-im_2page.dcx");
    struct Seen {
        int headers = 0, rows = 0;
    };
    // A negative return from the header callback ends the read, and the caller gets that same
    // value back. The -100 below therefore proves that the page exists and that its header was
    // reached, without decoding a row.
    auto header = [](BITMAPINFOHEADER*, void* u) -> int16_t {
        ++static_cast<Seen*>(u)->headers;
        return -100;
    };
    auto row = [](void*, void* u, int32_t, int32_t) -> int16_t {
        ++static_cast<Seen*>(u)->rows;
        return 0;
    };
    // The file has two pages, so page 1 is its last and page 2 is absent. For the absent one the
    // open error must come before the header callback is called at all.
    for (int page : {1, 2}) {
        Seen seen;
        OFSTRUCT of;
        HFILE f = OpenFile(path.c_str(), &of, OF_READ);
        int16_t r = IMGLOW_DECOMPRESS_BITMAP(f, 0, int16_t(page), row, &seen, header);
        _lclose(f);
        EXPECT_EQ(r, page == 1 ? -100 : IMG_ERR_OPEN);
        EXPECT_EQ(seen.headers, page == 1 ? 1 : 0);
        EXPECT_EQ(seen.rows, 0);
    }
    std::string out;
    ASSERT_EQ(run(std::string(TOOL_PATH) + " info '" + path + "'", &out), 0);
    // The tool's count is checked against the same file that was probed page by page above.
    EXPECT_NE(out.find(", 2 pages"), std::string::npos) << out;
}

TEST(PcxRead, APlainPcxHasOnePage) {
    PcxFields s;
    s.bits = 8;
    s.width = 2;
    s.height = 2;
    EXPECT_GE(load_bytes(layout_file(s, 8), 0), 0);
    // The page number is not ignored for a format without pages: anything after page 0 is reported
    // as missing, as with the end of a DCX.
    EXPECT_EQ(load_bytes(layout_file(s, 8), 1), IMG_ERR_OPEN);
}

// --- reading: hostile input -------------------------------------------------------

TEST(PcxHostile, ShortHeaderIsAnOpenError) {
    PcxFields s;
    s.bits = 8;
    s.width = 2;
    s.height = 2;
    auto file = layout_file(s, 8);
    // A PCX header has 128 bytes, so 127 is the longest length that must still be refused.
    for (size_t n : {1, 2, 64, 127})
        EXPECT_EQ(load_bytes(std::vector<uint8_t>(file.begin(), file.begin() + long(n))), IMG_ERR_OPEN) << n;
}

TEST(PcxHostile, BadHeadersEndInErrorCodes) {
    struct Case {
        const char* what;
        // The offset in the file where the bytes of the case are written over a valid header.
        int at;
        std::vector<uint8_t> bytes;
        int16_t want;
    } cases[] = {
        {"Xmax below Xmin", 8, {0, 0}, IMG_ERR_FORMAT},
        {"Ymax below Ymin", 10, {0, 0}, IMG_ERR_FORMAT},
        {"no planes", 65, {0}, IMG_ERR_FORMAT},
        {"no bits", 3, {0}, IMG_ERR_FORMAT},
        {"no bytes per line", 66, {0, 0}, IMG_ERR_FORMAT},
        {"2 bits in 2 planes", 3, {2}, IMG_ERR_UNSUPPORTED},
        {"16 bits", 3, {16}, IMG_ERR_UNSUPPORTED},
        {"gigantic", 8, {0xFF, 0xFF, 0xFF, 0xFF}, IMG_ERR_MEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PcxFields s;
        s.bits = 8;
        // Two planes are needed by one case only, as the next lines show. The data is laid out for
        // two planes in all cases, which does no harm because the header is what gets refused.
        s.planes = 2;
        s.width = 4;
        s.height = 4;
        auto file = layout_file(s, 8);
        // The plane count is set before the bytes of the case are written. The other order would
        // overwrite the 0 of the case without planes and turn it into a valid file.
        if (std::string(c.what) != "2 bits in 2 planes") file[65] = 1;
        if (std::string(c.what) == "gigantic") file[65] = 3;
        // The window starts at 3, 7. Writing 0 as its end puts the end before the start, and four
        // bytes of 0xFF give 65533 by 65529 pixels, which with three planes exceeds the memory
        // allowed.
        for (size_t i = 0; i < c.bytes.size(); ++i) file[size_t(c.at) + i] = c.bytes[i];
        EXPECT_EQ(load_bytes(file), c.want);
    }
}

TEST(PcxHostile, TruncatedAndOverrunningDataGiveDefinedPictures) {
    // Every prefix of files of each layout, and data whose last run reaches
    // far past the image end.
    for (auto [bits, planes] : {std::pair{8, 1}, {8, 3}, {1, 4}, {2, 1}, {1, 1}}) {
        PcxFields s;
        s.bits = bits;
        s.planes = planes;
        s.width = 10;
        s.height = 6;
        s.header_palette = sixteen_colors();
        // Runs cross the line ends here, so many of the prefixes stop in the middle of a run or
        // between a count and its value.
        auto file = layout_file(s, bits, true);
        // It starts at 128 because a shorter file has no whole header and is an open error. From
        // there on every length must load with the full size, even with no picture data at all.
        for (size_t n = 128; n <= file.size(); ++n) {
            int16_t err = 0;
            Pixels p = decode(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), &err);
            ASSERT_EQ(err, 0) << n;
            ASSERT_EQ(p.width, 10);
        }
        auto over = std::vector<uint8_t>(file.begin(), file.begin() + 128);
        // Each pair is a run of 63 bytes of 0xC3, 25200 bytes in all. The largest picture in this
        // loop needs 10 * 3 * 6 = 180, so the decoder has to stop at the image's end inside a run.
        for (int i = 0; i < 400; ++i) {
            over.push_back(0xFF);
            over.push_back(0xC3);
        }
        int16_t err = 0;
        Pixels p = decode(over, &err);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(p.height, 6);
    }
    for (const char* name :
         {"pcx/tm_CGA_FSD.PCX", "pcx/tm_rose.pcx", "pcx/zig_test-bpp24.pcx", "dcx/made-im_2page.dcx"}) {
        SCOPED_TRACE(name);
        auto file = read_file(testdata(name));
        // The step is 1 up to a length of 16 and then grows with the length, so the header area is
        // tested densely while large files still need few loads.
        for (size_t n = 0; n < file.size(); n += 1 + n / 16) {
            int16_t r = load_bytes(std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
            if (r < 0) {
                // A prefix may load or fail. What is ruled out is any error code other than these
                // three, the memory error included.
                EXPECT_TRUE(r == IMG_ERR_OPEN || r == IMG_ERR_FORMAT || r == IMG_ERR_UNSUPPORTED) << n << ": " << r;
            }
        }
    }
}

TEST(PcxHostile, DeclaredGiganticImageIsAMemoryError) {
    // 65533 x 65529 pixels of 24 bits (the largest window) with a few bytes of data.
    PcxFields s;
    s.bits = 8;
    s.planes = 3;
    // With the window starting at 3 and 7, these sides make both ends 65535, the highest value the
    // 16-bit fields hold. The picture would need about 12.9 GB, more than a 32-bit size can
    // express.
    s.width = 65533;
    s.height = 65529;
    s.bpl = 65533;
    EXPECT_EQ(load_bytes(concat(pcx_header(s, 8), {0xC5, 1, 2, 3})), IMG_ERR_MEMORY);
    // Within 4 GB but over the memory limit.
    const uint64_t limit = kernel::memory_limit();
    kernel::set_memory_limit(uint64_t(256) << 20);
    // 30000 by 30000 pixels of 3 bytes are 2.7 GB. That fits in 32 bits, so only the limit of 256
    // MB can refuse it.
    s.width = 30000;
    s.height = 30000;
    s.bpl = 30000;
    EXPECT_EQ(load_bytes(concat(pcx_header(s, 8), {0xC5, 1})), IMG_ERR_MEMORY);
    kernel::set_memory_limit(limit);
}

// --- writing ------------------------------------------------------------------------

namespace {

// A depth together with the function that gives the pixel at x, y: an index, or 0xRRGGBB for 24
// bits.
struct WriteCase {
    int bits;
    uint32_t (*pixel)(int, int);
};

std::vector<uint32_t> write_palette(int bits) {
    std::vector<uint32_t> pal;
    // The test of bits in the loop condition gives an empty palette for 24-bit images. The
    // components wrap at 256: entry 1 is 0x305BF2, and the blue of entry 20 is -5 & 255 = 251.
    for (int i = 0; i < (1 << bits) && bits <= 8; ++i)
        pal.push_back(uint32_t((i * 37 + 11) & 255) << 16 | uint32_t((i * 91) & 255) << 8 |
                      uint32_t((255 - i * 13) & 255));
    return pal;
}

}  // namespace

TEST(PcxWrite, HeaderFieldsAsWritten) {
    struct Case {
        // The depth of the image, then what the header must say. A 4-bit image is written as four
        // planes of 1 bit and a 24-bit one as three planes of 8, so neither depth appears in the
        // file as it is.
        int bits, version, file_bits, planes, palette_info;
    } cases[] = {{1, 2, 1, 1, 1}, {4, 2, 1, 4, 1}, {8, 5, 8, 1, 1}, {24, 5, 8, 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const int w = 13, h = 5;
        // The checks below look only at the header and the colour tables, so which pixels are
        // drawn does not matter. For 8 bits, too, the small pattern will do.
        int16_t image = make_image(w, h, c.bits, c.bits == 24 ? pattern24 : pattern4, write_palette(c.bits));
        std::string path = temp_path("h.pcx");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
        IMG_DELETE_BITMAP(image);
        auto f = read_file(path);
        ASSERT_GE(f.size(), 128u);
        auto u16 = [&](size_t at) { return int(f[at] | f[at + 1] << 8); };
        EXPECT_EQ(f[0], 10);
        EXPECT_EQ(f[1], c.version);
        EXPECT_EQ(f[2], 1);
        EXPECT_EQ(f[3], c.file_bits);
        EXPECT_EQ(u16(4), 0);
        EXPECT_EQ(u16(6), 0);
        EXPECT_EQ(u16(8), w - 1);
        EXPECT_EQ(u16(10), h - 1);
        EXPECT_EQ(f[65], c.planes);
        EXPECT_EQ(u16(66), c.file_bits == 8 ? w : (w + 7) / 8);  // not rounded to even
        EXPECT_EQ(u16(68), c.palette_info);
        if (c.bits <= 4) {
            // The 1-bit pair is 0x0B00FF and 0x305BF2, dark one first, so the writer keeps its
            // order. A pair with the light colour first is stored swapped, as the last test of
            // this file shows.
            auto pal = write_palette(c.bits);
            for (int i = 0; i < (1 << c.bits); ++i)
                EXPECT_EQ(triple(std::vector<uint8_t>(f.begin() + 16, f.begin() + 64), i), pal[size_t(i)]);
        }
        if (c.bits == 8) {
            // More than header, marker and table together, so there is also picture data and the
            // offsets counted from the end stay behind the header.
            ASSERT_GT(f.size(), 128u + 769u);
            EXPECT_EQ(f[f.size() - 769], 12);
            EXPECT_EQ(triple(std::vector<uint8_t>(f.end() - 768, f.end()), 200), write_palette(8)[200]);
        }
    }
}

// Kept on purpose: the resolution fields of the files this library writes
// hold the image's width and height, as they always have.
TEST(PcxWrite, ResolutionFieldsHoldTheImageSize) {
    // A width of 300 does not fit in one byte, so the check covers both bytes of the field. The
    // two sides differ, so exchanged fields would be noticed.
    int16_t image = make_image(300, 20, 8, pattern8);
    std::string path = temp_path("res.pcx");
    ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
    IMG_DELETE_BITMAP(image);
    auto f = read_file(path);
    EXPECT_EQ(f[12] | f[13] << 8, 300);
    EXPECT_EQ(f[14] | f[15] << 8, 20);
}

TEST(PcxWrite, RunsAreCodedPerPlaneLineWithinSixtyThree) {
    // A flat 8-bit row of 200 pixels of value 0xC7 and a varied row.
    int16_t image =
        make_image(200, 2, 8, [](int x, int y) -> uint32_t { return y == 0 ? 0xC7 : uint32_t(x % 3 == 0 ? 0xD0 : x); });
    std::string path = temp_path("runs.pcx");
    ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
    IMG_DELETE_BITMAP(image);
    auto f = read_file(path);
    // Row 0: 63 + 63 + 63 + 11.
    const std::vector<uint8_t> first{0xFF, 0xC7, 0xFF, 0xC7, 0xFF, 0xC7, 0xCB, 0xC7};
    // A count byte is 0xC0 plus the length: 63 gives 0xFF and the remaining 11 give 0xCB. The
    // value 0xC7 could itself be taken for a count, but behind a count it is plain data.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 128, f.begin() + 136), first);
    // Row 1: 0xD0 as a run of one, 1 and 2 as they are.
    const std::vector<uint8_t> second{0xC1, 0xD0, 1, 2, 0xC1, 0xD0};
    // Row 0 takes eight bytes, so row 1 starts at 128 + 8 = 136 with nothing between them. The
    // bytes 1 and 2 lie below 0xC0 and need no count.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 136, f.begin() + 142), second);
}

TEST(PcxWrite, RoundTripAndPeersReadTheSamePixels) {
    const WriteCase cases[] = {{1, pattern1}, {4, pattern4}, {8, pattern8}, {24, pattern24}};
    for (const WriteCase& c : cases) {
        // In 1-bit planes a width of 1 leaves seven unused bits, 8 and 64 leave none, and 13
        // leaves three. None of these may appear as pixels when the file is read back.
        for (int w : {1, 8, 13, 64, 201}) {
            SCOPED_TRACE(testing::Message() << c.bits << " bits, width " << w);
            // 1-bit pictures in black and white: the peers colour a 1-bit
            // file's header palette in different ways.
            auto pal = c.bits == 1 ? std::vector<uint32_t>{0x000000, 0xFFFFFF} : write_palette(c.bits);
            int16_t image = make_image(w, 7, c.bits, c.pixel, pal);
            ASSERT_GE(image, 0);
            // The expected picture is taken as colours, not indices, and before the image is
            // deleted. Comparing colours allows for files in which the writer exchanged the two
            // entries of a 1-bit table.
            Rgb want = image_rgb(image);
            std::string path = temp_path("rt.pcx");
            ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
            IMG_DELETE_BITMAP(image);
            EXPECT_EQ(load_rgb(path), want);
            // ppm_from() gives an empty picture when the command fails, so this test passes only
            // where pcxtoppm is installed.
            EXPECT_EQ(ppm_from("pcxtoppm '" + path + "' 2>/dev/null"), want);
            // ImageMagick shows every 1-bit PCX with its 1 bits black,
            // whatever the header's colours; netpbm honours them.
            if (c.bits != 1) {
                EXPECT_EQ(peer_decode(path, "pcx"), want);
            }
        }
    }
}

TEST(PcxWrite, OneBitColoursSurviveTheRoundTrip) {
    // Every pair of colours, the inverted table included, reads back as the
    // same picture.
    for (auto pal : {std::vector<uint32_t>{0xFFFFFF, 0x000000}, {0x102030, 0xFFEE00}, {0, 0}, {0xFF0000, 0}}) {
        int16_t image = make_image(19, 3, 1, pattern1, pal);
        // Taken from the image before saving. For the white-first pair the file holds swapped
        // colours and inverted bits, and the two changes must cancel out when it is read.
        Rgb want = image_rgb(image);
        std::string path = temp_path("one.pcx");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
        IMG_DELETE_BITMAP(image);
        Rgb got = load_rgb(path);
        // Both colours are black in the original, but the reader gives index 1 white, so the
        // pictures cannot match. Only the width is compared, which shows that the file loads.
        if (pal[0] == 0 && pal[1] == 0) {
            // Two black entries are read as black and white.
            EXPECT_EQ(got.width, 19);
            continue;
        }
        EXPECT_EQ(got, want);
    }
}

TEST(PcxWrite, CropAndMemoryAndTooLarge) {
    int16_t image = make_image(40, 30, 24, pattern24);
    // The crop starts at 5, 6 and is 20 wide and 10 high. It must apply to the save into memory
    // below as well as to the file, and the image itself is not cut.
    ASSERT_EQ(IMG_SET_CROPRECT(image, 5, 6, 20, 10), 0);
    std::string path = temp_path("crop.pcx");
    ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
    Rgb got = load_rgb(path);
    ASSERT_EQ(got.width, 20);
    ASSERT_EQ(got.height, 10);
    // Column 3 of row 2 in the crop is pixel 3 + 5, 2 + 6 = 8, 8 of the image. Its bytes start at
    // (2 * 20 + 3) * 3 = 129.
    const uint8_t* p = &got.pixels[(size_t(2) * 20 + 3) * 3];
    EXPECT_EQ(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2], rgb_at(8, 8));

    // The save call is given no length, so the block is made far larger than the file. The crop
    // has 600 bytes of pixels, at most two bytes are written for one, and with the header that is
    // 1328.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100000);
    ASSERT_EQ(IMG_SAVE_BITMAP_MEM(image, GlobalLock(block), IMG_TYPE_PCX), 0);
    EXPECT_EQ(static_cast<uint8_t*>(GlobalLock(block))[0], 10);
    // Two unlocks, because the block was locked twice: once for the save and once to read the
    // first byte. It should have no lock left when it is freed.
    GlobalUnlock(block);
    GlobalUnlock(block);
    GlobalFree(block);
    IMG_DELETE_BITMAP(image);

    // The header's window is 16-bit.
    std::vector<uint8_t> hdr(40 + 1024, 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(hdr.data());
    h->biSize = 40;
    // The last column would be 69999, more than the 65535 an inclusive 16-bit window end can hold.
    // The save must say so instead of writing a width cut to 16 bits.
    h->biWidth = 70000;
    h->biHeight = 1;
    h->biPlanes = 1;
    h->biBitCount = 8;
    auto fetch = [](void*, void*, int32_t, int32_t) -> int16_t { return 0; };
    std::vector<uint8_t> out(100);
    EXPECT_EQ(
        IMGLOW_SAVE_BITMAP_BUFFER(out.data(), uint32_t(out.size()), hdr.data(), IMG_TYPE_PCX, fetch, nullptr, nullptr),
        IMG_ERR_UNSUPPORTED);
}

TEST(PcxWrite, ToolConvertsWithTypePcx) {
    std::string in = testdata("pcx/zig_test-bpp24.pcx");
    // The ending says nothing about the format, so --type alone makes the tool write a PCX, and
    // the type found below comes from what was written.
    std::string out = temp_path("tool.out");
    ASSERT_EQ(run(std::string(TOOL_PATH) + " convert --type pcx '" + in + "' '" + out + "'"), 0);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(out.c_str()), IMG_TYPE_PCX);
    EXPECT_EQ(load_rgb(out), load_rgb(in));
}

// Readers that ignore a 1-bit file's header palette show its 0 bits dark:
// an image whose colour 0 is the light one is written with its bits
// inverted and its two colours swapped, so those readers show the picture
// and the others its colours.
TEST(PcxWrite, OneBitImageWithTheLightColourFirstIsWrittenDarkFirst) {
    for (auto pal : {std::vector<uint32_t>{0xFFFFFF, 0x000000}, {0xFFEE00, 0x102030}}) {
        SCOPED_TRACE(pal[0]);
        int16_t image = make_image(19, 3, 1, pattern1, pal);
        const Rgb want = image_rgb(image);
        std::string path = temp_path("light.pcx");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PCX), 0);
        IMG_DELETE_BITMAP(image);
        const auto f = read_file(path);
        ASSERT_GT(f.size(), 131u);
        const std::vector<uint8_t> header_palette(f.begin() + 16, f.begin() + 64);
        // The file has the dark colour as entry 0, the reverse of the image's own table.
        EXPECT_EQ(triple(header_palette, 0), pal[1]);
        EXPECT_EQ(triple(header_palette, 1), pal[0]);
        // The top row's three bytes, run-length decoded: 1 bits where the
        // picture has the light colour.
        std::vector<uint8_t> row;
        // Decoding stops once three bytes are there, enough for 19 pixels of 1 bit. The check of
        // at + 1 keeps a count at the very end of the file from reading past it.
        for (size_t at = 128; row.size() < 3 && at < f.size(); ++at) {
            if ((f[at] & 0xC0) == 0xC0 && at + 1 < f.size()) {
                // The low six bits of the count byte are the length of the run, and the byte after
                // it is the value, which the extra step of at then skips. A run may bring more
                // than three bytes, and the surplus is not looked at.
                row.insert(row.end(), size_t(f[at] & 0x3F), f[at + 1]);
                ++at;
            } else {
                row.push_back(f[at]);
            }
        }
        ASSERT_GE(row.size(), 3u);
        for (int x = 0; x < 19; ++x) {
            // The picture is stored top row first, so its first 19 triples belong to the row
            // decoded above.
            const uint32_t rgb = uint32_t(want.pixels[3 * size_t(x)]) << 16 |
                                 uint32_t(want.pixels[3 * size_t(x) + 1]) << 8 | want.pixels[3 * size_t(x) + 2];
            // Pixel 0 has index 0 in the image and so the light colour, yet its bit in the file
            // must be 1. For x = 9 the bit is in byte 1, shifted down by 6.
            EXPECT_EQ((row[size_t(x / 8)] >> (7 - x % 8)) & 1, rgb == pal[0] ? 1 : 0) << x;
        }
        // Our own reader must undo nothing by hand: the swapped table and the inverted bits
        // together already give the original colours.
        EXPECT_EQ(load_rgb(path), want);
        // The peer is optional here, since the bytes of the file were checked directly above.
        if (have_program("pcxtoppm")) {
            EXPECT_EQ(ppm_from("pcxtoppm '" + path + "' 2>/dev/null"), want);
        }
    }
}
