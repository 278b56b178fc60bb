// The window manager's scrolling and clipping: ScrollWindow moves the bits
// of the client area and asks for a paint only where nothing could be moved
// in; a parent with WS_CLIPCHILDREN leaves its children's pixels alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop_test.h"
#include "gdi.h"
#include "user.h"

namespace {

// Checks what ScrollWindow and WS_CLIPCHILDREN do to pixels on the screen and to a window's update
// rectangle. The window procedure paints each pixel from its own client coordinates, so a colour
// read back tells which client point it was painted for and whether it has moved since. The paint
// mode and the list of painted windows are static and outlive a test, so the fixture resets them.
// A test makes a window, scrolls it, reads the update rectangle, and only then flushes the screen,
// because the flush paints the pending area away.
struct Painted {
    static int& mode() {  // 0: a gradient of (x, y); 1: solid green
        static int m = 0;
        return m;
    }
    static std::vector<HWND>& paints() {
        static std::vector<HWND> v;
        return v;
    }
};

// Within a 200 x 150 client no coordinate wraps at 256, so each point has its own colour: (30, 40)
// gives RGB(30, 40, 7). The blue of 7 tells it from the solid colours here, whose blue is 0 or
// 255.
COLORREF gradient(int x, int y) { return RGB(x & 0xFF, y & 0xFF, 7); }

LRESULT scroll_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        Painted::paints().push_back(hwnd);
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT c;
        GetClientRect(hwnd, &c);
        // Zero means no solid colour, so a window cannot ask for solid black.
        COLORREF solid = COLORREF(GetWindowLong(hwnd, 0));
        if (solid || Painted::mode() == 1) {
            HBRUSH b = CreateSolidBrush(solid ? solid : RGB(0, 255, 0));
            FillRect(hdc, &c, b);
            DeleteObject(b);
        } else {
            // Only the update rectangle is painted, right and bottom excluded, so moved pixels
            // outside it stay as the scroll left them.
            for (int y = ps.rcPaint.top; y < ps.rcPaint.bottom; ++y)
                for (int x = ps.rcPaint.left; x < ps.rcPaint.right; ++x)
                    SetPixel(hdc, int16_t(x), int16_t(y), gradient(x, y));
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wp, lp);
}

class UserWindowsScroll : public testing_support::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        Painted::mode() = 0;
        Painted::paints().clear();
        ASSERT_TRUE(register_class());
    }
    // Apart from SetUp because tests that call user::reset() have to register the class again.
    static bool register_class() {
        WNDCLASS wc{};
        wc.lpfnWndProc = scroll_proc;
        wc.cbWndExtra = 4;
        wc.hbrBackground = COLOR_WINDOW + 1;
        wc.lpszClassName = "ScrollTest";
        return RegisterClass(&wc) != 0;
    }
    // A borderless window whose client is its whole rectangle.
    static HWND make(int x, int y, int w, int h, DWORD extra_style = 0, COLORREF solid = 0) {
        // With no border, client (x, y) is the window's origin plus (x, y) on the screen. The
        // colour goes in before the window is shown, so the first paint already uses it.
        HWND hw = CreateWindow("ScrollTest", "S", WS_POPUP | extra_style, int16_t(x), int16_t(y), int16_t(w),
                               int16_t(h), 0, 0, 0, nullptr);
        SetWindowLong(hw, 0, LONG(solid));
        ShowWindow(hw, SW_SHOW);
        user::flush_screen();
        return hw;
    }
    static HWND child(HWND parent, int x, int y, int w, int h, COLORREF solid) {
        HWND hw = CreateWindow("ScrollTest", "", WS_CHILD | WS_VISIBLE, int16_t(x), int16_t(y), int16_t(w), int16_t(h),
                               parent, 0, 0, nullptr);
        SetWindowLong(hw, 0, LONG(solid));
        user::flush_screen();
        return hw;
    }
    // FALSE asks for no erasing, and the pending update stays in place for the later flush.
    static RECT update_rect(HWND h) {
        RECT r{};
        GetUpdateRect(h, &r, FALSE);
        return r;
    }
};

