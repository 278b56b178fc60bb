// The bridge between the emulated clipboard and the desktop's: the PNG, BMP
// and text conversions on their own, then the X11 clipboard under Xvfb with
// xclip as the other program, in this process and through the SDL2 host.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <png.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "testing.h"
#include "xvfb.h"
#include "../platform/host/host_clipboard.h"
#include "gdi.h"
#include "kernel.h"
#include "shell.h"
#include "user.h"
// Last: Xlib's macros (None, Bool) would clash with the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Pictures made in the test ---------------------------------------------------------------

struct Rgb {
    // A width of zero stands for "no picture": the readers below return it on failure, so a failed
    // conversion shows up as an unequal picture.
    uint32_t width = 0, height = 0;
    Bytes px;  // R, G, B, rows from the top
    bool operator==(const Rgb&) const = default;
};

// All the arithmetic wraps at 32 bits, and the same coordinates give the same value. That lets
// expected() recompute a picture that make_dib or rgb_png has drawn.
uint32_t noise(uint32_t x, uint32_t y) {
    uint32_t v = x * 2654435761u ^ (y + 0x9E3779B9u) * 40503u;
    v ^= v >> 13;
    v *= 0x5BD1E995u;
    return v ^ (v >> 15);
}

// A packed DIB whose pixel (x, y from the top) is `value(x, y)`: an index
// for palette depths (through `colors`, 0xRRGGBB), else 0xRRGGBB.
Bytes make_dib(uint32_t w, uint32_t h, unsigned bits, uint32_t (*value)(uint32_t, uint32_t),
               const std::vector<uint32_t>& colors = {}, bool top_down = false) {
    // Rows are padded to whole groups of four bytes: 11 pixels of 24 bits need 33 bytes, and (264
    // + 31) / 32 * 4 gives 36. The colour table has four bytes per entry, so 4 bits give 64 bytes
    // for 16 colours.
    const uint32_t stride = (w * bits + 31) / 32 * 4, table = bits <= 8 ? 4u << bits : 0;
    // The zero fill matters. Palette pixels are ORed into their bytes, and the header fields not
    // set below must read as zero: BI_RGB, and a colour count of zero, which means the full table.
    Bytes d(40 + table + size_t(stride) * h, 0);
    auto put32 = [&](size_t o, uint32_t v) { memcpy(&d[o], &v, 4); };
    put32(0, 40);
    put32(4, w);
    // A negative height marks a DIB whose first stored row is the top one.
    put32(8, top_down ? uint32_t(-int32_t(h)) : h);
    d[12] = 1;
    d[14] = uint8_t(bits);
    // A list shorter than the table leaves the remaining entries black. It must not be longer than
    // the table, because the entries would run on into the rows.
    for (size_t i = 0; i < colors.size() && bits <= 8; ++i) {
        d[40 + i * 4] = uint8_t(colors[i]), d[41 + i * 4] = uint8_t(colors[i] >> 8);
        d[42 + i * 4] = uint8_t(colors[i] >> 16);
    }
    for (uint32_t y = 0; y < h; ++y) {
        // Stored bottom-up, the top row comes last: with h = 5, y = 0 goes to stored row 4.
        uint8_t* row = &d[40 + table + size_t(top_down ? y : h - 1 - y) * stride];
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = value(x, y);
            if (bits <= 8) {
                unsigned per = 8 / bits;
                // The leftmost pixel takes the highest bits. At 4 bits a byte holds two pixels, so
                // x = 2 is shifted by 4 and x = 3 by 0, both in byte 1. The mask cuts values too
                // big for the depth down to an index.
                row[x / per] |= uint8_t((v & ((1u << bits) - 1)) << (8 - bits - (x % per) * bits));
            } else if (bits == 24) {
                row[size_t(x) * 3] = uint8_t(v), row[size_t(x) * 3 + 1] = uint8_t(v >> 8),
                                row[size_t(x) * 3 + 2] = uint8_t(v >> 16);
            } else {
                memcpy(row + size_t(x) * 4, &v, 4);  // 32 bits BI_RGB: B, G, R, unused
            }
        }
    }
    return d;
}

// A DIB's pixels as RGB, read here on their own (1, 4, 8 or 24 bits, BI_RGB,
// a full colour table).
Rgb dib_rgb(const uint8_t* d, size_t size) {
    Rgb out;
    if (size < 40) return out;
    int32_t w, h;
    uint16_t bits;
    memcpy(&w, d + 4, 4), memcpy(&h, d + 8, 4), memcpy(&bits, d + 14, 2);
    // Top-down DIBs (negative height) and 32-bit ones are refused too, so comparing a converted
    // block through this reader also shows that it came out bottom-up and at one of these depths.
    if (w <= 0 || h <= 0 || (bits != 1 && bits != 4 && bits != 8 && bits != 24)) return out;
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4, table = bits <= 8 ? 4u << bits : 0;
    // The whole extent is checked before a pixel is read. A block may be larger than needed, since
    // an allocation can be rounded up.
    if (40 + table + stride * size_t(h) > size) return out;
    out.width = uint32_t(w), out.height = uint32_t(h);
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = d + 40 + table + size_t(h - 1 - y) * stride;
        for (int32_t x = 0; x < w; ++x) {
            const unsigned per = bits <= 8 ? 8 / bits : 1;
            const unsigned index = bits <= 8 ? (row[x / per] >> (8 - bits - (x % per) * bits)) & ((1u << bits) - 1) : 0;
            // Both a colour table entry and a 24-bit pixel start with B, G, R, so one reversed
            // read below serves the two cases.
            const uint8_t* c = bits <= 8 ? d + 40 + size_t(index) * 4 : row + size_t(x) * 3;
            out.px.insert(out.px.end(), {c[2], c[1], c[0]});
        }
    }
    return out;
}

