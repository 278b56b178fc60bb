// Drawing images on device contexts of every screen depth, device-dependent
// bitmaps made from images and back, and the clipboard's bitmap as a file.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include <unistd.h>
#include <vector>

#include "display.h"
#include "gdi.h"
#include "image_table.h"
#include "kernel.h"
#include "testing.h"
#include "user.h"
#include "velmrn.h"

using namespace testing_support;

namespace {

// Locals are destroyed in reverse order, so a test declares this before its canvases and images:
// their objects go first, then the screen returns to 1024 x 768 at 24 bits. Being a destructor, it
// also runs when an ASSERT leaves the test early, so the next test does not inherit an odd depth.
struct ScreenGuard {
    ~ScreenGuard() { gdi::screen_init(1024, 768, 24); }
};

// A memory DC with a screen-compatible bitmap of w x h selected.
struct Canvas {
    // The canvas takes the depth the screen has at construction, so a test calls screen_init
    // before it makes one.
    HDC screen = 0, dc = 0;
    HBITMAP bm = 0, old = 0;
    int w, h;
    Canvas(int width, int height) : w(width), h(height) {
        screen = GetDC(0);
        dc = CreateCompatibleDC(screen);
        // The bitmap is made compatible with the screen DC, not the memory DC: a fresh memory DC
        // holds a 1 x 1 monochrome bitmap, and a bitmap compatible with it would be monochrome on
        // any screen.
        bm = CreateCompatibleBitmap(screen, int16_t(w), int16_t(h));
        old = HBITMAP(SelectObject(dc, bm));
    }
    ~Canvas() {
        // The old bitmap goes back first, because GDI does not delete a bitmap that is still
        // selected in a DC.
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
        ReleaseDC(0, screen);
    }
    COLORREF at(int x, int y) const { return GetPixel(dc, int16_t(x), int16_t(y)); }
    // The raw surface rows, for exact comparisons of two canvases.
    std::vector<uint8_t> raw() const {
        gdi::SurfaceView v = gdi::bitmap_surface(bm);
        std::vector<uint8_t> out;
        // Rows are copied without their stride padding, whose contents mean nothing. At 24 bits,
        // 37 pixels take 111 bytes. At 1 bit, 53 pixels take 7 bytes, so the 3 spare bits at the
        // end are still compared.
        const int row = (v.width * v.bits + 7) / 8;
        for (int y = 0; y < v.height; ++y)
            out.insert(out.end(), v.pixels + size_t(y) * size_t(v.stride),
                       v.pixels + size_t(y) * size_t(v.stride) + row);
        return out;
    }
};

// Owns an image handle and deletes it at scope end. A negative value is an error code or a handle
// already given up, so it is skipped; a test that deletes the image itself sets h to -1.
struct Image {
    int16_t h;
    explicit Image(int16_t handle) : h(handle) {}
    ~Image() {
        if (h >= 0) IMG_DELETE_BITMAP(h);
    }
};

// The patterns and palettes hold 0xRRGGBB while a COLORREF keeps red in its low byte, so the outer
// components change places: 0xFF0000 becomes 0x0000FF.
COLORREF rgb_ref(uint32_t v) { return RGB((v >> 16) & 255, (v >> 8) & 255, v & 255); }

// The factors 37 and 53 are odd, so red differs over 256 neighbouring columns and green over 256
// neighbouring rows; a draw shifted by a pixel therefore shows up. Pixel (1, 2) gives red 37,
// green 106 and blue 33, or 0x256A21.
uint32_t color_pattern(int x, int y) {
    return uint32_t(((x * 37) & 255) << 16 | ((y * 53) & 255) << 8 | ((x + y) * 11 & 255));
}
uint32_t index_pattern(int x, int y) { return uint32_t((x * 7 + y * 13) & 255); }
uint32_t nibble_pattern(int x, int y) { return uint32_t((x + 3 * y) & 15); }
// Runs of three equal pixels, inverted from one row to the next. Three does not divide eight, so
// the runs do not line up with byte borders.
uint32_t bit_pattern(int x, int y) { return uint32_t(((x / 3) + y) & 1); }

// Blue is 255 - i, so no two entries are equal and a wrong index gives a wrong colour. Entry 1 is
// 0x611FFE.
std::vector<uint32_t> colorful_palette() {
    std::vector<uint32_t> p(256);
    for (int i = 0; i < 256; ++i)
        p[size_t(i)] = uint32_t((i * 97) & 255) << 16 | uint32_t((i * 31) & 255) << 8 | uint32_t(255 - i);
    return p;
}

// The source pixel the resampler picks for destination (x, y_top) of a
// destination of dw x dh, crop (cx, cy, cw, ch) of an image of height ih,
// in picture coordinates (row 0 at the top): rows counted from the bottom.
void source_of(int x, int y_top, int dw, int dh, int cx, int cy, int cw, int ch, int ih, int* sx, int* sy) {
    // The division rounds down counting from the bottom row, which matters when the ratio is
    // uneven. With 10 crop rows drawn on 25, the top crop row fills two rows (j = 24 and 23);
    // rounding from the top would give it three.
    const int j = dh - 1 - y_top;
    // ih - cy - ch turns the crop's top-based offset into the count of stored rows below it. For
    // ih 30, cy 7, ch 10 and dh 25, the bottom row has stored = 13, which is picture row 16, the
    // crop's last. The product is taken in 64 bits so that large sizes do not overflow.
    const int stored = (ih - cy - ch) + int(int64_t(j) * ch / dh);
    *sy = ih - 1 - stored;
    *sx = cx + int(int64_t(x) * cw / dw);
}

}  // namespace

TEST(DisplayBands, PlanFollowsTheBandBudget) {
    struct Case {
        // In each case rows * full + last equals h, so the bands cover the height once: 35 * 28 +
        // 20 = 1000. A last of 0 means that the full bands come out even.
        int w, h, bits, rows, full, last;
    } cases[] = {
        {1000, 1000, 8, 35, 28, 20},  // 35 800 / 1000 rows per band
        {100, 100, 8, 100, 1, 0},     // one band of the whole height
        {640, 480, 24, 19, 25, 5},    // 36 824 / 1920
        {4000, 200, 1, 73, 2, 54},    // black-and-white bands
        {30000, 3, 24, 1, 3, 0},      // a row wider than the budget: one row per band
    };
    for (const Case& c : cases) {
        velmrn::BandPlan p = velmrn::plan_bands(c.w, c.h, c.bits);
        EXPECT_EQ(p.rows, c.rows) << c.w << "x" << c.h;
        EXPECT_EQ(p.full_bands, c.full) << c.w << "x" << c.h;
        EXPECT_EQ(p.last_rows, c.last) << c.w << "x" << c.h;
    }
}

// The curve lifts the middle and pulls in both ends: 128 rises by 70, 0 becomes 24 and 255 drops
// to 244. The limits in RasterPrinterPageIsDitheredWithTheLaserCurve rest on these three values.
TEST(DisplayBands, LaserCurveBrightensGrays) {
    EXPECT_EQ(velmrn::laser_gray(128), 198);
    EXPECT_EQ(velmrn::laser_gray(0), 24);
    EXPECT_EQ(velmrn::laser_gray(255), 244);
}

