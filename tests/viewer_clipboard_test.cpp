// The picture window's clipboard commands, driven headless: Copy, Paste,
// Show Clipboard and the overlay, their failure boxes, and clipboard DIBs
// of other programs' forms.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "user.h"
#include "velmrn.h"
#include "viewer_run.h"

namespace {

using testing_support::has;

// A picture decoded by the library: its depth and every pixel as 0xRRGGBB.
struct Picture {
    // A default Picture, 0 by 0 with no pixels, is what load returns when decoding fails. at()
    // checks no bounds, so a test has to assert the size before it reads pixels.
    int w = 0, h = 0, bits = 0;
    std::vector<uint32_t> rgb;
    uint32_t at(int x, int y) const { return rgb[size_t(y) * size_t(w) + size_t(x)]; }
};

// Decodes the file through the image library, then copies the pixels out of the bitmap's memory
// block. The rows come out top first and the indices resolved to colours, so pictures of different
// depths can be compared by their rgb vectors alone.
Picture load(const std::string& path) {
    Picture pic;
    int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
    if (img < 0) return pic;
    int16_t w, h, bits;
    HGLOBAL block = HGLOBAL(IMG_BITMAP_INFO(img, &w, &h, &bits));
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    pic.w = w;
    pic.h = h;
    pic.bits = bits;
    // The colour table follows a 40-byte header directly, and the rows follow the table. Up to 8
    // bits the table has 2^bits entries of 4 bytes: 8 bytes for 1 bit, 64 for 4 bits, 1024 for 8
    // bits. A 24-bit picture has none.
    const uint8_t* table = p + 40;
    const uint8_t* rows = table + (bits <= 8 ? (4 << bits) : 0);
    // Rows are padded to a multiple of 4 bytes. A 24-bit row of 250 pixels needs 750 bytes and
    // takes (6000 + 31) / 32 * 4 = 752.
    const size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
    for (int y = 0; y < h; ++y) {
        // The rows are stored bottom-up, so picture row 0 is the last one in the block, at index h
        // - 1.
        const uint8_t* row = rows + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint8_t* c;
            if (bits == 24) {
                c = row + size_t(x) * 3;
            } else {
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits an even x
                // takes the upper half; at 1 bit x = 0 takes bit 7 and x = 7 takes bit 0.
                int index = bits == 8   ? row[x]
                            : bits == 4 ? (row[x / 2] >> ((x & 1) ? 0 : 4)) & 15
                                        : (row[x / 8] >> (7 - x % 8)) & 1;
                c = table + size_t(index) * 4;
            }
            // Table entries and 24-bit pixels both keep blue first, then green, then red, so one
            // expression serves every depth.
            pic.rgb.push_back(uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0]);
        }
    }
    // The colours have been copied into pic by now, so nothing refers to the block once the image
    // is deleted.
    GlobalUnlock(block);
    IMG_DELETE_BITMAP(img);
    return pic;
}

// Little-endian bytes for building files.
void put16(std::string& s, uint32_t v) {
    s += char(v);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    // put16 keeps only the low 16 bits of its argument, so the whole value can be passed for the
    // low half, and the high half follows it. 40 becomes the bytes 28 00 00 00 in hexadecimal.
    put16(s, v);
    put16(s, v >> 16);
}

// Pixels as colours, given by a function of the picture position.
using Colors = std::function<uint32_t(int, int)>;

// A BMP file of 40-byte header: 24 bits from `rgb`, or 1 bit of black and
// white (any colour but black is white).
std::string bmp_file(int w, int h, int bits, const Colors& rgb) {
    if (bits == 24) return testing_support::painted_bmp(w, h, 24, rgb);
    // The 1-bit file stores indices rather than colours: black maps to entry 0 and any other
    // colour to entry 1 of the table {0, 0xFFFFFF}.
    return testing_support::painted_bmp(w, h, 1, [&](int x, int y) { return rgb(x, y) ? 1u : 0u; }, {0, 0xFFFFFF});
}

// Red follows the column and green the row, so within any 256 by 256 area no two pixels share a
// colour and a shift by one pixel shows. Pixel (20, 10) is 0x143260. Blue stays at 0x60, which
// keeps the pattern apart from red() and blue_pattern().
uint32_t base_color(int x, int y) { return uint32_t(x % 256) << 16 | uint32_t((y * 5) % 256) << 8 | 0x60; }
uint32_t red(int, int) { return 0xFF0000; }
// Blue runs from 0x80 to 0x80 + 99 = 227, so it fits its byte and never equals the 0x60 of
// base_color: each pixel tells which of the two pictures it came from.
uint32_t blue_pattern(int x, int y) { return uint32_t((x * 3) % 256) << 8 | uint32_t(0x80 + (y % 100)); }
// Cells 4 pixels wide and 3 high. In row 0, x = 3 is still black and x = 4 is white. The unequal
// sides make swapped axes show up.
uint32_t checks(int x, int y) { return ((x / 4 + y / 3) & 1) ? 0xFFFFFF : 0; }

