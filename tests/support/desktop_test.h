// Window tests on a desktop of their own: USER starts afresh on a 640x480
// screen and is reset again after, the screen back at the size the other
// tests expect.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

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

// Runs `command` through the shell in a child process while this process
// serves the window messages that a second instance sends the first. The
// command's exit code, or -1 when it did not end by itself within `seconds`
// (it is then killed).
inline int run_serving_messages(const std::string& command, int seconds) {
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    for (int i = 0; i < seconds * 100; ++i) {
        MSG m;
        PeekMessage(&m, 0, 0, 0, PM_NOREMOVE);
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

}  // namespace testing_support
