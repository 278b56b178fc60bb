// The GIF reader and writer, against the real files of the test data, small
// files built here, and giflib's and ImageMagick's readings of our files.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

// What a GIF built in the test holds.
struct GifSpec {
    int width = 1, height = 1;
    // Needs width * height entries, because make_gif slices it row by row; it is left unread when
    // codes is filled in.
    std::vector<uint8_t> pixels;                          // indices, rows top-down
    std::vector<uint32_t> global = {0x000000, 0xFFFFFF};  // 0xRRGGBB entries (a power of two), or none
    std::vector<uint32_t> local;                          // the image's own table, or none
    bool interlaced = false;
    bool gif89 = false;
    bool extensions = false;  // comment, graphic control and application blocks first
    int code_size = 0;        // LZW minimum code size; 0: from the tables
    std::vector<int> codes;   // the LZW codes as given, instead of literals of the pixels
    bool growing = false;     // codes packed at the widths a decoder grows to, not fixed
};

// Returns the smallest exponent, at least 1, whose power of two holds the entries: 2 gives 1, 5
// gives 3, 256 gives 8. The GIF size fields store this value minus one, so the callers subtract
// it.
int bits_for(size_t entries) {
    int b = 1;
    while ((size_t(1) << b) < entries) ++b;
    return b;
}

// Writes exactly the entries given, red byte first, with no padding. The size field in the packed
// byte can only express powers of two, so a table of another length would shift everything after
// it.
void put_table(std::vector<uint8_t>& f, const std::vector<uint32_t>& t) {
    for (uint32_t c : t) {
        f.push_back(uint8_t(c >> 16));
        f.push_back(uint8_t(c >> 8));
        f.push_back(uint8_t(c));
    }
}

// Packs LZW codes, code i at widths[i] bits, least significant bit first.
std::vector<uint8_t> pack_codes(const std::vector<int>& codes, const std::vector<int>& widths) {
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int nbits = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        // At most 7 bits are left over from the codes before, so a 12-bit code fits easily. Codes
        // 4, 1, 6, 5 at 3 bits each build up 0xB8C and come out as the bytes 0x8C, 0x0B.
        acc |= uint64_t(codes[i]) << nbits;
        nbits += widths[i];
        while (nbits >= 8) {
            out.push_back(uint8_t(acc));
            acc >>= 8;
            nbits -= 8;
        }
    }
    // The last code rarely ends on a byte boundary; its remaining bits go out in a final byte with
    // zeros above them.
    if (nbits > 0) out.push_back(uint8_t(acc));
    return out;
}

std::vector<uint8_t> pack_codes(const std::vector<int>& codes, int width) {
    return pack_codes(codes, std::vector<int>(codes.size(), width));
}

// The width a decoder reads each code with: every code after the first
// following a clear defines a table entry, until the table holds 4096; the
// width grows when the next entry needs another bit.
std::vector<int> growing_widths(const std::vector<int>& codes, int min_code) {
    const int clear = 1 << min_code;
    std::vector<int> widths;
    // Clear and the end code take the two values after the literals, so the first free entry is
    // clear + 2: 6 for a minimum code size of 2.
    int width = min_code + 1, next = clear + 2;
    bool first = true;
    for (int code : codes) {
        // The width is recorded before the state changes, since a code can only affect the width
        // of the codes after it. With a minimum size of 2, the clear and the next three literals
        // take 3 bits; the third literal moves next to 8, so the fourth takes 4 bits.
        widths.push_back(width);
        if (code == clear) {
            width = min_code + 1;
            next = clear + 2;
            first = true;
            continue;
        }
        // The first code after a clear has no predecessor to extend, so it defines nothing. Once
        // next is 4096 it stays there, and the width stays at 12.
        if (!first && next < 4096) ++next;
        first = false;
        if (next >= (1 << width) && width < 12) ++width;
    }
    return widths;
}

// LZW data that uses only literal codes, with a clear code before the code
// width would grow: valid for every decoder, simple to write.
std::vector<int> literal_codes(const std::vector<uint8_t>& indices, int min_code) {
    const int clear = 1 << min_code;
    std::vector<int> codes;
    // Half of clear keeps next below the growth point: for a minimum size of 2 a run is 2 literals
    // and next reaches only 7, for size 8 it is 128 literals and next reaches 385, under 512. All
    // codes therefore keep the width min_code + 1 that make_gif packs them with. The lower bound
    // of 1 keeps the modulo below from dividing by zero.
    const size_t run = size_t(clear / 2 > 1 ? clear / 2 : 1);
    for (size_t i = 0; i < indices.size(); ++i) {
        if (i % run == 0) codes.push_back(clear);
        codes.push_back(indices[i]);
    }
    // The end code follows directly after clear in the code numbering.
    codes.push_back(clear + 1);
    return codes;
}

