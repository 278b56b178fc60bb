// The picture window's dialogs driven headless: the slider dialog of
// Brightness, Contrast and JPEG Options, File Info, and Resize Custom with its
// number fields.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../viewer/info_dialogs.h"
#include "viewer_run.h"

namespace {

using testing_support::has;

// Each test writes a picture into the run's directory, hands `run` a script with that picture and
// checks the log that comes back. The `dialog` lines of a script stand before the `menu` line that
// opens the dialog, because they are queued for it; lines after the `menu` line act once the
// dialog is closed.
class ViewerDialogsTest : public testing_support::ViewerRun {
protected:
    // A BMP with a colour table of 2^bits entries (1, 4 or 8 bits), pixel
    // values cycling through the table.
    std::string write_bmp_pal(const std::string& name, int w, int h, int bits) {
        // 1, 4 and 8 bits give 2, 16 and 256 entries. There are at least two, so the division by
        // `colors - 1` below cannot be by zero.
        const int colors = 1 << bits;
        std::vector<uint32_t> table;
        for (int i = 0; i < colors; ++i) {
            // An even ramp from 0 to 255 over the table: with 4 bits the step is 255 / 15 = 17, so
            // entry 1 has v = 17 and entry 15 has 255.
            const uint32_t v = uint32_t(i * 255 / (colors - 1));
            // The low byte is the ramp itself, so no two entries are the same colour. Entry 1 of a
            // 4-bit table is 8, 238, 17 from the high byte down, or 0x08EE11.
            table.push_back((v / 2) << 16 | (255 - v) << 8 | v);
        }
        // Pixel values cycle along the stored rows, the bottom row first.
        return write_file(name,
                          testing_support::painted_bmp(
                              w, h, bits, [&](int x, int y) { return uint32_t((x + h - 1 - y) % colors); }, table));
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // A file that does not exist reads as an empty string, so a check for an expected line then
    // fails in the ordinary way. Binary mode keeps the line ends as written, which matters where
    // two readings are compared whole.
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// A 24-bit BMP as written by `clientshot`: rows top to bottom, 0xRRGGBB.
struct Shot {
    // Both stay 0 when the file could not be read, which is how callers recognise a failed load.
    int w = 0, h = 0;
    // Row after row without padding, the top row first, `w * h` entries in all.
    std::vector<uint32_t> px;
    // There is no bounds check: the caller must keep x below `w` and y below `h`, as `corner`
    // does.
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(w) + size_t(x)]; }
};

// Returns an empty shot instead of failing when the file is missing, cut short or has no positive
// size. Neither the signature nor the depth is checked, so it must be given 24-bit uncompressed
// files only.
Shot load_shot(const std::string& file) {
    Shot s;
    std::ifstream in(file, std::ios::binary);
    std::string f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file header of 14 bytes and the info header of 40 make 54; with that many present, the
    // header reads below stay inside the string.
    if (f.size() < 54) return s;
    // Reads a little-endian number by taking the highest byte first: the bytes 36 00 00 00 give
    // 0x36 = 54. The cast to `uint8_t` keeps bytes above 127 from being sign-extended into the
    // upper bits.
    auto get32 = [&](size_t o) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(f[o + size_t(i)]);
        return v;
    };
    // The BMP headers hold the offset of the pixel data at byte 10, the width at 18 and the height
    // at 22.
    uint32_t off = get32(10);
    int w = int(get32(18)), h = int(get32(22));
    // Stored rows are padded to a multiple of four bytes: 21 pixels take 63 bytes, and (63 + 3)
    // with the low two bits cleared is 64.
    size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    // The sign test comes first, so a stride computed from a negative width is never used. A
    // negative height, which marks a BMP stored top row first, is refused here too. `s` is still
    // empty at this point.
    if (w <= 0 || h <= 0 || off + stride * size_t(h) > f.size()) return s;
    s.w = w;
    s.h = h;
    s.px.resize(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The file holds the bottom row first, so y = 0 reads stored row h - 1 and the result
            // has the top row first.
            size_t o = off + size_t(h - 1 - y) * stride + size_t(x) * 3;
            // The three bytes of a pixel are stored blue, green, red; they are put together as
            // 0xRRGGBB so that tests can compare with constants such as 0xFFFFFF.
            s.px[size_t(y) * size_t(w) + size_t(x)] =
                (uint32_t(uint8_t(f[o + 2])) << 16) | (uint32_t(uint8_t(f[o + 1])) << 8) | uint8_t(f[o]);
        }
    return s;
}

