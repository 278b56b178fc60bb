// GDI: palettes, device contexts, bitmaps, DIB functions, raster operations,
// mapping modes and drawing.
#include <cmath>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gdi.h"
#include "kernel.h"
#include "user.h"

namespace {

// Restores the default screen after a test that changes it.
struct ScreenGuard {
    // Runs even when an ASSERT leaves the test early, so later tests find the 24-bit screen they
    // assume. A test declares its guard before its first screen_init for that reason.
    ~ScreenGuard() { gdi::screen_init(1024, 768, 24); }
};

// Entries start at byte 4, after the version and count words, so four colours use 20 of the 24
// bytes allocated. The palette functions get a pointer into this vector, which must therefore
// outlive the call.
std::vector<uint8_t> make_logpalette(const std::vector<PALETTEENTRY>& entries) {
    std::vector<uint8_t> buf(8 + entries.size() * 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(buf.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(entries.size());
    memcpy(lp->palPalEntry, entries.data(), entries.size() * 4);
    return buf;
}

}  // namespace

TEST(GdiPalette, CreateSelectRealizeAndRead) {
    ScreenGuard guard;
    gdi::screen_init(640, 480, 24);
    std::vector<PALETTEENTRY> e = {{255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {10, 20, 30, 0}};
    auto buf = make_logpalette(e);
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(buf.data()));
    ASSERT_NE(pal, 0);
    WORD n = 0;
    // For a palette GetObject gives the number of entries as one WORD, hence the size of 2 passed
    // in and returned.
    EXPECT_EQ(GetObject(pal, 2, &n), 2);
    EXPECT_EQ(n, 4);
    PALETTEENTRY out[4];
    EXPECT_EQ(GetPaletteEntries(pal, 0, 4, out), 4u);
    EXPECT_EQ(memcmp(out, e.data(), 16), 0);
    // Ten entries are asked for from index 2 on, but only 2 and 3 exist; the count returned is
    // what was copied.
    EXPECT_EQ(GetPaletteEntries(pal, 2, 10, out), 2u);
    // No entry equals this colour. Entry 3, (10, 20, 30), is off by 2, 2 and 3, far closer than
    // the pure primaries.
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(12, 18, 33)), 3u);

    HDC mem = CreateCompatibleDC(0);
    ASSERT_NE(mem, 0);
    HPALETTE old = SelectPalette(mem, pal, FALSE);
    // A new DC starts with the stock palette, and SelectPalette returns what was selected before.
    // It is kept so that it can be put back.
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    RealizePalette(mem);
    EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(mem, HORZRES), 640);
    EXPECT_EQ(GetDeviceCaps(mem, SIZEPALETTE), 0);
    // The cast reads the low 16 bits as signed, so 0xFFFF counts as -1, the answer of a device
    // with more colours than the field can name.
    EXPECT_EQ(int16_t(GetDeviceCaps(mem, NUMCOLORS)), -1);
    // Deleting a selected palette waits until it is deselected.
    EXPECT_TRUE(DeleteObject(pal));
    EXPECT_EQ(GetObject(pal, 2, &n), 2);
    // Deselecting completes the delete asked for above: the same GetObject that still returned 2
    // now returns 0.
    SelectPalette(mem, old, FALSE);
    EXPECT_EQ(GetObject(pal, 2, &n), 0);
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_FALSE(DeleteDC(mem));
}

// The nearest entry follows every change of the entries' colours, however
// often the same colour was asked for before.
TEST(GdiPalette, NearestFollowsChangedEntries) {
    std::vector<PALETTEENTRY> e = {{0, 0, 0, PC_RESERVED}, {255, 255, 255, PC_RESERVED}, {255, 255, 0, 0}};
    auto buf = make_logpalette(e);
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(buf.data()));
    ASSERT_NE(pal, 0);
    const COLORREF gray = RGB(100, 100, 100);
    // Gray 100 is 100 away from black in each channel and 155 from white, so entry 0 wins. Asking
    // three times gives a remembered answer the chance to form, which the changes below must then
    // discard.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetNearestPaletteIndex(pal, gray), 0u);
    const PALETTEENTRY near_gray{98, 98, 98, 0};
    EXPECT_EQ(SetPaletteEntries(pal, 2, 1, &near_gray), 1u);
    EXPECT_EQ(GetNearestPaletteIndex(pal, gray), 2u);
    const PALETTEENTRY exact{100, 100, 100, PC_RESERVED};
    // AnimatePalette changes only entries flagged PC_RESERVED, which is why entry 1 was created
    // with that flag. The exact match there now beats the (98, 98, 98) in entry 2.
    AnimatePalette(pal, 1, 1, &exact);
    EXPECT_EQ(GetNearestPaletteIndex(pal, gray), 1u);
    // Shrinking to one entry removes index 1, the last answer given; returning it again would name
    // an entry that no longer exists.
    EXPECT_TRUE(ResizePalette(pal, 1));
    EXPECT_EQ(GetNearestPaletteIndex(pal, gray), 0u);
    DeleteObject(pal);
}

// The version word has to be 0x300. A palette with any other value, as here 0x200, or a null
// pointer yields handle 0 and nothing to delete.
TEST(GdiPalette, RejectsBadLogPalette) {
    std::vector<uint8_t> buf = make_logpalette({{1, 2, 3, 0}});
    reinterpret_cast<LOGPALETTE*>(buf.data())->palVersion = 0x200;
    EXPECT_EQ(CreatePalette(reinterpret_cast<LOGPALETTE*>(buf.data())), 0);
    EXPECT_EQ(CreatePalette(nullptr), 0);
}

TEST(GdiObjects, StockObjectsAndWrongKinds) {
    HGDIOBJ b = GetStockObject(NULL_BRUSH);
    LOGBRUSH lb{};
    EXPECT_EQ(GetObject(b, sizeof lb, &lb), int16_t(sizeof lb));
    EXPECT_EQ(lb.lbStyle, UINT(BS_NULL));
    EXPECT_TRUE(DeleteObject(b));  // stock objects survive
    EXPECT_EQ(GetObject(b, sizeof lb, &lb), int16_t(sizeof lb));
    HPALETTE def = GetStockObject(DEFAULT_PALETTE);
    PALETTEENTRY e[20];
    ASSERT_EQ(GetPaletteEntries(def, 0, 20, e), 20u);
    // The default palette holds 20 colours, running from black at 0 to white at 19.
    EXPECT_EQ(e[0].peRed, 0);
    EXPECT_EQ(e[19].peRed, 255);
    EXPECT_EQ(e[19].peBlue, 255);
    // A brush handle is no palette, and a stale handle is nothing.
    EXPECT_EQ(GetPaletteEntries(GetStockObject(WHITE_BRUSH), 0, 1, e), 0u);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    EXPECT_TRUE(DeleteObject(pen));
    LOGPEN lp;
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), 0);
    // Selecting into DC 0 returns 0 and has no effect, even though the pen itself is valid.
    EXPECT_EQ(SelectObject(0, GetStockObject(BLACK_PEN)), 0);
}