TEST_F(UserWindowsScroll, MovesThePixelsAndInvalidatesOnlyTheStrip) {
    struct Case {
        int dx, dy;
        RECT strip;
    } cases[] = {
        {0, -10, {0, 140, 200, 150}},
        {0, 12, {0, 0, 200, 12}},
        {-7, 0, {193, 0, 200, 150}},
        {5, 0, {0, 0, 5, 150}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
        user::reset();
        register_class();
        // The case before left the mode at solid green.
        Painted::mode() = 0;
        HWND h = make(100, 100, 200, 150);
        ASSERT_EQ(gdi::screen_pixel_rgb(100 + 30, 100 + 40), gradient(30, 40));
        ScrollWindow(h, int16_t(c.dx), int16_t(c.dy), nullptr, nullptr);
        RECT u = update_rect(h);
        EXPECT_TRUE(EqualRect(&u, &c.strip)) << u.left << "," << u.top << "," << u.right << "," << u.bottom;
        // The moved pixels show at once, before any paint.
        for (POINT p : {POINT{30, 40}, POINT{100, 70}, POINT{180, 130}}) {
            // None of the three points lies in a strip of the present cases; the check matters for
            // larger scrolls.
            if (p.x < c.strip.right && p.x >= c.strip.left && p.y < c.strip.bottom && p.y >= c.strip.top) continue;
            // The pixel now at p came from p - (dx, dy): after dy = -10, point (30, 40) shows
            // gradient(30, 50).
            EXPECT_EQ(gdi::screen_pixel_rgb(int16_t(100 + p.x), int16_t(100 + p.y)), gradient(p.x - c.dx, p.y - c.dy))
                << p.x << "," << p.y;
        }
        // From here a painted pixel is green and a moved one still gradient, so the strip's
        // corners must turn green and the middle must not.
        Painted::mode() = 1;
        user::flush_screen();
        EXPECT_EQ(gdi::screen_pixel_rgb(int16_t(100 + c.strip.left), int16_t(100 + c.strip.top)), RGB(0, 255, 0));
        EXPECT_EQ(gdi::screen_pixel_rgb(int16_t(100 + c.strip.right - 1), int16_t(100 + c.strip.bottom - 1)),
                  RGB(0, 255, 0));
        EXPECT_EQ(gdi::screen_pixel_rgb(100 + 100, 100 + 70), gradient(100 - c.dx, 70 - c.dy));
    }
}

// Rows 70 .. 79 would be filled from rows 80 .. 89, which have no pixels on the screen. They join
// the rows below them, so the update starts at 70 and not at 140.
TEST_F(UserWindowsScroll, CoveredPixelsMoveAndOffScreenPartsAreInvalidated) {
    HWND h = make(100, 400, 200, 150);  // rows 80 .. 149 of the client are off the screen
    HWND over = make(150, 420, 50, 20, 0, RGB(0, 0, 255));
    ScrollWindow(h, 0, -10, nullptr, nullptr);
    // What came from below the screen's edge is painted again.
    RECT u = update_rect(h);
    RECT want{0, 70, 200, 150};
    EXPECT_TRUE(EqualRect(&u, &want)) << u.left << "," << u.top << "," << u.right << "," << u.bottom;
    // The covering window keeps its pixels; moving it away shows the moved
    // bits that were under it.
    EXPECT_EQ(gdi::screen_pixel_rgb(160, 425), RGB(0, 0, 255));
    // Drops the repaint the scroll asked for. Screen (160, 425) is client (60, 25), which must
    // show the bits moved up from row 35.
    ValidateRect(h, nullptr);
    DestroyWindow(over);
    user::flush_screen();
    EXPECT_EQ(gdi::screen_pixel_rgb(160, 425), gradient(60, 35));
}

// The rectangle spans rows 20 .. 119, so moving its content up by 10 exposes rows 110 .. 119
// inside it and nothing else.
TEST_F(UserWindowsScroll, ScrollRectAndClipRect) {
    HWND h = make(100, 100, 200, 150);
    RECT part{20, 20, 120, 120};
    ScrollWindow(h, 0, -10, &part, &part);
    RECT u = update_rect(h);
    RECT want{20, 110, 120, 120};
    EXPECT_TRUE(EqualRect(&u, &want)) << u.left << "," << u.top << "," << u.right << "," << u.bottom;
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 50, 100 + 50), gradient(50, 60));
    // Outside the rectangle nothing moved.
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 150, 100 + 50), gradient(150, 50));
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 50, 100 + 15), gradient(50, 15));
}

