// The viewer's Open, Save As and Copy To, driven headless; the files written
// are decoded with the library and checked with peer tools.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing.h"
#include "velmrn.h"
#include "viewer_run.h"

namespace {

using testing_support::has;
using testing_support::Rgb;

// Synthetic pictures: every pixel's colour follows from its place, so any
// part of the picture can be predicted.
uint32_t rgb24_at(int x, int y) {
    return uint32_t((x * 5) & 255) << 16 | uint32_t((y * 3) & 255) << 8 | uint32_t((x ^ y) & 255);
}
uint32_t palette8(int i) { return uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t((i * 7) & 255); }
int index8_at(int x, int y) { return (x + 3 * y) & 255; }
int index1_at(int x, int y) { return (x / 3 + y / 2) & 1; }

uint32_t color_at(int bits, int x, int y) {
    if (bits == 24) return rgb24_at(x, y);
    if (bits == 8) return palette8(index8_at(x, y));
    return index1_at(x, y) ? 0xFFFFFFu : 0;
}

// The part (x0, y0, w, h) of a synthetic picture as RGB rows, top first.
Rgb expected_part(int bits, int x0, int y0, int w, int h) {
    Rgb r;
    r.width = w;
    r.height = h;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            uint32_t c = color_at(bits, x, y);
            r.pixels.push_back(uint8_t(c >> 16));
            r.pixels.push_back(uint8_t(c >> 8));
            r.pixels.push_back(uint8_t(c));
        }
    return r;
}

// A BMP file of a synthetic picture of 1, 8 or 24 bits.
std::string synthetic_bmp(int w, int h, int bits) {
    std::vector<uint32_t> table;
    for (int i = 0; bits <= 8 && i < 1 << bits; ++i) table.push_back(bits == 8 ? palette8(i) : (i ? 0xFFFFFFu : 0));
    return testing_support::painted_bmp(
        w, h, bits,
        [bits](int x, int y) {
            return bits == 24 ? rgb24_at(x, y) : uint32_t(bits == 8 ? index8_at(x, y) : index1_at(x, y));
        },
        table);
}

int count_of(const std::string& log, const std::string& text) {
    int n = 0;
    for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
    return n;
}

// The value a `field "*" NAME` line logged (the last one), or "".
std::string field_value(const std::string& log, const std::string& name) {
    std::string key = "\" " + name + " ", value;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t p = line.find(key);
        if (line.rfind("field ", 0) == 0 && p != std::string::npos) value = line.substr(p + key.size());
    }
    return value;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

