// Faults a person trying the viewer on a Linux desktop ran into, each pinned
// down headless.
#include <stdlib.h>

#include "gdi.h"
#include "support/desktop_test.h"
#include "support/testing.h"
#include "support/viewer_run.h"
#include "user.h"
#include "user_dialogs.h"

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

// Double-clicks after a system menu: the first click of a double-click on a
// picture's icon or its control-menu box opens the system menu, the second
// goes on to the window, which restores or closes.
TEST_F(ViewerTryoutTest, DoubleClicksOnAnIconAndOnTheControlMenuBox) {
    write_bmp24("a.bmp", 60, 40);
    std::string log =
        run("sysmenu \"A.BMP\" 61472\nwindows\ndblclick 100 718\nwindows\ndblclick 12 12\nwindows\n", "a.bmp");
    EXPECT_TRUE(has(log, "window \"A.BMP\" 96 702 32 32 client=32 32 iconic=1")) << log;
    EXPECT_TRUE(has(log, "window \"A.BMP\" 0 0 68 154 client=60 40 iconic=0")) << log;
    EXPECT_TRUE(has(log, "window-destroyed \"A.BMP\"\nwindow \"Velmoraner\"")) << log;
}

// A picture window narrower than its menu bar wraps the bar onto further
// lines and grows by them, so the picture still shows whole; every item is
// reached with the mouse and its popup opens under it. The 128-pixel window
// holds "File Edit" / "Size Colors" / "Image".
TEST_F(ViewerTryoutTest, NarrowWindowWrapsItsMenuBar) {
    write_bmp24("a.bmp", 128, 120);
    std::string log = run("windows\nkey Alt+C\nscreenshot " + dir_ +
                              "/colors.bmp\nkey Esc\nkey Esc\nclick 30 66\nclick 40 85\nfield \"*\" ViewWidth\n",
                          "a.bmp");
    EXPECT_TRUE(has(log, "window \"A.BMP\" 0 0 136 200 client=128 120 iconic=0")) << log;
    EXPECT_TRUE(has(log, "field \"A.BMP\" ViewWidth 120")) << log;  // Image > Rotate 90 was chosen
    // Alt+C opens Colors' popup under "Colors" on the second line, its first item highlighted.
    std::string shot = dir_ + "/colors.bmp";
    EXPECT_EQ(testing_support::bmp_pixel(shot, 52, 44), 0x000080u);
    EXPECT_EQ(testing_support::bmp_pixel(shot, 60, 68), 0x000080u);
}

// A short name is used as typed, upper-cased, as before.
TEST_F(ViewerTryoutTest, BareShortFileNameKeepsItsName) {
    write_bmp24("cat.bmp", 6, 5);
    std::string log = run("quit\n", "cat.bmp");
    EXPECT_TRUE(has(log, "window-created \"CAT.BMP\"")) << log;
}

// A quick click on a caption from the host: the press and the release are
// both in before the press is dispatched. The move must end with the
// release, not follow the pointer afterwards (which also kept the keyboard
// from reaching the window); a quick drag still moves the window.
LRESULT tryout_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class TryoutCaptionTest : public testing_support::DesktopTest {
protected:
    void SetUp() override {
        setenv("VELMORAN_WINDIR", "/tmp", 0);
        DesktopTest::SetUp();
        ASSERT_TRUE(register_class("TryoutCaption", tryout_proc));
    }
};

TEST_F(TryoutCaptionTest, QuickClickOnCaptionEndsTheMove) {
    struct Case {
        int drag_x, drag_y;  // pointer travel between press and release
    } cases[] = {{0, 0}, {50, 40}};
    for (const Case& c : cases) {
        HWND h =
            CreateWindow("TryoutCaption", "T", WS_POPUP | WS_CAPTION | WS_SYSMENU, 10, 10, 200, 150, 0, 0, 0, nullptr);
        ShowWindow(h, SW_SHOW);
        pump();
        RECT before;
        GetWindowRect(h, &before);
        int16_t x = int16_t(before.left + 100), y = int16_t(before.top + 8);
        user::input_mouse_button(x, y, 0, true);
        if (c.drag_x || c.drag_y) user::input_mouse_move(int16_t(x + c.drag_x), int16_t(y + c.drag_y));
        user::input_mouse_button(int16_t(x + c.drag_x), int16_t(y + c.drag_y), 0, false);
        pump();
        user::input_mouse_move(int16_t(x + 150), int16_t(y + 200));
        pump();
        RECT after;
        GetWindowRect(h, &after);
        EXPECT_EQ(after.left, before.left + c.drag_x) << c.drag_x;
        EXPECT_EQ(after.top, before.top + c.drag_y) << c.drag_y;
        DestroyWindow(h);
        pump();
    }
}

}  // namespace

namespace {

// Alt and a letter marked with '&' in a dialog: a label sends the focus to
// the control after it ("File &Name:" to the name field), a button is pressed.
int g_pressed = 0;
LRESULT tryout_dialog_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_COMMAND && HIWORD(DWORD(l)) == BN_CLICKED) g_pressed = int(WORD(w));
    return DefWindowProc(h, m, w, l);
}

TEST_F(TryoutCaptionTest, AltAndMarkedLetterInADialog) {
    user::register_dialog_classes();
    WNDCLASS wc{};
    wc.lpfnWndProc = tryout_dialog_proc;
    wc.lpszClassName = "TryoutDialog";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND dlg =
        CreateWindow("TryoutDialog", "D", WS_POPUP | WS_CAPTION | WS_VISIBLE, 10, 10, 300, 200, 0, 0, 0, nullptr);
    HWND label = CreateWindow("STATIC", "File &Name:", WS_CHILD | WS_VISIBLE, 5, 5, 80, 12, dlg, HMENU(10), 0, nullptr);
    HWND edit = CreateWindow("EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 5, 20, 100, 14, dlg, HMENU(11),
                             0, nullptr);
    HWND other = CreateWindow("EDIT", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER, 5, 40, 100, 14, dlg,
                              HMENU(12), 0, nullptr);
    HWND button = CreateWindow("BUTTON", "&Go && run", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 5, 60, 60,
                               20, dlg, HMENU(13), 0, nullptr);
    ASSERT_TRUE(label && edit && other && button);
    SetFocus(other);
    auto sys_char = [&](char c) {
        MSG m{};
        m.hwnd = GetFocus();
        m.message = WM_SYSCHAR;
        m.wParam = WPARAM(BYTE(c));
        return IsDialogMessage(dlg, &m);
    };
    EXPECT_TRUE(sys_char('n'));
    EXPECT_EQ(GetFocus(), edit);
    g_pressed = 0;
    sys_char('G');
    EXPECT_EQ(g_pressed, 13);
    g_pressed = 0;
    SetFocus(other);
    sys_char('r');  // "&&" is a plain ampersand, not a mark
    EXPECT_EQ(g_pressed, 0);
    EXPECT_EQ(GetFocus(), other);
    DestroyWindow(dlg);
    pump();
}

}  // namespace
