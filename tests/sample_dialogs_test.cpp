// The sample application's Dialogs menu: the dialog with every standard
// control, the ObjectWindows dialog with a transfer buffer, the Open and Save
// As dialogs, message boxes of each kind and icon and print jobs on both
// printers. Driven two ways: the sample program run headless on scripts
// (queued dialog actions, file answers and box answers), and in this process
// under a host that plays a person (keys and mouse clicks one at a time,
// each when the desktop is idle), so that the real dialogs are shown and
// answered by their own keyboard and mouse handling.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "xvfb.h"
#include "sample_app.h"
#include "sample_ids.h"
#include "user.h"
#include "viewer_run.h"

namespace {

using testing_support::has;

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The `print "JOB" -> FILE` lines of a log: the files.
std::vector<std::string> printed_files(const std::string& log, const std::string& job) {
    std::vector<std::string> v;
    std::istringstream in(log);
    const std::string head = "print \"" + job + "\" -> ";
    for (std::string l; std::getline(in, l);)
        if (l.compare(0, head.size(), head) == 0) v.push_back(l.substr(head.size()));
    return v;
}

// ---- The sample program on scripts ----------------------------------------------------------

class SampleScriptTest : public testing_support::ViewerRun {
protected:
    std::string run_sample(const std::string& script) {
        std::string sf = write_file("script.txt", script);
        std::string cmd = "cd " + dir_ + " && XDG_RUNTIME_DIR=" + dir_ + " VELMORAN_WINDIR=" + dir_ +
                          " VELMORAN_PRINT_DIR=" + dir_ + "/spool CUPS_SERVER=" + dir_ + "/no-print-server " +
                          SAMPLE_APP_PATH + " --headless --screen 800x600x24 --script " + sf;
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
        }
        return out;
    }
};

TEST_F(SampleScriptTest, ControlsDialogTakesEveryControlsValueOnOk) {
    std::string log = run_sample(
        "dialog text 601\ndialog text 603\n"
        "dialog set 601 \"Alice\"\ndialog scroll 602 12\ndialog set 604 \"Magenta\"\ndialog set 605 \"Large\"\n"
        "dialog press 606\ndialog text 607\ndialog text 603\ndialog press 1\n"
        "menu \"Sample\" 501\n"
        // The values stay for the next time; Cancel keeps them.
        "dialog text 601\ndialog text 603\ndialog set 601 \"Bob\"\ndialog press 2\nmenu \"*\" 501\n"
        "dialog text 601\nmenu \"*\" 501\n");
    EXPECT_TRUE(has(log, "dialog-text 601 \"Sample\" sel=0,6 focus=1\n")) << log;
    EXPECT_TRUE(has(log, "dialog-text 603 \"5\"\n")) << log;
    EXPECT_TRUE(has(log, "dialog-text 607 \"Applied Alice\"\n")) << log;
    EXPECT_TRUE(has(log, "dialog-text 603 \"12\"\n")) << log;
    EXPECT_TRUE(has(log, "dialog \"Controls\" -> 1\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Alice 12 Magenta Large\"\n")) << log;
    EXPECT_TRUE(has(log, "dialog-text 601 \"Alice\" sel=0,5 focus=1\n")) << log;
    EXPECT_TRUE(has(log, "dialog \"Controls\" -> 2\n")) << log;
    EXPECT_TRUE(has(log, "title \"Controls Alice 12 Magenta Large\" -> \"Controls cancelled\"\n")) << log;
    // The third opening still shows Alice, then gets Esc when its actions run out.
    size_t third = log.rfind("dialog-text 601");
    ASSERT_NE(third, std::string::npos);
    EXPECT_EQ(log.compare(third, 25, "dialog-text 601 \"Alice\" s"), 0) << log;
    EXPECT_TRUE(has(log, "exit 0\n")) << log;
}

TEST_F(SampleScriptTest, ControlsDialogRefusesWhatItDoesNotHold) {
    std::string log = run_sample("dialog set 604 \"Purple\"\ndialog scroll 601 3\ndialog press 2\nmenu \"*\" 501\n");
    EXPECT_TRUE(has(log, "error 0 \"no item Purple\"")) << log;
    EXPECT_TRUE(has(log, "error 0 \"no scroll bar 601\"")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls cancelled\"")) << log;
}