TEST(DisplayBitmap, NegativeHandleAndDrawLeavesTableAlone) {
    Canvas c(8, 8);
    EXPECT_EQ(IMG_DISPLAY_BITMAP(-1, c.dc, 0, 0, 8, 8), IMG_ERR_HANDLE);
    EXPECT_EQ(IMG_DIB_TO_DDB(-3, 8, 8), IMG_ERR_HANDLE);
    Image img(make_image(8, 8, 24, color_pattern));
    // A marker put in current_image must survive the draw, which shows that drawing does not make
    // its image the current one. slot_count is read after make_image, so the test's own image is
    // already in it.
    velmrn::current_image = 77;
    const int16_t slots = velmrn::slot_count;
    EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 8, 8), 0);
    EXPECT_EQ(velmrn::current_image, 77);
    EXPECT_EQ(velmrn::slot_count, slots);
}

TEST(DisplayBitmap, OneToOneOnTrueColourShowsEveryDepthExactly) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    struct Case {
        int bits;
        uint32_t (*pattern)(int, int);
    } cases[] = {{24, color_pattern}, {8, index_pattern}, {4, nibble_pattern}, {1, bit_pattern}};
    const std::vector<uint32_t> pal = colorful_palette();
    for (const Case& k : cases) {
        // 37 pixels do not fill whole units at any of the depths: 111 bytes at 24 bits, 18 and a
        // half at 4 bits, 4 bytes and 5 bits at 1 bit. Errors in row padding or in the last
        // partial byte therefore show.
        Image img(make_image(37, 23, k.bits, k.pattern, pal));
        ASSERT_GE(img.h, 0);
        Canvas c(37, 23);
        IMG_BITMAP_PALETTE(img.h, c.dc);
        EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 37, 23), 0);
        Rgb rgb = image_rgb(img.h);
        // Wrong pixels are counted and checked once, so that a failure gives one message per depth
        // instead of one per pixel.
        int bad = 0;
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                const uint8_t* p = &rgb.pixels[(size_t(y) * 37 + size_t(x)) * 3];
                if (c.at(x, y) != RGB(p[0], p[1], p[2])) ++bad;
            }
        EXPECT_EQ(bad, 0) << k.bits << " bits";
    }
}

TEST(DisplayBitmap, ZoomedDrawPicksNearestPixelsAcrossBands) {
    // 100 x 100 at 1000 x 1000: 28 bands of 35 rows and one of 20 at the top.
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(1024, 768, 24));
    const std::vector<uint32_t> pal = colorful_palette();
    // Each source row fills ten destination rows but a band has 35, so the second band from the
    // bottom starts in the middle of source row 3. A resampler that restarted its row count with
    // the band would fail here.
    Image img(make_image(100, 100, 8, index_pattern, pal));
    Canvas c(1000, 1000);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 1000, 1000), 0);
    int bad = 0;
    for (int y = 0; y < 1000; ++y)
        for (int x = 0; x < 1000; x += 7) {
            int sx, sy;
            // The columns are sampled in steps of 7, which shares no factor with the ten-pixel
            // blocks, so the samples fall on all offsets within a block while GetPixel is called
            // far less often.
            source_of(x, y, 1000, 1000, 0, 0, 100, 100, 100, &sx, &sy);
            if (c.at(x, y) != rgb_ref(pal[index_pattern(sx, sy)])) ++bad;
        }
    EXPECT_EQ(bad, 0);
    // Every source pixel gets its ten rows and columns, the top row and the
    // right column included.
    EXPECT_EQ(c.at(999, 0), rgb_ref(pal[index_pattern(99, 0)]));
    EXPECT_EQ(c.at(990, 9), rgb_ref(pal[index_pattern(99, 0)]));
    // One pixel in from both edges of the corner block: x = 989 gives column 98, and y = 10 is j =
    // 989, stored row 98, picture row 1.
    EXPECT_EQ(c.at(989, 10), rgb_ref(pal[index_pattern(98, 1)]));
}

TEST(DisplayBitmap, CropRectangleIsWhatIsDrawn) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    Image img(make_image(40, 30, 24, color_pattern));
    // The arguments are left, top, width and height, with top counted from the picture's top row.
    // The 20 x 10 crop is then enlarged 3 times across and 2.5 times down.
    ASSERT_EQ(IMG_SET_CROPRECT(img.h, 5, 7, 20, 10), 0);
    Canvas c(60, 25);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 60, 25), 0);
    int bad = 0;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 60; ++x) {
            int sx, sy;
            source_of(x, y, 60, 25, 5, 7, 20, 10, 30, &sx, &sy);
            if (c.at(x, y) != rgb_ref(color_pattern(sx, sy))) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

TEST(DisplayBitmap, CropOutsideTheImageStaysInsideIt) {
    Canvas c(30, 30);
    Image img(make_image(10, 10, 8, index_pattern));
    // Setting a rectangle that lies outside the 10 x 10 image succeeds, so it is the draw that has
    // to bring it back within the image.
    ASSERT_EQ(IMG_SET_CROPRECT(img.h, -50, 400, 3000, 2000), 0);
    EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 30, 30), 0);
    // An empty crop, and below it an empty destination, count as success with nothing to scale;
    // neither may lead to a division by zero or an error code.
    ASSERT_EQ(IMG_SET_CROPRECT(img.h, 0, 0, 0, 10), 0);
    EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 30, 30), 0);
    EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 0, 30), 0);
}

// A picture wider than 32 767 pixels is drawn from its whole width.
TEST(DisplayBitmap, PictureWiderThan32767PixelsIsDrawn) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    // 40000 does not fit in 16 signed bits and would wrap to -25536, so the width must be kept
    // wider inside the draw. The destination of 400 takes each hundredth source pixel.
    Image img(make_image(40000, 2, 24, color_pattern));
    Canvas c(400, 2);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 400, 2), 0);
    int bad = 0;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 400; ++x)
            if (c.at(x, y) != rgb_ref(color_pattern(x * 100, y))) ++bad;
    EXPECT_EQ(bad, 0);
}

// Kept from the original resampler: a 4-bit image's rows are read from the
// even pixel at or before the crop's left edge.
TEST(DisplayBitmap, FourBitCropStartsAtEvenPixel) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    const std::vector<uint32_t> pal = colorful_palette();
    Image img(make_image(16, 4, 4, nibble_pattern, pal));
    ASSERT_EQ(IMG_SET_CROPRECT(img.h, 3, 0, 8, 4), 0);
    Canvas c(8, 4);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 8, 4), 0);
    // Two pixels share a byte, so a crop from column 3 is read from column 2, the start of that
    // byte. At 1:1 the eight pixels show columns 2 to 9, not 3 to 10.
    for (int x = 0; x < 8; ++x) EXPECT_EQ(c.at(x, 0), rgb_ref(pal[nibble_pattern(2 + x, 0)])) << x;
}