class ViewerFilesTest : public testing_support::ViewerRun {
protected:
    std::string picture(const std::string& name, int w, int h, int bits) {
        return write_file(name, synthetic_bmp(w, h, bits));
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
};

// A 1-bit synthetic picture as a fax TIFF of 1728-pixel rows holds it: the
// picture at the left, white beyond.
Rgb fax_width_part(int w, int h) {
    Rgb part = expected_part(1, 0, 0, w, h), r{1728, h, std::vector<uint8_t>(size_t(1728) * size_t(h) * 3, 255)};
    for (int y = 0; y < h; ++y)
        std::copy_n(part.pixels.begin() + ptrdiff_t(y) * w * 3, w * 3, r.pixels.begin() + ptrdiff_t(y) * 1728 * 3);
    return r;
}

// ---- Save As: the filter decides the save type and the depths refused ----------------------------

struct SaveAsCase {
    const char* label;
    int bits;
    int filter;
    const char* typed;    // the name typed in the dialog
    const char* written;  // the file expected, or "" when nothing is written
    int file_type;        // the library's detection of the written file
    const char* box;      // the one message expected, or ""
};

class ViewerSaveAsTest : public ViewerFilesTest, public ::testing::WithParamInterface<SaveAsCase> {};

TEST_P(ViewerSaveAsTest, WritesOrRefusesAsTheFilterSays) {
    const SaveAsCase& c = GetParam();
    std::string src = picture("a.bmp", 40, 30, c.bits);
    std::string log =
        run(std::string("file \"") + c.typed + "\" " + std::to_string(c.filter) + "\nmenu \"*\" 131\nquit\n", src);
    ASSERT_TRUE(has(log, "filedialog save " + std::to_string(c.filter))) << log;
    if (*c.box) {
        EXPECT_TRUE(has(log, std::string("\"") + c.box + "\" MB_OK|MB_ICONSTOP")) << log;
        EXPECT_EQ(count_of(log, "box "), 1) << log;
    } else {
        EXPECT_EQ(count_of(log, "box "), 0) << log;
    }
    if (!*c.written) {
        EXPECT_FALSE(exists(path(c.typed))) << log;
        return;
    }
    std::string out = path(c.written);
    ASSERT_TRUE(exists(out)) << log;
    EXPECT_EQ(IMGLOW_GET_FILETYPE(out.c_str()), c.file_type);
    EXPECT_EQ(testing_support::load_rgb(out),
              c.filter == 12 ? fax_width_part(40, 30) : expected_part(c.bits, 0, 0, 40, 30));
}

INSTANTIATE_TEST_SUITE_P(
    Filters, ViewerSaveAsTest,
    ::testing::Values(SaveAsCase{"JpegFilterNoExtensionGivesBmp", 24, 9, "x", "x.bmp", IMG_TYPE_BMP, ""},
                      SaveAsCase{"BmpFilterGifNameGivesGif", 8, 1, "x.gif", "x.gif", IMG_TYPE_GIF, ""},
                      SaveAsCase{"G3FilterBmpNameGivesTiff", 1, 12, "x.bmp", "x.bmp", IMG_TYPE_TIFF, ""},
                      SaveAsCase{"TifCompressed", 8, 11, "x.tif", "x.tif", IMG_TYPE_TIFF, ""},
                      SaveAsCase{"BmpCompressed", 8, 10, "x.bmp", "x.bmp", IMG_TYPE_BMP, ""},
                      SaveAsCase{"PngFilter", 24, 14, "x.png", "x.png", IMG_TYPE_PNG, ""},
                      SaveAsCase{"PnmFilterGrayName", 8, 15, "x.pgm", "x.pgm", IMG_TYPE_PNM, ""},
                      SaveAsCase{"GifRefuses24Bits", 24, 3, "x.gif", "", 0, "Cannot Save File in this Format"},
                      SaveAsCase{"GifRefuses1Bit", 1, 3, "x.gif", "", 0, "Cannot Save File in this Format"},
                      SaveAsCase{"G4Refuses8Bits", 8, 13, "x.tif", "", 0, "Cannot Save File in this Format"},
                      SaveAsCase{"BmpCompressedRefuses24Bits", 24, 10, "x.bmp", "", 0,
                                 "Cannot Save File in this Format"},
                      SaveAsCase{"TgaRefuses1Bit", 1, 5, "x.tga", "", 0, "Cannot Save File in this Format"},
                      SaveAsCase{"WpgRefuses24Bits", 24, 6, "x.wpg", "", 0, "Cannot Save File in this Format"},
                      // Let through by the filter, refused by the writer: a failed save.
                      SaveAsCase{"RunLengthBmpOf1BitFails", 1, 10, "x.bmp", "", 0, "Unable to Save File"},
                      SaveAsCase{"UnknownExtensionFails", 24, 1, "x.jpeg", "", 0, "Unable to Save File"}),
    [](const ::testing::TestParamInfo<SaveAsCase>& i) { return std::string(i.param.label); });

// The compression inside the TIFF files the fax and LZW filters write.
TEST_F(ViewerFilesTest, TiffFiltersWriteTheirCompression) {
    if (!testing_support::have_program("tiffinfo")) GTEST_SKIP() << "tiffinfo is not installed";
    std::string mono = picture("m.bmp", 40, 30, 1);
    std::string log =
        run("file \"g3.bmp\" 12\nmenu \"*\" 131\nfile \"g4.tif\" 13\nmenu \"*\" 131\n"
            "file \"lzw.tif\" 11\nmenu \"*\" 131\nquit\n",
            mono);
    const std::pair<const char*, const char*> want[] = {{"g3.bmp", "Compression Scheme: CCITT Group 3"},
                                                        {"g4.tif", "Compression Scheme: CCITT Group 4"},
                                                        {"lzw.tif", "Compression Scheme: LZW"}};
    for (const auto& [name, compression] : want) {
        std::string info;
        testing_support::run("tiffinfo " + path(name) + " 2>&1", &info);
        EXPECT_TRUE(has(info, compression)) << name << "\n" << info << log;
        Rgb want_rgb = std::string(name) == "g3.bmp" ? fax_width_part(40, 30) : expected_part(1, 0, 0, 40, 30);
        EXPECT_EQ(testing_support::load_rgb(path(name)), want_rgb) << name;
        EXPECT_EQ(testing_support::peer_decode(path(name), "tiff"), want_rgb) << name;
    }
}

TEST_F(ViewerFilesTest, SaveAsTiffOntoExistingTiffAddsAPage) {
    std::string src = picture("a.bmp", 40, 30, 24);
    std::string log =
        run("file \"x.tif\" 2\nmenu \"*\" 131\nanswer Yes\nfile \"x.tif\" 2\nmenu \"*\" 131\nquit\n", src);
    EXPECT_TRUE(has(log, "already exists.\\r\\nDo you want to replace it?\" MB_YESNO|MB_ICONEXCLAMATION -> Yes"))
        << log;
    std::string info;
    ASSERT_EQ(testing_support::run("identify " + path("x.tif") + " 2>/dev/null", &info), 0) << log;
    EXPECT_EQ(count_of(info, " TIFF "), 2) << info;
    std::string raw;
    ASSERT_EQ(testing_support::run("convert '" + path("x.tif") + "[1]' -depth 8 rgb:- 2>/dev/null", &raw), 0);
    Rgb page1{40, 30, std::vector<uint8_t>(raw.begin(), raw.end())};
    EXPECT_EQ(page1, expected_part(24, 0, 0, 40, 30));
}

TEST_F(ViewerFilesTest, SaveAsKeepsTheWindowsNameAndTitle) {
    std::string src = picture("a.bmp", 40, 30, 24);
    std::string log =
        run("field \"*\" FileName\nfile \"x.pcx\" 4\nmenu \"*\" 131\nfield \"*\" FileName\nwindows\nquit\n", src);
    EXPECT_TRUE(exists(path("x.pcx"))) << log;
    EXPECT_FALSE(has(log, "title ")) << log;
    std::string before = log.substr(0, log.find("filedialog"));
    EXPECT_EQ(field_value(before, "FileName"), field_value(log, "FileName")) << log;
}

TEST_F(ViewerFilesTest, CancelledDialogsChangeNothing) {
    std::string src = picture("a.bmp", 40, 30, 24);
    std::string log =
        run("file cancel\nmenu \"*\" 131\nfile cancel\nmenu \"*\" 116\nfile cancel\nmenu \"*\" 24330\n"
            "field \"*\" ImgHandle\nfield \"*\" ViewWidth\nquit\n",
            src);
    EXPECT_EQ(count_of(log, "-> cancel"), 3) << log;
    EXPECT_EQ(count_of(log, "box "), 0) << log;
    EXPECT_NE(field_value(log, "ImgHandle").substr(0, 1), "-") << log;
    EXPECT_EQ(field_value(log, "ViewWidth"), "40") << log;
}

// ---- The JPEG quality from the settings file -------------------------------------------------------

// The same picture saved by the library itself at a known quality.
std::vector<uint8_t> library_jpeg(const std::string& src, int quality) {
    int16_t h = IMG_DECOMPRESS_BITMAP(src.c_str());
    if (h < 0) return {};
    std::string out = testing_support::temp_path("q" + std::to_string(quality) + ".jpg");
    IMGLOW_SET_COMP_QUALITY(int16_t(quality));
    int16_t r = IMG_SAVE_BITMAP(h, out.c_str(), IMG_TYPE_JPEG);
    IMG_DELETE_BITMAP(h);
    return r < 0 ? std::vector<uint8_t>{} : testing_support::read_file(out);
}

TEST_F(ViewerFilesTest, JpegSaveUsesQuality50WithoutSettingsFile) {
    std::string src = picture("a.bmp", 64, 48, 24);
    ASSERT_FALSE(exists(path("VELMORAN.INI")));
    std::string log = run("file \"x.jpg\" 9\nmenu \"*\" 131\nquit\n", src);
    std::vector<uint8_t> got = testing_support::read_file(path("x.jpg"));
    ASSERT_FALSE(got.empty()) << log;
    EXPECT_EQ(got, library_jpeg(src, 50));
    EXPECT_NE(got, library_jpeg(src, 10));
}

TEST_F(ViewerFilesTest, JpegSaveAndCopyToReadTheStoredQuality) {
    std::string src = picture("a.bmp", 64, 48, 24);
    write_file("VELMORAN.INI", "[JPEG Options]\nCompression=10\n");
    std::string log = run("file \"x.jpg\" 9\nmenu \"*\" 131\nfile \"y.jpg\" 9\nmenu \"*\" 116\nquit\n", src);
    std::vector<uint8_t> q10 = library_jpeg(src, 10);
    ASSERT_FALSE(q10.empty());
    EXPECT_EQ(testing_support::read_file(path("x.jpg")), q10) << log;
    EXPECT_EQ(testing_support::read_file(path("y.jpg")), q10) << log;
}

// ---- Copy To ---------------------------------------------------------------------------------------

TEST_F(ViewerFilesTest, CopyToWithoutSelectionWritesTheWholeImage) {
    for (int bits : {24, 8, 1}) {
        std::string src = picture("a" + std::to_string(bits) + ".bmp", 40, 30, bits);
        std::string name = "c" + std::to_string(bits) + ".bmp";
        std::string log = run("file \"" + name + "\" 1\nmenu \"*\" 116\nquit\n", src);
        EXPECT_EQ(count_of(log, "box "), 0) << log;
        EXPECT_EQ(testing_support::load_rgb(path(name)), expected_part(bits, 0, 0, 40, 30)) << bits << "\n" << log;
        EXPECT_EQ(testing_support::peer_decode(path(name)), expected_part(bits, 0, 0, 40, 30)) << bits;
    }
}

TEST_F(ViewerFilesTest, CopyToReplacesAnExistingFileWithoutAsking) {
    std::string src = picture("a.bmp", 40, 30, 24);
    write_file("c.bmp", "old contents");
    std::string log = run("file \"c.bmp\" 1\nmenu \"*\" 116\nquit\n", src);
    EXPECT_EQ(count_of(log, "box "), 0) << log;
    EXPECT_EQ(testing_support::load_rgb(path("c.bmp")), expected_part(24, 0, 0, 40, 30));
}

// The clip of a palette picture has the screen's depth, and the refusals go by
// the depth written: on a true-colour screen an 8-bit picture's clip is 24
// bits, which GIF cannot hold, so the existing file is left as it was instead
// of being truncated by a writer that then refuses; on a 256-colour screen
// the clip keeps 8 bits and the GIF is written.
TEST_F(ViewerFilesTest, CopyToRefusesByTheDepthOfTheClip) {
    std::string src = picture("a.bmp", 40, 30, 8);
    write_file("c.gif", "keep");
    std::string log = run("file \"c.gif\" 3\nmenu \"*\" 116\nquit\n", src, "1024x768x24");
    EXPECT_TRUE(has(log, "\"Cannot Save File in this Format\" MB_OK|MB_ICONSTOP")) << log;
    EXPECT_EQ(count_of(log, "box "), 1) << log;
    std::vector<uint8_t> kept = testing_support::read_file(path("c.gif"));
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");

    log = run("file \"d.gif\" 3\nmenu \"*\" 116\nquit\n", src, "1024x768x8");
    EXPECT_EQ(count_of(log, "box "), 0) << log;
    EXPECT_EQ(IMGLOW_GET_FILETYPE(path("d.gif").c_str()), IMG_TYPE_GIF) << log;
    EXPECT_EQ(testing_support::load_rgb(path("d.gif")), expected_part(8, 0, 0, 40, 30));
}

// ---- Open ------------------------------------------------------------------------------------------

// Open keeps its own size allowances: one frame width across and the
// caption-and-frame height down, so the new picture shows with scroll bars.
TEST_F(ViewerFilesTest, OpenLoadsIntoTheWindowWithItsOwnSizingRule) {
    std::string a = picture("a.bmp", 40, 30, 24);
    picture("b.bmp", 120, 90, 8);
    std::string log =
        run("windows\nfile \"b.bmp\" 1\nmenu \"*\" 24330\nfield \"*\" FileName\nfield \"*\" ViewWidth\n"
            "field \"*\" ViewHeight\nfield \"*\" BitsPerPixel\nfield \"*\" FrameWidth\n"
            "field \"*\" CaptionFrameHeight\nfield \"*\" CascadeCount\nwindows\nquit\n",
            a);
    EXPECT_TRUE(has(log, "filedialog open 1 ")) << log;
    EXPECT_TRUE(has(log, "-> \"B.BMP\"")) << log;
    EXPECT_EQ(field_value(log, "FileName"), "B.BMP") << log;
    EXPECT_EQ(field_value(log, "ViewWidth"), "120");
    EXPECT_EQ(field_value(log, "ViewHeight"), "90");
    EXPECT_EQ(field_value(log, "BitsPerPixel"), "8");
    EXPECT_EQ(field_value(log, "CascadeCount"), "1");
    int fw = std::stoi(field_value(log, "FrameWidth")), cfh = std::stoi(field_value(log, "CaptionFrameHeight"));
    // The first window sits at (0, 0) and keeps its corner.
    EXPECT_TRUE(has(log, "window \"B.BMP\" 0 0 " + std::to_string(120 + fw) + " " + std::to_string(90 + cfh) + " "))
        << log;
    EXPECT_EQ(testing_support::load_rgb(path("b.bmp")), expected_part(8, 0, 0, 120, 90));
}

// The file named in the dialog fails to load: its bytes are no picture, or
// it cannot be opened any more (a socket stands in for a file that went away
// after the dialog: listed, but refusing to open).
void make_unopenable(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
}

TEST_F(ViewerFilesTest, OpenOfAFileThatCannotBeLoadedLeavesAnEmptyWindow) {
    for (bool opens : {true, false}) {
        SCOPED_TRACE(opens ? "not a picture" : "cannot be opened");
        std::string a = picture("a.bmp", 40, 30, 24);
        (void)remove(path("gone.bmp").c_str());
        if (opens)
            write_file("gone.bmp", "this is no picture");
        else
            make_unopenable(path("gone.bmp"));
        picture("b.bmp", 50, 20, 24);
        std::string log =
            run("file \"gone.bmp\" 1\nmenu \"*\" 24330\nfield \"*\" ImgHandle\nfield \"*\" FileName\n"
                "menu \"*\" 131\nmenu \"*\" 116\n"
                "file \"b.bmp\" 1\nmenu \"*\" 24330\nfield \"*\" ViewWidth\nquit\n",
                a);
        EXPECT_TRUE(has(log, "box \"GONE.BMP\" \"Unable to load file..\" MB_OK|MB_ICONEXCLAMATION")) << log;
        std::string empty = log.substr(0, log.find("filedialog open 1 \"Z:", log.find("Unable to load")));
        std::string handle = field_value(empty, "ImgHandle");
        EXPECT_EQ(handle.substr(0, 1), "-") << log;
        if (!opens) {
            EXPECT_EQ(handle, "-2") << log;  // the library could not open it
        }
        EXPECT_EQ(field_value(empty, "FileName"), "GONE.BMP") << log;
        // Without an image, Save As and Copy To do nothing, not even ask.
        EXPECT_EQ(count_of(log, "filedialog save"), 0) << log;
        // A later Open fills the window again.
        EXPECT_EQ(field_value(log, "ViewWidth"), "50") << log;
        EXPECT_TRUE(has(log, "-> \"B.BMP\"")) << log;
    }
}

// A right drag of the clipboard on a 256-colour screen leaves the picture
// shown through an 8-bit copy; Open drops that copy with the picture it was
// made from, so the new picture is what is painted.
TEST_F(ViewerFilesTest, OpenDropsTheReducedCopyOfTheOldPicture) {
    std::string a = picture("a.bmp", 80, 60, 24);
    std::string clip = picture("clip.bmp", 20, 10, 24);
    picture("b.bmp", 50, 40, 24);
    std::string log =
        run("clipboard put " + clip +
                "\nclientdrag \"*\" 20 20 40 40 right\nfield \"*\" ShowReduced\n"
                "file \"b.bmp\" 1\nmenu \"*\" 24330\nfield \"*\" ShowReduced\nfield \"*\" ReducedHandle\nquit\n",
            a, "1024x768x8");
    ASSERT_TRUE(has(log, "ShowReduced 1")) << log;
    EXPECT_EQ(field_value(log, "ShowReduced"), "0") << log;
    EXPECT_EQ(field_value(log, "ReducedHandle"), "-1") << log;
}

TEST_F(ViewerFilesTest, OpenInAZoomedWindowShowsTheNormalView) {
    std::string a = picture("a.bmp", 40, 30, 24);
    picture("b.bmp", 60, 50, 24);
    std::string log =
        run("menu \"*\" 103\nfield \"*\" Zoomed\nfile \"b.bmp\" 1\nmenu \"*\" 24330\nfield \"*\" Zoomed\n"
            "field \"*\" ZoomWidth\nfield \"*\" ZoomHeight\nfield \"*\" ZoomFactor\nquit\n",
            a);
    EXPECT_TRUE(has(log, "Zoomed 1")) << log;
    EXPECT_EQ(field_value(log, "Zoomed"), "0") << log;
    EXPECT_EQ(field_value(log, "ZoomWidth"), "60");
    EXPECT_EQ(field_value(log, "ZoomHeight"), "50");
    // The shared factor is left where the zoom put it.
    EXPECT_EQ(field_value(log, "ZoomFactor"), "1.20");
}

}  // namespace

