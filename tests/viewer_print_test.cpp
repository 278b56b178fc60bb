// Printing a picture window headless: where the picture lands on the page of
// the PostScript printer (rendered with Ghostscript) and of the 300-dpi
// raster printer (its PBM page read directly), per-window printers, the
// job's name, an empty page for a window without a picture, and a cancelled
// job.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "viewer_run.h"

namespace {

using testing_support::has;

// Both printers print on US Letter at 300 dpi with a quarter-inch margin;
// their printable area is 2400 x 3150 printer pixels.
constexpr int kPageW = 2400, kPageH = 3150;
// Ghostscript renders PostScript pages at 60 dpi: one of its pixels is five
// printer pixels, and the printable area starts 15 of its pixels in.
constexpr int kGsDpi = 60, kGsStep = 300 / kGsDpi, kGsMargin = 75 / kGsStep;

const char kSmallScreen[] = "640x480x24";
const char kSetupMono[] = "dialog set 1136 \"Monochrome Laser 300 on FILE:\"\ndialog press 1\n";

// Script lines that print window TITLE on a printer on FILE:, naming FILE (in
// the viewer's directory) in the Print To File box.
std::string print_to(const std::string& title, const std::string& file) {
    return "dialog set 1152 \"" + file + "\"\ndialog press 1\nmenu \"" + title + "\" 109\n";
}

// A page in printer pixels of the printable area: dark or not.
struct Page {
    int w = 0, h = 0;
    std::vector<uint8_t> dark;
    bool at(int x, int y) const {
        return x >= 0 && y >= 0 && x < w && y < h && dark[size_t(y) * size_t(w) + size_t(x)];
    }
    // Share of dark pixels in the square of side 2r+1 around (x, y).
    double density(int x, int y, int r = 6) const {
        int n = 0, d = 0;
        for (int j = y - r; j <= y + r; ++j)
            for (int i = x - r; i <= x + r; ++i) {
                ++n;
                d += at(i, j);
            }
        return double(d) / n;
    }
};

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
    bool empty() const { return right <= left || bottom <= top; }
};

Box dark_box(const Page& p) {
    Box b{p.w, p.h, 0, 0};
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            if (p.at(x, y)) {
                b.left = std::min(b.left, x);
                b.top = std::min(b.top, y);
                b.right = std::max(b.right, x + 1);
                b.bottom = std::max(b.bottom, y + 1);
            }
    return b;
}

// Reads a binary netpbm file (P4 or P6) into `p`; P6 pixels count as dark
// when they are not near white.
bool read_netpbm(const std::string& path, Page* p) {
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto token = [&]() {
        for (;;) {
            while (at < data.size() && isspace(static_cast<unsigned char>(data[at]))) ++at;
            if (at < data.size() && data[at] == '#') {
                while (at < data.size() && data[at] != '\n') ++at;
                continue;
            }
            break;
        }
        std::string t;
        while (at < data.size() && !isspace(static_cast<unsigned char>(data[at]))) t += data[at++];
        return t;
    };
    std::string magic = token();
    if (magic != "P4" && magic != "P6") return false;
    p->w = atoi(token().c_str());
    p->h = atoi(token().c_str());
    if (magic == "P6") token();  // maximum value
    ++at;                        // the one blank before the pixels
    if (p->w <= 0 || p->h <= 0) return false;
    p->dark.assign(size_t(p->w) * size_t(p->h), 0);
    if (magic == "P4") {
        const size_t stride = size_t(p->w + 7) / 8;
        if (data.size() < at + stride * size_t(p->h)) return false;
        for (int y = 0; y < p->h; ++y)
            for (int x = 0; x < p->w; ++x)
                p->dark[size_t(y) * size_t(p->w) + size_t(x)] =
                    (uint8_t(data[at + size_t(y) * stride + size_t(x / 8)]) >> (7 - x % 8)) & 1;
    } else {
        if (data.size() < at + size_t(p->w) * size_t(p->h) * 3) return false;
        for (size_t i = 0; i < p->dark.size(); ++i) {
            const auto* px = reinterpret_cast<const uint8_t*>(data.data() + at + i * 3);
            p->dark[i] = px[0] < 200 || px[1] < 200 || px[2] < 200;
        }
    }
    return true;
}

