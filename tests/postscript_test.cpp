// The PostScript writer: the programs' text, and their pages as Ghostscript
// draws them.
#include <cstring>
#include <fstream>
#include <iterator>
#include <cctype>

#include <gtest/gtest.h>

#include "testing.h"

using namespace testing_support;

namespace {

std::string read_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Splits at CR LF; text that ends in CR LF adds no empty line. A last piece without that ending
// gets a mark, so a comparison with the expected line fails on it.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::string save_ps(int16_t image, const std::string& name) {
    std::string path = temp_path(name);
    EXPECT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), -1), 0);
    return path;
}

// The pixels of a binary PPM page (P6, 8-bit samples; comment lines allowed).
bool ppm_pixels(const std::string& file, int* width, int* height, const uint8_t** pixels) {
    size_t at = 0;
    // Slot 0 stands for the magic and stays 0; width, height and maxval follow in 1 to 3. Blanks
    // and comments are skipped before each.
    int fields[4] = {};
    for (int& field : fields) {
        while (at < file.size() && (isspace(uint8_t(file[at])) || file[at] == '#')) {
            if (file[at] == '#')
                while (at < file.size() && file[at] != '\n') ++at;
            else
                ++at;
        }
        if (&field == fields) {
            if (file.compare(at, 2, "P6") != 0) return false;
            at += 2;
            continue;
        }
        while (at < file.size() && isdigit(uint8_t(file[at]))) field = field * 10 + (file[at++] - '0');
    }
    // Just one, because a sample may itself have the value of a blank, such as 10 or 32. The
    // pixels handed back point into the caller's string, which must outlive them.
    ++at;  // the one white-space character before the samples
    *width = fields[1];
    *height = fields[2];
    *pixels = reinterpret_cast<const uint8_t*>(file.data() + at);
    return fields[3] == 255 && file.size() >= at + size_t(*width) * size_t(*height) * 3;
}

uint32_t pattern(int x, int y) { return uint32_t(x * 7 + y * 13 + (x * y) % 5); }
uint32_t rgb_pattern(int x, int y) {
    return uint32_t((x * 37) & 255) | uint32_t((y * 53) & 255) << 8 | uint32_t((x ^ y) * 11 & 255) << 16;
}
uint32_t checks(int x, int y) { return uint32_t((x + y) & 1); }

}  // namespace

TEST(PostScriptWriter, OneBitProgramLineForLine) {
    // 10 x 3: 2 bytes a row, 720 pixels high at 8 inches wide.
    int16_t image = make_image(10, 3, 1, checks, {0x000000, 0xFFFFFF});
    ASSERT_GE(image, 0);
    std::string path = save_ps(image, "one.eps");
    IMG_DELETE_BITMAP(image);
    // The rows follow from the bits: 0101010101 padded with six zeros is 55 40, the next row AA
    // 80. The height 720 is 2400 * 3 / 10. Rows come top first while PostScript counts upward, so
    // the image matrix holds -3 and 3: y = 1 of the unit square, its top, maps to row 0.
    const std::vector<std::string> want = {
        "%!PS-Adobe-2.0",
        "gsave",
        "/inch { 72 mul } def",
        "/pixel { 72 mul 300 div } def",
        "/imagetop { 10.75 inch 0 pixel sub } def",
        "/imagebottom { imagetop 720 pixel sub } def",
        "/imageleft { 0.25 inch 0 pixel add } def",
        "/picstr 2 string def",
        "imageleft imagebottom translate",
        "2400 pixel 720 pixel scale",
        "10 3 1 [10 0 0 -3 0 3] {currentfile picstr readhexstring pop} image",
        "5540",  // top row: 0 1 0 1 ..., pad bits 0
        "AA80",
        "5540",
        "grestore",
        "showpage",
    };
    EXPECT_EQ(lines_of(read_text(path)), want);
}

