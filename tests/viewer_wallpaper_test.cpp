// The viewer's wallpaper commands headless: which BMP file becomes the
// wallpaper, the question about the written copy and its deletion when the
// window closes, WIN.INI's [Desktop] keys and the desktop's pixels.
#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kernel.h"
#include "velmrn.h"
#include "viewer_run.h"

namespace {

using testing_support::has;

// The line break is spelled as the four characters \r\n, the way the log prints it. The text is
// therefore put between quotes as it stands; passing it through q would double those backslashes.
const char kQuestion[] =
    "Wallpaper Bitmap written to the above filename. Press\\r\\n"
    "OK to delete Wallpaper Bitmap on exit or CANCEL to save.";

// A text as the log quotes it.
std::string q(const std::string& text) {
    // DOS paths need this: Z:\CAT.BMP has to be looked for as "Z:\\CAT.BMP", with the surrounding
    // quotes included.
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Colour of palette entry i of the 8-bit test picture, and the entry at (x, y)
// counted from the top.
uint32_t palette_rgb(int i) { return (uint32_t(i) << 16) | (uint32_t(255 - i) << 8) | uint32_t((i * 7) & 255); }
// The mask keeps the index inside the 256-entry palette: (100, 20) gives 300 + 100 = 400, which
// wraps to 144. The unequal steps for x and y make a shifted or flipped picture show up as wrong
// colours.
int picture_index(int x, int y) { return (x * 3 + y * 5) & 255; }

class ViewerWallpaperTest : public testing_support::ViewerRun {
protected:
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string dos(const std::string& name) const { return kernel::linux_to_dos(path(name)); }
    bool exists(const std::string& name) const {
        struct stat st;
        return stat(path(name).c_str(), &st) == 0;
    }
    std::string contents(const std::string& name) const {
        std::ifstream f(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // An 8-bit BMP of the test picture, then the same picture as a GIF made
    // by the library.
    std::string write_gif(const std::string& name, int w, int h) {
        // The source name is built on the whole GIF name, "cat.gif.src.bmp", so it can't be taken
        // for "cat.bmp", the name the viewer derives for its copy.
        std::string bmp = path(name + ".src.bmp");
        std::vector<uint32_t> table;
        for (int i = 0; i < 256; ++i) table.push_back(palette_rgb(i));
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // flushed and closed before the library opens it below.
        std::ofstream(bmp, std::ios::binary) << testing_support::painted_bmp(
            w, h, 8, [](int x, int y) { return uint32_t(picture_index(x, y)); }, table);
        int16_t img = IMG_DECOMPRESS_BITMAP(bmp.c_str());
        // EXPECT is used because the ASSERT macros need a function that returns void; a failure is
        // recorded and the helper runs on.
        EXPECT_GE(img, 0);
        std::string gif = path(name);
        EXPECT_EQ(IMG_SAVE_BITMAP(img, gif.c_str(), 4), 0);
        IMG_DELETE_BITMAP(img);
        // The source has to go, so that the tests start with the GIF alone and a BMP found later
        // comes from the viewer or from the test itself.
        remove(bmp.c_str());
        return gif;
    }

    // A key of WIN.INI's [Desktop] section in the test's Windows directory;
    // "<none>" when it is not there.
    std::string desktop_key(const std::string& key) const {
        std::istringstream in(contents("WIN.INI"));
        std::string line;
        bool in_section = false;
        while (std::getline(in, line)) {
            // getline leaves the carriage return of a CR LF line ending in place; with it
            // "[Desktop]" would not match and values would end in a stray character.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // A header line switches the flag on or off, so a key of the same name in another
            // section is passed over. The key is compared from the start of the line and together
            // with its "=", so asking for "Wallpaper" does not find "TileWallpaper=1".
            if (!line.empty() && line[0] == '[')
                in_section = line == "[Desktop]";
            else if (in_section && line.compare(0, key.size() + 1, key + "=") == 0)
                return line.substr(key.size() + 1);
        }
        return "<none>";
    }
};

// The screen as written by `screenshot`: 24-bit rows, bottom-up.
struct Shot {
    // Both sizes stay 0 when the file was missing or too short, which the tests catch by asserting
    // the size before they ask for a pixel.
    int w = 0, h = 0;
    std::string bits;
    uint32_t rgb(int x, int y) const {
        // BMP rows are padded to a multiple of four bytes: 30 pixels take 90 bytes and fill 92,
        // while 1024 pixels take 3072 and need no padding.
        size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
        // The pixels follow 54 bytes of headers, and the top line of the screen is stored last: in
        // a 768-line shot y = 0 is row 767. The point has to lie inside the picture, since the
        // offset is not checked here.
        size_t o = 54 + size_t(h - 1 - y) * stride + size_t(x) * 3;
        auto b = [&](size_t i) { return uint32_t(uint8_t(bits[o + i])); };
        // The bytes are stored blue, green, red; they are put together as 0xRRGGBB, the form
        // palette_rgb returns.
        return (b(2) << 16) | (b(1) << 8) | b(0);
    }
};

Shot read_shot(const std::string& file) {
    std::ifstream f(file, std::ios::binary);
    Shot s;
    s.bits.assign(std::istreambuf_iterator<char>(f), {});
    // Without a whole header the size fields below would be read past the end of the data.
    if (s.bits.size() < 54) return s;
    // BMP numbers are little-endian, so the bytes are taken from the last to the first: 00 04 00
    // 00 becomes 0x400, which is 1024.
    auto u32 = [&](size_t o) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(s.bits[o + i]);
        return v;
    };
    s.w = int(u32(18));
    s.h = int(u32(22));
    return s;
}

TEST_F(ViewerWallpaperTest, PastedPictureUsesItsOwnBmpNameDirectly) {
    // A pasted picture is named "Untitled.bmp": with such a file in the
    // current directory that file is the wallpaper as it stands.
    std::string clip = write_bmp24("clip.bmp", 12, 9);
    std::string own = write_bmp24("Untitled.bmp", 20, 10);
    std::string before = contents("Untitled.bmp");
    std::string gif = write_gif("cat.gif", 40, 30);
    std::string log = run("clipboard put " + clip +
                              "\nmenu \"*\" 24322\nfield \"*\" FileName\nmenu \"*\" 106\n"
                              "field \"*\" WallpaperName\nfield \"*\" DeleteWallpaperOnClose\nquit\n",
                          gif);
    // The rest of the test rests on the paste having renamed the picture, so it stops here if that
    // did not happen.
    ASSERT_TRUE(has(log, "FileName Untitled.bmp")) << log;
    EXPECT_TRUE(has(log, "wallpaper \"Untitled.bmp\" tiled")) << log;
    EXPECT_FALSE(has(log, "box \"Z:")) << log;  // no question: nothing was written
    EXPECT_FALSE(has(log, "Wallpaper deleted")) << log;
    // The GIF the window was opened with no longer counts: a copy named after it would show that
    // the old name was still used.
    EXPECT_FALSE(exists("cat.bmp"));
    EXPECT_EQ(contents("Untitled.bmp"), before);
    // The bare name goes into WIN.INI as it is, without a directory, unlike the full DOS paths of
    // the derived copies.
    EXPECT_EQ(desktop_key("Wallpaper"), "Untitled.bmp");
    EXPECT_EQ(desktop_key("TileWallpaper"), "1");
}

TEST_F(ViewerWallpaperTest, PastedPictureWithoutSuchFileIsRefused) {
    std::string clip = write_bmp24("clip.bmp", 12, 9);
    std::string gif = write_gif("cat.gif", 40, 30);
    std::string log = run("clipboard put " + clip + "\nmenu \"*\" 24322\nmenu \"*\" 107\nquit\n", gif);
    EXPECT_TRUE(has(log, "box \"Bitmap not suitable for wallpaper!\" \"Untitled.bmp\" MB_OK|MB_ICONSTOP")) << log;
    EXPECT_FALSE(has(log, "wallpaper \"")) << log;
    // The tiling was written before the refusal; the wallpaper itself was not.
    EXPECT_EQ(desktop_key("TileWallpaper"), "0");
    EXPECT_EQ(desktop_key("Wallpaper"), "<none>");
    EXPECT_FALSE(exists("cat.bmp"));
}

TEST_F(ViewerWallpaperTest, ClipboardWindowHasBothCommandsGrey) {
    std::string clip = write_bmp24("clip.bmp", 12, 9);
    std::string gif = write_gif("cat.gif", 40, 30);
    std::string log = run("clipboard put " + clip +
                              "\nmenu \"*\" 121\nmenu \"Clipboard\" 106\n"
                              "menu \"Clipboard\" 107\nquit\n",
                          gif);
    EXPECT_TRUE(has(log, "menu-grey \"Clipboard\" 106")) << log;
    EXPECT_TRUE(has(log, "menu-grey \"Clipboard\" 107")) << log;
    EXPECT_FALSE(has(log, "wallpaper \"")) << log;
    // A grey command must not get as far as the tiling key, which the refusal in the test above
    // does write.
    EXPECT_EQ(desktop_key("TileWallpaper"), "<none>");
}

TEST_F(ViewerWallpaperTest, DerivedBmpWithOkIsDeletedWhenTheWindowCloses) {
    std::string gif = write_gif("cat.gif", 40, 30);
    std::string name = dos("cat.bmp");
    // The answer is given ahead of the command whose box it is for. Command 122 then closes the
    // window, and that sets off the deletion.
    std::string log =
        run("answer OK\nmenu \"*\" 106\nfield \"*\" DeleteWallpaperOnClose\nfield \"*\" WallpaperName\n"
            "menu \"*\" 122\nwindows\nquit\n",
            gif);
    // The three positions are asserted first and then compared: the question comes before the
    // wallpaper is set, and the deletion follows at closing.
    size_t ask = log.find("box " + q(name) + " \"" + kQuestion + "\" MB_OKCANCEL -> OK");
    size_t set = log.find("wallpaper " + q(name) + " tiled");
    size_t done = log.find("box \"Wallpaper deleted\" \"Done\" MB_OK");
    ASSERT_NE(ask, std::string::npos) << log;
    ASSERT_NE(set, std::string::npos) << log;
    ASSERT_NE(done, std::string::npos) << log;
    EXPECT_LT(ask, set);
    EXPECT_LT(set, done);
    EXPECT_TRUE(has(log, "DeleteWallpaperOnClose 1")) << log;
    EXPECT_FALSE(exists("cat.bmp"));
    // WIN.INI still names the deleted file.
    EXPECT_EQ(desktop_key("Wallpaper"), name);
    EXPECT_EQ(desktop_key("TileWallpaper"), "1");
}

TEST_F(ViewerWallpaperTest, DerivedBmpWithCancelStays) {
    std::string gif = write_gif("cat.gif", 40, 30);
    std::string name = dos("cat.bmp");
    std::string log = run("answer Cancel\nmenu \"*\" 107\nfield \"*\" DeleteWallpaperOnClose\nquit\n", gif);
    EXPECT_TRUE(has(log, "box " + q(name) + " \"" + kQuestion + "\" MB_OKCANCEL -> Cancel")) << log;
    EXPECT_TRUE(has(log, "wallpaper " + q(name) + " centred")) << log;
    EXPECT_TRUE(has(log, "DeleteWallpaperOnClose 0")) << log;
    EXPECT_FALSE(has(log, "Wallpaper deleted")) << log;
    EXPECT_TRUE(exists("cat.bmp"));
    // The two signature bytes show that a bitmap was really written and not just an empty file
    // created.
    EXPECT_EQ(contents("cat.bmp").substr(0, 2), "BM");
    EXPECT_EQ(desktop_key("Wallpaper"), name);
    EXPECT_EQ(desktop_key("TileWallpaper"), "0");
}

TEST_F(ViewerWallpaperTest, ExistingBmpIsUsedUnchangedAndKept) {
    std::string gif = write_gif("cat.gif", 40, 30);
    write_bmp24("cat.bmp", 7, 5);  // another picture under the derived name
    std::string before = contents("cat.bmp");
    std::string name = dos("cat.bmp");
    // No question is expected, yet OK is ready as the answer: were the question asked by mistake,
    // OK would mark the user's own file for deletion and the checks on the flag and the contents
    // would show it.
    std::string log = run("answer OK\nmenu \"*\" 106\nfield \"*\" DeleteWallpaperOnClose\nquit\n", gif);
    EXPECT_TRUE(has(log, "wallpaper " + q(name) + " tiled")) << log;
    EXPECT_FALSE(has(log, kQuestion)) << log;
    EXPECT_TRUE(has(log, "DeleteWallpaperOnClose 0")) << log;
    EXPECT_FALSE(has(log, "Wallpaper deleted")) << log;
    EXPECT_EQ(contents("cat.bmp"), before);
    EXPECT_EQ(desktop_key("Wallpaper"), name);
}

// The second command has to remove the first copy before it looks for the file. Otherwise it would
// find "cat.bmp" there and use it without a question, as in the test above, and the copy would no
// longer be deleted at the end.
TEST_F(ViewerWallpaperTest, TwiceAfterOkDeletesTheFirstCopyThenAsksAgain) {
    std::string gif = write_gif("cat.gif", 40, 30);
    std::string name = dos("cat.bmp"), qn = q(name);
    std::string log = run("answer OK\nmenu \"*\" 106\nanswer OK\nmenu \"*\" 107\nmenu \"*\" 122\nquit\n", gif);
    std::vector<std::string> order = {"box " + qn + " \"" + kQuestion + "\" MB_OKCANCEL -> OK",
                                      "wallpaper " + qn + " tiled",
                                      "box \"Wallpaper deleted\" \"Done\"",
                                      "box " + qn + " \"" + kQuestion + "\" MB_OKCANCEL -> OK",
                                      "wallpaper " + qn + " centred",
                                      "box \"Wallpaper deleted\" \"Done\""};
    // Some steps have the same text, so the search goes on behind the previous match. The two
    // "Wallpaper deleted" boxes must be two separate places in the log, one before the second
    // question and one after the window closes.
    size_t at = 0;
    for (const std::string& step : order) {
        size_t found = log.find(step, at);
        ASSERT_NE(found, std::string::npos) << step << "\n" << log;
        at = found + step.size();
    }
    EXPECT_FALSE(exists("cat.bmp"));
    EXPECT_EQ(desktop_key("TileWallpaper"), "0");
}

TEST_F(ViewerWallpaperTest, PictureThatFailedToLoadWritesNothing) {
    // The signature is right but no picture follows, so loading fails while the window stays and
    // still takes command 106.
    write_file("bad.gif", "GIF89a but nothing more");
    std::string name = dos("bad.bmp");
    std::string log = run("menu \"*\" 106\nquit\n", path("bad.gif"));
    ASSERT_TRUE(has(log, "\"Unable to load file..\"")) << log;
    EXPECT_TRUE(has(log, "box " + q(name) + " \"Unable to create bitmap from this file\" MB_OK|MB_ICONEXCLAMATION"))
        << log;
    EXPECT_FALSE(has(log, "wallpaper \"")) << log;
    EXPECT_FALSE(exists("bad.bmp"));
    // A failed write leaves WIN.INI as it was.
    EXPECT_EQ(desktop_key("TileWallpaper"), "<none>");
    EXPECT_EQ(desktop_key("Wallpaper"), "<none>");
}

TEST_F(ViewerWallpaperTest, CapitalBmpNameUsesTheSameFileUnderTheDerivedName) {
    std::string pic = write_bmp24("pic.bmp", 30, 20);
    std::string before = contents("pic.bmp");
    std::string name = dos("pic.bmp");
    std::string log = run("menu \"*\" 107\nfield \"*\" WallpaperName\nfield \"*\" DeleteWallpaperOnClose\nquit\n", pic);
    EXPECT_TRUE(has(log, "wallpaper " + q(name) + " centred")) << log;
    // Field values are logged without quotes or doubled backslashes, so the plain name is
    // compared; the line end makes sure nothing follows it.
    EXPECT_TRUE(has(log, "WallpaperName " + name + "\n")) << log;
    EXPECT_TRUE(has(log, "DeleteWallpaperOnClose 0")) << log;
    EXPECT_FALSE(has(log, kQuestion)) << log;
    EXPECT_FALSE(has(log, "Wallpaper deleted")) << log;
    EXPECT_EQ(contents("pic.bmp"), before);
}

TEST_F(ViewerWallpaperTest, ShortExtensionIsReplacedWhole) {
    // File Open gives a bare name, here with a two-letter extension: the copy
    // is "PIC.BMP" next to it, named in full, not a name cut into the base.
    std::string first = write_bmp24("first.bmp", 8, 8);
    write_gif("pic.gi", 40, 30);
    std::string name = dos("pic.bmp");
    // The "file" line prepares the answer for the file dialog that command 24330 opens, so it has
    // to come before that command.
    std::string log = run("file \"" + path("pic.gi") +
                              "\" 1\nmenu \"*\" 24330\nfield \"*\" FileName\n"
                              "answer Cancel\nmenu \"*\" 106\nquit\n",
                          first);
    ASSERT_TRUE(has(log, "FileName PIC.GI\n")) << log;
    EXPECT_TRUE(has(log, "wallpaper " + q(name) + " tiled")) << log;
    EXPECT_TRUE(exists("pic.bmp"));
    // This is the name that would come from cutting four characters, a dot and three letters, off
    // "PIC.GI" and adding ".bmp".
    EXPECT_FALSE(exists("pi.bmp"));
    EXPECT_EQ(desktop_key("Wallpaper"), name);
}

TEST_F(ViewerWallpaperTest, CopyIsDeletedWhereItWasWrittenAfterTheDirectoryChanged) {
    // The picture is opened by its bare name from a/; a later Save As into b/
    // makes b/ the current directory, where a file of the copy's name is the
    // user's own: closing the window deletes a/CAT.BMP only.
    mkdir(path("a").c_str(), 0700);
    mkdir(path("b").c_str(), 0700);
    std::string first = write_bmp24("first.bmp", 8, 8);
    write_gif("a/cat.gif", 40, 30);
    write_bmp24("b/cat.bmp", 5, 5);
    std::string theirs = contents("b/cat.bmp");
    // The order matters: the copy is written while a/ is current, command 131 then saves into b/,
    // and the window closes last. Deleting by bare name at that point would hit b/cat.bmp.
    std::string log = run("file \"" + path("a/cat.gif") +
                              "\" 1\nmenu \"*\" 24330\nanswer OK\nmenu \"*\" 106\n"
                              "file \"" +
                              path("b/other.bmp") + "\" 1\nmenu \"*\" 131\nmenu \"*\" 122\nquit\n",
                          first);
    ASSERT_TRUE(has(log, "wallpaper " + q(dos("a/cat.bmp")) + " tiled")) << log;
    // Proof that the Save As went through; without it the directory would not have changed and the
    // checks below would show nothing.
    ASSERT_TRUE(exists("b/other.bmp")) << log;
    EXPECT_TRUE(has(log, "box \"Wallpaper deleted\" \"Done\"")) << log;
    EXPECT_FALSE(exists("a/cat.bmp"));
    EXPECT_EQ(contents("b/cat.bmp"), theirs);
}

TEST_F(ViewerWallpaperTest, RefusedBmpLeavesTheDesktopAsItWas) {
    // A tiled wallpaper, then an existing "CAT.BMP" that is no picture,
    // centred: refused, and the desktop keeps its tiles where the closed
    // windows uncover it.
    const int w = 30, h = 20;
    std::string pic = write_bmp24("pic.bmp", w, h);
    std::string gif = write_gif("cat.gif", 40, 30);
    write_file("cat.bmp", "not a bitmap");
    std::string shot = path("screen.bmp");
    // Two pictures are open, so the windows are addressed by title, which is the full DOS path,
    // instead of "*". Both are closed before the screenshot, because the points checked lie in the
    // top left corner that they covered.
    std::string log = run("menu " + q(dos("pic.bmp")) + " 106\nmenu " + q(dos("cat.gif")) +
                              " 107\n"
                              "menu " +
                              q(dos("cat.gif")) + " 122\nmenu " + q(dos("pic.bmp")) +
                              " 122\n"
                              "screenshot " +
                              shot + "\nquit\n",
                          pic + " " + gif);
    EXPECT_TRUE(has(log, "box \"Unable to change wallpaper\" \"Error\" MB_OK|MB_ICONSTOP")) << log;
    EXPECT_FALSE(has(log, " centred")) << log;
    EXPECT_EQ(desktop_key("Wallpaper"), dos("pic.bmp"));
    EXPECT_EQ(desktop_key("TileWallpaper"), "0");  // written before the refusal
    EXPECT_EQ(contents("cat.bmp"), "not a bitmap");
    Shot s = read_shot(shot);
    ASSERT_EQ(s.w, 1024);
    // The points fall into different tiles of 30 x 20. At (40, 25) the column is 10 and the row
    // from the top is 5, stored as row 20 - 1 - 5 = 14, so the colour wanted is red 24, green 14,
    // blue 10.
    for (int y : {5, 25, 47})
        for (int x : {3, 40, 61}) {
            // write_bmp24's pixel: blue x, green the stored row, red their sum.
            int row = h - 1 - y % h, col = x % w;
            uint32_t want = (uint32_t((col + row) & 255) << 16) | (uint32_t(row) << 8) | uint32_t(col);
            EXPECT_EQ(s.rgb(x, y), want) << "at " << x << "," << y;
        }
}

// The flag has to agree with the command, as the test picks the expected pixels by it; the name
// becomes the last part of the test's name.
struct ShotCase {
    const char* name;
    int command;
    bool tiled;
};

class ViewerWallpaperShot : public ViewerWallpaperTest, public ::testing::WithParamInterface<ShotCase> {};

TEST_P(ViewerWallpaperShot, DesktopShowsTheWallpaperAtOnce) {
    const ShotCase& c = GetParam();
    const int w = 40, h = 30;
    std::string gif = write_gif("cat.gif", w, h);
    std::string shot = path("screen.bmp");
    // The screenshot follows the command directly, with the picture window still open, so the
    // desktop must have been repainted by the command itself. Cancel keeps the copy on disk.
    std::string log =
        run("answer Cancel\nmenu \"*\" " + std::to_string(c.command) + "\nscreenshot " + shot + "\nquit\n", gif);
    ASSERT_TRUE(has(log, std::string(c.tiled ? " tiled" : " centred"))) << log;
    Shot s = read_shot(shot);
    ASSERT_EQ(s.w, 1024);
    ASSERT_EQ(s.h, 768);
    // Points clear of the picture window (top left) and the icon line.
    const int points[][2] = {{500, 300}, {517, 381}, {531, 399}, {777, 411}, {1000, 100}, {300, 600}};
    // The centred picture starts at (492, 369) and covers x up to 531 and y up to 398. Of the
    // points, (517, 381) lies inside, at picture position (25, 12) with index 75 + 60 = 135. (531,
    // 399) is in the last column but one line below the picture, so it catches an offset that is
    // one too large.
    const int x0 = (1024 - w) / 2, y0 = (768 - h) / 2;
    for (const auto& p : points) {
        int x = p[0], y = p[1];
        uint32_t want;
        if (c.tiled)
            want = palette_rgb(picture_index(x % w, y % h));
        else if (x >= x0 && x < x0 + w && y >= y0 && y < y0 + h)
            want = palette_rgb(picture_index(x - x0, y - y0));
        else
            want = 0xC0C0C0;  // the desktop's background around a centred picture
        EXPECT_EQ(s.rgb(x, y), want) << "at " << x << "," << y;
    }
}

// The name function makes the cases show up as "Tiled" and "Centred" instead of 0 and 1;
// googletest wants such names unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(ViewerWallpaperModes, ViewerWallpaperShot,
                         ::testing::Values(ShotCase{"Tiled", 106, true}, ShotCase{"Centred", 107, false}),
                         [](const ::testing::TestParamInfo<ShotCase>& i) { return std::string(i.param.name); });

}  // namespace
