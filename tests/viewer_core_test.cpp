// The viewer's start-up, picture windows and image commands, driven headless:
// window placement, zoom, menu states, undo, and the pictures the windows
// show compared with the imaging library's own decoding and operations.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gdi.h"
#include "desktop_test.h"
#include "kernel.h"
#include "testing.h"
#include "user.h"
#include "velmrn.h"
#include "viewer_run.h"

namespace {

using testing_support::has;
using testing_support::Rgb;

// Menu items that follow the image's depth.
constexpr int kDepthItems[] = {104, 115, 123, 124, 125, 117, 126, 118, 127};

// Packs three bytes that run at different rates along x and y, so a flip, a turn or a shift by one
// pixel changes the picture. At (1, 1) the bytes are 37, 53 and 22, which gives 0x253516. The
// masks wrap the products at 256 instead of letting them spill into the next byte.
uint32_t colour_pattern(int x, int y) {
    return uint32_t(((x * 37) & 255) << 16 | ((y * 53) & 255) << 8 | ((x + y) * 11 & 255));
}
// The mask keeps the result a valid index into the 256 entries of palette_of(8). One step right
// adds 7 and one step down adds 13, so rows and columns can be told apart after a turn.
uint32_t index_pattern(int x, int y) { return uint32_t((x * 7 + y * 13) & 255); }
// Yields 0 to 15, one index for each entry of palette_of(4). At (2, 5) it is 2 + 15 = 17, which
// wraps to 1.
uint32_t nibble_pattern(int x, int y) { return uint32_t((x + 3 * y) & 15); }
// Runs of three equal pixels whose colour swaps from one row to the next: row 0 starts 0 0 0 1 1
// 1, row 1 starts 1 1 1 0 0 0.
uint32_t bit_pattern(int x, int y) { return uint32_t(((x / 3) + y) & 1); }

// Makes one entry for each value of the given depth, 2 for 1 bit and 256 for 8 bits. Entry 1 is
// 97, 71, 250, or 0x6147FA. Because 97 is odd, i * 97 taken modulo 256 does not repeat within 256
// entries, so no two entries are equal and a wrong index shows up as a wrong colour.
std::vector<uint32_t> palette_of(int bits) {
    std::vector<uint32_t> p(size_t(1) << bits);
    // Entry 0 comes out as 0x0028FF, so even the two-colour palette is not plain black and white,
    // and a picture drawn without its own palette would differ from the expected one.
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = uint32_t((i * 97) & 255) << 16 | uint32_t((i * 31 + 40) & 255) << 8 | uint32_t(255 - (i * 5 & 255));
    return p;
}

// Frees a library image at the end of a scope.
struct Image {
    // A negative handle stands for a failed load or creation, while 0 counts as a real image. One
    // Image owns one handle: a copy of the object would delete the same handle twice, so pass h on
    // and leave the object where it is.
    int16_t h;
    explicit Image(int16_t handle) : h(handle) {}
    ~Image() {
        if (h >= 0) IMG_DELETE_BITMAP(h);
    }
};

// The rectangle (x, y, w, h) of part of a picture.
Rgb crop(const Rgb& in, int x0, int y0, int w, int h) {
    // Pixels are stored row after row, three bytes each, with no padding between rows. The
    // rectangle must lie wholly inside the picture, as the index is not checked. Callers therefore
    // assert the picture's size before they crop it.
    Rgb out;
    out.width = w;
    out.height = h;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels.push_back(in.pixels[(size_t(y) * size_t(in.width) + size_t(x)) * 3 + size_t(c)]);
    return out;
}

// Gray means that the three bytes of a pixel are equal. An empty picture answers false, so a
// screenshot that could not be read does not pass as gray.
bool all_gray(const Rgb& p) {
    for (size_t i = 0; i + 2 < p.pixels.size(); i += 3)
        if (p.pixels[i] != p.pixels[i + 1] || p.pixels[i] != p.pixels[i + 2]) return false;
    return !p.pixels.empty();
}

// Adds the two sides of a picture comparison to the viewer run. One side is shot(), what the
// viewer showed. The other is computed in this process from the same input file, by expected() for
// the plain decoded pixels or by drawn() when the screen's depth affects the colours.
class ViewerCoreTest : public testing_support::ViewerRun {
protected:
    // A BMP file of the given depth written by the library from a pattern.
    std::string write_bmp(const std::string& name, int w, int h, int bits) {
        // Depths other than 24, 8 and 4 fall through to the two-value pattern, so callers pass 1,
        // 4, 8 or 24. The pattern has to match the palette's size, or indices would point past its
        // end.
        uint32_t (*pattern)(int, int) = bits == 24  ? colour_pattern
                                        : bits == 8 ? index_pattern
                                        : bits == 4 ? nibble_pattern
                                                    : bit_pattern;
        // A 24-bit image holds its colours in the pixels and gets an empty palette.
        Image img(
            testing_support::make_image(w, h, bits, pattern, bits == 24 ? std::vector<uint32_t>{} : palette_of(bits)));
        std::string path = dir_ + "/" + name;
        // EXPECT rather than ASSERT, since the ASSERT macros return without a value and cannot be
        // used in a function that returns a string. After a failed save the path is still returned
        // and the test goes on to fail at its own checks.
        EXPECT_GE(IMG_SAVE_BITMAP(img.h, path.c_str(), 1), 0);
        return path;
    }
    // The copy gets a name chosen by the test, because the viewer takes the window's title from
    // the name and treats ".JPG" names differently on a 256-colour screen.
    std::string copy_testdata(const std::string& rel, const std::string& name) {
        std::string path = dir_ + "/" + name;
        testing_support::write_file(path, testing_support::read_file(testing_support::testdata(rel)));
        return path;
    }
    // The picture a `clientshot` wrote, decoded by the library.
    Rgb shot(const std::string& name) { return testing_support::load_rgb(dir_ + "/" + name); }
    // The library's own drawing of the file's image (after an operation)
    // on a screen of the given depth, through the image's palette.
    Rgb drawn(const std::string& path, void (*op)(int16_t), int bits) {
        // Decodes the file afresh on each call, so an operation from an earlier comparison does
        // not carry over. An operation passed in must replay everything the viewer has done to the
        // image since opening it.
        Image img(IMG_DECOMPRESS_BITMAP(path.c_str()));
        // An empty result compares unequal to a real screenshot, so a failed decode shows up as a
        // failed comparison.
        if (img.h < 0) return {};
        if (op) op(img.h);
        int16_t w = 0, h = 0, b = 0;
        // The size is read after the operation because a turn swaps it: a 90 by 40 image needs a
        // canvas of 40 by 90.
        IMG_BITMAP_INFO(img.h, &w, &h, &b);
        // The depth must be set before the screen's DC is taken, since the memory DC and the
        // canvas below are made compatible with that screen.
        if (!gdi::screen_init(1024, 768, bits)) return {};
        Rgb out;
        HDC screen = GetDC(0);
        HDC dc = CreateCompatibleDC(screen);
        HBITMAP canvas = CreateCompatibleBitmap(screen, w, h);
        HGDIOBJ old = SelectObject(dc, canvas);
        // The palette goes into the DC before the picture is converted and drawn, so that on an
        // 8-bit screen the colours are matched against the image's own entries.
        IMG_BITMAP_PALETTE(img.h, dc);
        HBITMAP ddb = HBITMAP(IMG_DIB_TO_DDB(img.h, w, h));
        IMG_DISPLAY_DDB(ddb, dc, 0, 0);
        DeleteObject(ddb);
        out.width = w;
        out.height = h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Reads the canvas back through GetPixel, so what is compared is the colour after
                // the screen's palette has been applied and not the value stored in the image.
                COLORREF c = GetPixel(dc, int16_t(x), int16_t(y));
                out.pixels.insert(out.pixels.end(), {GetRValue(c), GetGValue(c), GetBValue(c)});
            }
        // A bitmap that is still selected into a DC cannot be deleted, so the old one is put back
        // first. The DC goes next and the screen's DC last.
        SelectObject(dc, old);
        DeleteObject(canvas);
        DeleteDC(dc);
        ReleaseDC(0, screen);
        // The screen is state shared by the whole process. Going back to 24 bits keeps a
        // comparison on an 8-bit screen from changing the colours of later drawing.
        gdi::screen_init(1024, 768, 24);
        return out;
    }
    // The file as the library decodes it, after an operation on its image.
    Rgb expected(const std::string& path, void (*op)(int16_t) = nullptr) {
        // Involves no screen, palette or DC, so the result is the same at any screen depth. It
        // fits a screenshot directly when the screen can show the image's colours exactly.
        Image img(IMG_DECOMPRESS_BITMAP(path.c_str()));
        if (img.h < 0) return {};
        if (op) op(img.h);
        return testing_support::image_rgb(img.h);
    }
};

