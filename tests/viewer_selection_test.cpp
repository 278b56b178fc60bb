// The picture window's mouse: the left-button rubber band and selection, the
// right-button drag of the clipboard image with its preview and overlay
// position, the double-click overlay, and the capture shared by both.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "viewer_run.h"

namespace {

using testing_support::has;

// A clientshot read back: 24-bit rows, either direction.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> bgr;
    bool ok() const { return w > 0 && h > 0; }
    uint32_t at(int x, int y) const {
        const uint8_t* p = &bgr[(size_t(y) * size_t(w) + size_t(x)) * 3];
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
};

class ViewerSelectionTest : public testing_support::ViewerRun {
protected:
    Shot shot(const std::string& name) {
        std::ifstream f(dir_ + "/" + name, std::ios::binary);
        std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        Shot s;
        if (d.size() < 54) return s;
        auto rd32 = [&](size_t o) {
            uint32_t v;
            memcpy(&v, d.data() + o, 4);
            return v;
        };
        const uint32_t off = rd32(10);
        const int32_t w = int32_t(rd32(18)), h = int32_t(rd32(22));
        if (d[28] != 24 || w <= 0 || h == 0) return s;
        const int ah = h < 0 ? -h : h;
        const size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
        if (off + stride * size_t(ah) > d.size()) return s;
        s.w = w;
        s.h = ah;
        s.bgr.resize(size_t(w) * size_t(ah) * 3);
        for (int y = 0; y < ah; ++y) {
            const size_t row = h < 0 ? size_t(y) : size_t(ah - 1 - y);
            memcpy(&s.bgr[size_t(y) * size_t(w) * 3], d.data() + off + row * stride, size_t(w) * 3);
        }
        return s;
    }
    // A BMP of one colour, 24 bits or (gray palette) 8 bits per pixel.
    std::string write_solid(const std::string& name, int w, int h, int bits, uint8_t b, uint8_t g, uint8_t r) {
        std::vector<uint32_t> gray;
        for (uint32_t i = 0; bits == 8 && i < 256; ++i) gray.push_back(i * 0x010101);
        const uint32_t pixel = bits == 8 ? g : uint32_t(r) << 16 | uint32_t(g) << 8 | b;
        return write_file(name, testing_support::painted_bmp(
                                    w, h, bits, [=](int, int) { return pixel; }, gray));
    }
    // The log with the program's standard error after it, where a sanitized
    // build reports memory and library images it never released.
    std::string run_checked(const std::string& script, const std::string& args, const char* screen) {
        return run(script, args + " 2>&1", screen);
    }
    // The quoted titles of the picture windows the arguments open.
    std::vector<std::string> titles(const std::string& args) {
        std::vector<std::string> t;
        std::istringstream in(run("quit\n", args));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("window-created ", 0) == 0 && line.find("Velmoraner") == std::string::npos) {
                size_t q = line.find('"'), e = line.rfind('"');
                t.push_back(line.substr(q, e - q + 1));
            }
        return t;
    }
};

// The values of one field, in the order the script asked for them.
std::vector<std::string> values(const std::string& log, const std::string& name) {
    std::vector<std::string> v;
    std::istringstream in(log);
    const std::string key = "\" " + name + " ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("field ", 0) != 0) continue;
        size_t p = line.rfind(key);
        if (p != std::string::npos) v.push_back(line.substr(p + key.size()));
    }
    return v;
}

std::string fields(const std::vector<std::string>& names) {
    std::string s;
    for (const std::string& n : names) s += "field \"*\" " + n + "\n";
    return s;
}

// The pixels a rectangle outline from (l, t) to (r, b), either way round,
// covers: the pen's one-pixel frame inside the normalised rectangle.
std::set<std::pair<int, int>> outline(int l, int t, int r, int b) {
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    std::set<std::pair<int, int>> s;
    if (r - l <= 0 || b - t <= 0) return s;
    for (int x = l; x < r; ++x) s.insert({x, t}), s.insert({x, b - 1});
    for (int y = t; y < b; ++y) s.insert({l, y}), s.insert({r - 1, y});
    return s;
}

// Pixels that differ between two shots of the same size.
std::set<std::pair<int, int>> changed(const Shot& a, const Shot& b) {
    std::set<std::pair<int, int>> s;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (a.at(x, y) != b.at(x, y)) s.insert({x, y});
    return s;
}

const uint32_t kRed = 0xFF0000;  // as Shot::at gives it: red in the high byte