// Gives each test its own temporary directory and the helpers to write pictures, build viewer
// scripts and check screenshots. A test normally writes its files, sets W, passes a script to
// run() and then looks at the returned log and the saved bitmaps.
class ViewerClipboardTest : public testing_support::ViewerRun {
protected:
    void SetUp() override {
        // The base class has to go first, because the temporary directory is made below dir_.
        ViewerRun::SetUp();
        // The temporary directory of the viewer (and of the kernel in this
        // process) is private to the test, so what is left there can be seen.
        const char* old = getenv("TMPDIR");
        // An unset TMPDIR and one set to an empty string are different states, and TearDown must
        // restore the right one. The value is copied into a string because the pointer from getenv
        // may not survive the setenv below.
        had_tmpdir_ = old != nullptr;
        if (old) old_tmpdir_ = old;
        tmp_ = dir_ + "/temp";
        mkdir(tmp_.c_str(), 0700);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        // The environment belongs to the whole test process, so it is put back here for the tests
        // that follow, including after a test that set TMPDIR a second time.
        if (had_tmpdir_)
            setenv("TMPDIR", old_tmpdir_.c_str(), 1);
        else
            unsetenv("TMPDIR");
        ViewerRun::TearDown();
    }
    std::string picture(const std::string& name, int w, int h, int bits, const Colors& rgb) {
        return write_file(name, bmp_file(w, h, bits, rgb));
    }
    std::vector<std::string> temp_files() {
        std::vector<std::string> out;
        if (DIR* d = opendir(tmp_.c_str())) {
            // Names that start with a dot are skipped, which drops the "." and ".." entries;
            // without that the list would never be empty.
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        return out;
    }
    std::string path(const std::string& name) { return dir_ + "/" + name; }
    // The script's quoted title of the window showing `file`: its DOS name.
    static std::string title_of(const std::string& file) {
        // Backslashes and quotes are escaped because the title becomes a quoted word of the
        // script. A DOS name such as C:\A.BMP comes out as "C:\\A.BMP", with the surrounding
        // quotes included, so callers add none.
        std::string out = "\"";
        for (char c : kernel::linux_to_dos(file)) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out + "\"";
    }
    // Opening the menu while the clipboard holds a picture enables Paste, Show
    // Clipboard and Overlay (a zoom step out and back changes nothing).
    std::string enable_clipboard_items() { return "menu " + W + " 105\nmenu " + W + " 103\n"; }
    // It must be set before a script is put together, since its text is copied into the script at
    // that moment. The scripts give menu commands by number: 24321 is Copy, 24322 Paste, 121 Show
    // Clipboard, 129 the overlay and 120 undo.
    std::string W;  // title of the picture window of the test
    // Every visible pixel of a client shot against the expected colours.
    void expect_shot(const std::string& shot, const Colors& want, int min_w, int min_h) {
        // The sizes are minimums because the client area may show only part of the picture. The
        // colours are asked for by client position, so this fits a window that is neither scrolled
        // nor zoomed. A failed ASSERT leaves only this function, and the calling test goes on.
        Picture s = load(path(shot));
        ASSERT_GE(s.w, min_w) << shot;
        ASSERT_GE(s.h, min_h) << shot;
        // Both loops stop after five wrong pixels, so a completely wrong picture does not flood
        // the output.
        int wrong = 0;
        for (int y = 0; y < s.h && wrong < 5; ++y)
            for (int x = 0; x < s.w && wrong < 5; ++x)
                if (s.at(x, y) != want(x, y)) {
                    ++wrong;
                    ADD_FAILURE() << shot << " pixel " << x << "," << y << " is " << std::hex << s.at(x, y) << " not "
                                  << want(x, y);
                }
    }
    std::string tmp_;
    std::string old_tmpdir_;
    bool had_tmpdir_ = false;
};

// ---- Copy and Paste -------------------------------------------------------------------------------

struct DepthCase {
    // The depth serves twice: the source file is written with it, and both the copy on the
    // clipboard and the pasted picture must still have it.
    int bits;
    Colors colors;
};

// Works in two runs joined by a file. The first copies from a's window and saves the clipboard as
// copied.bmp; the second puts that file on the clipboard and pastes it over b. What the paste
// shows has therefore gone through both commands.
TEST_F(ViewerClipboardTest, CopyPutsTheWholePictureAndPasteGivesItBack) {
    for (const DepthCase& c : {DepthCase{1, checks}, DepthCase{24, base_color}}) {
        SCOPED_TRACE(c.bits);
        std::string a = picture("a.bmp", 250, 60, c.bits, c.colors);
        std::string b = picture("b.bmp", 300, 80, 24, blue_pattern);
        // Copy from a's window; then a paste into b's window.
        W = title_of(a);
        std::string log = run("menu " + W + " 24321\nclipboard save " + path("copied.bmp") + "\nquit\n", a);
        Picture copied = load(path("copied.bmp")), source = load(a);
        ASSERT_EQ(copied.w, 250) << log;
        ASSERT_EQ(copied.h, 60);
        EXPECT_EQ(copied.bits, c.bits);
        // Comparing with the decoded source rather than the colour function puts both sides
        // through the same loader, so only a change made by copying can differ.
        EXPECT_EQ(copied.rgb, source.rgb);

        // The second run shows b, so W has to change before the script is built. b is 300 by 80,
        // and the 250 by 60 expected below cannot be left over from it.
        W = title_of(b);
        log = run("clipboard put " + path("copied.bmp") + "\nmenu " + W +
                      " 24322\n"
                      "field \"Clipboard Bitmap\" FileName\nfield \"Clipboard Bitmap\" BitsPerPixel\n"
                      "field \"Clipboard Bitmap\" ViewWidth\nfield \"Clipboard Bitmap\" ViewHeight\n"
                      "field \"Clipboard Bitmap\" LoadWidth\nfield \"Clipboard Bitmap\" ZoomHeight\n"
                      "windows\nclientshot \"Clipboard Bitmap\" " +
                      path("shot.bmp") + "\nquit\n",
                  b);
        EXPECT_TRUE(has(log, "-> \"Clipboard Bitmap\"")) << log;
        EXPECT_TRUE(has(log, "FileName Untitled.bmp")) << log;
        EXPECT_TRUE(has(log, "BitsPerPixel " + std::to_string(c.bits))) << log;
        EXPECT_TRUE(has(log, "ViewWidth 250")) << log;
        EXPECT_TRUE(has(log, "ViewHeight 60")) << log;
        EXPECT_TRUE(has(log, "LoadWidth 250")) << log;
        EXPECT_TRUE(has(log, "ZoomHeight 60")) << log;
        // Fitted to the new picture: the client area is its width.
        EXPECT_TRUE(has(log, "client=250 ")) << log;
        expect_shot("shot.bmp", c.colors, 250, 30);
    }
}

// The third argument of run() sets the screen, here 1024 by 768 at 8 bits. Only the clipboard copy
// is reduced: the window's own BitsPerPixel, read after the copy, is still 24. Pixel colours are
// not compared, since a reduction to 256 colours may change them.
TEST_F(ViewerClipboardTest, CopyOnA256ColourScreenPutsAnEightBitReduction) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string log =
        run("menu " + W + " 24321\nclipboard save " + path("copied.bmp") + "\nfield " + W + " BitsPerPixel\nquit\n", a,
            "1024x768x8");
    Picture copied = load(path("copied.bmp"));
    EXPECT_EQ(copied.bits, 8) << log;
    EXPECT_EQ(copied.w, 250);
    EXPECT_EQ(copied.h, 60);
    EXPECT_TRUE(has(log, "BitsPerPixel 24")) << log;
}

