// Ordered and error-diffusion dithering, and the colour row reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "image_table.h"
#include "ops.h"
#include "ops_test_util.h"

using namespace ops_test;

namespace {

using DitherOp = int16_t (*)(int16_t);

TEST(OpsDither, TablesAreTheOrderedMatrices) {
    // A multiset, because 4 occurs twice here and 0 not at all; the halftone table instead holds
    // 64 different values.
    std::multiset<int> bayer(velmrn::kBayerTable, velmrn::kBayerTable + 64);
    std::set<int> halftone(velmrn::kHalftoneTable, velmrn::kHalftoneTable + 64);
    EXPECT_EQ(bayer.count(4), 2u);
    EXPECT_EQ(bayer.count(0), 0u);
    EXPECT_EQ(halftone.size(), 64u);
    // Steps through the 64 multiples of 4 from 0 to 252. For the Bayer table the 62 values from 8
    // up occur once, and with the doubled 4 they fill its 64 places.
    for (int v = 0; v < 256; v += 4) {
        EXPECT_EQ(halftone.count(v), 1u) << v;
        if (v > 4) {
            EXPECT_EQ(bayer.count(v), 1u) << v;
        }
    }
    // Row x mod 8 = 1, column y mod 8 = 2 of each table.
    EXPECT_EQ(velmrn::kBayerTable[8 * 1 + 2], 224);
    // The first index is x mod 8, so the zero belongs to pixel (6, 1) of a block. A pixel turns
    // white when its level exceeds the threshold, so at level 1 this pixel alone is lit.
    EXPECT_EQ(velmrn::kHalftoneTable[8 * 6 + 1], 0);
}

// White pixels in each aligned 8 x 8 block of a 1-bit result.
std::vector<int> white_per_block(const Dib& d) {
    std::vector<int> counts;
    // Takes whole blocks only, leaving out columns or rows beyond the last multiple of 8. A 24 x
    // 16 picture gives six counts.
    for (int by = 0; by + 8 <= d.height(); by += 8)
        for (int bx = 0; bx + 8 <= d.width(); bx += 8) {
            int n = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) n += int(d.get(x, y));
            counts.push_back(n);
        }
    return counts;
}

TEST(OpsDither, OrderedMonoCountsPerBlock) {
    // A pixel is white when its level is strictly above the threshold. Level 128 passes the 32
    // entries below it, in the Bayer table the doubled 4 and 8 to 124. Level 4 passes none there,
    // since 4 is not above 4, and 255 passes all 64 because the largest is 252.
    const struct {
        DitherOp op;
        int level, white;
    } cases[] = {
        {IMG_BAYER_MONO, 128, 32},    {IMG_HALFTONE_MONO, 128, 32}, {IMG_BAYER_MONO, 255, 64},
        {IMG_HALFTONE_MONO, 255, 64}, {IMG_BAYER_MONO, 0, 0},       {IMG_HALFTONE_MONO, 0, 0},
        {IMG_BAYER_MONO, 4, 0},       {IMG_BAYER_MONO, 5, 2},       {IMG_HALFTONE_MONO, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        int16_t img = create(filled(24, 16, 8, uint32_t(c.level)));
        ASSERT_EQ(c.op(img), 0);
        Dib out = read(img);
        ASSERT_EQ(out.depth(), 1);
        EXPECT_EQ(out.colors[0].rgbRed, 0);
        EXPECT_EQ(out.colors[1].rgbRed, 255);
        EXPECT_EQ(out.colors[1].rgbBlue, 255);
        for (int n : white_per_block(out)) EXPECT_EQ(n, c.white);
        IMG_DELETE_BITMAP(img);
    }
    // Level 5 with the Bayer table: the two white pixels are at (0, 0) and (4, 4).
    int16_t img = create(filled(8, 8, 8, 5));
    ASSERT_EQ(IMG_BAYER_MONO(img), 0);
    Dib out = read(img);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(out.get(x, y), uint32_t((x == 0 && y == 0) || (x == 4 && y == 4)));
    IMG_DELETE_BITMAP(img);
}

TEST(OpsDither, OrderedMonoUsesLuminanceAndThreshold) {
    // (30 r + 59 g + 11 b) / 100 on the colours of a 24-bit and a 4-bit image.
    Dib d = random_dib(19, 9, 24, 11);
    // The 4-bit image reaches its colours through the palette. At 19 x 9 both images also pass 8
    // in each direction, so the table has to repeat.
    Dib p = random_dib(19, 9, 4, 12);
    for (Dib* src : {&d, &p}) {
        int16_t img = create(*src);
        ASSERT_EQ(IMG_HALFTONE_MONO(img), 0);
        Dib out = read(img);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 19; ++x) {
                int c[3];
                src->bgr(x, y, c);
                int l = (30 * c[2] + 59 * c[1] + 11 * c[0]) / 100;
                // bgr gives blue first, so the red weight goes with c[2]. The table is indexed
                // with x before y, the reverse of the usual row order.
                EXPECT_EQ(out.get(x, y), uint32_t(l > velmrn::kHalftoneTable[8 * (x % 8) + y % 8]));
            }
        IMG_DELETE_BITMAP(img);
    }
}

