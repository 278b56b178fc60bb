// The mouse on a window's scroll bars and boxes as a person's hand gives it:
// quick clicks whose press and release arrive together, an arrow held down,
// and double-clicks on the control-menu box and on an icon.
#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "desktop_test.h"
#include "gdi.h"
#include "user.h"

namespace {

std::vector<WPARAM>& scrolls() {
    static std::vector<WPARAM> v;
    return v;
}

LRESULT mouse_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_VSCROLL) {
        scrolls().push_back(w);
        int16_t pos = GetScrollPos(h, SB_VERT);
        if (w == SB_LINEDOWN) SetScrollPos(h, SB_VERT, int16_t(pos + 1), TRUE);
        if (w == SB_PAGEDOWN) SetScrollPos(h, SB_VERT, int16_t(pos + 10), TRUE);
        if (w == SB_THUMBTRACK || w == SB_THUMBPOSITION) SetScrollPos(h, SB_VERT, int16_t(LOWORD(l)), TRUE);
        return 0;
    }
    return DefWindowProc(h, m, w, l);
}

int count(WPARAM code) {
    int n = 0;
    for (WPARAM c : scrolls()) n += c == code;
    return n;
}

class UserMouse : public testing_support::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        scrolls().clear();
        ASSERT_TRUE(register_class("MouseTest", mouse_proc, LoadIcon(0, IDI_APPLICATION)));
        hwnd = CreateWindow("MouseTest", "M", WS_OVERLAPPEDWINDOW | WS_VSCROLL, 20, 20, 300, 300, 0, 0, 0, nullptr);
        SetScrollRange(hwnd, SB_VERT, 0, 100, FALSE);
        ShowWindow(hwnd, SW_SHOW);
        pump();
    }
    // Pumps for about `ms` of wall time, as a program's loop does while a button is held.
    static void pump_for(int ms) {
        for (DWORD end = GetTickCount() + DWORD(ms); int32_t(GetTickCount() - end) < 0; usleep(2000)) pump();
    }
    // The press and the release come in together, before either is handled.
    static void quick_click(int x, int y) {
        user::input_mouse_move(int16_t(x), int16_t(y));
        user::input_mouse_button(int16_t(x), int16_t(y), 0, true);
        user::input_mouse_button(int16_t(x), int16_t(y), 0, false);
        pump();
    }
    // Screen points of the vertical bar: its down arrow and its thumb.
    POINT down_arrow() const {
        RECT c;
        GetClientRect(hwnd, &c);
        POINT p{int16_t(c.right + 8), int16_t(c.bottom - 8)};
        ClientToScreen(hwnd, &p);
        return p;
    }
    POINT thumb() const {
        RECT c;
        GetClientRect(hwnd, &c);
        int16_t range = int16_t(c.bottom - 2 * GetSystemMetrics(SM_CYVSCROLL) - GetSystemMetrics(SM_CYVTHUMB));
        POINT p{int16_t(c.right + 8),
                int16_t(GetSystemMetrics(SM_CYVSCROLL) + GetScrollPos(hwnd, SB_VERT) * range / 100 + 8)};
        ClientToScreen(hwnd, &p);
        return p;
    }
    HWND hwnd = 0;
};

TEST_F(UserMouse, EveryQuickClickOnAnArrowScrollsOnce) {
    POINT a = down_arrow();
    for (int i = 0; i < 4; ++i) quick_click(a.x, a.y);
    EXPECT_EQ(count(SB_LINEDOWN), 4);
    EXPECT_EQ(count(SB_ENDSCROLL), 4);
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 4);
}