// Builds a whole single-image file: header, global table, optional extensions, descriptor, local
// table, LZW data, trailer. It checks nothing in the spec, which lets the tests build invalid
// files as well. Setting growing requires codes to be filled in, because pixels are then not
// packed.
std::vector<uint8_t> make_gif(const GifSpec& g) {
    std::vector<uint8_t> f;
    const char* sig = g.gif89 ? "GIF89a" : "GIF87a";
    f.insert(f.end(), sig, sig + 6);
    // GIF stores its 16-bit numbers low byte first.
    f.push_back(uint8_t(g.width));
    f.push_back(uint8_t(g.width >> 8));
    f.push_back(uint8_t(g.height));
    f.push_back(uint8_t(g.height >> 8));
    // The top bit announces a global table and the low three bits hold its size exponent minus
    // one, so 256 entries give 0x87 and 2 entries give 0x80.
    f.push_back(uint8_t(g.global.empty() ? 0 : 0x80 | (bits_for(g.global.size()) - 1)));
    f.push_back(0);
    f.push_back(0);
    put_table(f, g.global);
    if (g.extensions) {
        // The comment is split into two sub-blocks, of 5 and 3 bytes, so a reader has to follow
        // the chain of lengths up to the zero byte and cannot stop after one sub-block.
        const uint8_t comment[] = {0x21, 0xFE, 5, 'h', 'e', 'l', 'l', 'o', 3, 'a', 'b', 'c', 0};
        const uint8_t control[] = {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0};
        const uint8_t app[] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
        f.insert(f.end(), comment, comment + sizeof comment);
        f.insert(f.end(), control, control + sizeof control);
        f.insert(f.end(), app, app + sizeof app);
    }
    f.push_back(',');
    for (int v : {0, 0, g.width, g.height}) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(v >> 8));
    }
    // Same size encoding as the global table, with 0x40 marking the rows as interlaced.
    f.push_back(uint8_t((g.local.empty() ? 0 : 0x80 | (bits_for(g.local.size()) - 1)) | (g.interlaced ? 0x40 : 0)));
    put_table(f, g.local);
    // The local table takes precedence over the global one; with neither, 256 gray levels are
    // assumed, which gives a code size of 8.
    const size_t table = !g.local.empty() ? g.local.size() : g.global.size() ? g.global.size() : 256;
    // GIF has no minimum code size below 2, so a 2-entry table still uses 2. An explicit code_size
    // bypasses this and may exceed what the table needs.
    int code = g.code_size ? g.code_size : std::max(2, bits_for(table));
    f.push_back(uint8_t(code));
    // Rows in file order.
    std::vector<uint8_t> order;
    std::vector<int> rows;
    // The four interlace passes take every 8th row from 0, every 8th from 4, every 4th from 2 and
    // every 2nd from 1. A height of 9 gives the order 0, 8, 4, 2, 6, 1, 3, 5, 7.
    if (g.interlaced) {
        for (int pass : {0, 1, 2, 3}) {
            static const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int y = start[pass]; y < g.height; y += step[pass]) rows.push_back(y);
        }
    } else {
        for (int y = 0; y < g.height; ++y) rows.push_back(y);
    }
    if (g.codes.empty())
        for (int y : rows)
            order.insert(order.end(), g.pixels.begin() + long(y) * g.width, g.pixels.begin() + long(y + 1) * g.width);
    // Growing widths are needed for code lists that run past the first width; literal_codes clears
    // early enough for one fixed width to be right.
    std::vector<uint8_t> data = g.growing
                                    ? pack_codes(g.codes, growing_widths(g.codes, code))
                                    : pack_codes(g.codes.empty() ? literal_codes(order, code) : g.codes, code + 1);
    // A sub-block's length is a single byte, so the data is cut at 255: 600 bytes become blocks of
    // 255, 255 and 90.
    for (size_t i = 0; i < data.size(); i += 255) {
        size_t n = std::min<size_t>(255, data.size() - i);
        f.push_back(uint8_t(n));
        f.insert(f.end(), data.begin() + long(i), data.begin() + long(i + n));
    }
    // A zero length ends the chain of sub-blocks; the semicolon after it ends the file.
    f.push_back(0);
    f.push_back(';');
    return f;
}

