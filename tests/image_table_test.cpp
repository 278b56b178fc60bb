/*
 * Checks the table behind the image handles, the row arithmetic and red-blue swap for packed rows,
 * the name and date strings and the table of scratch blocks. Most tests make an image with
 * make_image, pass its handle to the IMG_ calls, and compare the results with sizes, pixels or
 * fields of velmrn worked out by hand. The image table, the strings and the scratch table outlive
 * a single test, so each test deletes its images and puts back what it changed. The first test
 * depends on that, because it expects the handles to start at 0.
 */
#include <gtest/gtest.h>

#include "image_table.h"
#include <algorithm>
#include <cstring>
#include <vector>

#include "dib.h"
#include "gdi.h"
#include "kernel.h"
#include "scratch.h"
#include "testing.h"

using namespace testing_support;

namespace {
uint32_t zero(int, int) { return 0; }
}  // namespace

TEST(ImageTable, FreedMiddlePositionIsReusedAndTableShrinks) {
    int16_t a = make_image(2, 2, 8, zero), b = make_image(2, 2, 8, zero), c = make_image(2, 2, 8, zero);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(c, 2);
    EXPECT_EQ(IMG_DELETE_BITMAP(b), 0);
    // slot_count is the extent of the table, not the number of live images: with position 1 freed
    // between two live ones it stays 3, and it drops only when the end of the table becomes free.
    EXPECT_EQ(velmrn::slot_count, 3);
    int16_t d = make_image(2, 2, 8, zero);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(IMG_DELETE_BITMAP(c), 0);
    EXPECT_EQ(velmrn::slot_count, 2);
    // Deleting a leaves a hole at 0 below the live d, so deleting d must take the count from 2
    // straight to 0, past both free positions.
    IMG_DELETE_BITMAP(a);
    IMG_DELETE_BITMAP(d);
    EXPECT_EQ(velmrn::slot_count, 0);
    int16_t e = make_image(2, 2, 8, zero);
    EXPECT_EQ(e, 0);
    IMG_DELETE_BITMAP(e);
}

TEST(ImageTable, RowRuleAndRoomForRows) {
    struct Case {
        int width, bits, row_bytes;
    };
    // A row is its bits rounded up to whole 32-bit words: 5 pixels of 24 bits are 15 bytes and
    // become 16, and 9 pixels of 4 bits are 36 bits and become 8 bytes. The last case gives 33000,
    // more than a signed 16-bit value holds.
    for (Case c :
         {Case{1, 1, 4}, Case{5, 24, 16}, Case{9, 4, 8}, Case{33, 1, 8}, Case{3, 8, 4}, Case{11000, 24, 33000}})
        EXPECT_EQ(velmrn::row_bytes(c.width, c.bits), c.row_bytes) << c.width << "x" << c.bits;
    for (int rows : {7, 8}) {
        int16_t img = make_image(5, rows, 24, zero);
        int16_t w, h, bits;
        HGLOBAL dib = HGLOBAL(IMG_BITMAP_INFO(img, &w, &h, &bits));
        // Seven rows get the same block as eight: 40 bytes of header and 8 rows of 16 bytes, 168
        // in all. A 24-bit image has no colour table to add.
        EXPECT_EQ(GlobalSize(dib), 40u + 16u * 8u) << rows << " rows";
        IMG_DELETE_BITMAP(img);
    }
}