// The value of the last `field "TITLE" NAME VALUE` line for NAME.
std::string field_value(const std::string& log, const std::string& name) {
    // The spaces on both sides make the whole name match, so asking for one field does not find a
    // longer name that merely contains it.
    std::string key = " " + name + " ", value;
    std::istringstream in(log);
    // The loop does not stop at the first match: each later line replaces the value, so a field
    // asked for before and after a command yields the later state. The result is empty when the
    // field was never logged.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("field ", 0) == 0)
            if (size_t p = line.find(key); p != std::string::npos) value = line.substr(p + key.size());
    return value;
}

// A text as the log quotes it.
std::string log_quoted(const std::string& text) {
    // Backslashes and double quotes each get a backslash in front, so `Z:\A.BMP` becomes
    // `"Z:\\A.BMP"`. The `field` lines give a name without this, so a name taken from there must
    // pass through here before it is looked for in a `dialog-text` line.
    std::string q = "\"";
    for (char c : text) q += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
    return q + "\"";
}

// The pixels of the top-left w x h corner of a shot.
std::vector<uint32_t> corner(const Shot& s, int w, int h) {
    // The corner is clipped to the shot, so a smaller shot gives fewer than w * h pixels and an
    // empty one gives none. Tests that loop over the result therefore check the shot's size first.
    std::vector<uint32_t> v;
    for (int y = 0; y < h && y < s.h; ++y)
        for (int x = 0; x < w && x < s.w; ++x) v.push_back(s.at(x, y));
    return v;
}

// ---- The slider dialog ----------------------------------------------------------------------------

struct SliderUse {
    // The menu command that opens the dialog for this use.
    int command;
    const char* caption;
    // The text expected in control 103; `high_label` is the one expected in control 104.
    const char* low_label;
    const char* high_label;
    // Both ends belong to the range, and 0 must lie within it because the slider is expected to
    // start there.
    int low, high;
};

class ViewerSliderUseTest : public ViewerDialogsTest, public ::testing::WithParamInterface<SliderUse> {};

// Caption, labels and range of each use; the value beside the slider follows
// it, clamped to the range, negative values shown as negative numbers.
TEST_P(ViewerSliderUseTest, CaptionLabelsRangeAndLiveValue) {
    const SliderUse& u = GetParam();
    std::string a = write_bmp24("a.bmp", 20, 10);
    // Control 101 is read once before the slider moves and again after each scroll: a small
    // negative value, then one far below and one far above every range used here. `press 2`
    // cancels, and only then do the two `field` lines run.
    std::string log =
        run("dialog text 101\ndialog text 103\ndialog text 104\n"
            "dialog scroll 102 -7\ndialog text 101\n"
            "dialog scroll 102 -500\ndialog text 101\n"
            "dialog scroll 102 500\ndialog text 101\n"
            "dialog press 2\n"
            "menu \"*\" " +
                std::to_string(u.command) + "\nfield \"*\" SliderXfer\nfield \"*\" UndoDib\nquit\n",
            a);
    EXPECT_TRUE(has(log, "dialog \"" + std::string(u.caption) + "\" -> 2")) << log;
    EXPECT_TRUE(has(log, "dialog-text 101 \"0\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 103 \"" + std::string(u.low_label) + "\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 104 \"" + std::string(u.high_label) + "\"")) << log;
    // Where the range starts at 0, the -7 is clamped and shows as "0"; the two ranges from -128
    // show it unchanged.
    EXPECT_TRUE(has(log, "dialog-text 101 \"" + std::to_string(u.low < 0 ? -7 : u.low) + "\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 101 \"" + std::to_string(u.low) + "\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 101 \"" + std::to_string(u.high) + "\"")) << log;
    // Cancel leaves the record as the command set it up.
    EXPECT_EQ(field_value(log, "SliderXfer"), std::to_string(u.low) + "," + std::to_string(u.high) + ",0") << log;
    // A cancelled dialog must not have taken an undo snapshot.
    EXPECT_EQ(field_value(log, "UndoDib"), "0") << log;
}