// The Stucki diffusion written plainly over whole-image arrays.
Dib stucki_reference(const Dib& src) {
    const int w = src.width(), h = src.height();
    // Two spare columns on either side and two spare rows below take the error that falls outside
    // the picture, so the spreading needs no bounds checks.
    std::vector<std::vector<int>> v(size_t(h) + 2, std::vector<int>(size_t(w) + 4, 0));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c[3];
            src.bgr(x, y, c);
            v[size_t(y)][size_t(x) + 2] = (30 * c[2] + 59 * c[1] + 11 * c[0]) / 100;
        }
    Dib out = blank(w, h, 1);
    for (int y = 0; y < h; ++y) {
        // Even rows run left to right and odd rows right to left. The same sign mirrors the
        // horizontal offsets, so "ahead" follows the direction of travel.
        const int dir = y % 2 == 0 ? 1 : -1;
        for (int k = 0; k < w; ++k) {
            const int x = dir > 0 ? k : w - 1 - k;
            const size_t cx = size_t(x) + 2;
            const int val = v[size_t(y)][cx];
            int e = val;
            if (val >= 128) {
                out.set(x, y, 1);
                // A white pixel has given out 255, so its error is zero or negative unless the
                // value had risen above 255: at 131 it is -124.
                e = val - 255;
            }
            // The column offset may be negative. Converted to size_t it wraps, and the sum wraps
            // back to the intended column.
            auto add = [&](int dy, int dx, int share) { v[size_t(y) + dy][cx + size_t(dx * dir)] += share; };
            // The weights are 8 and 4 in this row, 2 4 8 4 2 in the next and 1 2 4 2 1 in the one
            // after, 42 in total. Each share is cut toward zero on its own: an error of 100 passes
            // on 94, as 19 + 9, then 45, then 21. Dividing in another order would change pixels.
            add(0, 1, 8 * e / 42), add(0, 2, 4 * e / 42);
            add(1, -2, e / 21), add(1, -1, 4 * e / 42), add(1, 0, 8 * e / 42), add(1, 1, 4 * e / 42), add(1, 2, e / 21);
            add(2, -2, e / 42), add(2, -1, e / 21), add(2, 0, 4 * e / 42), add(2, 1, e / 21), add(2, 2, e / 42);
        }
    }
    return out;
}

TEST(OpsDither, StuckiMatchesPlainDiffusionAtEveryDepth) {
    // Widths of 1 and 2 are narrower than the two columns the error reaches, so the picture's
    // edges are exercised on both sides.
    for (int bits : {4, 8, 24})
        for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {37, 23}, {64, 5}}) {
            SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h);
            Dib src = random_dib(w, h, bits, uint32_t(bits * 100 + w));
            int16_t img = create(src);
            ASSERT_EQ(IMG_DIFFUSION_MONO(img), 0);
            Dib out = read(img);
            EXPECT_EQ(out.depth(), 1);
            EXPECT_TRUE(same_pixels(out, stucki_reference(src)));
            IMG_DELETE_BITMAP(img);
        }
}

