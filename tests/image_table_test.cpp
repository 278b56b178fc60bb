#include <gtest/gtest.h>

#include "image_table.h"
#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {
uint32_t zero(int, int) { return 0; }
}

TEST(ImageTable, FreedMiddlePositionIsReusedAndTableShrinks) {
    int16_t a = make_image(2, 2, 8, zero), b = make_image(2, 2, 8, zero), c = make_image(2, 2, 8, zero);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(c, 2);
    EXPECT_EQ(IMG_DELETE_BITMAP(b), 0);
    EXPECT_EQ(velmrn::slot_count, 3);
    int16_t d = make_image(2, 2, 8, zero);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(IMG_DELETE_BITMAP(c), 0);
    EXPECT_EQ(velmrn::slot_count, 2);
    IMG_DELETE_BITMAP(a);
    IMG_DELETE_BITMAP(d);
    EXPECT_EQ(velmrn::slot_count, 0);
    int16_t e = make_image(2, 2, 8, zero);
    EXPECT_EQ(e, 0);
    IMG_DELETE_BITMAP(e);
}