TEST_F(SampleScriptTest, TransferBufferFillsAndTakesTheEditAndScrollBar) {
    std::string log = run_sample(
        "dialog text 611\ndialog set 611 \"Zed\"\ndialog scroll 612 42\ndialog press 1\nmenu \"Sample\" 502\n"
        "dialog text 611\ndialog set 611 \"Nobody\"\ndialog scroll 612 3\ndialog press 2\nmenu \"*\" 502\n"
        "dialog text 611\ndialog press 1\nmenu \"*\" 502\n");
    EXPECT_TRUE(has(log, "dialog-text 611 \"Sample\" sel=0,6 focus=1\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Transfer Zed 42\"\n")) << log;
    EXPECT_TRUE(has(log, "dialog-text 611 \"Zed\" sel=0,3 focus=1\n")) << log;
    EXPECT_TRUE(has(log, "title \"Transfer Zed 42\" -> \"Transfer cancelled\"\n")) << log;
    // Cancel left the buffer as it was: the third opening shows Zed and 42 again.
    EXPECT_TRUE(has(log, "title \"Transfer cancelled\" -> \"Transfer Zed 42\"\n")) << log;
}

TEST_F(SampleScriptTest, OpenAndSaveDialogsWithFiltersOverwritePromptAndDefaultExtension) {
    write_file("a.bmp", "BM");
    write_file("notes.txt", "text");
    std::string log = run_sample(
        "file \"a.bmp\" 1\nmenu \"Sample\" 503\n"
        "file \"notes.txt\" 2\nmenu \"*\" 503\n"
        "file \"missing.bmp\" 1\nmenu \"*\" 503\n"
        "file cancel\nmenu \"*\" 503\n"
        "file \"out\" 1\nmenu \"*\" 504\n"
        "answer No\nfile \"out\" 1\nmenu \"*\" 504\n"
        "answer Yes\nfile \"out.bmp\" 3\nmenu \"*\" 504\n");
    EXPECT_TRUE(has(log, "A.BMP\" -> ok\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Opened A.BMP 1\"\n")) << log;
    EXPECT_TRUE(has(log, "filedialog open 2 ")) << log;
    EXPECT_TRUE(has(log, "-> \"Opened NOTES.TXT 2\"\n")) << log;
    EXPECT_TRUE(has(log,
                    "box \"Open\" \"MISSING.BMP\\nFile not found.\\nPlease verify the correct filename was given.\" "
                    "MB_OK|MB_ICONEXCLAMATION -> OK\n"))
        << log;
    EXPECT_TRUE(has(log, "filedialog open 1 \"\" -> cancel\n")) << log;
    EXPECT_TRUE(has(log, "-> \"Open cancelled\"\n")) << log;
    // The default extension is added and the new file may be named.
    EXPECT_TRUE(has(log, "OUT.BMP\" -> ok\n")) << log;
    EXPECT_TRUE(has(log, "-> \"Saved OUT.BMP 1\"\n")) << log;
    EXPECT_EQ(file_bytes(dir_ + "/out.bmp"), "Sample\n");
    EXPECT_TRUE(
        has(log, "OUT.BMP already exists.\\r\\nDo you want to replace it?\" MB_YESNO|MB_ICONEXCLAMATION -> No\n"))
        << log;
    EXPECT_TRUE(has(log, "-> \"Save cancelled\"\n")) << log;
    EXPECT_TRUE(has(log, "MB_YESNO|MB_ICONEXCLAMATION -> Yes\n")) << log;
    EXPECT_TRUE(has(log, "filedialog save 3 ")) << log;
    EXPECT_TRUE(has(log, "-> \"Saved OUT.BMP 3\"\n")) << log;
}

struct BoxCase {
    int command;
    const char* kind;
    const char* answers;   // queued, blank-separated; the rest take the default button
    const char* expected;  // the four answers, in the order of the icons
};