// ---- DIB helpers --------------------------------------------------------------------------
namespace {

// A packed DIB in one block. The accessors work out their places from the header at each call, so
// changing the bit count or biClrUsed moves bits(), and pointers taken earlier go stale when data
// is reallocated.
struct Dib {
    std::vector<uint8_t> data;  // header, colour table, bits
    BITMAPINFO* info() { return reinterpret_cast<BITMAPINFO*>(data.data()); }
    BITMAPINFOHEADER& hdr() { return info()->bmiHeader; }
    uint8_t* bits() { return data.data() + 40 + table_bytes(); }
    // A biClrUsed of 0 stands for the full table of 2^bits entries. Three colours take 12 bytes,
    // while an 8-bit DIB with 0 takes 1024.
    size_t table_bytes() {
        const BITMAPINFOHEADER& h = hdr();
        if (h.biBitCount > 8) return 0;
        size_t n = h.biClrUsed ? h.biClrUsed : (size_t(1) << h.biBitCount);
        return n * 4;
    }
    // Rows are padded to whole 32-bit words: 37 pixels of 1 bit need (37 + 31) / 32 = 2 words, 8
    // bytes; at 24 bits they need 28 words, 112 bytes.
    size_t stride() { return ((size_t(hdr().biWidth) * hdr().biBitCount + 31) / 32) * 4; }
};

// A DIB of the given depth whose pixel (x, y) (y = 0 at the top) is value(x, y):
// an index for 1, 4 and 8 bits, 0x00RRGGBB for 24 bits.
template <typename F>
Dib make_dib(int bits, int w, int h, const std::vector<uint32_t>& colors, F value) {
    Dib d;
    size_t ncol = bits <= 8 ? colors.size() : 0;
    size_t stride = ((size_t(w) * bits + 31) / 32) * 4;
    // The zero fill matters beyond the header, because 1-bit and 4-bit pixels are only ORed into
    // their bytes.
    d.data.assign(40 + ncol * 4 + stride * h, 0);
    BITMAPINFOHEADER& hd = d.hdr();
    hd.biSize = 40;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = WORD(bits);
    // The count is stored only for a table shorter than the full one: 3 colours at 8 bits give 3,
    // and 2 colours at 1 bit give 0, which means the same 2.
    hd.biClrUsed = (bits <= 8 && ncol != (size_t(1) << bits)) ? DWORD(ncol) : 0;
    for (size_t i = 0; i < ncol; ++i) {
        RGBQUAD& q = d.info()->bmiColors[i];
        // RGBQUAD stores blue first, so the low byte of 0x00RRGGBB goes in first.
        q = {BYTE(colors[i]), BYTE(colors[i] >> 8), BYTE(colors[i] >> 16), 0};
    }
    uint8_t* b = d.data.data() + 40 + ncol * 4;
    for (int y = 0; y < h; ++y) {
        // Rows are stored bottom-up: with h = 4, the top row y = 0 lands in the last memory row,
        // 3.
        uint8_t* row = b + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            uint32_t v = value(x, y);
            switch (bits) {
            case 1:
                // The leftmost pixel is the highest bit: x = 0 sets 0x80 of byte 0, and x = 9 sets
                // 0x40 of byte 1.
                if (v & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
                break;
            case 4:
                row[x / 2] |= uint8_t((x & 1) ? (v & 15) : ((v & 15) << 4));
                break;
            case 8:
                row[x] = uint8_t(v);
                break;
            case 24:
                row[size_t(x) * 3] = uint8_t(v);
                row[size_t(x) * 3 + 1] = uint8_t(v >> 8);
                row[x * 3 + 2] = uint8_t(v >> 16);
                break;
            }
        }
    }
    return d;
}

// RGB (0x00RRGGBB) of each pixel of a packed DIB with a 40-byte header, rows top-down.
std::vector<uint32_t> dib_rgb(const uint8_t* packed) {
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(packed);
    // A negative height marks rows stored from the top down. The size is its absolute value, and
    // the sign picks the row order in the loop below.
    int w = h->biWidth, hh = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    size_t ncol = h->biBitCount <= 8 ? (h->biClrUsed ? h->biClrUsed : (size_t(1) << h->biBitCount)) : 0;
    const RGBQUAD* tab = reinterpret_cast<const RGBQUAD*>(packed + 40);
    const uint8_t* bits = packed + 40 + ncol * 4;
    size_t stride = ((size_t(w) * h->biBitCount + 31) / 32) * 4;
    std::vector<uint32_t> out;
    for (int y = 0; y < hh; ++y) {
        const uint8_t* row = bits + size_t(h->biHeight < 0 ? y : hh - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            uint32_t idx = 0;
            switch (h->biBitCount) {
            case 1:
                idx = (row[x / 8] >> (7 - x % 8)) & 1;
                break;
            case 4:
                idx = (x & 1) ? (row[x / 2] & 15) : (row[x / 2] >> 4);
                break;
            case 8:
                idx = row[x];
                break;
            case 24:
                out.push_back(uint32_t(row[size_t(x) * 3]) | (uint32_t(row[size_t(x) * 3 + 1]) << 8) |
                              (uint32_t(row[size_t(x) * 3 + 2]) << 16));
                // Leaves for the next pixel, since a 24-bit pixel is a colour already and has no
                // table entry to look up. The depth and row order are gone from the result, so
                // DIBs of different depths can be compared directly.
                continue;
            }
            const RGBQUAD& q = tab[idx];
            out.push_back(uint32_t(q.rgbBlue) | (uint32_t(q.rgbGreen) << 8) | (uint32_t(q.rgbRed) << 16));
        }
    }
    return out;
}

// Reads a bitmap back as a packed DIB of `bits` through GetDIBits on hdc.
std::vector<uint8_t> read_dib(HDC hdc, HBITMAP bm, int bits) {
    BITMAP b{};
    GetObject(bm, sizeof b, &b);
    // Room for 256 colours at any depth, because the first call may write a whole table before the
    // final size is known.
    std::vector<uint8_t> buf(40 + 256 * 4);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(buf.data());
    h->biSize = 40;
    h->biWidth = b.bmWidth;
    h->biHeight = b.bmHeight;
    h->biPlanes = 1;
    h->biBitCount = WORD(bits);
    if (!GetDIBits(hdc, bm, 0, UINT(b.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(buf.data()), DIB_RGB_COLORS))
        return {};
    size_t table = bits <= 8 ? (size_t(1) << bits) * 4 : 0;
    size_t image = h->biSizeImage;
    buf.resize(40 + table + image);
    // resize may have moved the storage, so the old header pointer must not be used again. A 37 x
    // 11 picture at 24 bits grows from 1064 to 40 + 1232 = 1272 bytes.
    h = reinterpret_cast<BITMAPINFOHEADER*>(buf.data());
    int got = GetDIBits(hdc, bm, 0, UINT(b.bmHeight), buf.data() + 40 + table,
                        reinterpret_cast<BITMAPINFO*>(buf.data()), DIB_RGB_COLORS);
    if (got != b.bmHeight) return {};
    return buf;
}

// Turns a COLORREF, which has red in its low byte, into the 0x00RRGGBB used by the DIB helpers.
// CLR_INVALID would come out as 0xFFFFFF, the same as white, so a test for a clipped point has to
// call GetPixel itself.
uint32_t px24(HDC hdc, int x, int y) {
    COLORREF c = GetPixel(hdc, int16_t(x), int16_t(y));
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// A memory DC holding a new bitmap of w x h at the screen's depth, filled white.
struct MemCanvas {
    HDC dc = 0;
    HBITMAP bm = 0, old = 0;
    MemCanvas(int w, int h, int bits = 0) {
        HDC screen = GetDC(0);
        dc = CreateCompatibleDC(screen);
        // The compatible bitmap is made from the screen DC, not from dc: a fresh memory DC holds a
        // monochrome bitmap, and one made from it would be monochrome too.
        bm = bits ? CreateBitmap(int16_t(w), int16_t(h), 1, UINT(bits), nullptr)
                  : CreateCompatibleBitmap(screen, int16_t(w), int16_t(h));
        ReleaseDC(0, screen);
        old = SelectObject(dc, bm);
        PatBlt(dc, 0, 0, int16_t(w), int16_t(h), WHITENESS);
    }
    // The first bitmap goes back before the delete, so bm is selected nowhere when it is deleted.
    // Brushes, pens and palettes that a test selects are its own to restore.
    ~MemCanvas() {
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
};

}  // namespace

// ---- DIB <-> DDB round trips at every screen depth --------------------------------------------

struct RoundTripCase {
    int screen_bits;
    int dib_bits;
};

class GdiRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Follows colours from a DIB into a bitmap of the screen's depth and back out at several depths.
// Both ends are reduced to RGB before the comparison, so the stored indices may differ as long as
// the colours do not.
TEST_P(GdiRoundTrip, DibToDdbToDibKeepsColours) {
    ScreenGuard guard;
    const RoundTripCase c = GetParam();
    ASSERT_TRUE(gdi::screen_init(320, 200, c.screen_bits));
    // Colours the screen can show exactly.
    std::vector<uint32_t> colors;
    switch (c.screen_bits) {
    case 1:
        colors = {0x000000, 0xFFFFFF};
        break;
    case 4:
        colors = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
                  0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        break;
    case 16:
        for (int i = 0; i < 256; ++i) {
            auto x5 = [](int v) {
                // Widens 5 bits to 8 by repeating the top bits at the bottom, so that 31 becomes
                // 255 and 16 becomes 128 | 4 = 132. Other values would be rounded by a 16-bit
                // screen and could not come back unchanged.
                v &= 31;
                return uint32_t((v << 3) | (v >> 2));
            };
            colors.push_back((x5(i * 7) << 16) | (x5(i * 3 + 5) << 8) | x5(i * 11 + 1));
        }
        break;
    default:
        for (int i = 0; i < 256; ++i) colors.push_back(uint32_t(i * 0x010305 + 0x102030) & 0xFFFFFF);
        break;
    }
    // 20 of the 256 system entries are static, which leaves 236; 200 colours can therefore each
    // get one of their own.
    if (c.screen_bits == 8) colors.resize(200);  // fewer than the free palette entries
    const size_t ncol = c.dib_bits <= 8 ? std::min(colors.size(), size_t(1) << c.dib_bits) : colors.size();
    std::vector<uint32_t> table(colors.begin(), colors.begin() + ncol);
    const int W = 37, H = 11;
    auto value = [&](int x, int y) -> uint32_t {
        // The factors 7 and 13 make the index change along rows and columns, so exchanged or
        // slipped rows are seen. At 24 bits the same index picks the colour itself, giving one
        // picture for each depth.
        size_t i = size_t(x * 7 + y * 13) % ncol;
        return c.dib_bits <= 8 ? uint32_t(i) : table[i];
    };
    Dib dib = make_dib(c.dib_bits, W, H, c.dib_bits <= 8 ? table : std::vector<uint32_t>{}, value);

    HDC screen = GetDC(0);
    HPALETTE pal = 0, oldpal = 0;
    if (c.screen_bits == 8) {
        std::vector<PALETTEENTRY> e;
        for (uint32_t col : table) e.push_back({BYTE(col >> 16), BYTE(col >> 8), BYTE(col), 0});
        auto lp = make_logpalette(e);
        pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
        // On the 8-bit screen the picture's colours must be selected and realised before
        // CreateDIBitmap, which matches through this DC's palette. Otherwise only the static
        // colours would be there to match.
        oldpal = SelectPalette(screen, pal, FALSE);
        RealizePalette(screen);
    }
    HBITMAP bm = CreateDIBitmap(screen, &dib.hdr(), CBM_INIT, dib.bits(), dib.info(), DIB_RGB_COLORS);
    ASSERT_NE(bm, 0);
    BITMAP b{};
    GetObject(bm, sizeof b, &b);
    // The bitmap takes the depth of the screen, not of the DIB it was made from.
    EXPECT_EQ(b.bmBitsPixel * b.bmPlanes, c.screen_bits);
    EXPECT_EQ(b.bmWidth, W);

    std::vector<uint32_t> want = dib_rgb(dib.data.data());
    // Every output depth whose colour table holds the screen's colours.
    for (int out_bits : {1, 4, 8, 24}) {
        // A 4-bit screen is read back at 4, 8 and 24 bits, and a 16-bit one only at 24, where no
        // table is needed.
        if (out_bits < 24 && c.screen_bits > out_bits) continue;
        std::vector<uint8_t> got = read_dib(screen, bm, out_bits);
        ASSERT_FALSE(got.empty()) << out_bits;
        EXPECT_EQ(dib_rgb(got.data()), want) << "output bits " << out_bits;
    }
    DeleteObject(bm);
    if (pal) {
        // The palette leaves the screen DC before it is deleted, so the delete takes effect at
        // once.
        SelectPalette(screen, oldpal, FALSE);
        DeleteObject(pal);
    }
    ReleaseDC(0, screen);
}

INSTANTIATE_TEST_SUITE_P(
    AllDepths, GdiRoundTrip,
    ::testing::Values(RoundTripCase{1, 1}, RoundTripCase{1, 4}, RoundTripCase{1, 8}, RoundTripCase{1, 24},
                      RoundTripCase{4, 1}, RoundTripCase{4, 4}, RoundTripCase{4, 8}, RoundTripCase{4, 24},
                      RoundTripCase{8, 1}, RoundTripCase{8, 4}, RoundTripCase{8, 8}, RoundTripCase{8, 24},
                      RoundTripCase{16, 1}, RoundTripCase{16, 4}, RoundTripCase{16, 8}, RoundTripCase{16, 24},
                      RoundTripCase{24, 1}, RoundTripCase{24, 4}, RoundTripCase{24, 8}, RoundTripCase{24, 24}),
    [](const auto& info) {
        // Gives each case a readable name such as screen8_dib4, which can also be used to run it
        // alone.
        return "screen" + std::to_string(info.param.screen_bits) + "_dib" + std::to_string(info.param.dib_bits);
    });

TEST(GdiDib, HeaderOnlyGetDIBitsCompletesSizeAndTable) {
    MemCanvas canvas(13, 7);
    // The filler makes sure that the table values checked below were written by the call. Only the
    // header is then cleared, since its unset fields must be 0.
    std::vector<uint8_t> buf(40 + 16 * 4, 0xEE);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(buf.data());
    memset(h, 0, 40);
    h->biSize = 40;
    h->biWidth = 13;
    h->biHeight = 7;
    h->biPlanes = 1;
    h->biBitCount = 4;
    EXPECT_EQ(GetDIBits(canvas.dc, canvas.bm, 0, 7, nullptr, reinterpret_cast<BITMAPINFO*>(buf.data()), DIB_RGB_COLORS),
              7);
    EXPECT_EQ(h->biSizeImage, 8u * 7u);  // 13 pixels of 4 bits: 7 bytes, padded to 8
    const RGBQUAD* t = reinterpret_cast<const RGBQUAD*>(buf.data() + 40);
    EXPECT_EQ(t[15].rgbRed, 255);
    EXPECT_EQ(t[15].rgbBlue, 255);
    // Entry 1 is the dark red of the 16 standard colours, (128, 0, 0), so the table holds those
    // colours and not a gray ramp.
    EXPECT_EQ(t[1].rgbRed, 128);
    EXPECT_EQ(t[1].rgbGreen, 0);
}

// ---- StretchDIBits ------------------------------------------------------------------------------

namespace {
// 2 x 2 DIB: top-left red, top-right green, bottom-left blue, bottom-right white.
Dib quad_dib() {
    return make_dib(24, 2, 2, {}, [](int x, int y) -> uint32_t {
        static const uint32_t c[2][2] = {{0xFF0000, 0x00FF00}, {0x0000FF, 0xFFFFFF}};
        return c[y][x];
    });
}
}  // namespace

struct MirrorCase {
    // Signed extents of the destination and then the source. One negative sign of a pair mirrors
    // that axis, and two cancel out, as the last case shows.
    int16_t dw, dh, sw, sh;
    uint32_t tl, tr, bl, br;  // expected colours of the four destination quadrants
};

class GdiStretchMirror : public ::testing::TestWithParam<MirrorCase> {};

TEST_P(GdiStretchMirror, NegativeExtentsMirror) {
    const MirrorCase m = GetParam();
    MemCanvas canvas(8, 8);
    Dib d = quad_dib();
    // Destination 4 x 4 at (2, 2); a negative extent runs from the other corner.
    int16_t x = m.dw < 0 ? 6 : 2, y = m.dh < 0 ? 6 : 2;
    int16_t sx = m.sw < 0 ? 2 : 0, sy = m.sh < 0 ? 2 : 0;
    EXPECT_EQ(
        StretchDIBits(canvas.dc, x, y, m.dw, m.dh, sx, sy, m.sw, m.sh, d.bits(), d.info(), DIB_RGB_COLORS, SRCCOPY), 2);
    // Columns and rows 2 and 5 are the outer edges of the drawn square. With dw = -4 the left edge
    // shows the source's right column, so green comes out at the top left.
    EXPECT_EQ(px24(canvas.dc, 2, 2), m.tl);
    EXPECT_EQ(px24(canvas.dc, 5, 2), m.tr);
    EXPECT_EQ(px24(canvas.dc, 2, 5), m.bl);
    EXPECT_EQ(px24(canvas.dc, 5, 5), m.br);
    EXPECT_EQ(px24(canvas.dc, 3, 3), m.tl);  // 2x enlargement fills whole quadrants
    EXPECT_EQ(px24(canvas.dc, 1, 1), 0xFFFFFFu);
    EXPECT_EQ(px24(canvas.dc, 6, 6), 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(Signs, GdiStretchMirror,
                         ::testing::Values(MirrorCase{4, 4, 2, 2, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF},
                                           MirrorCase{-4, 4, 2, 2, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x0000FF},
                                           MirrorCase{4, -4, 2, 2, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00},
                                           MirrorCase{-4, -4, 2, 2, 0xFFFFFF, 0x0000FF, 0x00FF00, 0xFF0000},
                                           MirrorCase{4, 4, -2, 2, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x0000FF},
                                           MirrorCase{4, 4, 2, -2, 0x0000FF, 0xFFFFFF, 0xFF0000, 0x00FF00},
                                           MirrorCase{-4, 4, -2, 2, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}));

// Every destination column shows the source column under its centre, for
// ratios that do not divide evenly, mirrored ones, and a clip that starts
// inside the destination.
TEST(GdiStretch, ColumnsTakeTheSourceColumnUnderTheirCentre) {
    struct Case {
        int16_t sx, sw, dw, clip_left;
    } cases[] = {{0, 7, 3, 0}, {1, 3, 11, 0}, {2, 5, 13, 4}, {0, 9, -14, 3}, {7, -6, 17, 5}, {0, 40, 40, 9}};
    // The colour names its column: column 3 is 0x307. A wrong column therefore shows in the
    // failure text as the column that was taken.
    Dib d = make_dib(24, 40, 1, {}, [](int x, int) { return uint32_t(0x100 * x + 7); });
    for (const Case& c : cases) {
        MemCanvas canvas(40, 1);
        IntersectClipRect(canvas.dc, c.clip_left, 0, 40, 1);
        // A mirrored destination is anchored at its right end: with dw = -14 it starts at 14 and
        // covers columns 0 to 13.
        const int16_t x0 = c.dw < 0 ? int16_t(-c.dw) : 0;
        StretchDIBits(canvas.dc, x0, 0, c.dw, 1, c.sx, 0, c.sw, 1, d.bits(), d.info(), DIB_RGB_COLORS, SRCCOPY);
        const int lo = c.dw < 0 ? x0 + c.dw : 0, hi = c.dw < 0 ? x0 : c.dw;
        for (int dx = lo < c.clip_left ? c.clip_left : lo; dx < hi; ++dx) {
            // Centre of dx in source columns: sx + (dx - x0 + 1/2) * sw / dw.
            const double centre = c.sx + (dx - x0 + 0.5) * double(c.sw) / c.dw;
            const int col = int(std::floor(centre));
            EXPECT_EQ(px24(canvas.dc, dx, 0), uint32_t(0x100 * col + 7)) << c.sw << "->" << c.dw << " at " << dx;
        }
        if (c.clip_left > 0) {
            EXPECT_EQ(px24(canvas.dc, c.clip_left - 1, 0), 0xFFFFFFu);
        }
    }
}

TEST(GdiStretch, ClipsToClipRectAndSurface) {
    MemCanvas canvas(8, 8);
    Dib d = make_dib(24, 4, 4, {}, [](int, int) { return 0x123456u; });
    IntersectClipRect(canvas.dc, 0, 0, 3, 8);
    // Partly off the surface to the left and top as well.
    StretchDIBits(canvas.dc, -2, -2, 8, 8, 0, 0, 4, 4, d.bits(), d.info(), DIB_RGB_COLORS, SRCCOPY);
    // The 8 x 8 output at (-2, -2) reaches column and row 5, and the clip cuts it to columns 0 to
    // 2, so (2, 5) is the last corner still drawn.
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0x123456u);
    EXPECT_EQ(px24(canvas.dc, 2, 5), 0x123456u);
    EXPECT_EQ(GetPixel(canvas.dc, 3, 0), CLR_INVALID);  // outside the clip box
    // Lifts the clip so that the columns behind it can be read. They must still be white, although
    // the output would have covered some of them.
    SelectClipRgn(canvas.dc, 0);
    EXPECT_EQ(px24(canvas.dc, 3, 0), 0xFFFFFFu);
    EXPECT_EQ(px24(canvas.dc, 7, 7), 0xFFFFFFu);
    EXPECT_EQ(px24(canvas.dc, 2, 6), 0xFFFFFFu);  // below the drawn 8 x 8 at (-2, -2)
}

TEST(GdiStretch, SourceRectFromBottomAndShortColourTable) {
    MemCanvas canvas(4, 4);
    // 8-bit DIB with a 3-entry table; rows: top row index 0, then 1, 2, 0.
    Dib d = make_dib(8, 4, 4, {0x000000, 0xFF0000, 0x00FF00}, [](int, int y) { return uint32_t(y % 3); });
    // The table is 12 bytes and the pixels start at byte 52. If the short count were ignored and
    // 256 entries assumed, the indices would be looked up in pixel data.
    ASSERT_EQ(d.hdr().biClrUsed, 3u);
    // Source rows 1..2 counted from the bottom = top-down rows 1 and 2.
    StretchDIBits(canvas.dc, 0, 0, 4, 2, 0, 1, 4, 2, d.bits(), d.info(), DIB_RGB_COLORS, SRCCOPY);
    // The picture keeps its upright order: top-down row 1 has index 1 (red) and is drawn first,
    // and row 2 has index 2 (green) and is drawn below it.
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFF0000u);
    EXPECT_EQ(px24(canvas.dc, 0, 1), 0x00FF00u);
    EXPECT_EQ(px24(canvas.dc, 0, 2), 0xFFFFFFu);
}

TEST(GdiStretch, CoreHeaderAndPaletteIndices) {
    MemCanvas canvas(4, 1);
    // 12-byte header, 1 bit, RGBTRIPLE table (yellow, blue).
    std::vector<uint8_t> core(12 + 6 + 4, 0);
    // The fields are header size, width, height, planes and bits. The size of 12 is what tells
    // this old header from the 40-byte one, and it also makes the table entries 3 bytes long
    // instead of 4.
    BITMAPCOREHEADER h{12, 4, 1, 1, 1};
    memcpy(core.data(), &h, 12);
    // Each entry is blue, green, red: 00 FF FF is yellow and FF 00 00 is blue. Two of them take 6
    // bytes, so the pixels begin at byte 18.
    const uint8_t table[6] = {0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00};
    memcpy(core.data() + 12, table, 6);
    core[18] = 0x50;  // 0101
    SetDIBitsToDevice(canvas.dc, 0, 0, 4, 1, 0, 0, 0, 1, core.data() + 18, reinterpret_cast<BITMAPINFO*>(core.data()),
                      DIB_RGB_COLORS);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFFFF00u);
    EXPECT_EQ(px24(canvas.dc, 1, 0), 0x0000FFu);

    // DIB_PAL_COLORS: the table holds indices into the DC's palette.
    auto lp = make_logpalette({{10, 20, 30, 0}, {200, 100, 50, 0}});
    HPALETTE pal = CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
    HPALETTE old = SelectPalette(canvas.dc, pal, FALSE);
    std::vector<uint8_t> pd(40 + 4 + 4, 0);
    auto* ph = reinterpret_cast<BITMAPINFOHEADER*>(pd.data());
    *ph = {40, 4, 1, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    // Pixel value 0 means palette entry 1 and value 1 means entry 0. The swap proves that the
    // table is used: treating pixel values directly as palette indices would exchange the two
    // colours below.
    const WORD idx[2] = {1, 0};
    // Table entries are WORDs in this mode, so two of them take 4 bytes and the pixels start at
    // 44, not at 48.
    memcpy(pd.data() + 40, idx, 4);
    pd[44] = 0x30;  // 0011
    StretchDIBits(canvas.dc, 0, 0, 4, 1, 0, 0, 4, 1, pd.data() + 44, reinterpret_cast<BITMAPINFO*>(pd.data()),
                  DIB_PAL_COLORS, SRCCOPY);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xC86432u);
    EXPECT_EQ(px24(canvas.dc, 3, 0), 0x0A141Eu);
    SelectPalette(canvas.dc, old, FALSE);
    DeleteObject(pal);
}

TEST(GdiStretch, Rle8DeltaLeavesPixelsAlone) {
    MemCanvas canvas(4, 2);
    // The canvas is white at first. Black makes skipped pixels stand out from the red and blue
    // ones the data write.
    PatBlt(canvas.dc, 0, 0, 4, 2, BLACKNESS);
    // Bottom row: 2 pixels of index 1, then a delta of (1, 0), one pixel of
    // index 2; end of line; top row: absolute run of 3 (1, 2, 1), end.
    const uint8_t rle[] = {2, 1, 0, 2, 1, 0, 1, 2, 0, 0, 0, 3, 1, 2, 1, 0, 0, 1};
    Dib d = make_dib(8, 4, 2, {0x000000, 0xFF0000, 0x0000FF}, [](int, int) { return 0u; });
    d.hdr().biCompression = BI_RLE8;
    d.hdr().biSizeImage = sizeof rle;
    // Keeps the 40 header bytes and the 12 bytes of table, and puts the run-length data where the
    // plain rows were, so the bits pointer passed below is at 52.
    std::vector<uint8_t> packed(d.data.begin(), d.data.begin() + 40 + 12);
    packed.insert(packed.end(), rle, rle + sizeof rle);
    auto* info = reinterpret_cast<BITMAPINFO*>(packed.data());
    StretchDIBits(canvas.dc, 0, 0, 4, 2, 0, 0, 4, 2, packed.data() + 52, info, DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(px24(canvas.dc, 0, 1), 0xFF0000u);
    EXPECT_EQ(px24(canvas.dc, 1, 1), 0xFF0000u);
    EXPECT_EQ(px24(canvas.dc, 2, 1), 0x000000u);  // skipped by the delta
    EXPECT_EQ(px24(canvas.dc, 3, 1), 0x0000FFu);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFF0000u);
    EXPECT_EQ(px24(canvas.dc, 1, 0), 0x0000FFu);
    EXPECT_EQ(px24(canvas.dc, 3, 0), 0x000000u);  // never written
}

// Run-length data in a caller's own buffer end where biSizeImage says; with
// no size the GDI cannot know where they end and draws nothing rather than
// read on (the data here have no end-of-bitmap, the buffer ends after them).
TEST(GdiStretch, RleOutsideGlobalBlocksIsReadOnlyAsFarAsItsSize) {
    Dib d = make_dib(8, 64, 64, {0x000000, 0xFF0000}, [](int, int) { return 0u; });
    d.hdr().biCompression = BI_RLE8;
    // The pair 64, 1 fills one whole row, and 0, 0 moves up to the next.
    const uint8_t rle[] = {64, 1, 0, 0, 64, 1};  // two rows of index 1, no end
    for (DWORD size_image : {DWORD(sizeof rle), DWORD(0)}) {
        MemCanvas canvas(64, 64);
        PatBlt(canvas.dc, 0, 0, 64, 64, BLACKNESS);
        // Has to be set before the header is copied into packed, or the call would see the size of
        // the round before.
        d.hdr().biSizeImage = size_image;
        std::vector<uint8_t> packed(d.data.begin(), d.data.begin() + 40 + 8);
        packed.insert(packed.end(), rle, rle + sizeof rle);
        const int16_t r = StretchDIBits(canvas.dc, 0, 0, 64, 64, 0, 0, 64, 64, packed.data() + 48,
                                        reinterpret_cast<BITMAPINFO*>(packed.data()), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(r != 0, size_image != 0) << size_image;
        // Rows are coded from the bottom, so the two runs fill rows 63 and 62. Row 61 lies beyond
        // the data and stays black in both rounds.
        EXPECT_EQ(px24(canvas.dc, 5, 62), size_image ? 0xFF0000u : 0u) << size_image;
        EXPECT_EQ(px24(canvas.dc, 5, 61), 0u) << size_image;
    }
}

TEST(GdiStretch, TruncatedRleInGlobalBlockStopsAtBlockEnd) {
    MemCanvas canvas(64, 64);
    Dib d = make_dib(8, 64, 64, {0x000000, 0xFF0000}, [](int, int) { return 0u; });
    d.hdr().biCompression = BI_RLE8;
    d.hdr().biSizeImage = 0;  // unknown size: the block bounds the read
    // 51 bytes: header, two colours and three bytes of data. The pointer passed below lies in a
    // global block, whose size the GDI can find out even though the header states none.
    HGLOBAL blk = GlobalAlloc(GMEM_MOVEABLE, 40 + 8 + 3);
    auto* p = static_cast<uint8_t*>(GlobalLock(blk));
    memcpy(p, d.data.data(), 48);
    p[48] = 64;
    p[49] = 1;
    p[50] = 0;  // a run, then half an escape
    StretchDIBits(canvas.dc, 0, 0, 64, 64, 0, 0, 64, 64, p + 48, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS,
                  SRCCOPY);
    // The complete run before the cut still has to appear, in the bottom row, which is coded
    // first.
    EXPECT_EQ(px24(canvas.dc, 0, 63), 0xFF0000u);
    GlobalUnlock(blk);
    GlobalFree(blk);
}

// ---- Raster operations ---------------------------------------------------------------------------

namespace {
// The truth table a ROP3 code stands for, evaluated bit by bit.
uint32_t rop_truth(uint8_t rop, uint32_t p, uint32_t s, uint32_t d, int bits) {
    uint32_t out = 0;
    for (int b = 0; b < bits; ++b) {
        // The three input bits form a number from 0 to 7 that selects one bit of the code. SRCCOPY
        // has code 0xCC, with bits 2, 3, 6 and 7 set, which are exactly the combinations where the
        // source bit is 1.
        unsigned i = (((p >> b) & 1) << 2) | (((s >> b) & 1) << 1) | ((d >> b) & 1);
        out |= ((rop >> i) & 1u) << b;
    }
    return out;
}
// These are full 32-bit codes; the truth table is the byte in bits 16 to 23, which is why the
// tests shift right by 16.
const DWORD kFullRops[] = {SRCCOPY,    SRCPAINT, SRCAND,   SRCINVERT, SRCERASE,  NOTSRCCOPY, NOTSRCERASE, MERGECOPY,
                           MERGEPAINT, PATCOPY,  PATPAINT, PATINVERT, DSTINVERT, BLACKNESS,  WHITENESS};
}  // namespace

// Every one of the 256 codes on monochrome bitmaps: pixel i of the row has
// pattern, source and destination bits (i >> 2, i >> 1, i) & 1.
TEST(GdiRop3, AllCodesMatchTruthTablesOnMonochrome) {
    // Read from the left, pixel x has the bits of the number x. Pixel 5 has pattern 1, source 0
    // and destination 1, binary 101. Eight pixels thus cover every combination once. The second
    // byte of each row is padding, as bitmap rows fill whole words.
    const uint8_t src_bits[2] = {0x33, 0x00}, dst_bits[2] = {0x55, 0x00},
                  pat_rows[16] = {0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0, 0x0F, 0};
    // Pattern bit 1 for pixels 4..7 (mono brushes: 0 = text colour, 1 = background).
    HBITMAP pat_bm = CreateBitmap(8, 8, 1, 1, pat_rows);
    HBRUSH brush = CreatePatternBrush(pat_bm);
    HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
    HBITMAP sbm = CreateBitmap(8, 1, 1, 1, src_bits);
    HBITMAP old_s = SelectObject(src, sbm);
    for (int code = 0; code < 256; ++code) {
        // A fresh destination each round, because the blit before has overwritten its bits and
        // they are an input of the next code.
        HBITMAP dbm = CreateBitmap(8, 1, 1, 1, dst_bits);
        HBITMAP old_d = SelectObject(dst, dbm);
        HBRUSH old_b = SelectObject(dst, brush);
        SetTextColor(dst, RGB(0, 0, 0));  // pattern bits pass unchanged
        SetBkColor(dst, RGB(255, 255, 255));
        // The low word of the code stays 0 even for codes whose named constants have one there, so
        // the result has to follow from the table byte alone.
        DWORD rop = DWORD(code) << 16;
        ASSERT_TRUE(BitBlt(dst, 0, 0, 8, 1, src, 0, 0, rop));
        SelectObject(dst, old_b);
        // The bitmap is deselected before its bits are read and before it is deleted at the end of
        // the round.
        SelectObject(dst, old_d);
        uint8_t got = 0;
        GetBitmapBits(dbm, 1, &got);
        uint8_t want = 0;
        for (int i = 0; i < 8; ++i) {
            // Pixel x = 7 - i holds combination i (MSB first: x = 0 is bit 7).
            unsigned x = unsigned(7 - i);
            unsigned p = (0x0F >> (7 - x)) & 1;
            unsigned s = (0x33 >> (7 - x)) & 1, d = (0x55 >> (7 - x)) & 1;
            // Builds the expected byte with the same bit order as the bitmap. For 0xCC pixel x
            // receives bit x of the code, which gives 0x33, the source row itself.
            want |= uint8_t(((code >> ((p << 2) | (s << 1) | d)) & 1) << (7 - x));
        }
        EXPECT_EQ(got, want) << "rop code " << code;
        DeleteObject(dbm);
    }
    SelectObject(src, old_s);
    DeleteObject(sbm);
    DeleteDC(src);
    DeleteDC(dst);
    DeleteObject(brush);
    DeleteObject(pat_bm);
}

// Named codes and some others on 8- and 24-bit surfaces, where each bit of a
// pixel value follows the table.
TEST(GdiRop3, CodesActBitwiseOnColourPixels) {
    for (int bits : {8, 24}) {
        const uint32_t mask = bits == 8 ? 0xFF : 0xFFFFFF;
        const uint32_t sval = 0x5A3C96 & mask, dval = 0xC3A51E & mask;
        HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
        HBITMAP sbm = CreateBitmap(4, 1, 1, UINT(bits), nullptr), dbm = CreateBitmap(4, 1, 1, UINT(bits), nullptr);
        SelectObject(src, sbm);
        SelectObject(dst, dbm);
        // The views give direct access to the stored pixels. Writing raw values through them
        // avoids colour matching, which would replace the chosen bit patterns.
        gdi::SurfaceView sv = gdi::bitmap_surface(sbm), dv = gdi::bitmap_surface(dbm);
        // The pattern: a solid brush of a colour that maps exactly.
        COLORREF pc = bits == 8 ? PALETTEINDEX(3) : RGB(0x12, 0x34, 0x56);
        uint32_t pval = bits == 8 ? 3 : 0x123456;
        HBRUSH br = CreateSolidBrush(pc);
        SelectObject(dst, br);
        std::vector<DWORD> rops(std::begin(kFullRops), std::end(kFullRops));
        for (int c : {0x01, 0x1B, 0x6A, 0x96, 0xB8, 0xE2, 0xCA}) rops.push_back(DWORD(c) << 16);
        for (DWORD rop : rops) {
            // Source and destination are filled again for each code, since the destination is both
            // an input and the place of the last result.
            for (int x = 0; x < 4; ++x) {
                if (bits == 8) {
                    sv.pixels[x] = uint8_t(sval);
                    dv.pixels[x] = uint8_t(dval);
                } else {
                    for (int k = 0; k < 3; ++k) {
                        sv.pixels[x * 3 + k] = uint8_t(sval >> (8 * k));
                        dv.pixels[x * 3 + k] = uint8_t(dval >> (8 * k));
                    }
                }
            }
            if (bits == 8) {
                // PALETTEINDEX(3) of the default palette is static entry 3.
                pval = 3;
            }
            BitBlt(dst, 0, 0, 4, 1, src, 0, 0, rop);
            // Looks at pixel 2 of the 4. At 24 bits it occupies bytes 6 to 8, lowest byte first.
            uint32_t got =
                bits == 8 ? dv.pixels[2]
                          : uint32_t(dv.pixels[6]) | (uint32_t(dv.pixels[7]) << 8) | (uint32_t(dv.pixels[8]) << 16);
            EXPECT_EQ(got, rop_truth(uint8_t(rop >> 16), pval, sval, dval, bits))
                << std::hex << rop << " bits " << std::dec << bits;
        }
        // The DCs go first, because the bitmaps and the brush are still selected in them.
        DeleteDC(src);
        DeleteDC(dst);
        DeleteObject(sbm);
        DeleteObject(dbm);
        DeleteObject(br);
    }
}

TEST(GdiRop3, MonoToColourUsesTextAndBackground) {
    MemCanvas canvas(8, 1);
    const uint8_t bits[2] = {0xF0, 0};
    HDC src = CreateCompatibleDC(0);
    HBITMAP bm = CreateBitmap(8, 1, 1, 1, bits);
    HBITMAP old = SelectObject(src, bm);
    SetTextColor(canvas.dc, RGB(255, 0, 0));
    SetBkColor(canvas.dc, RGB(0, 0, 255));
    BitBlt(canvas.dc, 0, 0, 8, 1, src, 0, 0, SRCCOPY);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0x0000FFu);  // 1 bits: background
    EXPECT_EQ(px24(canvas.dc, 7, 0), 0xFF0000u);  // 0 bits: text colour
    // Colour to monochrome: the source's background colour becomes white.
    SetBkColor(canvas.dc, RGB(255, 0, 0));
    HBITMAP mono = CreateBitmap(8, 1, 1, 1, nullptr);
    // src changes roles here: it held the monochrome source and now holds the destination.
    // Selecting mono also releases bm for the delete below.
    SelectObject(src, mono);
    BitBlt(src, 0, 0, 8, 1, canvas.dc, 0, 0, SRCCOPY);
    uint8_t got = 0;
    GetBitmapBits(mono, 1, &got);
    EXPECT_EQ(got, 0x0F);
    SelectObject(src, old);
    DeleteObject(bm);
    DeleteObject(mono);
    DeleteDC(src);
}

TEST(GdiRop3, StretchBltMirrorsAndOverlappingCopyScrolls) {
    MemCanvas canvas(6, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x) SetPixel(canvas.dc, int16_t(x), int16_t(y), RGB(x * 40, y * 40, 7));
    // Scroll the top 4 rows down by 2 within one surface.
    BitBlt(canvas.dc, 0, 2, 6, 4, canvas.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(px24(canvas.dc, 3, 2), (3u * 40 << 16) | (0u << 8) | 7);
    EXPECT_EQ(px24(canvas.dc, 3, 5), (3u * 40 << 16) | (120u << 8) | 7);
    MemCanvas out(6, 1);
    StretchBlt(out.dc, 6, 0, -6, 1, canvas.dc, 0, 0, 6, 1, SRCCOPY);  // covers 0..5, mirrored
    EXPECT_EQ(px24(out.dc, 5, 0), 7u);
    EXPECT_EQ(px24(out.dc, 0, 0), (200u << 16) | 7);
}

// A hatch brush draws its lines in its own colour and the gaps in the DC's background colour. The
// line of this style falls on row 7 of the 8 x 8 cell, so row 0 is yellow.
TEST(GdiRop3, PatBltWithHatchAndDstInvert) {
    MemCanvas canvas(8, 8);
    HBRUSH hatch = CreateHatchBrush(HS_HORIZONTAL, RGB(0, 0, 0));
    HBRUSH old = SelectObject(canvas.dc, hatch);
    SetBkColor(canvas.dc, RGB(255, 255, 0));
    PatBlt(canvas.dc, 0, 0, 8, 8, PATCOPY);
    EXPECT_EQ(px24(canvas.dc, 0, 7), 0u);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFFFF00u);
    // Needs neither brush nor source: each bit flips, so black turns white and yellow 0xFFFF00
    // turns into 0x0000FF.
    PatBlt(canvas.dc, 0, 0, 8, 8, DSTINVERT);
    EXPECT_EQ(px24(canvas.dc, 0, 7), 0xFFFFFFu);
    EXPECT_EQ(px24(canvas.dc, 3, 3), 0x0000FFu);
    SelectObject(canvas.dc, old);
    DeleteObject(hatch);
    EXPECT_FALSE(PatBlt(canvas.dc, 0, 0, 1, 1, SRCCOPY));  // a source is needed
}

// ---- Mapping modes --------------------------------------------------------------------------------

TEST(GdiMapping, IsotropicKeepsAspectAndRoundTrips) {
    HDC dc = CreateCompatibleDC(0);
    SetMapMode(dc, MM_ISOTROPIC);
    SetWindowExt(dc, 100, 50);
    // The window extent must be set first, because the mode adjusts the viewport against it here.
    // The scales would be 10 across and 20 down; the smaller one is used for both, which cuts the
    // viewport to 1000 x 500.
    SetViewportExt(dc, 1000, 1000);
    EXPECT_EQ(GetViewportExt(dc), MAKELONG(1000, 500));
    POINT p[2] = {{10, 10}, {100, 50}};
    LPtoDP(dc, p, 2);
    EXPECT_EQ(p[0].x, 100);
    EXPECT_EQ(p[0].y, 100);
    EXPECT_EQ(p[1].x, 1000);
    EXPECT_EQ(p[1].y, 500);
    DPtoLP(dc, p, 2);
    EXPECT_EQ(p[1].x, 100);
    EXPECT_EQ(p[1].y, 50);
    DeleteDC(dc);
}

struct MapCase {
    int16_t mode;
    POINT logical;
    POINT device;
};

class GdiMapModes : public ::testing::TestWithParam<MapCase> {};

TEST_P(GdiMapModes, LPtoDP) {
    const MapCase m = GetParam();
    HDC dc = CreateCompatibleDC(0);  // 96 dpi screen
    SetMapMode(dc, m.mode);
    // The point maps as (logical - window origin) * viewport extent / window extent + viewport
    // origin. For (12, 14) that is 2 * 6 / 2 + 100 = 106 and 4 * -4 / 4 + 200 = 196.
    if (m.mode == MM_ANISOTROPIC) {
        SetWindowOrg(dc, 10, 10);
        SetWindowExt(dc, 2, 4);
        SetViewportOrg(dc, 100, 200);
        SetViewportExt(dc, 6, -4);
    }
    POINT p = m.logical;
    // The physical modes have y pointing up, so a negative logical y gives a positive device y. In
    // MM_LOENGLISH 100 units are an inch, 96 pixels on this screen.
    LPtoDP(dc, &p, 1);
    EXPECT_EQ(p.x, m.device.x);
    EXPECT_EQ(p.y, m.device.y);
    DPtoLP(dc, &p, 1);
    // In the physical modes one pixel spans several units, 15 in MM_TWIPS, so the way back may
    // round and gets a tolerance of 2. The other two modes must return exactly.
    EXPECT_NEAR(p.x, m.logical.x, m.mode == MM_TEXT || m.mode == MM_ANISOTROPIC ? 0 : 2);
    DeleteDC(dc);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, GdiMapModes,
    ::testing::Values(MapCase{MM_TEXT, {7, -3}, {7, -3}}, MapCase{MM_LOENGLISH, {100, -100}, {96, 96}},
                      MapCase{MM_HIENGLISH, {1000, -500}, {96, 48}}, MapCase{MM_LOMETRIC, {254, -254}, {96, 96}},
                      MapCase{MM_TWIPS, {1440, -720}, {96, 48}}, MapCase{MM_ANISOTROPIC, {12, 14}, {106, 196}}));

TEST(GdiMapping, YUpMappingDrawsDibUpright) {
    // As a printout maps: y grows upwards, the DIB must still appear upright.
    MemCanvas canvas(4, 4);
    SetMapMode(canvas.dc, MM_ANISOTROPIC);
    SetWindowExt(canvas.dc, 4, 4);
    SetViewportExt(canvas.dc, 4, -4);
    // With the origin at device row 4 and a scale of -1, logical y = 4 falls on row 0 and y = 0 on
    // row 4, just below the surface.
    SetViewportOrg(canvas.dc, 0, 4);
    Dib d = quad_dib();
    // Logical (0, 4) is the top-left device corner; the height runs down to 0.
    StretchDIBits(canvas.dc, 0, 4, 4, -4, 0, 0, 2, 2, d.bits(), d.info(), DIB_RGB_COLORS, SRCCOPY);
    // Back to plain device coordinates, or the reads below would go through the flipped mapping
    // and check the wrong pixels.
    SetMapMode(canvas.dc, MM_TEXT);
    SetViewportOrg(canvas.dc, 0, 0);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFF0000u);
    EXPECT_EQ(px24(canvas.dc, 3, 3), 0xFFFFFFu);
    EXPECT_EQ(px24(canvas.dc, 0, 3), 0x0000FFu);
}

TEST(GdiDC, SaveAndRestoreState) {
    MemCanvas canvas(4, 4);
    int16_t level = SaveDC(canvas.dc);
    EXPECT_EQ(level, 1);
    SetMapMode(canvas.dc, MM_LOENGLISH);
    SetTextColor(canvas.dc, RGB(1, 2, 3));
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(9, 9, 9));
    HPEN oldpen = SelectObject(canvas.dc, pen);
    EXPECT_TRUE(DeleteObject(pen));  // still selected: goes on deselection
    // -1 names the most recently saved state. Restoring it selects the old pen again, and that
    // releases the new one, whose delete was waiting.
    EXPECT_TRUE(RestoreDC(canvas.dc, -1));
    EXPECT_EQ(GetMapMode(canvas.dc), MM_TEXT);
    EXPECT_EQ(GetTextColor(canvas.dc), RGB(0, 0, 0));
    LOGPEN lp;
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), 0);  // deleted once no DC held it
    // SelectObject returns the pen that was selected, which shows that the restore really brought
    // the black one back.
    EXPECT_EQ(SelectObject(canvas.dc, oldpen), GetStockObject(BLACK_PEN));
    // Level 1 was taken off by the first restore, so asking for it again fails.
    EXPECT_FALSE(RestoreDC(canvas.dc, 1));
}