// A zero handle gives an empty picture, so a comparison fails with a message instead of reading
// through a null pointer. The block stays the caller's to free.
Rgb block_rgb(HGLOBAL h) {
    if (!h) return {};
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    Rgb out = dib_rgb(p, GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

// Byte 14 is the low byte of the header's bit count, which is enough for depths up to 32.
int block_bits(HGLOBAL h) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    int bits = p ? p[14] : 0;
    GlobalUnlock(h);
    return bits;
}

// The expected RGB of a picture made by `value` (through `colors` for
// palette depths).
Rgb expected(uint32_t w, uint32_t h, unsigned bits, uint32_t (*value)(uint32_t, uint32_t),
             const std::vector<uint32_t>& colors = {}) {
    Rgb out{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = value(x, y);
            // The index is masked as in make_dib, so both agree on patterns that exceed the depth:
            // at 4 bits the value 200 means colour 8 in both.
            uint32_t c = bits <= 8 ? colors[v & ((1u << bits) - 1)] : v;
            out.px.insert(out.px.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    return out;
}

// A PNG decoded by libpng's simplified reader, apart from the bridge's code.
Rgb png_rgb(const Bytes& png) {
    png_image img{};
    // The version has to be set before the reader is started, or libpng rejects the structure.
    img.version = PNG_IMAGE_VERSION;
    if (png.empty() || !png_image_begin_read_from_memory(&img, png.data(), png.size())) return {};
    // Starting the read fills in the file's own format. Replacing it here asks for conversion to
    // 8-bit RGB, and it must happen before PNG_IMAGE_SIZE, which computes the buffer from the
    // format.
    img.format = PNG_FORMAT_RGB;
    Rgb out{img.width, img.height, Bytes(PNG_IMAGE_SIZE(img))};
    if (!png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr)) return {};
    return out;
}

// A PNG of any layout, written with libpng's full interface.
struct PngSpec {
    uint32_t width, height;
    int depth, color_type;
    // The rows are given whole in either case; png_write_image makes the interlace passes itself.
    bool interlaced;
    std::vector<Bytes> rows;  // packed as the file stores them
    std::vector<png_color> palette;
    // One alpha value per palette entry, from the first on; entries past its end are opaque. When
    // empty, no tRNS chunk is written.
    Bytes trns;
};

// The write callback of libpng. The pointer it gets back is the output vector that encode()
// registered, and pieces arrive in file order.
void append_png(png_structp p, png_bytep data, size_t n) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}

// On an error libpng jumps back to the setjmp below. That jump must not skip destructors, so this
// function holds nothing but plain pointers, while write_png keeps the vectors and the libpng
// structures and releases them on both outcomes.
bool encode(png_structp p, png_infop info, const PngSpec* s, Bytes* out, png_bytep* rows) {
    if (setjmp(png_jmpbuf(p))) return false;
    png_set_write_fn(p, out, append_png, nullptr);
    png_set_IHDR(p, info, s->width, s->height, s->depth, s->color_type,
                 s->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and its transparency belong between the header fields and png_write_info, which
    // writes out what has been set so far.
    if (!s->palette.empty()) png_set_PLTE(p, info, s->palette.data(), int(s->palette.size()));
    if (!s->trns.empty()) png_set_tRNS(p, info, s->trns.data(), int(s->trns.size()), nullptr);
    png_write_info(p, info);
    png_write_image(p, rows);
    png_write_end(p, info);
    return true;
}

// The spec is taken by value because libpng wants writable row pointers. They point into this
// copy, which lives until the file is finished. There must be as many rows as the spec's height.
Bytes write_png(PngSpec s) {
    Bytes out;
    std::vector<png_bytep> rows;
    for (Bytes& r : s.rows) rows.push_back(r.data());
    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(p);
    // A half-written file is thrown away, so an empty result means failure.
    if (!encode(p, info, &s, &out, rows.data())) out.clear();
    png_destroy_write_struct(&p, &info);
    return out;
}

// A plain RGB PNG of the picture `value` gives.
Bytes rgb_png(uint32_t w, uint32_t h, uint32_t (*value)(uint32_t, uint32_t)) {
    PngSpec s{w, h, 8, PNG_COLOR_TYPE_RGB, false, {}, {}, {}};
    for (uint32_t y = 0; y < h; ++y) {
        Bytes r;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t v = value(x, y);
            r.insert(r.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        }
        s.rows.push_back(r);
    }
    return write_png(s);
}

// Red depends on x, green on y and blue on both, so swapped channels, mirrored rows or shifted
// columns change the picture. Pixel (1, 1) is 37, 59, 22.
uint32_t gradient(uint32_t x, uint32_t y) { return (x * 37 % 256) << 16 | (y * 59 % 256) << 8 | ((x + y) * 11 % 256); }
uint32_t index_pattern(uint32_t x, uint32_t y) { return (x * 7 + y * 3) % 256; }
uint32_t noise24(uint32_t x, uint32_t y) { return noise(x, y) & 0xFFFFFF; }
// Starting 4096 columns further on keeps this apart from noise24 for the picture sizes used here,
// so a paste that returned the earlier copied picture would not match.
uint32_t other_noise24(uint32_t x, uint32_t y) { return noise(x + 4096, y) & 0xFFFFFF; }

// The CRC-32 that PNG chunks carry, computed bit by bit: it starts from all ones, uses the
// reflected polynomial and is inverted at the end.
uint32_t crc32_of(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

// Built on the first call and kept, so callers can take iterators from two separate calls and
// still get one range.
const std::vector<uint32_t>& palette256() {
    static std::vector<uint32_t> p = [] {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < 256; ++i) v.push_back(noise(i, 7) & 0xFFFFFF);
        return v;
    }();
    return p;
}

// The block is movable, so it has to be locked to get an address. Its owner is the caller until
// SetClipboardData takes it over.
HGLOBAL to_block(const Bytes& b) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(b.size()));
    memcpy(GlobalLock(h), b.data(), b.size());
    GlobalUnlock(h);
    return h;
}

// ---- Conversions -----------------------------------------------------------------------------

struct DepthCase {
    unsigned bits;
    // Odd sizes bring in row padding and partly used bytes: 13 one-bit pixels fill a byte and five
    // bits of the next, in a row of four bytes.
    uint32_t width, height;
    bool top_down;
};

class HostClipboardConvert : public testing::TestWithParam<DepthCase> {};

TEST_P(HostClipboardConvert, DibToPngAndBackKeepsEveryPixel) {
    const DepthCase c = GetParam();
    auto value = c.bits <= 8 ? index_pattern : gradient;
    // The palette is cut to exactly the entries the depth can address, 2 for one bit and 16 for
    // four, and is empty above 8 bits.
    std::vector<uint32_t> colors(palette256().begin(), palette256().begin() + (c.bits <= 8 ? (1 << c.bits) : 0));
    Bytes dib = make_dib(c.width, c.height, c.bits, value, colors, c.top_down);
    Rgb want = expected(c.width, c.height, c.bits, value, colors);

    Bytes png;
    ASSERT_TRUE(host::png_from_dib(dib.data(), dib.size(), &png));
    // Checked with libpng's own reader first. If the two bridge functions had matching errors, the
    // round trip alone would cancel them out.
    EXPECT_EQ(png_rgb(png), want) << "as another program reads the PNG";
    HGLOBAL back = host::dib_from_png(png.data(), png.size());
    ASSERT_NE(back, 0);
    // Depths of 1 and 4 bits come back as 8, and 32 comes back as 24.
    EXPECT_EQ(block_bits(back), c.bits <= 8 ? 8 : 24) << "palette pictures stay palette pictures";
    EXPECT_EQ(block_rgb(back), want);
    // The conversions hand over a block that the caller must free.
    GlobalFree(back);

    Bytes bmp;
    ASSERT_TRUE(host::bmp_from_dib(dib.data(), dib.size(), &bmp));
    HGLOBAL from_bmp = host::dib_from_bmp(bmp.data(), bmp.size());
    ASSERT_NE(from_bmp, 0);
    // The depth is not checked separately, but dib_rgb reads neither 32-bit nor top-down DIBs, so
    // those cases pass only if the BMP reader has turned them into 24-bit or bottom-up ones.
    EXPECT_EQ(block_rgb(from_bmp), want);
    GlobalFree(from_bmp);
}