// The JPEG case is the one whose range does not reach below 0, so it covers the clamping of -7.
INSTANTIATE_TEST_SUITE_P(Uses, ViewerSliderUseTest,
                         ::testing::Values(SliderUse{104, "Adjust Brightness", "Darker", "Lighter", -128, 128},
                                           SliderUse{115, "Adjust Contrast", "Lower", "Higher", -128, 128},
                                           SliderUse{136, "Adjust JPEG Compression", "Low", "High", 0, 100}));

// The slider starts at 0 and not at the stored quality, so pressing OK at once replaces the 75 in
// the settings file with 0.
TEST_F(ViewerDialogsTest, JpegOptionsOkWithoutMovingStoresZero) {
    // The settings must be in place before `run`, so that there is an old value for OK to replace.
    write_file("VELMORAN.INI", "[JPEG Options]\r\nCompression=75\r\n");
    std::string a = write_bmp24("a.bmp", 20, 10);
    std::string log = run("dialog press 1\nmenu \"*\" 136\nfield \"*\" UndoDib\nquit\n", a);
    EXPECT_TRUE(has(log, "dialog \"Adjust JPEG Compression\" -> 1")) << log;
    std::string ini = read("VELMORAN.INI");
    EXPECT_TRUE(has(ini, "Compression=0")) << ini;
    // Makes sure that the old entry was replaced and not merely joined by a second one.
    EXPECT_FALSE(has(ini, "Compression=75")) << ini;
    // The image is not touched: no snapshot.
    EXPECT_EQ(field_value(log, "UndoDib"), "0") << log;
}

// No settings file is written beforehand, so the first run has to create both the section and the
// entry. The second run works in the same directory and finds that file.
TEST_F(ViewerDialogsTest, JpegOptionsWritesTheChosenValueAndCancelKeepsTheFile) {
    std::string a = write_bmp24("a.bmp", 20, 10);
    run("dialog scroll 102 73\ndialog press 1\nmenu \"*\" 136\nquit\n", a);
    std::string ini = read("VELMORAN.INI");
    EXPECT_TRUE(has(ini, "[JPEG Options]")) << ini;
    EXPECT_TRUE(has(ini, "Compression=73")) << ini;
    run("dialog scroll 102 5\ndialog press 2\nmenu \"*\" 136\nquit\n", a);
    // The whole file is compared, not just the entry: Cancel must leave every byte as the first
    // run wrote it, whatever the slider showed.
    EXPECT_EQ(read("VELMORAN.INI"), ini);
}

// Three shots are taken in one run: before the change, after OK, and after command 120, which is
// Undo. The menu state is logged between the last two, while there is something to undo.
TEST_F(ViewerDialogsTest, BrightnessFullThenUndoBringsTheImageBack) {
    std::string a = write_bmp24("a.bmp", 40, 60);
    std::string log =
        run("clientshot \"*\" " + path("before.bmp") +
                "\ndialog scroll 102 128\ndialog press 1\nmenu \"*\" 104\nclientshot \"*\" " + path("bright.bmp") +
                "\nmenustate \"*\"\nmenu \"*\" 120\nclientshot \"*\" " + path("undone.bmp") + "\nquit\n",
            a);
    EXPECT_TRUE(has(log, "dialog \"Adjust Brightness\" -> 1")) << log;
    EXPECT_TRUE(has(log, "item 120 enabled")) << log;
    Shot before = load_shot(path("before.bmp")), bright = load_shot(path("bright.bmp")),
         undone = load_shot(path("undone.bmp"));
    // A shot that failed to load has size 0 x 0. Stopping here keeps the comparisons below from
    // working on a `before` corner with too few pixels.
    ASSERT_GE(before.w, 40);
    ASSERT_GE(before.h, 20);
    // Brightness +128 adds 256 to every component: the picture is white.
    for (uint32_t p : corner(bright, 40, 20)) ASSERT_EQ(p, 0xFFFFFFu);
    // Shows that the picture was not white to begin with, so the white above comes from the
    // command.
    EXPECT_NE(corner(before, 40, 20), corner(bright, 40, 20));
    EXPECT_EQ(corner(before, 40, 20), corner(undone, 40, 20));
}

