// Brightness and contrast, grayscale and inversion.
#include <gtest/gtest.h>

#include "image_table.h"
#include "ops_test_util.h"

using namespace ops_test;

namespace {

// An 8-bit image whose colour table entry i is (i, i, i) and a 24-bit one
// with the five probe values in its first pixels.
const int kProbe[5] = {0, 64, 128, 200, 255};

// The expected values follow 128 + (v - 128) * (128 + contrast) / 128 + 2 * brightness, held to
// 0..255. Contrast 64 takes 200 to 128 + 72 * 1.5 = 236, and brightness 20 takes 64 to 104.
struct LutCase {
    int contrast, brightness;
    int expect[5];
};

// The extremes are covered as well: brightness of 128 either way shifts by 256 and so clips all
// probes, and contrast -128 flattens them to 128 before brightness is added, giving 148 for
// brightness 10.
const LutCase kLutCases[] = {
    {0, 20, {40, 104, 168, 240, 255}},     {0, -128, {0, 0, 0, 0, 0}},           {64, 0, {0, 32, 128, 236, 255}},
    {-64, 0, {64, 96, 128, 164, 191}},     {-128, 0, {128, 128, 128, 128, 128}}, {0, 128, {255, 255, 255, 255, 255}},
    {-128, 10, {148, 148, 148, 148, 148}},
};

// The same cases run through both paths: a palette image has its colour table changed, a 24-bit
// image its pixels, and both must arrive at the same numbers.
TEST(OpsTone, LutTableOnPaletteAndOnPixels) {
    for (const LutCase& c : kLutCases) {
        SCOPED_TRACE(testing::Message() << "contrast " << c.contrast << " brightness " << c.brightness);
        Dib pal = blank(5, 1, 8);
        // The fourth byte is made different from the gray level, so a call that wrote the level
        // into it would be noticed.
        for (int i = 0; i < 256; ++i) pal.colors[i] = {BYTE(i), BYTE(i), BYTE(i), BYTE(i ^ 0x5A)};
        int16_t a = create(pal);
        ASSERT_EQ(IMG_SET_LUT(a, int16_t(c.contrast), int16_t(c.brightness)), 0);
        Dib out = read(a);
        for (int k = 0; k < 5; ++k) {
            const RGBQUAD& e = out.colors[kProbe[k]];
            EXPECT_EQ(e.rgbBlue, c.expect[k]);
            EXPECT_EQ(e.rgbGreen, c.expect[k]);
            EXPECT_EQ(e.rgbRed, c.expect[k]);
            EXPECT_EQ(e.rgbReserved, kProbe[k] ^ 0x5A);  // the fourth byte keeps its value
        }
        EXPECT_EQ(out.bits, pal.bits);  // indices untouched
        IMG_DELETE_BITMAP(a);

        Dib rgb = blank(5, 1, 24);
        // Multiplying by 0x010101 puts the level into all three components: 64 becomes 0x404040.
        for (int k = 0; k < 5; ++k) rgb.set(k, 0, uint32_t(kProbe[k]) * 0x010101u);
        int16_t b = create(rgb);
        ASSERT_EQ(IMG_SET_LUT(b, int16_t(c.contrast), int16_t(c.brightness)), 0);
        out = read(b);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(out.get(k, 0), uint32_t(c.expect[k]) * 0x010101u);
        IMG_DELETE_BITMAP(b);
    }
}

// On palette images a call works from the saved original colours and not from the current table,
// so a second brightness of 20 still means +40 in total and not +80.
TEST(OpsTone, LutOnPaletteStartsFromSavedColoursEveryTime) {
    Dib d = random_dib(7, 3, 8, 1);
    int16_t img = create(d);
    ASSERT_EQ(IMG_SET_LUT(img, 0, 20), 0);
    Dib once = read(img);
    ASSERT_EQ(IMG_SET_LUT(img, 0, 20), 0);
    EXPECT_TRUE(same_colors(read(img).colors, once.colors));
    // A contrast call after a brightness call leaves only the contrast change.
    ASSERT_EQ(IMG_SET_LUT(img, 64, 0), 0);
    Dib contrast_only = read(img);
    // A second image from the same source gets the contrast call alone and serves as the
    // reference.
    int16_t fresh = create(d);
    ASSERT_EQ(IMG_SET_LUT(fresh, 64, 0), 0);
    EXPECT_TRUE(same_colors(contrast_only.colors, read(fresh).colors));
    // Back to neutral restores the original table.
    ASSERT_EQ(IMG_SET_LUT(img, 0, 0), 0);
    // Entries that brightness had clipped at 255 come back too, which works because the saved
    // table still holds their original values.
    EXPECT_TRUE(same_colors(read(img).colors, d.colors));
    IMG_DELETE_BITMAP(img);
    IMG_DELETE_BITMAP(fresh);
}

// With no saved table to start from, each call works on the current pixels. Brightness 20 adds 40
// (0x28): 0x10 goes to 0x38 and then to 0x60.
TEST(OpsTone, LutOn24BitAccumulates) {
    int16_t img = create(filled(3, 3, 24, 0x102030));
    ASSERT_EQ(IMG_SET_LUT(img, 0, 20), 0);
    EXPECT_EQ(read(img).get(1, 1), 0x384858u);
    ASSERT_EQ(IMG_SET_LUT(img, 0, 20), 0);
    EXPECT_EQ(read(img).get(1, 1), 0x607080u);
    EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, 0);  // 24-bit images never save a table
    IMG_DELETE_BITMAP(img);
}

