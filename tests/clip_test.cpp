// The clipboard and DIB merge routines: colour tables and palettes of packed
// DIBs, palette merging, graying, sizes, copies, drawing, cutting, merging
// and copying an image to the clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "clip_dib.h"
#include "gdi.h"
#include "image_table.h"
#include "kernel.h"
#include "picture_limit.h"
#include "testing.h"
#include "user.h"
#include "velmrn.h"

using namespace testing_support;
using velmrn::dib_color_count;
using velmrn::dib_color_table_bytes;
using velmrn::dib_palette;
using velmrn::merge_palettes;

namespace {

// Puts the 24-bit 1024 x 768 screen back even when an ASSERT leaves the test early, so a depth set
// by one test does not reach the next. It is declared first in a test, and locals are destroyed in
// reverse order, so the images and the clipboard guard go before the screen changes.
struct ScreenGuard {
    ~ScreenGuard() { gdi::screen_init(1024, 768, 24); }
};

// Resets on both sides of a test: on entry for a known empty start, on exit because a failed
// ASSERT can return while the clipboard is still open.
struct ClipboardGuard {
    ClipboardGuard() { user::clipboard_reset(); }
    ~ClipboardGuard() { user::clipboard_reset(); }
};

// Owns one image table handle. Negative values are error codes and are not deleted. Copying an
// Image would delete its handle twice, so hand it on by reference.
struct Image {
    int16_t h;
    explicit Image(int16_t handle) : h(handle) {}
    ~Image() {
        if (h >= 0) IMG_DELETE_BITMAP(h);
    }
    // With null outputs the call serves just for its return value, the handle of the image's
    // packed DIB. The block stays the image's: use it while the Image lives and do not free it.
    HGLOBAL dib() const { return HGLOBAL(IMG_BITMAP_INFO(h, nullptr, nullptr, nullptr)); }
};

// A packed DIB in a new global block: header fields as given, `colors`
// RGBQUAD entries (0xRRGGBB), then `bits_bytes` bytes of pixels set to `fill`.
HGLOBAL dib_block(int w, int h, int bits, const std::vector<uint32_t>& colors, uint32_t clr_used = 0,
                  uint8_t fill = 0) {
    // Rows are padded to whole 32-bit units: 5 pixels of 4 bits are 20 bits, (20 + 31) / 32 = 1
    // unit, 4 bytes.
    const int rb = ((w * bits + 31) / 32) * 4;
    const size_t size = 40 + colors.size() * 4 + size_t(rb) * size_t(h);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(size));
    auto* p = static_cast<uint8_t*>(GlobalLock(g));
    // clr_used is written as given and not derived from `colors`. With 0 the depth implies the
    // table size, so a 4-bit DIB then needs exactly 16 colours, or readers would take pixel bytes
    // for table entries.
    BITMAPINFOHEADER hd{40, w, h, 1, WORD(bits), BI_RGB, DWORD(rb * h), 0, 0, clr_used, 0};
    memcpy(p, &hd, 40);
    for (size_t i = 0; i < colors.size(); ++i) {
        // An RGBQUAD is stored blue, green, red, so the low byte of 0xRRGGBB goes first. The
        // fourth byte stays 0 from GMEM_ZEROINIT.
        p[40 + i * 4] = uint8_t(colors[i]);
        p[41 + i * 4] = uint8_t(colors[i] >> 8);
        p[42 + i * 4] = uint8_t(colors[i] >> 16);
    }
    memset(p + 40 + colors.size() * 4, fill, size_t(rb) * size_t(h));
    GlobalUnlock(g);
    // The caller frees the block.
    return g;
}

// Needs n of 2 or more, since it divides by n - 1. For n = 16 the step is 17, and the
// multiplication copies the level into all three channels: entry 1 is 0x111111.
std::vector<uint32_t> gray_ramp(int n) {
    std::vector<uint32_t> c(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) c[size_t(i)] = uint32_t(i * 255 / (n - 1)) * 0x010101u;
    return c;
}