// The width tells whose picture is on the clipboard in the end: 20 for q, 250 if the copy had gone
// through. The clipboard has to be released before the save, which needs it too. No message box is
// expected either.
TEST_F(ViewerClipboardTest, CopyWhileAnotherProgramHoldsTheClipboardDoesNothing) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    std::string log = run("clipboard put " + q + "\nclipboard hold\nmenu " + W +
                              " 24321\nclipboard release\n"
                              "clipboard save " +
                              path("after.bmp") + "\nquit\n",
                          a);
    EXPECT_FALSE(has(log, "box ")) << log;
    EXPECT_EQ(load(path("after.bmp")).w, 20) << log;
}

TEST_F(ViewerClipboardTest, CopyOfASelectionTakesItsRectangleWhicheverWayItWasDragged) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    // Dragged from bottom-right to top-left.
    std::string log = run("clientdrag " + W + " 60 30 20 10 left\nfield " + W + " HasSelection\nmenu " + W +
                              " 24321\nfield " + W + " HasSelection\nclipboard save " + path("cut.bmp") + "\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "HasSelection 1")) << log;
    EXPECT_TRUE(has(log, "HasSelection 0")) << log;
    Picture cut = load(path("cut.bmp"));
    // The rectangle excludes its right and bottom edges: 60 - 20 = 40 columns and 30 - 10 = 20
    // rows, not 41 by 21.
    ASSERT_EQ(cut.w, 40) << log;
    ASSERT_EQ(cut.h, 20);
    // Pixel (0, 0) of the cut must be picture pixel (20, 10), the upper left corner, although the
    // drag ended there instead of starting there.
    for (int y = 0; y < cut.h; ++y)
        for (int x = 0; x < cut.w; ++x) ASSERT_EQ(cut.at(x, y), base_color(x + 20, y + 10)) << x << "," << y;
}

// A click without movement sets HasSelection but encloses no area. Copy must then fall back to the
// whole picture and not produce an empty one.
TEST_F(ViewerClipboardTest, CopyAfterAClickTakesTheWholePicture) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string log = run("clientclick " + W + " 30 20 left\nfield " + W + " HasSelection\nmenu " + W +
                              " 24321\nclipboard save " + path("copied.bmp") + "\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "HasSelection 1")) << log;
    Picture copied = load(path("copied.bmp"));
    EXPECT_EQ(copied.w, 250) << log;
    EXPECT_EQ(copied.h, 60);
}

// ---- Failure boxes ----------------------------------------------------------------------------------

// The menu enables Paste, Show Clipboard and Overlay while the clipboard holds
// a picture and keeps them so when it is emptied later: the commands then
// find nothing.
TEST_F(ViewerClipboardTest, CommandsOnAnEmptiedClipboardReportIt) {
    // The order in the script matters: the clipboard is filled, the menu commands are used once so
    // that the items become enabled, and only then is it emptied. The three commands after that
    // each have a box to show, and the picture must stay 250 wide.
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    std::string log = run("clipboard put " + q + "\n" + enable_clipboard_items() +
                              "clipboard clear\n"
                              "menu " +
                              W + " 24322\nmenu " + W + " 121\nmenu " + W + " 129\nfield " + W +
                              " ImgWidth\n"
                              "field " +
                              W + " UndoDib\nwindows\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "box \"Unable to create clipboard DIB\" \"Error\" MB_OK -> OK")) << log;
    EXPECT_TRUE(has(log, "box \"ERROR\" \"Unable to paste bitmap\" MB_OK|MB_ICONSTOP -> OK")) << log;
    EXPECT_TRUE(has(log, "box \"Error\" \"Clipboard data not in DIB format\" MB_OK|MB_ICONSTOP -> OK")) << log;
    EXPECT_TRUE(has(log, "ImgWidth 250")) << log;
    // The closing quote belongs to the search: without it the title "Clipboard Bitmap" would match
    // as well. Neither kind of window may exist after the failures.
    EXPECT_FALSE(has(log, "\"Clipboard\"")) << log;
    EXPECT_FALSE(has(log, "\"Clipboard Bitmap\"")) << log;
    EXPECT_TRUE(temp_files().empty());
}

