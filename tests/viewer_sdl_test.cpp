// The viewer in its SDL2 host window on an X server of its own (Xvfb): the
// host window's pixels show the picture window with the library's picture;
// the window carries the program's class and icon for the desktop.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "xvfb.h"
#include "testing.h"
#include "velmrn.h"
#include "viewer_run.h"

namespace {

using testing_support::has;
using testing_support::Rgb;

class ViewerSdlTest : public testing_support::ViewerRun {};

TEST_F(ViewerSdlTest, HostWindowShowsThePictureUnderXvfb) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string photo = dir_ + "/photo.jpg";
    testing_support::write_file(photo, testing_support::read_file(testing_support::testdata("jpeg/pil_hopper.jpg")));
    testing_support::Xvfb x;
    ASSERT_TRUE(x.start("1280x1024x24")) << "Xvfb did not start";
    // The pointer (drawn by the desktop) is moved away from the picture.
    write_file("host.txt", "move 790 590\nmenu \"PHOTO.JPG\" 132\nwindows\nhostshot host.bmp\nquit\n");
    std::string out = dir_ + "/host.log";
    std::string cmd = "cd " + dir_ + " && ASAN_OPTIONS=detect_leaks=0 DISPLAY=" + x.display() +
                      " XDG_RUNTIME_DIR=" + dir_ + " VELMORAN_WINDIR=" + dir_ + " " + testing_support::bin_dir() +
                      "/velmrn2s --screen 800x600x24 --scale 1 --script host.txt photo.jpg > " + out + " 2>&1";
    int rc = -1;
    // A busy machine may refuse the first connections.
    for (int attempt = 0; attempt < 20 && rc != 0; ++attempt) {
        if (attempt) usleep(500000);
        rc = system(cmd.c_str());
    }
    x.stop();
    std::ifstream in(out);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(rc, 0) << log;
    EXPECT_FALSE(has(log, "error")) << log;

    // Where the picture window's client area is on the desktop.
    size_t at = log.find("window \"PHOTO.JPG\" ");
    ASSERT_NE(at, std::string::npos) << log;
    int wx, wy, ww, wh, cw, ch;
    std::string line = log.substr(at, log.find('\n', at) - at);
    ASSERT_EQ(sscanf(line.c_str(), "window \"PHOTO.JPG\" %d %d %d %d client=%d %d", &wx, &wy, &ww, &wh, &cw, &ch), 6)
        << line;
    ASSERT_EQ(cw, 128) << "turned, the window fits the picture again";
    ASSERT_EQ(ch, 128);
    int frame = (ww - cw) / 2, left = wx + frame, top = wy + wh - frame - ch;

    Rgb host = testing_support::load_rgb(dir_ + "/host.bmp");
    ASSERT_EQ(host.width, 800);
    ASSERT_EQ(host.height, 600);
    int16_t img = IMG_DECOMPRESS_BITMAP(photo.c_str());
    ASSERT_GE(img, 0);
    IMG_ROTATE_BITMAP(img, 90);
    Rgb want = testing_support::image_rgb(img);
    IMG_DELETE_BITMAP(img);
    ASSERT_EQ(want.width, 128);
    int differ = 0;
    for (int y = 0; y < 128; ++y)
        for (int x2 = 0; x2 < 128; ++x2)
            for (int c = 0; c < 3; ++c)
                differ += host.pixels[(size_t(top + y) * 800 + size_t(left + x2)) * 3 + size_t(c)] !=
                          want.pixels[(size_t(y) * 128 + size_t(x2)) * 3 + size_t(c)];
    EXPECT_EQ(differ, 0) << "the host window shows the library's turned picture at " << left << "," << top;
}

// The output of a shell command.
std::string command_output(const std::string& cmd) {
    std::string out;
    testing_support::run(cmd, &out);
    return out;
}