// The caller deletes the palette, unless it is handed to merge_palettes as the first of two
// palettes, which uses it up.
HPALETTE make_palette(const std::vector<PALETTEENTRY>& e) {
    std::vector<uint8_t> buf(8 + e.size() * 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(e.size());
    memcpy(lp->palPalEntry, e.data(), e.size() * 4);
    return CreatePalette(lp);
}

// For a palette, GetObject delivers the entry count as one WORD. A dead handle gives an empty
// vector, so the size checks in the tests fail instead of reading a palette that is gone.
std::vector<PALETTEENTRY> entries(HPALETTE pal) {
    WORD n = 0;
    if (!GetObject(pal, 2, &n)) return {};
    std::vector<PALETTEENTRY> e(n);
    GetPaletteEntries(pal, 0, n, e.data());
    return e;
}

// peFlags does not take part, so the fourth value in the expected entries is mere filler.
bool same_rgb(const PALETTEENTRY& a, const PALETTEENTRY& b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

// Gives 0xRRGGBB with a different step per channel, so swapped channels, rows or columns show up:
// pixel (1, 1) is 37, 53, 22, that is 0x253516.
uint32_t color_pattern(int x, int y) {
    return uint32_t(((x * 37) & 255) << 16 | ((y * 53) & 255) << 8 | ((x + y) * 11 & 255));
}

// The RGB of pixel (x, y) (top-left origin) of a packed DIB in a block.
uint32_t dib_pixel(HGLOBAL dib, int x, int y) {
    // Works for uncompressed bottom-up DIBs with a 40-byte header and 1, 4, 8 or 24 bits. Other
    // depths would fall into the 1-bit branch.
    auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    BITMAPINFOHEADER h;
    memcpy(&h, p, 40);
    // The count also covers a 24-bit DIB with a colour table, whose pixels start after that table.
    const int n = dib_color_count(p);
    const uint8_t* bits = p + 40 + size_t(n) * 4;
    const int rb = ((h.biWidth * h.biBitCount + 31) / 32) * 4;
    // Row 0 of the picture is the last one stored: with height 5, y = 0 reads stored row 4.
    const uint8_t* row = bits + size_t(h.biHeight - 1 - y) * size_t(rb);
    uint32_t v;
    auto from_table = [&](int i) {
        const uint8_t* q = p + 40 + size_t(i) * 4;
        return uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0];
    };
    switch (h.biBitCount) {
    case 24:
        v = uint32_t(row[size_t(x) * 3 + 2]) << 16 | uint32_t(row[size_t(x) * 3 + 1]) << 8 | row[size_t(x) * 3];
        break;
    case 8:
        v = from_table(row[x]);
        break;
    case 4:
        // The left pixel of a pair sits in the high four bits, so even x shifts and odd x masks.
        v = from_table((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
        break;
    default:
        // The top bit is the leftmost pixel: x = 0 shifts by 7, x = 7 by 0.
        v = from_table((row[x / 8] >> (7 - x % 8)) & 1);
        break;
    }
    GlobalUnlock(dib);
    return v;
}

// Copies the header out so that no lock is left on the block. The block must hold at least 40
// bytes.
BITMAPINFOHEADER header_of(HGLOBAL dib) {
    BITMAPINFOHEADER h{};
    memcpy(&h, GlobalLock(dib), 40);
    GlobalUnlock(dib);
    return h;
}

}  // namespace

// A nonzero biClrUsed wins at any depth, so a 24-bit DIB can have a table of 16 entries, 64 bytes.
// Otherwise depths up to 8 bits imply 2^bits entries and deeper ones none. Core headers take 3
// bytes an entry, the others 4: 256 entries are 768 or 1024 bytes.
TEST(ClipColorTable, CountsAndBytes) {
    struct Case {
        uint32_t size;
        WORD bits;
        DWORD clr_used;
        int count, bytes;
    } cases[] = {
        {40, 1, 0, 2, 8},     {40, 4, 0, 16, 64}, {40, 8, 0, 256, 1024}, {40, 8, 236, 236, 944},
        {40, 24, 0, 0, 0},    {40, 16, 0, 0, 0},  {40, 32, 0, 0, 0},     {40, 24, 16, 16, 64},
        {12, 8, 0, 256, 768}, {12, 4, 0, 16, 48}, {12, 24, 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint8_t h[40] = {};
        memcpy(h, &c.size, 4);
        if (c.size == 12) {
            // A core header has 16-bit width and height, which puts its bit count at offset 10
            // instead of 14. Offset 32 already lies behind its 12 bytes, so the 7 written there
            // must not change the count.
            memcpy(h + 10, &c.bits, 2);
            const uint32_t used = 7;  // no biClrUsed in a core header
            memcpy(h + 32, &used, 4);
        } else {
            memcpy(h + 14, &c.bits, 2);
            memcpy(h + 32, &c.clr_used, 4);
        }
        EXPECT_EQ(dib_color_count(h), c.count) << c.size << "/" << c.bits << "/" << c.clr_used;
        EXPECT_EQ(dib_color_table_bytes(h), c.bytes) << c.size << "/" << c.bits << "/" << c.clr_used;
    }
}

// A 24-bit DIB has no table and gets a fixed palette. The index holds red in its low three bits
// and green in the next three, both in steps of 32, and blue in the top two in steps of 64: 255
// gives 7 x 32, 7 x 32, 3 x 64 = 224, 224, 192.
TEST(ClipPalette, PaletteOfTrueColourIsTheCube) {
    HGLOBAL dib = dib_block(4, 4, 24, {});
    HPALETTE pal = dib_palette(dib);
    ASSERT_NE(pal, 0);
    std::vector<PALETTEENTRY> e = entries(pal);
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(same_rgb(e[1], {32, 0, 0, 0}));
    EXPECT_TRUE(same_rgb(e[8], {0, 32, 0, 0}));
    EXPECT_TRUE(same_rgb(e[9], {32, 32, 0, 0}));
    EXPECT_TRUE(same_rgb(e[64], {0, 0, 64, 0}));
    EXPECT_TRUE(same_rgb(e[255], {224, 224, 192, 0}));
    DeleteObject(pal);
    GlobalFree(dib);
}

TEST(ClipPalette, ShortTableCoreHeaderAndDeepDibs) {
    std::vector<uint32_t> colors(236);
    for (int i = 0; i < 236; ++i) colors[size_t(i)] = uint32_t(i) << 16 | 0x0080FFu;
    HGLOBAL dib = dib_block(4, 4, 8, colors, 236);
    HPALETTE pal = dib_palette(dib);
    std::vector<PALETTEENTRY> e = entries(pal);
    // The palette has as many entries as the table in the file; it is not padded to 256.
    ASSERT_EQ(e.size(), 236u);
    EXPECT_TRUE(same_rgb(e[200], {200, 0x80, 0xFF, 0}));
    EXPECT_EQ(e[200].peFlags, 0);
    DeleteObject(pal);
    GlobalFree(dib);

    // The block is complete, with 12 header bytes, 256 three-byte entries and 16 pixel bytes, so
    // the zero result comes from the core header and not from a short block.
    HGLOBAL core = GlobalAlloc(GHND, 12 + 3 * 256 + 16);
    BITMAPCOREHEADER ch{12, 4, 4, 1, 8};
    memcpy(GlobalLock(core), &ch, 12);
    GlobalUnlock(core);
    EXPECT_EQ(dib_palette(core), 0);
    GlobalFree(core);

    // Unlike 24 bits, 16 bits without a table yields no palette at all.
    HGLOBAL deep = dib_block(4, 4, 16, {});
    EXPECT_EQ(dib_palette(deep), 0);
    GlobalFree(deep);
    EXPECT_EQ(dib_palette(HGLOBAL(0)), 0);
}

TEST(ClipPalette, MergeClipPaletteIgnoresItsOtherArguments) {
    HGLOBAL dib = dib_block(2, 2, 4, gray_ramp(16));
    HGLOBAL other = dib_block(2, 2, 24, {});
    HPALETTE a = MERGE_CLIP_PALETTE(dib, 0, 0);
    // Passes a true-colour DIB and a live palette as the other arguments. `a` is read afterwards,
    // so the call must leave it alive.
    HPALETTE b = MERGE_CLIP_PALETTE(dib, other, a);
    std::vector<PALETTEENTRY> ea = entries(a), eb = entries(b);
    ASSERT_EQ(ea.size(), 16u);
    EXPECT_EQ(memcmp(ea.data(), eb.data(), 64), 0);
    DeleteObject(a);
    DeleteObject(b);
    GlobalFree(dib);
    GlobalFree(other);
}

// 2 + 16 entries fit in 256, so the lists are simply appended and black and white appear twice.
// This also fixes ownership: the merge uses up the first palette and leaves the second to the
// caller.
TEST(ClipMergePalettes, ShortListsAreJoinedWithRepeats) {
    HPALETTE first = make_palette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    std::vector<PALETTEENTRY> sixteen;
    for (int i = 0; i < 16; ++i) sixteen.push_back({BYTE(i * 17), BYTE(i * 17), BYTE(i * 17), 0});
    HPALETTE second = make_palette(sixteen);
    HPALETTE merged = merge_palettes(first, second);
    std::vector<PALETTEENTRY> e = entries(merged);
    ASSERT_EQ(e.size(), 18u);
    EXPECT_TRUE(same_rgb(e[0], {0, 0, 0, 0}));
    EXPECT_TRUE(same_rgb(e[1], {255, 255, 255, 0}));
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(same_rgb(e[size_t(2 + i)], sixteen[size_t(i)])) << i;
    WORD n;
    EXPECT_EQ(GetObject(first, 2, &n), 0);   // the first palette is gone
    EXPECT_EQ(GetObject(second, 2, &n), 2);  // the second stays
    DeleteObject(merged);
    DeleteObject(second);
}

// 2 + 256 entries are too many, so colours already present are skipped.
TEST(ClipMergePalettes, LongListsDropRepeatsAndStopAt256) {
    HPALETTE first = make_palette({{0, 0, 0, 0}, {255, 255, 255, 0}});
    std::vector<PALETTEENTRY> big(256);
    for (int i = 0; i < 256; ++i) big[size_t(i)] = {BYTE(i), BYTE(i % 7), BYTE(i % 3), 0};
    big[0] = {0, 0, 0, 0};
    big[10] = {255, 255, 255, 0};
    HPALETTE second = make_palette(big);
    HPALETTE merged = merge_palettes(first, second);
    std::vector<PALETTEENTRY> e = entries(merged);
    ASSERT_EQ(e.size(), 256u);
    std::vector<PALETTEENTRY> want = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    // Builds the expected list independently: entry 0 repeats black and entry 10 repeats white,
    // leaving 254 new colours, and 2 + 254 is exactly 256. The padding loop below therefore adds
    // nothing with this data.
    for (int i = 1; i < 256 && want.size() < 256; ++i) {
        bool present = false;
        for (const PALETTEENTRY& w : want) present |= same_rgb(w, big[size_t(i)]);
        if (!present) want.push_back(big[size_t(i)]);
    }
    while (want.size() < 256) want.push_back({0, 0, 0, 0});
    for (size_t i = 0; i < 256; ++i) EXPECT_TRUE(same_rgb(e[i], want[i])) << i;
    DeleteObject(merged);
    DeleteObject(second);
}

// Every entry of the second list repeats one of the first, so nothing is added and the order of
// the first stays.
TEST(ClipMergePalettes, IdenticalFullPalettesGiveTheFirst) {
    std::vector<PALETTEENTRY> full(256);
    for (int i = 0; i < 256; ++i) full[size_t(i)] = {BYTE(i), BYTE(255 - i), BYTE(i / 2), 0};
    HPALETTE first = make_palette(full), second = make_palette(full);
    HPALETTE merged = merge_palettes(first, second);
    std::vector<PALETTEENTRY> e = entries(merged);
    ASSERT_EQ(e.size(), 256u);
    for (size_t i = 0; i < 256; ++i) EXPECT_TRUE(same_rgb(e[i], full[i])) << i;
    DeleteObject(merged);
    DeleteObject(second);
}

TEST(ClipMergePalettes, RepeatsInTheFirstRemovedOnceEach) {
    // 200 + 100 entries: the first list's entry 0 is repeated three times,
    // so one repeat goes and the other stays.
    std::vector<PALETTEENTRY> a(200), b(100);
    for (int i = 0; i < 200; ++i) a[size_t(i)] = {BYTE(i), 1, 2, 0};
    a[50] = a[0];
    a[60] = a[0];
    for (int i = 0; i < 100; ++i) b[size_t(i)] = {BYTE(i), 9, 9, 0};
    HPALETTE first = make_palette(a), second = make_palette(b);
    std::vector<PALETTEENTRY> e = entries(merge_palettes(first, second));
    // 300 entries force the removal of repeats. Dropping a[50] leaves 199 from the first list,
    // with a[51] moved to place 50 and a[60] to 59. The remaining 57 places take b[0] to b[56];
    // the rest of the second list is cut.
    ASSERT_EQ(e.size(), 256u);
    EXPECT_TRUE(same_rgb(e[49], a[49]));
    EXPECT_TRUE(same_rgb(e[50], a[51]));
    EXPECT_TRUE(same_rgb(e[59], a[0]));  // the second repeat, moved down one place
    EXPECT_TRUE(same_rgb(e[199], b[0]));
    EXPECT_TRUE(same_rgb(e[255], b[56]));
    DeleteObject(second);
}

// With one palette missing, the other comes back as the same handle and is not used up, unlike in
// a real merge. It is therefore deleted once.
TEST(ClipMergePalettes, ZeroPalettesPassTheOtherThrough) {
    HPALETTE p = make_palette({{1, 2, 3, 0}});
    EXPECT_EQ(merge_palettes(p, 0), p);
    EXPECT_EQ(merge_palettes(0, p), p);
    WORD n;
    EXPECT_EQ(GetObject(p, 2, &n), 2);
    DeleteObject(p);
}

TEST(ClipLightGrey, GraysTheTableOnly) {
    std::vector<uint32_t> colors = {0xFFFFFF, 0xFEFEFE, 0x6496C8, 0x0000FF};
    // The header leaves biClrUsed at 0, so the 4-bit table must be filled up to 16 entries.
    colors.resize(16, 0x102030);
    HGLOBAL dib = dib_block(5, 3, 4, colors, 0, 0x5A);
    auto* p = static_cast<uint8_t*>(GlobalLock(dib));
    p[40 + 4 * 2 + 3] = 0x77;  // a reserved byte
    std::vector<uint8_t> before(p, p + GlobalSize(dib));
    GlobalUnlock(dib);
    EXPECT_EQ(LIGHT_GREY(dib), 0);
    p = static_cast<uint8_t*>(GlobalLock(dib));
    // Each channel is divided by 3 and rounded down before the sum: 0xFEFEFE gives 3 x 84 = 252,
    // not 254, and 100, 150, 200 gives 33 + 50 + 66 = 149.
    EXPECT_EQ(p[40], 255);
    EXPECT_EQ(p[44], 252);
    EXPECT_EQ(p[48], 149);
    EXPECT_EQ(p[49], 149);
    EXPECT_EQ(p[50], 149);
    // The reserved byte of entry 2 keeps its value, so just three bytes of an entry are rewritten.
    EXPECT_EQ(p[51], 0x77);
    EXPECT_EQ(p[52], 85);
    // The pixels start at 104: 40 header bytes and 16 entries of 4.
    EXPECT_EQ(memcmp(p + 104, before.data() + 104, before.size() - 104), 0);  // pixels untouched
    EXPECT_EQ(memcmp(p, before.data(), 40), 0);
    GlobalUnlock(dib);
    GlobalFree(dib);

    // Without a colour table there is nothing to gray, and the whole block must stay the same.
    HGLOBAL rgb = dib_block(5, 3, 24, {}, 0, 0x33);
    std::vector<uint8_t> keep(static_cast<uint8_t*>(GlobalLock(rgb)),
                              static_cast<uint8_t*>(GlobalLock(rgb)) + GlobalSize(rgb));
    // Two unlocks, because building `keep` locked the block twice.
    GlobalUnlock(rgb);
    GlobalUnlock(rgb);
    LIGHT_GREY(rgb);
    EXPECT_EQ(memcmp(GlobalLock(rgb), keep.data(), keep.size()), 0);
    GlobalUnlock(rgb);
    GlobalFree(rgb);
}

// The height is in the high word and the width in the low word. The second argument tells a DIB
// block (1) from a bitmap handle (0).
TEST(ClipSize, GetClipXyOfDibsAndBitmaps) {
    HGLOBAL dib = dib_block(640, 480, 1, gray_ramp(2));
    EXPECT_EQ(GETCLIPXY(dib, 1), 480u * 65536u + 640u);
    GlobalFree(dib);
    // A core header holds its sizes as 16-bit fields, so reading it like a 40-byte header would
    // give a wrong width and height.
    HGLOBAL core = GlobalAlloc(GHND, 64);
    BITMAPCOREHEADER ch{12, 33, 44, 1, 24};
    memcpy(GlobalLock(core), &ch, 12);
    GlobalUnlock(core);
    EXPECT_EQ(GETCLIPXY(core, 1), 44u * 65536u + 33u);
    GlobalFree(core);
    HBITMAP bm = CreateBitmap(300, 20, 1, 1, nullptr);
    EXPECT_EQ(GETCLIPXY(bm, 0), 20u * 65536u + 300u);
    DeleteObject(bm);
    EXPECT_EQ(GETCLIPXY(0, 1), 0u);
}

TEST(ClipCopy, CopyClipHandleDuplicatesTheWholeBlock) {
    // The size is odd and above 65535, so a length cut to 16 bits or rounded down to words would
    // be noticed.
    HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE, 70001);
    auto* p = static_cast<uint8_t*>(GlobalLock(b));
    for (size_t i = 0; i < 70001; ++i) p[i] = uint8_t(i * 7);
    GlobalUnlock(b);
    HGLOBAL c = COPYCLIPHANDLE(b);
    ASSERT_NE(c, 0);
    EXPECT_NE(c, b);
    EXPECT_EQ(GlobalSize(c), GlobalSize(b));
    EXPECT_EQ(memcmp(GlobalLock(c), GlobalLock(b), GlobalSize(b)), 0);
    GlobalUnlock(c);
    GlobalUnlock(b);
    GlobalFree(c);
    GlobalFree(b);
    EXPECT_EQ(COPYCLIPHANDLE(0), 0);
}

TEST(ClipDraw, StretchDibDrawsOrPatBlts) {
    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 10, 10);
    HGDIOBJ old = SelectObject(dc, bm);
    PatBlt(dc, 0, 0, 10, 10, BLACKNESS);
    // With no DIB the rectangle is filled using the raster operation. It starts at 2 and is 3
    // wide, so pixel 4 is the last one white and 5 stays black.
    EXPECT_TRUE(STRETCHDIB(dc, 2, 2, 3, 3, 0, 0, 0, 0, 0, WHITENESS));
    EXPECT_EQ(GetPixel(dc, 2, 2), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 4, 4), RGB(255, 255, 255));
    EXPECT_EQ(GetPixel(dc, 5, 5), RGB(0, 0, 0));

    HGLOBAL dib = dib_block(2, 2, 24, {}, 0, 0x40);
    // The result counts source rows, 2, not the 8 rows drawn.
    EXPECT_EQ(STRETCHDIB(dc, 0, 0, 8, 8, dib, 0, 0, 2, 2, SRCCOPY), 2);
    EXPECT_EQ(GetPixel(dc, 7, 7), RGB(0x40, 0x40, 0x40));
    GlobalFree(dib);
    EXPECT_EQ(STRETCHDIB(dc, 0, 0, 8, 8, 0x1234, 0, 0, 2, 2, SRCCOPY), 0);  // not a block
    // GDI does not delete a bitmap that is selected into a DC, so the old one goes back first.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(0, screen);
}