TEST_F(ViewerClipboardTest, ADibNoImageCanBeMadeOfIsReportedByPaste) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    // Headers that promise what the block does not hold: no width, rows past
    // the end, a colour table past the end, an unknown compression.
    std::vector<std::string> bad;
    std::string h;
    put32(h, 40);
    put32(h, 0);
    put32(h, 10);
    put16(h, 1);
    put16(h, 24);
    // The last six fields are compression, image size, two resolutions, colours used and colours
    // important. With them the header is 4 + 4 + 4 + 2 + 2 + 24 = 40 bytes long, and only its
    // width of 0 is wrong.
    for (int i = 0; i < 6; ++i) put32(h, 0);
    bad.push_back(h);
    h.clear();
    put32(h, 40);
    // Such a picture needs 90000 bytes a row and 2,700,000,000 in all, which is beyond a signed
    // 32-bit number, while 100 bytes follow the header.
    put32(h, 30000);
    put32(h, 30000);
    put16(h, 1);
    put16(h, 24);
    for (int i = 0; i < 6; ++i) put32(h, 0);
    bad.push_back(h + std::string(100, 'x'));
    h.clear();
    put32(h, 40);
    put32(h, 8);
    put32(h, 8);
    put16(h, 1);
    put16(h, 8);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    put32(h, 0);
    // The count of colours used. At 4 bytes an entry the table would take 0x1FFFFFFFC bytes, which
    // cut to 32 bits is 0xFFFFFFFC, or -4 when read as signed. A size check done in 32 bits could
    // be misled by it.
    put32(h, 0x7FFFFFFF);
    put32(h, 0);
    bad.push_back(h + std::string(64, '\0'));
    h.clear();
    put32(h, 40);
    put32(h, 8);
    put32(h, 8);
    put16(h, 1);
    put16(h, 8);
    put32(h, 9);
    for (int i = 0; i < 5; ++i) put32(h, 0);
    // Here the block is complete, with 1024 bytes for 256 table entries and 8 * 8 = 64 bytes of
    // pixels. The compression value 9 is thus the only reason to refuse it.
    bad.push_back(h + std::string(1024 + 64, '\0'));
    // Each block goes through Paste, Overlay and Show Clipboard in one run. The width is read
    // after the first two, and the check against "ImgWidth 0" covers both readings.
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        std::string dib = write_file("bad.dib", bad[i]);
        std::string log = run("clipboard putdib " + dib + "\nmenu " + W + " 24322\nfield " + W +
                                  " ImgWidth\n"
                                  "menu " +
                                  W + " 129\nfield " + W + " ImgWidth\nmenu " + W + " 121\nwindows\nquit\n",
                              a);
        EXPECT_TRUE(has(log, "box \"Unable to create clipboard DIB\" \"Error\" MB_OK -> OK")) << log;
        EXPECT_TRUE(has(log, "ImgWidth 250")) << log;
        EXPECT_FALSE(has(log, "ImgWidth 0")) << log;
        EXPECT_FALSE(has(log, "error ")) << log;
        // Show Clipboard opens no empty window for what cannot be read.
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("window", 0) == 0) {
                // A .TMP name in a title would mean that the intermediate file itself had been
                // opened as a picture.
                EXPECT_EQ(l.find(".TMP"), std::string::npos) << log;
            }
        EXPECT_FALSE(has(log, "window \"Clipboard\"")) << log;
        EXPECT_TRUE(temp_files().empty());
    }
}

// ---- Show Clipboard -------------------------------------------------------------------------------

TEST_F(ViewerClipboardTest, ShowClipboardTwiceOpensTwoWindowsAndLeavesNoTemporaryFile) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 240, 50, 24, blue_pattern);
    // The clipboard changes between the two commands, and the second one is sent to the Clipboard
    // window that the first one opened, not to W. This shows that such a window can open another
    // of its kind.
    std::string log =
        run("clipboard put " + q + "\nmenu " + W + " 121\nclipboard put " + a + "\nmenu \"" + std::string("Clipboard") +
                "\" 121\nwindows\nfield \"Clipboard\" FileName\n"
                "field \"Clipboard\" IsClipboardWindow\nmenustate \"Clipboard\"\nquit\n",
            a);
    size_t first = log.find("-> \"Clipboard\"");
    ASSERT_NE(first, std::string::npos) << log;
    // The search resumes one character after the first match, so the same line cannot be counted
    // as the second window.
    EXPECT_NE(log.find("-> \"Clipboard\"", first + 1), std::string::npos) << log;
    EXPECT_TRUE(has(log, "FileName Untitled.bmp")) << log;
    EXPECT_TRUE(has(log, "IsClipboardWindow 1")) << log;
    EXPECT_TRUE(has(log, "item 106 grey")) << log;
    EXPECT_TRUE(has(log, "item 107 grey")) << log;
    // Both pictures, each independent of the clipboard.
    EXPECT_TRUE(has(log, "window \"Clipboard\"")) << log;
    EXPECT_FALSE(has(log, "Unable to load")) << log;
    EXPECT_TRUE(temp_files().empty()) << temp_files().size();
}

// q differs from a in both size and pattern, so neither the width of 240 nor the pixels could come
// from the picture window.
TEST_F(ViewerClipboardTest, ShowClipboardShowsTheClipboardPicture) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 240, 50, 24, blue_pattern);
    std::string log = run("clipboard put " + q + "\nmenu " + W + " 121\nclientshot \"Clipboard\" " + path("shot.bmp") +
                              "\nfield \"Clipboard\" ViewWidth\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "ViewWidth 240")) << log;
    expect_shot("shot.bmp", blue_pattern, 240, 20);
}

// Two Clipboard windows are opened from W, and command 122 then closes W. Both must be reported
// destroyed without a command of their own.
TEST_F(ViewerClipboardTest, ClipboardWindowsCloseWithThePictureWindowThatOpenedThem) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 240, 50, 24, blue_pattern);
    std::string log =
        run("clipboard put " + q + "\nmenu " + W + " 121\nmenu " + W + " 121\nmenu " + W + " 122\nwindows\nquit\n", a);
    size_t exit = log.find("window-destroyed " + W);
    ASSERT_NE(exit, std::string::npos) << log;
    size_t first = log.find("window-destroyed \"Clipboard\"");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("window-destroyed \"Clipboard\"", first + 1), std::string::npos) << log;
    // Only the log from the destruction of W onwards is searched. The pattern does not match the
    // "window-destroyed" lines, since there the word is followed by "-destroyed"; it matches only
    // a window still listed.
    EXPECT_FALSE(has(log.substr(exit), "window \"Clipboard\"")) << log;
}