TEST(DisplayBitmap, OneBitCropKeepsItsBitOffset) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    Image img(make_image(32, 4, 1, bit_pattern));
    // Column 5 lies inside the first byte. Unlike the 4-bit case, the start is not moved back to a
    // byte border, so the 20 pixels are columns 5 to 24, spread over four source bytes.
    ASSERT_EQ(IMG_SET_CROPRECT(img.h, 5, 0, 20, 4), 0);
    Canvas c(20, 4);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 20, 4), 0);
    for (int x = 0; x < 20; ++x) EXPECT_EQ(c.at(x, 1), bit_pattern(5 + x, 1) ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x;
}

TEST(DisplayBitmap, TrueColourOn256ColoursUsesOnly332Colours) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(640, 480, 8));
    Image img(make_image(64, 48, 24, color_pattern));
    Canvas c(64, 48);
    IMG_BITMAP_PALETTE(img.h, c.dc);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 64, 48), 0);

    // The same picture quantised to 3-3-2 by hand and drawn as an 8-bit DIB.
    std::vector<uint8_t> dib(40 + 1024 + 64 * 48);
    // The buffer is a packed DIB: 40 bytes of header, 256 table entries of 4 bytes, then the
    // pixels from offset 1064. A row of 64 bytes is already a multiple of 4 and needs no padding.
    BITMAPINFOHEADER h{40, 64, 48, 1, 8, BI_RGB, 64 * 48, 0, 0, 0, 0};
    memcpy(dib.data(), &h, 40);
    std::set<COLORREF> allowed;
    for (int i = 0; i < 256; ++i) {
        uint8_t* q = &dib[40 + size_t(i) * 4];
        // Index bits 0-1 are blue, 2-4 green and 5-7 red, each stretched over 0 to 255. Index 0xCC
        // has red 6, green 3 and blue 0, which gives 218, 109 and 0.
        q[0] = uint8_t((i & 3) * 255 / 3);
        q[1] = uint8_t(((i >> 2) & 7) * 255 / 7);
        q[2] = uint8_t(((i >> 5) & 7) * 255 / 7);
        allowed.insert(RGB(q[2], q[1], q[0]));
    }
    // The system palette keeps its first and last ten entries for the static colours. A 3-3-2
    // colour can be mapped to one of them, so they are allowed in the result too.
    PALETTEENTRY statics[20];
    GetSystemPaletteEntries(c.dc, 0, 10, statics);
    GetSystemPaletteEntries(c.dc, 246, 10, statics + 10);
    for (const PALETTEENTRY& e : statics) allowed.insert(RGB(e.peRed, e.peGreen, e.peBlue));
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            const uint32_t v = color_pattern(x, y);
            const int r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
            // DIB rows run from the bottom up, hence 47 - y. The colour 200, 100, 50 becomes 0xC0
            // | 0x0C | 0 = 0xCC.
            dib[40 + 1024 + size_t(47 - y) * 64 + size_t(x)] = uint8_t((r & 0xE0) | ((g >> 3) & 0x1C) | (b >> 6));
        }
    Canvas ref(64, 48);
    // Both canvases get the same palette before drawing. raw() compares system palette indices,
    // which mean the same on both only if their colours were mapped under the same palette.
    IMG_BITMAP_PALETTE(img.h, ref.dc);
    StretchDIBits(ref.dc, 0, 0, 64, 48, 0, 0, 64, 48, dib.data() + 1064, reinterpret_cast<BITMAPINFO*>(dib.data()),
                  DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.raw(), ref.raw());
    int outside = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) outside += allowed.count(c.at(x, y)) ? 0 : 1;
    EXPECT_EQ(outside, 0);
}

TEST(DisplayBitmap, SixteenColourDitherRunsOnAcrossBands) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(640, 480, 4));
    // 24 bits, 1000 wide: 12 rows a band, so 40 rows make four bands.
    const int W = 1000, H = 40;
    Image img(make_image(W, H, 24, color_pattern));
    // Twelve rows are not a multiple of the dither's eight, so the second band has to start at
    // matrix row 4. If the phase began anew in each band, the comparison below would fail from
    // there on.
    ASSERT_EQ(velmrn::plan_bands(W, H, 24).rows, 12);
    Canvas c(W, H);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, int16_t(W), int16_t(H)), 0);

    // The ordered dither by hand: Bayer row (row from the bottom & 7).
    static const uint8_t bayer[64] = {4,  128, 32, 160, 8,  136, 40, 168, 192, 64,  224, 96,  200, 72,  232, 104,
                                      48, 176, 16, 144, 56, 184, 24, 152, 240, 112, 208, 80,  248, 120, 216, 88,
                                      12, 140, 44, 172, 4,  132, 36, 164, 204, 76,  236, 108, 196, 68,  228, 100,
                                      60, 188, 28, 156, 52, 180, 20, 148, 252, 124, 220, 92,  244, 116, 212, 84};
    // Two pixels to a byte, rounded up to a multiple of 4: 1000 pixels take 500 bytes.
    const int rb = ((W + 1) / 2 + 3) & ~3;
    std::vector<uint8_t> dib(40 + 64 + size_t(rb) * H, 0);
    BITMAPINFOHEADER h{40, W, H, 1, 4, BI_RGB, 0, 0, 0, 0, 0};
    memcpy(dib.data(), &h, 40);
    for (int i = 0; i < 16; ++i) {
        // Bits 0, 1 and 2 of the index switch red, green and blue on, and bit 3 selects the bright
        // set: index 3 is 200, 200, 0 and index 11 is 255, 255, 0. Indices 0 and 8 are both black.
        const uint8_t v = i < 8 ? 200 : 255;
        uint8_t* q = &dib[40 + size_t(i) * 4];
        q[2] = (i & 1) ? v : 0;
        q[1] = (i & 2) ? v : 0;
        q[0] = (i & 4) ? v : 0;
    }
    for (int j = 0; j < H; ++j) {
        const int y = H - 1 - j;
        for (int x = 0; x < W; ++x) {
            const uint32_t v = color_pattern(x, y);
            const unsigned r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
            // The weights add up to 127, not 128, so full white gives a gray of 253.
            const int G = int((38 * r + 75 * g + 14 * b) >> 7);
            // The bright bit needs a gray 40 above the threshold, clamped at 0 so that the
            // unsigned comparison below does not see a wrapped value. The smallest threshold is 4,
            // so a dark pixel does not get the bit.
            const unsigned K = unsigned(G > 40 ? G - 40 : 0);
            // The matrix row follows j, counted from the bottom of the whole picture, and not y or
            // the row within a band.
            const unsigned T = bayer[8 * (j & 7) + (x & 7)];
            // For the colour 200, 100, 50 the gray is 123 and K is 83. At threshold 64 the bright,
            // green and red bits are set, giving 11; at threshold 128 red alone is left, giving 1.
            const unsigned idx = (K >= T ? 8 : 0) | (b >= T ? 4 : 0) | (g >= T ? 2 : 0) | (r >= T ? 1 : 0);
            // The left pixel of a pair goes in the high nibble. The nibbles are joined with OR, so
            // the buffer has to start out zeroed.
            dib[104 + size_t(j) * size_t(rb) + size_t(x / 2)] |= uint8_t((x & 1) ? idx : idx << 4);
        }
    }
    Canvas ref(W, H);
    StretchDIBits(ref.dc, 0, 0, int16_t(W), int16_t(H), 0, 0, int16_t(W), int16_t(H), dib.data() + 104,
                  reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY);
    EXPECT_EQ(c.raw(), ref.raw());
}