TEST(OpsDither, StuckiFirstPixelsByHand) {
    // One row of 100: pixel 0 stays black and passes 19 and 9 ahead; pixel 1
    // (119) black, passes 22 and 11; pixel 2 (100 + 9 + 22 = 131) is white.
    int16_t img = create(filled(5, 1, 8, 100));
    ASSERT_EQ(IMG_DIFFUSION_MONO(img), 0);
    Dib out = read(img);
    EXPECT_EQ(out.get(0, 0), 0u);
    EXPECT_EQ(out.get(1, 0), 0u);
    EXPECT_EQ(out.get(2, 0), 1u);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsDither, WhiteAndBlackStayPure) {
    for (uint32_t colour : {0xFFFFFFu, 0u}) {
        // Both colours match a palette entry exactly: white is 1 or index 15, black is 0. The
        // error is zero throughout, so no stray pixel may appear.
        const uint32_t mono = colour ? 1 : 0, index = colour ? 15 : 0;
        int16_t a = create(filled(13, 11, 24, colour));
        ASSERT_EQ(IMG_DIFFUSION_MONO(a), 0);
        Dib out = read(a);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) EXPECT_EQ(out.get(x, y), mono);
        int16_t b = create(filled(13, 11, 24, colour));
        ASSERT_EQ(IMG_DIFFUSION_COLOR(b), 0);
        out = read(b);
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) EXPECT_EQ(out.get(x, y), index);
        IMG_DELETE_BITMAP(a);
        IMG_DELETE_BITMAP(b);
    }
}

// The Burkes diffusion to the 16 colours written plainly.
Dib burkes_reference(const Dib& src) {
    const int w = src.width(), h = src.height();
    BurkesGrid v(src);
    Dib out = blank(w, h, 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The working values are in the order blue, green, red, and already include the error
            // passed on by earlier pixels.
            auto& p = v.at(x, y);
            // Bit 4 stands for blue, 2 for green and 1 for red. Exactly 180 leaves a bit clear.
            int index = (p[0] > 180 ? 4 : 0) | (p[1] > 180 ? 2 : 0) | (p[2] > 180 ? 1 : 0);
            const bool bright = p[0] > 220 || p[1] > 220 || p[2] > 220;
            // One channel above 220 brightens the whole pixel. Blue 200, green 230 and red 0 give
            // 4 + 2 + 8 = 14.
            if (bright) index |= 8;
            out.set(x, y, uint32_t(index));
            const int level = bright ? 255 : 128;
            // 4 >> c picks the bit of channel c. In the example above both set channels count as
            // 255, so the errors are -55, -25 and 0. Rows here all run left to right, unlike the
            // Stucki diffusion.
            for (size_t c = 0; c < 3; ++c) v.spread(x, y, 1, c, p[c] - ((index & (4 >> c)) ? level : 0));
        }
    return out;
}

TEST(OpsDither, BurkesMatchesPlainDiffusionAtEveryDepth) {
    for (int bits : {4, 8, 24})
        for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {41, 17}}) {
            SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h);
            Dib src = random_dib(w, h, bits, uint32_t(bits * 7 + w));
            int16_t img = create(src);
            ASSERT_EQ(IMG_DIFFUSION_COLOR(img), 0);
            Dib out = read(img);
            EXPECT_EQ(out.depth(), 4);
            EXPECT_TRUE(same_pixels(out, burkes_reference(src)));
            // Index 9 is bright red, 8 + 1, and so uses 255. Index 3 is green with red at the
            // lower level of 128, with no blue.
            EXPECT_EQ(out.colors[9].rgbRed, 255);
            EXPECT_EQ(out.colors[3].rgbGreen, 128);
            EXPECT_EQ(out.colors[3].rgbBlue, 0);
            IMG_DELETE_BITMAP(img);
        }
}