TEST_F(ViewerDialogsTest, ContrastLowestFlattensToMiddleGray) {
    std::string a = write_bmp24("a.bmp", 40, 60);
    std::string log = run(
        "dialog scroll 102 -128\ndialog press 1\nmenu \"*\" 115\nclientshot \"*\" " + path("flat.bmp") + "\nquit\n", a);
    EXPECT_TRUE(has(log, "dialog \"Adjust Contrast\" -> 1")) << log;
    Shot flat = load_shot(path("flat.bmp"));
    // `load_shot` sets the width only together with a positive height, so this also guarantees
    // that the loop below has pixels to look at.
    ASSERT_GE(flat.w, 40);
    // Contrast -128 with brightness 0: gain 0 about the middle, 128 everywhere.
    for (uint32_t p : corner(flat, 40, 20)) ASSERT_EQ(p, 0x808080u);
}

// Command 103 zooms in one step before the brightness dialog is opened, so the adjustment is made
// with the zoomed view showing.
TEST_F(ViewerDialogsTest, BrightnessKeepsAZoomedWindowZoomed) {
    std::string a = write_bmp24("a.bmp", 40, 60);
    std::string log = run("menu \"*\" 103\nclientshot \"*\" " + path("zoomed.bmp") +
                              "\ndialog scroll 102 128\ndialog press 1\nmenu \"*\" 104\nfield \"*\" Zoomed\n"
                              "field \"*\" ZoomWidth\nfield \"*\" ZoomFactor\nclientshot \"*\" " +
                              path("after.bmp") + "\nquit\n",
                          a);
    EXPECT_EQ(field_value(log, "Zoomed"), "1") << log;
    // 40 pixels at a factor of 1.20 are 48, so the view has kept its zoomed width.
    EXPECT_EQ(field_value(log, "ZoomWidth"), "48") << log;
    EXPECT_EQ(field_value(log, "ZoomFactor"), "1.20") << log;
    Shot zoomed = load_shot(path("zoomed.bmp")), after = load_shot(path("after.bmp"));
    ASSERT_GE(after.w, 20);
    ASSERT_GE(after.h, 20);
    // A picture that is white throughout stays white when enlarged, so exact colours can be
    // checked in the zoomed view as well.
    for (uint32_t p : corner(after, 20, 20)) ASSERT_EQ(p, 0xFFFFFFu);
    EXPECT_NE(corner(zoomed, 20, 20), corner(after, 20, 20));
}

// The slider is moved to 100 before Cancel, so a value that was applied regardless would show in
// the pixels.
TEST_F(ViewerDialogsTest, BrightnessCancelledTakesNoSnapshot) {
    std::string a = write_bmp24("a.bmp", 40, 60);
    std::string log = run("clientshot \"*\" " + path("before.bmp") +
                              "\ndialog scroll 102 100\ndialog press 2\nmenu \"*\" 104\nfield \"*\" UndoDib\n"
                              "menustate \"*\"\nclientshot \"*\" " +
                              path("after.bmp") + "\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "dialog \"Adjust Brightness\" -> 2")) << log;
    EXPECT_EQ(field_value(log, "UndoDib"), "0") << log;
    // Nothing was changed earlier in this window, so Undo could be enabled only if the dialog had
    // taken a snapshot.
    EXPECT_TRUE(has(log, "item 120 grey")) << log;
    EXPECT_EQ(corner(load_shot(path("before.bmp")), 40, 20), corner(load_shot(path("after.bmp")), 40, 20));
}