TEST(DisplayBitmap, MonochromeDisplayDiffusesLikeTheStuckiOperation) {
    // On a monochrome display at 1:1 the Stucki dither of the display gives
    // the same bits as the image operation's, band borders included.
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(640, 480, 1));
    const int W = 4000, H = 200;  // 73 rows a band
    const std::vector<uint32_t> pal = colorful_palette();
    Image img(make_image(W, H, 8, index_pattern, pal));
    Canvas c(W, H);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, int16_t(W), int16_t(H)), 0);
    // The operation changes the image in place, so the draw has to come before it; otherwise it
    // would dither a picture that is already black and white.
    ASSERT_EQ(IMG_DIFFUSION_MONO(img.h), 0);
    Rgb want = image_rgb(img.h);
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            bad += (c.at(x, y) == RGB(255, 255, 255)) != (want.pixels[(size_t(y) * W + size_t(x)) * 3] == 255);
    EXPECT_EQ(bad, 0);
}

TEST(DisplayBitmap, MidGrayOnMonochromeIsHalfWhite) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(640, 480, 1));
    // 128 of 255 is just over half, so about 5020 of the 10 000 pixels should be white. The
    // tolerance of 250 leaves room for error lost at the edges.
    Image img(make_image(100, 100, 8, [](int, int) { return 128u; }));
    Canvas c(100, 100);
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 100, 100), 0);
    int white = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) white += c.at(x, y) == RGB(255, 255, 255);
    EXPECT_NEAR(white, 5000, 250);
}

TEST(DisplayBitmap, UpwardAxisGivesNegativeHeightAndRestoresTheSlot) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    const int W = 2000, H = 50;  // 6 rows a band: eight bands and a last of 2 rows
    Image img(make_image(W, H, 24, color_pattern));
    Canvas c(W, H), ref(W, H);
    for (HDC dc : {c.dc, ref.dc}) {
        // With a viewport extent of -H and an origin of H, logical row y lands at device row H -
        // y, so y grows upwards. Both canvases get the same mapping, because the reference draw
        // has to go through it too.
        SetMapMode(dc, MM_ANISOTROPIC);
        SetWindowExt(dc, int16_t(W), int16_t(H));
        SetViewportExt(dc, int16_t(W), int16_t(-H));
        SetViewportOrg(dc, 0, int16_t(H));
    }
    ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, int16_t(W), int16_t(H)), 0);
    velmrn::ImageSlot* s = velmrn::slot_of(img.h);
    // The slot holds the rectangle the caller asked for, not that of the last band, although the
    // draw was done in nine pieces.
    EXPECT_EQ(s->disp_x, 0);
    EXPECT_EQ(s->disp_y, 0);
    EXPECT_EQ(s->disp_w, W);
    EXPECT_EQ(s->disp_h, H);
    // The caller's mapping mode, extent and origin must come through the draw unchanged. The calls
    // return x in the low word and y in the high word.
    EXPECT_EQ(GetMapMode(c.dc), MM_ANISOTROPIC);
    EXPECT_EQ(GetViewportExt(c.dc), MAKELONG(WORD(W), WORD(-H)));
    EXPECT_EQ(GetViewportOrg(c.dc), MAKELONG(0, WORD(H)));

    // One StretchDIBits of the whole image over the same rectangle.
    int16_t w, h, bits;
    HGLOBAL block = HGLOBAL(IMG_BITMAP_INFO(img.h, &w, &h, &bits));
    // The block is a packed DIB. At 24 bits it has no colour table, so the pixels follow the
    // 40-byte header directly.
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    StretchDIBits(ref.dc, 0, 0, int16_t(W), int16_t(H), 0, 0, int16_t(W), int16_t(H), p + 40,
                  reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS, SRCCOPY);
    GlobalUnlock(block);
    EXPECT_EQ(c.raw(), ref.raw());
    // The picture's top row is at the device's bottom.
    SetMapMode(c.dc, MM_TEXT);
    // GetPixel takes logical coordinates, and the viewport origin outlives the change to MM_TEXT.
    // Left at H, it would shift the reads below by the whole height.
    SetViewportOrg(c.dc, 0, 0);
    EXPECT_EQ(c.at(3, H - 1), rgb_ref(color_pattern(3, 0)));
}

TEST(DisplayDdb, DibToDdbDrawsAsDisplayBitmapOnEveryScreenDepth) {
    ScreenGuard guard;
    const std::vector<uint32_t> pal = colorful_palette();
    struct Source {
        int bits;
        uint32_t (*pattern)(int, int);
    } sources[] = {{24, color_pattern}, {8, index_pattern}, {4, nibble_pattern}, {1, bit_pattern}};
    for (int depth : {1, 4, 8, 16, 24}) {
        ASSERT_TRUE(gdi::screen_init(640, 480, depth));
        for (const Source& src : sources) {
            Image img(make_image(53, 41, src.bits, src.pattern, pal));
            // The bitmap takes its depth from the screen at this moment, so the image and the
            // bitmap are made anew for each depth.
            const int16_t ddb = IMG_DIB_TO_DDB(img.h, 53, 41);
            ASSERT_GT(ddb, 0);
            BITMAP bm{};
            ASSERT_TRUE(GetObject(HBITMAP(ddb), sizeof bm, &bm));
            EXPECT_EQ(bm.bmWidth, 53);
            EXPECT_EQ(bm.bmHeight, 41);
            EXPECT_EQ(bm.bmBitsPixel, depth);
            // The canvas a receives the finished device bitmap and b a direct draw at the same
            // size. Equal raw rows mean that both ways choose the same device pixels, not just
            // similar colours.
            Canvas a(53, 41), b(53, 41);
            EXPECT_EQ(IMG_DISPLAY_DDB(HBITMAP(ddb), a.dc, 0, 0), 0);
            IMG_BITMAP_PALETTE(img.h, b.dc);
            EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, b.dc, 0, 0, 53, 41), 0);
            EXPECT_EQ(a.raw(), b.raw()) << "screen " << depth << ", image " << src.bits;
            DeleteObject(HBITMAP(ddb));
        }
    }
}