// Blue 200 alone gets index 4 (blue 128) and passes an error of 72: 18 to the
// next pixel and to the one below, 9 two ahead. Each probe sits just below or
// at the 180 threshold once its share arrives; a pixel of blue 237 between
// takes 18 to exactly 255 (index 12) and passes nothing on.
TEST(OpsDither, BurkesExamplePixelSpreadsItsError) {
    // px and py place the probe pixel and share is what reaches it: 72 * 8 / 32 = 18 for a direct
    // neighbour, 72 * 4 / 32 = 9 two ahead. A non-zero between is the blue of the pixel in the
    // middle.
    const struct {
        int width, height, px, py, share;
        uint32_t between;
    } cases[] = {{2, 1, 1, 0, 18, 0}, {1, 2, 0, 1, 18, 0}, {3, 1, 2, 0, 9, 237}};
    for (const auto& c : cases) {
        for (int margin : {0, 1}) {
            Dib d = blank(c.width, c.height, 24);
            d.set(0, 0, 200);
            if (c.between) d.set(1, 0, c.between);
            // With a share of 18 and no margin the probe starts at 163 and arrives at 181, just
            // over the threshold. With a margin of 1 it arrives at 180 and stays black.
            d.set(c.px, c.py, uint32_t(181 - c.share - margin));
            int16_t img = create(d);
            ASSERT_EQ(IMG_DIFFUSION_COLOR(img), 0);
            Dib out = read(img);
            EXPECT_EQ(out.get(0, 0), 4u);
            if (c.between) {
                EXPECT_EQ(out.get(1, 0), 12u);
            }
            EXPECT_EQ(out.get(c.px, c.py), margin ? 0u : 4u) << c.px << "," << c.py;
            IMG_DELETE_BITMAP(img);
        }
        // Blue 254 takes index 12 (blue 255): an error of -1 takes 1 from each neighbour.
        Dib d = blank(c.width, c.height, 24);
        d.set(0, 0, 254);
        if (c.between) d.set(1, 0, 1);  // 1 - 1 = 0: index 0, nothing passed on
        // A share of -1 cut toward zero would vanish and leave 181, which is index 4. Expecting
        // index 0 fixes the rounding of negative shares as downward.
        d.set(c.px, c.py, 181);
        int16_t img = create(d);
        ASSERT_EQ(IMG_DIFFUSION_COLOR(img), 0);
        Dib out = read(img);
        EXPECT_EQ(out.get(0, 0), 12u);
        EXPECT_EQ(out.get(c.px, c.py), 0u) << c.px << "," << c.py;
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsDither, BayerColourOnEveryDepth) {
    for (int bits : {4, 8, 24}) {
        Dib src = random_dib(21, 10, bits, uint32_t(bits + 40));
        int16_t img = create(src);
        ASSERT_EQ(IMG_BAYER_COLOR(img), 0);
        Dib out = read(img);
        EXPECT_EQ(out.depth(), 4);
        EXPECT_EQ(out.colors[12].rgbBlue, 255);
        EXPECT_EQ(out.colors[4].rgbBlue, 128);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 21; ++x) {
                int c[3];
                src.bgr(x, y, c);
                // The weights add up to 127 of 128, so white comes out as 255 * 127 >> 7 = 253
                // rather than 255.
                const int g = (38 * c[2] + 75 * c[1] + 14 * c[0]) >> 7;
                const int k = bits == 4 ? g : std::max(g - 40, 0);
                const int t = velmrn::kBayerTable[8 * (x % 8) + y % 8];
                // The three colour bits compare their own channel with the same threshold. The
                // intensity bit needs k above t + 40, which means g above t + 40 at 4 bits but g
                // above t + 80 at 8 and 24, where 40 has already been taken off.
                const uint32_t want =
                    (c[0] > t ? 4 : 0) | (c[1] > t ? 2 : 0) | (c[2] > t ? 1 : 0) | (k > t + 40 ? 8 : 0);
                EXPECT_EQ(out.get(x, y), want) << x << "," << y;
            }
        // The low nibble of the last byte of an odd-width row carries no pixel.
        EXPECT_EQ(out.row(3)[10] & 15, 0);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsDither, IntensityOffsetDependsOnDepth) {
    // White: G = 253. At 4 bits K = 253 sets the intensity where T + 40 < 253
    // (T < 213); at 8 bits K = 213 only where T < 173.
    auto bright_count = [](int bits) {
        // Full white at either depth, and 8 x 8 pixels, so that each entry of the table decides
        // exactly one pixel.
        Dib d = bits == 4 ? filled(8, 8, 4, 15) : filled(8, 8, 8, 255);
        int16_t img = create(d);
        EXPECT_EQ(IMG_BAYER_COLOR(img), 0);
        Dib out = read(img);
        int n = 0;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) n += (out.get(x, y) & 8) ? 1 : 0;
        IMG_DELETE_BITMAP(img);
        return n;
    };
    int t213 = 0, t173 = 0;
    // Counting thresholds therefore gives the number of bright pixels: 54 for the 4-bit image and
    // 44 for the 8-bit one, with the doubled 4 counted twice.
    for (int t : velmrn::kBayerTable) t213 += t < 213, t173 += t < 173;
    EXPECT_EQ(bright_count(4), t213);
    EXPECT_EQ(bright_count(8), t173);
}