// ---- Copy To of a selection ----------------------------------------------------------------------

struct SelectionCase {
    const char* label;
    int bits;
    const char* before;  // script lines before the drag
    int x1, y1, x2, y2;  // the drag, client coordinates
    int x0, y0, w, h;    // the part of the picture expected
};

class ViewerCopyToSelectionTest : public ViewerFilesTest, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(ViewerCopyToSelectionTest, WritesThePartSelected) {
    const SelectionCase& c = GetParam();
    std::string src = picture("a.bmp", 200, 150, c.bits);
    char drag[96];
    snprintf(drag, sizeof drag, "clientdrag \"*\" %d %d %d %d\n", c.x1, c.y1, c.x2, c.y2);
    std::string log =
        run(std::string(c.before) + drag + "field \"*\" HasSelection\nfile \"c.bmp\" 1\nmenu \"*\" 116\nquit\n", src);
    ASSERT_TRUE(has(log, "HasSelection 1")) << log;
    EXPECT_EQ(count_of(log, "box "), 0) << log;
    Rgb want = expected_part(c.bits, c.x0, c.y0, c.w, c.h);
    EXPECT_EQ(testing_support::load_rgb(path("c.bmp")), want) << log;
    EXPECT_EQ(testing_support::peer_decode(path("c.bmp")), want);
}