// Every value a `field "TITLE" NAME` line logged for NAME, in order.
std::vector<std::string> fields(const std::string& log, const std::string& name) {
    // Values are kept as text, since some fields are names or lists such as "-128,128,0". A script
    // that asks for the same field several times gets one entry for each answer, and the tests
    // pick them by position.
    std::vector<std::string> out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("field \"", 0) != 0) continue;
        // Position 7 is just past the opening quote. In `field "A.BMP" ZoomWidth 200` the closing
        // quote is at 12, so the rest is "ZoomWidth 200" and the value "200". A quote with a
        // backslash before it belongs to the title and is passed over.
        size_t close = line.find("\" ", 7);
        while (close != std::string::npos && line[close - 1] == '\\') close = line.find("\" ", close + 1);
        if (close == std::string::npos) continue;
        std::string rest = line.substr(close + 2);
        // The blank after the name keeps a short name from matching a longer one: ClipReduced must
        // not pick up the line for ClipReducedDib. A name with nothing after it counts as an empty
        // value, so the number of answers stays right.
        if (rest.rfind(name + " ", 0) == 0)
            out.push_back(rest.substr(name.size() + 1));
        else if (rest == name)
            out.push_back("");
    }
    return out;
}

// The numbers after the first line that starts with `prefix`.
std::vector<int> numbers_after(const std::string& log, const std::string& prefix) {
    // The prefix is looked up as plain text, so it may also sit in the middle of a line, as the
    // end of a long path does. An empty result means that it was not found or that no number
    // follows it; callers check the size where the count matters.
    std::vector<int> out;
    size_t at = log.find(prefix);
    if (at == std::string::npos) return out;
    // Cuts the text at the end of the line so that numbers from the next line are not read. The
    // loop stops at the first word that is not a number: after "client=" the text "100 60
    // iconic=0" gives 100 and 60.
    std::istringstream in(log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size()));
    int v;
    while (in >> v) out.push_back(v);
    return out;
}

// The state ("enabled" / "grey") of menu item `id` in the last `menustate`.
std::string item_state(const std::string& log, int id) {
    // The blank at the end of the key keeps item 12 from matching item 120. The search runs from
    // the end of the log, so after several listings the latest state counts. An item that was not
    // listed gives "", which equals neither state.
    std::string key = "item " + std::to_string(id) + " ";
    size_t at = log.rfind(key);
    if (at == std::string::npos) return "";
    size_t start = at + key.size();
    return log.substr(start, log.find(' ', start) - start);
}

TEST_F(ViewerCoreTest, DroppedNameBecomesTheUpperCaseTitle) {
    ASSERT_EQ(mkdir((dir_ + "/Pics").c_str(), 0700), 0);
    write_bmp("Pics/Photo.Bmp", 20, 10, 24);
    // The asterisk stands in place of a title, which saves spelling out the window's full path.
    std::string log = run("drop " + dir_ + "/Pics/Photo.Bmp\nfield \"*\" FileName\nquit\n");
    // Quoted titles are logged with doubled backslashes, while the field's value below has single
    // ones. The two zeros are the window's left and top: the first picture window starts in the
    // screen's corner.
    EXPECT_TRUE(has(log, "\\\\PICS\\\\PHOTO.BMP\" 0 0 ")) << log;
    std::vector<std::string> name = fields(log, "FileName");
    ASSERT_EQ(name.size(), 1u) << log;
    // The expected ending is 15 characters long: a backslash, PICS, another backslash and
    // PHOTO.BMP. Only the ending is compared, because the folder above it differs from run to run.
    EXPECT_EQ(name[0].substr(name[0].size() - 15), "\\PICS\\PHOTO.BMP");
    for (char c : name[0]) EXPECT_FALSE(c >= 'a' && c <= 'z') << name[0];
}

TEST_F(ViewerCoreTest, CommandLineFilesOpenInOrderBeforeTheIcon) {
    write_bmp("a.bmp", 30, 20, 24);
    write_bmp("b.bmp", 30, 20, 8);
    std::string log = run("windows\nquit\n", "a.bmp b.bmp");
    // The log is written in the order of events, so comparing positions in it compares the order
    // in which the windows were created.
    size_t a = log.find("window-created \"A.BMP\""), b = log.find("window-created \"B.BMP\""),
           icon = log.find("window-created \"Velmoraner\"");
    ASSERT_NE(a, std::string::npos) << log;
    ASSERT_NE(b, std::string::npos) << log;
    EXPECT_LT(a, b);
    EXPECT_LT(b, icon);
    EXPECT_TRUE(has(log, "iconic=1 class=Velmoraner")) << log;
    // The icon hands the activation on to the last picture window, which
    // comes to the top: moved over the icon, it covers it.
    EXPECT_EQ(log.find("\nwindow \""), log.find("\nwindow \"B.BMP\"")) << log;
}

TEST_F(ViewerCoreTest, CommandLineNamesWithBlanksOpenWhole) {
    write_bmp("a b.bmp", 30, 20, 24);
    mkdir((dir_ + "/my pics").c_str(), 0700);
    write_bmp("my pics/c d.bmp", 20, 10, 24);
    // The single quotes group the words of a name, as in a shell. One name is absolute and has its
    // blank in the folder; the other is relative and has it in the file name.
    std::string log = run("windows\nquit\n", "'" + dir_ + "/my pics/c d.bmp' 'a b.bmp'");
    EXPECT_FALSE(has(log, "box ")) << "no part of a name is opened on its own: " << log;
    int created = 0;
    for (size_t at = log.find("window-created \""); at != std::string::npos; at = log.find("window-created \"", at + 1))
        ++created;
    EXPECT_EQ(created, 3) << "two pictures and the icon: " << log;
    // The client sizes tell the two pictures apart without relying on how a title is made from a
    // path.
    EXPECT_TRUE(has(log, "client=20 10 ")) << log;
    EXPECT_TRUE(has(log, "client=30 20 ")) << log;
}

