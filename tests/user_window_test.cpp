// The window manager: the sample application driven headless by scripts,
// and windows driven directly (z-order and owners, painting, the compositor,
// double-click rules, the wallpaper, drops, the single-instance lock, the
// resource compiler's output, the SDL2 host under Xvfb).
#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_test.h"
#include "testing.h"
#include "xvfb.h"
#include "host.h"
#include "sample_app.h"
#include "shell.h"
#include "user.h"

namespace {

using testing_support::bmp_pixel;
using testing_support::private_dir;

// Runs the sample application from text scripts and checks its log, counters and screenshots, then
// drives windows in this process through direct calls. Script tests pass through one helper that
// runs the sample headless and returns its log, which is searched for whole lines. The direct
// tests share a fixture whose windows fill themselves with a colour kept in their extra bytes,
// while static records hold the spied messages and the last paint rectangle. The last two tests
// start the built sample as a process of its own, once against a held instance lock and once under
// Xvfb.
std::string run(const std::string& script) {
    private_dir();
    return host::run_headless(script, SampleWinMain).log;
}

// Compares whole lines, so a longer line that merely contains the text does not count, and an
// empty log has no match.
bool has_line(const std::string& log, const std::string& line) {
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l == line) return true;
    return false;
}

// A 2 x 2 BMP of one colour.
void write_bmp_2x2(const std::string& path, uint8_t r, uint8_t g, uint8_t b) {
    // Packed as 0xRRGGBB, so (10, 200, 30) becomes 0x0AC81E. A COLORREF has red in the low byte
    // instead.
    const uint32_t rgb = uint32_t(r) << 16 | uint32_t(g) << 8 | b;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // when the function returns.
    std::ofstream(path, std::ios::binary) << testing_support::painted_bmp(2, 2, 24, [rgb](int, int) { return rgb; });
}

// The command line a program sees keeps each argument whole: names with
// blanks or quotes go in double quotes, and splitting gives them back.
TEST(CommandLine, KeepsEachArgumentWhole) {
    // The empty list, the lone quote and the empty argument are the edge cases: each has to come
    // back as itself, neither dropped nor merged with a neighbour.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"a.bmp", "b.gif"},
        {"/tmp/a b.bmp", "c.bmp"},
        {"two  blanks", "tab\there"},
        {"say \"cheese\".bmp", "\"", ""},
    };
    for (const auto& args : cases) EXPECT_EQ(host::split_command_line(host::command_line_of(args)), args);
    // Only the name with a blank gets quotes; the plain one stays bare.
    EXPECT_EQ(host::command_line_of({"/tmp/a b.bmp", "c.bmp"}), "\"/tmp/a b.bmp\" c.bmp");
    // A line without quotes splits at its blanks, as before.
    EXPECT_EQ(host::split_command_line("  A.BMP   B.GIF "), (std::vector<std::string>{"A.BMP", "B.GIF"}));
}

// ---- The sample application, headless ----------------------------------------------------------

TEST(UserSample, WindowListsPlacementAndClient) {
    // The client size follows from the window's 400 x 300: 400 - 2 * 4 - 17 = 375 across, and 300
    // - 2 * 4 - 20 - 18 - 17 = 237 down.
    std::string log = run("windows\n");
    EXPECT_TRUE(has_line(log, "window-created \"Sample\" 40 30 400 300")) << log;
    // Client: the frame (4) each side, caption (20), menu bar (18) and both scroll bars (17).
    EXPECT_TRUE(has_line(log, "window \"Sample\" 40 30 400 300 client=375 237 iconic=0 class=SampleWindow")) << log;
    // The script never closes the window, so these lines show that its end also ends the
    // application in an orderly way.
    EXPECT_TRUE(has_line(log, "window-destroyed \"Sample\"")) << log;
    EXPECT_TRUE(has_line(log, "exit 0")) << log;
}

TEST(UserSample, MenuEnablingAndInitMenu) {
    // Item 201 is tried twice: first while it is grey, which only logs that, and again after 202
    // has enabled it, which changes the title.
    std::string log = run("menu \"*\" 201\nmenu \"*\" 202\nmenustate \"*\"\nmenu \"*\" 201\n");
    EXPECT_TRUE(has_line(log, "menu-grey \"Sample\" 201")) << log;
    EXPECT_TRUE(has_line(log, "item 201 enabled \"&Copy\tCtrl+C\"")) << log;
    EXPECT_TRUE(has_line(log, "title \"Sample\" -> \"Copied\"")) << log;
    // Read before the error scripts below, which run the sample again.
    EXPECT_EQ(sample_counts().init_menu, 3);
    EXPECT_TRUE(has_line(run("menu \"*\" 999\n"), "error 1 \"no menu item 999\""));
    EXPECT_TRUE(has_line(run("menu \"Nobody\" 201\n"), "error 1 \"no window \\\"Nobody\\\"\""));
}