// Every width around the five-pixel steps of the shuffled path, from rows
// of three and four samples a pixel, into another row and in place; the
// bytes past the last pixel stay as they were.
TEST(PackedDibRows, RedAndBlueTurnAtEveryWidth) {
    for (uint32_t step : {3u, 4u})
        for (uint32_t w = 0; w <= 37; ++w) {
            // The 16 spare bytes lie past the last pixel; in the output they hold 0xEE, so a write
            // that runs over the end shows in the comparison.
            std::vector<uint8_t> src(size_t(w) * step + 16), out(size_t(w) * 3 + 16, 0xEE);
            for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7 + 1);
            std::vector<uint8_t> want = out;
            // The expected row is built sample by sample. With four samples a pixel, pixel 1 takes
            // source bytes 6, 5 and 4, and byte 7 is dropped.
            for (uint32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) want[size_t(x) * 3 + c] = src[size_t(x) * step + 2 - c];
            velmrn::swap_red_blue(src.data(), out.data(), w, step);
            EXPECT_EQ(out, want) << w << " pixels of " << step;
            // Only rows of three samples go in place, where a pixel takes as much room before as
            // after.
            if (step != 3) continue;
            std::vector<uint8_t> row = src;
            velmrn::swap_red_blue(row.data(), row.data(), w);
            // In place the tail keeps the source's own bytes instead of 0xEE.
            std::copy(src.begin() + long(w) * 3, src.end(), want.begin() + long(w) * 3);
            want.resize(row.size());
            EXPECT_EQ(row, want) << w << " pixels in place";
        }
}

TEST(ImageTable, BitmapInfoHandsOutTheUnlockedBlock) {
    int16_t img = make_image(6, 4, 4, zero);
    int16_t w = 0, h = 0, bits = 0;
    int16_t first = IMG_BITMAP_INFO(img, &w, &h, &bits);
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(bits, 4);
    EXPECT_EQ(IMG_BITMAP_INFO(img, nullptr, nullptr, nullptr), first);
    // The low byte of GlobalFlags is the lock count.
    EXPECT_EQ(GlobalFlags(HGLOBAL(first)) & 0xFF, 0) << "unlocked between calls";
    IMG_DELETE_BITMAP(img);
}

TEST(ImageTable, HandlesThatNameNoLiveImageAreRefused) {
    int16_t img = make_image(2, 2, 8, zero);
    IMG_DELETE_BITMAP(img);
    int16_t x, y, w, h;
    uint8_t header[1064];
    // Three ways to be no live image: a negative handle, one that was valid until its image was
    // deleted, and one far past the end of the table.
    for (int16_t bad : {int16_t(-1), img, int16_t(500)}) {
        EXPECT_EQ(IMG_DELETE_BITMAP(bad), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_BITMAP_INFO(bad, &w, &h, &x), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_SET_CROPRECT(bad, 0, 0, 1, 1), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_GET_CROPRECT(bad, &x, &y, &w, &h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMGLOW_GET_BITMAP_HEADER(bad, header), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_SAVE_BITMAP(bad, "/tmp/never.bmp", 1), IMG_ERR_HANDLE);
    }
}

TEST(ImageTable, CreateHandleCopiesTheCallersBlockAndCropStartsWhole) {
    // The value goes into the low byte, which is blue, so pixel (2, 1) holds 2 * 30 + 1 = 61.
    int16_t img = make_image(7, 3, 24, [](int x, int y) { return uint32_t(x * 30 + y); });
    int16_t x, y, w, h;
    IMG_GET_CROPRECT(img, &x, &y, &w, &h);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(h, 3);
    Rgb rgb = image_rgb(img);
    EXPECT_EQ(rgb.pixels[(1 * 7 + 2) * 3 + 2], 61);  // blue of (2, 1)
    uint8_t header[1064];
    EXPECT_EQ(IMGLOW_GET_BITMAP_HEADER(img, header), 0);
    EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(header)->biWidth, 7);
    IMG_DELETE_BITMAP(img);
    // A block shorter than its header declares is refused.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 60);
    auto* hdr = static_cast<BITMAPINFOHEADER*>(GlobalLock(g));
    *hdr = BITMAPINFOHEADER{40, 100, 100, 1, 24, 0, 0, 0, 0, 0, 0};
    // The header promises 100 rows of 300 bytes, 30000 in all, while the block holds 60.
    EXPECT_EQ(IMG_CREATE_HANDLE(hdr), IMG_ERR_FORMAT);
    GlobalUnlock(g);
    GlobalFree(g);
}

