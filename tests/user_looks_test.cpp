// How the desktop looks where Windows 3.1 has its own manner: round radio
// buttons, a dotted focus mark round a label, icon titles on a box of their
// own, long captions that keep their start, a grey outline that shows where
// a window being moved or sized will go, and the blinking thumb of a
// focused scroll bar.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "desktop_test.h"
#include "gdi.h"
#include "user.h"
#include "user_dialogs.h"
#include "user_ownerdraw.h"

namespace {

const user::DialogTemplate kEmpty = {WS_POPUP, 0, 0, 10, 10, "", nullptr, nullptr, 0, nullptr, 0, nullptr};

LRESULT looks_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProc(h, m, w, l); }

class UserLooks : public testing_support::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        ASSERT_TRUE(register_class("LooksTest", looks_proc, LoadIcon(0, IDI_APPLICATION)));
        DestroyWindow(CreateDialogIndirectParam(0, &kEmpty, 0, nullptr, 0));  // the control classes come with dialogs
    }
    static void pump() {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
        user::flush_screen();
    }
    static HWND window(const char* title, int x, int y, int w, int h) {
        HWND hw = CreateWindow("LooksTest", title, WS_OVERLAPPEDWINDOW, int16_t(x), int16_t(y), int16_t(w), int16_t(h),
                               0, 0, 0, nullptr);
        ShowWindow(hw, SW_SHOW);
        pump();
        return hw;
    }
    static COLORREF at(HWND h, int cx, int cy) {
        POINT p{int16_t(cx), int16_t(cy)};
        ClientToScreen(h, &p);
        return gdi::screen_pixel_rgb(p.x, p.y);
    }
};

TEST_F(UserLooks, RadioButtonsAreRoundAndTheFocusMarkIsDottedRoundTheLabel) {
    HWND w = window("R", 20, 20, 300, 120);
    HWND radio =
        CreateWindow("BUTTON", "Choice", WS_CHILD | WS_VISIBLE | BS_RADIOBUTTON, 10, 10, 200, 20, w, 1, 0, nullptr);
    HWND check =
        CreateWindow("BUTTON", "Check", WS_CHILD | WS_VISIBLE | BS_CHECKBOX, 10, 40, 200, 20, w, 2, 0, nullptr);
    SendMessage(radio, BM_SETCHECK, 1, 0);
    SetFocus(radio);
    pump();
    const COLORREF white = RGB(255, 255, 255), black = RGB(0, 0, 0);
    // The 12-pixel mark starts at the control's left, 4 rows down.
    EXPECT_EQ(at(radio, 0, 4), white) << "a round button leaves its box's corner blank";
    EXPECT_EQ(at(check, 0, 4), black) << "a check box keeps its square corner";
    EXPECT_EQ(at(radio, 6, 4), black) << "the circle's top";
    EXPECT_EQ(at(radio, 6, 10), black) << "the chosen button's dot";
    // The focus mark: every other pixel along the label's top, ending after the label.
    int row = -1;
    for (int y = 0; y < 20 && row < 0; ++y)
        if (at(radio, 17, y) == black) row = y;
    ASSERT_GE(row, 0);
    int dots = 0, runs = 0;
    for (int x = 16; x < 60; ++x) {
        dots += at(radio, x, row) == black;
        runs += at(radio, x, row) == black && at(radio, x + 1, row) == black;
    }
    EXPECT_GT(dots, 10);
    EXPECT_EQ(runs, 0) << "dotted, not solid";
    for (int x = 120; x < 200; ++x) ASSERT_EQ(at(radio, x, row), white) << "the mark ends with the label, at " << x;
}