// A printed page file as dark pixels of the printable area, in printer
// pixels: a PBM page as it is, a PostScript page rendered by Ghostscript and
// enlarged back to 300 dpi.
bool load_page(const std::string& file, Page* page) {
    if (file.size() > 4 && file.compare(file.size() - 4, 4, ".pbm") == 0) return read_netpbm(file, page);
    const std::string ppm = file + ".ppm";
    const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=ppmraw -r" + std::to_string(kGsDpi) +
                            " -sOutputFile=" + ppm + " " + file + " >/dev/null 2>&1";
    if (system(cmd.c_str()) != 0) return false;
    Page low;
    if (!read_netpbm(ppm, &low)) return false;
    page->w = kPageW;
    page->h = kPageH;
    page->dark.assign(size_t(kPageW) * size_t(kPageH), 0);
    for (int y = 0; y < kPageH; ++y)
        for (int x = 0; x < kPageW; ++x)
            page->dark[size_t(y) * kPageW + size_t(x)] = low.at(kGsMargin + x / kGsStep, kGsMargin + y / kGsStep);
    return true;
}

bool have_gs() { return system("gs -v >/dev/null 2>&1") == 0; }

// The page files of the script's `print` lines, in order, with their jobs.
struct Printed {
    std::string job, file;
};
std::vector<Printed> printed(const std::string& log) {
    std::vector<Printed> v;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        size_t arrow = line.rfind("\" -> ");
        if (line.rfind("print \"", 0) != 0 || arrow == std::string::npos) continue;
        v.push_back({line.substr(7, arrow - 7), line.substr(arrow + 5)});
    }
    return v;
}

// The client size the `windows` line of the window titled TITLE reports.
bool client_size(const std::string& log, const std::string& title, int* w, int* h) {
    size_t at = log.rfind("window \"" + title + "\"");
    if (at == std::string::npos) return false;
    size_t c = log.find("client=", at);
    return c != std::string::npos && sscanf(log.c_str() + c, "client=%d %d", w, h) == 2;
}

// One client pixel becomes this many printer pixels: the largest number for
// which the whole client area fits the page.
double page_scale(int cw, int ch) { return std::min(double(kPageW) / cw, double(kPageH) / ch); }

class ViewerPrintTest : public testing_support::ViewerRun {
protected:
    // A 24-bit BMP painted by `rgb(x, y)` (0xRRGGBB, y from the top).
    std::string write_picture(const std::string& name, int w, int h, const std::function<uint32_t(int, int)>& rgb) {
        return write_file(name, testing_support::painted_bmp(w, h, 24, rgb));
    }
    std::string black(const std::string& name, int w, int h) {
        return write_picture(name, w, h, [](int, int) { return 0u; });
    }
    static std::string file_bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
};

struct PrinterCase {
    const char* name;
    const char* setup;  // script lines choosing the printer ("" = the default)
    const char* ext;    // of its page files
};
const PrinterCase kPrinters[] = {
    {"PostScript", "", ".ps"},
    {"raster 300 dpi", kSetupMono, ".pbm"},
};

// What a printer wrote, by the file's first bytes.
bool starts_with_file(const std::string& path, const char* head) {
    std::ifstream in(path, std::ios::binary);
    std::string got(strlen(head), '\0');
    in.read(got.data(), std::streamsize(got.size()));
    return in && got == head;
}
bool is_postscript(const std::string& path) { return starts_with_file(path, "%!PS"); }
bool is_pbm(const std::string& path) { return starts_with_file(path, "P4\n"); }