// Left button: rubber band and selection.

TEST_F(ViewerSelectionTest, DragLeavesTheInvertedOutlineAndStoresThePointsAsGiven) {
    struct Case {
        int x1, y1, x2, y2;
    };
    // Forward, reversed (bottom-right to top-left) and a click without movement.
    for (Case c : {Case{10, 20, 60, 70}, Case{60, 70, 10, 20}, Case{30, 40, 30, 40}}) {
        SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " -> " + std::to_string(c.x2) + "," +
                     std::to_string(c.y2));
        std::string a = write_bmp24("a.bmp", 200, 150);
        std::string log =
            run("clientshot \"*\" before.bmp\nclientdrag \"*\" " + std::to_string(c.x1) + " " + std::to_string(c.y1) +
                    " " + std::to_string(c.x2) + " " + std::to_string(c.y2) + "\nclientshot \"*\" after.bmp\n" +
                    fields({"HasSelection", "Selecting", "SelLeft", "SelTop", "SelRight", "SelBottom"}) + "quit\n",
                a);
        EXPECT_EQ(values(log, "HasSelection"), std::vector<std::string>{"1"}) << log;
        EXPECT_EQ(values(log, "Selecting"), std::vector<std::string>{"0"});
        EXPECT_EQ(values(log, "SelLeft"), std::vector<std::string>{std::to_string(c.x1)});
        EXPECT_EQ(values(log, "SelTop"), std::vector<std::string>{std::to_string(c.y1)});
        EXPECT_EQ(values(log, "SelRight"), std::vector<std::string>{std::to_string(c.x2)});
        EXPECT_EQ(values(log, "SelBottom"), std::vector<std::string>{std::to_string(c.y2)});
        Shot before = shot("before.bmp"), after = shot("after.bmp");
        ASSERT_TRUE(before.ok() && after.ok() && before.w == after.w && before.h == after.h);
        std::set<std::pair<int, int>> expect = outline(c.x1, c.y1, c.x2, c.y2);
        EXPECT_EQ(changed(before, after), expect);
        for (auto [x, y] : expect) {
            ASSERT_EQ(after.at(x, y), ~before.at(x, y) & 0xFFFFFF) << x << "," << y;
        }
    }
}

TEST_F(ViewerSelectionTest, SecondDragRemovesTheFirstOutline) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string log =
        run("clientshot \"*\" before.bmp\nclientdrag \"*\" 10 10 50 50\nclientdrag \"*\" 80 30 120 90\n"
            "clientshot \"*\" after.bmp\n" +
                fields({"SelLeft", "SelBottom", "HasSelection"}) + "quit\n",
            a);
    EXPECT_EQ(values(log, "SelLeft"), std::vector<std::string>{"80"}) << log;
    EXPECT_EQ(values(log, "SelBottom"), std::vector<std::string>{"90"});
    EXPECT_EQ(values(log, "HasSelection"), std::vector<std::string>{"1"});
    Shot before = shot("before.bmp"), after = shot("after.bmp");
    ASSERT_TRUE(before.ok() && after.ok());
    EXPECT_EQ(changed(before, after), outline(80, 30, 120, 90));
}

TEST_F(ViewerSelectionTest, DragReleasedOutsideTheWindowEndsUnderTheCapture) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    // The release point lies on the desktop, far right of and below the window.
    std::string log = run("clientdrag \"*\" 20 30 900 600\n" +
                              fields({"HasSelection", "Selecting", "SelRight", "SelBottom", "RubberDC"}) + "quit\n",
                          a);
    EXPECT_EQ(values(log, "HasSelection"), std::vector<std::string>{"1"}) << log;
    EXPECT_EQ(values(log, "Selecting"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(log, "SelRight"), std::vector<std::string>{"900"});
    EXPECT_EQ(values(log, "SelBottom"), std::vector<std::string>{"600"});
    EXPECT_EQ(values(log, "RubberDC"), std::vector<std::string>{"0"});
}

// Right button: clipboard drag.

