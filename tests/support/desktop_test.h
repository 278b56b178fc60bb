// Window tests on a desktop of their own: USER starts afresh on a 640x480
// screen and is reset again after, the screen back at the size the other
// tests expect.
#pragma once
#include <gtest/gtest.h>

#include "gdi.h"
#include "user.h"

namespace testing_support {

class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        user::reset();
        gdi::screen_init(640, 480, 24);
    }
    void TearDown() override {
        user::reset();
        gdi::screen_init(1024, 768, 24);
    }
    // A window class of `proc` on the window colour; false when it cannot be registered.
    static BOOL register_class(const char* name, WNDPROC proc, HICON icon = 0) {
        WNDCLASS wc{};
        wc.lpfnWndProc = proc;
        wc.hbrBackground = COLOR_WINDOW + 1;
        wc.hIcon = icon;
        wc.lpszClassName = name;
        return RegisterClass(&wc);
    }
    static void pump() {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    }
};

}  // namespace testing_support
