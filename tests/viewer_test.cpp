// The viewer driven headless: the built velmrn2s runs a script and its log
// lines are checked.
#include <string>

#include "viewer_run.h"

namespace {

using testing_support::has;
using testing_support::ViewerRun;

TEST_F(ViewerRun, DropOpensSupportedFilesAndReportsOthersInOrder) {
    std::string a = write_bmp24("a.bmp", 30, 20), b = write_bmp24("b.bmp", 10, 10);
    std::string doc = write_file("notes.doc", "x");
    std::string log = run("drop " + a + " " + doc + " " + b + "\nquit\n");
    size_t pa = log.find("\\A.BMP\""), pbox = log.find("box \"File format not supported\" \".DOC\""),
           pb = log.find("\\B.BMP\"");
    // A missing text gives npos, the largest size_t, which could let a "less than" check pass, so
    // all three are asserted before the positions are compared.
    ASSERT_NE(pa, std::string::npos) << log;
    ASSERT_NE(pbox, std::string::npos) << log;
    ASSERT_NE(pb, std::string::npos) << log;
    EXPECT_LT(pa, pbox);
    EXPECT_LT(pbox, pb);
}

// The message is the file's extension, ".DOC" in the test above, so a name without one leaves it
// empty.
TEST_F(ViewerRun, NameWithoutExtensionGivesAnEmptyMessage) {
    std::string n = write_file("readme", "x");
    std::string log = run("drop " + n + "\nquit\n");
    EXPECT_TRUE(has(log, "box \"File format not supported\" \"\"")) << log;
}

// A 300 x 200 picture reads 200 x 300 after command 132, and command 120 brings 300 x 200 back.
// With that one step undone, 120 has to be grey.
TEST_F(ViewerRun, RotateAndUndoRefitTheWindow) {
    std::string a = write_bmp24("a.bmp", 300, 200);
    std::string log =
        run("menu \"*\" 132\nfield \"*\" ViewWidth\nfield \"*\" ViewHeight\nmenu \"*\" 120\nfield \"*\" ViewWidth\n"
            "field \"*\" ViewHeight\nmenustate \"*\"\nquit\n",
            a);
    EXPECT_TRUE(has(log, "ViewWidth 200")) << log;
    EXPECT_TRUE(has(log, "ViewHeight 300")) << log;
    EXPECT_TRUE(has(log, "ViewWidth 300")) << log;
    EXPECT_TRUE(has(log, "item 120 grey")) << log;
}

TEST_F(ViewerRun, ZoomInThreeTimesThenOutReturnsToNormal) {
    std::string a = write_bmp24("a.bmp", 250, 100);
    std::string log =
        run("menu \"*\" 103\nmenu \"*\" 103\nmenu \"*\" 103\nfield \"*\" ZoomWidth\nfield \"*\" Zoomed\n"
            "menu \"*\" 105\nfield \"*\" Zoomed\nfield \"*\" ZoomFactor\nquit\n",
            a);
    // 250 x 1.6 accumulated by three additions of 0.2 truncates to 400 or 399.
    EXPECT_TRUE(has(log, "ZoomWidth 400") || has(log, "ZoomWidth 399")) << log;
    // Zoomed is read before and after command 105, so both values have to turn up in the same log.
    EXPECT_TRUE(has(log, "Zoomed 1")) << log;
    EXPECT_TRUE(has(log, "Zoomed 0")) << log;
    EXPECT_TRUE(has(log, "ZoomFactor 1.00")) << log;
}

TEST_F(ViewerRun, CloseAllWithNoWindowDoesNothing) {
    // No picture is passed to run, so command 108 has nothing to close and the program's own
    // window must still be listed.
    std::string log = run("sysmenu \"Velmoraner\" 108\nwindows\nquit\n");
    EXPECT_TRUE(has(log, "window \"Velmoraner\"")) << log;
    EXPECT_FALSE(has(log, "error")) << log;
}

}  // namespace