TEST_F(ViewerSelectionTest, RightClickRecordsThePressPointAndDrawsThePreviewOnce) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string log =
        run("clientshot \"*\" before.bmp\nclipboard put " + red + "\nclientclick \"*\" 30 40 right\n" +
                "clientshot \"*\" after.bmp\n" +
                fields({"DropPosSet", "DropX", "DropY", "ClipWidth", "ClipHeight", "DraggingClip"}) + "quit\n",
            a);
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"1"}) << log;
    EXPECT_EQ(values(log, "DropX"), std::vector<std::string>{"30"});
    EXPECT_EQ(values(log, "DropY"), std::vector<std::string>{"40"});
    EXPECT_EQ(values(log, "ClipWidth"), std::vector<std::string>{"20"});
    EXPECT_EQ(values(log, "ClipHeight"), std::vector<std::string>{"10"});
    EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"0"});
    Shot before = shot("before.bmp"), after = shot("after.bmp");
    ASSERT_TRUE(before.ok() && after.ok());
    std::set<std::pair<int, int>> expect;
    for (int y = 40; y < 50; ++y)
        for (int x = 30; x < 50; ++x) expect.insert({x, y});
    EXPECT_EQ(changed(before, after), expect);
    EXPECT_EQ(after.at(30, 40), kRed);
    EXPECT_EQ(after.at(49, 49), kRed);
}

TEST_F(ViewerSelectionTest, PreviewFollowsTheMouseAndTheReleasePointIsRecorded) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string log = run("clientshot \"*\" before.bmp\nclipboard put " + red +
                              "\nclientdrag \"*\" 30 40 110 80 right\nclientshot \"*\" after.bmp\n" +
                              fields({"DropPosSet", "DropX", "DropY"}) + "quit\n",
                          a);
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"1"}) << log;
    EXPECT_EQ(values(log, "DropX"), std::vector<std::string>{"110"});
    EXPECT_EQ(values(log, "DropY"), std::vector<std::string>{"80"});
    Shot before = shot("before.bmp"), after = shot("after.bmp");
    ASSERT_TRUE(before.ok() && after.ok());
    // Only the last preview is on the screen: each move repainted the picture first.
    std::set<std::pair<int, int>> expect;
    for (int y = 80; y < 90; ++y)
        for (int x = 110; x < 130; ++x) expect.insert({x, y});
    EXPECT_EQ(changed(before, after), expect);
    EXPECT_EQ(after.at(110, 80), kRed);
}

TEST_F(ViewerSelectionTest, EmptyClipboardShowsTheBoxAndStartsNoDrag) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string log = run("clipboard clear\nclientclick \"*\" 30 30 right\n" +
                              fields({"DropPosSet", "DraggingClip", "ClipData"}) + "quit\n",
                          a);
    EXPECT_TRUE(has(log, "box \"Error\" \"Clipboard data not in DIB format\" MB_OK|MB_ICONSTOP")) << log;
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(log, "ClipData"), std::vector<std::string>{"0"});
}

TEST_F(ViewerSelectionTest, ReleaseOutsideTheWindowRecordsNoPosition) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string log = run("clipboard put " + red + "\nclientdrag \"*\" 30 40 900 600 right\n" +
                              fields({"DropPosSet", "DropX", "DropY", "DraggingClip"}) + "quit\n",
                          a);
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"0"}) << log;
    EXPECT_EQ(values(log, "DropX"), std::vector<std::string>{"30"});
    EXPECT_EQ(values(log, "DropY"), std::vector<std::string>{"40"});
    EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"0"});
}

// A right drag that records nothing (released outside, or refused for an
// empty clipboard) leaves an overlay position recorded before it as it was,
// rather than moving it to the abandoned press point.
TEST_F(ViewerSelectionTest, AbandonedDragKeepsTheRecordedPosition) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string log =
        run("clipboard put " + red + "\nclientclick \"*\" 50 45 right\n" + "clientdrag \"*\" 30 40 900 600 right\n" +
                fields({"DropPosSet", "DropX", "DropY"}) + "clipboard clear\nclientclick \"*\" 70 80 right\n" +
                fields({"DropPosSet", "DropX", "DropY"}) + "quit\n",
            a);
    EXPECT_EQ(values(log, "DropPosSet"), (std::vector<std::string>{"1", "1"})) << log;
    EXPECT_EQ(values(log, "DropX"), (std::vector<std::string>{"50", "50"}));
    EXPECT_EQ(values(log, "DropY"), (std::vector<std::string>{"45", "45"}));
    EXPECT_TRUE(has(log, "\"Clipboard data not in DIB format\"")) << log;
}