INSTANTIATE_TEST_SUITE_P(HostClipboardDepths, HostClipboardConvert,
                         testing::Values(DepthCase{1, 13, 5, false}, DepthCase{4, 7, 3, false},
                                         DepthCase{8, 9, 4, false}, DepthCase{8, 5, 6, true},
                                         DepthCase{24, 11, 7, false}, DepthCase{24, 3, 2, true},
                                         DepthCase{32, 6, 5, false}));

TEST(HostClipboardPng, PngLayoutsOfOtherProgramsBecome8Or24BitDibs) {
    struct Case {
        const char* name;
        PngSpec spec;
        // Opaque gray and palette pictures are expected as 8 bits; colour pictures and those with
        // transparency as 24, since blending with white can give colours the palette lacks.
        int bits;
        Rgb want;
    };
    auto rows = [](std::initializer_list<Bytes> r) { return std::vector<Bytes>(r); };
    // The packed rows read from the high bits down. 0x1B is 00 01 10 11, gray levels 0 to 3, each
    // times 85. 0x18 starts 00 01 10, so palette entries 0, 1 and 2, with entry 1 transparent and
    // therefore white. 0x10 over 0x21 is entries 1, 0 over 2, 1. Black at alpha 128 on white
    // leaves 255 - 128 = 127.
    std::vector<Case> cases = {
        // 16-bit gray keeps its high bytes, as 8 bits through a gray ramp.
        {"gray16",
         {2, 1, 16, PNG_COLOR_TYPE_GRAY, false, rows({{0x12, 0x34, 0xFE, 0xFF}}), {}, {}},
         8,
         {2, 1, {0x12, 0x12, 0x12, 0xFE, 0xFE, 0xFE}}},
        // 2-bit gray is scaled to the full range.
        {"gray2",
         {4, 1, 2, PNG_COLOR_TYPE_GRAY, false, rows({{0x1B}}), {}, {}},
         8,
         {4, 1, {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}}},
        // Transparency is laid on white.
        {"rgba",
         {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, rows({{200, 100, 0, 255, 0, 0, 0, 0}}), {}, {}},
         24,
         {2, 1, {200, 100, 0, 255, 255, 255}}},
        {"gray-alpha",
         {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, rows({{0, 128}}), {}, {}},
         24,
         {1, 1, {127, 127, 127}}},
        // A 2-bit palette with a transparent entry.
        {"palette-trns",
         {3, 1, 2, PNG_COLOR_TYPE_PALETTE, false, rows({{0x18}}), {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {255, 0}},
         24,
         {3, 1, {10, 20, 30, 255, 255, 255, 70, 80, 90}}},
        {"palette4",
         {2, 2, 4, PNG_COLOR_TYPE_PALETTE, false, rows({{0x10}, {0x21}}), {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {}},
         8,
         {2, 2, {4, 5, 6, 1, 2, 3, 7, 8, 9, 4, 5, 6}}},
    };
    // Interlaced, with every pass present.
    PngSpec inter{9, 9, 8, PNG_COLOR_TYPE_RGB, true, {}, {}, {}};
    Rgb inter_want{9, 9, {}};
    for (uint32_t y = 0; y < 9; ++y) {
        Bytes r;
        for (uint32_t x = 0; x < 9; ++x) {
            uint32_t v = gradient(x, y);
            r.insert(r.end(), {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
        }
        // An 8-bit RGB row in a PNG has the same byte order as Rgb, so the same bytes serve as
        // input and as expected result.
        inter_want.px.insert(inter_want.px.end(), r.begin(), r.end());
        inter.rows.push_back(r);
    }
    // The spec is copied into the list, so this has to come after the loop has filled its rows.
    cases.push_back({"interlaced", inter, 24, inter_want});

    for (const Case& c : cases) {
        Bytes png = write_png(c.spec);
        // Separates a failure of the test's own encoder from one of the bridge.
        ASSERT_FALSE(png.empty()) << c.name;
        HGLOBAL dib = host::dib_from_png(png.data(), png.size());
        ASSERT_NE(dib, 0) << c.name;
        EXPECT_EQ(block_bits(dib), c.bits) << c.name;
        EXPECT_EQ(block_rgb(dib), c.want) << c.name;
        GlobalFree(dib);
    }
}

TEST(HostClipboardPng, DamagedOrHugePngsGiveNoPicture) {
    // Noise hardly compresses, so the image data makes up most of the file and the halfway point
    // lies well inside it.
    Bytes png = rgb_png(20, 10, noise24);
    // No truncation crashes; one that cuts into the image data gives no picture.
    for (size_t n = 0; n < png.size(); ++n) {
        HGLOBAL h = host::dib_from_png(png.data(), n);
        if (n < png.size() / 2) {
            EXPECT_EQ(h, 0) << n;
        }
        // A cut in the second half may or may not yield a picture; if it does, the block still has
        // to be freed.
        if (h) GlobalFree(h);
    }
    Bytes bad = png;
    // The signature takes 8 bytes, the header chunk 25, and the length and type of the data chunk
    // 8 more, so the data starts at byte 41.
    bad[45] ^= 0x55;  // inside the image data: a CRC error
    EXPECT_EQ(host::dib_from_png(bad.data(), bad.size()), 0);

    // A small file declaring a picture far beyond memory.
    for (uint32_t side : {100000u, 1u << 30}) {
        Bytes huge = png;
        // Width is at bytes 16 to 19 and height at 20 to 23, high byte first: 100000 is stored as
        // 00 01 86 A0. At that side the pixels alone would take 30 billion bytes, more than 32
        // bits can count.
        for (int i = 0; i < 4; ++i) huge[16 + i] = huge[20 + i] = uint8_t(side >> (24 - 8 * i));
        // The header chunk's CRC covers its 4 type bytes and 13 data bytes from offset 12 and is
        // stored right after them at 29. It is renewed so that the declared size, not a wrong
        // checksum, is what the reader has to refuse.
        uint32_t crc = crc32_of(huge.data() + 12, 17);
        for (int i = 0; i < 4; ++i) huge[29 + i] = uint8_t(crc >> (24 - 8 * i));
        EXPECT_EQ(host::dib_from_png(huge.data(), huge.size()), 0) << side;
    }
    EXPECT_EQ(host::dib_from_png(nullptr, 0), 0);
}

TEST(HostClipboardPng, PictureBeyondTheMemoryLimitGivesNoPicture) {
    Bytes png = rgb_png(600, 600, gradient);  // small file, a DIB of about a megabyte
    const uint64_t before = kernel::memory_limit();
    // The limit is set relative to what is in use now, so blocks left by earlier tests do not
    // matter. The DIB needs 600 * 600 * 3 = 1,080,000 bytes and only 512 KB are left.
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(512) << 10));
    HGLOBAL h = host::dib_from_png(png.data(), png.size());
    // Restored straight after the call, before anything else in the process needs memory.
    kernel::set_memory_limit(before);
    EXPECT_EQ(h, 0);
    if (h) GlobalFree(h);
}

TEST(HostClipboardPng, DamagedDibsAndBmpsAreRefused) {
    Bytes dib = make_dib(8, 8, 24, gradient);
    Bytes out;
    // Nothing at all, one byte less than the old 12-byte header, one less than the 40-byte header,
    // and a full header with the last pixel byte missing.
    for (size_t n : {size_t(0), size_t(11), size_t(39), dib.size() - 1})
        EXPECT_FALSE(host::png_from_dib(dib.data(), n, &out)) << n;
    Bytes tall = dib;
    tall[10] = 0x40;  // height 0x400008 in a block of eight rows
    EXPECT_FALSE(host::png_from_dib(tall.data(), tall.size(), &out));
    Bytes rle = dib;
    // The low byte of the header's compression field. RLE8 belongs to 8-bit pictures, so it also
    // contradicts the 24 bits declared here.
    rle[16] = 1;  // BI_RLE8
    EXPECT_FALSE(host::png_from_dib(rle.data(), rle.size(), &out));

    Bytes bmp;
    ASSERT_TRUE(host::bmp_from_dib(dib.data(), dib.size(), &bmp));
    // A BMP cut in its headers is refused; one cut in its rows, or whose rows
    // lie past its end, is read as the imaging library reads such files
    // everywhere: the whole picture, never beyond the data.
    for (size_t n = 0; n < 54; ++n) EXPECT_EQ(host::dib_from_bmp(bmp.data(), n), 0) << n;
    Bytes far = bmp;
    // Bytes 10 to 13 of a BMP file give the offset of the rows; it becomes 0xFFFFFF, about 16
    // million, in a file of a few hundred bytes.
    far[10] = 0xFF, far[11] = 0xFF, far[12] = 0xFF;
    // The first cut keeps the 54 bytes of headers and two pixels, the second lacks a single byte.
    for (Bytes cut : {Bytes(bmp.begin(), bmp.begin() + 60), Bytes(bmp.begin(), bmp.end() - 1), far}) {
        if (HGLOBAL h = host::dib_from_bmp(cut.data(), cut.size())) {
            // A refusal is accepted as well. If a block does come back, dib_rgb reports width 8
            // only when the header is sound and all eight rows fit in it.
            EXPECT_EQ(block_rgb(h).width, 8u);
            GlobalFree(h);
        }
    }
}

TEST(HostClipboardPng, TopDown32BitBmpBecomes24BitDib) {
    Bytes dib = make_dib(5, 3, 32, gradient, {}, true);
    Bytes bmp;
    ASSERT_TRUE(host::bmp_from_dib(dib.data(), dib.size(), &bmp));
    HGLOBAL h = host::dib_from_bmp(bmp.data(), bmp.size());
    ASSERT_NE(h, 0);
    EXPECT_EQ(block_bits(h), 24);
    // The fourth byte of each pixel is dropped, so the picture is the one a 24-bit source would
    // give.
    EXPECT_EQ(block_rgb(h), expected(5, 3, 24, gradient));
    GlobalFree(h);
}

// BMP and JPEG files from the desktop go through the imaging library's own
// readers: compressed BMPs too, and the JPEG as the library decodes it.
TEST(HostClipboardLibrary, RleBmpAndJpegAreReadByTheLibrary) {
    // A 4 x 2 RLE8 BMP: the bottom row four pixels of colour 1, the top row
    // two of colour 2 and two of colour 3.
    const Bytes rle = {0x04, 0x01, 0x00, 0x00, 0x02, 0x02, 0x02, 0x03, 0x00, 0x01};
    // Written as little-endian numbers, 0xRRGGBB values land in the file as B, G, R, 0, just as a
    // colour table entry is laid out.
    const std::vector<uint32_t> colors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    // File header, info header and four colour entries, 70 bytes in all; the compressed rows are
    // appended behind them.
    Bytes bmp(14 + 40 + 16, 0);
    auto put32 = [&](size_t o, uint32_t v) { memcpy(&bmp[o], &v, 4); };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(10, 14 + 40 + 16);
    put32(14, 40), put32(18, 4), put32(22, 2);
    bmp[26] = 1, bmp[28] = 8;
    put32(30, 1);  // BI_RLE8
    put32(34, uint32_t(rle.size()));
    // Without this count an 8-bit picture is taken to have 256 entries, and the table would run
    // over the rows that begin at byte 70.
    put32(46, 4);  // colours used
    for (size_t i = 0; i < colors.size(); ++i) put32(54 + i * 4, colors[i]);
    bmp.insert(bmp.end(), rle.begin(), rle.end());
    // The size is filled in last, when the rows are in place: 70 + 10 = 80. The helper looks up
    // the buffer at each call, so the insertion above may move it.
    put32(2, uint32_t(bmp.size()));
    HGLOBAL h = host::dib_from_bmp(bmp.data(), bmp.size());
    ASSERT_NE(h, 0);
    // From the top: two green and two blue pixels, then four red ones. The file holds the rows the
    // other way round.
    Rgb want{4, 2, {0, 255, 0, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}};
    EXPECT_EQ(block_rgb(h), want);
    GlobalFree(h);

    const Bytes jpeg = testing_support::read_file(testing_support::testdata("jpeg/pil_hopper.jpg"));
    ASSERT_FALSE(jpeg.empty());
    h = host::dib_from_jpeg(jpeg.data(), jpeg.size());
    ASSERT_NE(h, 0);
    int16_t error = 0;
    // This is the support library's picture type, not the Rgb above, so size and pixels are
    // compared one by one.
    testing_support::Rgb lib = testing_support::decompress_bytes_rgb(jpeg, &error);
    ASSERT_GT(lib.width, 0) << error;
    Rgb got = block_rgb(h);
    EXPECT_EQ(int(got.width), lib.width);
    EXPECT_EQ(int(got.height), lib.height);
    EXPECT_TRUE(got.px == lib.pixels) << "the library's own decoding";
    GlobalFree(h);
    EXPECT_EQ(host::dib_from_jpeg(bmp.data(), bmp.size()), 0) << "a BMP is no JPEG";
}

TEST(HostClipboardText, AnsiAndUtf8) {
    // The literal is split after \xDF because the letter e would otherwise be read as another hex
    // digit. In the Windows code page 0x80 is the euro sign, and 0x93 and 0x94 are the curly
    // quotes.
    const std::string ansi =
        "Gr\xFC\xDF"
        "e \x80 \x93ok\x94\r\nzwei\r\n";
    const std::string utf8 = "Grüße € “ok”\nzwei\n";
    EXPECT_EQ(host::utf8_from_ansi(ansi.data(), ansi.size()), utf8);
    // Line ends are converted as well, LF to CR LF on the way in and back on the way out, so each
    // string must give exactly the other.
    EXPECT_EQ(host::ansi_from_utf8(utf8.data(), utf8.size()), ansi);
    // Characters ANSI lacks and broken sequences become '?'.
    const std::string other = "\xE6\x97\xA5 \xF0\x9F\x98\x80 \xC3 \xC0\x80 x";
    // A whole character that ANSI lacks gives one mark, whether it took three bytes or four. The
    // lone 0xC3 gives one and leaves the space after it alone, while the overlong pair 0xC0 0x80
    // gives one for each byte.
    EXPECT_EQ(host::ansi_from_utf8(other.data(), other.size()), "? ? ? ?? x");
    // CF_TEXT ends at its zero.
    const char with_zero[] = "ab\0cd";
    // The size passed is 6, counting the zero in the middle and the one at the end.
    EXPECT_EQ(host::utf8_from_ansi(with_zero, sizeof with_zero), "ab");
}

TEST(HostClipboardFiles, UriListGivesTheLocalFilesPaths) {
    char here[256] = {};
    // One byte less than the buffer, which starts out zeroed, so the name is terminated even if it
    // is cut short.
    gethostname(here, sizeof here - 1);
    // The lists end their lines with CR LF, with LF alone or not at all. Escapes are undone once:
    // %2525 becomes %25 and not a bare percent sign. The scheme is matched in either case, and
    // localhost or this machine's own name counts as local.
    const struct {
        std::string list;
        std::vector<std::string> paths;
    } cases[] = {
        {"file:///tmp/a.bmp\r\nfile:///tmp/b.gif\r\n", {"/tmp/a.bmp", "/tmp/b.gif"}},
        {"file:///tmp/my%20pics/caf%C3%A9%2525.jpg\n", {"/tmp/my pics/caf\xC3\xA9%25.jpg"}},
        {"FILE://localhost/tmp/c.tif\r\nfile:/tmp/d.pcx", {"/tmp/c.tif", "/tmp/d.pcx"}},
        {"file://" + std::string(here) + "/tmp/e.bmp\r\n", {"/tmp/e.bmp"}},
        // Comments, other schemes, other machines and damaged escapes are left out.
        {"# copied\r\nhttps://example.org/x.bmp\r\nfile://elsewhere.example/tmp/x.bmp\r\n"
         "file:///tmp/bad%zz.bmp\r\nfile:///tmp/nul%00.bmp\r\nfile:///tmp/cut%4\r\nfile:relative.bmp\r\n"
         "file:///tmp/kept.bmp",
         {"/tmp/kept.bmp"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(host::paths_from_uri_list(c.list.data(), c.list.size()), c.paths) << c.list;
}

// ---- The X11 clipboard under Xvfb ------------------------------------------------------------

using testing_support::Xvfb;

std::string temp_dir() {
    // Made on the first call and shared by the tests of this process, so file names in it are
    // reused from test to test.
    static std::string dir = testing_support::fresh_temp_dir("velmrn-hostclip");
    return dir;
}

Bytes read_bytes(const std::string& path) {
    // A file that cannot be opened reads as empty, which the picture readers turn into "no
    // picture".
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& b) {
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // program is started on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// Starts a program on `display` with its standard output going to `out`
// (or nowhere).
pid_t spawn(const std::string& display, const std::vector<std::string>& argv, const std::string& out = "") {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("DISPLAY", display.c_str(), 1);
        // Truncated on opening, so output left by an earlier run cannot pass for this one's.
        int o = open(out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(o, 1);
        dup2(null, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only if the program could not be started. Leaving with _exit keeps the child
        // from flushing the parent's buffers or running its exit handlers; 127 then shows up as an
        // ordinary failed exit status.
        _exit(127);
    }
    return pid;
}

// Waits for a program while `clip` serves it; its exit status, or -1 when
// it had not ended after `seconds`.
int wait_serving(pid_t pid, host::X11Clipboard* clip, int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
        int status;
        // A program ended by a signal also counts as -1.
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The other program may be waiting for clipboard data from this very process. If it were
        // waited for without pumping, each side would wait for the other.
        if (clip) clip->pump();
        // A round lasts at most 50 ms, hence 20 per second, and ends early when the clipboard's
        // connection has input. Without a clipboard the poll has nothing to watch and is just a
        // pause.
        pollfd p{clip ? clip->fd() : -1, POLLIN, 0};
        poll(&p, clip ? 1 : 0, 50);
    }
    kill(pid, SIGKILL);
    // Collects the killed process, so that no zombie stays behind.
    waitpid(pid, nullptr, 0);
    return -1;
}

// When xclip ends, its connection closes and the X server drops its ownership, so the clipboard
// has no owner until someone takes it.
void stop(pid_t pid) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A clipboard manager of the test's own, on a connection of its own in a
// thread: it owns CLIPBOARD_MANAGER; asked for SAVE_TARGETS it takes the
// clipboard's image/png (small enough for one property), owns the clipboard
// from then on and serves that PNG, as desktop clipboard managers do.
class ClipboardManager {
public:
    // Waits until the thread has tried to become the manager. The flag is set even when the
    // display cannot be opened, so this does not hang; running() tells the two outcomes apart.
    explicit ClipboardManager(const std::string& display) : thread_([this, display] { run(display); }) {
        while (!ready_) usleep(10000);
    }
    ~ClipboardManager() {
        stop_ = true;
        thread_.join();
    }
    bool running() const { return running_; }

private:
    // Tells the requestor that its conversion is finished. The data must already be in the
    // property by then; None as property means the request is refused.
    void reply(const XSelectionRequestEvent& r, Atom property) {
        XEvent e{};
        e.xselection = {SelectionNotify, 0, True, dpy_, r.requestor, r.selection, r.target, property, r.time};
        XSendEvent(dpy_, r.requestor, False, NoEventMask, &e);
        XFlush(dpy_);
    }
    // Fetches the clipboard's PNG into `saved_`.
    void save() {
        // Asks the current owner to put its picture into a property of this window; the answer
        // arrives later as a SelectionNotify event.
        XConvertSelection(dpy_, clipboard_, png_, prop_, win_, CurrentTime);
        XFlush(dpy_);
        for (int i = 0; i < 1000; ++i) {
            XEvent e;
            // Takes out just the awaited event and leaves others queued for the main loop. It
            // gives up after 1000 pauses of 10 ms, about ten seconds.
            if (!XCheckTypedWindowEvent(dpy_, win_, SelectionNotify, &e)) {
                usleep(10000);
                continue;
            }
            // The owner refused. What was saved stays empty, and the caller passes the refusal on.
            if (e.xselection.property == None) return;
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* data = nullptr;
            // The length is counted in units of four bytes, so up to 4 MB are read; the True
            // deletes the property once it has been read to its end.
            if (XGetWindowProperty(dpy_, win_, prop_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                                   &data) == Success &&
                data)
                saved_.assign(data, data + n);
            if (data) XFree(data);
            return;
        }
    }
    void run(const std::string& display) {
        // The connection is opened, used and closed on this one thread, so the calls on it need no
        // locking.
        dpy_ = XOpenDisplay(display.c_str());
        if (dpy_) {
            // Never shown; it exists to own the selections and to receive properties.
            win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
            manager_ = XInternAtom(dpy_, "CLIPBOARD_MANAGER", False);
            save_targets_ = XInternAtom(dpy_, "SAVE_TARGETS", False);
            clipboard_ = XInternAtom(dpy_, "CLIPBOARD", False);
            targets_ = XInternAtom(dpy_, "TARGETS", False);
            png_ = XInternAtom(dpy_, "image/png", False);
            prop_ = XInternAtom(dpy_, "TEST_MANAGER_DATA", False);
            XSetSelectionOwner(dpy_, manager_, win_, CurrentTime);
            // Setting an owner gives no answer, so the server is asked who owns the selection now.
            running_ = XGetSelectionOwner(dpy_, manager_) == win_;
        }
        // Set after running_, so whoever the constructor was holding up sees the final answer.
        ready_ = true;
        while (running_ && !stop_) {
            XEvent e;
            // Looks before reading, because XNextEvent would block and the thread would not notice
            // stop_.
            if (!XPending(dpy_)) {
                usleep(10000);
                continue;
            }
            XNextEvent(dpy_, &e);
            if (e.type != SelectionRequest) continue;
            const XSelectionRequestEvent& r = e.xselectionrequest;
            if (r.selection == manager_ && r.target == save_targets_) {
                save();
                // Ownership is taken before the reply goes out. The leaving program may disconnect
                // as soon as it hears back, and the clipboard should not be without an owner in
                // between.
                if (!saved_.empty()) XSetSelectionOwner(dpy_, clipboard_, win_, CurrentTime);
                reply(r, saved_.empty() ? None : r.property);
            } else if (r.selection == clipboard_ && r.target == targets_) {
                // Xlib expects format 32 data as an array of longs, which is what Atom is, even
                // where a long has 64 bits.
                Atom t[] = {targets_, png_};
                XChangeProperty(dpy_, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(t), 2);
                reply(r, r.property);
            } else if (r.selection == clipboard_ && r.target == png_ && !saved_.empty()) {
                XChangeProperty(dpy_, r.requestor, r.property, png_, 8, PropModeReplace, saved_.data(),
                                int(saved_.size()));
                reply(r, r.property);
            } else {
                // Other targets are refused, and so is the picture while none has been saved. A
                // requestor that got no answer would go on waiting.
                reply(r, None);
            }
        }
        if (dpy_) XCloseDisplay(dpy_);
    }

    Display* dpy_ = nullptr;
    Window win_ = 0;
    Atom manager_ = 0, save_targets_ = 0, clipboard_ = 0, targets_ = 0, png_ = 0, prop_ = 0;
    Bytes saved_;
    // Shared between the two threads, unlike the members above, which the manager's thread alone
    // touches after construction.
    std::atomic<bool> ready_{false}, running_{false}, stop_{false};
    // Declared last so that it starts after the other members are initialised; the thread uses
    // them at once.
    std::thread thread_;
};

class HostClipboardX11 : public testing::Test {
protected:
    static void SetUpTestSuite() {
        have_xclip_ = access("/usr/bin/xclip", X_OK) == 0;
        // One server serves the whole suite; it is not started when xclip is missing, since each
        // test is then skipped.
        if (have_xclip_) server_started_ = server_.start();
    }
    static void TearDownTestSuite() { server_.stop(); }

    void SetUp() override {
        // A skip here leaves out the test body, but TearDown still runs, then with no clipboard
        // open.
        if (!have_xclip_) GTEST_SKIP() << "xclip is not installed";
        if (!server_started_) GTEST_SKIP() << "Xvfb cannot start";
        clip_ = host::X11Clipboard::open(server_.display().c_str());
        ASSERT_TRUE(clip_);
        // The emulated clipboard is shared by the whole process, so leftovers of an earlier test
        // are cleared before the bridge is attached.
        user::clipboard_reset();
        user::set_clipboard_bridge(clip_.get());
    }
    void TearDown() override {
        // The bridge is a plain pointer to clip_, so it is detached before the object is
        // destroyed.
        user::set_clipboard_bridge(nullptr);
        user::clipboard_reset();
        clip_.reset();
    }

    // Runs xclip reading the clipboard as `target` while we serve it.
    Bytes xclip_out(const std::string& target, int* status = nullptr) {
        std::string out = temp_dir() + "/xclip.out";
        pid_t pid = spawn(server_.display(), {"xclip", "-selection", "clipboard", "-t", target, "-o"}, out);
        int rc = wait_serving(pid, clip_.get());
        if (status) *status = rc;
        // Failure, refusal and timeout all give empty bytes; callers that need to tell why ask for
        // the status.
        return rc == 0 ? read_bytes(out) : Bytes{};
    }

    // Starts xclip owning the clipboard with `data` as `target`, and waits
    // until it does.
    pid_t xclip_in(const std::string& target, const Bytes& data) {
        std::string file = temp_dir() + "/xclip.in";
        write_bytes(file, data);
        // With -quiet xclip stays in the foreground, so this process is the owner itself and
        // stop() ends it. Otherwise it would go on in a background child with another process ID.
        pid_t pid = spawn(server_.display(), {"xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i", file});
        // Without this wait a test could look at the clipboard before xclip has taken it.
        EXPECT_TRUE(clip_->wait_for_other_owner(60000)) << "xclip did not take the clipboard";
        return pid;
    }

    // Emptying comes first, since it makes the caller the owner and drops the old formats. After
    // SetClipboardData the block belongs to the clipboard and is not freed here.
    void put(UINT format, const Bytes& data) {
        ASSERT_TRUE(OpenClipboard(0));
        EmptyClipboard();
        SetClipboardData(format, to_block(data));
        CloseClipboard();
    }

    static Xvfb server_;
    static bool server_started_, have_xclip_;
    std::unique_ptr<host::X11Clipboard> clip_;
};

Xvfb HostClipboardX11::server_;
bool HostClipboardX11::server_started_ = false;
bool HostClipboardX11::have_xclip_ = false;

TEST_F(HostClipboardX11, CopiedPictureIsOfferedAsPngAndBmp) {
    Bytes dib = make_dib(9, 4, 8, index_pattern, palette256());
    put(CF_DIB, dib);
    EXPECT_TRUE(clip_->owns_selection());
    std::string targets;
    for (uint8_t c : xclip_out("TARGETS")) targets += char(c);
    EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
    EXPECT_NE(targets.find("image/bmp"), std::string::npos) << targets;
    EXPECT_EQ(targets.find("UTF8_STRING"), std::string::npos) << "no text was copied";

    EXPECT_EQ(png_rgb(xclip_out("image/png")), expected(9, 4, 8, index_pattern, palette256()));
    Bytes bmp = xclip_out("image/bmp");
    ASSERT_GT(bmp.size(), 14u);
    // Past the 14-byte file header the bytes must be identical, so the depth and colour table are
    // kept and not just the picture.
    EXPECT_EQ(Bytes(bmp.begin() + 14, bmp.end()), dib) << "a BMP file around the DIB as it was copied";
    int status = 0;
    xclip_out("image/jpeg", &status);
    EXPECT_NE(status, 0) << "a target not offered is refused";
}

TEST_F(HostClipboardX11, LargePicturesGoBothWaysInSteps) {
    // Noise does not compress: the PNG is larger than one property (INCR
    // both ways; xclip steps beyond about a megabyte).
    const uint32_t w = 800, h = 520;
    // The pixels take 800 * 520 * 3 = 1,248,000 bytes. The size check below confirms that the PNG
    // did not shrink under one megabyte, without which the stepwise transfer might not be used.
    put(CF_DIB, make_dib(w, h, 24, noise24));
    Bytes png = xclip_out("image/png");
    ASSERT_GT(png.size(), 1u << 20);
    EXPECT_EQ(png_rgb(png), expected(w, h, 24, noise24));

    pid_t other = xclip_in("image/png", rgb_png(w, h, other_noise24));
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
    EXPECT_EQ(block_rgb(GetClipboardData(CF_DIB)), expected(w, h, 24, other_noise24));
    CloseClipboard();
    // xclip hands out its data on request, so it has to live until the paste is done.
    stop(other);
}

TEST_F(HostClipboardX11, PictureCopiedElsewhereIsPastedAsDibAndBitmap) {
    pid_t other = xclip_in("image/png", rgb_png(6, 5, gradient));
    EXPECT_FALSE(clip_->owns_selection());
    ASSERT_TRUE(OpenClipboard(0));
    // The owner is a program outside the emulated system, so there is no window of this one to
    // report.
    EXPECT_EQ(GetClipboardOwner(), 0);
    HGLOBAL dib = GetClipboardData(CF_DIB);
    EXPECT_EQ(block_bits(dib), 24);
    EXPECT_EQ(block_rgb(dib), expected(6, 5, 24, gradient));
    HBITMAP bm = HBITMAP(GetClipboardData(CF_BITMAP));
    BITMAP info{};
    ASSERT_TRUE(bm && GetObject(bm, sizeof info, &info));
    EXPECT_EQ(info.bmWidth, 6);
    EXPECT_EQ(info.bmHeight, 5);
    // A picture alone is on offer, so asking for text gives nothing.
    EXPECT_EQ(GetClipboardData(CF_TEXT), 0);
    CloseClipboard();
    stop(other);

    // Copying in the emulated system takes the clipboard back.
    put(CF_DIB, make_dib(3, 3, 24, gradient));
    EXPECT_TRUE(clip_->owns_selection());
    EXPECT_EQ(png_rgb(xclip_out("image/png")), expected(3, 3, 24, gradient));
}

TEST_F(HostClipboardX11, BmpCopiedElsewhereIsPastedAsDib) {
    Bytes bmp;
    Bytes dib = make_dib(
        7, 3, 4, index_pattern,
        {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0xFFFFFF, 0x123456, 0x654321, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(host::bmp_from_dib(dib.data(), dib.size(), &bmp));
    pid_t other = xclip_in("image/bmp", bmp);
    ASSERT_TRUE(OpenClipboard(0));
    HGLOBAL got = GetClipboardData(CF_DIB);
    EXPECT_EQ(block_bits(got), 4) << "the library reads it at its own depth";
    HGLOBAL want = host::dib_from_bmp(bmp.data(), bmp.size());
    // The block got from the clipboard stays the clipboard's property; only the one converted here
    // is freed.
    EXPECT_EQ(block_rgb(got), block_rgb(want));
    GlobalFree(want);
    CloseClipboard();
    stop(other);
}

TEST_F(HostClipboardX11, FilesCopiedInAFileManagerArePastedAsADropHandle) {
    // The space in the directory name has to be escaped in the list and must come back as a space
    // in the pasted paths.
    const std::string dir = temp_dir() + "/copied files";
    mkdir(dir.c_str(), 0700);
    // One byte of content will do: the paths are pasted, and the files are not read as pictures,
    // as the missing CF_DIB shows.
    for (const char* name : {"a b.bmp", "long name.jpeg"}) write_bytes(dir + "/" + name, Bytes{1});
    const std::string uri = "file://" + temp_dir() + "/copied%20files/";
    const std::string list = uri + "a%20b.bmp\r\nhttps://example.org/x.bmp\r\n" + uri + "long%20name.jpeg\r\n";
    pid_t other = xclip_in("text/uri-list", Bytes(list.begin(), list.end()));
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_HDROP));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    HANDLE files = GetClipboardData(CF_HDROP);
    ASSERT_TRUE(files);
    // Index 0xFFFF asks for the number of files. The web address between the two is dropped and
    // leaves no gap, so the second file has index 1.
    ASSERT_EQ(DragQueryFile(files, 0xFFFF, nullptr, 0), 2u);
    char name[256];
    DragQueryFile(files, 0, name, sizeof name);
    // The names come as DOS paths and are mapped back, so the comparison does not depend on how
    // drives are laid out.
    EXPECT_EQ(kernel::dos_to_linux(name), dir + "/a b.bmp") << name;
    DragQueryFile(files, 1, name, sizeof name);
    EXPECT_EQ(kernel::dos_to_linux(name), dir + "/long name.jpeg") << name;
    CloseClipboard();
    stop(other);
}

TEST_F(HostClipboardX11, CopiedPictureOutlivesTheProgramThroughTheClipboardManager) {
    // Has to be there before the program ends, and lives to the end of the test because the last
    // xclip is served by it.
    ClipboardManager manager(server_.display());
    ASSERT_TRUE(manager.running());
    put(CF_DIB, make_dib(5, 4, 24, gradient));
    // The program ends: its clipboard goes to the manager, then its connection.
    user::clipboard_reset();
    user::set_clipboard_bridge(nullptr);
    // With this connection gone, the picture can come from nobody but the manager.
    clip_.reset();
    const std::string out = temp_dir() + "/kept.png";
    pid_t pid = spawn(server_.display(), {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, out);
    int status = -1;
    // A plain wait is enough, since this thread has no clipboard left to serve; the manager
    // answers on its own.
    waitpid(pid, &status, 0);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(png_rgb(read_bytes(out)), expected(5, 4, 24, gradient));
}

TEST_F(HostClipboardX11, TextGoesBothWays) {
    const std::string ansi =
        "Gr\xFC\xDF"
        "e\r\nzwei";
    // One byte more than the text, because CF_TEXT ends at a zero that has to be in the block.
    put(CF_TEXT, Bytes(ansi.c_str(), ansi.c_str() + ansi.size() + 1));
    for (const char* target : {"UTF8_STRING", "text/plain"}) {
        Bytes got = xclip_out(target);
        EXPECT_EQ(std::string(got.begin(), got.end()), "Grüße\nzwei") << target;
    }
    // The older STRING target is Latin-1, so the umlaut is a single byte here, where UTF-8 takes
    // two; the line end is still a bare LF.
    Bytes latin = xclip_out("STRING");
    EXPECT_EQ(std::string(latin.begin(), latin.end()),
              "Gr\xFC\xDF"
              "e\nzwei");

    const std::string utf8 = "€ 5\nfünf";
    pid_t other = xclip_in("UTF8_STRING", Bytes(utf8.begin(), utf8.end()));
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_DIB));
    HGLOBAL text = GetClipboardData(CF_TEXT);
    ASSERT_NE(text, 0);
    // The euro sign becomes 0x80 and LF becomes CR LF. The comparison also relies on the block
    // being zero-terminated.
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(text)), "\x80 5\r\nf\xFCnf");
    GlobalUnlock(text);
    CloseClipboard();
    stop(other);
}

TEST_F(HostClipboardX11, CopiedBitmapIsOfferedAsPng) {
    HDC dc = GetDC(0);
    // On a shallower screen the bitmap may lose colours when it is created, so then just its size
    // is compared.
    const bool true_color = GetDeviceCaps(dc, BITSPIXEL) >= 24;
    Bytes dib = make_dib(5, 4, 24, gradient);
    // A 24-bit DIB has no colour table, so its rows start right after the 40-byte header.
    HBITMAP bm = CreateDIBitmap(dc, reinterpret_cast<const BITMAPINFOHEADER*>(dib.data()), CBM_INIT, dib.data() + 40,
                                reinterpret_cast<const BITMAPINFO*>(dib.data()), DIB_RGB_COLORS);
    ReleaseDC(0, dc);
    ASSERT_NE(bm, 0);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    // The clipboard owns the bitmap from here on, so it is not deleted.
    SetClipboardData(CF_BITMAP, bm);
    CloseClipboard();
    Rgb got = png_rgb(xclip_out("image/png"));
    EXPECT_EQ(got.width, 5u);
    EXPECT_EQ(got.height, 4u);
    if (true_color) {
        EXPECT_EQ(got, expected(5, 4, 24, gradient));
    }
}

TEST_F(HostClipboardX11, WithoutBridgeTheEmulatedClipboardWorksAlone) {
    pid_t other = xclip_in("image/png", rgb_png(2, 2, gradient));
    user::set_clipboard_bridge(nullptr);
    put(CF_DIB, make_dib(4, 4, 24, noise24));
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_EQ(block_rgb(GetClipboardData(CF_DIB)), expected(4, 4, 24, noise24));
    CloseClipboard();
    // Gives the detached clipboard a chance to act on waiting events before its ownership is
    // checked.
    clip_->pump();
    EXPECT_FALSE(clip_->owns_selection()) << "the desktop's clipboard is left alone";
    stop(other);
}

// ---- Through the SDL2 host -------------------------------------------------------------------

TEST(HostClipboardSdl, SampleProgramCopiesAndPastesThroughTheDesktop) {
    if (access("/usr/bin/xclip", X_OK) != 0) GTEST_SKIP() << "xclip is not installed";
    // A server of its own, since this test does not use the fixture.
    Xvfb server;
    if (!server.start()) GTEST_SKIP() << "Xvfb cannot start";
    const std::string dir = temp_dir() + "/sdl";
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/xrun").c_str(), 0700);
    mkdir((dir + "/windir").c_str(), 0700);
    Bytes dib = make_dib(10, 6, 24, gradient), bmp;
    ASSERT_TRUE(host::bmp_from_dib(dib.data(), dib.size(), &bmp));
    write_bytes(dir + "/copy.bmp", bmp);
    // The program copies a picture, waits until another program has set the
    // clipboard, and saves what it then pastes.
    std::ofstream(dir + "/script.txt") << "clipboard put " << dir << "/copy.bmp\nhostclipboard wait\nclipboard save "
                                       << dir << "/pasted.bmp\nquit\n";
    pid_t program = fork();
    if (program == 0) {
        setenv("DISPLAY", server.display().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (dir + "/xrun").c_str(), 1);
        setenv("VELMORAN_WINDIR", (dir + "/windir").c_str(), 1);
        // Keeps a leak report at exit from turning the program's exit status into a failure, as
        // the status is checked below.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        std::string log = dir + "/program.log";
        int o = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(o, 2);
        execl(SAMPLE_APP_PATH, SAMPLE_APP_PATH, "--screen", "640x480x24", "--scale", "1", "--script",
              (dir + "/script.txt").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Until the program is up and has copied, xclip finds no picture.
    Rgb copied;
    // The pauses alone allow about a minute. Each failed try leaves the width at zero, whether
    // nothing owned the clipboard yet or no PNG was offered.
    for (int attempt = 0; attempt < 300 && copied.width == 0; ++attempt) {
        std::string out = dir + "/copied.png";
        pid_t x = spawn(server.display(), {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, out);
        // No clipboard is passed, because the sample program answers from its own process.
        if (wait_serving(x, nullptr) == 0) copied = png_rgb(read_bytes(out));
        if (copied.width == 0) usleep(200000);
    }
    EXPECT_EQ(copied, expected(10, 6, 24, gradient));

    write_bytes(dir + "/other.png", rgb_png(4, 3, noise24));
    // Nothing here waits for xclip to take over; the script's own wait step does that.
    pid_t other = spawn(server.display(),
                        {"xclip", "-quiet", "-selection", "clipboard", "-t", "image/png", "-i", dir + "/other.png"});
    int rc = wait_serving(program, nullptr, 180);
    // The order matters: xclip must serve the paste until the program has ended, and both need the
    // server.
    stop(other);
    server.stop();
    ASSERT_EQ(rc, 0) << std::ifstream(dir + "/program.log").rdbuf();
    Bytes pasted = read_bytes(dir + "/pasted.bmp");
    ASSERT_GT(pasted.size(), 14u) << std::ifstream(dir + "/program.log").rdbuf();
    // The saved file is a BMP, so its 14-byte file header is skipped to reach the DIB. Size and
    // pixels match the second picture, not the one copied first.
    EXPECT_EQ(dib_rgb(pasted.data() + 14, pasted.size() - 14), expected(4, 3, 24, noise24));
}

}  // namespace