TEST(ClipConvert, BitmapToDibDepths) {
    ScreenGuard guard;
    struct Case {
        int bits, want;
    } cases[] = {{16, 24}, {24, 24}, {8, 8}, {4, 4}, {1, 1}};
    for (const Case& c : cases) {
        HBITMAP bm = CreateBitmap(7, 5, 1, UINT(c.bits), nullptr);
        ASSERT_NE(bm, 0) << c.bits;
        HDC screen = GetDC(0);
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(dc, bm);
        // CreateBitmap without data leaves the pixels undefined, so they are set before the
        // conversion is checked.
        PatBlt(dc, 0, 0, 7, 5, WHITENESS);
        // The bitmap is taken out of the DC before it is converted, as it can be selected into
        // just one DC at a time.
        SelectObject(dc, old);
        DeleteDC(dc);
        ReleaseDC(0, screen);
        HGLOBAL dib = COPYCLIPBMP(bm, 0);
        ASSERT_NE(dib, 0) << c.bits;
        BITMAPINFOHEADER h = header_of(dib);
        EXPECT_EQ(h.biBitCount, c.want) << c.bits;
        EXPECT_EQ(h.biWidth, 7);
        EXPECT_EQ(h.biHeight, 5);
        // The last pixel of the last row; a wrong row size in the conversion would miss it.
        EXPECT_EQ(dib_pixel(dib, 6, 4), 0xFFFFFFu) << c.bits;
        GlobalFree(dib);
        DeleteObject(bm);
    }
    EXPECT_EQ(COPYCLIPBMP(0, 0), 0);
}