// On failure only error is set, to the negative code, and the other members stay empty; callers
// must check it before looking at the header or the pixels.
struct Loaded {
    int16_t error = 0;
    int bits = 0;
    Rgb rgb;
    std::vector<uint8_t> header;  // header and colour table
};

// Copies out everything the tests compare and then deletes the image, so the result holds no
// handle and callers have nothing to release.
Loaded load_gif(const std::vector<uint8_t>& data) {
    Loaded out;
    int16_t img = decompress_bytes(data);
    if (img < 0) {
        out.error = img;
        return out;
    }
    int16_t w, h, bits;
    IMG_BITMAP_INFO(img, &w, &h, &bits);
    out.bits = bits;
    // Room for a 40-byte header and 256 colour entries of 4 bytes each: 40 + 1024.
    out.header.resize(1064);
    IMGLOW_GET_BITMAP_HEADER(img, out.header.data());
    out.rgb = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    return out;
}

// The entries lie in memory as blue, green, red and a fourth byte; they are turned round here to
// 0xRRGGBB so that they compare directly with GifSpec tables. The header must have been filled by
// a successful load.
uint32_t entry(const Loaded& l, int i) {
    const uint8_t* q = &l.header[40 + size_t(i) * 4];
    return uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
}

// The modulo keeps each index inside a table of the given size. The x * y term makes the step
// along a row depend on the row: with 4 colours, x = 2, y = 1 gives 13 % 4 = 1.
std::vector<uint8_t> pattern_pixels(int w, int h, int colours) {
    std::vector<uint8_t> p(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) p[size_t(y) * size_t(w) + size_t(x)] = uint8_t((x * 3 + y * 5 + x * y) % colours);
    return p;
}

// Blue counts down from 255, so up to 256 entries are all different, and none is pure black. A
// swapped or undefined entry therefore shows up in a comparison. Entry 1 is 0x255BFE.
std::vector<uint32_t> colour_table(int n) {
    std::vector<uint32_t> t(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        t[size_t(i)] = uint32_t(i * 37 % 256) << 16 | uint32_t(i * 91 % 256) << 8 | uint32_t(255 - i);
    return t;
}

// Masked to a byte for 8-bit images; nibble_pattern stays within 0 to 15 for the 16-entry tables
// of 4-bit ones.
uint32_t index_pattern(int x, int y) { return uint32_t((x * 7 + y * 11 + (x ^ y)) & 255); }
uint32_t nibble_pattern(int x, int y) { return uint32_t((x + 2 * y + x * y) & 15); }

}  // namespace

TEST(GifFiles, EveryTestFileMatchesTheReferenceDecode) {
    struct Case {
        const char* name;
        int bits;
    };
    for (Case c : {Case{"gif/gm_input87.gif", 8}, Case{"gif/irs_interlaced.gif", 8},
                   Case{"gif/pil_dispose_prev.gif", 1}, Case{"gif/ser_download-animation.gif", 8},
                   Case{"gif/tm_tux.gif", 8}, Case{"gif/zig_depth2.gif", 4}, Case{"gif/zig_dispose-keep.gif", 1}}) {
        SCOPED_TRACE(c.name);
        Loaded l = load_gif(read_file(testdata(c.name)));
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(l.bits, c.bits);
        // The digest covers the expanded RGB pixels, so it does not depend on the depth, which is
        // checked separately above.
        EXPECT_EQ(md5_hex(l.rgb.pixels), manifest_md5(c.name));
    }
}