TEST_F(UserLooks, LongCaptionKeepsItsStart) {
    // Two titles too long for the caption that differ only in their first letter.
    std::string tail(60, 'o');
    HWND a = window(("A" + tail).c_str(), 10, 10, 160, 80);
    RECT r;
    GetWindowRect(a, &r);
    auto caption_row = [&](int y) {
        std::string px;
        for (int x = r.left + 22; x < r.left + 40; ++x) px += std::to_string(gdi::screen_pixel_rgb(x, y)) + ",";
        return px;
    };
    std::string first;
    for (int y = r.top + 6; y < r.top + 18; ++y) first += caption_row(y);
    SetWindowText(a, ("W" + tail).c_str());
    pump();
    std::string second;
    for (int y = r.top + 6; y < r.top + 18; ++y) second += caption_row(y);
    EXPECT_NE(first, second) << "the caption's left end shows the title's first letter";
}

TEST_F(UserLooks, IconTitleStandsOnTheDesktopColour) {
    SetSysColors(1, std::array<int16_t, 1>{COLOR_BACKGROUND}.data(), std::array<COLORREF, 1>{RGB(0, 0, 0)}.data());
    HWND w = window("Iconic", 100, 100, 200, 150);
    HWND other = window("Other", 300, 100, 200, 150);
    ShowWindow(w, SW_MINIMIZE);
    SetActiveWindow(other);
    pump();
    RECT r;
    GetWindowRect(w, &r);
    int white = 0;
    for (int y = r.bottom + 2; y < r.bottom + 18; ++y)
        for (int x = r.left - 10; x < r.right + 10; ++x) white += gdi::screen_pixel_rgb(x, y) == RGB(255, 255, 255);
    EXPECT_GT(white, 20) << "white letters on a black desktop";
}

TEST_F(UserLooks, MovingAndSizingShowAnOutlineAndTheWindowFollowsOnRelease) {
    HWND w = window("Drag", 50, 50, 200, 150);
    RECT before;
    GetWindowRect(w, &before);
    COLORREF desk = gdi::screen_pixel_rgb(300, 260);
    struct Case {
        int px, py;  // where the drag starts, relative to the window
        int dx, dy;
        RECT after;  // relative to before
    } cases[] = {
        {100, 10, 100, 80, {100, 80, 100, 80}},  // by the caption: moved
        {199, 149, 60, 40, {0, 0, 60, 40}},      // by the bottom-right corner: sized
    };
    for (const Case& c : cases) {
        RECT start;
        GetWindowRect(w, &start);
        int16_t x = int16_t(start.left + c.px), y = int16_t(start.top + c.py);
        user::input_mouse_move(x, y);
        user::input_mouse_button(x, y, 0, true);
        pump();
        user::input_mouse_move(int16_t(x + c.dx / 2), int16_t(y + c.dy / 2));
        user::input_mouse_move(int16_t(x + c.dx), int16_t(y + c.dy));
        pump();
        RECT held;
        GetWindowRect(w, &held);
        EXPECT_EQ(held.left, start.left);
        EXPECT_EQ(held.right, start.right) << "the window stays while the button is held";
        // The outline's bottom edge, over the desktop, is a grey halftone:
        // every other pixel inverted.
        int oy = start.bottom + c.after.bottom - 1, ox = (start.left + start.right) / 2 + c.after.left;
        const COLORREF inverted = RGB(255 - GetRValue(desk), 255 - GetGValue(desk), 255 - GetBValue(desk));
        for (int x = ox; x < ox + 4; x += 2) {
            COLORREF p0 = gdi::screen_pixel_rgb(x, oy), p1 = gdi::screen_pixel_rgb(x + 1, oy);
            EXPECT_TRUE((p0 == desk && p1 == inverted) || (p0 == inverted && p1 == desk))
                << x << ": " << p0 << " " << p1;
        }
        EXPECT_NE(gdi::screen_pixel_rgb(ox, oy), gdi::screen_pixel_rgb(ox, oy - 1)) << "the pattern's rows alternate";
        user::input_mouse_button(int16_t(x + c.dx), int16_t(y + c.dy), 0, false);
        pump();
        RECT now;
        GetWindowRect(w, &now);
        EXPECT_EQ(now.left, start.left + c.after.left);
        EXPECT_EQ(now.top, start.top + c.after.top);
        EXPECT_EQ(now.right, start.right + c.after.right);
        EXPECT_EQ(now.bottom, start.bottom + c.after.bottom);
    }
    // Nothing of the outline is left on the desktop.
    EXPECT_EQ(gdi::screen_pixel_rgb(400, 450), desk);
    (void)before;
}