// The file starts with the letters BM but has no usable header, so the window opens with no image
// in it. Paste and Overlay must both leave that state alone.
TEST_F(ViewerClipboardTest, PasteIntoAWindowWithoutAPictureChangesNothing) {
    std::string bad = write_file("bad.bmp", "BM this is no bitmap at all");
    W = title_of(bad);
    std::string q = picture("q.bmp", 240, 50, 24, blue_pattern);
    std::string log = run("clipboard put " + q + "\nmenu " + W + " 24322\nmenu " + W + " 129\nfield " + W +
                              " ImgHandle\nfield " + W + " FileName\nquit\n",
                          bad);
    EXPECT_TRUE(has(log, "Unable to load file..")) << log;
    EXPECT_FALSE(has(log, "Clipboard Bitmap")) << log;
    EXPECT_FALSE(has(log, "FileName Untitled.bmp")) << log;
    // The minus sign is enough: a negative handle means no image, the same convention that load
    // relies on.
    EXPECT_TRUE(has(log, "field " + W + " ImgHandle -")) << log;
}

TEST_F(ViewerClipboardTest, PasteOfFilesCopiedInAFileManagerOpensThemAsADropWould) {
    std::string a = picture("a.bmp", 240, 50, 24, blue_pattern);
    std::string b = picture("b c.bmp", 120, 40, 24, base_color);
    std::string notes = write_file("notes.txt", "text");
    W = title_of(a);
    // The first name contains a space and is quoted for the script, which makes it a single name
    // next to the plain notes.txt. The clipboard holds two files here and no picture.
    std::string log = run("clipboard files \"" + b + "\" " + notes + "\nmenu " + W + " 24322\nwindows\nquit\n", a);
    // The picture opens in a window of its own; the text file is refused as a drop refuses it.
    EXPECT_TRUE(has(log, "client=120 40 ")) << log;
    EXPECT_TRUE(has(log, "box \"File format not supported\" \".TXT\"")) << log;
    EXPECT_FALSE(has(log, "Unable to create clipboard DIB")) << log;
    EXPECT_FALSE(has(log, "Clipboard Bitmap")) << "the window pasted into keeps its picture: " << log;
}

// ---- Overlay --------------------------------------------------------------------------------------

TEST_F(ViewerClipboardTest, OverlayWithoutAPositionLandsAtTheTopLeftAndUndoes) {
    // With no earlier click in the window there is no drop position, and the overlay goes to (0,
    // 0). The two screenshots are taken before and after undo, so one run shows both the change
    // and its removal.
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    std::string log = run("clipboard put " + q + "\nmenu " + W + " 129\nfield " + W + " ImgWidth\nfield " + W +
                              " ImgHeight\n"
                              "field " +
                              W + " DropPosSet\nclientshot " + W + " " + path("over.bmp") + "\nmenu " + W +
                              " 120\n"
                              "clientshot " +
                              W + " " + path("undone.bmp") + "\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "ImgWidth 250")) << log;
    EXPECT_TRUE(has(log, "ImgHeight 60")) << log;
    EXPECT_TRUE(has(log, "DropPosSet 0")) << log;
    // The red patch excludes column 20 and row 10: (19, 9) is red and (20, 9) is the old picture
    // again. At least 30 rows must be visible, which takes in the lower edge of the patch.
    expect_shot(
        "over.bmp", [](int x, int y) { return x < 20 && y < 10 ? 0xFF0000u : base_color(x, y); }, 250, 30);
    expect_shot("undone.bmp", base_color, 250, 30);
}

// The overlay is clipped to the picture instead of enlarging it. Only the upper left 250 by 60 of
// the 400 by 120 clipboard picture can land, so every visible pixel comes from blue_pattern.
TEST_F(ViewerClipboardTest, OverlayLargerThanThePictureKeepsItsSize) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 400, 120, 24, blue_pattern);
    std::string log = run("clipboard put " + q + "\nmenu " + W + " 129\nfield " + W + " ImgWidth\nfield " + W +
                              " ImgHeight\n"
                              "field " +
                              W + " ViewWidth\nclientshot " + W + " " + path("over.bmp") + "\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "ImgWidth 250")) << log;
    EXPECT_TRUE(has(log, "ImgHeight 60")) << log;
    EXPECT_TRUE(has(log, "ViewWidth 250")) << log;
    expect_shot("over.bmp", blue_pattern, 250, 30);
}

TEST_F(ViewerClipboardTest, OverlayOnA256ColourScreenReducesThePictureAndUndoBringsBackItsDepth) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    std::string log = run("clipboard put " + q + "\nmenu " + W + " 129\nfield " + W + " BitsPerPixel\nmenustate " + W +
                              "\n"
                              "menu " +
                              W + " 120\nfield " + W + " BitsPerPixel\nquit\n",
                          a, "1024x768x8");
    size_t eight = log.find("BitsPerPixel 8"), back = log.find("BitsPerPixel 24");
    ASSERT_NE(eight, std::string::npos) << log;
    ASSERT_NE(back, std::string::npos) << log;
    // Both depths occur in the log, so their order has to be checked: 8 after the overlay, then 24
    // after undo. The menu state was read between the two, while there was something to undo.
    EXPECT_LT(eight, back);
    EXPECT_TRUE(has(log, "item 120 enabled")) << log;
}

// A right click turns the reduced view on. The overlay must then switch it off and drop what
// belongs to it: the handle goes back to -1, and the copied DIB and the drop position are cleared.
// ShowReduced is read before and after, hence the comparison of positions in the log.
TEST_F(ViewerClipboardTest, OverlayEndsTheReducedViewADragLeftOnA256ColourScreen) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    std::string log = run("clipboard put " + q + "\nclientclick " + W + " 30 20 right\nfield " + W +
                              " ShowReduced\nmenu " + W + " 129\nfield " + W + " ShowReduced\nfield " + W +
                              " ReducedHandle\nfield " + W + " ImageCopyDib\nfield " + W + " DropPosSet\nquit\n",
                          a, "1024x768x8");
    size_t on = log.find("ShowReduced 1"), off = log.find("ShowReduced 0");
    ASSERT_NE(on, std::string::npos) << log;
    ASSERT_NE(off, std::string::npos) << log;
    EXPECT_LT(on, off);
    EXPECT_TRUE(has(log, "ReducedHandle -1")) << log;
    EXPECT_TRUE(has(log, "ImageCopyDib 0")) << log;
    EXPECT_TRUE(has(log, "DropPosSet 0")) << log;
}