TEST(GifReader, DepthFollowsTheTableInForce) {
    struct Case {
        int entries;
        int bits;
    };
    // There is no 2-bit depth: 4 and 8 entries go up to 4 bits just like 16, and anything from 32
    // entries up becomes 8 bits.
    for (Case c :
         {Case{2, 1}, Case{4, 4}, Case{8, 4}, Case{16, 4}, Case{32, 8}, Case{64, 8}, Case{128, 8}, Case{256, 8}}) {
        SCOPED_TRACE(c.entries);
        GifSpec g;
        g.width = 13;
        g.height = 6;
        g.global = colour_table(c.entries);
        g.pixels = pattern_pixels(g.width, g.height, c.entries);
        Loaded l = load_gif(make_gif(g));
        ASSERT_EQ(l.error, 0);
        EXPECT_EQ(l.bits, c.bits);
        // The file's entries first; the entries it does not define are black.
        for (int i = 0; i < (1 << c.bits); ++i) EXPECT_EQ(entry(l, i), i < c.entries ? g.global[size_t(i)] : 0u) << i;
        for (size_t i = 0; i < g.pixels.size(); ++i)
            EXPECT_EQ(l.rgb.pixels[i * 3] << 16 | l.rgb.pixels[i * 3 + 1] << 8 | l.rgb.pixels[i * 3 + 2],
                      g.global[g.pixels[i]]);
    }
}

TEST(GifReader, OneByOneWithTwoEntriesIsOneBit) {
    GifSpec g;
    g.global = {0x102030, 0xF0E0D0};
    // The single pixel uses the second entry, so a reader that returned only zeros would fail. The
    // file's LZW code size is 2 here, which shows that the depth comes from the table and not from
    // the code size.
    g.pixels = {1};
    Loaded l = load_gif(make_gif(g));
    ASSERT_EQ(l.error, 0);
    EXPECT_EQ(l.bits, 1);
    EXPECT_EQ(l.rgb.width, 1);
    EXPECT_EQ(l.rgb.pixels, (std::vector<uint8_t>{0xF0, 0xE0, 0xD0}));
    EXPECT_EQ(entry(l, 0), 0x102030u);
}

TEST(GifReader, InterlacedEqualsSequential) {
    // The heights decide which passes have rows: 1 uses only the first, 2 adds the last, 3 the
    // third, and from 5 on all four have one. At 9 the first pass gets its second row.
    for (int h : {1, 2, 3, 5, 8, 9, 17, 30}) {
        SCOPED_TRACE(h);
        GifSpec g;
        g.width = 11;
        g.height = h;
        g.global = colour_table(16);
        g.pixels = pattern_pixels(g.width, h, 16);
        Loaded seq = load_gif(make_gif(g));
        // The pixels stay top-down in the spec; only the order in which make_gif writes the rows
        // changes, so both files must decode to the same picture.
        g.interlaced = true;
        Loaded inter = load_gif(make_gif(g));
        ASSERT_EQ(seq.error, 0);
        ASSERT_EQ(inter.error, 0);
        EXPECT_EQ(seq.rgb, inter.rgb);
    }
}

TEST(GifReader, LocalTableWinsAndExtensionsAreSkipped) {
    GifSpec g;
    g.width = 9;
    g.height = 4;
    g.gif89 = true;
    g.extensions = true;
    g.global = colour_table(256);
    // Four local entries against 256 global ones: a depth of 4 below can only come from the local
    // table, as the global one would give 8.
    g.local = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456};
    g.pixels = pattern_pixels(g.width, g.height, 4);
    Loaded l = load_gif(make_gif(g));
    ASSERT_EQ(l.error, 0);
    EXPECT_EQ(l.bits, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(entry(l, i), g.local[size_t(i)]);
}

TEST(GifReader, IndicesBeyondTheDepthAndMissingTables) {
    // Code size 8 over a 2-entry table: indices above 1 become 0.
    GifSpec g;
    g.width = 4;
    g.global = {0x000000, 0xFFFFFF};
    g.code_size = 8;
    // Each value is a legal literal at code size 8, so the LZW data is valid and only the meaning
    // of the indices is in question.
    g.pixels = {1, 7, 200, 1};
    Loaded l = load_gif(make_gif(g));
    ASSERT_EQ(l.error, 0);
    EXPECT_EQ(l.bits, 1);
    EXPECT_EQ(l.rgb.pixels, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255}));
    // No table at all: the pixels are gray levels.
    g.global.clear();
    g.pixels = {0, 7, 200, 255};
    l = load_gif(make_gif(g));
    ASSERT_EQ(l.error, 0);
    EXPECT_EQ(l.bits, 8);
    EXPECT_EQ(l.rgb.pixels, (std::vector<uint8_t>{0, 0, 0, 7, 7, 7, 200, 200, 200, 255, 255, 255}));
}