// ---- Drawing --------------------------------------------------------------------------------------

TEST(GdiDraw, RectangleLinesAndRop2) {
    MemCanvas canvas(10, 10);
    HBRUSH br = CreateSolidBrush(RGB(0, 0, 255));
    HBRUSH oldbr = SelectObject(canvas.dc, br);
    // Covers pixels 1 to 5 on both axes: the pen draws the frame on 1 and 5, and the brush fills 2
    // to 4.
    Rectangle(canvas.dc, 1, 1, 6, 6);
    EXPECT_EQ(px24(canvas.dc, 1, 1), 0u);  // black pen frame
    EXPECT_EQ(px24(canvas.dc, 5, 5), 0u);
    EXPECT_EQ(px24(canvas.dc, 6, 6), 0xFFFFFFu);  // right and bottom exclusive
    EXPECT_EQ(px24(canvas.dc, 3, 3), 0x0000FFu);
    // R2_NOT inverts what is there and pays no attention to the pen's colour, so the black pen
    // still selected does not matter.
    SetROP2(canvas.dc, R2_NOT);
    MoveTo(canvas.dc, 0, 8);
    LineTo(canvas.dc, 10, 8);
    EXPECT_EQ(px24(canvas.dc, 4, 8), 0u);  // white inverted
    SetROP2(canvas.dc, R2_XORPEN);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 0, 0));
    HPEN oldpen = SelectObject(canvas.dc, pen);
    MoveTo(canvas.dc, 0, 8);
    LineTo(canvas.dc, 10, 8);
    EXPECT_EQ(px24(canvas.dc, 4, 8), 0xFF0000u);  // 0 xor red
    MoveTo(canvas.dc, 0, 0);
    LineTo(canvas.dc, 9, 9);                      // diagonal through the frame
    EXPECT_EQ(px24(canvas.dc, 3, 3), 0xFF00FFu);  // blue xor red
    // The line stops short of its end point when drawing, but the current position still moves to
    // it.
    EXPECT_EQ(GetCurrentPosition(canvas.dc), MAKELONG(9, 9));
    SelectObject(canvas.dc, oldpen);
    SelectObject(canvas.dc, oldbr);
    DeleteObject(pen);
    DeleteObject(br);
    RECT r{0, 0, 2, 2};
    InvertRect(canvas.dc, &r);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFF0000u);  // white, xor red (the diagonal), inverted
    // This pixel is beside the diagonal, so it was still white and the inversion makes it black.
    EXPECT_EQ(px24(canvas.dc, 1, 0), 0u);
    FillRect(canvas.dc, &r, static_cast<HBRUSH>(GetStockObject(GRAY_BRUSH)));
    EXPECT_EQ(px24(canvas.dc, 1, 1), 0x808080u);
    RECT f{2, 2, 8, 8};
    FrameRect(canvas.dc, &f, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    EXPECT_EQ(px24(canvas.dc, 7, 4), 0u);
    EXPECT_EQ(px24(canvas.dc, 8, 4), 0xFFFFFFu);
}

