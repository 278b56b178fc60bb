// GDI: palettes, device contexts, bitmaps, DIB functions, raster operations,
// mapping modes and drawing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gdi.h"
#include "user.h"

namespace {

// Restores the default screen after a test that changes it.
struct ScreenGuard {
    ~ScreenGuard() { gdi::screen_init(1024, 768, 24); }
};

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
    EXPECT_EQ(GetObject(pal, 2, &n), 2);
    EXPECT_EQ(n, 4);
    PALETTEENTRY out[4];
    EXPECT_EQ(GetPaletteEntries(pal, 0, 4, out), 4u);
    EXPECT_EQ(memcmp(out, e.data(), 16), 0);
    EXPECT_EQ(GetPaletteEntries(pal, 2, 10, out), 2u);
    EXPECT_EQ(GetNearestPaletteIndex(pal, RGB(12, 18, 33)), 3u);

    HDC mem = CreateCompatibleDC(0);
    ASSERT_NE(mem, 0);
    HPALETTE old = SelectPalette(mem, pal, FALSE);
    EXPECT_EQ(old, GetStockObject(DEFAULT_PALETTE));
    RealizePalette(mem);
    EXPECT_EQ(GetDeviceCaps(mem, BITSPIXEL), 24);
    EXPECT_EQ(GetDeviceCaps(mem, HORZRES), 640);
    EXPECT_EQ(GetDeviceCaps(mem, SIZEPALETTE), 0);
    EXPECT_EQ(int16_t(GetDeviceCaps(mem, NUMCOLORS)), -1);
    // Deleting a selected palette waits until it is deselected.
    EXPECT_TRUE(DeleteObject(pal));
    EXPECT_EQ(GetObject(pal, 2, &n), 2);
    SelectPalette(mem, old, FALSE);
    EXPECT_EQ(GetObject(pal, 2, &n), 0);
    EXPECT_TRUE(DeleteDC(mem));
    EXPECT_FALSE(DeleteDC(mem));
}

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
    EXPECT_TRUE(DeleteObject(b));   // stock objects survive
    EXPECT_EQ(GetObject(b, sizeof lb, &lb), int16_t(sizeof lb));
    HPALETTE def = GetStockObject(DEFAULT_PALETTE);
    PALETTEENTRY e[20];
    ASSERT_EQ(GetPaletteEntries(def, 0, 20, e), 20u);
    EXPECT_EQ(e[0].peRed, 0);
    EXPECT_EQ(e[19].peRed, 255);
    EXPECT_EQ(e[19].peBlue, 255);
    // A brush handle is no palette, and a stale handle is nothing.
    EXPECT_EQ(GetPaletteEntries(GetStockObject(WHITE_BRUSH), 0, 1, e), 0u);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(1, 2, 3));
    EXPECT_TRUE(DeleteObject(pen));
    LOGPEN lp;
    EXPECT_EQ(GetObject(pen, sizeof lp, &lp), 0);
    EXPECT_EQ(SelectObject(0, GetStockObject(BLACK_PEN)), 0);
}