// The cascade: each window one frame width right and one caption-and-frame
// height down from the last; a closed window gives its step back.
TEST_F(ViewerCoreTest, CascadeSteps_AndClosingAWindowReusesItsPlace) {
    // D is written together with the others but opened only by the drop, after B has been closed.
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp", "d.bmp"}) write_bmp(n, 60, 40, 24);
    std::string log =
        run("field \"A.BMP\" FrameWidth\nfield \"A.BMP\" CaptionFrameHeight\nfield \"C.BMP\" CascadeCount\n"
            "menu \"B.BMP\" 122\nfield \"A.BMP\" CascadeCount\ndrop " +
                dir_ + "/d.bmp\nfield \"A.BMP\" CascadeCount\nquit\n",
            "a.bmp b.bmp c.bmp");
    std::vector<std::string> fw = fields(log, "FrameWidth"), cf = fields(log, "CaptionFrameHeight"),
                             count = fields(log, "CascadeCount");
    ASSERT_EQ(fw.size(), 1u) << log;
    ASSERT_EQ(cf.size(), 1u) << log;
    int f = std::stoi(fw[0]), c = std::stoi(cf[0]);
    // Both steps are read from the viewer and not fixed here. These two checks keep the later ones
    // meaningful: with steps of 0 all windows could lie on one spot and still match.
    EXPECT_GT(f, 0);
    EXPECT_GT(c, f);
    EXPECT_EQ(numbers_after(log, "window-created \"A.BMP\"")[0], 0);
    EXPECT_EQ(numbers_after(log, "window-created \"A.BMP\"")[1], 0);
    EXPECT_EQ(numbers_after(log, "window-created \"B.BMP\"")[0], f) << log;
    EXPECT_EQ(numbers_after(log, "window-created \"B.BMP\"")[1], c) << log;
    EXPECT_EQ(numbers_after(log, "window-created \"C.BMP\"")[0], 2 * f) << log;
    EXPECT_EQ(numbers_after(log, "window-created \"C.BMP\"")[1], 2 * c) << log;
    EXPECT_TRUE(has(log, "window-destroyed \"B.BMP\"")) << log;
    // Three windows are open at first, two after B is closed and three again after the drop. The
    // first answer comes from C and the others from A, so the count is one for the program and not
    // one per window.
    ASSERT_EQ(count.size(), 3u) << log;
    EXPECT_EQ(count[0], "3");
    EXPECT_EQ(count[1], "2");
    EXPECT_EQ(count[2], "3");
    // A dropped file's title is its full path, so the prefix is only the path's end. With two
    // windows open, D is placed as the third, at 2 * f and 2 * c. That is where C still stands,
    // not the gap that B left at f and c.
    std::vector<int> d = numbers_after(log, "\\\\D.BMP\" ");
    ASSERT_EQ(d.size(), 4u) << log;
    EXPECT_EQ(d[0], 2 * f) << "the new window takes the third window's place";
    EXPECT_EQ(d[1], 2 * c);
}

// A window fitted to its image shows the whole image and no scroll bars.
TEST_F(ViewerCoreTest, WindowFitsItsImage_AndShowsItPixelForPixel) {
    // Three of the widths leave padding at the end of a BMP row, which is filled up to 4 bytes: 90
    // pixels of 24 bits take 270 bytes and are stored as 272, 41 of 4 bits take 21 and become 24,
    // and 77 of 1 bit take 10 and become 12. A mistake in the row length would slant the picture.
    struct Case {
        int bits, w, h;
    } cases[] = {{24, 90, 70}, {8, 64, 33}, {4, 41, 50}, {1, 77, 20}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        std::string a = write_bmp("a.bmp", k.w, k.h, k.bits);
        std::string log = run("windows\nclientshot \"A.BMP\" shot.bmp\nquit\n", "a.bmp");
        EXPECT_TRUE(has(log, "client=" + std::to_string(k.w) + " " + std::to_string(k.h) + " iconic=0 class=BitWindow"))
            << log;
        EXPECT_EQ(shot("shot.bmp"), expected(a));
    }
}

// An image larger than the screen: the window ends at the screen's right
// edge and above the icon line, and the scroll bars reach the image's far
// corner.
TEST_F(ViewerCoreTest, ImageLargerThanTheScreen) {
    // Both sides exceed the 1024 by 768 screen, so both scroll bars are needed.
    std::string a = write_bmp("a.bmp", 1200, 900, 24);
    // Page clicks at the ends of both bars scroll to the bottom right.
    std::string clicks;
    // The points are fixed screen positions near the right and the lower edge of the window, so
    // they hit the bars only while the window sits in the corner at its full width. Four rounds go
    // as far as the bars allow, and the picture must then stay at the far corner.
    for (int i = 0; i < 4; ++i) clicks += "click 1011 620\nclick 970 659\n";
    std::string log =
        run("field \"A.BMP\" IconSpacingY\nwindows\n" + clicks + "clientshot \"A.BMP\" end.bmp\nquit\n", "a.bmp");
    std::vector<int> r = numbers_after(log, "window-created \"A.BMP\"");
    ASSERT_EQ(r.size(), 4u) << log;
    int icon_y = std::stoi(fields(log, "IconSpacingY").at(0));
    EXPECT_EQ(r[0], 0);
    EXPECT_EQ(r[1], 0);
    EXPECT_EQ(r[2], 1024) << "reaches the right edge";
    EXPECT_LE(r[1] + r[3], 768 - icon_y) << "stops above the icon line";
    // The prefix repeats the outer rectangle logged at creation, so finding the line also shows
    // that the window has neither moved nor changed its size.
    std::vector<int> client = numbers_after(log, "window \"A.BMP\" 0 0 1024 " + std::to_string(r[3]) + " client=");
    ASSERT_EQ(client.size(), 2u) << log;
    Rgb end = shot("end.bmp");
    ASSERT_EQ(end.width, client[0]);
    ASSERT_EQ(end.height, client[1]);
    // The view must end exactly at the image's edge. If the client area were 1000 by 640, it would
    // have to start at column 200 and row 260.
    EXPECT_EQ(end, crop(expected(a), 1200 - client[0], 900 - client[1], client[0], client[1]))
        << "the last column and the last row of the image are in view";
}

