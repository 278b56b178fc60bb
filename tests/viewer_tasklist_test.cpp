// The Task List over the viewer's windows (Ctrl+Esc, or "Switch To..." in
// a system menu): switching to a window or an icon, ending a task, and
// cascading, tiling and arranging the windows.
#include <string>

#include "support/viewer_run.h"

namespace {

using testing_support::has;

class ViewerTaskListTest : public testing_support::ViewerRun {
protected:
    void SetUp() override {
        ViewerRun::SetUp();
        write_bmp24("a.bmp", 60, 40);
        write_bmp24("b.bmp", 50, 30);
    }
};

TEST_F(ViewerTaskListTest, SwitchToBringsTheChosenWindowForward) {
    // Both ways in: Ctrl+Esc and the system menu's "Switch To..." (SC_TASKLIST).
    for (const char* open : {"key Ctrl+Esc", "sysmenu \"B.BMP\" 61744"}) {
        SCOPED_TRACE(open);
        std::string log =
            run(std::string("dialog set 100 \"A.BMP\"\ndialog press 1\n") + open + "\nwindows\n", "a.bmp b.bmp");
        EXPECT_TRUE(has(log, "dialog \"Task List\" -> 1\nwindow \"A.BMP\"")) << log;
    }
}

TEST_F(ViewerTaskListTest, SwitchToAnIconRestoresIt) {
    std::string log = run("sysmenu \"A.BMP\" 61472\ndialog set 100 \"A.BMP\"\ndialog press 1\nkey Ctrl+Esc\nwindows\n",
                          "a.bmp b.bmp");
    EXPECT_TRUE(has(log, "window \"A.BMP\" 0 0 68 154 client=60 40 iconic=0")) << log;
}

TEST_F(ViewerTaskListTest, EndTaskClosesTheChosenWindowAndCancelNothing) {
    std::string log =
        run("dialog press 2\nkey Ctrl+Esc\ndialog set 100 \"B.BMP\"\ndialog press 3\nkey Ctrl+Esc\nwindows\n",
            "a.bmp b.bmp");
    EXPECT_TRUE(has(log, "dialog \"Task List\" -> 2\ndialog \"Task List\" -> 3\nwindow-destroyed \"B.BMP\"")) << log;
    EXPECT_TRUE(has(log, "window \"A.BMP\"")) << log;
    // The list holds the programs' windows only: the Task List is not in it.
    log = run("dialog set 100 \"Task List\"\nkey Ctrl+Esc\n", "a.bmp");
    EXPECT_TRUE(has(log, "\"no item Task List\"")) << log;
}

TEST_F(ViewerTaskListTest, CascadeTileAndArrangeIcons) {
    // Cascade: from the top-left, one caption and frame further down and right each,
    // the window in front last; all of one size, above the icon line.
    std::string log = run("dialog press 4\nkey Ctrl+Esc\nwindows\n", "a.bmp b.bmp");
    EXPECT_TRUE(has(log, "window \"B.BMP\" 24 24 1000 672 ")) << log;
    EXPECT_TRUE(has(log, "window \"A.BMP\" 0 0 1000 672 ")) << log;
    // Tile: side by side, each half the width.
    log = run("dialog press 5\nkey Ctrl+Esc\nwindows\n", "a.bmp b.bmp");
    EXPECT_TRUE(has(log, "window \"B.BMP\" 0 0 512 696 ")) << log;
    EXPECT_TRUE(has(log, "window \"A.BMP\" 512 0 512 696 ")) << log;
    // Arrange Icons: a moved icon goes back into the icon line.
    log =
        run("sysmenu \"A.BMP\" 61472\npress 100 718\nmove 300 400\nmove 300 400\nrelease 300 400\nwindows\n"
            "dialog press 6\nkey Ctrl+Esc\nwindows\n",
            "a.bmp b.bmp");
    EXPECT_TRUE(has(log, "window \"A.BMP\" 296 384 32 32 ")) << log;
    // In the icon line by the order the windows were made: the picture's window came before the program's icon.
    EXPECT_TRUE(has(log, "dialog \"Task List\" -> 6\nwindow \"A.BMP\" 21 702 32 32 ")) << log;
    EXPECT_TRUE(has(log, "window \"Velmoraner\" 96 702 32 32 ")) << log;
}

}  // namespace