TEST(ClipCut, SaveClipDibCutsPaletteImagesAndCopiesTrueColour) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    HGLOBAL rgb = dib_block(9, 7, 24, {}, 0, 0x21);
    // True-colour DIBs are copied whole whatever the rectangle, even one that is reversed or
    // reaches outside the picture.
    for (auto r : {std::vector<int16_t>{0, 3, 0, 2}, std::vector<int16_t>{-5, 100, 7, 1}}) {
        HGLOBAL copy = SAVE_CLIP_DIB(rgb, r[0], r[1], r[2], r[3]);
        ASSERT_NE(copy, 0);
        EXPECT_EQ(GlobalSize(copy), GlobalSize(rgb));
        EXPECT_EQ(memcmp(GlobalLock(copy), GlobalLock(rgb), GlobalSize(rgb)), 0);
        GlobalUnlock(copy);
        GlobalUnlock(rgb);
        GlobalFree(copy);
    }
    GlobalFree(rgb);

    std::vector<uint32_t> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = uint32_t(i) << 16 | uint32_t(i ^ 0x55) << 8 | uint32_t(255 - i);
    // The indexes run from 0 to 199 without a repeat and each has its own colour, so one misplaced
    // pixel is enough to fail.
    Image img(make_image(
        20, 10, 8, [](int x, int y) { return uint32_t(x + 20 * y); }, pal));
    // The order is left, right, top, bottom, with right and bottom excluded: 4 to 12 and 2 to 7
    // make 8 x 5. Pixel (0, 0) of the cut is index 4 + 20 x 2 = 44.
    HGLOBAL cut = SAVE_CLIP_DIB(img.dib(), 4, 12, 2, 7);
    ASSERT_NE(cut, 0);
    BITMAPINFOHEADER h = header_of(cut);
    EXPECT_EQ(h.biWidth, 8);
    EXPECT_EQ(h.biHeight, 5);
    EXPECT_EQ(h.biBitCount, 24);  // the screen's depth
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(dib_pixel(cut, x, y), pal[size_t(4 + x + 20 * (2 + y))]) << x << "," << y;
    GlobalFree(cut);
}