TEST_F(SampleScriptTest, MessageBoxOfEachKindWithEachIcon) {
    const BoxCase kCases[] = {
        {CM_BOX_OK, "MB_OK", "", "OK OK OK OK"},
        {CM_BOX_OKCANCEL, "MB_OKCANCEL", "Cancel OK Cancel", "Cancel OK Cancel OK"},
        {CM_BOX_YESNO, "MB_YESNO", "No Yes No", "No Yes No Yes"},
        {CM_BOX_YESNOCANCEL, "MB_YESNOCANCEL", "Cancel No Yes", "Cancel No Yes Yes"},
        {CM_BOX_RETRYCANCEL, "MB_RETRYCANCEL", "Cancel Retry", "Cancel Retry Retry Retry"},
    };
    const char* const kIcons[][2] = {{"A stop sign", "MB_ICONSTOP"},
                                     {"A question", "MB_ICONQUESTION"},
                                     {"An exclamation", "MB_ICONEXCLAMATION"},
                                     {"Some information", "MB_ICONINFORMATION"}};
    for (const BoxCase& c : kCases) {
        std::string script;
        std::istringstream a(c.answers);
        for (std::string w; a >> w;) script += "answer " + w + "\n";
        script += "menu \"Sample\" " + std::to_string(c.command) + "\n";
        std::string log = run_sample(script);
        std::istringstream want(c.expected);
        for (const auto& icon : kIcons) {
            std::string ans;
            want >> ans;
            EXPECT_TRUE(has(
                log, std::string("box \"Boxes\" \"") + icon[0] + "\" " + c.kind + "|" + icon[1] + " -> " + ans + "\n"))
                << c.kind << " " << icon[1] << "\n"
                << log;
        }
        EXPECT_TRUE(has(log, std::string("title \"Sample\" -> \"Answers ") + c.expected + "\"\n")) << log;
    }
}

TEST_F(SampleScriptTest, PrintJobOnEachPrinter) {
    std::string log = run_sample(
        "dialog set 1152 \"page.ps\"\ndialog press 1\nmenu \"Sample\" 521\n"
        "dialog set 1152 \"page.pbm\"\ndialog press 1\nmenu \"*\" 522\n");
    std::vector<std::string> files = printed_files(log, "Sample Page");
    ASSERT_EQ(files.size(), 2u) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Printed on PostScript Printer\"\n")) << log;
    EXPECT_TRUE(has(log, "title \"Printed on PostScript Printer\" -> \"Printed on Monochrome Laser 300\"\n")) << log;
    // The PostScript page names the job and fills the square.
    std::string ps = file_bytes(files[0]);
    EXPECT_EQ(ps.compare(0, 2, "%!"), 0) << files[0];
    EXPECT_TRUE(has(ps, "%%Title: Sample Page\n")) << files[0];
    // The raster page: a 300-dpi PBM of the printable area with the black
    // square of 300 printer pixels a tenth of the page in.
    std::string pbm = file_bytes(files[1]);
    // "P4", comment lines, "W H", then the rows.
    std::istringstream head(pbm);
    std::string magic, line;
    std::getline(head, magic);
    ASSERT_EQ(magic, "P4") << files[1];
    while (head.peek() == '#') std::getline(head, line);
    int w = 0, h = 0;
    head >> w >> h;
    head.get();
    EXPECT_EQ(w, 2400);
    EXPECT_EQ(h, 3150);
    size_t stride = size_t(w + 7) / 8, bits = size_t(head.tellg());
    auto dark = [&](int x, int y) {
        size_t o = bits + size_t(y) * stride + size_t(x) / 8;
        return o < pbm.size() && (BYTE(pbm[o]) >> (7 - x % 8)) & 1;
    };
    EXPECT_TRUE(dark(w / 10 + 150, h / 10 + 150));
    EXPECT_FALSE(dark(w / 10 + 450, h / 10 + 150));
    EXPECT_TRUE(dark(0, h / 2)) << "the frame";
}

TEST_F(SampleScriptTest, PrintJobCancelledFromTheAbortDialog) {
    std::string log = run_sample(
        "dialog press 2\nmenu \"Sample\" 522\ndialog set 1152 \"page.ps\"\ndialog press 1\nmenu \"*\" 521\n");
    EXPECT_TRUE(
        has(log, "box \"Print Error\" \"'Sample Page' not printed. Printing canceled..\" MB_OK|MB_ICONSTOP -> OK\n"))
        << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Not printed on Monochrome Laser 300\"\n")) << log;
    // Only the second job printed, to the file named; nothing of the first is
    // left in the spool directory.
    std::vector<std::string> files = printed_files(log, "Sample Page");
    ASSERT_EQ(files.size(), 1u) << log;
    EXPECT_EQ(files[0], dir_ + "/page.ps");
    int count = 0;
    if (FILE* p = popen(("ls " + dir_ + "/spool").c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) ++count;
        pclose(p);
    }
    EXPECT_EQ(count, 0);
}

// ---- The sample in this process, answered by a person's keys and clicks ----------------------