// ---- The 8-bit system palette ----------------------------------------------------------------------

namespace {
// Each red differs in the first 200 entries, as 37 and 200 have no common factor. Channels stay
// between 20 and 219, so pure red, black and white cannot occur among them. With seed 1 the first
// colour is (21, 33, 41).
std::vector<PALETTEENTRY> ramp(int n, int seed) {
    std::vector<PALETTEENTRY> e;
    for (int i = 0; i < n; ++i)
        e.push_back({BYTE(20 + (i * 37 + seed) % 200), BYTE(30 + (i * 11 + seed * 3) % 190),
                     BYTE(40 + (i * 5 + seed) % 180), 0});
    return e;
}
// The buffer needs to live only until CreatePalette returns. The caller owns the handle and must
// deselect it before deleting it.
HPALETTE make_palette(const std::vector<PALETTEENTRY>& e) {
    auto lp = make_logpalette(e);
    return CreatePalette(reinterpret_cast<LOGPALETTE*>(lp.data()));
}
// Draws a one-row 8-bit DIB with the palette's colours at row y of the screen.
void draw_palette_row(HDC dc, const std::vector<PALETTEENTRY>& e, int y) {
    std::vector<uint32_t> cols;
    for (const auto& p : e) cols.push_back((uint32_t(p.peRed) << 16) | (uint32_t(p.peGreen) << 8) | p.peBlue);
    // Pixel x has index x, so column x of the screen row shows entry x of the palette.
    // exact_pixels relies on that pairing.
    Dib d = make_dib(8, int(cols.size()), 1, cols, [](int x, int) { return uint32_t(x); });
    StretchDIBits(dc, 0, int16_t(y), int16_t(cols.size()), 1, 0, 0, int16_t(cols.size()), 1, d.bits(), d.info(),
                  DIB_RGB_COLORS, SRCCOPY);
}
int exact_pixels(const std::vector<PALETTEENTRY>& e, int y) {
    int n = 0;
    for (size_t x = 0; x < e.size(); ++x) {
        // Reads the colour through the system palette as it is now. The same stored pixels may
        // thus count as exact at one time and not after another palette is realised.
        COLORREF c = gdi::screen_pixel_rgb(int(x), y);
        n += c == RGB(e[x].peRed, e[x].peGreen, e[x].peBlue);
    }
    return n;
}
}  // namespace