INSTANTIATE_TEST_SUITE_P(
    Drags, ViewerCopyToSelectionTest,
    ::testing::Values(SelectionCase{"TrueColour", 24, "", 10, 20, 110, 70, 10, 20, 100, 50},
                      SelectionCase{"Palette", 8, "", 10, 20, 110, 70, 10, 20, 100, 50},
                      SelectionCase{"Mono", 1, "", 10, 20, 110, 70, 10, 20, 100, 50},
                      // Dragged from the bottom-right corner to the top-left one.
                      SelectionCase{"ReversedTrueColour", 24, "", 110, 70, 10, 20, 10, 20, 100, 50},
                      SelectionCase{"ReversedPalette", 8, "", 110, 70, 10, 20, 10, 20, 100, 50},
                      SelectionCase{"ReversedHorizontally", 24, "", 110, 20, 10, 70, 10, 20, 100, 50},
                      // At 120 % the picture's (10, 20) is shown at (12, 24).
                      SelectionCase{"ZoomedIn", 24, "menu \"*\" 103\n", 12, 24, 132, 84, 10, 20, 100, 50},
                      SelectionCase{"ZoomedInPalette", 8, "menu \"*\" 103\n", 12, 24, 132, 84, 10, 20, 100, 50},
                      // At 80 % (160 x 120 shown) a drag past the picture takes up to its edges.
                      SelectionCase{"ZoomedOutPastTheEdge", 24, "menu \"*\" 105\nmenu \"*\" 105\n", 80, 60, 190, 140,
                                    100, 75, 100, 75}),
    [](const ::testing::TestParamInfo<SelectionCase>& i) { return std::string(i.param.label); });