// A host with no script: dialogs, message boxes and file dialogs are shown
// and wait for input, which comes from the queued steps, one whenever the
// desktop is idle. After the last step the program is closed.
struct PersonHost : user::Host {
    std::deque<std::function<void()>> steps;
    std::string log_text;
    int idles_after_end = 0;
    void pump(bool wait) override {
        if (!wait) return;
        if (!steps.empty()) {
            std::function<void()> f = std::move(steps.front());
            steps.pop_front();
            f();
            return;
        }
        if (idles_after_end++ == 0) {
            if (HWND h = FindWindow("SampleWindow", nullptr)) PostMessage(h, WM_CLOSE, 0, 0);
        } else {
            PostQuitMessage(0);
        }
    }
    int16_t answer_message_box(HWND, LPCSTR, LPCSTR, UINT) override { return 0; }
    void log(const char* line) override { log_text += std::string(line) + "\n"; }
};

class SamplePersonTest : public ::testing::Test {
protected:
    void SetUp() override {
        char t[] = "/tmp/velmrn-sdlg-XXXXXX";
        ASSERT_NE(mkdtemp(t), nullptr);
        dir_ = t;
        char here[4096];
        cwd_ = getcwd(here, sizeof here) ? here : "/";
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        const char* w = getenv("VELMORAN_WINDIR");
        had_windir_ = w != nullptr;
        old_windir_ = w ? w : "";
        setenv("VELMORAN_WINDIR", dir_.c_str(), 1);
        user::reset();
    }
    void TearDown() override {
        user::set_host(nullptr);
        user::reset();
        if (had_windir_)
            setenv("VELMORAN_WINDIR", old_windir_.c_str(), 1);
        else
            unsetenv("VELMORAN_WINDIR");
        if (chdir(cwd_.c_str()) != 0) { /* the old directory went away */
        }
        (void)!system(("rm -rf " + dir_).c_str());
    }

    // Runs the sample until the steps are done; its log.
    std::string run() {
        user::reset();
        user::set_host(&host_);
        int code = SampleWinMain(1, 0, const_cast<LPSTR>(""), SW_SHOWNORMAL);
        user::set_host(nullptr);
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(host_.steps.empty()) << "steps left: " << host_.steps.size();
        return host_.log_text;
    }

    void step(std::function<void()> f) { host_.steps.push_back(std::move(f)); }
    void key(UINT vk) {
        step([vk] { user::input_key(vk, true); });
        step([vk] { user::input_key(vk, false); });
    }
    void key_with(UINT mod, UINT vk) {
        step([mod] { user::input_key(mod, true); });
        key(vk);
        step([mod] { user::input_key(mod, false); });
    }
    void type(const char* text) {
        std::string s = text;
        step([s] {
            for (char c : s) user::input_char(c);
        });
    }
    // A point of the active window's control, worked out when the step runs.
    using Where = std::function<POINT()>;
    static Where in_control(int id, int fx, int fy) {
        return [id, fx, fy] {
            RECT r{};
            GetWindowRect(GetDlgItem(GetActiveWindow(), int16_t(id)), &r);
            int x = fx >= 0 ? r.left + fx : r.right + fx, y = fy >= 0 ? r.top + fy : r.bottom + fy;
            return POINT{int16_t(x), int16_t(y)};
        };
    }
    void click(const Where& at, bool twice = false) {
        for (int i = 0; i < (twice ? 2 : 1); ++i) {
            step([at] {
                POINT p = at();
                user::input_mouse_move(p.x, p.y);
                user::input_mouse_button(p.x, p.y, 0, true);
            });
            step([at] {
                POINT p = at();
                user::input_mouse_button(p.x, p.y, 0, false);
            });
        }
    }
    void drag(const Where& from, const Where& to) {
        step([from] {
            POINT p = from();
            user::input_mouse_move(p.x, p.y);
            user::input_mouse_button(p.x, p.y, 0, true);
        });
        for (int k = 1; k <= 4; ++k)
            step([from, to, k] {
                POINT a = from(), b = to();
                user::input_mouse_move(int16_t(a.x + (b.x - a.x) * k / 4), int16_t(a.y + (b.y - a.y) * k / 4));
            });
        step([to] {
            POINT p = to();
            user::input_mouse_button(p.x, p.y, 0, false);
        });
    }
    static std::string item_text(int id) {
        char buf[128] = "";
        GetDlgItemText(GetActiveWindow(), int16_t(id), buf, sizeof buf);
        return buf;
    }
    static int focus_id() { return GetFocus() ? GetDlgCtrlID(GetFocus()) : 0; }
    void expect_focus(int id) {
        step([id] { EXPECT_EQ(focus_id(), id); });
    }

    PersonHost host_;
    std::string dir_, cwd_, old_windir_;
    bool had_windir_ = false;
};