// A drop position serves for one overlay only. The first lands at (40, 12) and clears DropPosSet,
// so the second goes to the corner. The patches do not overlap, and the second screenshot must
// show both.
TEST_F(ViewerClipboardTest, OverlayAtTheDraggedPositionThenAtTheWindowCorner) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    std::string log = run("clipboard put " + q + "\nclientclick " + W + " 40 12 right\nfield " + W +
                              " DropPosSet\n"
                              "menu " +
                              W + " 129\nfield " + W + " DropPosSet\nclientshot " + W + " " + path("first.bmp") +
                              "\nmenu " + W + " 129\nclientshot " + W + " " + path("second.bmp") + "\nquit\n",
                          a);
    ASSERT_TRUE(has(log, "DropPosSet 1")) << log;
    EXPECT_TRUE(has(log, "DropPosSet 0")) << log;
    auto at = [](int px, int py) {
        // The position is captured by value because the returned function is used after this call
        // has ended.
        return [px, py](int x, int y) {
            return x >= px && x < px + 20 && y >= py && y < py + 10 ? 0xFF0000u : base_color(x, y);
        };
    };
    expect_shot("first.bmp", at(40, 12), 250, 30);
    expect_shot(
        "second.bmp", [&](int x, int y) { return x < 20 && y < 10 ? 0xFF0000u : at(40, 12)(x, y); }, 250, 30);
}

TEST_F(ViewerClipboardTest, OverlayOnAScrolledWindowLandsOnThePictureAtItsCorner) {
    // Larger than the screen, so both scroll bars show.
    std::string a = picture("big.bmp", 1300, 900, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    // A first run is made only to learn where the window is placed. The second run opens the same
    // file and relies on getting the same place, since its clicks are given in screen coordinates.
    std::string log = run("windows\nquit\n", a);
    int x = 0, y = 0, w = 0, h = 0;
    size_t at = log.find("window " + W + " ");
    ASSERT_NE(at, std::string::npos) << log;
    // The numbers start behind "window ", the title and one more space: 7 + W.size() + 1
    // characters after the match. W.size() already counts the quotes and escapes.
    ASSERT_EQ(sscanf(log.c_str() + at + 8 + W.size(), "%d %d %d %d", &x, &y, &w, &h), 4) << log;
    // The arrows at the right end of the horizontal bar and the bottom end
    // of the vertical one: each click scrolls one pixel.
    const int frame = GetSystemMetrics(SM_CXFRAME), bar = GetSystemMetrics(SM_CXVSCROLL);
    // From the right edge this goes in past the frame, past the corner square below the vertical
    // bar, and then half a bar width to the middle of the arrow. With a frame of 4, a bar of 16
    // and a right edge at 1000, that is 1000 - 4 - 16 - 8 = 972.
    const int right_x = x + w - frame - bar - bar / 2, right_y = y + h - frame - bar / 2;
    const int down_x = x + w - frame - bar / 2, down_y = y + h - frame - bar - bar / 2;
    std::string click_right = "click " + std::to_string(right_x) + " " + std::to_string(right_y) + "\n";
    std::string click_down = "click " + std::to_string(down_x) + " " + std::to_string(down_y) + "\n";
    // Three clicks to the right and two down bring picture pixel (3, 2) to the window corner. The
    // result is then copied and saved whole, because a screenshot would show the patch at (0, 0)
    // whether or not the scroll offset had been added.
    log = run(click_right + click_right + click_right + click_down + click_down + "clipboard put " + q + "\nmenu " + W +
                  " 129\nmenu " + W + " 24321\nclipboard save " + path("whole.bmp") + "\nquit\n",
              a);
    Picture whole = load(path("whole.bmp"));
    ASSERT_EQ(whole.w, 1300) << log;
    for (int py = 0; py < 20; ++py)
        for (int px = 0; px < 30; ++px) {
            // The patch covers columns 3 to 22 and rows 2 to 11. The 30 by 20 area tested leaves a
            // margin on all four sides, so a patch that is off by one pixel fails.
            const bool inside = px >= 3 && px < 23 && py >= 2 && py < 12;
            ASSERT_EQ(whole.at(px, py), inside ? 0xFF0000u : base_color(px, py)) << px << "," << py << "\n" << log;
        }
}

// The clipboard is released before the field is read, and UndoDib 0 then shows that the refused
// overlay left nothing to undo.
TEST_F(ViewerClipboardTest, OverlayWhileAnotherProgramHoldsTheClipboardIsReported) {
    std::string a = picture("a.bmp", 250, 60, 24, base_color);
    W = title_of(a);
    std::string q = picture("q.bmp", 20, 10, 24, red);
    // The menu greys the overlay while the clipboard cannot be opened; the
    // double-click reaches it all the same.
    std::string log = run("clipboard put " + q + "\nclipboard hold\nclientdblclick " + W +
                              " 5 5\nclipboard release\n"
                              "field " +
                              W + " UndoDib\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "box \"System Error\" \"Clipboard not available\" MB_OK|MB_ICONSTOP -> OK")) << log;
    EXPECT_TRUE(has(log, "UndoDib 0")) << log;
}

// ---- Clipboard DIBs of other programs ----------------------------------------------------------