TEST(ClipMerge, OverlayPastTheEdgesIsClipped) {
    ScreenGuard guard;
    ClipboardGuard clip;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    Image base(make_image(10, 8, 24, color_pattern));
    // The grays reach 200 + 3 + 30 = 233 at most, so the multiplication does not carry from one
    // channel into the next.
    Image over(make_image(4, 4, 24, [](int x, int y) { return 0x010101u * uint32_t(200 + x + 10 * y); }));
    // MERGE_DIBS expects the clipboard to be open already. On success it leaves it open for the
    // caller to close; on -1 it has closed it.
    ASSERT_TRUE(OpenClipboard(0));
    // Just the 2 x 2 corner of the overlay falls inside the 10 x 8 base: pixel (9, 7) shows
    // overlay (1, 1), gray 211. The result is a block handle, which the caller frees.
    const int16_t r = MERGE_DIBS(0, base.dib(), over.dib(), 8, 6);
    ASSERT_GT(r, 0);
    HGLOBAL merged = HGLOBAL(r);
    BITMAPINFOHEADER h = header_of(merged);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 8);
    EXPECT_EQ(h.biBitCount, 24);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint32_t want =
                (x >= 8 && y >= 6) ? 0x010101u * uint32_t(200 + (x - 8) + 10 * (y - 6)) : color_pattern(x, y);
            EXPECT_EQ(dib_pixel(merged, x, y), want) << x << "," << y;
        }
    EXPECT_FALSE(OpenClipboard(0x999));  // still open
    EXPECT_TRUE(CloseClipboard());
    GlobalFree(merged);
}