TEST_F(SamplePersonTest, ControlsDialogByKeyboard) {
    key_with(VK_MENU, 'D');  // the Dialogs menu; its first item is Controls
    key(VK_RETURN);
    step([] {
        char caption[32] = "";
        GetWindowText(GetActiveWindow(), caption, sizeof caption);
        EXPECT_STREQ(caption, "Controls");
        // The first tab stop has the focus, its whole text selected.
        EXPECT_EQ(focus_id(), IDC_NAME);
        EXPECT_EQ(DWORD(SendMessage(GetFocus(), EM_GETSEL, 0, 0)), DWORD(MAKELONG(0, 6)));
    });
    type("Zed");                 // replaces the selection
    key_with(VK_SHIFT, VK_TAB);  // back round to the last tab stop, Apply
    expect_focus(IDC_APPLY);
    key(VK_RETURN);  // Enter presses the focused button
    step([] { EXPECT_EQ(item_text(IDC_STATUS), "Applied Zed"); });
    key(VK_TAB);  // round to the edit
    expect_focus(IDC_NAME);
    key(VK_TAB);
    expect_focus(IDC_LEVEL);
    for (int i = 0; i < 3; ++i) key(VK_RIGHT);
    key(VK_END);  // the end of the range, then back one
    key(VK_LEFT);
    step([] { EXPECT_EQ(item_text(IDC_LEVELTEXT), "19"); });
    key(VK_TAB);
    expect_focus(IDC_LIST);
    key(VK_DOWN);  // Blue to Cyan
    key(VK_TAB);
    expect_focus(IDC_COMBO);
    key(VK_DOWN);  // Medium to Large
    key(VK_TAB);
    expect_focus(IDOK);
    key(VK_RETURN);
    std::string log = run();
    EXPECT_TRUE(has(log, "dialog \"Controls\" -> 1\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Zed 19 Cyan Large\"\n")) << log;
}

TEST_F(SamplePersonTest, KeysArrivingTogetherEachGoToTheFocusOfTheirMoment) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_CONTROLS, 0); });
    // One burst, as a host hands over several keys read at once: the Tab
    // moves the focus before the arrows are delivered, and so on.
    step([] {
        for (char c : std::string("Zed")) user::input_char(c);
        for (UINT vk : {UINT(VK_TAB), UINT(VK_RIGHT), UINT(VK_RIGHT), UINT(VK_TAB), UINT(VK_DOWN)}) {
            user::input_key(vk, true);
            user::input_key(vk, false);
        }
    });
    step([] {
        EXPECT_EQ(focus_id(), IDC_LIST);
        EXPECT_EQ(item_text(IDC_NAME), "Zed");
        EXPECT_EQ(item_text(IDC_LEVELTEXT), "7");
    });
    key(VK_RETURN);
    std::string log = run();
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Zed 7 Cyan Medium\"\n")) << log;
}

TEST_F(SamplePersonTest, AClickAfterKeysWaitsForThem) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_CONTROLS, 0); });
    step([] {
        for (UINT vk : {UINT(VK_TAB), UINT(VK_RIGHT), UINT(VK_RIGHT)}) {
            user::input_key(vk, true);
            user::input_key(vk, false);
        }
        // The list's first row, clicked before the keys were read: the
        // arrows still reach the scroll bar that the Tab gave the focus.
        RECT r;
        GetWindowRect(GetDlgItem(GetActiveWindow(), IDC_LIST), &r);
        user::input_mouse_move(int16_t(r.left + 10), int16_t(r.top + 4));
        user::input_mouse_button(int16_t(r.left + 10), int16_t(r.top + 4), 0, true);
        user::input_mouse_button(int16_t(r.left + 10), int16_t(r.top + 4), 0, false);
    });
    step([] {
        EXPECT_EQ(focus_id(), IDC_LIST);
        EXPECT_EQ(item_text(IDC_LEVELTEXT), "7");
    });
    key(VK_RETURN);
    std::string log = run();
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Sample 7 Red Medium\"\n")) << log;
}

TEST_F(SamplePersonTest, ControlsDialogEscapeCancels) {
    key_with(VK_MENU, 'D');
    key(VK_RETURN);
    type("Lost");
    key(VK_ESCAPE);
    std::string log = run();
    EXPECT_TRUE(has(log, "dialog \"Controls\" -> 2\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls cancelled\"\n")) << log;
    EXPECT_EQ(sample_settings().name, "Sample");
}