// A packed DIB with its expected picture.
struct OddDib {
    const char* what;
    // Header, colour table and rows directly one after another, without the file header that a BMP
    // file has in front.
    std::string bytes;
    int bits;       // depth of the pasted picture
    Colors colors;  // the picture, top row first
};

// The three channels differ in each entry, so swapped channels are noticed: entry 3 is 0x30CF18.
// All of them stay within a byte up to entry 15, which is 240, 15, 120.
uint32_t palette4(int i) { return uint32_t(i * 16) << 16 | uint32_t(255 - i * 16) << 8 | uint32_t(i * 8); }
// Gives indices 0 to 3 in runs of ten pixels, shifted by one from row to row: (25, 3) gives (2 +
// 3) % 4 = 1. The RLE encoders below depend on the index staying constant over each ten pixels.
int index_of(int x, int y) { return (x / 10 + y) % 4; }

// Builds the same two pictures in six storage forms, so that a test needs only one expected colour
// function for each. Forms with a colour table use palette4 and index_of; the others use
// base_color.
std::vector<OddDib> odd_dibs(int w, int h) {
    std::vector<OddDib> out;
    auto header40 = [&](int bits, uint32_t compression, uint32_t used, int32_t height) {
        std::string s;
        put32(s, 40);
        put32(s, uint32_t(w));
        // A negative height keeps its bits in the cast and marks rows stored top first.
        put32(s, uint32_t(height));
        put16(s, 1);
        put16(s, uint16_t(bits));
        put32(s, compression);
        // The image size stays 0 in all forms, the RLE ones included, so a reader cannot take the
        // length of the pixel data from it.
        put32(s, 0);
        put32(s, 0);
        put32(s, 0);
        put32(s, used);
        put32(s, 0);
        return s;
    };
    // Writes blue, green, red and a zero byte, which is the layout of a table entry after a
    // 40-byte header and of a 32-bit pixel alike.
    auto quad = [](std::string& s, uint32_t c) {
        s += char(c);
        s += char(c >> 8);
        s += char(c >> 16);
        s += '\0';
    };
    const Colors indexed = [](int x, int y) { return palette4(index_of(x, y)); };
    {  // A 12-byte core header, 4 bits, a table of 16 colour triples.
        std::string s;
        // This header has 16-bit sizes and no field for the number of colours, and its table
        // entries are 3 bytes long. The rows therefore start at 12 + 16 * 3 = 60.
        put32(s, 12);
        put16(s, uint16_t(w));
        put16(s, uint16_t(h));
        put16(s, 1);
        put16(s, 4);
        for (int i = 0; i < 16; ++i) {
            s += char(palette4(i));
            s += char(palette4(i) >> 8);
            s += char(palette4(i) >> 16);
        }
        const size_t stride = (size_t(w) * 4 + 31) / 32 * 4;
        for (int y = h - 1; y >= 0; --y) {
            std::string row(stride, '\0');
            // Two pixels share a byte, the even one in the upper half, so each index is added with
            // OR to what the byte already holds. A row of 250 pixels fills 125 of its 128 bytes.
            for (int x = 0; x < w; ++x)
                row[size_t(x / 2)] = char(row[size_t(x / 2)] | (index_of(x, y) << ((x & 1) ? 0 : 4)));
            s += row;
        }
        out.push_back({"core header", s, 4, indexed});
    }
    {  // 8 bits with a table of only the 4 colours used.
        // With 4 colours declared, the rows start 16 bytes after the header. A reader that assumed
        // the full 256 entries would look for them 1024 bytes after it.
        std::string s = header40(8, BI_RGB, 4, h);
        for (int i = 0; i < 4; ++i) quad(s, palette4(i));
        const size_t stride = (size_t(w) + 3) / 4 * 4;
        for (int y = h - 1; y >= 0; --y) {
            std::string row(stride, '\0');
            for (int x = 0; x < w; ++x) row[size_t(x)] = char(index_of(x, y));
            s += row;
        }
        out.push_back({"short colour table", s, 8, indexed});
    }
    {  // RLE8: each row as runs of equal indices.
        std::string s = header40(8, BI_RLE8, 4, h);
        for (int i = 0; i < 4; ++i) quad(s, palette4(i));
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; x += 10) {
                // Each run is a count and an index. The count is 10, or less for a last run cut
                // off by the width, and never 0, since a zero byte there introduces an escape
                // code.
                s += char(std::min(10, w - x));
                s += char(index_of(x, y));
            }
            // Two zero bytes end the row; after the last row, 0 followed by 1 ends the bitmap.
            s += '\0';
            s += '\0';
        }
        s += '\0';
        s += '\1';
        out.push_back({"RLE8", s, 8, indexed});
    }
    {  // RLE4: runs of one index.
        // Colours used is 0 here, which stands for the full table of the depth, so all 16 entries
        // have to be written.
        std::string s = header40(4, BI_RLE4, 0, h);
        for (int i = 0; i < 16; ++i) quad(s, palette4(i));
        for (int y = h - 1; y >= 0; --y) {
            for (int x = 0; x < w; x += 10) {
                s += char(std::min(10, w - x));
                // An RLE4 run alternates between the two halves of its byte. Multiplying by 17
                // puts the index in both, as 3 * 17 = 0x33, so the whole run has one colour.
                s += char(index_of(x, y) * 17);
            }
            s += '\0';
            s += '\0';
        }
        s += '\0';
        s += '\1';
        out.push_back({"RLE4", s, 4, indexed});
    }
    {  // 32 bits per pixel.
        // Pixels of 4 bytes need no row padding. The picture is expected to come out at 24 bits,
        // since the fourth byte carries no colour.
        std::string s = header40(32, BI_RGB, 0, h);
        for (int y = h - 1; y >= 0; --y)
            for (int x = 0; x < w; ++x) quad(s, base_color(x, y));
        out.push_back({"32 bits", s, 24, base_color});
    }
    {  // 24 bits stored top row first.
        // The negative height and the loop from row 0 upwards belong together: changing only one
        // of them would turn the picture upside down.
        std::string s = header40(24, BI_RGB, 0, -h);
        const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
        for (int y = 0; y < h; ++y) {
            std::string row(stride, '\0');
            for (int x = 0; x < w; ++x) {
                uint32_t c = base_color(x, y);
                row[3 * size_t(x)] = char(c);
                row[3 * size_t(x) + 1] = char(c >> 8);
                row[3 * size_t(x) + 2] = char(c >> 16);
            }
            s += row;
        }
        out.push_back({"top-down rows", s, 24, base_color});
    }
    return out;
}