TEST(ImageTable, NameAndDateStrings) {
    char name[200], date[40];
    IMGLOW_GET_BITMAP_NAME(name, date);
    EXPECT_NE(strstr(name, "1992"), nullptr);
    EXPECT_STREQ(date, "11-24-1992");
    IMGLOW_SET_BITMAP_NAME("Ann Example", "2026:12:22 10:00:00");
    IMGLOW_GET_BITMAP_NAME(name, date);
    EXPECT_STREQ(name, "Ann Example");
    EXPECT_STREQ(date, "2026:12:22 10:00:00");
    std::string long_name(500, 'n');
    IMGLOW_SET_BITMAP_NAME(long_name.c_str(), long_name.c_str());
    IMGLOW_GET_BITMAP_NAME(name, date);
    // Overlong strings are cut to the caller's buffers of 200 and 40 bytes, less one for the
    // terminator.
    EXPECT_EQ(strlen(name), 199u);
    EXPECT_EQ(strlen(date), 39u);
    // The strings persist between calls, so the starting pair is set again for whatever runs next.
    IMGLOW_SET_BITMAP_NAME(velmrn::name_string, "11-24-1992");
}

TEST(ScratchTable, TwentyEntriesThenRefusalAndOneSweep) {
    size_t blocks = kernel::global_block_count();
    void* p[20];
    for (void*& q : p) {
        q = velmrn::scratch_alloc(16);
        ASSERT_NE(q, nullptr);
    }
    EXPECT_EQ(velmrn::scratch_alloc(16), nullptr);
    velmrn::scratch_free(p[3]);
    int local;
    velmrn::scratch_free(&local);  // not recorded: left alone
    // Freeing p[3] made room for exactly this one; its pointer is not kept, and the sweep below
    // has to release it.
    EXPECT_NE(velmrn::scratch_alloc(16), nullptr);
    velmrn::scratch_free_all();
    EXPECT_EQ(kernel::global_block_count(), blocks);
}

TEST(ImageTable, BitmapPaletteBuildsTheImagesPalette) {
    HDC dc = CreateCompatibleDC(0);
    int16_t rgb = make_image(4, 4, 24, zero);
    ASSERT_EQ(IMG_BITMAP_PALETTE(rgb, dc), 0);
    HPALETTE first = velmrn::slot_of(rgb)->h_palette;
    ASSERT_NE(first, 0);
    PALETTEENTRY e[256];
    ASSERT_EQ(GetPaletteEntries(first, 0, 256, e), 256);
    EXPECT_EQ(e[255].peRed, 255);
    EXPECT_EQ(e[255].peGreen, 255);
    EXPECT_EQ(e[255].peBlue, 255);
    EXPECT_EQ(e[0].peRed + e[0].peGreen + e[0].peBlue, 0);
    // The index is read as three bits of red, three of green and two of blue: 001 001 01 gives 255
    // / 7 = 36 twice and 255 / 3 = 85.
    EXPECT_EQ(e[0b00100101].peRed, 36);
    EXPECT_EQ(e[0b00100101].peGreen, 36);
    EXPECT_EQ(e[0b00100101].peBlue, 85);
    // GDI does not delete a palette that is selected in a device context, so the stock palette
    // goes in before the next call replaces the first one.
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
    ASSERT_EQ(IMG_BITMAP_PALETTE(rgb, dc), 0);
    EXPECT_NE(velmrn::slot_of(rgb)->h_palette, first);
    EXPECT_EQ(GetPaletteEntries(first, 0, 1, e), 0) << "the first palette is deleted";
    int16_t mono = make_image(4, 4, 1, zero, {0x000000, 0xFFFFFF});
    ASSERT_EQ(IMG_BITMAP_PALETTE(mono, dc), 0);
    // The count returned is that of the palette, not of the request: two colours for a 1-bit
    // image.
    EXPECT_EQ(GetPaletteEntries(velmrn::slot_of(mono)->h_palette, 0, 256, e), 2);
    SelectPalette(dc, HPALETTE(GetStockObject(DEFAULT_PALETTE)), FALSE);
    IMG_DELETE_BITMAP(rgb);
    IMG_DELETE_BITMAP(mono);
    DeleteDC(dc);
}