// A screen shows only part of a large picture: draws clipped to a part and
// device bitmaps shown a part at a time give exactly the pixels of the draw
// of the whole, on every depth whose pixels come from their own source pixel
// (the 16-colour dither's phase included), at 1:1 and resampled.
TEST(DisplayParts, DrawnInPartsMatchesTheWholeOnEveryScreenDepth) {
    ScreenGuard guard;
    const std::vector<uint32_t> pal = colorful_palette();
    struct Source {
        int bits;
        uint32_t (*pattern)(int, int);
    } sources[] = {{24, color_pattern}, {8, index_pattern}, {4, nibble_pattern}, {1, bit_pattern}};
    // The crop below is 601 x 70, so the first size is drawn 1:1, the second enlarged about 1.3
    // times and the third reduced to about 0.7.
    struct Size {
        int w, h;
    } sizes[] = {{601, 70}, {781, 91}, {420, 49}};
    // Depth 1 is left out: error diffusion makes a pixel depend on its neighbours, so a clipped
    // draw need not repeat the dots of the whole.
    for (int depth : {4, 8, 16, 24}) {
        ASSERT_TRUE(gdi::screen_init(640, 480, depth));
        for (const Source& src : sources)
            for (const Size& size : sizes) {
                const int W = size.w, H = size.h;
                Image img(make_image(611, 75, src.bits, src.pattern, pal));
                // The odd left edge brings in the special starts too: a 4-bit image is read from
                // column 2, and a 1-bit image starts inside a byte.
                IMG_SET_CROPRECT(img.h, 3, 2, 601, 70);
                Canvas whole(W, H);
                IMG_BITMAP_PALETTE(img.h, whole.dc);
                ASSERT_EQ(IMG_DISPLAY_BITMAP(img.h, whole.dc, 0, 0, int16_t(W), int16_t(H)), 0);
                // Cells of odd sizes and places, drawn out of order.
                const int xs[] = {0, 3, 258, W}, ys[] = {H - 1, H, 0, 1, 17, H - 1};
                Canvas drawn(W, H), shown(W, H);
                const int16_t ddb = IMG_DIB_TO_DDB(img.h, int16_t(W), int16_t(H));
                ASSERT_GT(ddb, 0);
                // Each yi names the strip from ys[yi] to ys[yi + 1]: the last row, the first row,
                // rows 1 to 16, then the rest. Index 1 is skipped because its pair, H and 0, is
                // not a strip. Together with the three columns the cells cover the canvas once.
                for (int yi : {0, 2, 3, 4})
                    for (int xi : {2, 0, 1}) {
                        const int top = ys[yi], bottom = ys[yi + 1];
                        for (Canvas* c : {&drawn, &shown}) {
                            // IntersectClipRect can only shrink the clip region. Without the save
                            // and restore around each cell, the second cell would be cut against
                            // the first and nothing more would be drawn.
                            const int saved = SaveDC(c->dc);
                            IntersectClipRect(c->dc, int16_t(xs[xi]), int16_t(top), int16_t(xs[xi + 1]),
                                              int16_t(bottom));
                            if (c == &drawn) {
                                IMG_BITMAP_PALETTE(img.h, c->dc);
                                IMG_DISPLAY_BITMAP(img.h, c->dc, 0, 0, int16_t(W), int16_t(H));
                            } else {
                                IMG_DISPLAY_DDB(HBITMAP(ddb), c->dc, 0, 0);
                            }
                            RestoreDC(c->dc, int16_t(saved));
                        }
                    }
                const std::string what = "screen " + std::to_string(depth) + ", image " + std::to_string(src.bits) +
                                         ", " + std::to_string(W) + " x " + std::to_string(H);
                EXPECT_EQ(drawn.raw(), whole.raw()) << what;
                EXPECT_EQ(shown.raw(), whole.raw()) << what;
                DeleteObject(HBITMAP(ddb));
            }
    }
}

// A device bitmap holds the picture as it was when it was made, although its
// pixels are drawn when shown: changing or deleting the image, or realising
// another palette, after it was made (and after part of it was shown) does
// not change what it shows.
TEST(DisplayParts, DeviceBitmapKeepsWhatItWasMadeOf) {
    ScreenGuard guard;
    const std::vector<uint32_t> pal = colorful_palette();
    std::vector<PALETTEENTRY> other_entries(200);
    for (size_t i = 0; i < other_entries.size(); ++i)
        other_entries[i] = PALETTEENTRY{BYTE(i), BYTE(255 - i), BYTE(i * 3), 0};
    // LOGPALETTE declares a single entry, so the block is sized by hand: two words of version and
    // count, then 4 bytes for each of the 200 entries.
    std::vector<uint8_t> lp_block(4 + other_entries.size() * 4);
    auto* lp = reinterpret_cast<LOGPALETTE*>(lp_block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(other_entries.size());
    memcpy(lp->palPalEntry, other_entries.data(), other_entries.size() * 4);
    enum Change { Invert, Delete, OtherPalette };
    for (int depth : {8, 24})
        for (int bits : {24, 8})
            for (Change change : {Invert, Delete, OtherPalette}) {
                ASSERT_TRUE(gdi::screen_init(640, 480, depth));
                Image img(make_image(300, 60, bits, bits == 24 ? color_pattern : index_pattern, pal));
                Canvas before(300, 60), shown(300, 60);
                IMG_BITMAP_PALETTE(img.h, before.dc);
                IMG_DISPLAY_BITMAP(img.h, before.dc, 0, 0, 300, 60);
                const int16_t ddb = IMG_DIB_TO_DDB(img.h, 300, 60);
                ASSERT_GT(ddb, 0);
                const int saved = SaveDC(shown.dc);
                // A strip of 20 x 1 pixels is shown before the change. The full draw later must
                // match both where pixels were already produced and where they were not.
                IntersectClipRect(shown.dc, 10, 20, 30, 21);
                IMG_DISPLAY_DDB(HBITMAP(ddb), shown.dc, 0, 0);
                RestoreDC(shown.dc, int16_t(saved));
                HPALETTE other = 0;
                HDC screen = GetDC(0);
                switch (change) {
                case Invert:
                    ASSERT_EQ(IMG_INVERT_BITMAP(img.h), 0);
                    break;
                case Delete:
                    IMG_DELETE_BITMAP(img.h);
                    // The handle is gone now; -1 keeps the destructor of img from deleting it a
                    // second time.
                    img.h = -1;
                    break;
                case OtherPalette:
                    other = CreatePalette(lp);
                    // FALSE selects it as a foreground palette, so realising it may take over the
                    // system palette's free entries. On the 8-bit screen that is what could
                    // disturb the colours of the existing bitmap.
                    SelectPalette(screen, other, FALSE);
                    RealizePalette(screen);
                    break;
                }
                IMG_DISPLAY_DDB(HBITMAP(ddb), shown.dc, 0, 0);
                EXPECT_EQ(shown.raw(), before.raw()) << depth << "/" << bits << "/" << change;
                // The default palette is selected in all three cases, so that other is no longer
                // in use by the screen DC when it is deleted.
                SelectPalette(screen, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
                ReleaseDC(0, screen);
                if (other) DeleteObject(other);
                DeleteObject(HBITMAP(ddb));
            }
}

TEST(DisplayDdb, DisplayDdbCopiesAtItsOwnSize) {
    Canvas c(20, 20);
    PatBlt(c.dc, 0, 0, 20, 20, BLACKNESS);
    HBITMAP bm = CreateCompatibleBitmap(c.screen, 4, 3);
    HDC m = CreateCompatibleDC(c.screen);
    HGDIOBJ old = SelectObject(m, bm);
    PatBlt(m, 0, 0, 4, 3, WHITENESS);
    // A bitmap can be selected in one memory DC at a time, so it is taken out of m before
    // IMG_DISPLAY_DDB gets it.
    SelectObject(m, old);
    DeleteDC(m);
    EXPECT_EQ(IMG_DISPLAY_DDB(bm, c.dc, 5, 6), 0);
    // A 4 x 3 bitmap at (5, 6) covers columns 5 to 8 and rows 6 to 8. (8, 8) is its last pixel;
    // (9, 8) and (8, 9) lie just outside and must stay black.
    EXPECT_EQ(c.at(5, 6), RGB(255, 255, 255));
    EXPECT_EQ(c.at(8, 8), RGB(255, 255, 255));
    EXPECT_EQ(c.at(9, 8), RGB(0, 0, 0));
    EXPECT_EQ(c.at(8, 9), RGB(0, 0, 0));
    DeleteObject(bm);
}

TEST(DisplayDdb, CreateHandleFromDdbRoundTrips) {
    ScreenGuard guard;
    const std::vector<uint32_t> pal = colorful_palette();
    struct Case {
        int screen, bits, want_bits;
        uint32_t (*pattern)(int, int);
        bool colorful;
    } cases[] = {
        {24, 24, 24, color_pattern, false},
        {16, 8, 24, index_pattern, true},  // 16-bit display bitmaps come back as 24 bits
        {1, 1, 1, bit_pattern, false},     // black and white
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(gdi::screen_init(320, 200, k.screen));
        Image img(make_image(29, 17, k.bits, k.pattern, k.colorful ? pal : std::vector<uint32_t>{}));
        const int16_t ddb = IMG_DIB_TO_DDB(img.h, 29, 17);
        ASSERT_GT(ddb, 0);
        Image back(IMG_CREATE_HANDLE_DDB(HBITMAP(ddb), 0));
        ASSERT_GE(back.h, 0) << k.screen;
        int16_t w, h, bits;
        IMG_BITMAP_INFO(back.h, &w, &h, &bits);
        EXPECT_EQ(w, 29);
        EXPECT_EQ(h, 17);
        EXPECT_EQ(bits, k.want_bits);
        Rgb a = image_rgb(img.h), b = image_rgb(back.h);
        if (k.screen == 16) {
            // 5-5-5 keeps the top five bits of each component.
            int bad = 0;
            for (size_t i = 0; i < a.pixels.size(); ++i) bad += (a.pixels[i] >> 3) != (b.pixels[i] >> 3);
            EXPECT_EQ(bad, 0);
        } else {
            EXPECT_EQ(a, b) << k.screen;
        }
        DeleteObject(HBITMAP(ddb));
    }
    // A null bitmap gives an error code and no image.
    EXPECT_EQ(IMG_CREATE_HANDLE_DDB(0, 0), IMG_ERR_NO_BITMAP);
}

TEST(DisplayDdb, CreateHandleFromDdbReadsThroughThePalette) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 8));
    std::vector<uint32_t> pal(256);
    // Green is 255 - i, so the entries all differ and each index can be told from the colour that
    // comes back.
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2);
    Image img(make_image(
        16, 16, 8, [](int x, int y) { return uint32_t((x + 16 * y) % 100); }, pal));
    const int16_t ddb = IMG_DIB_TO_DDB(img.h, 16, 16);
    ASSERT_GT(ddb, 0);
    // An 8-bit device bitmap holds only indices, so the palette it was drawn with is passed along
    // to turn them back into colours.
    Image back(IMG_CREATE_HANDLE_DDB(HBITMAP(ddb), velmrn::slot_of(img.h)->h_palette));
    ASSERT_GE(back.h, 0);
    int16_t w, h, bits;
    IMG_BITMAP_INFO(back.h, &w, &h, &bits);
    EXPECT_EQ(bits, 8);
    // 100 colours fit the free entries of the system palette: all exact.
    EXPECT_EQ(image_rgb(img.h), image_rgb(back.h));
    DeleteObject(HBITMAP(ddb));
}

