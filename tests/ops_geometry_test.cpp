// Rotation, flips and resizing.
#include <gtest/gtest.h>

#include "image_table.h"
#include "ops_test_util.h"

using namespace ops_test;

namespace {

// Checks quarter turns, half turns, flips and resizing on images held in a shared image table. A
// test builds a Dib in memory, hands it to create for an int16_t handle, runs an operation on that
// handle, then compares what read gives back with the source picture. Crop and display sizes are
// checked through crop_of and the table slot, since the operations must keep them in step with the
// pixels. Stored rows run bottom to top, so rotation tests go through at, which counts Y from the
// top, while flip and resize tests compare stored rows directly. IMG_DELETE_BITMAP ends the
// handle's use, so reads come before it.
const int kDepths[] = {1, 4, 8, 24};

// The value of picture pixel (X, Y), Y from the top.
uint32_t at(const Dib& d, int x, int y) { return d.get(x, d.height() - 1 - y); }

TEST(OpsGeometry, ThreeByTwoPicture) {
    // Top row A B C, bottom row D E F.
    const uint32_t A = 1, B = 2, C = 3, D = 4, E = 5, F = 6;
    Dib d = blank(3, 2, 8);
    const uint32_t top[3] = {A, B, C}, bottom[3] = {D, E, F};
    for (int x = 0; x < 3; ++x) {
        // Stored row 1 is the top of a two-row picture, hence the top letters go to y = 1 and the
        // bottom ones to y = 0.
        d.set(x, 1, top[x]);
        d.set(x, 0, bottom[x]);
    }
    const struct {
        int angle, w, h;
        std::vector<uint32_t> rows;  // picture rows, top first
    } cases[] = {
        {90, 2, 3, {D, A, E, B, F, C}},
        {270, 2, 3, {C, F, B, E, A, D}},
        {180, 3, 2, {F, E, D, C, B, A}},
    };
    for (const auto& c : cases) {
        int16_t img = create(d);
        ASSERT_EQ(IMG_ROTATE_BITMAP(img, int16_t(c.angle)), 0);
        Dib out = read(img);
        ASSERT_EQ(out.width(), c.w);
        ASSERT_EQ(out.height(), c.h);
        std::vector<uint32_t> got;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) got.push_back(at(out, x, y));
        EXPECT_EQ(got, c.rows) << c.angle;
        IMG_DELETE_BITMAP(img);
    }
}

// Where picture pixel (X, Y) of a W x H picture lands.
struct Move {
    // X, Y, W and H describe the picture before the turn; the results are coordinates in the
    // turned picture, whose sides are swapped for 90 and 270.
    int angle;
    int (*x)(int X, int Y, int W, int H);
    int (*y)(int X, int Y, int W, int H);
};
// The 90 entry is a clockwise turn: in a 3 x 2 picture the top left pixel (0, 0) goes to (2 - 1 -
// 0, 0) = (1, 0), the top right corner of the 2 x 3 result.
const Move kMoves[] = {
    {90, [](int, int Y, int, int H) { return H - 1 - Y; }, [](int X, int, int, int) { return X; }},
    {270, [](int, int Y, int, int) { return Y; }, [](int X, int, int W, int) { return W - 1 - X; }},
    {180, [](int X, int, int W, int) { return W - 1 - X; }, [](int, int Y, int, int H) { return H - 1 - Y; }},
};

TEST(OpsGeometry, RotationMovesEveryPixelAtEveryDepth) {
    for (int bits : kDepths)
        for (auto [w, h] : {std::pair{1, 1}, {13, 7}, {9, 17}, {33, 5}})
            for (const Move& m : kMoves) {
                SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h << " angle " << m.angle);
                Dib d = random_dib(w, h, bits, uint32_t(bits * 31 + w * h));
                int16_t img = create(d);
                ASSERT_EQ(IMG_ROTATE_BITMAP(img, int16_t(m.angle)), 0);
                Dib out = read(img);
                const bool quarter = m.angle != 180;
                ASSERT_EQ(out.width(), quarter ? h : w);
                ASSERT_EQ(out.height(), quarter ? w : h);
                // The header size and the slot's row length must be worked out again after a
                // quarter turn, because the new row holds h pixels instead of w.
                EXPECT_EQ(out.head.biSizeImage, uint32_t(out.row_bytes() * out.height()));
                EXPECT_EQ(velmrn::slot_of(img)->row_bytes, out.row_bytes());
                EXPECT_TRUE(same_colors(out.colors, d.colors));
                for (int Y = 0; Y < h; ++Y)
                    for (int X = 0; X < w; ++X)
                        ASSERT_EQ(at(out, m.x(X, Y, w, h), m.y(X, Y, w, h)), at(d, X, Y)) << X << "," << Y;
                IMG_DELETE_BITMAP(img);
            }
}