TEST(UserSample, DoubleClickAndCapture) {
    std::string log = run("clientdblclick \"*\" 100 100\n");
    EXPECT_TRUE(has_line(log, "title \"Clicked 1\" -> \"Double 1\"")) << log;
    // The second press arrives as WM_LBUTTONDBLCLK in place of another WM_LBUTTONDOWN, so each
    // counter is 1 and not 2 and 1.
    EXPECT_EQ(sample_counts().lbutton_down, 1);
    EXPECT_EQ(sample_counts().lbutton_dblclk, 1);
    EXPECT_TRUE(sample_counts().had_capture);
    // A drag keeps the capture until the release, wherever the pointer goes.
    log = run("clientdrag \"*\" 50 50 900 700\n");
    // The drag ends at (900, 700), far outside the 375 x 237 client.
    EXPECT_TRUE(has_line(log, "title \"Sample\" -> \"Clicked 1\"")) << log;
}

TEST(UserSample, MinimizeToIconLineAndRestore) {
    // The window is listed once after each command, so the log holds both the iconic and the
    // restored placement. In the icon's line, x is (75 - 32) / 2 = 21.
    std::string log = run("sysmenu \"*\" 61472\nwindows\nsysmenu \"Sample\" 61728\nwindows\n");
    // The first slot of the icon line: centred in a 75-pixel cell, above the bottom.
    EXPECT_TRUE(has_line(log, "window \"Sample\" 21 702 32 32 client=32 32 iconic=1 class=SampleWindow")) << log;
    // The same rectangle as at the start: minimizing must not lose the normal placement.
    EXPECT_TRUE(has_line(log, "window \"Sample\" 40 30 400 300 client=375 237 iconic=0 class=SampleWindow")) << log;
}

TEST(UserSample, KeyboardAndMouseMenus) {
    // The popup opens with its first item selected, so Enter alone takes "Open...". The three
    // Downs further on go to "New Window", "Exit" and back to "Open...".
    std::string log = run("key Alt+F\nkey Enter\n");
    EXPECT_TRUE(has_line(log, "box \"Sample\" \"Open what?\" MB_OKCANCEL|MB_ICONQUESTION -> OK")) << log;
    // Down skips the separator and wraps from Exit back to Open.
    log = run("answer Cancel\nkey Alt+F\nkey Down\nkey Down\nkey Down\nkey Enter\n");
    EXPECT_TRUE(has_line(log, "box \"Sample\" \"Open what?\" MB_OKCANCEL|MB_ICONQUESTION -> Cancel")) << log;
    // The menu bar sits under the caption: window top 30 + frame 4 + caption 20.
    log = run("click 52 62\nclick 70 80\n");
    // The bar starts at row 54 and is 18 high, so y 62 hits it. The second click lands on the
    // popup's first item just below.
    EXPECT_TRUE(has_line(log, "box \"Sample\" \"Open what?\" MB_OKCANCEL|MB_ICONQUESTION -> OK")) << log;
    // Alt+H, Enter: the nested menus and message boxes with \r\n in their text.
    log = run("key Alt+H\nkey Enter\n");
    EXPECT_TRUE(has_line(log,
                         "box \"About Sample\" \"Sample application\\r\\nfor the window manager\" "
                         "MB_OK|MB_ICONINFORMATION -> OK"))
        << log;
    // Right opens the nested popup of View's first item, and Enter takes the first entry there.
    log = run("key Alt+V\nkey Right\nkey Enter\n");
    EXPECT_TRUE(has_line(log, "title \"Sample\" -> \"Zoomed in\"")) << log;
}

TEST(UserSample, ScrollBarArrowsAndMovingByCaption) {
    // The vertical bar's down arrow: right edge 440 - frame 4, above the horizontal bar.
    std::string log = run("click 428 300\nclick 428 300\n");
    // The bar is 17 wide and ends before x 436, so x 428 is on it. The client ends at row 309,
    // which puts y 300 at the bar's lower end.
    EXPECT_TRUE(has_line(log, "title \"Scroll 1\" -> \"Scroll 2\"")) << log;
    log = run("press 200 40\nmove 230 60\nmove 250 90\nrelease 250 90\nwindows\n");
    // The pointer went from (200, 40) to (250, 90), so the window moves by 50 each way from (40,
    // 30) to (90, 80), with its size unchanged.
    EXPECT_TRUE(has_line(log, "window \"Sample\" 90 80 400 300 client=375 237 iconic=0 class=SampleWindow")) << log;
}