TEST_F(ViewerCoreTest, WindowMadeLargerThanItsImageHidesTheBars) {
    write_bmp("a.bmp", 100, 60, 24);
    // The bottom-right corner of the frame, dragged outwards.
    std::string log =
        run("windows\npress 106 105\nmove 200 200\nrelease 200 200\nwindows\nclientshot \"A.BMP\" big.bmp\nquit\n",
            "a.bmp");
    // Overwritten by each matching line, so the size that remains is from the second listing,
    // after the drag.
    std::vector<int> client;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("window \"A.BMP\"", 0) == 0) client = numbers_after(line, "client=");
    ASSERT_EQ(client.size(), 2u) << log;
    EXPECT_GT(client[0], 100) << log;
    EXPECT_GT(client[1], 60) << log;
    Rgb big = shot("big.bmp");
    // The width is needed to find the rows in the screenshot. Only the image's own 100 by 60
    // pixels are compared; what surrounds them is left open.
    ASSERT_EQ(big.width, client[0]);
    EXPECT_EQ(crop(big, 0, 0, 100, 60), expected(dir_ + "/a.bmp")) << "the image stays at the top-left corner";
}

TEST_F(ViewerCoreTest, ZoomOutTwiceGives80Percent_ZoomInReturns) {
    // Zooming out goes in steps of 0.1 and zooming in by 0.2, so two steps out and one step in end
    // at 1.0 again. At 0.8 the 250 by 100 image measures 200 by 80, both whole numbers.
    std::string a = write_bmp("a.bmp", 250, 100, 24);
    std::string log =
        run("menu \"*\" 105\nmenu \"*\" 105\nfield \"A.BMP\" ZoomWidth\nfield \"A.BMP\" ZoomHeight\nfield \"A.BMP\" "
            "Zoomed\n"
            "clientshot \"A.BMP\" z80.bmp\nmenu \"A.BMP\" 103\nfield \"A.BMP\" Zoomed\nfield \"A.BMP\" ZoomFactor\n"
            "clientshot \"A.BMP\" z100.bmp\nquit\n",
            "a.bmp");
    EXPECT_EQ(fields(log, "ZoomWidth"), std::vector<std::string>{"200"}) << log;
    EXPECT_EQ(fields(log, "ZoomHeight"), std::vector<std::string>{"80"}) << log;
    // The flag drops back to 0 when the factor returns to 1.00, so the window is then in its
    // normal view and not in a zoom of 100 %.
    EXPECT_EQ(fields(log, "Zoomed"), (std::vector<std::string>{"1", "0"})) << log;
    EXPECT_EQ(fields(log, "ZoomFactor"), std::vector<std::string>{"1.00"}) << log;
    EXPECT_EQ(shot("z100.bmp"), expected(a));
    // At 80 % the picture is the library's own stretched drawing.
    Image img(IMG_DECOMPRESS_BITMAP(a.c_str()));
    ASSERT_GE(img.h, 0);
    ASSERT_TRUE(gdi::screen_init(1024, 768, 24));
    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 200, 80);
    HGDIOBJ old = SelectObject(dc, bm);
    IMG_DISPLAY_BITMAP(img.h, dc, 0, 0, 200, 80);
    Rgb z80 = shot("z80.bmp");
    // The window keeps its size while the picture in it shrinks. Rows of the screenshot are
    // therefore still 250 pixels apart, although only the first 200 hold the picture.
    ASSERT_EQ(z80.width, 250);
    // Counts the differing pixels and checks once, so a wrong picture gives one message and not up
    // to 16,000.
    int differ = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 200; ++x) {
            COLORREF c = GetPixel(dc, int16_t(x), int16_t(y));
            size_t o = (size_t(y) * 250 + size_t(x)) * 3;
            differ +=
                z80.pixels[o] != GetRValue(c) || z80.pixels[o + 1] != GetGValue(c) || z80.pixels[o + 2] != GetBValue(c);
        }
    EXPECT_EQ(differ, 0);
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(0, screen);
}

// The zoom factor is the program's, not the window's.
TEST_F(ViewerCoreTest, ZoomFactorIsSharedAndANewWindowResetsIt) {
    write_bmp("a.bmp", 250, 100, 24);
    write_bmp("b.bmp", 200, 50, 24);
    write_bmp("c.bmp", 20, 20, 24);
    // The factor runs 1.2 and 1.4 on A and 1.6 on B, then the drop of C sets it to 1.00. A is not
    // redrawn at that moment: it stays at 350 wide until its next zoom, which takes it to 250 *
    // 1.2 = 300.
    std::string log =
        run("menu \"A.BMP\" 103\nmenu \"A.BMP\" 103\nfield \"A.BMP\" ZoomWidth\nmenu \"B.BMP\" 103\nfield \"B.BMP\" "
            "ZoomWidth\n"
            "field \"B.BMP\" ZoomHeight\ndrop " +
                dir_ +
                "/c.bmp\nfield \"A.BMP\" ZoomFactor\nfield \"A.BMP\" Zoomed\n"
                "field \"A.BMP\" ZoomWidth\nmenu \"A.BMP\" 103\nfield \"A.BMP\" ZoomWidth\nquit\n",
            "a.bmp b.bmp");
    std::vector<std::string> w = fields(log, "ZoomWidth");
    ASSERT_EQ(w.size(), 4u) << log;
    // A factor reached in steps of 0.2 is not exact in binary, so turning the product into whole
    // pixels may lose one. Both results are accepted for 250 * 1.4, and likewise for B's sizes
    // below.
    EXPECT_TRUE(w[0] == "350" || w[0] == "349") << w[0];  // 140 %
    EXPECT_TRUE(w[1] == "320" || w[1] == "319") << w[1];  // B starts from A's factor: 160 %
    EXPECT_TRUE(fields(log, "ZoomHeight").at(0) == "80" || fields(log, "ZoomHeight").at(0) == "79");
    EXPECT_EQ(fields(log, "ZoomFactor"), std::vector<std::string>{"1.00"}) << log;
    EXPECT_EQ(fields(log, "Zoomed"), std::vector<std::string>{"1"}) << "A keeps its zoomed size";
    EXPECT_EQ(w[2], w[0]);
    EXPECT_EQ(w[3], "300") << "A's next Zoom In starts again from 1.0: 120 %";
}

TEST_F(ViewerCoreTest, MenuGreysWhatTheDepthCannotTake) {
    // The greyed set shrinks as the depth grows. At 1 bit all of the depth items are grey, and at
    // 24 bits none are.
    struct Case {
        int bits;
        std::vector<int> grey;
    } cases[] = {
        {1, {104, 115, 123, 124, 125, 117, 126, 118, 127}},
        {4, {126, 118, 127}},
        {8, {127}},
        {24, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bits);
        write_bmp("a.bmp", 40, 30, k.bits);
        // A greyed command (Undo) opens the menu without changing anything.
        std::string log = run("menu \"A.BMP\" 120\nmenustate \"A.BMP\"\nfield \"A.BMP\" BitsPerPixel\nquit\n", "a.bmp");
        EXPECT_EQ(fields(log, "BitsPerPixel"), std::vector<std::string>{std::to_string(k.bits)}) << log;
        // Both directions are checked: an item missing from the case's list must be enabled, so
        // one greyed by mistake fails as well.
        for (int id : kDepthItems) {
            bool grey = std::find(k.grey.begin(), k.grey.end(), id) != k.grey.end();
            EXPECT_EQ(item_state(log, id), grey ? "grey" : "enabled") << "item " << id;
        }
        // These items must stay enabled at all four depths, the 1-bit image included.
        for (int id : {132, 133, 134, 112, 113}) EXPECT_EQ(item_state(log, id), "enabled") << "item " << id;
    }
}