TEST(OpsDither, ExpandColorRow) {
    Dib d = blank(3, 2, 8);
    d.colors[7] = {10, 200, 250, 0};  // blue, green, red
    d.colors[8] = {5, 5, 5, 0};
    d.set(0, 1, 7);
    d.set(1, 1, 8);
    int16_t img = create(d);
    // Four values per pixel, blue, green, red and the reduced intensity, for a row of three
    // pixels. The comparison below covers the two pixels that were set.
    int16_t v[12];
    {
        velmrn::LockedImage locked(img);
        ASSERT_TRUE(velmrn::expand_color_row(locked.slot(), 5, v));  // clamped to the last row
    }
    // 9500 + 15000 + 140 = 24640, and shifted by 7 that is 192, so the row reader must return 152.
    // The second colour has an intensity of 4, and taking 40 from it stops at 0.
    const int g = (38 * 250 + 75 * 200 + 14 * 10) >> 7;
    EXPECT_EQ(std::vector<int16_t>(v, v + 8), (std::vector<int16_t>{10, 200, 250, int16_t(g - 40), 5, 5, 5, 0}));
    int16_t w[4];
    ASSERT_TRUE(velmrn::expand_pixels(d.row(1), 4, d.colors.data(), 1, w));  // high nibble 0 of byte 7
    // The high nibble is the first pixel, so this byte selects colour 7 for the single pixel asked
    // for.
    const uint8_t nibbles = 0x70;
    ASSERT_TRUE(velmrn::expand_pixels(&nibbles, 4, d.colors.data(), 1, w));
    EXPECT_EQ(w[3], g);  // no offset at 4 bits
    EXPECT_FALSE(velmrn::expand_pixels(&nibbles, 1, d.colors.data(), 1, w));
    IMG_DELETE_BITMAP(img);
}

TEST(OpsDither, OneBitRefusedAndResultHeader) {
    const DitherOp ops[] = {IMG_BAYER_MONO, IMG_HALFTONE_MONO, IMG_DIFFUSION_MONO, IMG_BAYER_COLOR,
                            IMG_DIFFUSION_COLOR};
    for (DitherOp op : ops) {
        Dib d = random_dib(9, 3, 1, 3);
        int16_t img = create(d);
        EXPECT_EQ(op(img), IMG_ERR_UNSUPPORTED);
        // A refused operation must leave the stored bits exactly as they were, beyond returning
        // the error.
        EXPECT_EQ(read(img).bits, d.bits);
        IMG_DELETE_BITMAP(img);

        Dib src = random_dib(33, 5, 24, 4);
        // The operation puts a new header on the image, and the resolution has to be carried over
        // into it.
        src.head.biYPelsPerMeter = 3780;
        img = create(src);
        ASSERT_EQ(op(img), 0);
        Dib out = read(img);
        // At 1 bit, 33 pixels need 5 bytes, padded to 8. At 4 bits they need 17, padded to 20.
        const int rb = out.depth() == 1 ? 8 : 20;
        EXPECT_EQ(velmrn::slot_of(img)->row_bytes, rb);
        EXPECT_EQ(out.head.biSizeImage, uint32_t(rb * 5));
        EXPECT_EQ(out.head.biYPelsPerMeter, 3780);
        EXPECT_EQ(out.width(), 33);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsDither, ShortMemoryLeavesImageAsItWas) {
    const DitherOp ops[] = {IMG_BAYER_MONO, IMG_DIFFUSION_MONO, IMG_BAYER_COLOR, IMG_DIFFUSION_COLOR};
    // Both kinds of result are tried: at this size a 1-bit result takes 200 rows of 40 bytes and a
    // 4-bit one 200 rows of 152.
    for (DitherOp op : ops) EXPECT_TRUE(short_memory_leaves(random_dib(300, 200, 24, 5), op, 2000));
}

}  // namespace
