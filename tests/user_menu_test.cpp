// Menus under the mouse: the item under the pointer is highlighted in an
// open popup and on the menu bar, and the keyboard goes on from there.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing.h"
#include "host.h"
#include "sample_app.h"
#include "user.h"

namespace {

using testing_support::bmp_pixel;
using testing_support::private_dir;

std::string run(const std::string& script) { return host::run_headless(script, SampleWinMain).log; }

size_t count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
}

// The sample's window: the menu bar at rows 54 .. 71, "File" from x 44 and
// "Edit" next to it; the File popup opens below at row 72 with "Open..." at
// rows 73 .. 89 and "New Window" under it; without the popup the client
// shows the sample's blue there.
constexpr uint32_t kHighlight = 0x000080, kMenu = 0xFFFFFF, kClient = 0x0000FF;

TEST(UserWindowsMenu, HighlightFollowsThePointerInThePopupAndOnTheBar) {
    const std::string d = private_dir();
    std::string log = run("click 52 62\nmove 70 80\nscreenshot " + d + "/open.bmp\nmove 70 98\nscreenshot " + d +
                          "/new.bmp\nmove 70 94\nmove 300 300\nscreenshot " + d + "/away.bmp\nmove 95 62\nscreenshot " +
                          d + "/edit.bmp\nkey Esc\nkey Esc\n");
    struct Shot {
        const char* file;
        uint32_t file_bar, edit_bar, open_item, new_item;
    } shots[] = {
        {"open", kHighlight, kMenu, kHighlight, kMenu},
        {"new", kHighlight, kMenu, kMenu, kHighlight},
        // Off the menu the last item under the pointer stays selected.
        {"away", kHighlight, kMenu, kMenu, kHighlight},
        // Over another bar item its popup replaces File's.
        {"edit", kMenu, kHighlight, kClient, kClient},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.file);
        std::string f = d + "/" + s.file + ".bmp";
        EXPECT_EQ(bmp_pixel(f, 46, 56), s.file_bar);
        EXPECT_EQ(bmp_pixel(f, 92, 56), s.edit_bar);
        EXPECT_EQ(bmp_pixel(f, 58, 86), s.open_item);
        EXPECT_EQ(bmp_pixel(f, 58, 100), s.new_item);
    }
    EXPECT_NE(log.find("exit 0"), std::string::npos) << log;
}

TEST(UserWindowsMenu, KeyboardGoesOnFromTheItemUnderThePointer) {
    // Up from "New Window" reaches "Open...".
    std::string log = run("answer OK\nclick 52 62\nmove 70 98\nkey Up\nkey Enter\n");
    EXPECT_EQ(count(log, "box \"Sample\" \"Open what?\""), 1u) << log;
    // Enter takes the item under the pointer: a second window.
    log = run("click 52 62\nmove 70 98\nkey Enter\n");
    EXPECT_EQ(count(log, "window-created \"Sample"), 2u) << log;
    EXPECT_EQ(count(log, "box \"Sample\" \"Open what?\""), 0u) << log;
    // Right from File's open popup goes to Edit's, and Down and Enter take
    // Paste, which makes Copy available.
    log = run("key Alt+F\nkey Right\nkey Down\nkey Enter\nmenustate \"*\"\n");
    EXPECT_EQ(count(log, "item 201 enabled"), 1u) << log;
}

}  // namespace