TEST_F(ViewerPrintTest, PictureInsideTheClientAreaCoversTheSameFractionOfThePage) {
    black("a.bmp", 200, 100);
    for (const PrinterCase& pc : kPrinters) {
        SCOPED_TRACE(pc.name);
        if (pc.ext == std::string(".ps") && !have_gs()) continue;
        // Maximized, the client area is much larger than the picture.
        std::string log = run(std::string("sysmenu \"A.BMP\" 61488\nwindows\n") + pc.setup +
                                  (pc.setup[0] ? "menu \"A.BMP\" 110\n" : "") +
                                  print_to("A.BMP", std::string("page") + pc.ext) + "quit\n",
                              "a.bmp");
        int cw = 0, ch = 0;
        ASSERT_TRUE(client_size(log, "A.BMP", &cw, &ch)) << log;
        ASSERT_GT(cw, 400) << log;
        auto jobs = printed(log);
        ASSERT_EQ(jobs.size(), 1u) << log;
        EXPECT_TRUE(pc.ext == std::string(".ps") ? is_postscript(jobs[0].file) : is_pbm(jobs[0].file)) << jobs[0].file;
        Page page;
        ASSERT_TRUE(load_page(jobs[0].file, &page)) << jobs[0].file;
        Box b = dark_box(page);
        const double s = page_scale(cw, ch);
        // From the page's top-left printable corner, 200 x 100 client pixels.
        EXPECT_NEAR(b.left, 0, 6);
        EXPECT_NEAR(b.top, 0, 6);
        EXPECT_NEAR(double(b.right) / page.w, 200.0 / cw, 0.005) << b.right;
        EXPECT_NEAR(b.right, 200 * s, 6);
        EXPECT_NEAR(b.bottom, 100 * s, 6);
        EXPECT_GT(page.density(int(100 * s), int(50 * s)), 0.6);
    }
}

TEST_F(ViewerPrintTest, PictureLargerThanTheClientAreaPrintsItsTopLeftPartEnlarged) {
    // Larger than the 640 x 480 screen, so the window shows only part of it.
    // Black with a white stripe at x 100..149: what reaches the page is the
    // part the client area shows, scaled to the page's width.
    write_picture("big.bmp", 800, 600, [](int x, int) { return x >= 100 && x < 150 ? 0xFFFFFFu : 0u; });
    for (const PrinterCase& pc : kPrinters) {
        SCOPED_TRACE(pc.name);
        if (pc.ext == std::string(".ps") && !have_gs()) continue;
        std::string log = run(std::string("windows\n") + pc.setup + (pc.setup[0] ? "menu \"BIG.BMP\" 110\n" : "") +
                                  print_to("BIG.BMP", std::string("page") + pc.ext) + "quit\n",
                              "big.bmp", kSmallScreen);
        int cw = 0, ch = 0;
        ASSERT_TRUE(client_size(log, "BIG.BMP", &cw, &ch)) << log;
        ASSERT_LT(cw, 800) << log;
        ASSERT_LT(ch, 600) << log;
        ASSERT_GT(cw, 200) << log;
        auto jobs = printed(log);
        ASSERT_EQ(jobs.size(), 1u) << log;
        Page page;
        ASSERT_TRUE(load_page(jobs[0].file, &page)) << jobs[0].file;
        const double s = page_scale(cw, ch);
        EXPECT_NEAR(s, double(kPageW) / cw, 1e-9);  // the width fills the page
        Box b = dark_box(page);
        EXPECT_NEAR(b.left, 0, 6);
        EXPECT_NEAR(b.top, 0, 6);
        EXPECT_GE(b.right, kPageW - 6);
        // The rows below the client area are not printed.
        EXPECT_NEAR(b.bottom, ch * s, 6);
        const int y = int(ch * s / 2);
        EXPECT_GT(page.density(int(50 * s), y), 0.6);
        EXPECT_LT(page.density(int(125 * s), y), 0.05);
        EXPECT_GT(page.density(int((150 + cw) * s / 2), y), 0.6);
    }
}

TEST_F(ViewerPrintTest, EnlargingTheWindowMakesThePrintedPictureSmaller) {
    black("big.bmp", 300, 200);
    std::string log = run(std::string(kSetupMono) + "menu \"BIG.BMP\" 110\n" + print_to("BIG.BMP", "before.pbm") +
                              "sysmenu \"BIG.BMP\" 61488\nwindows\n" + print_to("BIG.BMP", "after.pbm") + "quit\n",
                          "big.bmp");
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 2u) << log;
    int cw = 0, ch = 0;
    ASSERT_TRUE(client_size(log, "BIG.BMP", &cw, &ch)) << log;
    Page before, after;
    ASSERT_TRUE(load_page(jobs[0].file, &before));
    ASSERT_TRUE(load_page(jobs[1].file, &after));
    Box b0 = dark_box(before), b1 = dark_box(after);
    EXPECT_GE(b0.right, kPageW - 6);
    EXPECT_LT(b1.right, b0.right / 2);
    EXPECT_NEAR(b1.right, 300 * page_scale(cw, ch), 6);
    EXPECT_NEAR(b1.bottom, 200 * page_scale(cw, ch), 6);
}