TEST(GdiSystemPalette, StaticColoursAndCaps) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(640, 480, 8));
    HDC dc = GetDC(0);
    EXPECT_EQ(GetDeviceCaps(dc, SIZEPALETTE), 256);
    // The 20 reserved colours sit at both ends of the table, 0 to 9 and 246 to 255, which is why
    // those are the places looked at below.
    EXPECT_EQ(GetDeviceCaps(dc, NUMRESERVED), 20);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 20);
    EXPECT_TRUE(GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
    PALETTEENTRY sys[256];
    ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, sys), 256u);
    EXPECT_EQ(sys[0].peRed + sys[0].peGreen + sys[0].peBlue, 0);
    EXPECT_EQ(sys[9].peRed, 166);
    EXPECT_EQ(sys[246].peBlue, 240);
    EXPECT_EQ(sys[249].peRed, 255);
    EXPECT_EQ(sys[255].peGreen, 255);
    // Plain RGB colours draw with the nearest static colour.
    SetPixel(dc, 0, 0, RGB(250, 5, 5));
    EXPECT_EQ(gdi::screen_pixel_rgb(0, 0), RGB(255, 0, 0));
    ReleaseDC(0, dc);
}

TEST(GdiSystemPalette, RealisationSharesStaticsFillsFreeEntriesAndShiftsOthers) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(640, 480, 8));
    HDC a_dc = GetDC(0), b_dc = GetDC(0);

    // A: 100 colours of its own plus pure red, which is a static colour.
    std::vector<PALETTEENTRY> a = ramp(100, 1);
    a.push_back({255, 0, 0, 0});
    HPALETTE pa = make_palette(a);
    HPALETTE old_a = SelectPalette(a_dc, pa, FALSE);
    // The result counts all 101 entries of the palette, including the red that only shares a
    // static entry and uses up no free one.
    EXPECT_EQ(RealizePalette(a_dc), 101u);
    draw_palette_row(a_dc, a, 0);
    EXPECT_EQ(exact_pixels(a, 0), 101);  // a picture shows its own colours
    gdi::SurfaceView sv = gdi::screen_surface();
    EXPECT_EQ(sv.pixels[100], 249);  // red reuses the static entry
    std::vector<int> seen(256);
    // Counts how often each system entry is used by the 100 ramp colours. Two of them on one entry
    // would mean that one is shown in the other's colour.
    for (int x = 0; x < 100; ++x) seen[sv.pixels[x]]++;
    for (int i = 0; i < 256; ++i) EXPECT_LE(seen[size_t(i)], 1) << i;  // one entry per colour

    // B takes the foreground with 200 other colours: A's picture shifts.
    std::vector<PALETTEENTRY> b = ramp(200, 77);
    HPALETTE pb = make_palette(b);
    HPALETTE old_b = SelectPalette(b_dc, pb, FALSE);
    // B takes 200 of the 236 free entries. A's row is not redrawn, so its stored indices now show
    // whatever B has put there.
    RealizePalette(b_dc);
    draw_palette_row(b_dc, b, 1);
    EXPECT_EQ(exact_pixels(b, 1), 200);
    EXPECT_LT(exact_pixels(a, 0), 101);
    EXPECT_EQ(gdi::screen_pixel_rgb(100, 0), RGB(255, 0, 0));  // the static colour stays

    // A realised in the background gets the 36 free entries and nearest
    // colours for the rest; B's colours stay.
    SelectPalette(a_dc, pa, TRUE);
    RealizePalette(a_dc);
    // The row has to be drawn again, because its old pixels hold indices from A's first mapping.
    draw_palette_row(a_dc, a, 0);
    int exact = exact_pixels(a, 0);
    // At least the 36 entries left by 236 - 200, and one more for the red that needs none of them.
    EXPECT_GE(exact, 36 + 1);
    EXPECT_LT(exact, 101);
    EXPECT_EQ(exact_pixels(b, 1), 200);

    // DIB_RGB_COLORS output matches through the realised palette: a 24-bit
    // DIB of B's colours shows them exactly.
    std::vector<uint32_t> cols;
    for (const auto& e : b) cols.push_back((uint32_t(e.peRed) << 16) | (uint32_t(e.peGreen) << 8) | e.peBlue);
    Dib d24 = make_dib(24, 200, 1, {}, [&](int x, int) { return cols[size_t(x)]; });
    StretchDIBits(b_dc, 0, 2, 200, 1, 0, 0, 200, 1, d24.bits(), d24.info(), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(exact_pixels(b, 2), 200);

    // Both palettes are taken out of their DCs before the deletes, so neither delete has to wait.
    SelectPalette(a_dc, old_a, FALSE);
    SelectPalette(b_dc, old_b, FALSE);
    DeleteObject(pa);
    DeleteObject(pb);
    ReleaseDC(0, a_dc);
    ReleaseDC(0, b_dc);
}