// ---- File Info -------------------------------------------------------------------------------------

struct InfoCase {
    int bits;
    // Kept as text because it is compared with what control 105 shows: 2 to the power of `bits`
    // for pictures with a colour table, "0" for 24 bits.
    const char* palette_entries;
};

class ViewerFileInfoTest : public ViewerDialogsTest, public ::testing::WithParamInterface<InfoCase> {};

// The width of 21 and the height of 13 differ, so exchanged values would be noticed. The bit depth
// decides which of the two writers makes the picture.
TEST_P(ViewerFileInfoTest, ShowsNameSizeDepthAndPaletteEntries) {
    const InfoCase& c = GetParam();
    std::string a = c.bits == 24 ? write_bmp24("a.bmp", 21, 13) : write_bmp_pal("a.bmp", 21, 13, c.bits);
    // The name is read from the window first, because the dialog is expected to show it exactly as
    // the viewer holds it, which need not be the path given to `run`.
    std::string log =
        run("field \"*\" FileName\ndialog text 101\ndialog text 102\ndialog text 103\n"
            "dialog text 104\ndialog text 105\ndialog press 1\nmenu \"*\" 101\nquit\n",
            a);
    EXPECT_TRUE(has(log, "dialog \"Image Information\" -> 1")) << log;
    std::string name = field_value(log, "FileName");
    // With an empty name the check of control 101 would only look for a pair of quotes.
    ASSERT_FALSE(name.empty()) << log;
    EXPECT_TRUE(has(log, "dialog-text 101 " + log_quoted(name))) << log;
    EXPECT_TRUE(has(log, "dialog-text 102 \"21\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 103 \"13\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 104 \"" + std::to_string(c.bits) + "\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 105 \"" + std::string(c.palette_entries) + "\"")) << log;
}

INSTANTIATE_TEST_SUITE_P(Depths, ViewerFileInfoTest,
                         ::testing::Values(InfoCase{1, "2"}, InfoCase{4, "16"}, InfoCase{8, "256"}, InfoCase{24, "0"}));

// Command 112 turns the 30 x 20 picture into 640 x 480. The dialog opened afterwards must report
// the image as it now is, not the size in the file.
TEST_F(ViewerDialogsTest, FileInfoAfterFixedResizeShowsTheLibrarysSize) {
    std::string a = write_bmp24("a.bmp", 30, 20);
    std::string log = run("menu \"*\" 112\ndialog text 102\ndialog text 103\nmenu \"*\" 101\nquit\n", a);
    EXPECT_TRUE(has(log, "dialog-text 102 \"640\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 103 \"480\"")) << log;
}

// A file that does not load leaves a window without an image: both dialogs
// answer with the message instead, and the adjustments do nothing; the JPEG
// quality, a setting of the program, can still be chosen.
TEST_F(ViewerDialogsTest, WindowWithoutImageAnswersNoBmpLoaded) {
    // The text begins with the two signature letters of a BMP but is only 22 bytes long, too short
    // for the headers.
    std::string bad = write_file("bad.bmp", "BM not a bitmap at all");
    // Commands 101 and 114 should each bring the message, 104 and 115 nothing. `press 1` is queued
    // only after these four, so it is there for the JPEG dialog that 136 opens.
    std::string log =
        run("menu \"*\" 101\nmenu \"*\" 114\nmenu \"*\" 104\nmenu \"*\" 115\n"
            "dialog press 1\nmenu \"*\" 136\nquit\n",
            bad);
    EXPECT_FALSE(has(log, "Adjust Brightness")) << log;
    EXPECT_FALSE(has(log, "Adjust Contrast")) << log;
    EXPECT_TRUE(has(log, "dialog \"Adjust JPEG Compression\" -> 1")) << log;
    EXPECT_TRUE(has(read("VELMORAN.INI"), "Compression=0"));
    ASSERT_TRUE(has(log, "Unable to load file..")) << log;
    // The space after MB_OK is part of the search, so a box with further flags would not match.
    // The second search starts one character later and must find another box, one for each of the
    // two dialogs.
    size_t first = log.find("box \"ERROR\" \"No BMP is loaded!\" MB_OK ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("box \"ERROR\" \"No BMP is loaded!\" MB_OK ", first + 1), std::string::npos) << log;
    EXPECT_FALSE(has(log, "dialog \"Image Information\"")) << log;
    EXPECT_FALSE(has(log, "dialog \"Resize Image\"")) << log;
}