TEST(GifReader, BrokenFilesEndInFormatError) {
    GifSpec g;
    g.width = 40;
    g.height = 30;
    g.global = colour_table(256);
    g.gif89 = true;
    g.extensions = true;
    g.pixels = pattern_pixels(g.width, g.height, 256);
    const std::vector<uint8_t> good = make_gif(g);
    // The search starts behind the 13-byte header and the 768-byte table, since a colour byte
    // could equal a comma. The extension blocks contain none, so this finds the image separator.
    const size_t image = size_t(std::find(good.begin() + 13 + 768, good.end(), ',') - good.begin());

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int16_t expected;
    };
    std::vector<Case> cases;
    std::vector<uint8_t> no_image(good.begin(), good.begin() + long(image));
    no_image.push_back(';');
    cases.push_back({"no image separator", no_image, IMG_ERR_FORMAT});
    // Seven bytes reach into the comment block: introducer, label, length 5 and only four of the
    // five letters.
    cases.push_back({"ends inside an extension", {good.begin(), good.begin() + 13 + 768 + 7}, IMG_ERR_FORMAT});
    cases.push_back({"ends inside the image data",
                     {good.begin(), good.begin() + long(image + (good.size() - image) / 2)},
                     IMG_ERR_FORMAT});
    // Keeps the separator and four of the nine descriptor bytes, so the width is cut off.
    cases.push_back({"ends in the descriptor", {good.begin(), good.begin() + long(image + 5)}, IMG_ERR_FORMAT});
    cases.push_back({"signature only", {'G', 'I', 'F', '8', '9', 'a'}, IMG_ERR_FORMAT});
    // After the last pixel only the block terminator and trailer are missing:
    // every pixel is there.
    cases.push_back({"no terminator or trailer", {good.begin(), good.end() - 2}, 0});
    cases.push_back({"no trailer", {good.begin(), good.end() - 1}, 0});
    // A code beyond the next free code: after clear (4) and a literal the
    // next free code is 6; 7 is not yet defined.
    GifSpec small;
    small.width = 2;
    small.codes = {4, 1, 7, 5};
    // Built before small is changed for the next case, because make_gif reads the spec as it is at
    // the time of the call.
    std::vector<uint8_t> bad = make_gif(small);
    small.codes = {4, 1, 6, 5};  // the code being defined is allowed
    // Code 6, used while it is being defined, stands for the previous string plus its own first
    // index, here 1, 1. With the literal before it that makes three pixels, hence the width of 3.
    small.width = 3;
    cases.push_back({"code equal to the next free code", make_gif(small), 0});
    cases.push_back({"code beyond the next free code", bad, IMG_ERR_FORMAT});
    cases.push_back({"zero height", read_file(testdata("bad/gif/zig_zero-height.gif")), IMG_ERR_FORMAT});
    cases.push_back({"invalid code", read_file(testdata("bad/gif/zig_invalid-code.gif")), IMG_ERR_FORMAT});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded l = load_gif(c.data);
        EXPECT_EQ(l.error, c.expected);
        // Only the cut copies of good are long enough to pass the size test; the small hand-coded
        // file has a different picture and is checked for its error code alone.
        if (c.expected == 0 && c.data.size() > 100) {
            EXPECT_EQ(l.rgb, load_gif(good).rgb);
        }
    }
}

// GIF89a lets the code table fill up without a clear code ("deferred
// clear"): the codes then stay 12 bits wide and define nothing until the
// next clear code, and the picture decodes whole.
TEST(GifReader, FullCodeTableWithoutClearCodeKeepsDecoding) {
    GifSpec g;
    g.width = 100;
    // Entries 6 to 4095 are 4090 definitions, and the first literal after the clear defines none,
    // which makes 4091.
    g.height = 60;  // 6000 literal codes: the table is full after 4091
    g.gif89 = true;
    g.global = colour_table(4);
    g.pixels = pattern_pixels(g.width, g.height, 4);
    g.growing = true;
    g.codes = {4};
    for (size_t i = 0; i < g.pixels.size(); ++i) {
        // By now some 900 literals have been read at 12 bits without defining anything. After this
        // clear the width drops back to 3 bits and the table fills afresh, so the reader must
        // leave the full state correctly.
        if (i == 5000) g.codes.push_back(4);  // a clear code long after the table filled
        g.codes.push_back(g.pixels[i]);
    }
    g.codes.push_back(5);
    const std::vector<uint8_t> file = make_gif(g);
    Loaded l = load_gif(file);
    ASSERT_EQ(l.error, 0);
    // The expected picture comes straight from the spec's indices and table, in red, green, blue
    // order, and not from another decode.
    Rgb want;
    want.width = g.width;
    want.height = g.height;
    for (uint8_t p : g.pixels)
        for (int shift : {16, 8, 0}) want.pixels.push_back(uint8_t(g.global[p] >> shift));
    EXPECT_TRUE(l.rgb == want);
    // ImageMagick confirms that the hand-built file is valid GIF; where it is not installed this
    // part is skipped.
    if (have_program("convert")) {
        const std::string path = temp_path("deferred.gif");
        write_file(path, file);
        EXPECT_TRUE(peer_decode(path) == want);
    }
}