TEST(GdiSystemPalette, GetDIBitsReadsColoursThroughDcPalette) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 8));
    HDC screen = GetDC(0);
    std::vector<PALETTEENTRY> e = ramp(50, 5);
    HPALETTE pal = make_palette(e);
    HPALETTE old = SelectPalette(screen, pal, FALSE);
    RealizePalette(screen);
    std::vector<uint32_t> cols;
    for (const auto& p : e) cols.push_back((uint32_t(p.peRed) << 16) | (uint32_t(p.peGreen) << 8) | p.peBlue);
    // The index moves by one from row to row, so the two rows differ and a wrong row order can be
    // noticed.
    Dib d = make_dib(8, 50, 2, cols, [](int x, int y) { return uint32_t((x + y) % 50); });
    HBITMAP bm = CreateDIBitmap(screen, &d.hdr(), CBM_INIT, d.bits(), d.info(), DIB_RGB_COLORS);
    std::vector<uint8_t> out = read_dib(screen, bm, 8);
    ASSERT_FALSE(out.empty());
    // The table is the DC's palette and the indices are its indices.
    const RGBQUAD* t = reinterpret_cast<const RGBQUAD*>(out.data() + 40);
    EXPECT_EQ(t[7].rgbRed, e[7].peRed);
    // The header takes 40 bytes and the full 256-entry table 1024. Pixel 3 of the row y = 1 has
    // index (3 + 1) % 50 = 4.
    EXPECT_EQ(out[40 + 1024 + 3], 4);  // the bottom row (y = 1) comes first
    EXPECT_EQ(dib_rgb(out.data()), dib_rgb(d.data.data()));
    DeleteObject(bm);
    SelectPalette(screen, old, FALSE);
    DeleteObject(pal);
    ReleaseDC(0, screen);
}