// On a 256-colour screen a name with ".JPG" loads as 8 bits; other names and
// other screens keep the decoded depth.
TEST_F(ViewerCoreTest, JpegOnA256ColourScreenLoadsAs8Bits) {
    copy_testdata("jpeg/pil_hopper.jpg", "photo.jpg");
    write_bmp("true.bmp", 40, 30, 24);
    // The second and third rows change one condition each, the screen or the file. Only with both
    // in place does the picture load as 8 bits and item 127 turn grey.
    struct Case {
        const char* screen;
        const char* file;
        const char* bits;
        const char* item127;
    } cases[] = {
        {"1024x768x8", "photo.jpg", "8", "grey"},
        {"1024x768x24", "photo.jpg", "24", "enabled"},
        {"1024x768x8", "true.bmp", "24", "enabled"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.screen) + " " + k.file);
        std::string title = k.file[0] == 'p' ? "PHOTO.JPG" : "TRUE.BMP";
        std::string log = run("menu \"" + title + "\" 120\nmenustate \"" + title + "\"\nfield \"" + title +
                                  "\" BitsPerPixel\nfield \"" + title + "\" DisplayBits\nquit\n",
                              k.file, k.screen);
        EXPECT_EQ(fields(log, "BitsPerPixel"), std::vector<std::string>{k.bits}) << log;
        EXPECT_EQ(item_state(log, 127), k.item127) << log;
        // "1024x768x" is nine characters long, so what follows is the screen's depth, "8" or "24".
        // DisplayBits follows the screen even where the image keeps 24 bits.
        EXPECT_EQ(fields(log, "DisplayBits").at(0), std::string(k.screen).substr(9)) << log;
    }
}

TEST_F(ViewerCoreTest, TwoChangesThenUndoShowsTheFirstChangeOnly) {
    // The script mirrors in x and then in y, and undoes once. Only the second change may go, so
    // the picture has to equal the one mirrored in x alone.
    std::string a = write_bmp("a.bmp", 61, 37, 24);
    std::string log =
        run("menu \"A.BMP\" 133\nmenu \"A.BMP\" 134\nclientshot \"A.BMP\" both.bmp\nmenu \"A.BMP\" 120\n"
            "clientshot \"A.BMP\" undone.bmp\nmenustate \"A.BMP\"\nmenu \"A.BMP\" 120\nquit\n",
            "a.bmp");
    EXPECT_EQ(shot("both.bmp"), expected(a, [](int16_t h) {
                  IMG_FLIP_BITMAPX(h);
                  IMG_FLIP_BITMAPY(h);
              }));
    EXPECT_EQ(shot("undone.bmp"), expected(a, [](int16_t h) { IMG_FLIP_BITMAPX(h); }));
    // Guards the check before it: if mirroring left this pattern unchanged, an undo that went all
    // the way back to the file would pass too.
    EXPECT_NE(expected(a, [](int16_t h) { IMG_FLIP_BITMAPX(h); }), expected(a));
    // There is one level of undo. After it is used the item is grey, and choosing it again is
    // logged as greyed, with no message box and no further change.
    EXPECT_EQ(item_state(log, 120), "grey") << log;
    EXPECT_TRUE(has(log, "menu-grey \"A.BMP\" 120")) << log;
    EXPECT_FALSE(has(log, "box ")) << log;
}

TEST_F(ViewerCoreTest, RotateThenUndoPicturesAndWindow) {
    // The sides differ, so a turn shows in the window's size as well: 90 by 40 becomes 40 by 90,
    // and undo has to bring back both the picture and the window.
    std::string a = write_bmp("a.bmp", 90, 40, 8);
    std::string log =
        run("menu \"A.BMP\" 132\nwindows\nclientshot \"A.BMP\" turned.bmp\nmenu \"A.BMP\" 120\nwindows\n"
            "clientshot \"A.BMP\" back.bmp\nquit\n",
            "a.bmp");
    EXPECT_TRUE(has(log, "client=40 90 iconic=0 class=BitWindow")) << log;
    EXPECT_TRUE(has(log, "client=90 40 iconic=0 class=BitWindow")) << log;
    EXPECT_EQ(shot("turned.bmp"), expected(a, [](int16_t h) { IMG_ROTATE_BITMAP(h, 90); }));
    EXPECT_EQ(shot("back.bmp"), expected(a));
}

// Darker: the library's weighted gray, 8 bits. Lighter: first reduced to 8
// bits, then the colour table made gray.
TEST_F(ViewerCoreTest, DarkerAndLighterOn24Bits) {
    std::string a = write_bmp("a.bmp", 64, 48, 24);
    std::string log =
        run("menu \"A.BMP\" 124\nfield \"A.BMP\" BitsPerPixel\nmenu \"A.BMP\" 127\nmenustate \"A.BMP\"\n"
            "clientshot \"A.BMP\" darker.bmp\nquit\n",
            "a.bmp");
    EXPECT_EQ(fields(log, "BitsPerPixel"), std::vector<std::string>{"8"}) << log;
    // Darker has left an 8-bit image, the depth at which item 127 is refused. The screenshot is
    // taken after that refused command, so it also shows that the picture was not touched by it.
    EXPECT_EQ(item_state(log, 127), "grey") << log;
    EXPECT_EQ(item_state(log, 120), "enabled") << log;
    EXPECT_TRUE(has(log, "menu-grey \"A.BMP\" 127")) << log;
    Rgb darker = shot("darker.bmp");
    EXPECT_TRUE(all_gray(darker));
    EXPECT_EQ(darker, expected(a, [](int16_t h) { IMG_COLOR_GRAY(h); }));

    // Starts again from the file, which the first run's commands have not changed, so Lighter
    // works on the 24-bit original and not on Darker's result.
    log = run("menu \"A.BMP\" 123\nfield \"A.BMP\" BitsPerPixel\nclientshot \"A.BMP\" lighter.bmp\nquit\n", "a.bmp");
    EXPECT_EQ(fields(log, "BitsPerPixel"), std::vector<std::string>{"8"}) << log;
    Rgb lighter = shot("lighter.bmp");
    EXPECT_TRUE(all_gray(lighter));
    auto grey_table = [](int16_t h) {
        // The reduction has to come first because LIGHT_GREY works on a colour table, which a
        // 24-bit image does not have.
        IMG_MEDIANCUT_COLOR(h);
        int16_t w = 0, hh = 0, b = 0;
        LIGHT_GREY(HGLOBAL(IMG_BITMAP_INFO(h, &w, &hh, &b)));
    };
    EXPECT_EQ(lighter, expected(a, grey_table));
    // Both results are gray and 8 bits deep, so the checks above would not notice if the two
    // commands did the same thing.
    EXPECT_NE(lighter, darker);
}