TEST_F(ViewerFilesTest, CopyToOfAClickWritesNothing) {
    for (const char* before : {"", "menu \"*\" 103\n"}) {
        std::string src = picture("a.bmp", 60, 40, 24);
        std::string log =
            run(std::string(before) + "clientclick \"*\" 5 5\nfile \"c.bmp\" 1\nmenu \"*\" 116\nquit\n", src);
        EXPECT_TRUE(has(log, "box \"File I/O Error\" \"Unable to Save File\" MB_OK|MB_ICONSTOP")) << log;
        EXPECT_FALSE(exists(path("c.bmp"))) << log;
    }
}

TEST_F(ViewerFilesTest, OpenEndsTheSelection) {
    std::string a = picture("a.bmp", 60, 40, 24);
    picture("b.bmp", 50, 30, 8);
    std::string log =
        run("clientdrag \"*\" 10 10 20 20\nfile \"b.bmp\" 1\nmenu \"*\" 24330\nfield \"*\" HasSelection\n"
            "file \"c.bmp\" 1\nmenu \"*\" 116\nquit\n",
            a);
    EXPECT_EQ(field_value(log, "HasSelection"), "0") << log;
    EXPECT_EQ(testing_support::load_rgb(path("c.bmp")), expected_part(8, 0, 0, 50, 30)) << log;
}