TEST(ClipMerge, EightBitScreenMergesPalettes) {
    ScreenGuard guard;
    ClipboardGuard clip;
    ASSERT_TRUE(gdi::screen_init(320, 200, 8));
    // 16 reds and 16 blues fit together in one 256-entry palette, so both pictures must keep their
    // exact colours on the 8-bit screen.
    std::vector<uint32_t> reds(16), blues(16);
    for (int i = 0; i < 16; ++i) {
        reds[size_t(i)] = uint32_t(i * 16 + 15) << 16;
        blues[size_t(i)] = uint32_t(i * 16 + 15);
    }
    Image base(make_image(
        6, 6, 4, [](int x, int) { return uint32_t(x); }, reds));
    Image over(make_image(
        2, 2, 4, [](int x, int y) { return uint32_t(x + 2 * y + 8); }, blues));
    ASSERT_TRUE(OpenClipboard(0));
    const int16_t r = MERGE_DIBS(0, base.dib(), over.dib(), 1, 1);
    CloseClipboard();
    ASSERT_GT(r, 0);
    HGLOBAL merged = HGLOBAL(r);
    EXPECT_EQ(header_of(merged).biBitCount, 8);
    EXPECT_EQ(dib_pixel(merged, 0, 0), reds[0]);
    EXPECT_EQ(dib_pixel(merged, 5, 5), reds[5]);
    EXPECT_EQ(dib_pixel(merged, 1, 1), blues[8]);
    // The overlay lies at (1, 1), so this is its pixel (1, 1), index 1 + 2 + 8 = 11.
    EXPECT_EQ(dib_pixel(merged, 2, 2), blues[11]);
    GlobalFree(merged);
}

TEST(ClipCopyClip, PutsDibBitmapAndPalette) {
    ScreenGuard guard;
    ClipboardGuard clip;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    Image img(make_image(20, 10, 24, color_pattern));
    // The window comes first, then the image, then left, right, top, bottom: 2 to 12 and 3 to 8
    // give the 10 x 5 checked below.
    EXPECT_NE(COPYCLIP(0x333, img.h, 2, 12, 3, 8), 0);
    ASSERT_TRUE(OpenClipboard(0x444));  // closed again
    EXPECT_EQ(GetClipboardOwner(), 0x333);
    // Formats are enumerated in the order they were placed, so the checks also fix that order:
    // DIB, bitmap, palette.
    EXPECT_EQ(EnumClipboardFormats(0), UINT(CF_DIB));
    EXPECT_EQ(EnumClipboardFormats(CF_DIB), UINT(CF_BITMAP));
    EXPECT_EQ(EnumClipboardFormats(CF_BITMAP), UINT(CF_PALETTE));
    HGLOBAL dib = HGLOBAL(GetClipboardData(CF_DIB));
    BITMAPINFOHEADER h = header_of(dib);
    EXPECT_EQ(h.biWidth, 10);
    EXPECT_EQ(h.biHeight, 5);
    EXPECT_EQ(h.biBitCount, 24);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) EXPECT_EQ(dib_pixel(dib, x, y), color_pattern(2 + x, 3 + y));
    EXPECT_EQ(GETCLIPXY(GetClipboardData(CF_BITMAP), 0), 5u * 65536u + 10u);
    EXPECT_EQ(entries(HPALETTE(GetClipboardData(CF_PALETTE))).size(), 256u);
    CloseClipboard();
}

// 1- and 4-bit images keep their depth here although the screen has 24 bits, and the palette has 2
// or 16 entries to match.
TEST(ClipCopyClip, PaletteImagesKeepOneAndFourBits) {
    ScreenGuard guard;
    ClipboardGuard clip;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    for (int bits : {1, 4}) {
        Image img(make_image(16, 8, bits, [](int x, int y) { return uint32_t((x + y) & 1); }));
        EXPECT_NE(COPYCLIP(0, img.h, 0, 16, 0, 8), 0);
        ASSERT_TRUE(OpenClipboard(0));
        BITMAPINFOHEADER h = header_of(HGLOBAL(GetClipboardData(CF_DIB)));
        EXPECT_EQ(h.biBitCount, bits);
        EXPECT_EQ(entries(HPALETTE(GetClipboardData(CF_PALETTE))).size(), size_t(1) << bits);
        CloseClipboard();
    }
}