// ---- Resize Custom -----------------------------------------------------------------------------------

TEST_F(ViewerDialogsTest, ResizeCustomZeroKeepsTheCurrentSize) {
    std::string a = write_bmp24("a.bmp", 64, 48);
    // The first group of `dialog` lines belongs to the resize dialog, the second to File Info,
    // which shows the size after the resize. `ViewWidth` is logged again after Undo.
    std::string log =
        run("field \"*\" FileName\ndialog text 106\ndialog text 107\ndialog text 108\n"
            "dialog text 109\ndialog text 110\ndialog set 109 \"32\"\ndialog press 1\n"
            "menu \"*\" 114\nfield \"*\" ViewWidth\nfield \"*\" ViewHeight\n"
            "dialog text 102\ndialog text 103\nmenu \"*\" 101\nmenu \"*\" 120\n"
            "field \"*\" ViewWidth\nquit\n",
            a);
    EXPECT_TRUE(has(log, "dialog \"Resize Image\" -> 1")) << log;
    EXPECT_TRUE(has(log, "dialog-text 106 " + log_quoted(field_value(log, "FileName")))) << log;
    EXPECT_TRUE(has(log, "dialog-text 107 \"64\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 108 \"48\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 109 \"0\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 110 \"0\"")) << log;
    // `field_value` would give only the last `ViewWidth`, the one after Undo, so the log itself is
    // searched. The line end in the text keeps 32 from matching the start of a longer number.
    EXPECT_TRUE(has(log, " ViewWidth 32\n")) << log;
    EXPECT_TRUE(has(log, " ViewHeight 48\n")) << log;
    // The library's image has the new size, and Undo brings the old one back.
    EXPECT_TRUE(has(log, "dialog-text 102 \"32\"")) << log;
    EXPECT_TRUE(has(log, "dialog-text 103 \"48\"")) << log;
    EXPECT_EQ(field_value(log, "ViewWidth"), "64") << log;
}

// A dollar sign marks a hexadecimal number: `$50` is 5 * 16 = 80. The height of 1060 is the
// highest that its field accepts.
TEST_F(ViewerDialogsTest, ResizeCustomBothSizes) {
    std::string a = write_bmp24("a.bmp", 64, 48);
    std::string log =
        run("dialog set 109 \"$50\"\ndialog set 110 \"1060\"\ndialog press 1\nmenu \"*\" 114\n"
            "field \"*\" ViewWidth\nfield \"*\" ViewHeight\nfield \"*\" ResizeXfer\nquit\n",
            a);
    EXPECT_EQ(field_value(log, "ViewWidth"), "80") << log;
    EXPECT_EQ(field_value(log, "ViewHeight"), "1060") << log;
    // The record holds the converted numbers, the width first, and not the texts as typed.
    EXPECT_EQ(field_value(log, "ResizeXfer"), "80,1060") << log;
}

// A case fills one field only; the other keeps its starting 0, which is accepted.
struct NumCase {
    int field;  // 109 width, 110 height
    const char* text;
    int accepted_as;  // -1: refused with the range message
};

class ViewerNumEditTest : public ViewerDialogsTest, public ::testing::WithParamInterface<NumCase> {};