TEST(UserSample, DroppedFilesReachTheDropTarget) {
    std::string file = private_dir() + "/photo.jpeg";
    std::ofstream(file) << "x";
    std::string log = run("drop " + file + "\n");
    // The script names the file by its Linux path, but the program is told the DOS one, so the
    // expected title is built from the converted name.
    std::string dos = kernel::linux_to_dos(file);
    EXPECT_EQ(dos.substr(dos.size() - 4), ".JPG") << dos;  // a long name keeps its meaning in its alias
    EXPECT_TRUE(has_line(log, "title \"Sample\" -> " + user::quoted(("Dropped " + dos).c_str()))) << log;
    EXPECT_EQ(sample_counts().drops, 1);
    // The drop must have been released by the time the application ends.
    EXPECT_EQ(shell::live_drops(), 0u);
}

TEST(UserSample, ScreenshotShowsCaptionAndPaint) {
    std::string shot = private_dir() + "/shot.bmp";
    std::string log = run("screenshot " + shot + "\nclientshot \"*\" " + shot + ".client\n");
    EXPECT_EQ(bmp_pixel(shot, 200, 40), 0x000080u) << "active caption";
    EXPECT_EQ(bmp_pixel(shot, 40, 30), 0x000000u) << "frame line";
    // Client (20, 20) in screen terms: the client starts at x 40 + 4 = 44 and y 30 + 4 + 20 + 18 =
    // 72. The client shot below reads the same point without the offset.
    EXPECT_EQ(bmp_pixel(shot, 44 + 20, 30 + 4 + 20 + 18 + 20), 0x0000FFu) << "the window's own paint";
    EXPECT_EQ(bmp_pixel(shot, 600, 600), 0xC0C0C0u) << "desktop";
    EXPECT_EQ(bmp_pixel(shot + ".client", 20, 20), 0x0000FFu);
    EXPECT_EQ(bmp_pixel(shot + ".client", 5, 5), 0xFFFFFFu);
}

TEST(UserSample, ScriptErrorsGoOn) {
    // Each line fails with its reason, logged under its line number, and the script goes on.
    const std::pair<const char*, const char*> kCases[] = {
        {"bogus 1 2", "unknown command bogus"},
        {"type \"unterminated", "unterminated text"},
        {"menu \"Sample\"", "too few arguments for menu"},
        {"menu \"Sample\" x", "bad menu id x"},
        {"menu \"Nope\" 5", "no window \\\"Nope\\\""},
        {"sysmenu \"Sample\" 12345", "no menu item 12345"},
        {"click 1", "too few arguments for click"},
        {"click 1 y", "bad coordinates"},
        {"clientdrag \"Sample\" 1 2 3", "too few arguments for clientdrag"},
        {"clientclick \"Sample\" a 2", "bad coordinates"},
        {"clientclick \"Nope\" 1 2", "no window \\\"Nope\\\""},
        {"key Ctrl+Bogus", "unknown key Ctrl+Bogus"},
        {"key", "too few arguments for key"},
        {"answer Maybe", "unknown answer Maybe"},
        {"file x.bmp z", "bad filter index z"},
        {"dialog set 5", "bad dialog action"},
        {"dialog press x", "bad control id x"},
        {"clipboard put", "clipboard put needs a file"},
        {"clipboard frob", "unknown clipboard command frob"},
        {"clipboard release", "clipboard not held"},
        {"screenshot", "too few arguments for screenshot"},
        {"clientshot \"Nope\" x.bmp", "no window \\\"Nope\\\""},
        {"menustate \"Nope\"", "no window \\\"Nope\\\""},
        {"field \"Sample\" Zoom", "no field Zoom"},
    };
    // One script line per case, in table order, so a case's position, counted from 1, is the line
    // number its error must carry.
    std::string script;
    for (const auto& c : kCases) script += std::string(c.first) + "\n";
    std::string log = run(script + "windows\n");
    int line = 0;
    for (const auto& c : kCases) {
        ++line;
        EXPECT_TRUE(has_line(log, "error " + std::to_string(line) + " \"" + c.second + "\"")) << c.first << "\n" << log;
    }
    // The last command still lists the window, so none of the failing lines stopped the script.
    EXPECT_NE(log.find("window \"Sample\""), std::string::npos);
}