TEST_F(ViewerSdlTest, HostWindowHasTheProgramsClassAndIcon) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    testing_support::Xvfb x;
    ASSERT_TRUE(x.start("1280x1024x24")) << "Xvfb did not start";
    const std::string env = "DISPLAY=" + x.display();
    // The viewer waits until another program takes the clipboard.
    write_file("host.txt", "hostclipboard wait\nquit\n");
    const std::string run = "cd " + dir_ + " && ASAN_OPTIONS=detect_leaks=0 " + env + " XDG_RUNTIME_DIR=" + dir_ +
                            " VELMORAN_WINDIR=" + dir_ + " " + testing_support::bin_dir() +
                            "/velmrn2s --screen 640x480x24 --scale 1 --script host.txt > host.log 2>&1 &";
    ASSERT_EQ(system(run.c_str()), 0);
    std::string id;
    for (int i = 0; i < 240 && id.empty(); ++i) {
        usleep(250000);
        id = command_output(env + " xdotool search --classname '^velmrn2s$' 2>/dev/null | head -n1");
        while (!id.empty() && id.back() == '\n') id.pop_back();
    }
    ASSERT_FALSE(id.empty()) << "no window of class velmrn2s";
    // The icon is set once the program's first window is there.
    std::string icon;
    for (int i = 0; i < 40 && icon.find("32, 32,") == std::string::npos; ++i) {
        usleep(250000);
        icon = command_output(env + " xprop -id " + id + " -notype 32c _NET_WM_ICON");
    }
    const std::string wm_class = command_output(env + " xprop -id " + id + " WM_CLASS");
    (void)!system(("echo done | " + env + " timeout 20 xclip -selection clipboard -loops 1 >/dev/null 2>&1").c_str());
    for (int i = 0; i < 80 && !has(command_output("cat " + dir_ + "/host.log"), "exit "); ++i) usleep(250000);
    x.stop();

    EXPECT_TRUE(has(wm_class, "\"velmrn2s\", \"velmrn2s\"")) << wm_class;
    // _NET_WM_ICON: width, height, then ARGB pixels top row first; the
    // viewer's icon file holds 32 x 32 BGRA rows bottom up and an AND mask.
    std::vector<uint32_t> got;
    for (size_t at = icon.find('='); at != std::string::npos && at + 1 < icon.size(); at = icon.find(',', at)) {
        got.push_back(uint32_t(strtoul(icon.c_str() + at + 1, nullptr, 0)));
        ++at;
    }
    ASSERT_EQ(got.size(), 2u + 32 * 32) << icon;
    EXPECT_EQ(got[0], 32u);
    EXPECT_EQ(got[1], 32u);
    std::vector<uint8_t> ico =
        testing_support::read_file(std::string(SAMPLES_DIR) + "/../viewer/resources/velmrn2s.ico");
    ASSERT_EQ(ico.size(), 22u + 40 + 4096 + 128);
    int differ = 0;
    for (int y = 0; y < 32; ++y)
        for (int x2 = 0; x2 < 32; ++x2) {
            const uint8_t* p = &ico[22 + 40 + size_t(31 - y) * 128 + size_t(x2) * 4];
            const bool clear = ico[22 + 40 + 4096 + size_t(31 - y) * 4 + size_t(x2 / 8)] & (0x80 >> (x2 % 8));
            uint32_t want = clear ? 0 : 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
            differ += got[2 + size_t(y) * 32 + size_t(x2)] != want;
        }
    EXPECT_EQ(differ, 0) << "the host window's icon is the viewer's";
}