namespace {

// A picture printed as the printout maps a window of w x h client pixels:
// isotropic, the client area filling the page's width or height.
bool print_picture(const char* driver, const std::string& path, int16_t image, int w, int h) {
    HDC dc = CreateDC(driver, "Printer", "FILE:", nullptr);
    if (!dc) return false;
    DOCINFO di{sizeof(DOCINFO), "picture", path.c_str()};
    // The steps are chained so that a failed one stops those after it, while DeleteDC below still
    // runs.
    bool ok = StartDoc(dc, &di) > 0 && StartPage(dc) > 0;
    SetMapMode(dc, MM_ISOTROPIC);
    // In MM_ISOTROPIC the window extent has to be set before the viewport extent, because GDI
    // shrinks the viewport to keep the units square. For 64 x 48 on a 2400 x 3150 page the scale
    // is 37.5, limited by the width.
    SetWindowExt(dc, int16_t(w), int16_t(h));
    SetViewportExt(dc, GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES));
    IMG_BITMAP_PALETTE(image, dc);
    ok = ok && IMG_DISPLAY_BITMAP(image, dc, 0, 0, int16_t(w), int16_t(h)) == 0;
    ok = ok && EndPage(dc) > 0 && EndDoc(dc) > 0;
    DeleteDC(dc);
    return ok;
}

// A PBM (P4) or PPM (P6) file: width, height and one value per pixel
// (PBM: 1 = white; PPM: 0xRRGGBB).
struct Page {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

Page read_netpbm(const std::string& path) {
    Page p;
    FILE* f = fopen(path.c_str(), "rb");
    // A file that cannot be opened gives a page of 0 x 0, which the size checks in the tests catch
    // before they read a pixel.
    if (!f) return p;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) data.insert(data.end(), buf, buf + n);
    fclose(f);
    size_t pos = 0;
    // Returns the next word of the header, skipping white space and # comments before it. It stops
    // at the white space after the word without consuming it.
    auto token = [&]() {
        std::string t;
        while (pos < data.size()) {
            if (data[pos] == '#') {
                while (pos < data.size() && data[pos] != '\n') ++pos;
            } else if (isspace(data[pos])) {
                if (!t.empty()) break;
                ++pos;
            } else {
                t += char(data[pos++]);
            }
        }
        return t;
    };
    const std::string magic = token();
    p.w = std::stoi(token());
    p.h = std::stoi(token());
    if (magic == "P6") token();  // maxval
    // Exactly one white-space byte separates the header from the pixels. Skipping more would lose
    // pixel bytes that happen to have the value of a space or newline.
    ++pos;
    p.px.resize(size_t(p.w) * size_t(p.h));
    if (magic == "P4") {
        const size_t rb = size_t(p.w + 7) / 8;
        for (int y = 0; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const size_t i = pos + size_t(y) * rb + size_t(x / 8);
                // PBM stores 1 for black, so the bit is inverted, leftmost pixel in the top bit.
                // Pixels past the end of a short file read as 0, black, and so do not pass for
                // paper.
                p.px[size_t(y) * size_t(p.w) + size_t(x)] = i < data.size() && !(data[i] & (0x80 >> (x % 8))) ? 1 : 0;
            }
    } else {
        for (size_t i = 0; i < p.px.size() && pos + 3 * i + 2 < data.size(); ++i)
            p.px[i] = uint32_t(data[pos + 3 * i]) << 16 | uint32_t(data[pos + 3 * i + 1]) << 8 | data[pos + 3 * i + 2];
    }
    return p;
}

