// The command-line tool's operation options: each calls its operation, in
// the order given.
#include <gtest/gtest.h>

#include "ops_test_util.h"
#include "testing.h"

using namespace ops_test;
using testing_support::run;
using testing_support::temp_path;

namespace {

// TOOL_PATH must be defined by the build as a string literal.
const std::string kTool = TOOL_PATH;

// Each case runs the tool on a saved file and makes the same library calls on an identical image
// in memory, then compares both results. The pair with --gray and --bayer-color in either order
// checks that the tool follows the command line and not a fixed sequence.
TEST(OpsTool, OptionsApplyTheirOperationsInOrder) {
    const struct {
        std::string options;
        // Operations with further arguments are wrapped in lambdas without captures, which convert
        // to this plain function pointer type.
        std::vector<int16_t (*)(int16_t)> steps;
    } cases[] = {
        {"--rotate 90 --gray", {[](int16_t h) { return IMG_ROTATE_BITMAP(h, 90); }, IMG_COLOR_GRAY}},
        {"--flip-x --flip-y --rotate 270",
         {IMG_FLIP_BITMAPX, IMG_FLIP_BITMAPY, [](int16_t h) { return IMG_ROTATE_BITMAP(h, 270); }}},
        {"--resize 31x7 --invert", {[](int16_t h) { return IMG_RESIZE_BITMAP(h, 31, 7); }, IMG_INVERT_BITMAP}},
        {"--lut 20,-10 --sharpen 40",
         {[](int16_t h) { return IMG_SET_LUT(h, 20, -10); }, [](int16_t h) { return IMG_SHARPEN_BITMAP(h, 40); }}},
        {"--bayer-color --gray", {IMG_BAYER_COLOR, IMG_COLOR_GRAY}},
        {"--gray --bayer-color", {IMG_COLOR_GRAY, IMG_BAYER_COLOR}},
        {"--halftone-mono", {IMG_HALFTONE_MONO}},
        {"--bayer-mono", {IMG_BAYER_MONO}},
        {"--diffusion-mono", {IMG_DIFFUSION_MONO}},
        {"--diffusion-color", {IMG_DIFFUSION_COLOR}},
        {"--mediancut", {IMG_MEDIANCUT_COLOR}},
        {"--popularity", {IMG_POPULARITY_COLOR}},
    };
    const Dib src = random_dib(23, 11, 24, 77);
    const std::string in = temp_path("in.bmp");
    int16_t img = create(src);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, in.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string out = temp_path("out.bmp");
        // The single quotes keep a path with spaces together as one shell argument.
        ASSERT_EQ(run(kTool + " convert " + c.options + " '" + in + "' '" + out + "'"), 0);
        int16_t want = create(src);
        for (auto step : c.steps) ASSERT_EQ(step(want), 0);
        int16_t got = IMG_DECOMPRESS_BITMAP(out.c_str());
        // A valid handle is zero or more; a negative value means that the output could not be
        // loaded.
        ASSERT_GE(got, 0);
        Dib a = read(want), b = read(got);
        // Row padding is left out of the comparison, as its content does not belong to the
        // picture.
        EXPECT_TRUE(same_pixels(a, b));
        EXPECT_TRUE(same_colors(a.colors, b.colors));
        IMG_DELETE_BITMAP(want);
        IMG_DELETE_BITMAP(got);
    }
}

TEST(OpsTool, RefusedOperationIsReported) {
    const std::string in = temp_path("mono.bmp");
    int16_t img = create(random_dib(9, 9, 1, 3));
    ASSERT_EQ(IMG_SAVE_BITMAP(img, in.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    std::string output;
    // Exit status 1 stands for an operation that failed. 2>&1 merges the error stream into the
    // captured output, where the error name is looked for.
    EXPECT_EQ(run(kTool + " convert --gray '" + in + "' '" + temp_path("o.bmp") + "' 2>&1", &output), 1);
    EXPECT_NE(output.find("IMG_ERR_UNSUPPORTED"), std::string::npos);
    // Values no picture can take are usage errors, found before loading.
    EXPECT_EQ(run(kTool + " convert --rotate 45 '" + in + "' '" + temp_path("o.bmp") + "' 2>&1", &output), 2);
    EXPECT_EQ(run(kTool + " convert --resize 0x5 '" + in + "' '" + temp_path("o.bmp") + "' 2>&1", &output), 2);
}

}  // namespace