// ---- Windows driven directly -----------------------------------------------------------------------

struct Recorder {
    // Filled by spy() and kept between tests, so a test clears it before the calls it wants to
    // observe.
    static std::vector<std::pair<HWND, UINT>>& log() {
        static std::vector<std::pair<HWND, UINT>> v;
        return v;
    }
    // The rcPaint of the latest WM_PAINT handled by plain_proc, whichever window it was for.
    static RECT& paint_rect() {
        static RECT r;
        return r;
    }
    static COLORREF& color() {
        static COLORREF c = RGB(255, 0, 0);
        return c;
    }
};

// Fills the whole client but notes the update rectangle first; the DC from BeginPaint is clipped
// to the update region, so nothing outside it changes. The colour comes from the window's own
// extra bytes, which lets windows of one class differ.
LRESULT plain_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        Recorder::paint_rect() = ps.rcPaint;
        RECT c;
        GetClientRect(hwnd, &c);
        HBRUSH b = CreateSolidBrush(COLORREF(GetWindowLong(hwnd, 0)));
        FillRect(hdc, &c, b);
        DeleteObject(b);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, msg, wp, lp);
}

void spy(HWND hwnd, UINT msg, WPARAM, LPARAM) { Recorder::log().push_back({hwnd, msg}); }

class UserWindows : public testing_support::DesktopTest {
protected:
    // The two classes differ only in CS_DBLCLKS, so a difference in behaviour between them comes
    // from that style. The 4 extra bytes hold the colour that make() stores.
    void SetUp() override {
        private_dir();
        DesktopTest::SetUp();
        for (const char* name : {"Plain", "PlainDbl"}) {
            WNDCLASS wc{};
            wc.style = std::string(name) == "PlainDbl" ? CS_DBLCLKS : 0;
            wc.lpfnWndProc = plain_proc;
            wc.cbWndExtra = 4;
            wc.hbrBackground = COLOR_WINDOW + 1;
            wc.lpszClassName = name;
            ASSERT_TRUE(RegisterClass(&wc));
        }
    }
    void TearDown() override {
        // Needed here because a test may end with the spy still set, by a failed ASSERT or because
        // it never takes it out.
        user::set_message_spy(nullptr);
        DesktopTest::TearDown();
    }
    // Makes a 200 x 150 window with a caption. The colour is stored before the window is shown,
    // and the flush paints it, so a test starts with the pixels on the screen and no paint
    // pending.
    HWND make(const char* title, int x, int y, COLORREF c, HWND owner = 0, const char* cls = "Plain") {
        HWND h = CreateWindow(cls, title, WS_POPUP | WS_CAPTION | WS_SYSMENU, int16_t(x), int16_t(y), 200, 150, owner,
                              0, 0, nullptr);
        SetWindowLong(h, 0, LONG(c));
        ShowWindow(h, SW_SHOW);
        user::flush_screen();
        return h;
    }
    // Window titles from front to back, for at most 16 windows.
    static std::vector<std::string> order() {
        std::vector<user::WindowInfo> v(16);
        int n = user::list_windows(v.data(), 16);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.push_back(v[size_t(i)].title);
        return out;
    }
};

// An owned window stays in front of its owner. Raising A therefore takes P along and gives P, A,
// B, although A and not P becomes the active window. Destroying A destroys P as well, and
// activation passes to B.
TEST_F(UserWindows, OwnedWindowsStayInFrontAndCloseWithOwner) {
    HWND a = make("A", 10, 10, RGB(255, 0, 0));
    HWND p = make("P", 50, 50, RGB(0, 255, 0), a);
    HWND b = make("B", 100, 100, RGB(0, 0, 255));
    EXPECT_EQ(order(), (std::vector<std::string>{"B", "P", "A"}));
    BringWindowToTop(a);
    EXPECT_EQ(order(), (std::vector<std::string>{"P", "A", "B"}));
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(FindWindow("Plain", "B"), b);
    EXPECT_EQ(GetParent(p), a);
    DestroyWindow(a);
    EXPECT_FALSE(IsWindow(p));
    EXPECT_EQ(order(), (std::vector<std::string>{"B"}));
    EXPECT_EQ(GetActiveWindow(), b);
}