TEST(ClipCopyClip, TrueColourOnEightBitScreenBecomesEightBits) {
    ScreenGuard guard;
    ClipboardGuard clip;
    ASSERT_TRUE(gdi::screen_init(320, 200, 8));
    Image img(make_image(12, 6, 24, color_pattern));
    EXPECT_NE(COPYCLIP(0, img.h, 0, 12, 0, 6), 0);
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_EQ(header_of(HGLOBAL(GetClipboardData(CF_DIB))).biBitCount, 8);
    std::vector<PALETTEENTRY> e = entries(HPALETTE(GetClipboardData(CF_PALETTE)));
    ASSERT_EQ(e.size(), 256u);
    // Entry 9 is the same as in the fixed palette of a true-colour DIB, so the picture was reduced
    // to that palette.
    EXPECT_TRUE(same_rgb(e[9], {32, 32, 0, 0}));
    CloseClipboard();
}

namespace {
std::string g_box_text, g_box_caption;
// Starts at a value other than MB_OK, so a hook that was not called cannot pass the type check.
UINT g_box_type = 0xFFFF;
// Stands in for the message box. The answer depends on the owner, so the 42 that COPYCLIP returns
// proves both that the box had no owner window and that its answer is passed on.
int16_t answer_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    g_box_text = text;
    g_box_caption = caption;
    g_box_type = type;
    return owner == 0 ? 42 : -42;
}
}  // namespace

TEST(ClipCopyClip, BusyClipboardShowsTheMessageAndChangesNothing) {
    ClipboardGuard clip;
    Image img(make_image(8, 8, 8, [](int x, int) { return uint32_t(x); }));
    ASSERT_TRUE(OpenClipboard(0x111));
    // The clipboard owns the copy from here on, so the test does not free it.
    SetClipboardData(CF_DIB, COPYCLIPHANDLE(img.dib()));
    user::set_message_box_hook(answer_box);
    EXPECT_EQ(COPYCLIP(0x222, img.h, 0, 8, 0, 8), 42);
    user::set_message_box_hook(nullptr);
    EXPECT_EQ(g_box_text, "Error");
    // The sentence travels as the caption and the word Error as the text; the check holds the two
    // to these places.
    EXPECT_EQ(g_box_caption, "Unable to Open Clipboard");
    EXPECT_EQ(g_box_type, UINT(MB_OK));
    EXPECT_EQ(GetOpenClipboardWindow(), 0x111);
    EXPECT_EQ(EnumClipboardFormats(0), UINT(CF_DIB));
    CloseClipboard();
}

// The same handle must still be on the clipboard and the owner unchanged, so a failed cut has to
// be noticed before the clipboard is emptied.
TEST(ClipCopyClip, FailedCutLeavesTheClipboardAsItWas) {
    ClipboardGuard clip;
    Image img(make_image(8, 8, 8, [](int x, int) { return uint32_t(x); }));
    ASSERT_TRUE(OpenClipboard(0));
    HGLOBAL mine = COPYCLIPHANDLE(img.dib());
    SetClipboardData(CF_DIB, mine);
    CloseClipboard();
    EXPECT_EQ(COPYCLIP(0x333, img.h, 5, 5, 0, 8), 0);  // an empty rectangle cuts nothing
    EXPECT_EQ(COPYCLIP(0x333, -1, 0, 8, 0, 8), 0);     // no image
    ASSERT_TRUE(OpenClipboard(0x444));                 // closed again
    EXPECT_EQ(GetClipboardOwner(), 0);
    EXPECT_EQ(HGLOBAL(GetClipboardData(CF_DIB)), mine);
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_PALETTE));
    CloseClipboard();
}

TEST(ClipHostile, BrokenHeadersFromOtherProgramsAreRefused) {
    ClipboardGuard clip;
    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 8, 8);
    HGDIOBJ old = SelectObject(dc, bm);
    // `block` is the real size of the memory, the other fields what the header claims. The last
    // case has header and table complete, 40 + 1024 bytes, but not one pixel byte.
    struct Case {
        const char* what;
        uint32_t size, clr_used;
        int32_t width, height;
        uint16_t bits;
        DWORD block;
    } cases[] = {
        {"header past the block", 1000, 0, 4, 4, 8, 64},
        {"huge colour count", 40, 0xFFFFFFF0u, 4, 4, 8, 2000},
        {"table past the block", 40, 0, 4, 4, 8, 100},
        {"pixels past the block", 40, 0, 5000, 5000, 24, 200},
        {"short block", 40, 0, 4, 4, 8, 10},
        {"odd header size", 13, 0, 4, 4, 8, 2000},
        {"header and table only", 40, 0, 4000, 4000, 8, 40 + 1024},
    };
    for (const Case& c : cases) {
        HGLOBAL g = GlobalAlloc(GHND, c.block);
        auto* p = static_cast<uint8_t*>(GlobalLock(g));
        // A block of 10 bytes cannot take the 40-byte header, so just its size field is written.
        if (c.block >= 40) {
            BITMAPINFOHEADER h{c.size, c.width, c.height, 1, c.bits, BI_RGB, 0, 0, 0, c.clr_used, 0};
            memcpy(p, &h, 40);
        } else {
            memcpy(p, &c.size, 4);
        }
        GlobalUnlock(g);
        // Either answer is allowed: the table can be sound where the pixels are not.
        HPALETTE pal = dib_palette(g);
        if (pal) DeleteObject(pal);
        EXPECT_EQ(velmrn::dib_to_bitmap(g, 0), 0) << c.what;
        EXPECT_EQ(STRETCHDIB(dc, 0, 0, 8, 8, g, 0, 0, 4, 4, SRCCOPY), 0) << c.what;
        // The results of these calls are not compared; they have to return without reaching
        // outside the block.
        LIGHT_GREY(g);
        GETCLIPXY(g, 1);
        if (HGLOBAL cut = SAVE_CLIP_DIB(g, 0, 2, 0, 2)) GlobalFree(cut);  // 24 bits: a copy
        Image base(make_image(8, 8, 24, color_pattern));
        ASSERT_TRUE(OpenClipboard(0));
        // A broken overlay may be refused or left out, so a merged block is freed if there is one.
        int16_t r = MERGE_DIBS(0, base.dib(), g, 0, 0);
        if (r > 0) GlobalFree(HGLOBAL(r));
        CloseClipboard();
        ASSERT_TRUE(OpenClipboard(0));
        // A broken base fails the merge and closes the clipboard, which is why another window can
        // open it next.
        EXPECT_EQ(MERGE_DIBS(0, g, base.dib(), 0, 0), -1) << c.what;  // no base bitmap: closed
        EXPECT_TRUE(OpenClipboard(0x77));
        CloseClipboard();
        GlobalFree(g);
    }
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(0, screen);
}