// A picture taller than the screen, scrolled to its bottom with clicks on the
// vertical scroll bar above its down arrow: the selection is taken from the
// rows shown.
TEST_F(ViewerFilesTest, CopyToOfAScrolledSelectionTakesTheRowsShown) {
    std::string src = picture("t.bmp", 100, 1000, 24);
    std::string log =
        run("windows\nfield \"*\" FrameWidth\nfield \"*\" CaptionFrameHeight\nfield \"*\" MenuHeight\nquit\n", src);
    int x, y, w, h, cw, ch;
    size_t at = log.find("window \"Z:");
    ASSERT_NE(at, std::string::npos) << log;
    std::string line = log.substr(log.find("\" ", at) + 2);
    ASSERT_EQ(sscanf(line.c_str(), "%d %d %d %d client=%d %d", &x, &y, &w, &h, &cw, &ch), 6) << log;
    int fw = std::stoi(field_value(log, "FrameWidth")), cfh = std::stoi(field_value(log, "CaptionFrameHeight"));
    int mh = std::stoi(field_value(log, "MenuHeight"));
    int bar = w - 2 * fw - cw;  // the vertical scroll bar's width
    ASSERT_GT(bar, 0) << log;
    int cx = x + fw, cy = y + cfh + mh;  // the client area's corner on the screen
    std::string clicks;
    for (int i = 0; i < 2 + 1000 / std::max(1, ch); ++i)
        clicks += "click " + std::to_string(cx + cw + bar / 2) + " " + std::to_string(cy + ch - bar - 3) + "\n";
    log = run(clicks + "clientdrag \"*\" 10 20 60 70\nfile \"c.bmp\" 1\nmenu \"*\" 116\nquit\n", src);
    int scrolled = 1000 - ch;
    ASSERT_NE(scrolled % 256, 0) << log;  // rows 256 apart share their colours
    EXPECT_EQ(testing_support::load_rgb(path("c.bmp")), expected_part(24, 10, 20 + scrolled, 50, 50)) << log;
}
