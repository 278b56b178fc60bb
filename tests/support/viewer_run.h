// The viewer driven headless: each test gets a private directory (also its
// Windows directory, lock directory and absent print server), writes files
// and a script there, runs the built velmrn2s on the script and checks its
// log lines.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "testing.h"
#include "xvfb.h"

namespace testing_support {

inline std::string bin_dir() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string p(buf, size_t(n > 0 ? n : 0));
    return p.substr(0, p.rfind('/'));
}

class ViewerRun : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/vwtXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { (void)!system(("rm -rf " + dir_).c_str()); }

    // A 24-bit picture: the pixel of stored row r (0 = bottom) and column x
    // is blue x, green r, red x + r (each modulo 256).
    std::string write_bmp24(const std::string& name, int w, int h) {
        return write_file(name, painted_bmp(w, h, 24, [h](int x, int y) {
                              const uint32_t r = uint32_t(h - 1 - y), b = uint32_t(x);
                              return ((b + r) & 255) << 16 | (r & 255) << 8 | (b & 255);
                          }));
    }
    std::string write_file(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Runs the viewer on the script with the command-line arguments; its log.
    std::string run(const std::string& script, const std::string& args = "", const char* screen = "1024x768x24") {
        std::string sf = write_file("script.txt", script);
        // No print server unless the test starts one: a run never reaches
        // the machine's printers.
        std::string cmd = "cd " + dir_ + " && XDG_RUNTIME_DIR=" + dir_ + " VELMORAN_WINDIR=" + dir_ +
                          " CUPS_SERVER=" + dir_ + "/no-print-server " + env_ + " " + bin_dir() +
                          "/velmrn2s --headless --screen " + screen + " --script " + sf + " " + args;
        std::string out;
        testing_support::run(cmd, &out);
        return out;
    }
    std::string dir_;
    std::string env_;  // more of the viewer's environment, as NAME=VALUE words
};

inline bool has(const std::string& log, const std::string& line) { return log.find(line) != std::string::npos; }

// A program of the test (app_, started by the test) shown on an X server of
// the test's own (xvfb_) and driven through xdotool; both go at the end.
class XvfbRun : public ViewerRun {
protected:
    void TearDown() override {
        if (app_ > 0) {
            kill(app_, SIGKILL);
            waitpid(app_, nullptr, 0);
        }
        xvfb_.stop();
        ViewerRun::TearDown();
    }
    int xdo(const std::string& args) { return system(("DISPLAY=" + xvfb_.display() + " xdotool " + args).c_str()); }
    pid_t app_ = 0;
    Xvfb xvfb_;
};

}  // namespace testing_support
