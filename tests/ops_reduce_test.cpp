// Reduction to 8 bits: the 3-3-2 cube with diffusion, and popularity.
#include <gtest/gtest.h>

#include <array>

#include "image_table.h"
#include "ops_test_util.h"

using namespace ops_test;

namespace {

const int kBlue[4] = {0, 85, 170, 255};
const int kLevel[8] = {0, 36, 72, 109, 145, 182, 218, 255};

int clamp(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// The cube diffusion written plainly: serpentine, Burkes shares, index from
// clamped copies, errors from the unclamped values.
Dib cube_reference(const Dib& src) {
    const int w = src.width(), h = src.height();
    BurkesGrid v(src);
    Dib out = blank(w, h, 8);
    for (int y = 0; y < h; ++y) {
        const int dir = y % 2 == 0 ? 1 : -1;
        for (int k = 0; k < w; ++k) {
            const int x = dir > 0 ? k : w - 1 - k;
            auto& p = v.at(x, y);
            const int bi = clamp(p[0]) / 64, gi = clamp(p[1]) / 32, ri = clamp(p[2]) / 32;
            out.set(x, y, uint32_t(bi + 4 * gi + 32 * ri));
            const int chosen[3] = {kBlue[bi], kLevel[gi], kLevel[ri]};
            for (size_t c = 0; c < 3; ++c) v.spread(x, y, dir, c, p[c] - chosen[c]);
        }
    }
    return out;
}

TEST(OpsReduce, MedianCutMatchesPlainDiffusionAtEveryDepth) {
    for (int bits : {4, 8, 24})
        for (auto [w, h] : {std::pair{1, 1}, {2, 3}, {45, 19}}) {
            SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h);
            Dib src = random_dib(w, h, bits, uint32_t(bits * 13 + w));
            int16_t img = create(src);
            ASSERT_EQ(IMG_MEDIANCUT_COLOR(img), 0);
            Dib out = read(img);
            ASSERT_EQ(out.depth(), 8);
            EXPECT_TRUE(same_pixels(out, cube_reference(src)));
            EXPECT_EQ(velmrn::slot_of(img)->row_bytes, (w + 3) & ~3);
            EXPECT_EQ(out.head.biSizeImage, uint32_t(((w + 3) & ~3) * h));
            IMG_DELETE_BITMAP(img);
        }
}

TEST(OpsReduce, MedianCutTableIsTheFixedCube) {
    for (int bits : {4, 24}) {
        int16_t img = create(random_dib(5, 5, bits, 9));
        ASSERT_EQ(IMG_MEDIANCUT_COLOR(img), 0);
        Dib out = read(img);
        for (int i = 0; i < 256; ++i) {
            EXPECT_EQ(out.colors[i].rgbBlue, kBlue[i % 4]);
            EXPECT_EQ(out.colors[i].rgbGreen, kLevel[(i / 4) % 8]);
            EXPECT_EQ(out.colors[i].rgbRed, kLevel[i / 32]);
            EXPECT_EQ(out.colors[i].rgbReserved, 0);
        }
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsReduce, MedianCutWhiteBlackAndExamplePixel) {
    for (auto [colour, index] : {std::pair{0xFFFFFFu, 255u}, {0u, 0u}}) {
        int16_t img = create(filled(9, 7, 24, colour));
        ASSERT_EQ(IMG_MEDIANCUT_COLOR(img), 0);
        Dib out = read(img);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) EXPECT_EQ(out.get(x, y), index);
        IMG_DELETE_BITMAP(img);
    }
    // (40, 40, 40) alone in black: index 36 = (36, 36, 0), errors 4, 4 and 40.
    // The blue error gives the next pixel 10 (40 >> 2): blue 54 becomes 64,
    // the first blue level above 0, blue 53 does not.
    for (int probe : {54, 53}) {
        Dib d = blank(5, 1, 24);
        d.set(1, 0, 0x282828);
        d.set(2, 0, uint32_t(probe));
        int16_t img = create(d);
        ASSERT_EQ(IMG_MEDIANCUT_COLOR(img), 0);
        Dib out = read(img);
        EXPECT_EQ(out.get(1, 0), 36u);
        EXPECT_EQ(out.get(2, 0), probe == 54 ? 1u : 0u);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsReduce, MedianCutRefusesOneBit) {
    Dib d = random_dib(9, 2, 1, 1);
    int16_t img = create(d);
    EXPECT_EQ(IMG_MEDIANCUT_COLOR(img), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(read(img).bits, d.bits);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsReduce, PopularityOfOneColour) {
    int16_t img = create(filled(7, 5, 24, 0xFF0000));
    ASSERT_EQ(IMG_POPULARITY_COLOR(img), 0);
    Dib out = read(img);
    ASSERT_EQ(out.depth(), 8);
    EXPECT_EQ(out.colors[0].rgbRed, 0);
    EXPECT_EQ(out.colors[0].rgbGreen, 0);
    EXPECT_EQ(out.colors[1].rgbRed, 240);
    EXPECT_EQ(out.colors[1].rgbGreen, 0);
    EXPECT_EQ(out.colors[1].rgbBlue, 0);
    for (int i = 2; i < 256; ++i) {
        EXPECT_EQ(out.colors[i].rgbRed, 240);
        EXPECT_EQ(out.colors[i].rgbGreen, 240);
        EXPECT_EQ(out.colors[i].rgbBlue, 240);
    }
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(out.get(x, y), 1u);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsReduce, PopularityRanksAndMapsToNearest) {
    // Counts: blue 6, green 4 and red 4 (a tie: the higher bin, red, first),
    // black 2 (black takes a second entry), and one pixel of (100, 100, 100).
    Dib d = blank(17, 1, 24);
    const uint32_t colours[] = {0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF, 0x0000FF,
                                0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00, 0xFF0000, 0xFF0000,
                                0xFF0000, 0xFF0000, 0,        0,        0x646464};
    for (int x = 0; x < 17; ++x) d.set(x, 0, colours[x]);
    int16_t img = create(d);
    ASSERT_EQ(IMG_POPULARITY_COLOR(img), 0);
    Dib out = read(img);
    auto rgb = [&](int i) {
        return (uint32_t(out.colors[i].rgbRed) << 16) | (uint32_t(out.colors[i].rgbGreen) << 8) | out.colors[i].rgbBlue;
    };
    EXPECT_EQ(rgb(0), 0u);
    EXPECT_EQ(rgb(1), 0x0000F0u);
    EXPECT_EQ(rgb(2), 0xF00000u);
    EXPECT_EQ(rgb(3), 0x00F000u);
    EXPECT_EQ(rgb(4), 0u);
    EXPECT_EQ(rgb(5), 0x606060u);
    EXPECT_EQ(rgb(6), 0xF0F0F0u);
    const uint32_t want[] = {1, 1, 1, 1, 1, 1, 3, 3, 3, 3, 2, 2, 2, 2, 0, 0, 5};  // black: the first entry
    for (int x = 0; x < 17; ++x) EXPECT_EQ(out.get(x, 0), want[x]) << x;
    for (int i = 0; i < 256; ++i)
        EXPECT_LE(std::max({out.colors[i].rgbRed, out.colors[i].rgbGreen, out.colors[i].rgbBlue}), 240);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsReduce, PopularityNearestIsFirstSmallestDistance) {
    // 253 colours of red level 15 (two pixels each) and levels (10, 10, 10)
    // and (6, 6, 6) fill the 255 entries; one pixel of levels (8, 8, 8) is left
    // out and lies at squared distance 12 from both grays: the gray listed
    // first, the more popular one, takes it.
    for (bool light_first : {true, false}) {
        std::vector<uint32_t> px;
        for (int i = 0; i < 253; ++i)
            px.insert(px.end(), 2, 0xF00000u | uint32_t((i / 16) << 12) | uint32_t((i % 16) << 4));
        px.insert(px.end(), light_first ? 5 : 4, 0xA0A0A0u);
        px.insert(px.end(), light_first ? 4 : 5, 0x606060u);
        px.push_back(0x808080u);
        Dib d = blank(int(px.size()), 1, 24);
        for (size_t x = 0; x < px.size(); ++x) d.set(int(x), 0, px[x]);
        int16_t img = create(d);
        ASSERT_EQ(IMG_POPULARITY_COLOR(img), 0);
        Dib out = read(img);
        EXPECT_EQ(out.colors[1].rgbGreen, light_first ? 160 : 96);
        EXPECT_EQ(out.colors[2].rgbGreen, light_first ? 96 : 160);
        EXPECT_EQ(out.get(int(px.size()) - 1, 0), 1u);
        for (int i = 3; i < 256; ++i) EXPECT_EQ(out.colors[i].rgbRed, 240) << i;
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsReduce, PopularityCountersSaturate) {
    // 70000 pixels of green would wrap a 16-bit counter to 4464 and rank
    // below 5000 of blue; held at 65535 green stays first.
    Dib d = blank(300, 250, 24);
    for (int y = 0; y < 250; ++y)
        for (int x = 0; x < 300; ++x) d.set(x, y, y * 300 + x < 70000 ? 0x00FF00u : 0x0000FFu);
    int16_t img = create(d);
    ASSERT_EQ(IMG_POPULARITY_COLOR(img), 0);
    Dib out = read(img);
    EXPECT_EQ(out.colors[1].rgbGreen, 240);
    EXPECT_EQ(out.colors[2].rgbBlue, 240);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsReduce, PopularityTakesOnly24Bits) {
    for (int bits : {1, 4, 8}) {
        Dib d = random_dib(5, 5, bits, 2);
        int16_t img = create(d);
        EXPECT_EQ(IMG_POPULARITY_COLOR(img), IMG_ERR_UNSUPPORTED);
        EXPECT_EQ(read(img).bits, d.bits);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsReduce, ShortMemoryLeavesImageAsItWas) {
    for (auto op : {IMG_MEDIANCUT_COLOR, IMG_POPULARITY_COLOR})
        EXPECT_TRUE(short_memory_leaves(random_dib(300, 200, 24, 5), op, 20000));
}

}  // namespace

namespace {

// Rows longer than 64 KB through every depth-changing operation: the result
// matches the same operation on a narrow image made of the same pixels.
TEST(OpsReduce, RowsBeyond64KMatchNarrowImage) {
    const int wide = 22000;
    Dib big = random_dib(wide, 2, 24, 21);
    ASSERT_GT(big.row_bytes(), 65536);
    // The first 40 columns as an image of their own: ordered methods and the
    // first row of the left-to-right diffusions see the same pixels there.
    Dib narrow = blank(40, 2, 24);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 40; ++x) narrow.set(x, y, big.get(x, y));
    for (auto op : {IMG_COLOR_GRAY, IMG_BAYER_MONO, IMG_HALFTONE_MONO, IMG_BAYER_COLOR, IMG_POPULARITY_COLOR,
                    IMG_DIFFUSION_COLOR, IMG_MEDIANCUT_COLOR, IMG_DIFFUSION_MONO, IMG_INVERT_BITMAP}) {
        int16_t a = create(big), b = create(narrow);
        ASSERT_EQ(op(a), 0);
        ASSERT_EQ(op(b), 0);
        Dib ra = read(a), rb = read(b);
        EXPECT_EQ(ra.width(), wide);
        const bool ordered = op == IMG_COLOR_GRAY || op == IMG_BAYER_MONO || op == IMG_HALFTONE_MONO ||
                             op == IMG_BAYER_COLOR || op == IMG_INVERT_BITMAP;
        // Diffusion: the first stored row runs left to right, so its first 30
        // pixels have seen only pixels both images share.
        const int rows = ordered ? 2 : 1, cols = ordered ? 40 : 30;
        if (op != IMG_POPULARITY_COLOR) {
            for (int y = 0; y < rows; ++y)
                for (int x = 0; x < cols; ++x) ASSERT_EQ(ra.get(x, y), rb.get(x, y)) << x << "," << y;
        }
        IMG_DELETE_BITMAP(a);
        IMG_DELETE_BITMAP(b);
    }
    // Sharpening a gray image with such rows works one row per band.
    Dib gray = random_dib(70000, 3, 8, 22, true);
    int16_t g = create(gray);
    EXPECT_EQ(IMG_SHARPEN_BITMAP(g, 48), 0);
    IMG_DELETE_BITMAP(g);
}

}  // namespace