TEST_F(ViewerPrintTest, ZoomAndScrollPositionLeaveThePageUnchanged) {
    write_picture("c.bmp", 800, 600, [](int x, int y) { return uint32_t(x & 255) << 16 | uint32_t(y & 255) << 8; });
    // The window of a picture larger than the screen has scroll bars; a
    // click on the lower arrow of the vertical one scrolls it.
    std::string log = run("windows\nfield \"C.BMP\" FrameWidth\nquit\n", "c.bmp", kSmallScreen);
    int x = 0, y = 0, w = 0, h = 0, frame = 0;
    size_t at = log.find("window \"C.BMP\" ");
    ASSERT_NE(at, std::string::npos) << log;
    ASSERT_EQ(sscanf(log.c_str() + at, "window \"C.BMP\" %d %d %d %d", &x, &y, &w, &h), 4) << log;
    at = log.find("FrameWidth ");
    ASSERT_NE(at, std::string::npos) << log;
    frame = atoi(log.c_str() + at + 11);
    const std::string arrow = std::to_string(x + w - frame - 8) + " " + std::to_string(y + h - frame - 17 - 8);
    log = run(std::string(kSetupMono) + "menu \"C.BMP\" 110\n" + print_to("C.BMP", "p1.pbm") +
                  "menu \"C.BMP\" 103\nmenu \"C.BMP\" 103\nfield \"C.BMP\" Zoomed\n" + print_to("C.BMP", "p2.pbm") +
                  "clientshot \"C.BMP\" before.bmp\nclick " + arrow + "\nclick " + arrow +
                  "\n"
                  "clientshot \"C.BMP\" after.bmp\n" +
                  print_to("C.BMP", "p3.pbm") + "quit\n",
              "c.bmp", kSmallScreen);
    EXPECT_TRUE(has(log, "field \"C.BMP\" Zoomed 1")) << log;
    EXPECT_TRUE(file_bytes(dir_ + "/before.bmp") != file_bytes(dir_ + "/after.bmp")) << "the view did not scroll";
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 3u) << log;
    const std::string first = file_bytes(jobs[0].file);
    ASSERT_GT(first.size(), 1000u);
    EXPECT_TRUE(file_bytes(jobs[1].file) == first) << "zoomed";
    EXPECT_TRUE(file_bytes(jobs[2].file) == first) << "zoomed and scrolled";
}

TEST_F(ViewerPrintTest, PrintedPageDoesNotDependOnTheScreen) {
    // A colour gradient: on 256- and 16-colour screens the window shows it
    // through reduced colours, but the printer gets the picture's own DIB.
    write_picture("g.bmp", 240, 40,
                  [](int x, int y) { return uint32_t(x) << 16 | uint32_t(y * 6) << 8 | uint32_t(255 - x); });
    std::string pages[3];
    const char* screens[3] = {"1024x768x24", "1024x768x8", "1024x768x4"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(screens[i]);
        std::string log = run(print_to("G.BMP", "g.ps") + "quit\n", "g.bmp", screens[i]);
        auto jobs = printed(log);
        ASSERT_EQ(jobs.size(), 1u) << log;
        pages[i] = file_bytes(jobs[0].file);
        ASSERT_TRUE(has(pages[i], "colorimage")) << jobs[0].file;
    }
    EXPECT_TRUE(pages[1] == pages[0]);
    EXPECT_TRUE(pages[2] == pages[0]);
}