TEST(OpsGeometry, RoundTripsRestoreImageAndCrop) {
    using Steps = std::vector<int>;  // angles; 1 = flip x, 2 = flip y
    // Each list composes to no change; the last works because flipping both ways equals a half
    // turn, which the final 180 undoes.
    const Steps trips[] = {{90, 90, 90, 90}, {90, 270}, {270, 90}, {180, 180}, {1, 1}, {2, 2}, {1, 2, 180}};
    for (int bits : kDepths)
        for (auto [w, h] : {std::pair{11, 7}, {1, 3}, {25, 9}})
            for (const Steps& steps : trips) {
                SCOPED_TRACE(testing::Message() << bits << " bits " << w << "x" << h << " first step " << steps[0]);
                Dib d = random_dib(w, h, bits, uint32_t(w + bits));
                int16_t img = create(d);
                // For the 1 x 3 picture this gives a crop of size -2 by -1, which is accepted and
                // must still come back unchanged through the turns.
                ASSERT_EQ(IMG_SET_CROPRECT(img, 1, 2, int16_t(w - 3), int16_t(h - 4)), 0);
                for (int s : steps) {
                    int16_t r = s == 1   ? IMG_FLIP_BITMAPX(img)
                                : s == 2 ? IMG_FLIP_BITMAPY(img)
                                         : IMG_ROTATE_BITMAP(img, int16_t(s));
                    ASSERT_EQ(r, 0);
                }
                Dib out = read(img);
                EXPECT_EQ(out.bits, d.bits);
                EXPECT_EQ(crop_of(img), (Crop{1, 2, int16_t(w - 3), int16_t(h - 4)}));
                EXPECT_EQ(velmrn::slot_of(img)->width, w);
                EXPECT_EQ(velmrn::slot_of(img)->height, h);
                IMG_DELETE_BITMAP(img);
            }
}