TEST_F(ViewerSelectionTest, ClipboardHeldElsewhereShowsTheBoxAndStaysWithItsHolder) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string log = run("clipboard put " + red + "\nclipboard hold\nclientclick \"*\" 30 30 right\n" +
                              fields({"DraggingClip", "DropPosSet"}) + "clipboard release\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "box \"System Error\" \"Clipboard not available\" MB_OK|MB_ICONSTOP")) << log;
    EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"0"});
    // The other program still holds the clipboard: its release succeeds.
    EXPECT_FALSE(has(log, "error")) << log;
}

// Packed DIBs as other programs may put them on the clipboard: a block too
// short for the rows it declares is refused with the box rather than read
// past its end; odd but whole forms are dragged, on both kinds of screen.
TEST_F(ViewerSelectionTest, ClipboardDibsOfOtherFormsAreDraggedOrRefusedSafely) {
    auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
    auto u32 = [&](uint32_t v) { return u16(v) + u16(v >> 16); };
    auto info = [&](int32_t w, int32_t h, uint16_t bits) {
        return u32(40) + u32(uint32_t(w)) + u32(uint32_t(h)) + u16(1) + u16(bits) + std::string(24, '\0');
    };
    const std::string green3(3, '\0');
    struct Case {
        const char* name;
        std::string dib;
        bool dragged;
    };
    const Case cases[] = {
        {"five bytes", std::string("\x28\0\0\0\x05", 5), false},
        {"header of a 4000 x 4000 picture, no rows", info(4000, 4000, 24), false},
        {"8-bit header, colour table cut short", info(2, 2, 8) + std::string(100, '\0'), false},
        {"12-byte header, 2 x 2, 24 bits", u32(12) + u16(2) + u16(2) + u16(1) + u16(24) + std::string(16, '\x7f'),
         true},
        {"top-down rows, 4 x 3, 24 bits", info(4, -3, 24) + std::string(36, '\x40'), true},
    };
    for (const char* screen : {"1024x768x8", "1024x768x24"})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " on " + screen);
            std::string a = write_bmp24("a.bmp", 200, 150);
            std::string dib = write_file("clip.dib", c.dib);
            std::string log = run("clipboard putdib " + dib + "\nclientdrag \"*\" 30 40 50 60 right\n" +
                                      fields({"DraggingClip", "DropPosSet", "ClipReduced", "ClipData"}) + "quit\n",
                                  a, screen);
            EXPECT_TRUE(has(log, "exit 0")) << log;
            EXPECT_EQ(has(log, "box \"Error\" \"Unable to access Clipboard Image\" MB_OK"), !c.dragged) << log;
            EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"0"});
            EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{c.dragged ? "1" : "0"});
            EXPECT_EQ(values(log, "ClipReduced"), std::vector<std::string>{"0"});
            EXPECT_EQ(values(log, "ClipData"), std::vector<std::string>{"0"});
        }
}

// 8-bit display copies: a 24-bit picture on a 256-colour screen is shown
// reduced from the right press on, and a 24-bit clipboard image is dragged
// through its own reduction until the release.
TEST_F(ViewerSelectionTest, EightBitScreenShowsReductionsDuringTheDrag) {
    struct Case {
        const char* screen;
        int clip_bits;
        const char* show_reduced;
        const char* clip_reduced;
    };
    for (Case c :
         {Case{"1024x768x8", 24, "1", "1"}, Case{"1024x768x8", 8, "1", "0"}, Case{"1024x768x24", 24, "0", "0"}}) {
        SCOPED_TRACE(std::string(c.screen) + " clipboard " + std::to_string(c.clip_bits) + " bits");
        std::string a = write_bmp24("a.bmp", 200, 150);
        std::string clip = write_solid("clip.bmp", 20, 10, c.clip_bits, 0, 200, 0);
        // The press and the release at screen points inside the client area.
        std::string log = run(
            "clipboard put " + clip + "\npress 60 100 right\n" +
                fields({"DraggingClip", "ShowReduced", "ClipReduced", "ReducedHandle", "ClipDisplayHandle"}) +
                "release 70 105 right\n" + fields({"ShowReduced", "ClipReduced", "ClipDisplayHandle", "DropPosSet"}) +
                "clientclick \"*\" 5 5\n" + fields({"ShowReduced", "ReducedHandle", "ImageCopyDib"}) + "quit\n",
            a, c.screen);
        const bool on8 = std::string(c.show_reduced) == "1";
        EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"1"}) << log;
        EXPECT_EQ(values(log, "ShowReduced"), (std::vector<std::string>{c.show_reduced, c.show_reduced, "0"}));
        EXPECT_EQ(values(log, "ClipReduced"), (std::vector<std::string>{c.clip_reduced, "0"}));
        std::vector<std::string> rh = values(log, "ReducedHandle"), ch = values(log, "ClipDisplayHandle");
        ASSERT_EQ(rh.size(), 2u);
        ASSERT_EQ(ch.size(), 2u);
        EXPECT_EQ(rh[0] != "-1", on8);
        EXPECT_EQ(rh[1], "-1");
        EXPECT_EQ(ch[0] != "-1", std::string(c.clip_reduced) == "1");
        EXPECT_EQ(ch[1], "-1");
        EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"1"});
        EXPECT_EQ(values(log, "ImageCopyDib"), std::vector<std::string>{"0"});
    }
}