TEST_F(SamplePersonTest, ControlsDialogByMouse) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_CONTROLS, 0); });
    // The scroll bar's right arrow twice: 5 to 7.
    click(in_control(IDC_LEVEL, -3, 4));
    click(in_control(IDC_LEVEL, -3, 4));
    step([] { EXPECT_EQ(item_text(IDC_LEVELTEXT), "7"); });
    // The thumb dragged to the far end (left of the right arrow).
    drag(
        [] {
            HWND bar = GetDlgItem(GetActiveWindow(), IDC_LEVEL);
            RECT r;
            GetWindowRect(bar, &r);
            int arrow = r.bottom - r.top, track = r.right - r.left - 2 * arrow;
            int thumb = arrow;  // a square thumb
            int pos = GetScrollPos(bar, SB_CTL);
            int x = r.left + arrow + (track - thumb) * pos / 20 + thumb / 2;
            return POINT{int16_t(x), int16_t((r.top + r.bottom) / 2)};
        },
        in_control(IDC_LEVEL, -1, 4));
    step([] { EXPECT_EQ(item_text(IDC_LEVELTEXT), "20"); });
    // The list's first row, Red; the edit clicked and typed into.
    click(in_control(IDC_LIST, 10, 4));
    step([] { EXPECT_EQ(SendDlgItemMessage(GetActiveWindow(), IDC_LIST, LB_GETCURSEL, 0, 0), 0); });
    click(in_control(IDC_NAME, 4, 4));
    expect_focus(IDC_NAME);
    step([] { SendMessage(GetFocus(), EM_SETSEL, 0, MAKELONG(0, 32767)); });
    type("Mouse");
    click(in_control(IDC_APPLY, 10, 5));
    step([] { EXPECT_EQ(item_text(IDC_STATUS), "Applied Mouse"); });
    click(in_control(IDOK, 10, 5));
    std::string log = run();
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Mouse 20 Red Medium\"\n")) << log;
}

TEST_F(SamplePersonTest, IconAndComboTakeTheirOwnSizesAndTheDropDownListIsClicked) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_CONTROLS, 0); });
    step([] {
        HWND dlg = GetActiveWindow();
        // The icon control was given no size: it takes the icon's.
        HWND icon = GetDlgItem(dlg, IDC_SAMPLEICON);
        RECT r;
        GetWindowRect(icon, &r);
        EXPECT_NE(SendMessage(icon, STM_GETICON, 0, 0), 0);
        EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXICON));
        EXPECT_EQ(r.bottom - r.top, GetSystemMetrics(SM_CYICON));
        // The combo box is the closed box, without the scroll bar of its list.
        HWND combo = GetDlgItem(dlg, IDC_COMBO);
        GetWindowRect(combo, &r);
        EXPECT_LE(r.bottom - r.top, HIWORD(GetDialogBaseUnits()) + 8);
        EXPECT_EQ(GetWindowLong(combo, GWL_STYLE) & WS_VSCROLL, 0);
    });
    // Below the box, where its list drops, is the dialog: nothing opens.
    click(in_control(IDC_COMBO, 10, 40));
    step([] { EXPECT_EQ(SendDlgItemMessage(GetActiveWindow(), IDC_COMBO, CB_GETDROPPEDSTATE, 0, 0), 0); });
    click(in_control(IDC_COMBO, -5, 5));  // the arrow drops the list
    step([] { EXPECT_NE(SendDlgItemMessage(GetActiveWindow(), IDC_COMBO, CB_GETDROPPEDSTATE, 0, 0), 0); });
    click([] {  // the list's last row, Large: every row is in the list
        RECT r;
        GetWindowRect(GetDlgItem(GetActiveWindow(), IDC_COMBO), &r);
        int ih = HIWORD(GetDialogBaseUnits());
        return POINT{int16_t(r.left + 10), int16_t(r.bottom + 2 + 2 * ih + ih / 2)};
    });
    step([] { EXPECT_EQ(SendDlgItemMessage(GetActiveWindow(), IDC_COMBO, CB_GETDROPPEDSTATE, 0, 0), 0); });
    key(VK_RETURN);
    std::string log = run();
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Sample 5 Blue Large\"\n")) << log;
}

TEST_F(SamplePersonTest, ListDoubleClickChoosesAndCloses) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_CONTROLS, 0); });
    click(in_control(IDC_LIST, 10, 4), true);
    std::string log = run();
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Controls Sample 5 Red Medium\"\n")) << log;
}