TEST_F(UserMouse, QuickClickOnTheThumbLetsGoOfIt) {
    POINT t = thumb();
    quick_click(t.x, t.y);
    EXPECT_EQ(count(SB_THUMBPOSITION), 1);
    EXPECT_EQ(count(SB_ENDSCROLL), 1);
    // The button is up: moving the pointer down the bar scrolls nothing.
    user::input_mouse_move(t.x, int16_t(t.y + 150));
    pump();
    EXPECT_EQ(count(SB_THUMBTRACK), 0);
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), 0);
    // A quick drag (press, move and release all in at once) still drags the thumb.
    user::input_mouse_button(t.x, t.y, 0, true);
    user::input_mouse_move(t.x, int16_t(t.y + 100));
    user::input_mouse_button(t.x, int16_t(t.y + 100), 0, false);
    pump();
    EXPECT_GT(count(SB_THUMBTRACK), 0);
    EXPECT_EQ(count(SB_THUMBPOSITION), 2);
    int16_t dropped = GetScrollPos(hwnd, SB_VERT);
    EXPECT_GT(dropped, 30);
    user::input_mouse_move(t.x, int16_t(t.y + 200));
    pump();
    EXPECT_EQ(GetScrollPos(hwnd, SB_VERT), dropped);
}

TEST_F(UserMouse, HeldArrowRepeatsUntilReleasedAndOnlyOverTheArrow) {
    POINT a = down_arrow();
    user::input_mouse_move(a.x, a.y);
    user::input_mouse_button(a.x, a.y, 0, true);
    pump_for(150);
    EXPECT_EQ(count(SB_LINEDOWN), 1);  // before the keyboard delay only the press scrolls
    pump_for(1000);
    int held = count(SB_LINEDOWN);
    EXPECT_GE(held, 6);
    // Off the arrow the repeat pauses; back on it it goes on.
    user::input_mouse_move(int16_t(a.x - 100), a.y);
    pump_for(50);
    int away = count(SB_LINEDOWN);
    pump_for(300);
    EXPECT_EQ(count(SB_LINEDOWN), away);
    user::input_mouse_move(a.x, a.y);
    pump_for(300);
    EXPECT_GT(count(SB_LINEDOWN), away);
    user::input_mouse_button(a.x, a.y, 0, false);
    pump();
    int released = count(SB_LINEDOWN);
    pump_for(300);
    EXPECT_EQ(count(SB_LINEDOWN), released);
    EXPECT_EQ(count(SB_ENDSCROLL), 1);
}

TEST_F(UserMouse, HeldPageAreaStopsWhenTheThumbReachesThePointer) {
    POINT t = thumb();
    POINT below{t.x, int16_t(t.y + 60)};
    user::input_mouse_move(below.x, below.y);
    user::input_mouse_button(below.x, below.y, 0, true);
    pump_for(1500);
    user::input_mouse_button(below.x, below.y, 0, false);
    pump();
    int pages = count(SB_PAGEDOWN);
    EXPECT_GE(pages, 2);
    EXPECT_LT(GetScrollPos(hwnd, SB_VERT), 60);
    // The thumb now lies under the pointer.
    POINT now = thumb();
    EXPECT_LE(std::abs(now.y - below.y), GetSystemMetrics(SM_CYVTHUMB) + 20);
}

TEST_F(UserMouse, DoubleClickOnTheControlMenuBoxCloses) {
    RECT r;
    GetWindowRect(hwnd, &r);
    int16_t x = int16_t(r.left + 10), y = int16_t(r.top + 10);
    user::input_mouse_move(x, y);
    for (int i = 0; i < 2; ++i) quick_click(x, y);
    EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(UserMouse, TwoSlowClicksOnTheControlMenuBoxLeaveTheWindowOpen) {
    RECT r;
    GetWindowRect(hwnd, &r);
    int16_t x = int16_t(r.left + 10), y = int16_t(r.top + 10);
    SetDoubleClickTime(1);
    quick_click(x, y);
    usleep(5000);
    quick_click(x, y);
    SetDoubleClickTime(0);
    EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(UserMouse, DoubleClickOnAnIconRestoresIt) {
    ShowWindow(hwnd, SW_MINIMIZE);
    pump();
    ASSERT_TRUE(IsIconic(hwnd));
    RECT r;
    GetWindowRect(hwnd, &r);
    int16_t x = int16_t((r.left + r.right) / 2), y = int16_t((r.top + r.bottom) / 2);
    for (int i = 0; i < 2; ++i) quick_click(x, y);
    EXPECT_FALSE(IsIconic(hwnd));
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

}  // namespace
