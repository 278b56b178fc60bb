// Softening and sharpening.
#include <gtest/gtest.h>

#include <algorithm>

#include "image_table.h"
#include "ops_test_util.h"

using namespace ops_test;

namespace {

// The filter written plainly on cells (bytes, or nibbles at 4 bits), band by
// band, with the in-place blur order and the unfiltered context rows.
Dib sharpen_reference(const Dib& src, int strength) {
    // n counts cells across the whole row, padding included, and d is the step to the same colour
    // component of the next pixel: 3 at 24 bits, otherwise 1.
    const int bits = src.depth(), rb = src.row_bytes(), h = src.height();
    const int n = bits == 4 ? 2 * rb : rb, d = bits == 24 ? 3 : 1, max = bits == 4 ? 15 : 255;
    auto cells = [&](int y) {
        std::vector<int> c(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i)
            c[size_t(i)] = bits == 4 ? (i & 1 ? src.row(y)[i / 2] & 15 : src.row(y)[i / 2] >> 4) : src.row(y)[i];
        return c;
    };
    strength = std::clamp(strength, -128, 128);
    // Clearing the low four bits rounds down to a multiple of 16, also below zero: 20 gives 16, 15
    // gives 0 and -1 gives -16.
    const int a = strength & ~15, mag = std::abs(a);
    // The centre weight shrinks as the strength grows. At 8 bits magnitude 0 gives 17, and 128
    // gives 1, a plain mean of nine cells.
    const int w = bits == 4 ? (144 - mag) >> 4 : (136 - mag) >> 3;
    // Two rows of the 32768 bytes go to context. Rows of 4000 bytes give 8 - 2 = 6, and rows of
    // 12000 bytes would give 0, so one row is the least.
    const int band = std::min(h, std::max(1, 32768 / rb - 2));
    Dib out = src;
    for (int start = 0; start < h; start += band) {
        const int rows = std::min(band, h - start);
        std::vector<std::vector<int>> work;
        // The row above comes from src, so it is unfiltered even though the previous band has
        // already blurred it. At the picture's top and bottom the edge row stands in for its
        // missing neighbour.
        work.push_back(cells(start == 0 ? 0 : start - 1));
        for (int i = 0; i < rows; ++i) work.push_back(cells(start + i));
        work.push_back(cells(start + rows < h ? start + rows : start + rows - 1));
        // The blur overwrites work, while sharpening still needs the values from before it.
        const auto orig = work;
        for (int i = 1; i <= rows; ++i)
            for (int p = d; p < n - d; ++p) {
                auto& u = work[size_t(i - 1)];
                auto& m = work[size_t(i)];
                auto& b = work[size_t(i) + 1];
                const size_t q = size_t(p), l = size_t(p - d), r = size_t(p) + d;
                // Working in place, u and m[l] already hold blurred values while m[r] and b are
                // still original, so the scan order is part of the result.
                m[q] = (w * m[q] + u[l] + u[q] + u[r] + m[l] + m[r] + b[l] + b[q] + b[r]) / (8 + w);
            }
        for (int i = 1; i <= rows; ++i) {
            uint8_t* row = out.row(start + i - 1);
            for (int p = 0; p < n; ++p) {
                int v = work[size_t(i)][size_t(p)];
                // Sharpening adds the difference between original and blur. The first and last d
                // cells were not blurred, so they come out unchanged: 2v - v = v.
                if (a > 0) v = std::clamp(2 * orig[size_t(i)][size_t(p)] - v, 0, max);
                if (bits == 4)
                    row[p / 2] = uint8_t(p & 1 ? (row[p / 2] & 0xF0) | v : (row[p / 2] & 0x0F) | (v << 4));
                else
                    row[p] = uint8_t(v);
            }
        }
    }
    return out;
}

TEST(OpsSharpen, SpotOnUniformBackground) {
    // 200 on 100: strength 128 lifts it to 255 and drops its eight neighbours
    // below 100; strength -128 softens it to 116 and raises them above 100.
    for (int strength : {128, -128}) {
        Dib d = filled(8, 8, 8, 100);
        d.set(4, 4, 200);
        int16_t img = create(d);
        ASSERT_EQ(IMG_SHARPEN_BITMAP(img, int16_t(strength)), 0);
        Dib out = read(img);
        // When the centre is reached, the row before holds 111, 112, 112 and the left cell 113, so
        // the blur is (335 + 113 + 200 + 100 + 300) / 9 = 116. Sharpening gives 2 * 200 - 116 =
        // 284, held to 255.
        EXPECT_EQ(out.get(4, 4), strength > 0 ? 255u : 116u);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (!dx && !dy) continue;
                const uint32_t v = out.get(4 + dx, 4 + dy);
                if (strength > 0)
                    EXPECT_LT(v, 100u) << dx << "," << dy;
                else
                    EXPECT_GT(v, 100u) << dx << "," << dy;
            }
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsSharpen, UniformImageUnchangedByPlainBlur) {
    for (int strength : {0, 15, -1, 64}) {
        // Sixteen bytes fill a row without padding. Padding cells would otherwise enter the
        // average of the last pixels.
        Dib d = filled(16, 9, 8, 77);
        int16_t img = create(d);
        ASSERT_EQ(IMG_SHARPEN_BITMAP(img, int16_t(strength)), 0);
        EXPECT_EQ(read(img).bits, d.bits) << strength;
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsSharpen, MatchesPlainFilterAtEveryDepthAndBand) {
    const struct {
        int bits, w, h;
    } sizes[] = {
        {8, 13, 7},    {8, 1, 1}, {24, 9, 6},
        {4, 15, 5},    {4, 1, 2}, {8, 4000, 20},  // bands of 6 rows with context rows between them
        {24, 4000, 5},                            // rows longer than a band: one row per band
        {4, 9001, 9},
    };
    for (const auto& s : sizes)
        for (int strength : {0, 20, 128, -16, -128, 300, -300}) {
            SCOPED_TRACE(testing::Message() << s.bits << " bits " << s.w << "x" << s.h << " strength " << strength);
            Dib d = random_dib(s.w, s.h, s.bits, uint32_t(s.w + strength), true);
            int16_t img = create(d);
            ASSERT_EQ(IMG_SHARPEN_BITMAP(img, int16_t(strength)), 0);
            Dib out = read(img);
            // Whole rows are compared, so the padding cells have to be filtered like pixels too.
            EXPECT_TRUE(out.bits == sharpen_reference(d, strength).bits);
            IMG_DELETE_BITMAP(img);
        }
}

TEST(OpsSharpen, StrengthClampedToRange) {
    Dib d = random_dib(20, 20, 8, 3, true);
    int16_t a = create(d), b = create(d);
    ASSERT_EQ(IMG_SHARPEN_BITMAP(a, 1000), 0);
    ASSERT_EQ(IMG_SHARPEN_BITMAP(b, 128), 0);
    EXPECT_EQ(read(a).bits, read(b).bits);
    IMG_DELETE_BITMAP(a);
    IMG_DELETE_BITMAP(b);
}

TEST(OpsSharpen, RefusesColourTablesAndLeavesOneBit) {
    // The filter averages cell values, which has a meaning for indices when the table is a gray
    // ramp. This table is random, so the call must refuse and leave the bits alone.
    Dib colour = random_dib(6, 6, 8, 4);
    int16_t img = create(colour);
    EXPECT_EQ(IMG_SHARPEN_BITMAP(img, 64), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(read(img).bits, colour.bits);
    IMG_DELETE_BITMAP(img);

    // One-bit images differ from the case above: the call reports success and still changes
    // nothing.
    Dib mono = random_dib(9, 4, 1, 5);
    img = create(mono);
    EXPECT_EQ(IMG_SHARPEN_BITMAP(img, 64), 0);
    EXPECT_EQ(read(img).bits, mono.bits);
    IMG_DELETE_BITMAP(img);
}

}  // namespace