uint32_t block_color(int bx, int by) {
    static const uint32_t colors[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
                                      0xFF00FF, 0x000000, 0xFFFFFF, 0x808080, 0x804020};
    // A step right moves one colour on and a step down three, so touching blocks differ. Block (7,
    // 5) is 22 % 10 = 2, blue.
    return colors[(bx + 3 * by) % 10];
}

}  // namespace

TEST(DisplayPrint, PostScriptPageShowsThePicture) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript not installed";
    // 8 x 6 blocks of 8 x 8 pixels; at 30 dpi each image pixel is 3.75 page pixels.
    Image img(make_image(64, 48, 24, [](int x, int y) { return block_color(x / 8, y / 8); }));
    const std::string ps = temp_path("page.ps"), ppm = temp_path("page.ppm");
    ASSERT_TRUE(print_picture("PSCRIPT", ps, img.h, 64, 48));
    ASSERT_EQ(run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r30 -sOutputFile=" + ppm + " " + ps), 0);
    Page page = read_netpbm(ppm);
    ASSERT_EQ(page.w, 255);
    ASSERT_EQ(page.h, 330);
    for (int by = 0; by < 6; ++by)
        for (int bx = 0; bx < 8; ++bx) {
            // This is the centre of a block, far from its blurred edges. The 7.5 is the page's
            // unprintable margin, a quarter inch at 30 dpi; block 0 is 30 page pixels wide and is
            // read at 22.
            const int x = int(7.5 + (bx * 8 + 4) * 3.75), y = int(7.5 + (by * 8 + 4) * 3.75);
            const uint32_t got = page.at(x, y), want = block_color(bx, by);
            for (int s = 0; s < 24; s += 8)
                EXPECT_NEAR(int((got >> s) & 255), int((want >> s) & 255), 3) << bx << "," << by;
        }
    EXPECT_EQ(page.at(5, 250), 0xFFFFFFu);  // below the picture: paper
}

TEST(DisplayPrint, PostScriptGetsGrayNotDots) {
    if (!have_program("gs")) GTEST_SKIP() << "Ghostscript not installed";
    Image img(make_image(64, 48, 8, [](int, int) { return 128u; }));
    const std::string ps = temp_path("gray.ps"), ppm = temp_path("gray.ppm");
    ASSERT_TRUE(print_picture("PSCRIPT", ps, img.h, 64, 48));
    ASSERT_EQ(run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r30 -sOutputFile=" + ppm + " " + ps), 0);
    Page page = read_netpbm(ppm);
    ASSERT_GT(page.w, 0);
    int off = 0;
    // The picture spans 7.5 to 247.5 across and 7.5 to 187.5 down, so these limits keep clear of
    // its edges. Inside, each pixel must be exactly gray 128; a dithered picture would bring in
    // black and white ones.
    for (int y = 10; y < 185; ++y)
        for (int x = 10; x < 245; ++x) off += page.at(x, y) != 0x808080u;
    EXPECT_EQ(off, 0);
}

TEST(DisplayPrint, RasterPrinterPageIsDitheredWithTheLaserCurve) {
    // Left half black, right half white, middle band gray 128: on the
    // 300-dpi printer they enter the dither as 24, 244 and 198. The dither's
    // truncated error shares keep less than the whole error, so black keeps
    // a few white dots and 244 turns all white.
    Image img(make_image(64, 48, 8, [](int x, int y) { return y >= 16 && y < 32 ? 128u : x < 32 ? 0u : 255u; }));
    const std::string pbm = temp_path("page.pbm");
    ASSERT_TRUE(print_picture("MONO300", pbm, img.h, 64, 48));
    Page page = read_netpbm(pbm);
    ASSERT_EQ(page.w, 2400);
    ASSERT_EQ(page.h, 3150);
    // The picture covers 2400 x 1800 dots, 37.5 dots an image pixel.
    auto white_share = [&](int x0, int y0, int x1, int y1) {
        // PBM pixels are 1 for white, so their sum is the number of white dots. The rectangle
        // excludes its right and bottom limits and must not be empty.
        int white = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) white += int(page.at(x, y));
        return double(white) / double((x1 - x0) * (y1 - y0));
    };
    // The borders between areas lie at dot 1200 across and dots 600 and 1200 down. The samples
    // stay 40 dots away from them, so error carried over from a neighbouring area hardly counts.
    const double black = white_share(40, 40, 1160, 560), white = white_share(1240, 40, 2360, 560),
                 gray = white_share(40, 640, 2360, 1160);
    // The entry values set the expected shares: 24 / 255 is about 0.09 white for black, and 198 /
    // 255 about 0.78 for gray. The limits leave room on both sides for the error that the dither
    // drops.
    EXPECT_GT(black, 0.03);  // without the curve black would have no white dot
    EXPECT_LT(black, 0.12);
    EXPECT_GT(white, 0.99);
    EXPECT_GT(gray, 0.70);  // without the curve gray 128 would give half
    EXPECT_LT(gray, 0.85);
    EXPECT_NEAR(white_share(40, 1880, 2360, 3100), 1.0, 1e-9);  // paper below the picture
}

TEST(DisplayClipboard, EmptyClipboardWritesNoFile) {
    user::clipboard_reset();
    const std::string path = temp_path("empty.bmp");
    EXPECT_EQ(IMG_SAVE_CLIPBOARD(path.c_str(), 0), IMG_ERR_NO_BITMAP);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    // The clipboard is held open for one window while the save asks for it on behalf of another,
    // so it cannot be opened and the call reports that there is no bitmap.
    ASSERT_TRUE(OpenClipboard(0x55));
    EXPECT_EQ(IMG_SAVE_CLIPBOARD(path.c_str(), 0x66), IMG_ERR_NO_BITMAP);  // held by another window
    CloseClipboard();
}

TEST(DisplayClipboard, SavesTheClipboardDibAndBitmap) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 24));
    user::clipboard_reset();
    const std::vector<uint32_t> pal = colorful_palette();
    for (int bits : {8, 24, 4}) {
        Image img(make_image(21, 13, bits,
                             bits == 24  ? color_pattern
                             : bits == 8 ? index_pattern
                                         : nibble_pattern,
                             pal));
        // As a DIB: the file holds the same picture.
        ASSERT_TRUE(OpenClipboard(0));
        EmptyClipboard();
        // The clipboard owns the handle it is given, while the image still owns the block
        // IMG_BITMAP_INFO returns and frees it later. It is therefore handed over through
        // COPYCLIPHANDLE.
        SetClipboardData(CF_DIB, COPYCLIPHANDLE(HGLOBAL(IMG_BITMAP_INFO(img.h, nullptr, nullptr, nullptr))));
        CloseClipboard();
        const std::string dib_path = temp_path("dib" + std::to_string(bits) + ".bmp");
        // Success is 1 here, unlike the drawing calls, which return 0.
        EXPECT_EQ(IMG_SAVE_CLIPBOARD(dib_path.c_str(), 0), 1);
        EXPECT_EQ(load_rgb(dib_path), image_rgb(img.h)) << bits;
        // A second decoder reads the file as well, so an error shared by this library's writer and
        // reader would not go unnoticed.
        if (have_program("convert")) {
            EXPECT_EQ(peer_decode(dib_path), image_rgb(img.h)) << bits;
        }
        // As a bitmap (a 24-bit screen's): the same colours, as 24 bits.
        const int16_t ddb = IMG_DIB_TO_DDB(img.h, 21, 13);
        ASSERT_TRUE(OpenClipboard(0));
        // Emptying drops the DIB of the step before, so that the save has just the bitmap to work
        // from.
        EmptyClipboard();
        // The bitmap now belongs to the clipboard, which is why the test does not delete it.
        SetClipboardData(CF_BITMAP, HBITMAP(ddb));
        CloseClipboard();
        const std::string bm_path = temp_path("bm" + std::to_string(bits) + ".bmp");
        EXPECT_EQ(IMG_SAVE_CLIPBOARD(bm_path.c_str(), 0), 1);
        EXPECT_EQ(load_rgb(bm_path), image_rgb(img.h)) << bits;
    }
    user::clipboard_reset();
}