TEST_F(UserWindowsScroll, ChildWindowsMoveOnlyWhenTheWholeClientScrolls) {
    HWND h = make(100, 100, 200, 150);
    HWND k = child(h, 20, 30, 40, 40, RGB(255, 0, 0));
    ASSERT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 35), RGB(255, 0, 0));
    RECT part{100, 0, 200, 150};
    ScrollWindow(h, 0, -10, &part, nullptr);
    RECT r;
    GetWindowRect(k, &r);
    EXPECT_EQ(r.top, 100 + 30);
    // A null scroll rectangle means the whole client, so the child goes along from row 30 to row
    // 20 and now ends at row 59.
    ScrollWindow(h, 0, -10, nullptr, nullptr);
    GetWindowRect(k, &r);
    EXPECT_EQ(r.top, 100 + 20);
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 25), RGB(255, 0, 0));
    user::flush_screen();
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 25), RGB(255, 0, 0));
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 59), RGB(255, 0, 0));
    // Row 65 was under the child before; it now holds the parent's bits from row 75.
    EXPECT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 65), gradient(25, 75));
}

// Rows 50 .. 59 were pending and move to 30 .. 39, and the scroll exposes 130 .. 149, so the
// bounding rectangle reaches from 30 or above down to 150.
TEST_F(UserWindowsScroll, PendingUpdateMovesWithThePixels) {
    HWND h = make(100, 100, 200, 150);
    RECT pending{10, 50, 30, 60};
    InvalidateRect(h, &pending, FALSE);
    ScrollWindow(h, 0, -20, nullptr, nullptr);
    RECT u = update_rect(h);
    // The old place, the moved place and the exposed strip are all painted.
    EXPECT_LE(u.top, 30);
    EXPECT_GE(u.bottom, 150);
}

TEST_F(UserWindowsScroll, ClipChildrenKeepsTheChildsPixels) {
    for (bool clip : {true, false}) {
        SCOPED_TRACE(clip ? "WS_CLIPCHILDREN" : "no WS_CLIPCHILDREN");
        user::reset();
        register_class();
        HWND p = make(100, 100, 200, 150, clip ? WS_CLIPCHILDREN : 0, RGB(255, 255, 0));
        child(p, 20, 30, 40, 40, RGB(0, 0, 255));
        ASSERT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 35), RGB(0, 0, 255));
        HDC dc = GetDC(p);
        RECT all{0, 0, 200, 150};
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        FillRect(dc, &all, red);
        DeleteObject(red);
        ReleaseDC(p, dc);
        EXPECT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 35), clip ? RGB(0, 0, 255) : RGB(255, 0, 0));
        EXPECT_EQ(gdi::screen_pixel_rgb(100 + 10, 100 + 10), RGB(255, 0, 0));
        // The parent's own repaint touches the child only without the style.
        Painted::paints().clear();
        InvalidateRect(p, nullptr, TRUE);
        user::flush_screen();
        // The parent's own paint is one entry, so a second one means the child was painted too.
        bool child_painted = Painted::paints().size() > 1;
        EXPECT_EQ(child_painted, !clip);
        EXPECT_EQ(gdi::screen_pixel_rgb(100 + 25, 100 + 35), RGB(0, 0, 255));
        EXPECT_EQ(gdi::screen_pixel_rgb(100 + 10, 100 + 10), RGB(255, 255, 0));
    }
}

}  // namespace