TEST(ClipLeaks, RoutinesReleaseWhatTheyMake) {
    ScreenGuard guard;
    ClipboardGuard clip;
    for (int depth : {8, 24}) {
        ASSERT_TRUE(gdi::screen_init(320, 200, depth));
        Image base(make_image(16, 12, 8, [](int x, int y) { return uint32_t(x * 9 + y); }));
        Image over(make_image(5, 4, 24, color_pattern));
        // An ASSERT inside the lambda leaves just that round; the test itself goes on.
        auto round = [&] {
            ASSERT_TRUE(OpenClipboard(0));
            const int16_t merged = MERGE_DIBS(0, base.dib(), over.dib(), 3, 2);
            CloseClipboard();
            ASSERT_GT(merged, 0);
            GlobalFree(HGLOBAL(merged));
            HGLOBAL cut = SAVE_CLIP_DIB(base.dib(), 1, 9, 2, 7);
            ASSERT_NE(cut, 0);
            GlobalFree(cut);
            DeleteObject(MERGE_CLIP_PALETTE(base.dib(), 0, 0));
            // What COPYCLIP puts on the clipboard goes when it is emptied.
            EXPECT_NE(COPYCLIP(0, base.h, 0, 16, 0, 12), 0);
            user::clipboard_reset();
        };
        round();  // stock objects and the image's palette are made once
        // Counted after one warm-up round, so objects that are made once are not taken for leaks.
        // Three more rounds must leave both counts where they are.
        const size_t objects = gdi::object_count(), blocks = kernel::global_block_count();
        for (int i = 0; i < 3; ++i) round();
        EXPECT_EQ(gdi::object_count(), objects) << depth;
        EXPECT_EQ(kernel::global_block_count(), blocks) << depth;
    }
}

// 275 bytes of run-length data that declare 1536 x 12292 pixels, write 1275
// of them in the bottom row and move up with deltas: refused when they
// exceed the picture limit; within it, the rows the data never reached cost
// nothing and a cut shows what the data wrote.
TEST(ClipDib, RunLengthDibsAreBoundedByThePictureLimit) {
    ClipboardGuard clip;
    const std::vector<uint8_t> input = read_file(testdata("fuzz/clip/rle8-1536x12292-deltas"));
    // 8 bytes of coordinates and the 275 bytes of the DIB.
    ASSERT_EQ(input.size(), 283u);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, DWORD(input.size() - 8));
    memcpy(GlobalLock(dib), input.data() + 8, input.size() - 8);  // after the harness's coordinates
    GlobalUnlock(dib);
    Image base(make_image(16, 16, 8, [](int x, int y) { return uint32_t(x + 16 * y); }));
    const velmrn::PictureLimit old = velmrn::picture_limit();

    // 1536 x 12292 is 18,880,512 pixels, more than this limit allows.
    IMGLOW_SET_PICTURE_LIMIT("16M");
    EXPECT_EQ(SAVE_CLIP_DIB(dib, 0, 16, 12276, 12292), HGLOBAL(0));
    ASSERT_TRUE(OpenClipboard(0));
    EXPECT_EQ(MERGE_DIBS(0, dib, base.dib(), 0, 0), -1);
    // The refused base has closed the clipboard, so it is opened again for the next merge.
    ASSERT_TRUE(OpenClipboard(0));
    const int16_t merged = MERGE_DIBS(0, base.dib(), dib, 0, 0);  // the base alone
    CloseClipboard();
    EXPECT_GT(merged, 0);
    if (merged > 0) GlobalFree(HGLOBAL(merged));

    // Brings back the earlier limit, under which the same DIB is accepted, and which later tests
    // rely on.
    velmrn::set_picture_limit(old);
    HGLOBAL cut = SAVE_CLIP_DIB(dib, 0, 16, 12276, 12292);  // the bottom 16 rows
    ASSERT_NE(cut, HGLOBAL(0));
    Image image(IMG_CREATE_HANDLE(GlobalLock(cut)));
    GlobalUnlock(cut);
    const Rgb rgb = image_rgb(image.h);
    ASSERT_EQ(rgb.width * rgb.height, 16 * 16);
    // The decoded picture is 16 wide, top row first, three bytes a pixel in the order red, green,
    // blue: (0, 15) starts at byte 720.
    auto at = [&](int x, int y) {
        const uint8_t* p = &rgb.pixels[size_t(y * 16 + x) * 3];
        return uint32_t(p[0] << 16 | p[1] << 8 | p[2]);
    };
    EXPECT_EQ(at(0, 15), 0x08EF10u);  // index 1, the bottom row
    EXPECT_EQ(at(0, 0), 0u);          // never written
    GlobalFree(cut);
    GlobalFree(dib);
}