// The pasted picture is 250 by 50 and the window's own 300 by 80, so the sizes show that the paste
// happened. For the paletted forms the depth in the file must survive, RLE included.
TEST_F(ViewerClipboardTest, PasteConvertsDibsOfOtherForms) {
    std::string b = picture("b.bmp", 300, 80, 24, blue_pattern);
    W = title_of(b);
    for (const OddDib& d : odd_dibs(250, 50)) {
        SCOPED_TRACE(d.what);
        std::string dib = write_file("odd.dib", d.bytes);
        std::string log = run("clipboard putdib " + dib + "\nmenu " + W +
                                  " 24322\nfield \"Clipboard Bitmap\" BitsPerPixel\n"
                                  "field \"Clipboard Bitmap\" ViewWidth\nfield \"Clipboard Bitmap\" ViewHeight\n"
                                  "clientshot \"Clipboard Bitmap\" " +
                                  path("shot.bmp") + "\nquit\n",
                              b);
        EXPECT_TRUE(has(log, "BitsPerPixel " + std::to_string(d.bits))) << log;
        EXPECT_TRUE(has(log, "ViewWidth 250")) << log;
        EXPECT_TRUE(has(log, "ViewHeight 50")) << log;
        EXPECT_FALSE(has(log, "box ")) << log;
        expect_shot("shot.bmp", d.colors, 250, 20);
    }
}

// Here the converted DIB is drawn into a 24-bit picture. The indexed forms must arrive with their
// exact palette colours, and the area outside 60 by 20 must keep the old pixels.
TEST_F(ViewerClipboardTest, OverlayConvertsDibsOfOtherForms) {
    std::string a = picture("a.bmp", 300, 80, 24, blue_pattern);
    W = title_of(a);
    for (const OddDib& d : odd_dibs(60, 20)) {
        SCOPED_TRACE(d.what);
        std::string dib = write_file("odd.dib", d.bytes);
        std::string log = run("clipboard putdib " + dib + "\nmenu " + W + " 129\nfield " + W +
                                  " ImgWidth\n"
                                  "clientshot " +
                                  W + " " + path("shot.bmp") + "\nquit\n",
                              a);
        EXPECT_TRUE(has(log, "ImgWidth 300")) << log;
        const Colors& in = d.colors;
        expect_shot(
            "shot.bmp", [&](int x, int y) { return x < 60 && y < 20 ? in(x, y) : blue_pattern(x, y); }, 300, 30);
    }
}

// ---- The temporary file ---------------------------------------------------------------------------

TEST_F(ViewerClipboardTest, TemporaryFilesAreNewEmptyAndNamedToLeadBackToThem) {
    char first[OFS_MAXPATHNAME] = {}, second[OFS_MAXPATHNAME] = {};
    // A unique number of 0 makes GetTempFileName look for a free name and create the file itself.
    // The first file still exists at the second call, so the names must differ.
    ASSERT_NE(GetTempFileName(0, "WR", 0, first), 0);
    ASSERT_NE(GetTempFileName(0, "WR", 0, second), 0);
    EXPECT_STRNE(first, second);
    for (const char* name : {first, second}) {
        EXPECT_NE(strstr(name, ".TMP"), nullptr) << name;
        EXPECT_NE(strstr(name, "WR"), nullptr) << name;
        // The name the program is given opens the file that was made, in the
        // temporary directory, empty and private.
        std::string real = kernel::dos_to_linux(name);
        EXPECT_EQ(real.substr(0, tmp_.size() + 1), tmp_ + "/") << name;
        struct stat st;
        // lstat does not follow symbolic links, so the entry itself has to be a regular file. The
        // mask 077 further down picks out the rights of group and others, none of which may be
        // set.
        ASSERT_EQ(lstat(real.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    EXPECT_EQ(temp_files().size(), 2u);
}

TEST_F(ViewerClipboardTest, ATemporaryNameIsNotTakenOverThroughADosAlias) {
    // The temporary directory sits in a directory others may write to and
    // has a name that is no DOS name: its DOS spelling could be claimed by
    // someone else's entry. The name given must still open the file made.
    std::string shared = dir_ + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    // The mode given to mkdir is cut by the umask, so chmod is needed to get a directory that
    // everyone can write to, with the sticky bit set.
    chmod(shared.c_str(), 01777);
    std::string inner = shared + "/Long temporary dir";
    ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
    setenv("TMPDIR", inner.c_str(), 1);
    char name[OFS_MAXPATHNAME] = {};
    ASSERT_NE(GetTempFileName(0, "WR", 0, name), 0);
    std::string made = kernel::dos_to_linux(name);
    // Another user's entry named as the alias of the directory.
    std::string alias = kernel::dos_alias("Long temporary dir");
    // The order is the point of the test. The name is resolved once before this directory exists
    // and again afterwards; if it ran through the plain alias, the second result would lead into
    // the new directory and differ from the first.
    ASSERT_EQ(mkdir((shared + "/" + alias).c_str(), 0777), 0);
    EXPECT_EQ(kernel::dos_to_linux(name), made) << name;
    EXPECT_EQ(made.substr(0, inner.size() + 1), inner + "/") << name;
    struct stat st;
    EXPECT_EQ(lstat(made.c_str(), &st), 0) << name;
}

}  // namespace