TEST_F(ViewerPrintTest, EachWindowPrintsOnItsOwnPrinter) {
    black("a.bmp", 60, 40);
    black("b.bmp", 60, 40);
    // Printer Setup in A chooses the raster printer; B keeps the default.
    std::string log =
        run(std::string(kSetupMono) + "menu \"A.BMP\" 110\n" + print_to("B.BMP", "b1") + print_to("A.BMP", "a1") +
                "dialog press 2\nmenu \"B.BMP\" 110\n" + print_to("B.BMP", "b2") + "quit\n",
            "a.bmp b.bmp");
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 3u) << log;
    EXPECT_EQ(jobs[0].job, "B.BMP");
    EXPECT_TRUE(is_postscript(jobs[0].file)) << jobs[0].file;
    EXPECT_EQ(jobs[1].job, "A.BMP");
    EXPECT_TRUE(is_pbm(jobs[1].file)) << jobs[1].file;
    // A cancelled set-up keeps the window's printer.
    EXPECT_TRUE(has(log, "dialog \"Print Setup\" -> 2")) << log;
    EXPECT_TRUE(is_postscript(jobs[2].file)) << jobs[2].file;
}

TEST_F(ViewerPrintTest, LandscapeChosenInTheDriverSetupTurnsThePage) {
    black("big.bmp", 300, 200);
    // Print Setup: the raster printer, its driver's set-up, Landscape, OK, OK.
    std::string log =
        run("dialog set 1136 \"Monochrome Laser 300 on FILE:\"\ndialog press 1024\ndialog press 1157\n"
            "dialog press 1\ndialog press 1\nmenu \"BIG.BMP\" 110\nwindows\n" +
                print_to("BIG.BMP", "page.pbm") + "quit\n",
            "big.bmp");
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 1u) << log;
    int cw = 0, ch = 0;
    ASSERT_TRUE(client_size(log, "BIG.BMP", &cw, &ch)) << log;
    Page page;
    ASSERT_TRUE(load_page(jobs[0].file, &page)) << jobs[0].file;
    EXPECT_EQ(page.w, kPageH);
    EXPECT_EQ(page.h, kPageW);
    const double s = std::min(double(kPageH) / cw, double(kPageW) / ch);
    Box b = dark_box(page);
    EXPECT_NEAR(b.right, cw * s, 6);
    EXPECT_NEAR(b.bottom, ch * s, 6);
}

TEST_F(ViewerPrintTest, WindowWithoutAPicturePrintsAnEmptyPage) {
    write_file("bad.bmp", "BM this is not a bitmap");
    for (const PrinterCase& pc : kPrinters) {
        SCOPED_TRACE(pc.name);
        if (pc.ext == std::string(".ps") && !have_gs()) continue;
        std::string log = run(std::string(pc.setup) + (pc.setup[0] ? "menu \"BAD.BMP\" 110\n" : "") +
                                  print_to("BAD.BMP", std::string("page") + pc.ext) + "quit\n",
                              "bad.bmp");
        ASSERT_TRUE(has(log, "box \"BAD.BMP\" \"Unable to load file..\"")) << log;
        auto jobs = printed(log);
        ASSERT_EQ(jobs.size(), 1u) << log;
        Page page;
        ASSERT_TRUE(load_page(jobs[0].file, &page)) << jobs[0].file;
        EXPECT_EQ(page.w, kPageW);
        EXPECT_EQ(page.h, kPageH);
        EXPECT_TRUE(dark_box(page).empty());
    }
}

TEST_F(ViewerPrintTest, TheJobIsNamedAfterTheFile) {
    black("a.bmp", 40, 30);
    std::string clip = black("clip.bmp", 200, 30);
    // A pasted picture's window is named "Untitled.bmp".
    std::string log = run("field \"A.BMP\" FileName\n" + print_to("A.BMP", "a.ps") + "clipboard put " + clip +
                              "\nmenu \"A.BMP\" 24322\nfield \"Clipboard Bitmap\" FileName\n" +
                              print_to("Clipboard Bitmap", "clip.ps") + "quit\n",
                          "a.bmp");
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 2u) << log;
    EXPECT_EQ(jobs[0].job, "A.BMP");
    EXPECT_TRUE(has(file_bytes(jobs[0].file), "%%Title: A.BMP\n"));
    EXPECT_TRUE(has(log, "FileName Untitled.bmp")) << log;
    EXPECT_EQ(jobs[1].job, "Untitled.bmp");
    EXPECT_TRUE(has(file_bytes(jobs[1].file), "%%Title: Untitled.bmp\n"));
}