TEST_F(ViewerCoreTest, Resize640x480IgnoresTheProportions) {
    // One image is wide and one is tall. Keeping the proportions would give about 640 by 213 for
    // the first and 60 by 480 for the second, so the exact 640 by 480 rules that out in both
    // directions.
    for (auto [w, h] : {std::pair{300, 100}, std::pair{50, 400}}) {
        SCOPED_TRACE(w);
        std::string a = write_bmp("a.bmp", w, h, 24);
        std::string log =
            run("menu \"A.BMP\" 112\nfield \"A.BMP\" ViewWidth\nfield \"A.BMP\" ViewHeight\nwindows\n"
                "clientshot \"A.BMP\" r.bmp\nmenustate \"A.BMP\"\nquit\n",
                "a.bmp");
        EXPECT_EQ(fields(log, "ViewWidth"), std::vector<std::string>{"640"}) << log;
        EXPECT_EQ(fields(log, "ViewHeight"), std::vector<std::string>{"480"}) << log;
        EXPECT_TRUE(has(log, "client=640 480 iconic=0 class=BitWindow")) << log;
        EXPECT_EQ(item_state(log, 120), "enabled");
        EXPECT_EQ(shot("r.bmp"), expected(a, [](int16_t i) { IMG_RESIZE_BITMAP(i, 640, 480); }));
    }
}

// A zoomed window given an image command first returns to the normal view.
TEST_F(ViewerCoreTest, ImageCommandLeavesTheZoom) {
    // Zoom In would make the picture 96 by 72. The final screenshot is compared with the plain 80
    // by 60 result, so a zoom left in place would fail on size alone, apart from the two fields.
    std::string a = write_bmp("a.bmp", 80, 60, 24);
    std::string log =
        run("menu \"A.BMP\" 103\nmenu \"A.BMP\" 125\nfield \"A.BMP\" Zoomed\nfield \"A.BMP\" ZoomFactor\n"
            "field \"A.BMP\" BitsPerPixel\nclientshot \"A.BMP\" mono.bmp\nquit\n",
            "a.bmp");
    EXPECT_EQ(fields(log, "Zoomed"), std::vector<std::string>{"0"}) << log;
    EXPECT_EQ(fields(log, "ZoomFactor"), std::vector<std::string>{"1.00"}) << log;
    EXPECT_EQ(fields(log, "BitsPerPixel"), std::vector<std::string>{"1"}) << log;
    EXPECT_EQ(shot("mono.bmp"), expected(a, [](int16_t h) { IMG_BAYER_MONO(h); }));
}

// A file that cannot be loaded: the message, a window without an image, and
// commands on it that do nothing.
TEST_F(ViewerCoreTest, UnreadableFileGetsItsMessageAndAnEmptyWindow) {
    // The text begins with the two letters of a BMP file, but no valid header follows them.
    write_file("bad.bmp", "BM not really a bitmap");
    std::string log =
        run("menu \"BAD.BMP\" 132\nmenu \"BAD.BMP\" 103\nmenu \"BAD.BMP\" 124\nmenu \"BAD.BMP\" 120\n"
            "field \"BAD.BMP\" ImgHandle\nquit\n",
            "bad.bmp");
    EXPECT_TRUE(has(log, "box \"BAD.BMP\" \"Unable to load file..\" MB_OK|MB_ICONEXCLAMATION -> OK")) << log;
    EXPECT_TRUE(has(log, "window-created \"BAD.BMP\"")) << log;
    std::vector<std::string> h = fields(log, "ImgHandle");
    ASSERT_EQ(h.size(), 1u) << log;
    // A negative handle marks a window without an image. The turn, zoom, gray and undo commands
    // before it must leave it that way, without logging an error or ending the run early.
    EXPECT_LT(std::stoi(h[0]), 0);
    EXPECT_FALSE(has(log, "error")) << log;
    EXPECT_TRUE(has(log, "exit 0")) << log;
}

// On a 256-colour screen every picture is the library's drawing of the
// image through its palette, after each command too.
TEST_F(ViewerCoreTest, PicturesOnA256ColourScreen) {
    std::string a = copy_testdata("jpeg/pil_hopper.jpg", "photo.jpg");
    std::string log =
        run("clientshot \"PHOTO.JPG\" s0.bmp\nmenu \"PHOTO.JPG\" 132\nclientshot \"PHOTO.JPG\" s1.bmp\n"
            "menu \"PHOTO.JPG\" 126\nclientshot \"PHOTO.JPG\" s2.bmp\nmenu \"PHOTO.JPG\" 120\nclientshot \"PHOTO.JPG\" "
            "s3.bmp\n"
            "menu \"PHOTO.JPG\" 124\nclientshot \"PHOTO.JPG\" s4.bmp\nquit\n",
            "photo.jpg", "1024x768x8");
    EXPECT_FALSE(has(log, "error")) << log;
    // The name ends in ".JPG" and the screen has 256 colours, so the viewer reduces the picture
    // while loading it. The expected chains therefore begin with the same reduction, even for the
    // untouched picture.
    auto reduced = [](int16_t h) { IMG_MEDIANCUT_COLOR(h); };
    auto turned = [](int16_t h) {
        IMG_MEDIANCUT_COLOR(h);
        IMG_ROTATE_BITMAP(h, 90);
    };
    auto dithered = [](int16_t h) {
        IMG_MEDIANCUT_COLOR(h);
        IMG_ROTATE_BITMAP(h, 90);
        IMG_BAYER_COLOR(h);
    };
    // The dithering is left out of this chain because it was undone before the gray command, which
    // thus works on the turned picture.
    auto gray = [](int16_t h) {
        IMG_MEDIANCUT_COLOR(h);
        IMG_ROTATE_BITMAP(h, 90);
        IMG_COLOR_GRAY(h);
    };
    Rgb s0 = shot("s0.bmp"), s1 = shot("s1.bmp"), s2 = shot("s2.bmp"), s3 = shot("s3.bmp"), s4 = shot("s4.bmp");
    EXPECT_EQ(s0, drawn(a, reduced, 8));
    EXPECT_EQ(s1, drawn(a, turned, 8));
    EXPECT_EQ(s2, drawn(a, dithered, 8));
    // Undo must restore the turned picture exactly, and not the one first opened.
    EXPECT_EQ(s3, s1);
    EXPECT_TRUE(all_gray(s4));
    EXPECT_EQ(s4, drawn(a, gray, 8));
    // The 16 dithered colours are all in the screen's palette.
    EXPECT_EQ(s2, expected(a, dithered));
}