TEST(DisplayClipboard, BitmapOnPaletteScreenUsesTheClipboardPalette) {
    ScreenGuard guard;
    ASSERT_TRUE(gdi::screen_init(320, 200, 8));
    user::clipboard_reset();
    std::vector<uint32_t> pal(256);
    for (int i = 0; i < 256; ++i) pal[size_t(i)] = uint32_t(i) << 16 | uint32_t(i / 2) << 8 | 0x40u;
    // The indices run up to 45 + 150 = 195 and are all different: 64 colours, few enough for the
    // free entries of the system palette, so the round trip can be exact.
    Image img(make_image(
        16, 4, 8, [](int x, int y) { return uint32_t(x * 3 + y * 50); }, pal));
    // The bitmap as the screen holds it, with the picture's palette.
    HBITMAP bm = HBITMAP(IMG_DIB_TO_DDB(img.h, 16, 4));
    HPALETTE cp = MERGE_CLIP_PALETTE(HGLOBAL(IMG_BITMAP_INFO(img.h, nullptr, nullptr, nullptr)), 0, 0);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardData(CF_BITMAP, bm);
    // The bitmap's bytes are system palette indices; this palette, set beside it, supplies the
    // colours for the file.
    SetClipboardData(CF_PALETTE, cp);
    CloseClipboard();
    const std::string path = temp_path("pal.bmp");
    EXPECT_EQ(IMG_SAVE_CLIPBOARD(path.c_str(), 0), 1);
    Rgb got = load_rgb(path);
    EXPECT_EQ(got, image_rgb(img.h));
    user::clipboard_reset();
}

TEST(DisplayClipboard, ShortColourTableAndCoreHeaderDibs) {
    user::clipboard_reset();
    // 8 bits with 3 colours in its table, 4 x 2 pixels.
    HGLOBAL short_dib = GlobalAlloc(GHND, 40 + 12 + 8);
    auto* p = static_cast<uint8_t*>(GlobalLock(short_dib));
    // The colour count of 3 makes the table 12 bytes long, so the pixels start at 52. Taking the
    // full 256 entries of an 8-bit DIB would look for them far past the end of the block.
    BITMAPINFOHEADER h{40, 4, 2, 1, 8, BI_RGB, 8, 0, 0, 3, 0};
    memcpy(p, &h, 40);
    const uint8_t table[12] = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0};  // red, green, blue
    memcpy(p + 40, table, 12);
    const uint8_t px[8] = {0, 1, 2, 0, 2, 2, 1, 1};
    memcpy(p + 52, px, 8);
    GlobalUnlock(short_dib);
    // The same as a core header with RGBTRIPLEs (2^8 of them).
    HGLOBAL core = GlobalAlloc(GHND, 12 + 768 + 8);
    // A core header has no colour count, so its table has the full 256 triples, 768 bytes,
    // although three are used. GHND zeroes the memory, which leaves the rest black.
    p = static_cast<uint8_t*>(GlobalLock(core));
    BITMAPCOREHEADER ch{12, 4, 2, 1, 8};
    memcpy(p, &ch, 12);
    // The source entries are 4 bytes and the triples 3, so the reserved byte is dropped from each.
    for (int i = 0; i < 3; ++i) memcpy(p + 12 + size_t(i) * 3, table + size_t(i) * 4, 3);
    memcpy(p + 12 + 768, px, 8);
    GlobalUnlock(core);
    // Rows bottom-up: the top row is 2 2 1 1 (blue, blue, green, green).
    const Rgb want{4, 2, {0, 0, 255, 0, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0}};
    int n = 0;
    for (HGLOBAL dib : {short_dib, core}) {
        ASSERT_TRUE(OpenClipboard(0));
        EmptyClipboard();
        SetClipboardData(CF_DIB, dib);
        CloseClipboard();
        const std::string path = temp_path("short" + std::to_string(n++) + ".bmp");
        EXPECT_EQ(IMG_SAVE_CLIPBOARD(path.c_str(), 0), 1);
        EXPECT_EQ(load_rgb(path), want) << n;
    }
    // A header that claims more than its block holds is refused.
    HGLOBAL liar = GlobalAlloc(GHND, 48);
    // The header asks for 3 000 000 bytes of pixels, but the block has 8 after it. The size has to
    // be checked before any pixel is read.
    BITMAPINFOHEADER big{40, 1000, 1000, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    memcpy(GlobalLock(liar), &big, 40);
    GlobalUnlock(liar);
    ASSERT_TRUE(OpenClipboard(0));
    EmptyClipboard();
    SetClipboardData(CF_DIB, liar);
    CloseClipboard();
    const std::string path = temp_path("liar.bmp");
    EXPECT_EQ(IMG_SAVE_CLIPBOARD(path.c_str(), 0), IMG_ERR_NO_BITMAP);
    user::clipboard_reset();
}

TEST(DisplayLeaks, DrawingOnEveryPathReleasesItsBandAndBuffers) {
    ScreenGuard guard;
    for (int depth : {1, 4, 8, 16, 24}) {
        ASSERT_TRUE(gdi::screen_init(320, 200, depth));
        for (int bits : {1, 4, 8, 24}) {
            Image img(make_image(300, 40, bits, bits == 24 ? color_pattern : index_pattern));
            // Twice the width and 2.5 times the height makes the direct draw resample, while the
            // device bitmap in draw is made at 1:1, so both routes are run.
            Canvas c(600, 100);
            auto draw = [&] {
                EXPECT_EQ(IMG_DISPLAY_BITMAP(img.h, c.dc, 0, 0, 600, 100), 0);
                DeleteObject(HBITMAP(IMG_DIB_TO_DDB(img.h, 300, 40)));
            };
            draw();  // the image's palette is made once
            // The counts are taken after the first draw, so that what is made once and kept does
            // not look like a leak. The two draws that follow must bring them back to the same
            // numbers.
            const size_t objects = gdi::object_count(), blocks = kernel::global_block_count();
            const int16_t slots = velmrn::slot_count;
            draw();
            draw();
            EXPECT_EQ(gdi::object_count(), objects) << depth << "/" << bits;
            EXPECT_EQ(kernel::global_block_count(), blocks) << depth << "/" << bits;
            EXPECT_EQ(velmrn::slot_count, slots);
        }
    }
}