TEST_F(SamplePersonTest, TransferDialogByKeyboard) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_TRANSFER, 0); });
    expect_focus(IDC_XNAME);
    type("Kim");
    key(VK_TAB);
    expect_focus(IDC_XLEVEL);
    key(VK_NEXT);  // a page: 10 to 20
    key(VK_RIGHT);
    key(VK_RETURN);
    std::string log = run();
    EXPECT_TRUE(has(log, "dialog \"Transfer\" -> 1\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Transfer Kim 21\"\n")) << log;
}

TEST_F(SamplePersonTest, OpenDialogByKeyboardWithTheFilterList) {
    std::ofstream(dir_ + "/a.bmp") << "BM";
    std::ofstream(dir_ + "/notes.txt") << "text";
    key_with(VK_MENU, 'D');
    for (int i = 0; i < 2; ++i) key(VK_DOWN);  // Transfer, then (past the separator) Open File
    key(VK_RETURN);
    step([] {
        char caption[32] = "";
        GetWindowText(GetActiveWindow(), caption, sizeof caption);
        EXPECT_STREQ(caption, "Open");
        EXPECT_EQ(focus_id(), 1152);  // the file name, showing the filter's pattern
        EXPECT_EQ(item_text(1152), "*.bmp");
        EXPECT_EQ(SendDlgItemMessage(GetActiveWindow(), 1120, LB_GETCOUNT, 0, 0), 1);
    });
    // To the file types: name, files, directories, types.
    key(VK_TAB);
    key(VK_TAB);
    key(VK_TAB);
    expect_focus(1136);
    key(VK_DOWN);
    step([] {
        EXPECT_EQ(item_text(1152), "*.txt");
        char first[64] = "";
        SendDlgItemMessage(GetActiveWindow(), 1120, LB_GETTEXT, 0, user::pointer_lparam(first));
        EXPECT_STREQ(first, "notes.txt");
    });
    key_with(VK_SHIFT, VK_TAB);
    key_with(VK_SHIFT, VK_TAB);
    key_with(VK_SHIFT, VK_TAB);
    expect_focus(1152);
    type("notes.txt");
    key(VK_RETURN);
    std::string log = run();
    EXPECT_TRUE(has(log, "NOTES.TXT\" -> ok\n")) << log;
    EXPECT_TRUE(has(log, "filedialog open 2 ")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Opened NOTES.TXT 2\"\n")) << log;
}

TEST_F(SamplePersonTest, SaveDialogAsksBeforeReplacingAndTheBoxAnswersItsKeys) {
    std::ofstream(dir_ + "/old.bmp") << "BM";
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_SAVEFILE, 0); });
    type("old");  // the default extension makes it OLD.BMP, which exists
    key(VK_RETURN);
    step([] {
        char caption[32] = "";
        GetWindowText(GetActiveWindow(), caption, sizeof caption);
        EXPECT_STREQ(caption, "Save As");  // the box, over the dialog
        // The question belongs to the dialog, which waits for the answer.
        HWND owner = GetWindow(GetActiveWindow(), GW_OWNER);
        char cls[16] = "";
        GetClassName(owner, cls, sizeof cls);
        EXPECT_STREQ(cls, "#32770");
        EXPECT_FALSE(IsWindowEnabled(owner));
    });
    key('N');  // No: back in the dialog
    step([] { EXPECT_EQ(focus_id(), 1152); });
    step([] { SendMessage(GetFocus(), EM_SETSEL, 0, MAKELONG(0, 32767)); });
    type("old");
    key(VK_RETURN);
    key('Y');
    std::string log = run();
    EXPECT_TRUE(
        has(log, "OLD.BMP already exists.\\r\\nDo you want to replace it?\" MB_YESNO|MB_ICONEXCLAMATION -> No\n"))
        << log;
    EXPECT_TRUE(has(log, "MB_YESNO|MB_ICONEXCLAMATION -> Yes\n")) << log;
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Saved OLD.BMP 1\"\n")) << log;
    EXPECT_EQ(file_bytes(dir_ + "/old.bmp"), "Sample\n");
}

TEST_F(SamplePersonTest, MessageBoxesAnswerKeysAndClicks) {
    step([] { PostMessage(FindWindow("SampleWindow", nullptr), WM_COMMAND, CM_BOX_YESNOCANCEL, 0); });
    key('N');        // the stop sign: No by its letter
    key(VK_ESCAPE);  // the question: Esc is Cancel
    key(VK_TAB);     // the exclamation: Tab to No, Enter
    key(VK_RETURN);
    key(VK_RETURN);  // the information: Enter, the default Yes
    std::string log = run();
    EXPECT_TRUE(has(log, "title \"Sample\" -> \"Answers No Cancel No Yes\"\n")) << log;
}