// Every field of the picture window's record answers by its name.
TEST_F(ViewerCoreTest, FieldCommandAnswersEveryFieldOfTheRecord) {
    write_bmp("a.bmp", 30, 20, 8);
    const char* names[] = {"SliderXfer",    "ResizeXfer",
                           "Printer",       "DeleteWallpaperOnClose",
                           "DragDibOwned",  "HasSelection",
                           "DropPosSet",    "Zoomed",
                           "Selecting",     "IsClipboardWindow",
                           "DraggingClip",  "ClipReduced",
                           "Printing",      "ShowReduced",
                           "ImgWidth",      "ImgHeight",
                           "BitsPerPixel",  "LoadHeight",
                           "LoadWidth",     "ViewHeight",
                           "ViewWidth",     "CaptionFrameHeight",
                           "FrameWidth",    "IconSpacingY",
                           "MenuHeight",    "FileName",
                           "WallpaperName", "ClipDisplayHandle",
                           "ReducedHandle", "DropX",
                           "DropY",         "ZoomWidth",
                           "ZoomHeight",    "SelLeft",
                           "SelTop",        "SelRight",
                           "SelBottom",     "ClipWidth",
                           "ClipHeight",    "ClipReducedDib",
                           "ImageCopyDib",  "UndoDib",
                           "PaintBitmap",   "ImgHandle",
                           "ClipBitmapDib", "ClipData",
                           "ClipPalette",   "RubberDC",
                           "DisplayBits",   "SavedBrush",
                           "ZoomFactor",    "CascadeCount",
                           "NewWidth",      "NewHeight"};
    // One line per name, all sent to the same window in a single run.
    std::string script;
    for (const char* n : names) script += std::string("field \"A.BMP\" ") + n + "\n";
    std::string log = run(script + "quit\n", "a.bmp");
    EXPECT_FALSE(has(log, "error")) << log;
    // Exactly one answer per name: none would mean that the name is unknown, and more than one
    // that a line matched the wrong field.
    for (const char* n : names) EXPECT_EQ(fields(log, n).size(), 1u) << n;
    EXPECT_EQ(fields(log, "SliderXfer").at(0), "-128,128,0");
    // The image is 30 by 20, so the width and the height cannot be swapped unnoticed.
    EXPECT_EQ(fields(log, "LoadWidth").at(0), "30");
    EXPECT_EQ(fields(log, "ViewHeight").at(0), "20");
    EXPECT_EQ(fields(log, "FileName").at(0), "A.BMP");
    // No command has changed the image yet, so there is nothing to undo.
    EXPECT_EQ(fields(log, "UndoDib").at(0), "0");
    EXPECT_EQ(fields(log, "Printer").at(0), "1");
}

// Help finds the help file installed beside the program and shows it under
// its DOS name, as every other name the program shows.
TEST_F(ViewerCoreTest, HelpShowsTheInstalledHelpFile) {
    std::string log = run("sysmenu \"Velmoraner\" 102\nwindows\nquit\n");
    EXPECT_TRUE(has(log, "\\\\VELMRN2S.HLP\" ")) << log;
    EXPECT_TRUE(has(log, "class=MS_WINHELP")) << log;
    EXPECT_FALSE(has(log, "Unable to find Help File")) << log;
    // The path with a forward slash and mixed case is the host's own spelling of the file, which
    // must not reach a title or a message.
    EXPECT_FALSE(has(log, "/velmrn2s.Hlp")) << log;
}

// The main job's script for machines without a display.
TEST_F(ViewerCoreTest, BundledDemoScriptRunsOnTheSamplePicture) {
    std::string text = [] {
        std::ifstream in(std::string(SAMPLES_DIR) + "/viewer-demo.txt");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }();
    ASSERT_FALSE(text.empty());
    // The demo script writes its pictures into "out", so the folder has to exist before the run.
    ASSERT_EQ(mkdir((dir_ + "/out").c_str(), 0700), 0);
    std::string picture = std::string(SAMPLES_DIR) + "/harbour.jpg";
    std::string log = run(text, picture);
    EXPECT_FALSE(has(log, "error")) << log;
    EXPECT_FALSE(has(log, "box ")) << log;
    // The script asks for the depth twice, and the answers show the change it makes in between,
    // from 24 bits to 4.
    EXPECT_EQ(fields(log, "BitsPerPixel"), (std::vector<std::string>{"24", "4"})) << log;
    EXPECT_EQ(shot("out/viewer-1-opened.bmp"), expected(picture));
    EXPECT_EQ(shot("out/viewer-2-rotated.bmp"), expected(picture, [](int16_t h) { IMG_ROTATE_BITMAP(h, 90); }));
    // The desktop picture depends on all the windows, so it is only checked to be a picture that
    // can be read.
    EXPECT_GT(shot("out/viewer-desktop.bmp").width, 0);
}

// ---- A second start --------------------------------------------------------------------------------