TEST_F(UserLooks, FocusedScrollBarBlinksItsThumb) {
    HWND w = window("S", 20, 20, 300, 120);
    HWND bar =
        CreateWindow("SCROLLBAR", "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | SBS_HORZ, 10, 10, 200, 17, w, 1, 0, nullptr);
    HWND other =
        CreateWindow("BUTTON", "Other", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 40, 80, 20, w, 2, 0, nullptr);
    SetScrollRange(bar, SB_CTL, 0, 10, TRUE);
    SetCaretBlinkTime(20);
    pump();
    // The thumb sits after the left arrow; its face is button grey.
    const COLORREF face = at(bar, 25, 8), inverted = RGB(255, 255, 255) ^ face;
    EXPECT_EQ(face, RGB(192, 192, 192));
    SetFocus(bar);
    // Painted at once, without fetching messages: a fetch after the blink
    // time (a loaded machine) would deliver the blink timer before the paint.
    UpdateWindow(bar);
    user::flush_screen();
    EXPECT_EQ(at(bar, 25, 8), inverted) << "the focus shows at once";
    // Then it blinks: plain, inverted, plain, each for the blink time.
    std::vector<COLORREF> seen{inverted};
    for (int i = 0; i < 400 && seen.size() < 4; ++i) {
        usleep(5000);
        pump();
        if (at(bar, 25, 8) != seen.back()) seen.push_back(at(bar, 25, 8));
    }
    EXPECT_EQ(seen, (std::vector<COLORREF>{inverted, face, inverted, face}));
    // Without the focus it stays plain and keeps no timer.
    SetFocus(other);
    pump();
    EXPECT_EQ(at(bar, 25, 8), face);
    EXPECT_EQ(user::ms_to_next_timer(), -1);
    SetCaretBlinkTime(530);
}

// An owner-drawn list (the file dialog's directories with their folders)
// asks its parent to draw each item, with the item's data and state.
std::vector<DRAWITEMSTRUCT>& drawn() {
    static std::vector<DRAWITEMSTRUCT> v;
    return v;
}
LRESULT owner_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DRAWITEM) {
        drawn().push_back(*static_cast<const DRAWITEMSTRUCT*>(user::lparam_pointer(l)));
        return TRUE;
    }
    return DefWindowProc(h, m, w, l);
}

TEST_F(UserLooks, OwnerDrawnListAsksItsParentForEachItem) {
    WNDCLASS wc{};
    wc.lpfnWndProc = owner_proc;
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = "OwnerTest";
    ASSERT_TRUE(RegisterClass(&wc));
    HWND w = CreateWindow("OwnerTest", "O", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 200, 0, 0, 0, nullptr);
    HWND list = CreateWindow("LISTBOX", "", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, 5, 5, 150, 100,
                             w, 7, 0, nullptr);
    for (DWORD i = 0; i < 3; ++i) {
        SendMessage(list, LB_ADDSTRING, 0, user::pointer_lparam("dir"));
        SendMessage(list, LB_SETITEMDATA, i, LPARAM(0x100 | i));
    }
    SendMessage(list, LB_SETCURSEL, 1, 0);
    drawn().clear();
    InvalidateRect(list, nullptr, TRUE);
    pump();
    ASSERT_EQ(drawn().size(), 3u);
    for (UINT i = 0; i < 3; ++i) {
        EXPECT_EQ(drawn()[i].CtlID, 7u);
        EXPECT_EQ(drawn()[i].itemID, i);
        EXPECT_EQ(drawn()[i].itemData, 0x100u | i);
        EXPECT_EQ(drawn()[i].itemState & ODS_SELECTED, i == 1 ? UINT(ODS_SELECTED) : 0u);
    }
}

}  // namespace