// A person at the desktop: each wait for input does the next step.
struct StepsHost : user::Host {
    // Steps run in order, one for each pump that waits; pumps that only poll do not use one up.
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    void pump(bool wait) override {
        // The index moves on before the step runs, so a step that itself leads to a wait gets the
        // next step and not the same one again. When the steps are used up, a wait does nothing.
        if (wait && next < steps.size()) steps[next++]();
    }
    int16_t answer_message_box(HWND, LPCSTR, LPCSTR, UINT) override { return 0; }
    void log(const char*) override {}
};

// SendMessage does not return until the task list has closed, so the clicks have to come from the
// host's steps while it runs. B covers x 430 .. 629 and y 320 .. 469, so the click at (600, 450)
// lands in it.
TEST_F(UserWindows, TaskListClosesWhenAnotherWindowIsClicked) {
    HWND a = make("A", 10, 10, RGB(255, 0, 0));
    HWND b = make("B", 430, 320, RGB(0, 0, 255));
    SetActiveWindow(a);
    StepsHost person;
    std::string active_then;
    person.steps = {
        [&] {
            active_then = user::window_title(GetActiveWindow());
            // A quick click in B's client area, away from the list in the middle.
            user::input_mouse_move(600, 450);
            user::input_mouse_button(600, 450, 0, true);
            user::input_mouse_button(600, 450, 0, false);
        },
        // Should the list stay, Esc ends it and the test fails below.
        [] { user::input_key(VK_ESCAPE, true), user::input_key(VK_ESCAPE, false); },
        [] { PostQuitMessage(0); },
    };
    // The host is a local object, so it is set only around the call and taken out before it goes
    // away.
    user::set_host(&person);
    SendMessage(a, WM_SYSCOMMAND, SC_TASKLIST, 0);
    user::set_host(nullptr);
    EXPECT_EQ(active_then, "Task List");
    // Only the first step ran: neither Esc nor the quit message was needed to end the list.
    EXPECT_EQ(person.next, 1u) << "the click alone closed the list";
    EXPECT_EQ(FindWindow(nullptr, "Task List"), 0);
    EXPECT_EQ(GetActiveWindow(), b);
    EXPECT_EQ(order(), (std::vector<std::string>{"B", "A"}));
}

// How long a host may wait for input: until the soonest timer is due.
TEST_F(UserWindows, HostWaitsNoLongerThanTheNextTimer) {
    HWND a = make("A", 10, 10, RGB(255, 0, 0));
    EXPECT_EQ(user::ms_to_next_timer(), -1) << "no timer: no limit";
    SetTimer(a, 1, 5000, nullptr);
    SetTimer(a, 2, 40, nullptr);
    // Timer 2 is due first, so the wait is at most 40 ms even though timer 1 was set earlier. With
    // timer 2 gone, the limit rises to what is left of the 5000.
    int32_t wait = user::ms_to_next_timer();
    EXPECT_GE(wait, 0);
    EXPECT_LE(wait, 40);
    KillTimer(a, 2);
    EXPECT_GT(user::ms_to_next_timer(), 40);
    KillTimer(a, 1);
    EXPECT_EQ(user::ms_to_next_timer(), -1);
}

TEST_F(UserWindows, CoveredWindowPaintsOnlyWhereItShows) {
    // A covers (10, 10) to (209, 159) and B starts at (100, 80), so (150, 130) lies in both and
    // (40, 60) in A alone.
    HWND a = make("A", 10, 10, RGB(255, 0, 0));
    make("B", 100, 80, RGB(0, 0, 255));
    // A repaints while B covers part of it: B's pixels stay on the screen.
    InvalidateRect(a, nullptr, TRUE);
    user::flush_screen();
    EXPECT_EQ(gdi::screen_pixel_rgb(150, 130), RGB(0, 0, 255));
    EXPECT_EQ(gdi::screen_pixel_rgb(40, 60), RGB(255, 0, 0));
    // Raising A shows its covered part from its own pixels, without a paint.
    Recorder::log().clear();
    user::set_message_spy(spy);
    BringWindowToTop(a);
    user::set_message_spy(nullptr);
    // This holds for both windows: neither one is sent a WM_PAINT when the order changes.
    for (auto& m : Recorder::log()) EXPECT_NE(m.second, UINT(WM_PAINT));
    EXPECT_EQ(gdi::screen_pixel_rgb(150, 130), RGB(255, 0, 0));
}