TEST(OpsTone, SavedTableMadeOnceAndReleasedOnDepthChange) {
    int16_t img = create(random_dib(9, 4, 4, 2));
    EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, 0);
    ASSERT_EQ(IMG_SET_LUT(img, 0, 30), 0);
    // The first tone change allocates the saved table. The handle is kept to show that later calls
    // reuse the same block and do not save the already altered colours.
    HGLOBAL saved = velmrn::slot_of(img)->h_saved_colors;
    EXPECT_NE(saved, 0);
    ASSERT_EQ(IMG_SET_LUT(img, 10, 0), 0);
    EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, saved);
    // Operations that keep the depth leave it alone.
    ASSERT_EQ(IMG_INVERT_BITMAP(img), 0);
    ASSERT_EQ(IMG_FLIP_BITMAPX(img), 0);
    ASSERT_EQ(IMG_ROTATE_BITMAP(img, 90), 0);
    EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, saved);
    // Grayscale releases it; the next change saves the gray ramp.
    ASSERT_EQ(IMG_COLOR_GRAY(img), 0);
    // Gray conversion turns this 4-bit image into an 8-bit one, so a saved table of 16 colours no
    // longer fits the new 256 entries. The handle and the pointer must both be cleared.
    EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, 0);
    EXPECT_EQ(velmrn::slot_of(img)->saved_colors, nullptr);
    ASSERT_EQ(IMG_SET_LUT(img, 0, 10), 0);
    Dib out = read(img);
    // The expected values start from the gray ramp: 100 + 2 * 10 = 120 and 0 + 20 = 20.
    EXPECT_EQ(out.colors[100].rgbRed, 120);
    EXPECT_EQ(out.colors[0].rgbBlue, 20);
    IMG_DELETE_BITMAP(img);
}

// Every depth-changing operation releases the saved table.
TEST(OpsTone, DepthChangesReleaseSavedTable) {
    int16_t (*const ops[])(int16_t) = {IMG_COLOR_GRAY,  IMG_BAYER_MONO,      IMG_HALFTONE_MONO,  IMG_DIFFUSION_MONO,
                                       IMG_BAYER_COLOR, IMG_DIFFUSION_COLOR, IMG_MEDIANCUT_COLOR};
    for (auto op : ops) {
        // A new image is made for each operation, since the previous one has already been
        // converted.
        int16_t img = create(random_dib(5, 5, 8, 3));
        ASSERT_EQ(IMG_SET_LUT(img, 0, 5), 0);
        // Without a table present at this point, the zero checked after the operation would prove
        // nothing.
        ASSERT_NE(velmrn::slot_of(img)->h_saved_colors, 0);
        ASSERT_EQ(op(img), 0);
        EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, 0);
        IMG_DELETE_BITMAP(img);
    }
}