TEST(GifReader, TruncationSweepEndsInCodesWithoutLeaks) {
    std::vector<std::vector<uint8_t>> files;
    for (const char* name :
         {"gif/gm_input87.gif", "gif/irs_interlaced.gif", "gif/pil_dispose_prev.gif", "gif/tm_tux.gif"})
        files.push_back(read_file(testdata(name)));
    // load_gif deletes each image it obtains, so after the sweep the count must be back at this
    // value; any difference is memory kept by a failed load.
    const size_t blocks = kernel::global_block_count();
    for (const auto& f : files) {
        const size_t step = f.size() / 200 + 1;
        // Each length below 800 is tried, which covers the 13-byte header and a full 768-byte
        // table one byte at a time, starting with empty input. Beyond that the step keeps it to
        // about 200 cuts per file; the + 1 above stops it from being zero for short files.
        for (size_t cut = 0; cut < f.size(); cut += (cut < 800 ? 1 : step)) {
            Loaded l = load_gif({f.begin(), f.begin() + long(cut)});
            EXPECT_LE(l.error, 0) << "cut " << cut;
        }
    }
    EXPECT_EQ(kernel::global_block_count(), blocks);
}

TEST(GifReader, GiganticDeclaredSizeIsOutOfMemory) {
    GifSpec g;
    g.width = 2;
    g.height = 2;
    g.global = colour_table(256);
    g.pixels = pattern_pixels(2, 2, 256);
    std::vector<uint8_t> f = make_gif(g);
    // Offset of the descriptor's first field: header, table and the separator byte. Left and top
    // take four bytes, so width and height are at 4 to 7. This holds only because the spec has no
    // extensions.
    const size_t desc = 13 + 768 + 1;
    for (size_t at : {desc + 4, desc + 5, desc + 6, desc + 7}) f[at] = 0xFF;  // 65535 x 65535
    const uint64_t old = kernel::memory_limit();
    // Leaves 64 MiB above what is in use now, while 65535 x 65535 pixels need about 4 GB even at
    // one byte each. The outcome thus does not depend on the memory of the machine.
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    EXPECT_EQ(load_gif(f).error, IMG_ERR_MEMORY);
    // The limit is global and would affect later tests. The check above is an EXPECT, so this line
    // is reached even when it fails.
    kernel::set_memory_limit(old);
}

TEST(GifWriter, FileIsGif87aAsDescribed) {
    for (int bits : {4, 8}) {
        SCOPED_TRACE(bits);
        int16_t img = make_image(23, 7, bits, bits == 4 ? nibble_pattern : index_pattern, colour_table(1 << bits));
        std::string path = temp_path("out.gif");
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_GIF), 0);
        IMG_DELETE_BITMAP(img);
        std::vector<uint8_t> f = read_file(path);
        // Three bytes for each of 2^bits entries: 48 or 768.
        const size_t table = size_t(3) << bits;
        // Guards the fixed offsets below: the last one read from the descriptor is d[10], which
        // needs 11 bytes after the table.
        ASSERT_GT(f.size(), 13 + table + 11);
        EXPECT_EQ(std::string(f.begin(), f.begin() + 6), "GIF87a");
        EXPECT_EQ(f[6] | f[7] << 8, 23);
        EXPECT_EQ(f[8] | f[9] << 8, 7);
        EXPECT_EQ(f[10], 0x80 | (bits - 1));  // global table, colour resolution 0
        EXPECT_EQ(f[11], 0);                  // background
        EXPECT_EQ(f[12], 0);                  // aspect
        const std::vector<uint32_t> t = colour_table(1 << bits);
        for (size_t i = 0; i < t.size(); ++i)
            EXPECT_EQ(uint32_t(f[13 + 3 * i]) << 16 | uint32_t(f[14 + 3 * i]) << 8 | f[15 + 3 * i], t[i]);
        const uint8_t* d = &f[13 + table];
        EXPECT_EQ(d[0], ',');
        // Left and top 0, then 23 x 7 low byte first, and a packed byte of 0: no local table and
        // not interlaced.
        EXPECT_EQ(std::vector<uint8_t>(d + 1, d + 10), (std::vector<uint8_t>{0, 0, 0, 0, 23, 0, 7, 0, 0}));
        EXPECT_EQ(d[10], bits);  // LZW minimum code size
        EXPECT_EQ(f[f.size() - 2], 0);
        EXPECT_EQ(f.back(), ';');
    }
}