TEST_F(ViewerSelectionTest, SecondDragOnEightBitScreenReplacesTheReduction) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string clip = write_solid("clip.bmp", 20, 10, 24, 0, 200, 0);
    // The window is closed while it still shows the second reduction.
    std::string log = run_checked("clipboard put " + clip + "\nclientclick \"*\" 20 20 right\n" +
                                      fields({"ReducedHandle"}) + "clientclick \"*\" 40 40 right\n" +
                                      fields({"ShowReduced", "ReducedHandle", "DropX"}) + "quit\n",
                                  a, "1024x768x8");
    EXPECT_FALSE(has(log, "Sanitizer")) << log;
    EXPECT_EQ(values(log, "ShowReduced"), std::vector<std::string>{"1"}) << log;
    EXPECT_EQ(values(log, "DropX"), std::vector<std::string>{"40"});
    // The first reduction was released before the second was made: the
    // second takes the same (lowest free) place in the image table.
    std::vector<std::string> rh = values(log, "ReducedHandle");
    ASSERT_EQ(rh.size(), 2u);
    EXPECT_NE(rh[0], "-1");
    EXPECT_EQ(rh[1], rh[0]);
}

TEST_F(ViewerSelectionTest, DoubleClickOverlaysAtTheRecordedPosition) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string log =
        run("clipboard put " + red + "\nclientclick \"*\" 30 40 right\nclientdblclick \"*\" 100 100\n" +
                "clientshot \"*\" after.bmp\n" +
                fields({"DropPosSet", "HasSelection", "SelLeft", "SelTop", "SelRight", "SelBottom"}) + "quit\n",
            a);
    // The double-click's first press and release leave a zero-size selection.
    EXPECT_EQ(values(log, "HasSelection"), std::vector<std::string>{"1"}) << log;
    EXPECT_EQ(values(log, "SelLeft"), std::vector<std::string>{"100"});
    EXPECT_EQ(values(log, "SelRight"), std::vector<std::string>{"100"});
    EXPECT_EQ(values(log, "SelBottom"), std::vector<std::string>{"100"});
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"0"});
    Shot s = shot("after.bmp");
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.at(30, 40), kRed);
    EXPECT_EQ(s.at(49, 49), kRed);
    EXPECT_NE(s.at(50, 50), kRed);
    EXPECT_NE(s.at(29, 40), kRed);
}

TEST_F(ViewerSelectionTest, DoubleClickOnEightBitScreenDropsTheReducedPicture) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string clip = write_solid("clip.bmp", 20, 10, 24, 0, 200, 0);
    std::string log =
        run("clipboard put " + clip + "\nclientclick \"*\" 20 20 right\n" + fields({"ShowReduced"}) +
                "clientdblclick \"*\" 60 60\n" + fields({"ShowReduced", "ReducedHandle", "ImageCopyDib"}) + "quit\n",
            a, "1024x768x8");
    EXPECT_EQ(values(log, "ShowReduced"), (std::vector<std::string>{"1", "0"})) << log;
    EXPECT_EQ(values(log, "ReducedHandle"), std::vector<std::string>{"-1"});
    EXPECT_EQ(values(log, "ImageCopyDib"), std::vector<std::string>{"0"});
}