TEST(OpsGeometry, CropRectangleFollowsThePicture) {
    // A 20 x 10 picture with crop (2, 3, 5, 4).
    const struct {
        int op;  // angle, or 1 = flip x, 2 = flip y
        Crop crop;
        int disp_w, disp_h;  // -1: unchanged
    } cases[] = {
        {90, {10 - 3 - 4, 2, 4, 5}, 4, 5},
        {270, {3, 20 - 2 - 5, 4, 5}, 4, 5},
        {180, {20 - 2 - 5, 10 - 3 - 4, 5, 4}, -1, -1},
        {1, {20 - 2 - 5, 3, 5, 4}, -1, -1},
        {2, {2, 10 - 3 - 4, 5, 4}, -1, -1},
    };
    for (const auto& c : cases) {
        int16_t img = create(random_dib(20, 10, 8, 1));
        IMG_SET_CROPRECT(img, 2, 3, 5, 4);
        // 77 and 66 match no picture or crop side here, so an untouched display size can be told
        // from one set to the turned crop's size, as quarter turns do.
        velmrn::slot_of(img)->disp_w = 77;
        velmrn::slot_of(img)->disp_h = 66;
        int16_t r = c.op == 1   ? IMG_FLIP_BITMAPX(img)
                    : c.op == 2 ? IMG_FLIP_BITMAPY(img)
                                : IMG_ROTATE_BITMAP(img, int16_t(c.op));
        ASSERT_EQ(r, 0);
        EXPECT_EQ(crop_of(img), c.crop) << c.op;
        EXPECT_EQ(velmrn::slot_of(img)->disp_w, c.disp_w < 0 ? 77 : c.disp_w);
        EXPECT_EQ(velmrn::slot_of(img)->disp_h, c.disp_h < 0 ? 66 : c.disp_h);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsGeometry, OtherAnglesRefused) {
    Dib d = random_dib(5, 3, 8, 2);
    int16_t img = create(d);
    // Angles are not reduced modulo 360: 450 and -90 are refused although they equal accepted
    // turns, and so are 0 and 360.
    for (int angle : {0, 45, -90, 360, 450}) EXPECT_EQ(IMG_ROTATE_BITMAP(img, int16_t(angle)), IMG_ERR_UNSUPPORTED);
    Dib out = read(img);
    EXPECT_EQ(out.width(), 5);
    EXPECT_EQ(out.bits, d.bits);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsGeometry, FlipXKeepsRowTailsAtOneAndFourBits) {
    // Bits after the last pixel of a row stay where they are, so a width that
    // is not a whole number of bytes does not shift the row.
    for (int bits : {1, 4}) {
        Dib d = random_dib(11, 3, bits, 5);
        // Eleven pixels end inside a byte: at 1 bit, byte 1 holds three pixels and five tail bits
        // (mask 0x1F); at 4 bits, byte 5 holds one pixel and a four-bit tail (mask 0x0F).
        d.row(1)[bits == 1 ? 1 : 5] |= bits == 1 ? 0x15 : 0x0B;  // tail bits set
        int16_t img = create(d);
        ASSERT_EQ(IMG_FLIP_BITMAPX(img), 0);
        Dib out = read(img);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 11; ++x) EXPECT_EQ(out.get(x, y), d.get(10 - x, y));
        EXPECT_EQ(out.row(1)[bits == 1 ? 1 : 5] & (bits == 1 ? 0x1F : 0x0F),
                  d.row(1)[bits == 1 ? 1 : 5] & (bits == 1 ? 0x1F : 0x0F));
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsGeometry, ResizeSamples) {
    const struct {
        int bits, from_w, to_w;
        std::vector<int> sources;
    } cases[] = {
        {8, 4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},  // step 128
        {8, 8, 3, {0, 2, 5}},                 // step 682
        {24, 8, 3, {0, 2, 5}},
        {1, 8, 3, {0, 2, 5}},
        {4, 8, 3, {0, 2, 5}},  // 682 is even already
        {4, 3, 2, {0, 1}},     // step 384
        {4, 7, 3, {0, 2, 4}},  // step 597 made 596
        {8, 7, 3, {0, 2, 4}},  // step 597
        {4, 5, 3, {0, 1, 3}},  // 426
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits " << c.from_w << " to " << c.to_w);
        Dib d = blank(c.from_w, 1, c.bits);
        // The 1-bit row is 00100100, so sources 0, 2 and 5 read 0, 1, 1 and a wrong column can
        // show; other depths get a value that grows with x.
        for (int x = 0; x < c.from_w; ++x)
            d.set(x, 0, c.bits == 1 ? uint32_t(x % 3 == 2) : uint32_t(x + 1) * 0x010203u);
        int16_t img = create(d);
        ASSERT_EQ(IMG_RESIZE_BITMAP(img, int16_t(c.to_w), 1), 0);
        Dib out = read(img);
        ASSERT_EQ(out.width(), c.to_w);
        for (int x = 0; x < c.to_w; ++x) EXPECT_EQ(out.get(x, 0), d.get(c.sources[size_t(x)], 0)) << x;
        IMG_DELETE_BITMAP(img);
    }
    // At 4 bits the step is rounded down to even: 2 -> 26 is step 19, so
    // pixel 14 samples old pixel 1 at 8 bits (266 / 256) and 0 at 4 bits (252 / 256).
    for (int bits : {4, 8}) {
        Dib d = blank(2, 1, bits);
        d.set(1, 0, 9);
        int16_t img = create(d);
        ASSERT_EQ(IMG_RESIZE_BITMAP(img, 26, 1), 0);
        Dib out = read(img);
        EXPECT_EQ(out.get(14, 0), bits == 4 ? 0u : 9u);
        // Both steps reach old pixel 1 here: 15 * 18 = 270 and 15 * 19 = 285, each past 256.
        EXPECT_EQ(out.get(15, 0), 9u);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsGeometry, ResizeRowsAndState) {
    Dib d = random_dib(10, 9, 24, 4);
    int16_t img = create(d);
    IMG_SET_CROPRECT(img, 1, 1, 3, 3);
    ASSERT_EQ(IMG_RESIZE_BITMAP(img, 4, 4), 0);  // step_y = 576
    Dib out = read(img);
    // Sampling starts at the bottom stored row: i * 576 >> 8 gives 0, 2, 4, 6. Counting from the
    // top would pick stored rows 8, 6, 4, 2 instead.
    const int rows[4] = {0, 2, 4, 6};
    for (int i = 0; i < 4; ++i)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.get(x, i), d.get((x * 640) >> 8, rows[i]));
    // Resizing drops the old crop and sets both crop and display size to the whole new picture.
    EXPECT_EQ(crop_of(img), (Crop{0, 0, 4, 4}));
    EXPECT_EQ(velmrn::slot_of(img)->disp_w, 4);
    EXPECT_EQ(velmrn::slot_of(img)->disp_h, 4);
    EXPECT_EQ(out.head.biSizeImage, 12u * 4);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsGeometry, ResizeToSameSizeIsIdentical) {
    for (int bits : kDepths) {
        Dib d = random_dib(13, 6, bits, uint32_t(bits));
        int16_t img = create(d);
        IMG_SET_CROPRECT(img, 2, 2, 4, 2);
        // Equal sizes give a step of exactly 256, which is even, so the 4-bit rounding changes
        // nothing; the crop is still reset.
        ASSERT_EQ(IMG_RESIZE_BITMAP(img, 13, 6), 0);
        Dib out = read(img);
        EXPECT_EQ(out.bits, d.bits);
        EXPECT_TRUE(same_colors(out.colors, d.colors));
        EXPECT_EQ(crop_of(img), (Crop{0, 0, 13, 6}));
        IMG_DELETE_BITMAP(img);
    }
}

TEST(OpsGeometry, ResizeRefusesEmptySizes) {
    Dib d = random_dib(5, 5, 8, 3);
    int16_t img = create(d);
    // One bad side is enough for refusal, whether zero or negative, and the pixels must stay as
    // they were.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-3, 4}, {4, -1}})
        EXPECT_EQ(IMG_RESIZE_BITMAP(img, int16_t(w), int16_t(h)), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(read(img).bits, d.bits);
    IMG_DELETE_BITMAP(img);
}

TEST(OpsGeometry, ShortMemoryLeavesImageAsItWas) {
    // 1000 stands for a resize; the other values are angles.
    for (int op : {90, 270, 1000}) {
        Dib d = random_dib(301, 99, 24, 8);
        int16_t img = create(d);
        IMG_SET_CROPRECT(img, 3, 4, 5, 6);
        {
            // The turned picture needs 300 * 301 = 90300 bytes and the resized one 1500 * 500 =
            // 750000, both far over the limit. The inner block ends the limit's scope before read
            // runs.
            MemoryLimit limit(10000);
            EXPECT_EQ(op == 1000 ? IMG_RESIZE_BITMAP(img, 500, 500) : IMG_ROTATE_BITMAP(img, int16_t(op)),
                      IMG_ERR_MEMORY);
        }
        Dib after = read(img);
        EXPECT_EQ(after.width(), 301);
        EXPECT_EQ(after.bits, d.bits);
        EXPECT_EQ(crop_of(img), (Crop{3, 4, 5, 6}));
        IMG_DELETE_BITMAP(img);
    }
}

// Rows longer than 64 KB: a 24-bit picture 22000 pixels wide.
TEST(OpsGeometry, RowsBeyond64K) {
    Dib d = random_dib(22000, 3, 24, 9);
    ASSERT_GT(d.row_bytes(), 65536);
    int16_t img = create(d);
    // The 90 turn makes a picture 3 wide and 22000 high, and 270 brings back the long rows, so
    // they are both source and result.
    ASSERT_EQ(IMG_ROTATE_BITMAP(img, 90), 0);
    ASSERT_EQ(IMG_ROTATE_BITMAP(img, 270), 0);
    ASSERT_EQ(IMG_FLIP_BITMAPX(img), 0);
    ASSERT_EQ(IMG_FLIP_BITMAPX(img), 0);
    EXPECT_EQ(read(img).bits, d.bits);
    ASSERT_EQ(IMG_RESIZE_BITMAP(img, 21999, 2), 0);
    Dib out = read(img);
    // The step is 5632000 / 21999 = 256, so the last pixel samples column 21998, at byte 65994 of
    // its row, beyond 16-bit offsets. Going from 3 rows to 2 gives step 384, so row 1 samples row
    // 1.
    EXPECT_EQ(out.get(21998, 1), d.get((21998 * ((256 * 22000) / 21999)) >> 8, 1));
    IMG_DELETE_BITMAP(img);
}

}  // namespace