// The weights are 38 red, 75 green and 14 blue, shifted right by 7. They add up to 127, not 128,
// so white gives 255 * 127 >> 7 = 253, and pure red gives 9690 >> 7 = 75.
TEST(OpsTone, GrayValuesOfPrimaries) {
    const struct {
        uint32_t rgb;
        int gray;
    } cases[] = {{0xFFFFFF, 253}, {0xFF0000, 75}, {0x00FF00, 149}, {0x0000FF, 27}, {0, 0}};
    Dib d = blank(5, 1, 24);
    for (int i = 0; i < 5; ++i) d.set(i, 0, cases[i].rgb);
    int16_t img = create(d);
    ASSERT_EQ(IMG_COLOR_GRAY(img), 0);
    Dib out = read(img);
    EXPECT_EQ(out.depth(), 8);
    // Five one-byte pixels are padded to a row of 8 bytes, and there is one row.
    EXPECT_EQ(out.head.biSizeImage, 8u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(out.get(i, 0), uint32_t(cases[i].gray)) << i;
    // The result carries a full gray ramp, so an index and its colour are the same number.
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out.colors[i].rgbGreen, i);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsTone, GrayFromPaletteImagesUsesTheirColours) {
    for (int bits : {4, 8}) {
        Dib d = random_dib(11, 5, bits, 4);
        // A recognisable value is planted in a header field that the conversion has no need to
        // touch.
        d.head.biXPelsPerMeter = 2835;
        int16_t img = create(d);
        ASSERT_EQ(IMG_COLOR_GRAY(img), 0);
        Dib out = read(img);
        EXPECT_EQ(out.depth(), 8);
        EXPECT_EQ(out.head.biXPelsPerMeter, 2835);  // other header fields copied
        // Eleven pixels at one byte each round up to 12, whichever depth the image had before.
        EXPECT_EQ(velmrn::slot_of(img)->row_bytes, 12);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 11; ++x) {
                int c[3];
                d.bgr(x, y, c);
                // bgr() fills c in the order blue, green, red, so the red weight goes with c[2].
                EXPECT_EQ(out.get(x, y), uint32_t((38 * c[2] + 75 * c[1] + 14 * c[0]) >> 7));
                EXPECT_EQ(out.colors[out.get(x, y)].rgbRed, out.get(x, y));
            }
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsTone, OneBitImagesRefusedByLutAndGray) {
    Dib d = random_dib(13, 3, 1, 5);
    int16_t img = create(d);
    EXPECT_EQ(IMG_SET_LUT(img, 0, 20), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(IMG_COLOR_GRAY(img), IMG_ERR_UNSUPPORTED);
    Dib same = read(img);
    EXPECT_EQ(same.bits, d.bits);
    // A refused call must not leave a saved table behind.
    EXPECT_EQ(velmrn::slot_of(img)->h_saved_colors, 0);
    // Inversion swaps black and white pixels.
    ASSERT_EQ(IMG_INVERT_BITMAP(img), 0);
    Dib inv = read(img);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 13; ++x) EXPECT_EQ(inv.get(x, y), d.get(x, y) ^ 1u);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsTone, InvertTwiceRestoresEveryDepth) {
    for (int bits : {1, 4, 8, 24}) {
        Dib d = random_dib(17, 7, bits, uint32_t(bits));
        int16_t img = create(d);
        ASSERT_EQ(IMG_INVERT_BITMAP(img), 0);
        Dib once = read(img);
        for (int x = 0; x < 17; ++x) {
            // Inversion flips all bits of a pixel value, so the mask follows the depth: 1, 15, 255
            // or 0xFFFFFF.
            const uint32_t mask = bits == 24 ? 0xFFFFFFu : (1u << bits) - 1;
            EXPECT_EQ(once.get(x, 2), d.get(x, 2) ^ mask);
        }
        // Inversion acts on the pixel values and leaves the colour table as it is.
        EXPECT_TRUE(same_colors(once.colors, d.colors));
        ASSERT_EQ(IMG_INVERT_BITMAP(img), 0);
        // The first pass was sampled on row 2; this compares the complete bits, padding included.
        EXPECT_EQ(read(img).bits, d.bits);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsTone, OutOfRangeArgumentsAreHeldToRange) {
    int16_t a = create(filled(2, 2, 24, 0x808080));
    int16_t b = create(filled(2, 2, 24, 0x808080));
    // Contrast is held at -128 and brightness at 128, so both images must end up equal.
    ASSERT_EQ(IMG_SET_LUT(a, -500, 300), 0);
    ASSERT_EQ(IMG_SET_LUT(b, -128, 128), 0);
    EXPECT_EQ(read(a).bits, read(b).bits);
    IMG_DELETE_BITMAP(a);
    IMG_DELETE_BITMAP(b);
}

TEST(OpsTone, ShortMemoryLeavesImageAsItWas) {
    // The 8-bit result needs 200 * 100 = 20000 bytes for its pixels, far beyond the 1000 allowed,
    // so the operation has to fail without altering the picture.
    EXPECT_TRUE(short_memory_leaves(random_dib(200, 100, 24, 6), IMG_COLOR_GRAY, 1000));

    int16_t pal = create(random_dib(4, 4, 8, 7));
    Dib before = read(pal);
    {
        // Saving 256 colours of 4 bytes takes 1024 bytes, which 100 cannot hold. The call must
        // give up before it changes the table, since it could not restore the colours later. The
        // limit ends with this scope.
        MemoryLimit limit(100);
        EXPECT_EQ(IMG_SET_LUT(pal, 0, 40), IMG_ERR_MEMORY);
    }
    EXPECT_TRUE(same_colors(read(pal).colors, before.colors));
    EXPECT_EQ(velmrn::slot_of(pal)->h_saved_colors, 0);
    IMG_DELETE_BITMAP(pal);
}

// A handle that names no image is refused by every operation.
TEST(OpsTone, EveryOperationRefusesDeadHandles) {
    int16_t img = create(filled(4, 4, 8, 1));
    IMG_DELETE_BITMAP(img);
    // Three kinds of bad handle are tried: a negative one, one whose image has just been deleted,
    // and a number not obtained from create(). No image may be created after the delete above, as
    // its number might be handed out again.
    for (int16_t h : {int16_t(-1), img, int16_t(300)}) {
        EXPECT_EQ(IMG_SET_LUT(h, 0, 1), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_COLOR_GRAY(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_INVERT_BITMAP(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_BAYER_MONO(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_HALFTONE_MONO(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_DIFFUSION_MONO(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_BAYER_COLOR(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_DIFFUSION_COLOR(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_MEDIANCUT_COLOR(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_POPULARITY_COLOR(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_ROTATE_BITMAP(h, 90), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_FLIP_BITMAPX(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_FLIP_BITMAPY(h), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_RESIZE_BITMAP(h, 2, 2), IMG_ERR_HANDLE);
        EXPECT_EQ(IMG_SHARPEN_BITMAP(h, 16), IMG_ERR_HANDLE);
    }
}

}  // namespace