TEST_F(UserWindows, InvalidationAndEraseMessages) {
    HWND a = make("A", 10, 10, RGB(255, 0, 0));
    RECT r{5, 6, 20, 30};
    user::set_message_spy(spy);
    Recorder::log().clear();
    InvalidateRect(a, &r, FALSE);
    MSG m;
    // make() has already flushed the first paint, so the message found here comes from the
    // InvalidateRect above.
    ASSERT_TRUE(PeekMessage(&m, 0, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, UINT(WM_PAINT));
    DispatchMessage(&m);
    EXPECT_TRUE(EqualRect(&Recorder::paint_rect(), &r));
    bool erased = false;
    for (auto& e : Recorder::log()) erased |= e.second == WM_ERASEBKGND;
    // The rectangle was invalidated with FALSE, so BeginPaint has no background to erase.
    EXPECT_FALSE(erased);
    Recorder::log().clear();
    InvalidateRect(a, nullptr, TRUE);
    UpdateWindow(a);
    std::vector<UINT> seq;
    for (auto& e : Recorder::log()) seq.push_back(e.second);
    // WM_ERASEBKGND comes second because BeginPaint sends it from inside the handling of WM_PAINT.
    // UpdateWindow sends the paint directly, so nothing is left in the queue afterwards.
    EXPECT_EQ(seq, (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
    EXPECT_FALSE(PeekMessage(&m, 0, 0, 0, PM_NOREMOVE));
}

TEST_F(UserWindows, DoubleClicksOnlyForClassesThatAskForThem) {
    struct Case {
        const char* cls;
        UINT second;
    } cases[] = {{"Plain", WM_LBUTTONDOWN}, {"PlainDbl", WM_LBUTTONDBLCLK}};
    for (const Case& c : cases) {
        HWND h = make(c.cls, 10, 10, RGB(1, 2, 3), 0, c.cls);
        // Both clicks are queued before any message is read, at the same point and with no pause,
        // so they count as a double-click for a class that wants one.
        user::input_mouse_button(60, 80, 0, true);
        user::input_mouse_button(60, 80, 0, false);
        user::input_mouse_button(60, 80, 0, true);
        user::input_mouse_button(60, 80, 0, false);
        std::vector<UINT> downs;
        MSG m;
        // Messages are taken out but not dispatched, and only the button presses meant for this
        // window are kept.
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE))
            if (m.hwnd == h && (m.message == WM_LBUTTONDOWN || m.message == WM_LBUTTONDBLCLK))
                downs.push_back(m.message);
        EXPECT_EQ(downs, (std::vector<UINT>{WM_LBUTTONDOWN, c.second})) << c.cls;
        DestroyWindow(h);
    }
}

TEST_F(UserWindows, WallpaperFromBmpOnly) {
    std::string bmp = private_dir() + "/wall.bmp", other = private_dir() + "/wall.txt";
    write_bmp_2x2(bmp, 10, 200, 30);
    std::ofstream(other) << "not a picture";
    WriteProfileString("Desktop", "TileWallpaper", "1");
    std::string dos = kernel::linux_to_dos(bmp);
    EXPECT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, dos.data(), SPIF_UPDATEINIFILE));
    // The picture has a single colour and is tiled, so any desktop pixel will do.
    EXPECT_EQ(gdi::screen_pixel_rgb(500, 400), RGB(10, 200, 30));
    char ini[260];
    GetProfileString("Desktop", "Wallpaper", "", ini, sizeof ini);
    EXPECT_EQ(std::string(ini), dos);
    std::string bad = kernel::linux_to_dos(other);
    // A file that is not a bitmap is refused with FALSE. The "(None)" below then takes the
    // wallpaper away and brings back the grey desktop.
    EXPECT_FALSE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, bad.data(), SPIF_UPDATEINIFILE));
    EXPECT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, (void*)"(None)", SPIF_UPDATEINIFILE));
    EXPECT_EQ(gdi::screen_pixel_rgb(500, 400), RGB(192, 192, 192));
    WriteProfileString("Desktop", "TileWallpaper", "0");
}