// OK with one field filled: an accepted number closes the dialog and is
// transferred; anything else brings the range message, the dialog stays and
// (the queued actions ending) is then closed with Esc.
TEST_P(ViewerNumEditTest, AcceptsNumbersInRangeOnly) {
    const NumCase& c = GetParam();
    std::string a = write_bmp24("a.bmp", 64, 48);
    // The text goes between quotes in the script, so the blanks at the start of " 42" and at the
    // end of "42 " are part of the case.
    std::string log = run("dialog set " + std::to_string(c.field) + " \"" + c.text +
                              "\"\ndialog press 1\nmenu \"*\" 114\nfield \"*\" ResizeXfer\nquit\n",
                          a);
    // The two fields differ in their upper limit only, and the message names the limit of the
    // field that was refused.
    std::string range = c.field == 109 ? "Number must be between 0 and 1280" : "Number must be between 0 and 1060";
    if (c.accepted_as >= 0) {
        EXPECT_TRUE(has(log, "dialog \"Resize Image\" -> 1")) << log;
        EXPECT_FALSE(has(log, "Data error")) << log;
        // The field that was not filled transfers 0: `$100` as the width gives "256,0", and 1060
        // as the height gives "0,1060".
        std::string w = c.field == 109 ? std::to_string(c.accepted_as) : "0";
        std::string h = c.field == 110 ? std::to_string(c.accepted_as) : "0";
        EXPECT_EQ(field_value(log, "ResizeXfer"), w + "," + h) << log;
    } else {
        EXPECT_TRUE(has(log, "box \"Data error\" \"" + range + "\" MB_OK|MB_ICONEXCLAMATION")) << log;
        EXPECT_TRUE(has(log, "dialog \"Resize Image\" -> 2")) << log;
        // A refused text must not reach the record, not even in part.
        EXPECT_EQ(field_value(log, "ResizeXfer"), "0,0") << log;
    }
}

// The limits belong to the range: 1280 and 1060 pass, 1281 and 1061 do not. Blanks may lead but
// not follow, and a sign must stand before the dollar sign, directly against what comes next.
// "-$10" is well formed but means -16, so it is the range that refuses it.
INSTANTIATE_TEST_SUITE_P(Texts, ViewerNumEditTest,
                         ::testing::Values(NumCase{109, "320", 320}, NumCase{109, "$100", 256}, NumCase{109, "$1f", 31},
                                           NumCase{109, " 42", 42}, NumCase{109, "  +42", 42}, NumCase{109, "-0", 0},
                                           NumCase{109, "1280", 1280}, NumCase{110, "1060", 1060}, NumCase{109, "0", 0},
                                           NumCase{109, "1281", -1}, NumCase{110, "1061", -1}, NumCase{109, "-5", -1},
                                           NumCase{109, "", -1}, NumCase{109, "42x", -1}, NumCase{109, "42 ", -1},
                                           NumCase{109, "+", -1}, NumCase{109, "$", -1}, NumCase{109, "$-5", -1},
                                           NumCase{109, "- 5", -1}, NumCase{109, "4.5", -1}, NumCase{109, "$1G", -1},
                                           NumCase{109, "-$10", -1}, NumCase{109, "99999", -1}));

// The conversion itself, with texts longer than the five characters a field
// takes: the signed 32-bit range and what may follow the digits.
TEST(ViewerNumberText, SignedThirtyTwoBitRule) {
    struct Case {
        const char* text;
        bool ok;
        // Looked at only when `ok` is true; the 0 in the refused rows is a filler.
        int32_t value;
    };
    // The sign counts in the range check: `$80000000` is 2147483648 and one too large, while with
    // a minus it is exactly INT32_MIN. `$FFFFFFFF` must not wrap to -1, nor 4294967296 to 0.
    // Leading zeros do not use up the range, and "   -$1a" is -(16 + 10) = -26.
    const Case cases[] = {
        {"2147483647", true, INT32_MAX},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"4294967296", false, 0},
        {"$7FFFFFFF", true, INT32_MAX},
        {"-$80000000", true, INT32_MIN},
        {"$80000000", false, 0},
        {"$FFFFFFFF", false, 0},
        {"$100000000", false, 0},
        {"99999999999999999999", false, 0},
        {"   -$1a", true, -26},
        {"\t+7", true, 7},
        {"0000000000000000042", true, 42},
        {"0000000000000000042x", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"+-1", false, 0},
        {"$$1", false, 0},
        {"1 ", false, 0},
        {"0x10", false, 0},
        {"$abcdef", true, 0xABCDEF},
    };
    for (const Case& c : cases) {
        // No case expects this value, so a call that reports success without storing a number is
        // noticed.
        int32_t v = -12345;
        EXPECT_EQ(viewer::parse_number(c.text, &v), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(v, c.value) << '"' << c.text << '"';
        }
    }
}