TEST_F(ViewerPrintTest, CancelledJobIsReportedAndPrintingEnds) {
    black("a.bmp", 40, 30);
    // The abort dialog's Cancel, queued before the command; nothing blocks.
    std::string log = run("dialog press 2\nmenu \"A.BMP\" 109\nfield \"A.BMP\" Printing\n" + print_to("A.BMP", "a.ps") +
                              "field \"A.BMP\" Printing\nfield \"A.BMP\" ImgWidth\nquit\n",
                          "a.bmp");
    EXPECT_TRUE(has(log, "box \"Print Error\" \"'A.BMP' not printed. Printing canceled..\"")) << log;
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 1u) << log;  // the second job only
    EXPECT_TRUE(has(log, "field \"A.BMP\" Printing 0")) << log;
    EXPECT_FALSE(has(log, "Printing 1")) << log;
    EXPECT_TRUE(has(log, "field \"A.BMP\" ImgWidth 40")) << log;
    EXPECT_TRUE(has(log, "exit 0")) << log;
}

TEST_F(ViewerPrintTest, WithoutADefaultPrinterTheJobFailsUntilOneIsChosen) {
    black("a.bmp", 40, 30);
    // Printers installed, none of them the default.
    write_file("WIN.INI",
               "[devices]\r\nPostScript Printer=PSCRIPT,FILE:\r\nMonochrome Laser 300=MONO300,FILE:\r\n"
               "[PrinterPorts]\r\nPostScript Printer=PSCRIPT,FILE:,15,45\r\n"
               "Monochrome Laser 300=MONO300,FILE:,15,45\r\n");
    std::string log = run(std::string("menu \"A.BMP\" 109\nfield \"A.BMP\" Printing\n") + kSetupMono +
                              "menu \"A.BMP\" 110\n" + print_to("A.BMP", "a.pbm") + "quit\n",
                          "a.bmp");
    EXPECT_TRUE(has(log, "box \"Print Error\" \"'A.BMP' not printed. Error encountered during print..\"")) << log;
    EXPECT_TRUE(has(log, "field \"A.BMP\" Printing 0")) << log;
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 1u) << log;
    EXPECT_TRUE(is_pbm(jobs[0].file)) << jobs[0].file;
}

TEST_F(ViewerPrintTest, PrintSystemQueueThatCannotBeReachedReportsTheJobNotPrinted) {
    black("a.bmp", 40, 30);
    // A queue of the machine's print system, listed as WIN.INI lists it;
    // the print server named is one that cannot be reached.
    write_file("WIN.INI",
               "[devices]\r\nOffice=PSCRIPT,CUPS:office\r\nPostScript Printer=PSCRIPT,FILE:\r\n"
               "[PrinterPorts]\r\nOffice=PSCRIPT,CUPS:office,15,45\r\n"
               "[windows]\r\ndevice=Office,PSCRIPT,CUPS:office\r\n");
    env_ = "CUPS_SERVER=127.0.0.1:1";
    std::string log =
        run("menu \"A.BMP\" 109\ndialog set 1136 \"PostScript Printer on FILE:\"\ndialog press 1\n"
            "menu \"A.BMP\" 110\n" +
                print_to("A.BMP", "a.ps") + "quit\n",
            "a.bmp");
    EXPECT_TRUE(has(log, "box \"Print Error\" \"'A.BMP' not printed. Error encountered during print..\"")) << log;
    // The file printer chosen afterwards prints.
    auto jobs = printed(log);
    ASSERT_EQ(jobs.size(), 1u) << log;
    EXPECT_TRUE(is_postscript(jobs[0].file)) << jobs[0].file;
    // Nothing of the failed job stays in the spool directory.
    int files = 0;
    if (FILE* p = popen(("ls " + dir_ + "/spool").c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) ++files;
        pclose(p);
    }
    EXPECT_EQ(files, 0);
}

}  // namespace