// ---- Text -----------------------------------------------------------------------------------------

namespace {
// Bounding box of the pixels that differ from white, or an empty rect.
RECT ink_box(HDC dc, int w, int h) {
    // Starts inside out, with left and top at the far edges and right and bottom at 0, so the
    // first ink pixel sets all four. Without ink it stays that way: left is greater than right.
    RECT r{int16_t(w), int16_t(h), 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (GetPixel(dc, int16_t(x), int16_t(y)) != RGB(255, 255, 255)) {
                r.left = std::min<int16_t>(r.left, int16_t(x));
                r.top = std::min<int16_t>(r.top, int16_t(y));
                // right and bottom lie one past the last ink pixel, so right - left is the width.
                r.right = std::max<int16_t>(r.right, int16_t(x + 1));
                r.bottom = std::max<int16_t>(r.bottom, int16_t(y + 1));
            }
    return r;
}
}  // namespace

TEST(GdiText, SystemFontMetricsAndExtent) {
    MemCanvas canvas(200, 40);
    TEXTMETRIC tm{};
    ASSERT_TRUE(GetTextMetrics(canvas.dc, &tm));
    EXPECT_EQ(tm.tmHeight, 16);
    EXPECT_EQ(tm.tmAscent + tm.tmDescent, tm.tmHeight);
    EXPECT_EQ(tm.tmWeight, FW_BOLD);
    EXPECT_GT(tm.tmAveCharWidth, 4);
    // Width comes in the low word and height in the high word. Three wide letters must take more
    // room than three thin ones, as the font is proportional.
    DWORD wide = GetTextExtent(canvas.dc, "WWW", 3), thin = GetTextExtent(canvas.dc, "iii", 3);
    EXPECT_GT(LOWORD(wide), LOWORD(thin));
    EXPECT_EQ(HIWORD(wide), 16);
    char face[32];
    EXPECT_GT(GetTextFace(canvas.dc, sizeof face, face), 0);
    EXPECT_STREQ(face, "System");
}

TEST(GdiText, TextOutDrawsInsideItsCellWithColours) {
    MemCanvas canvas(200, 40);
    SetTextColor(canvas.dc, RGB(255, 0, 0));
    // Without a background fill only the letters count as ink; an opaque cell would make the box
    // below equal to the cell.
    SetBkMode(canvas.dc, TRANSPARENT);
    ASSERT_TRUE(TextOut(canvas.dc, 10, 5, "Hello", 5));
    DWORD ext = GetTextExtent(canvas.dc, "Hello", 5);
    RECT ink = ink_box(canvas.dc, 200, 40);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 10 + LOWORD(ext) + 1);
    EXPECT_GE(ink.top, 5);
    EXPECT_LE(ink.bottom, 5 + HIWORD(ext));
    // More than half the measured width must carry ink, so a single letter drawn out of five does
    // not pass.
    EXPECT_GT(ink.right - ink.left, LOWORD(ext) / 2);
    // One pure red pixel is enough; the others inside the box may have another colour.
    bool red = false;
    for (int x = ink.left; x < ink.right && !red; ++x)
        for (int y = ink.top; y < ink.bottom && !red; ++y) red = px24(canvas.dc, x, y) == 0xFF0000u;
    EXPECT_TRUE(red);
    // Opaque text fills its cell with the background colour.
    PatBlt(canvas.dc, 0, 0, 200, 40, WHITENESS);
    SetBkMode(canvas.dc, OPAQUE);
    SetBkColor(canvas.dc, RGB(0, 0, 255));
    // The point (150, 30) now means the right end of the baseline instead of the top left corner,
    // so the text lies to the left of 150 and its cell begins above 30.
    SetTextAlign(canvas.dc, TA_BASELINE | TA_RIGHT);
    TextOut(canvas.dc, 150, 30, "Hi", 2);
    // This pixel may lie on a letter or beside one, so text red and background blue both pass;
    // anything else fails.
    EXPECT_EQ(px24(canvas.dc, 149, 29), px24(canvas.dc, 149, 29) == 0xFF0000u ? 0xFF0000u : 0x0000FFu);
    RECT box = ink_box(canvas.dc, 200, 40);
    EXPECT_EQ(box.right, 150);
    EXPECT_LT(box.top, 30);
}

TEST(GdiText, DrawTextCalcRectCentreAndWordBreak) {
    MemCanvas canvas(300, 100);
    RECT calc{0, 0, 0, 0};
    // -1 lets the call find the length itself. DT_CALCRECT draws nothing and only fills in calc,
    // and the result is the height of one line.
    int h = DrawText(canvas.dc, "&File", -1, &calc, DT_CALCRECT | DT_SINGLELINE);
    EXPECT_EQ(h, 16);
    EXPECT_EQ(calc.right, LOWORD(GetTextExtent(canvas.dc, "File", 4)));  // the prefix is not shown
    RECT wrap{0, 0, 60, 0};
    DrawText(canvas.dc, "one two three four", -1, &wrap, DT_CALCRECT | DT_WORDBREAK);
    // 32 is two lines of 16, so the text must have wrapped at least once within the 60 pixels
    // given.
    EXPECT_GE(wrap.bottom, 32);
    EXPECT_LE(wrap.right, 60 + 40);
    RECT r{0, 0, 300, 100};
    DrawText(canvas.dc, "OK", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RECT ink = ink_box(canvas.dc, 300, 100);
    int cx = (ink.left + ink.right) / 2, cy = (ink.top + ink.bottom) / 2;
    // The ink is centred only roughly, since letters do not fill their cell evenly, hence the
    // tolerances.
    EXPECT_NEAR(cx, 150, 3);
    EXPECT_NEAR(cy, 50, 4);
}

TEST(GdiScreen, HostViewFollowsTheSystemPalette) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(16, 2, 8));
    HDC dc = GetDC(0);
    std::vector<PALETTEENTRY> e = {{12, 34, 56, 0}, {200, 100, 0, 0}};
    HPALETTE pal = make_palette(e);
    HPALETTE old = SelectPalette(dc, pal, FALSE);
    RealizePalette(dc);
    // PALETTEINDEX names an entry of the selected palette, not of the system palette, so the
    // stored pixel may be a different number.
    SetPixel(dc, 3, 1, PALETTEINDEX(1));
    SetPixel(dc, 4, 1, PALETTERGB(10, 30, 60));  // the nearest palette colour
    std::vector<uint8_t> rgb(size_t(16) * 2 * 3);
    gdi::screen_to_rgb24(rgb.data(), 16 * 3);
    // The output has rows from the top and red, green, blue in each pixel: (3, 1) starts at byte
    // (16 + 3) * 3 = 57. The pixel beside it was drawn as (10, 30, 60) and shows the blue 56 of
    // the entry (12, 34, 56).
    EXPECT_EQ(rgb[size_t(16 + 3) * 3], 200);
    EXPECT_EQ(rgb[(16 + 3) * 3 + 1], 100);
    EXPECT_EQ(rgb[(16 + 4) * 3 + 2], 56);
    EXPECT_EQ(gdi::screen_pixel_rgb(3, 1), RGB(200, 100, 0));
    SelectPalette(dc, old, FALSE);
    DeleteObject(pal);
    ReleaseDC(0, dc);
}

TEST(GdiDib, SetDIBitsToDeviceDrawsOnlyTheGivenBand) {
    MemCanvas canvas(4, 4);
    // A band of 2 scan lines (rows 1 and 2 from the bottom) of a 4 x 4 DIB:
    // memory row 0 = scan 1 (blue), memory row 1 = scan 2 (red).
    Dib band = make_dib(24, 4, 2, {}, [](int, int y) { return y == 0 ? 0xFF0000u : 0x0000FFu; });
    // The header describes the whole picture of 4 rows although the buffer holds 2. Start scan and
    // count in the call say which rows these are; reading by biHeight alone would run past the
    // buffer.
    band.hdr().biHeight = 4;
    // The arguments 1 and 2 are the first scan and the number of scans. Scan s belongs to device
    // row 3 - s, so the band fills rows 2 and 1.
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 4, 4, 0, 0, 1, 2, band.bits(), band.info(), DIB_RGB_COLORS), 2);
    EXPECT_EQ(px24(canvas.dc, 0, 0), 0xFFFFFFu);  // scan 3: not in the band
    EXPECT_EQ(px24(canvas.dc, 0, 1), 0xFF0000u);  // scan 2
    EXPECT_EQ(px24(canvas.dc, 0, 2), 0x0000FFu);  // scan 1
    EXPECT_EQ(px24(canvas.dc, 0, 3), 0xFFFFFFu);  // scan 0
}