// A window closed while its right drag is in progress (the button still
// held) gives the clipboard back, so other programs can open it again, and
// releases the drag's 8-bit copies.
TEST_F(ViewerSelectionTest, WindowClosedDuringDragReleasesTheClipboardAndItsImages) {
    for (const char* screen : {"1024x768x8", "1024x768x24"}) {
        SCOPED_TRACE(screen);
        std::string a = write_bmp24("a.bmp", 200, 150);
        std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
        std::string log = run_checked("clipboard put " + red + "\npress 60 100 right\nfield \"*\" DraggingClip\n" +
                                          "menu \"*\" 122\nclipboard clear\nrelease 60 100 right\nquit\n",
                                      a, screen);
        EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"1"}) << log;
        EXPECT_TRUE(has(log, "window-destroyed")) << log;
        EXPECT_FALSE(has(log, "error")) << log;
        EXPECT_TRUE(has(log, "exit 0")) << log;
        EXPECT_FALSE(has(log, "Sanitizer")) << log;
    }
}

// The capture.

// After each gesture in the small window S, which lies over the big window
// B, a click in B's client area beside S must reach B: S holds no capture.
TEST_F(ViewerSelectionTest, EveryGestureReleasesTheCapture) {
    std::string args = write_bmp24("big.bmp", 300, 200) + " " + write_bmp24("small.bmp", 100, 80);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    std::string S, B;
    for (const std::string& t : titles(args)) (t.find("SMALL.BMP") != std::string::npos ? S : B) = t;
    ASSERT_FALSE(S.empty() || B.empty());
    struct Case {
        const char* name;
        std::string gesture;
    };
    for (const Case& c : {
             Case{"left drag", "clientdrag " + S + " 40 30 60 50\n"},
             Case{"left drag released outside", "clientdrag " + S + " 40 30 900 600\n"},
             Case{"left click", "clientclick " + S + " 40 30\n"},
             Case{"double-click", "clientdblclick " + S + " 40 30\n"},
             Case{"right click", "clipboard put " + red + "\nclientclick " + S + " 40 30 right\n"},
             Case{"right drag released outside",
                  "clipboard put " + red + "\nclientdrag " + S + " 40 30 900 600 right\n"},
             Case{"right click, empty clipboard", "clipboard clear\nclientclick " + S + " 40 30 right\n"},
         }) {
        SCOPED_TRACE(c.name);
        std::string log = run(
            c.gesture + "clientclick " + B + " 250 180\nfield " + B + " HasSelection\nfield " + B + " SelLeft\nquit\n",
            args);
        EXPECT_EQ(values(log, "HasSelection"), std::vector<std::string>{"1"}) << log;
        EXPECT_EQ(values(log, "SelLeft"), std::vector<std::string>{"250"});
    }
}

// A right click during a left drag: the right release keeps the capture for
// the rubber band, so the left release outside the window still ends it, and
// the moves in between drew only the band.
TEST_F(ViewerSelectionTest, RightClickDuringLeftDragKeepsTheCaptureForTheBand) {
    std::string a = write_bmp24("a.bmp", 200, 150);
    std::string red = write_solid("red.bmp", 20, 10, 24, 0, 0, 255);
    // The first click, at a screen point well inside the client area, tells
    // where the client area lies on the screen.
    std::string log = run("click 150 130\nfield \"*\" SelLeft\nfield \"*\" SelTop\nclipboard put " + red +
                              "\npress 60 100\nclientclick \"*\" 80 90 right\n" +
                              fields({"Selecting", "DraggingClip", "DropPosSet"}) + "move 100 120\nrelease 950 700\n" +
                              fields({"Selecting", "HasSelection", "SelRight", "SelBottom", "RubberDC"}) + "quit\n",
                          a);
    std::vector<std::string> l = values(log, "SelLeft"), t = values(log, "SelTop");
    ASSERT_EQ(l.size(), 1u) << log;
    ASSERT_EQ(t.size(), 1u);
    const int ox = 150 - std::stoi(l[0]), oy = 130 - std::stoi(t[0]);
    EXPECT_EQ(values(log, "Selecting"), (std::vector<std::string>{"1", "0"})) << log;
    EXPECT_EQ(values(log, "DraggingClip"), std::vector<std::string>{"0"});
    EXPECT_EQ(values(log, "DropPosSet"), std::vector<std::string>{"1"});
    EXPECT_EQ(values(log, "HasSelection"), std::vector<std::string>{"1"});
    EXPECT_EQ(values(log, "SelRight"), std::vector<std::string>{std::to_string(950 - ox)});
    EXPECT_EQ(values(log, "SelBottom"), std::vector<std::string>{std::to_string(700 - oy)});
    EXPECT_EQ(values(log, "RubberDC"), std::vector<std::string>{"0"});
}

}  // namespace