// ---- Under the SDL2 host in Xvfb, driven by the X server's own input ----------------------

// Pixel (x, y) of a binary PPM, 0xRRGGBB.
uint32_t ppm_pixel(const std::string& path, int x, int y) {
    std::string b = file_bytes(path);
    std::istringstream in(b);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    size_t o = size_t(in.tellg()) + (size_t(y) * size_t(w) + size_t(x)) * 3;
    if (magic != "P6" || x >= w || y >= h || o + 2 >= b.size()) return 0xFFFFFFFF;
    return (uint32_t(BYTE(b[o])) << 16) | (uint32_t(BYTE(b[o + 1])) << 8) | BYTE(b[o + 2]);
}

class SampleSdlTest : public testing_support::XvfbRun {
protected:
    // Waits (a minute at most) until the program's log holds the text.
    bool wait_for(const std::string& text) {
        for (int i = 0; i < 600; ++i) {
            if (has(file_bytes(dir_ + "/app.log"), text)) return true;
            usleep(100000);
        }
        return false;
    }
    // Waits (a minute at most) until the X screen shows the colour at (x, y).
    bool wait_for_pixel(int x, int y, uint32_t rgb) {
        std::string shot = dir_ + "/wait.ppm";
        for (int i = 0; i < 300; ++i) {
            if (system(("DISPLAY=:" + display_ + " import -window root -depth 8 ppm:" + shot).c_str()) == 0 &&
                ppm_pixel(shot, x, y) == rgb)
                return true;
            usleep(200000);
        }
        return false;
    }
    std::string display_;  // the display's number
};

TEST_F(SampleSdlTest, ControlsDialogByKeyboardAndMouseUnderXvfb) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
    if (system("command -v xdotool > /dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_TRUE(xvfb_.start("800x600x24")) << "Xvfb did not start";
    display_ = xvfb_.display().substr(1);
    // The sample fills the X screen, so desktop and X coordinates agree.
    mkdir((dir_ + "/xrun").c_str(), 0700);
    std::string cmd = "cd " + dir_ + " && exec env DISPLAY=:" + display_ + " XDG_RUNTIME_DIR=" + dir_ +
                      "/xrun VELMORAN_WINDIR=" + dir_ + " ASAN_OPTIONS=detect_leaks=0 " + SAMPLE_APP_PATH +
                      " --screen 800x600x24 --scale 1 > " + dir_ + "/app.log 2>&1";
    app_ = fork();
    if (app_ == 0) {
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_TRUE(wait_for("window-created \"Sample\" 40 30 400 300\n")) << file_bytes(dir_ + "/app.log");
    ASSERT_TRUE(wait_for_pixel(200, 40, 0x000080)) << "the sample's active caption";
    // The mouse opens Dialogs on the menu bar and clicks Controls.
    xdo("mousemove 216 62 click 1");
    ASSERT_TRUE(wait_for_pixel(186, 62, 0x000080)) << "Dialogs highlighted on the bar";
    xdo("mousemove 236 82 click 1");
    ASSERT_TRUE(wait_for_pixel(250, 101, 0x000080)) << "the Controls dialog's caption";
    // The keyboard: a new name over the selected one, Tab to the scroll bar, two steps right.
    xdo("type Xv");
    xdo("key Tab Right Right");
    // The Colours list's first row, then a look at the screen.
    xdo("mousemove 150 290 click 1");
    usleep(500000);
    std::string shot = dir_ + "/x.ppm";
    ASSERT_EQ(system(("DISPLAY=:" + display_ + " import -window root -depth 8 ppm:" + shot).c_str()), 0);
    EXPECT_EQ(ppm_pixel(shot, 250, 101), 0x000080u) << "the dialog's active caption";
    EXPECT_EQ(ppm_pixel(shot, 200, 43), 0xFFFFFFu) << "the sample's inactive caption";
    EXPECT_EQ(ppm_pixel(shot, 600, 500), 0xC0C0C0u) << "the desktop";
    // OK with the mouse; then File, Exit from the keyboard.
    xdo("mousemove 535 138 click 1");
    EXPECT_TRUE(wait_for("title \"Sample\" -> \"Controls Xv 7 Red Medium\"\n")) << file_bytes(dir_ + "/app.log");
    xdo("key alt+f x");
    EXPECT_TRUE(wait_for("exit 0\n")) << file_bytes(dir_ + "/app.log");
    int status = 0;
    waitpid(app_, &status, 0);
    app_ = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