// Tiny pictures are tiled through a block of copies: every depth keeps its
// pattern across the whole screen, edges included.
TEST_F(UserWindows, TiledWallpaperOfATinyPictureCoversTheScreen) {
    // Four distinct colours, so a tile shifted by a pixel shows up as a wrong colour at the points
    // read below.
    const COLORREF colors[4] = {RGB(200, 10, 10), RGB(10, 200, 10), RGB(10, 10, 200), RGB(250, 250, 0)};
    const RECT screen = {0, 0, int16_t(GetSystemMetrics(SM_CXSCREEN)), int16_t(GetSystemMetrics(SM_CYSCREEN))};
    struct Case {
        int w, h, bits;
    } cases[] = {{1, 1, 24}, {3, 2, 24}, {3, 2, 1}, {5, 3, 4}, {7, 5, 8}, {1, 70, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "x" + std::to_string(c.bits));
        // Colour of picture pixel (x, y) from the top: an index into `colors`.
        auto index = [&](int x, int y) { return (x + 2 * y) % (c.bits == 1 ? 2 : 4); };
        auto rgb = [&](int i) {
            return uint32_t(GetRValue(colors[i])) << 16 | GetGValue(colors[i]) << 8 | GetBValue(colors[i]);
        };
        // One entry per possible index: 2, 16 or 256 for 1, 4 or 8 bits, and no table for 24 bits.
        // The loop stops at the table's end, so a 1-bit picture gets just the first two colours.
        std::vector<uint32_t> table(c.bits <= 8 ? size_t(1) << c.bits : 0);
        for (int i = 0; i < 4 && size_t(i) < table.size(); ++i) table[size_t(i)] = rgb(i);
        // The painter gives a colour for 24 bits and a table index for the lower depths.
        const std::string f = testing_support::painted_bmp(
            c.w, c.h, c.bits, [&](int x, int y) { return c.bits == 24 ? rgb(index(x, y)) : uint32_t(index(x, y)); },
            table);
        const std::string bmp = private_dir() + "/tiny.bmp";
        std::ofstream(bmp, std::ios::binary) << f;
        WriteProfileString("Desktop", "TileWallpaper", "1");
        std::string dos = kernel::linux_to_dos(bmp);
        ASSERT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, dos.data(), SPIF_UPDATEINIFILE));
        // Tiling starts at the screen's top left corner, so the expected colour comes from the
        // remainders. In the 3 x 2 picture of 24 bits, (2, 64) is picture pixel (2, 0), index 2,
        // hence colors[2]. The last row and column catch tiles cut off at the edge.
        for (int y : {0, 1, 63, 64, 65, screen.bottom / 2 + 1, screen.bottom - 1})
            for (int x : {0, 1, 2, screen.right / 2 + 3, screen.right - 1})
                ASSERT_EQ(gdi::screen_pixel_rgb(x, y), colors[index(x % c.w, y % c.h)]) << x << "," << y;
    }
    EXPECT_TRUE(SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, (void*)"(None)", SPIF_UPDATEINIFILE));
    WriteProfileString("Desktop", "TileWallpaper", "0");
}

TEST_F(UserWindows, WindowsVersionCanSay30) {
    // The low byte is the major version and the next one the minor, so 3.10 reads 0x0A03 and 3.0
    // reads 0x0003.
    EXPECT_EQ(GetVersion() & 0xFFFF, 0x0A03u);
    user::set_windows_version(3, 0);
    EXPECT_EQ(GetVersion() & 0xFFFF, 0x0003u);
    // Puts the version back to the value the test began with.
    user::set_windows_version(3, 10);
    EXPECT_EQ(GetVersion() & 0xFFFF, 0x0A03u);
}

TEST_F(UserWindows, ResourcesFromTheScript) {
    // Has to come first, as the lookups below find the sample's menus, strings and dialogs by name
    // or number.
    sample_resources();
    HMENU m = LoadMenu(0, "samplemenu");
    ASSERT_TRUE(m);
    EXPECT_EQ(GetMenuItemCount(m), 5);  // File, Edit, View, Dialogs, Help
    HMENU file = GetSubMenu(m, 0), view = GetSubMenu(m, 2);
    EXPECT_EQ(GetMenuItemCount(file), 4);
    EXPECT_EQ(GetMenuState(file, 2, MF_BYPOSITION) & MF_SEPARATOR, UINT(MF_SEPARATOR));
    EXPECT_EQ(GetMenuItemCount(view), 2);
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(view, 0)), 2);
    EXPECT_EQ(GetMenuItemID(GetSubMenu(view, 0), 1), 302u);
    // MF_BYCOMMAND also searches the popups, so 201 is found from the bar. Copy is grey in the
    // resource itself, before any program code has touched it.
    EXPECT_EQ(GetMenuState(m, 201, MF_BYCOMMAND) & MF_GRAYED, UINT(MF_GRAYED));
    EXPECT_EQ(GetMenuItemCount(GetSubMenu(m, 4)), 1);
    // Destroys the popups along with the bar, so the submenu handles taken above are not used
    // after this.
    DestroyMenu(m);
    char s[32];
    // The result is the length without the terminating zero: "Dropped %s" has 10 characters.
    EXPECT_EQ(LoadString(0, 2, s, sizeof s), 10);
    EXPECT_STREQ(s, "Dropped %s");
    const user::DialogTemplate* d = user::find_dialog("About");
    ASSERT_TRUE(d);
    EXPECT_STREQ(d->caption, "About Sample");
    ASSERT_EQ(d->item_count, 3);
    EXPECT_STREQ(d->items[2].class_name, "BUTTON");
    EXPECT_EQ(d->items[2].id, IDOK);
    EXPECT_EQ(d->items[2].style & 0xF, 1u);  // BS_DEFPUSHBUTTON
    EXPECT_NE(LoadIcon(1, "SampleIcon"), 0);
}