// The width is asked first; after its refusal its text is selected and it
// has the focus, even when the focus was in the other field.
TEST_F(ViewerDialogsTest, RefusedFieldIsSelectedAndFocused) {
    std::string a = write_bmp24("a.bmp", 64, 48);
    // OK is pressed three times: the first is refused for the width, the second for the height
    // once the width is 100, and the third closes the dialog. Each refused field is read before it
    // gets a new text, while its selection still shows.
    std::string log =
        run("dialog set 109 \"1281\"\ndialog set 110 \"2000\"\ndialog press 1\ndialog text 109\n"
            "dialog set 109 \"100\"\ndialog press 1\ndialog text 110\n"
            "dialog set 110 \"50\"\ndialog press 1\nmenu \"*\" 114\n"
            "field \"*\" ViewWidth\nfield \"*\" ViewHeight\nquit\n",
            a);
    size_t w = log.find("\"Number must be between 0 and 1280\""), h = log.find("\"Number must be between 0 and 1060\"");
    // Both positions must be real before they are compared: `npos` is the largest value, so a
    // missing height message would otherwise count as coming later.
    ASSERT_NE(w, std::string::npos) << log;
    ASSERT_NE(h, std::string::npos) << log;
    EXPECT_LT(w, h);
    // The selection from 0 to 4 covers all four characters, so typing would replace the refused
    // number.
    EXPECT_TRUE(has(log, "dialog-text 109 \"1281\" sel=0,4 focus=1")) << log;
    EXPECT_TRUE(has(log, "dialog-text 110 \"2000\" sel=0,4 focus=1")) << log;
    EXPECT_TRUE(has(log, "dialog \"Resize Image\" -> 1")) << log;
    EXPECT_EQ(field_value(log, "ViewWidth"), "100") << log;
    EXPECT_EQ(field_value(log, "ViewHeight"), "50") << log;
}

// Closing the dialog without OK ends zoom mode, but neither resizes the
// image nor replaces the snapshot of the change before.
TEST_F(ViewerDialogsTest, ResizeClosedWithoutOkChangesNothing) {
    std::string a = write_bmp24("a.bmp", 40, 60);
    // Command 133 flips the picture and so leaves a snapshot, and 103 zooms in. A width of 20 is
    // then typed, but no button press is queued, so the dialog ends without OK.
    std::string log = run("clientshot \"*\" " + path("before.bmp") +
                              "\nmenu \"*\" 133\nmenu \"*\" 103\n"
                              "dialog set 109 \"20\"\nmenu \"*\" 114\nfield \"*\" Zoomed\nfield \"*\" ViewWidth\n"
                              "menustate \"*\"\nmenu \"*\" 120\nclientshot \"*\" " +
                              path("undone.bmp") + "\nquit\n",
                          a);
    EXPECT_TRUE(has(log, "dialog \"Resize Image\" -> 2")) << log;
    EXPECT_EQ(field_value(log, "Zoomed"), "0") << log;
    // Neither the 20 typed in the dialog nor the 48 of the zoomed view: the picture has its own
    // width again.
    EXPECT_EQ(field_value(log, "ViewWidth"), "40") << log;
    // The snapshot still available here is the one taken by the flip.
    EXPECT_TRUE(has(log, "item 120 enabled")) << log;
    // Undo brings back the picture from before the flip.
    EXPECT_EQ(corner(load_shot(path("before.bmp")), 40, 20), corner(load_shot(path("undone.bmp")), 40, 20));
}

}  // namespace