// Headers that lie about their sizes fail or draw what they can, never reading
// past the block that holds them.
TEST(GdiDib, HostileHeadersInGlobalBlocks) {
    MemCanvas canvas(16, 16);
    struct Case {
        LONG w, h;
        WORD bits;
        DWORD compression, clr_used;
        // States whether StretchDIBits must return a nonzero line count. A true case accepts any
        // pixels, since the data are garbage.
        bool draws;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 1, 8, BI_RGB, 0, false},  // absurd width
        {4, LONG(0x80000000), 8, BI_RGB, 0, false},
        {4, 4, 7, BI_RGB, 0, false},          // no such depth
        {4, 4, 8, 9, 0, false},               // no such compression
        {4, 4, 24, BI_RLE8, 0, false},        // RLE8 needs 8 bits
        {4, 4, 8, BI_RGB, 0x40000000, true},  // colour count capped at 256
        {4, 100000, 8, BI_RGB, 0, true},      // rows beyond the block are not read
        {16, 16, 8, BI_RLE8, 0, true},        // RLE of garbage
    };
    for (const Case& c : cases) {
        // Header, a full table of 256 colours and 64 bytes of pixels. That is 16 rows of a 4-pixel
        // 8-bit picture, far fewer than the 100000 one case declares.
        const DWORD size = 40 + 1024 + 64;
        HGLOBAL blk = GlobalAlloc(GHND, size);
        auto* p = static_cast<uint8_t*>(GlobalLock(blk));
        for (DWORD i = 40; i < size; ++i) p[i] = uint8_t(i * 31 + 7);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p);
        *h = {40, c.w, c.h, 1, c.bits, c.compression, 0, 0, 0, c.clr_used, 0};
        int16_t r = StretchDIBits(canvas.dc, 0, 0, 16, 16, 0, 0, int16_t(c.w), int16_t(c.h), p + 40 + 1024,
                                  reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS, SRCCOPY);
        EXPECT_EQ(r != 0, c.draws) << c.w << "x" << c.h << " bits " << c.bits;
        // Either outcome is accepted; the call only has to come back, and a bitmap it made is
        // deleted.
        HBITMAP bm =
            CreateDIBitmap(canvas.dc, h, CBM_INIT, p + 40 + 1024, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
        if (bm) DeleteObject(bm);
        GlobalUnlock(blk);
        GlobalFree(blk);
    }
    // A header cut short by its block.
    HGLOBAL blk = GlobalAlloc(GHND, 20);
    auto* p = static_cast<uint8_t*>(GlobalLock(blk));
    DWORD forty = 40;
    memcpy(p, &forty, 4);
    EXPECT_EQ(
        StretchDIBits(canvas.dc, 0, 0, 4, 4, 0, 0, 4, 4, p, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS, SRCCOPY),
        0);
    GlobalUnlock(blk);
    GlobalFree(blk);
}

TEST(GdiRop3, ShrinkingMonochromeKeepsLinesByStretchMode) {
    // An 8 x 8 monochrome bitmap, white with one black column at x = 5.
    uint8_t rows[16];
    for (int y = 0; y < 8; ++y) {
        // ~0x04 is 0xFB: bit 2 is clear, which is x = 5 counted from the left, and the other seven
        // pixels are white.
        rows[size_t(y) * 2] = uint8_t(~0x04);
        rows[y * 2 + 1] = 0;
    }
    HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
    HBITMAP sbm = CreateBitmap(8, 8, 1, 1, rows), dbm = CreateBitmap(2, 2, 1, 1, nullptr);
    HBITMAP os = SelectObject(src, sbm), od = SelectObject(dst, dbm);
    for (int16_t mode : {BLACKONWHITE, WHITEONBLACK, COLORONCOLOR}) {
        SetStretchBltMode(dst, mode);
        PatBlt(dst, 0, 0, 2, 2, WHITENESS);
        // Four source pixels fall on each target pixel. BLACKONWHITE combines them with AND, so
        // one black pixel is enough; WHITEONBLACK uses OR and loses it, and COLORONCOLOR simply
        // drops lines.
        StretchBlt(dst, 0, 0, 2, 2, src, 0, 0, 8, 8, SRCCOPY);
        // Pixel (1, 0) covers source columns 4..7; nearest-neighbour takes column 6.
        EXPECT_EQ(GetPixel(dst, 1, 0), mode == BLACKONWHITE ? RGB(0, 0, 0) : RGB(255, 255, 255)) << mode;
        EXPECT_EQ(GetPixel(dst, 0, 1), RGB(255, 255, 255)) << mode;
    }
    SelectObject(src, os);
    SelectObject(dst, od);
    DeleteObject(sbm);
    DeleteObject(dbm);
    DeleteDC(src);
    DeleteDC(dst);
}

// 1:1 copies at every depth, aligned and not, against the source pixel by pixel.
TEST(GdiRop3, OneToOneCopiesMatchAtEveryDepth) {
    for (int bits : {1, 4, 8, 16, 24}) {
        HDC src = CreateCompatibleDC(0), dst = CreateCompatibleDC(0);
        HBITMAP sbm = CreateBitmap(40, 3, 1, UINT(bits), nullptr), dbm = CreateBitmap(40, 3, 1, UINT(bits), nullptr);
        HBITMAP os = SelectObject(src, sbm), od = SelectObject(dst, dbm);
        gdi::SurfaceView sv = gdi::bitmap_surface(sbm);
        // Raw bytes instead of drawn colours give every row a changing pattern at any depth; i *
        // 73 + 11 starts with 11, 84, 157.
        for (int i = 0; i < sv.stride * sv.height; ++i) sv.pixels[i] = uint8_t(i * 73 + 11);
        // The pixels are 5-5-5 and leave bit 15 unused. Clearing it in each high byte, the odd
        // ones, keeps it out of the comparison.
        if (bits == 16)
            for (int i = 1; i < sv.stride * sv.height; i += 2) sv.pixels[i] &= 0x7F;
        struct Move {
            int16_t x, w, sx;
        };
        // At 1 bit these are a whole row, a start on a byte edge that ends within a byte, a source
        // and target at different bit positions, and a piece shorter than one byte.
        for (Move m : {Move{0, 40, 0}, Move{8, 13, 16}, Move{3, 29, 5}, Move{16, 5, 8}}) {
            PatBlt(dst, 0, 0, 40, 3, BLACKNESS);
            BitBlt(dst, m.x, 0, m.w, 3, src, m.sx, 0, SRCCOPY);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 40; ++x) {
                    COLORREF want =
                        (x >= m.x && x < m.x + m.w) ? GetPixel(src, int16_t(x - m.x + m.sx), int16_t(y)) : RGB(0, 0, 0);
                    // Stops at the first wrong pixel, since one fault would otherwise print a line
                    // for a large part of the row.
                    ASSERT_EQ(GetPixel(dst, int16_t(x), int16_t(y)), want)
                        << "bits " << bits << " x " << x << " move " << m.x << "," << m.w << "," << m.sx;
                }
        }
        SelectObject(src, os);
        SelectObject(dst, od);
        DeleteObject(sbm);
        DeleteObject(dbm);
        DeleteDC(src);
        DeleteDC(dst);
    }
}

TEST(GdiText, CharWidthsAddUpAndExtTextOutFillsItsRect) {
    MemCanvas canvas(120, 30);
    int16_t w[3];
    // Both ends of the range are included, so 'A' to 'C' fills three widths.
    ASSERT_TRUE(GetCharWidth(canvas.dc, 'A', 'C', w));
    SIZE sz{};
    ASSERT_TRUE(GetTextExtentPoint(canvas.dc, "ABC", 3, &sz));
    EXPECT_EQ(sz.cx, w[0] + w[1] + w[2]);
    SetBkColor(canvas.dc, RGB(0, 255, 0));
    RECT r{2, 2, 100, 25};
    // The text starts inside r and is longer than it. The opaque flag fills the rectangle first,
    // and the clip flag cuts the letters off at its right edge, column 99 being the last inside.
    ASSERT_TRUE(ExtTextOut(canvas.dc, 4, 4, ETO_OPAQUE | ETO_CLIPPED, &r, "Clipped text that runs on", 25, nullptr));
    EXPECT_EQ(px24(canvas.dc, 99, 24), 0x00FF00u);   // the rectangle is filled
    EXPECT_EQ(px24(canvas.dc, 100, 10), 0xFFFFFFu);  // and nothing is drawn past it
    EXPECT_EQ(px24(canvas.dc, 110, 10), 0xFFFFFFu);
}

TEST(GdiScreen, DirtyRectangleCoversWhatWasDrawn) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(100, 80, 24));
    RECT r{};
    EXPECT_TRUE(gdi::screen_take_dirty(&r));  // a new screen is all new
    EXPECT_EQ(r.right, 100);
    // Taking the rectangle also resets it, so a second call without drawing in between finds
    // nothing.
    EXPECT_FALSE(gdi::screen_take_dirty(&r));
    // The DC's origin is at (10, 20) and its clip box is given in screen coordinates. The drawing
    // below is relative to that origin, but the dirty rectangle is in screen coordinates.
    HDC dc = gdi::create_window_dc(POINT{10, 20}, RECT{10, 20, 60, 70});
    PatBlt(dc, 0, 0, 5, 5, BLACKNESS);
    SetPixel(dc, 30, 30, RGB(1, 2, 3));
    PatBlt(dc, -50, -50, 10, 10, BLACKNESS);  // clipped away entirely
    ASSERT_TRUE(gdi::screen_take_dirty(&r));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    // The fill covers screen columns 10 to 14 and rows 20 to 24, and the pixel lands on (40, 50).
    // The union ends one past it at (41, 51), and the clipped fill must not widen it.
    EXPECT_EQ(r.right, 41);
    EXPECT_EQ(r.bottom, 51);
    // A memory bitmap is not the screen.
    MemCanvas canvas(10, 10);
    PatBlt(canvas.dc, 0, 0, 10, 10, BLACKNESS);
    EXPECT_FALSE(gdi::screen_take_dirty(&r));
    DeleteDC(dc);
}