// ---- The single-instance lock -----------------------------------------------------------------------

TEST(UserInstance, SecondStartSeesTheFirstAndRaisesIt) {
    std::string dir = private_dir() + "/run";
    mkdir(dir.c_str(), 0700);
    // The second process inherits this variable, so both use the same runtime directory. It is set
    // before the claim.
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    user::reset();
    // False means no other instance was there, so this process now plays the first one.
    ASSERT_FALSE(user::claim_instance("sample_app"));
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "SampleWindow";
    RegisterClass(&wc);
    wc.lpszClassName = "Other";
    RegisterClass(&wc);
    HWND first = CreateWindow("SampleWindow", "Sample", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
    // Created after the sample's window and so in front of it; without it, the check for the top
    // window would pass even if nothing were raised.
    HWND other = CreateWindow("Other", "Other", WS_POPUP | WS_VISIBLE, 50, 50, 100, 100, 0, 0, 0, nullptr);
    ASSERT_TRUE(first && other);
    std::string script = private_dir() + "/empty.txt", out = private_dir() + "/second.txt";
    std::ofstream(script) << "";
    // This process goes on handling messages while the command runs, so that the second start can
    // reach the window here.
    EXPECT_EQ(testing_support::run_serving_messages(
                  std::string(SAMPLE_APP_PATH) + " --headless --script " + script + " > " + out, 10),
              0);
    std::ifstream in(out);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(has_line(log, "box \"Sample\" \"The sample is already running\" MB_OK -> OK")) << log;
    EXPECT_EQ(GetTopWindow(0), first);
    user::release_instance();
    user::reset();
    // After the release a new claim again finds nobody, so the lock does not outlast its holder.
    EXPECT_FALSE(user::claim_instance("sample_app"));
    user::release_instance();
}

// ---- The SDL2 host under Xvfb ---------------------------------------------------------------------

TEST(UserSdlHost, ShowsTheSampleUnderXvfb) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    std::string dir = private_dir();
    testing_support::Xvfb x;
    ASSERT_TRUE(x.start("1280x1024x24")) << "Xvfb did not start";
    std::string shot = dir + "/host.bmp", script = dir + "/host.txt", out = dir + "/host.log";
    std::ofstream(script) << "hostshot " << shot << "\nquit\n";
    // Scale 1 makes one host pixel one desktop pixel, so the points read below match the headless
    // screenshot. The output file is rewritten on each attempt and holds only the last one.
    std::string cmd = "ASAN_OPTIONS=detect_leaks=0 DISPLAY=" + x.display() + " XDG_RUNTIME_DIR=" + dir + "/xrun " +
                      SAMPLE_APP_PATH + " --screen 800x600x24 --scale 1 --script " + script + " > " + out + " 2>&1";
    // Created before the loop, since the command names it as its runtime directory.
    mkdir((dir + "/xrun").c_str(), 0700);
    int rc = -1;
    // Ends at the first success. There are at most 30 attempts with half a second between them, so
    // the pauses add up to no more than 14.5 seconds.
    for (int attempt = 0; attempt < 30 && rc != 0; ++attempt) {
        if (attempt) usleep(500000);  // a busy machine may refuse the first connections
        rc = system(cmd.c_str());
    }
    // Stopped before the ASSERT, which would leave the test early on a failure.
    x.stop();
    ASSERT_EQ(rc, 0) << std::ifstream(out).rdbuf();
    EXPECT_EQ(bmp_pixel(shot, 200, 40), 0x000080u) << "the sample's active caption";
    EXPECT_EQ(bmp_pixel(shot, 700, 500), 0xC0C0C0u) << "the desktop";
}

}  // namespace