// Two runs share one lock directory: the first stays in its message loop
// while the second starts; a second start without files shows its message
// and ends; the first goes on, its icon brought to the top. A later start
// with files hands them to the first, which opens them as dropped files,
// and ends without a message.
TEST_F(ViewerCoreTest, SecondInstanceShowsTheMessageAndRaisesTheFirst) {
    write_bmp("a.bmp", 300, 200, 24);
    write_bmp("b.bmp", 20, 20, 24);
    ASSERT_EQ(mkdir((dir_ + "/sub").c_str(), 0700), 0);
    write_bmp("sub/c.bmp", 30, 10, 24);
    write_bmp("my photo.bmp", 12, 12, 24);
    // The first run keeps busy (desktop screenshots, which change no window)
    // and lists its windows after each, a field line first, long enough for the second run many times over; it is ended as
    // soon as the test has seen it go on after the second run.
    std::string script;
    for (int i = 0; i < 300; ++i) script += "screenshot desk.bmp\nfield \"A.BMP\" CascadeCount\nwindows\n";
    write_file("first.txt", script);
    std::string first_log = dir_ + "/first.log";
    std::string bin = testing_support::bin_dir() + "/velmrn2s";
    // The same folder serves as the home of the lock and as the place for the pictures. A
    // different XDG_RUNTIME_DIR would let both viewers start as if each were alone.
    std::string env =
        "cd " + dir_ + " && ASAN_OPTIONS=detect_leaks=0 XDG_RUNTIME_DIR=" + dir_ + " VELMORAN_WINDIR=" + dir_;
    pid_t first = fork();
    if (first == 0) {
        // The exec replaces the shell with the viewer, so the process id from fork is the viewer's
        // own and the later SIGTERM reaches it and not just a shell around it.
        std::string cmd = env + " exec " + bin + " --headless --script first.txt a.bmp > " + first_log + " 2>&1";
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        // Reached only if the shell could not be started. _exit leaves at once, so the child does
        // not run the test program's exit handlers or write its buffered output a second time.
        _exit(127);
    }
    auto read_first = [&] {
        std::ifstream in(first_log);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    // Wait (generously) until the first run is in its script.
    std::string before;
    // Up to 1200 waits of 50 ms, about a minute. The icon is listed behind the picture window, so
    // once its line is in the log the line for the front window is there too.
    for (int i = 0; i < 1200 && !has(before, "iconic=1"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = read_first();
    }
    ASSERT_TRUE(has(before, "iconic=1")) << before;
    // The picture window is in front of the icon before the second start.
    ASSERT_EQ(before.find("\nwindow \""), before.find("\nwindow \"A.BMP\"")) << before;

    std::string second = run("windows\nquit\n");
    // Text before this position may have been written while the second run was still going. The
    // checks on what the first run did afterwards start here.
    size_t mark = read_first().size();
    // The first list of windows begun after the second run ended.
    std::string after;
    size_t list = std::string::npos;
    for (int i = 0; i < 1200 && list == std::string::npos; ++i) {
        after = read_first();
        // A listing may already be half written at the mark. The loop therefore looks for the next
        // field line, which comes before each listing, and waits until one full line follows it.
        // The position kept is the line break just before the first window listed, the topmost
        // one.
        size_t f = after.find("CascadeCount", mark);
        size_t line = f == std::string::npos ? f : after.find('\n', f);
        if (line != std::string::npos && after.find('\n', line + 1) != std::string::npos)
            list = line;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A start with files, as "Open with" starts it (one name with a blank,
    // one relative to a folder).
    std::string third = run("quit\n", "b.bmp 'my photo.bmp' sub/c.bmp");
    std::string opened;
    // Dropped files' windows are titled with their DOS paths.
    for (int i = 0; i < 1200 && !has(opened, "\\C.BMP\""); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        opened = read_first();
    }
    // The first run is stopped and collected before the checks that follow, so a failing ASSERT
    // among them does not leave it running.
    kill(first, SIGTERM);
    waitpid(first, nullptr, 0);

    EXPECT_TRUE(has(second,
                    "box \"Velmoran Already Open\" \"    Only one instance of \\r\\nVelmoran can run at any time\" "
                    "MB_OK -> OK"))
        << second;
    EXPECT_FALSE(has(second, "window-created")) << second;
    EXPECT_TRUE(has(second, "exit 0")) << second;
    EXPECT_FALSE(has(third, "box ")) << third;
    EXPECT_FALSE(has(third, "window-created")) << third;
    EXPECT_TRUE(has(third, "exit 0")) << third;
    // Leaves out the start of the log, where the first run created its own picture window and
    // icon. Without the cut they would be counted among the three new windows.
    const std::string news = opened.substr(mark);
    EXPECT_TRUE(has(news, "\\B.BMP\" ")) << news;
    EXPECT_TRUE(has(news, "\\SUB\\\\C.BMP\" ")) << news;
    size_t windows = 0;
    for (size_t at = news.find("window-created"); at != std::string::npos; at = news.find("window-created", at + 1))
        ++windows;
    EXPECT_EQ(windows, 3u) << "the one whose name has a blank too: " << news;
    ASSERT_NE(list, std::string::npos) << "the first run goes on: " << after;
    EXPECT_FALSE(has(after, "exit ")) << after;
    // The compared text is 21 characters long: the line break, `window `, the title of ten letters
    // in its quotes, and a blank. It must stand right at the listing's first line, so being
    // somewhere in the list is not enough.
    EXPECT_EQ(after.compare(list, 21, "\nwindow \"Velmoraner\" "), 0)
        << "its icon came to the top: " << after.substr(list);
}

// The second start raises the running instance's drop-target window, found
// by its class whatever its title: here this process is the running one.
TEST_F(ViewerCoreTest, SecondInstanceBringsTheRunningIconToTheTop) {
    const char* old = getenv("XDG_RUNTIME_DIR");
    // The text is copied before setenv runs, since the pointer from getenv may no longer be valid
    // after the variable changes. From then on the pointer only tells whether the variable was set
    // at all.
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    user::reset();
    // This process has to take the name first; the viewer started below then finds it taken and
    // shows its box.
    ASSERT_FALSE(user::claim_instance("velmrn2s"));
    WNDCLASS wc{};
    wc.lpfnWndProc = DefWindowProc;
    wc.lpszClassName = "Velmoraner";
    RegisterClass(&wc);
    wc.lpszClassName = "Other";
    RegisterClass(&wc);
    HWND icon = CreateWindow("Velmoraner", "any title", WS_POPUP | WS_VISIBLE, 0, 0, 32, 32, 0, 0, 0, nullptr);
    HWND other = CreateWindow("Other", "Other", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, 0, 0, 0, nullptr);
    ASSERT_TRUE(icon && other);
    // Created last, the other window covers the icon. This start position has to hold, or the
    // final check would pass even if nothing had been raised.
    ASSERT_EQ(GetTopWindow(0), other);
    write_bmp("b.bmp", 20, 20, 24);
    write_file("second.txt", "quit\n");
    std::string out = dir_ + "/second.log";
    // This process plays the running viewer, so it has to go on handling messages while it waits;
    // a plain blocking wait could not answer the new one.
    const int exit_code = testing_support::run_serving_messages(
        "cd " + dir_ + " && VELMORAN_WINDIR=" + dir_ + " " + testing_support::bin_dir() +
            "/velmrn2s --headless --script second.txt b.bmp > " + out,
        60);
    // Read before the reset below, which ends the window state that the answer comes from.
    HWND top = GetTopWindow(0);
    // The claim, the windows and the variable are put back before any check can leave the test, so
    // a failure here does not spill over into later tests.
    user::release_instance();
    user::reset();
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    std::ifstream in(out);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(exit_code, 0);
    EXPECT_TRUE(has(log, "box \"Velmoran Already Open\"")) << log;
    EXPECT_FALSE(has(log, "window-created")) << log;
    EXPECT_EQ(top, icon);
}

// ---- Options ---------------------------------------------------------------------------------------

TEST_F(ViewerCoreTest, HelpAndBadOptions) {
    std::string bin = testing_support::bin_dir() + "/velmrn2s";
    std::string out;
    EXPECT_EQ(testing_support::run(bin + " --help", &out), 0);
    EXPECT_TRUE(has(out, "Usage: velmrn2s")) << out;
    EXPECT_TRUE(has(out, "--screen WxHxBITS")) << out;
    // Each case gives one wrong command line and a piece of the message it must cause: an unknown
    // option, a missing value, a screen depth of 7, a scale that is not a number, and a headless
    // run without a script.
    struct Case {
        const char* args;
        const char* says;
    } cases[] = {
        {"--bogus a.bmp", "unknown option --bogus"},
        {"--screen", "--screen needs a value"},
        {"--screen 10x10x7 --headless --script x", "bad screen"},
        {"--scale zero", "bad scale"},
        {"--headless", "--headless needs --script"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.args);
        // Text left from the case before must not satisfy this one's check.
        out.clear();
        // Error output is joined to standard output so that the message is caught wherever it is
        // written.
        int rc = testing_support::run("cd " + dir_ + " && XDG_RUNTIME_DIR=" + dir_ + " " + bin + " " + k.args + " 2>&1",
                                      &out);
        EXPECT_NE(rc, 0);
        EXPECT_TRUE(has(out, k.says)) << out;
        // The options are checked before any window is made, even when a picture is named after
        // the wrong option.
        EXPECT_FALSE(has(out, "window-created")) << out;
    }
}

// Without a display the viewer says so and ends, rather than waiting
// unseen on a driver that shows nothing.
TEST_F(ViewerCoreTest, WithoutADisplayTheViewerSaysSo) {
    write_bmp("a.bmp", 20, 20, 24);
    std::string out;
    // With the three variables removed, the viewer finds no display server and no driver chosen in
    // advance. If it hung all the same, timeout would end it after 120 seconds with status 124,
    // which the check for 2 turns into a failure.
    int rc = testing_support::run("cd " + dir_ + " && ASAN_OPTIONS=detect_leaks=0 XDG_RUNTIME_DIR=" + dir_ +
                                      " timeout 120 env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER " +
                                      testing_support::bin_dir() + "/velmrn2s a.bmp 2>&1",
                                  &out);
    EXPECT_EQ(rc, 2) << out;
    EXPECT_TRUE(has(out, "no display")) << out;
    // The message also has to name the options that work without a display.
    EXPECT_TRUE(has(out, "--headless --script")) << out;
    EXPECT_FALSE(has(out, "window-created")) << out;
}

}  // namespace