// Quick clicks through the real SDL2 host, as a touchpad tap or xdotool
// gives them (press and release together): two clicks on a scroll arrow a
// second apart both scroll, and a quick click on the thumb does not leave the
// thumb following the pointer once the button is up.
class ViewerSdlMouseTest : public testing_support::XvfbRun {
protected:
    // The X screen's pixel (x, y) as 0xRRGGBB; -1 when the screen cannot be read.
    long pixel(int x, int y, bool fresh = true) {
        const std::string shot = dir_ + "/x.ppm";
        if (fresh && system(("DISPLAY=" + xvfb_.display() + " import -window root -depth 8 ppm:" + shot).c_str()) != 0)
            return -1;
        std::ifstream in(shot, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        in.get();
        if (magic != "P6" || x < 0 || y < 0 || x >= w || y >= h) return -1;
        in.seekg(std::streamoff(in.tellg()) + (std::streamoff(y) * w + x) * 3);
        unsigned char px[3] = {};
        if (!in.read(reinterpret_cast<char*>(px), 3)) return -1;
        return long(px[0]) << 16 | long(px[1]) << 8 | px[2];
    }
    // The picture row shown at the client area's top-left corner: rows are
    // painted in colours that number them; -1 when none shows there.
    int row_shown() {
        long p = pixel(corner_x_, corner_y_);
        return p >= 0 && (p & 0xFF) == 0x40 ? int(p >> 16 | (p >> 8 & 0xFF) << 8) : -1;
    }
    // Waits (a minute at most) until the row shown passes `ok`; the last row seen.
    template <class Ok>
    int wait_row(Ok ok) {
        int r = -1;
        for (int i = 0; i < 300 && !ok(r = row_shown()); ++i) usleep(200000);
        return r;
    }
    int corner_x_ = 0, corner_y_ = 0;
};

TEST_F(ViewerSdlMouseTest, QuickClicksOnTheScrollBarUnderXvfb) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    if (system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    if (system("command -v import > /dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick's import is not installed";
    // A tall picture whose rows number themselves: row y is (y & 255, y >> 8, 0x40).
    const int pw = 64, ph = 1500;
    std::string bmp(54 + size_t(pw) * 3 * ph, '\0');
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[o + size_t(i)] = char(v >> (8 * i));
    };
    bmp[0] = 'B', bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, pw);
    put32(22, ph);
    bmp[26] = 1, bmp[28] = 24;
    for (int r = 0; r < ph; ++r) {
        const int y = ph - 1 - r;  // rows stored bottom up
        for (int x = 0; x < pw; ++x) {
            size_t o = 54 + (size_t(r) * pw + size_t(x)) * 3;
            bmp[o] = char(0x40), bmp[o + 1] = char(y >> 8), bmp[o + 2] = char(y & 0xFF);
        }
    }
    write_file("tall.bmp", bmp);
    write_file("host.txt", "windows\n");
    ASSERT_TRUE(xvfb_.start("800x600x24")) << "Xvfb did not start";
    // The desktop fills the X screen, so desktop and X coordinates agree.
    const std::string cmd = "cd " + dir_ + " && exec env DISPLAY=" + xvfb_.display() + " XDG_RUNTIME_DIR=" + dir_ +
                            " VELMORAN_WINDIR=" + dir_ + " ASAN_OPTIONS=detect_leaks=0 " + testing_support::bin_dir() +
                            "/velmrn2s --screen 800x600x24 --scale 1 --script host.txt tall.bmp > app.log 2>&1";
    app_ = fork();
    if (app_ == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string log;
    for (int i = 0; i < 600 && !has(log, "window \"TALL.BMP\""); ++i) {
        usleep(100000);
        std::ifstream in(dir_ + "/app.log");
        log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    size_t at = log.find("window \"TALL.BMP\" ");
    ASSERT_NE(at, std::string::npos) << log;
    int wx, wy, ww, wh, cw, ch;
    ASSERT_EQ(sscanf(log.c_str() + at, "window \"TALL.BMP\" %d %d %d %d client=%d %d", &wx, &wy, &ww, &wh, &cw, &ch),
              6);
    // The vertical scroll bar, 17 pixels wide, runs down the client area's
    // right side; the client area starts where the picture's top row shows.
    ASSERT_LT(ch, ph) << "the picture does not fit: the window scrolls";
    const int frame = (ww - cw - 17) / 2, bar_x = wx + frame + cw + 8;
    corner_x_ = wx + frame;
    int client_top = -1;
    for (int i = 0; i < 300 && client_top < 0; ++i) {
        for (int y = wy; y < wy + wh && client_top < 0; ++y)
            if (pixel(corner_x_, y, y == wy) == 0x000040) client_top = y;
        if (client_top < 0) usleep(200000);
    }
    ASSERT_GT(client_top, wy) << "the picture's top row shows";
    corner_y_ = client_top;

    // Two clicks on the down arrow, a second apart: each scrolls one line.
    const int arrow_y = client_top + ch - 9;
    xdo("mousemove " + std::to_string(bar_x) + " " + std::to_string(arrow_y) + " click 1");
    const int line = wait_row([](int r) { return r > 0; });
    ASSERT_GT(line, 0) << "the first click scrolled";
    sleep(1);
    xdo("click 1");
    EXPECT_EQ(wait_row([&](int r) { return r == 2 * line; }), 2 * line) << "the second click scrolled too";

    // A quick click on the thumb, then the pointer moves with no button held.
    xdo("mousemove " + std::to_string(bar_x) + " " + std::to_string(client_top + 17 + 8) + " click 1");
    usleep(300000);
    xdo("mousemove " + std::to_string(bar_x) + " " + std::to_string(client_top + ch - 40));
    sleep(1);
    EXPECT_EQ(wait_row([](int r) { return r >= 0; }), 2 * line) << "the picture stays where it was";
}

}  // namespace
