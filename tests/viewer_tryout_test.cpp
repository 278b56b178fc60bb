// Faults a person trying the viewer on a Linux desktop ran into, each pinned
// down headless.
#include "support/viewer_run.h"

namespace {

using testing_support::has;

class ViewerTryoutTest : public testing_support::ViewerRun {};

// A long Linux file name given bare on the command line opens under its DOS
// alias, not under the 8.3 cut of its long name, which names no file.
TEST_F(ViewerTryoutTest, BareLongFileNameOnCommandLineOpens) {
    write_bmp24("holiday_photo.bmp", 12, 10);
    std::string log = run("field \"*\" ImgWidth\nquit\n", "holiday_photo.bmp");
    EXPECT_FALSE(has(log, "Unable to load file")) << log;
    EXPECT_TRUE(has(log, "window-created \"HOL")) << log;
    EXPECT_TRUE(has(log, "ImgWidth 12")) << log;
}

// A short name is used as typed, upper-cased, as before.
TEST_F(ViewerTryoutTest, BareShortFileNameKeepsItsName) {
    write_bmp24("cat.bmp", 6, 5);
    std::string log = run("quit\n", "cat.bmp");
    EXPECT_TRUE(has(log, "window-created \"CAT.BMP\"")) << log;
}

}  // namespace