TEST(GifWriter, RefusesOneAndTwentyFourBits) {
    for (int bits : {1, 24}) {
        int16_t img = make_image(8, 8, bits, index_pattern);
        std::string path = temp_path("refused.gif");
        EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_GIF), IMG_ERR_UNSUPPORTED);
        // A refused save must not leave a file behind, not even an empty one.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(GifWriter, PeersReadOurFilesToTheSamePixels) {
    struct Case {
        int bits, w, h;
    };
    // Covers a single pixel, odd sizes, and a width of 300 that needs the high byte of the size
    // fields.
    for (Case c : {Case{4, 1, 1}, Case{4, 31, 17}, Case{8, 1, 1}, Case{8, 300, 41}, Case{8, 64, 64}}) {
        SCOPED_TRACE(std::to_string(c.bits) + ": " + std::to_string(c.w) + "x" + std::to_string(c.h));
        int16_t img =
            make_image(c.w, c.h, c.bits, c.bits == 4 ? nibble_pattern : index_pattern, colour_table(1 << c.bits));
        // Taken before the save and the delete, as the reference for our own reader and for each
        // of the other programs.
        const Rgb before = image_rgb(img);
        std::string path = temp_path("peer.gif");
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_GIF), 0);
        IMG_DELETE_BITMAP(img);
        Loaded back = load_gif(read_file(path));
        ASSERT_EQ(back.error, 0);
        EXPECT_EQ(back.bits, c.bits);
        EXPECT_EQ(back.rgb, before);
        if (have_program("convert")) {
            EXPECT_EQ(peer_decode(path), before);
        }
        // Checks the sizes as giflib reports them; like the other outside programs it is used only
        // where it is installed.
        if (have_program("giftext")) {
            std::string text;
            EXPECT_EQ(run("giftext '" + path + "'", &text), 0);
            EXPECT_NE(text.find("Image Size - Left = 0, Top = 0, Width = " + std::to_string(c.w) +
                                ", Height = " + std::to_string(c.h)),
                      std::string::npos)
                << text;
        }
        if (have_program("gif2rgb")) {
            // giflib's own decoder, as raw RGB.
            std::string raw = temp_path("peer.rgb");
            // With -1 the output is one file of interleaved RGB bytes, the same layout as Rgb's
            // pixels, so the two compare directly.
            ASSERT_EQ(run("gif2rgb -1 -o '" + raw + "' '" + path + "' 2>/dev/null"), 0);
            EXPECT_EQ(read_file(raw), before.pixels);
        }
    }
}

TEST(GifWriter, MemoryBlockRoundTrip) {
    int16_t img = make_image(50, 20, 8, index_pattern, colour_table(256));
    const Rgb before = image_rgb(img);
    // Ample room for 1000 pixels of one byte plus the 768-byte table.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100000);
    void* p = GlobalLock(block);
    // Save and load both happen while the block is locked, because the pointer to a moveable block
    // is valid only until GlobalUnlock.
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(img, p, IMG_TYPE_GIF), 0);
    int16_t back = IMG_DECOMPRESS_BITMAP_MEM(p, 0);
    ASSERT_GE(back, 0);
    EXPECT_EQ(image_rgb(back), before);
    IMG_DELETE_BITMAP(back);
    GlobalUnlock(block);
    GlobalFree(block);
    // 200 bytes cannot even hold the header and colour table, 781 bytes together, so the save must
    // stop with a write error. The source image is still needed here and is deleted last.
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 200);
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(img, GlobalLock(small), IMG_TYPE_GIF), IMG_ERR_WRITE);
    GlobalUnlock(small);
    GlobalFree(small);
    IMG_DELETE_BITMAP(img);
}
