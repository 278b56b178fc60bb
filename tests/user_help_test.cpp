// The help window: the help file's topics with their links, the Contents
// and Back buttons; and the viewer's help file, which covers every command
// of the picture window's menu.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

#include "gdi.h"
#include "support/desktop_test.h"
#include "support/viewer_run.h"
#include "user.h"
#include "user_dialogs.h"

namespace {

using testing_support::bin_dir;

class HelpWindow : public testing_support::DesktopTest {
protected:
    void SetUp() override {
        DesktopTest::SetUp();
        // One file per test and process: ctest runs the tests of this suite side by side.
        path_ = testing::TempDir() + "/help_test_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                "_" + std::to_string(getpid()) + ".hlp";
        std::ofstream(path_) << "@topic contents Contents Page\n"
                                "{Second topic|two} then {third|three}\n"
                                "@topic two Second Topic\n"
                                "{Third|three} comes next.\n"
                                "@topic three Third Topic\n"
                                "The end.\n";
    }
    void TearDown() override {
        WinHelp(0, nullptr, HELP_QUIT, 0);
        std::remove(path_.c_str());
        DesktopTest::TearDown();
    }
    static void pump() {
        MSG m;
        while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    static HWND help() { return FindWindow("MS_WINHELP", nullptr); }
    // A click at the start of the topic's first text line, where its first link is.
    static void click_first_link() {
        HDC dc = CreateCompatibleDC(0);
        SelectObject(dc, GetStockObject(SYSTEM_FONT));
        TEXTMETRIC tm{};
        GetTextMetrics(dc, &tm);
        DeleteDC(dc);
        // Under the 30-pixel button bar, the heading and half a line of space.
        POINT p{12, int16_t(30 + 6 + tm.tmHeight * 3 / 2 + tm.tmHeight / 2)};
        ClientToScreen(help(), &p);
        user::input_mouse_move(p.x, p.y);
        user::input_mouse_button(p.x, p.y, 0, true);
        user::input_mouse_button(p.x, p.y, 0, false);
        pump();
    }
    static void press(WORD id) {
        SendMessage(help(), WM_COMMAND, id, 0);
        pump();
    }
    std::string path_;
};

TEST_F(HelpWindow, LinksBackAndContents) {
    ASSERT_TRUE(WinHelp(0, path_.c_str(), HELP_CONTENTS, 0));
    pump();
    ASSERT_TRUE(help());
    EXPECT_EQ(user::help_topic(), "Contents Page");
    HWND back = GetDlgItem(help(), 2);
    ASSERT_TRUE(back);
    EXPECT_FALSE(IsWindowEnabled(back));  // nothing to go back to yet
    click_first_link();
    EXPECT_EQ(user::help_topic(), "Second Topic");
    click_first_link();
    EXPECT_EQ(user::help_topic(), "Third Topic");
    EXPECT_TRUE(IsWindowEnabled(back));
    press(2);
    EXPECT_EQ(user::help_topic(), "Second Topic");
    press(2);
    EXPECT_EQ(user::help_topic(), "Contents Page");
    EXPECT_FALSE(IsWindowEnabled(back));
    click_first_link();
    click_first_link();
    press(1);  // Contents
    EXPECT_EQ(user::help_topic(), "Contents Page");
    press(2);
    EXPECT_EQ(user::help_topic(), "Third Topic");
}

TEST_F(HelpWindow, FileWithoutTopicsIsOneTopic) {
    std::ofstream(path_) << "Plain help text\nover two lines\n";
    ASSERT_TRUE(WinHelp(0, path_.c_str(), HELP_CONTENTS, 0));
    pump();
    EXPECT_EQ(user::help_topic(), "Contents");
    EXPECT_FALSE(WinHelp(0, (path_ + ".missing").c_str(), HELP_CONTENTS, 0));
}

// Every command of the picture window's menu and every dialog's caption is
// named in the viewer's help file, and every link leads to a topic.
class ViewerHelpFile : public testing_support::ViewerRun {};

TEST_F(ViewerHelpFile, CoversEveryMenuCommandAndDialog) {
    std::ifstream in(bin_dir() + "/velmrn2s.Hlp");
    std::string help((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(help.empty());
    write_bmp24("a.bmp", 40, 30);
    std::string log = run("menustate \"A.BMP\"\nquit\n", "a.bmp");
    std::istringstream lines(log);
    std::string line;
    int items = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("item ", 0) != 0) continue;
        std::string text = line.substr(line.find('"') + 1);
        text = text.substr(0, text.rfind('"'));
        std::string plain;
        for (char c : text)
            if (c != '&') plain += c;
        while (!plain.empty() && plain.back() == ' ') plain.pop_back();
        ++items;
        EXPECT_NE(help.find(plain), std::string::npos) << plain;
    }
    EXPECT_GE(items, 30) << log;
    for (const char* caption : {"Image Information", "Resize Image", "Adjust Brightness", "Adjust Contrast",
                                "Adjust JPEG Compression", "Close All Windows", "About", "Task List"})
        EXPECT_NE(help.find(caption), std::string::npos) << caption;
    for (size_t at = help.find('{'); at != std::string::npos; at = help.find('{', at + 1)) {
        size_t bar = help.find('|', at), end = help.find('}', at);
        ASSERT_LT(bar, end);
        std::string id = help.substr(bar + 1, end - bar - 1);
        EXPECT_NE(help.find("@topic " + id + " "), std::string::npos) << id;
    }
}

}  // namespace