TEST(PostScriptWriter, OneBitWhiteBlackTableIsInverted) {
    int16_t image = make_image(10, 1, 1, checks, {0xFFFFFF, 0x000000});
    std::string path = save_ps(image, "inv.eps");
    IMG_DELETE_BITMAP(image);
    std::vector<std::string> lines = lines_of(read_text(path));
    ASSERT_GE(lines.size(), 12u);
    // 5540 with every bit turned over, the six pad bits included: 40 becomes BF. Index 11 is the
    // first row, after the eleven program lines.
    EXPECT_EQ(lines[11], "AABF") << "bits inverted so that index 0 (white) prints white";
}

// Rows long enough to be written several bytes at a time: every byte value,
// and the inverted 1-bit bytes, with tails shorter than a block of 16 and
// than a word.
TEST(PostScriptWriter, LongRowsGiveEveryHexPair) {
    // 258 bytes: the 256 values in order, then 0 and 1 again, which leaves a tail of 2 after
    // sixteen blocks of 16.
    std::string every;
    static const char kDigits[] = "0123456789ABCDEF";
    for (int v = 0; v < 258; ++v) every += {kDigits[(v & 255) >> 4], kDigits[v & 15]};
    // The rows are 258, 23, 6 and 26 bytes long. In the 1-bit ones half of the last byte is
    // padding: bits 01010000 turned over are AF.
    struct Case {
        int width, bits;
        uint32_t (*pixel)(int, int);
        std::vector<uint32_t> table;
        // Index of the first row's line: 11 in a 1-bit program, 39 in an 8-bit one, where the
        // palette table and its procedures come before the pixels.
        size_t line;
        std::string row;
    } cases[] = {
        {258, 8, [](int x, int) { return uint32_t(x & 255); }, {}, 39, every},
        {23, 8, [](int x, int) { return uint32_t(x & 255); }, {}, 39, every.substr(0, 46)},
        {44, 1, checks, {0xFFFFFF, 0x000000}, 11, "AAAAAAAAAAAF"},
        {204, 1, checks, {0xFFFFFF, 0x000000}, 11, std::string(50, 'A') + "AF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        int16_t image = make_image(c.width, 1, c.bits, c.pixel, c.table);
        ASSERT_GE(image, 0);
        const std::vector<std::string> lines = lines_of(read_text(save_ps(image, "long.eps")));
        IMG_DELETE_BITMAP(image);
        ASSERT_GT(lines.size(), c.line);
        EXPECT_EQ(lines[c.line], c.row);
    }
}

TEST(PostScriptWriter, PaletteProgramLineForLine) {
    int16_t image = make_image(3, 2, 8, pattern);
    std::string path = save_ps(image, "eight.eps");
    IMG_DELETE_BITMAP(image);
    std::vector<std::string> lines = lines_of(read_text(path));
    // Ten lines up to the scale, the opening of the table, sixteen lines of sixteen colours, its
    // end, ten lines of procedures, the image line, two rows and two closing lines: 43.
    ASSERT_EQ(lines.size(), 10u + 1 + 16 + 1 + 10 + 1 + 2 + 2);
    EXPECT_EQ(lines[0], "%!PS-Adobe-3.0");
    EXPECT_EQ(lines[5], "/imagebottom { imagetop 1600 pixel sub } def");
    EXPECT_EQ(lines[7], "/picstr 3 string def");
    EXPECT_EQ(lines[9], "2400 pixel 1600 pixel scale");
    EXPECT_EQ(lines[10], "/pal <");
    // make_image's default table is a gray ramp: entry i = i * 255 / 255.
    EXPECT_EQ(lines[11].size(), 16u * 6);
    EXPECT_EQ(lines[11].substr(0, 18), "000000010101020202");
    EXPECT_EQ(lines[26].substr(90), "FFFFFF");
    const std::vector<std::string> tail(lines.begin() + 27, lines.end());
    // read_raw reads a row of 3 indexes; read8_24 replaces each by the three bytes at 3 times the
    // index in pal, which is why rgbstr needs 9. The second row is 13, 13 + 7 + 1 = 21 and 13 + 14
    // + 2 = 29, or 0D 15 1D.
    const std::vector<std::string> want = {
        "> def",
        "/rgbstr 9 string def",
        "/read_raw {currentfile picstr readhexstring pop} def",
        "/read8_24 {",
        "  read_raw",
        "  /rgb_ndx 0 def",
        "  {",
        "     3 mul pal exch 3 getinterval rgbstr exch rgb_ndx exch putinterval",
        "     /rgb_ndx rgb_ndx 3 add def",
        "  } forall rgbstr",
        "} def",
        "3 2 8 [3 0 0 -2 0 2] {read8_24} false 3 colorimage",
        "00070E",  // top row: pattern(x, 0)
        "0D151D",
        "grestore",
        "showpage",
    };
    EXPECT_EQ(tail, want);
}

TEST(PostScriptWriter, NarrowPicturesKeepANonZeroScale) {
    int16_t image = make_image(3000, 1, 8, pattern);
    std::string path = save_ps(image, "wide.eps");
    IMG_DELETE_BITMAP(image);
    std::vector<std::string> lines = lines_of(read_text(path));
    ASSERT_GT(lines.size(), 9u);
    // 2400 * 1 / 3000 is 0.8, which whole-number division makes 0. A scale of 0 cannot be inverted
    // and would draw nothing, so 1 is expected.
    EXPECT_EQ(lines[9], "2400 pixel 1 pixel scale");
}

TEST(PostScriptWriter, GhostscriptDrawsThePictureOfEveryDepth) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript not installed";
    // 32 x 16 pixels, 8 inches wide: at 40 dots per inch each pixel is a
    // 10 x 10 square, the picture's top left a quarter inch (10 dots) in.
    struct Case {
        int bits;
        uint32_t (*pixel)(int, int);
        std::vector<uint32_t> palette;
    } cases[] = {
        {1, checks, {0x000000, 0xFFFFFF}},
        {1, pattern, {0xFFFFFF, 0x000000}},
        {4, pattern, {}},
        {8, pattern, {}},
        {24, rgb_pattern, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        int16_t image = make_image(32, 16, c.bits, c.pixel, c.palette);
        ASSERT_GE(image, 0);
        Rgb want = image_rgb(image);
        std::string ps = save_ps(image, "page" + std::to_string(c.bits) + ".eps");
        IMG_DELETE_BITMAP(image);
        std::string ppm = ps + ".ppm";
        ASSERT_EQ(run("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r40 -sPAPERSIZE=letter -dFIXEDMEDIA "
                      "-sOutputFile='" +
                      ppm + "' '" + ps + "' 2>&1"),
                  0);
        int width = 0, height = 0;
        const uint8_t* px = nullptr;
        const std::string page = read_text(ppm);
        ASSERT_TRUE(ppm_pixels(page, &width, &height, &px));
        ASSERT_EQ(width, 340);
        ASSERT_EQ(height, 440);
        int wrong = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x) {
                // Takes the middle of the pixel's square: 10 dots of margin and 5 to the centre
                // make 15, then 10 for each pixel. (1, 0) is read at column 25, row 15, clear of
                // the edges where rounding could show.
                const uint8_t* got = px + ((15 + size_t(y) * 10) * 340 + 15 + size_t(x) * 10) * 3;
                const uint8_t* exp = &want.pixels[size_t(y * 32 + x) * 3];
                // Counts every wrong pixel but prints the first three; the comparison stands first
                // so that good pixels do not raise the count.
                if (memcmp(got, exp, 3) != 0 && wrong++ < 3)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": page " << int(got[0]) << " " << int(got[1]) << " "
                                  << int(got[2]) << ", image " << int(exp[0]) << " " << int(exp[1]) << " "
                                  << int(exp[2]);
            }
        EXPECT_EQ(wrong, 0);
        // Outside the picture the page stays white.
        const uint8_t* corner = px + (size_t(5) * 340 + 5) * 3;
        EXPECT_EQ(corner[0] & corner[1] & corner[2], 255);
        // Row 175 is 5 dots under the picture's bottom edge at 170; column 100 lies within its
        // width. The & gives 255 just when all three samples are 255.
        const uint8_t* below = px + (size_t(10 + 160 + 5) * 340 + 100) * 3;
        EXPECT_EQ(below[0] & below[1] & below[2], 255);
    }
}
