// Printers: the PostScript printer (pages rendered back with Ghostscript) and
// the monochrome 300-dpi raster printer (PBM pages), their escapes, output
// files and WIN.INI entries.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gdi.h"
#include "kernel.h"

namespace {

// Gives each test a fresh directory and points the spool directory into it. GoogleTest runs
// TearDown after a fatal failure in a test body too, so the output override and the variable,
// which belong to the whole process, do not reach the next test.
struct PrinterTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        // mkdtemp writes the name over the X's, so this must be an array and not a pointer to a
        // literal.
        char tmpl[] = "/tmp/velmoran-print-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        setenv("VELMORAN_PRINT_DIR", (dir + "/spool").c_str(), 1);
    }
    void TearDown() override {
        gdi::set_print_output_override("");
        unsetenv("VELMORAN_PRINT_DIR");
        std::string cmd = "rm -rf '" + dir + "'";
        (void)!system(cmd.c_str());
    }
};

bool exists(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A file that cannot be opened gives an empty string, which read_pnm then refuses for want of a
// magic.
std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A binary PNM (P4 or P6) image.
struct Pnm {
    int w = 0, h = 0;
    bool bitmap = false;
    std::vector<uint8_t> data;
    // P4 rows are padded to whole bytes: 10 pixels take (10 + 7) / 8 = 2.
    size_t row_bytes() const { return bitmap ? size_t((w + 7) / 8) : size_t(w) * 3; }
    // RGB of a pixel (P4: 1 bits are black).
    uint32_t at(int x, int y) const {
        const uint8_t* r = data.data() + size_t(y) * row_bytes();
        // The leftmost pixel is the high bit: x = 9 is bit 6 of byte 1.
        if (bitmap) return (r[x / 8] >> (7 - x % 8)) & 1 ? 0x000000 : 0xFFFFFF;
        return (uint32_t(r[size_t(x) * 3]) << 16) | (uint32_t(r[size_t(x) * 3 + 1]) << 8) | r[size_t(x) * 3 + 2];
    }
};

// Reads the first image of a PNM stream at pos; pos moves past it.
bool read_pnm(const std::string& s, size_t& pos, Pnm& out) {
    // Returns the next word of the header, skipping blanks and comments before it, and leaves pos
    // on the blank that ends it. After the last word, one step passes that blank; skipping more
    // could eat pixel bytes that happen to look like blanks.
    auto token = [&]() {
        std::string t;
        while (pos < s.size()) {
            char c = s[pos];
            if (c == '#') {
                while (pos < s.size() && s[pos] != '\n') ++pos;
                continue;
            }
            if (isspace(static_cast<unsigned char>(c))) {
                if (!t.empty()) break;
                ++pos;
                continue;
            }
            t += c;
            ++pos;
        }
        return t;
    };
    std::string magic = token();
    if (magic != "P4" && magic != "P6") return false;
    out.bitmap = magic == "P4";
    out.w = atoi(token().c_str());
    out.h = atoi(token().c_str());
    if (!out.bitmap) token();  // maxval
    ++pos;                     // one whitespace byte
    size_t n = out.row_bytes() * size_t(out.h);
    if (pos + n > s.size()) return false;
    out.data.assign(s.begin() + ptrdiff_t(pos), s.begin() + ptrdiff_t(pos + n));
    pos += n;
    return true;
}

// A w x h 24-bit DIB in four colour quadrants: red, green / blue, yellow.
std::vector<uint8_t> quadrant_dib(int w, int h) {
    // Rows fill whole 32-bit words: 64 pixels take 48 words or 192 bytes, while 5 pixels would
    // take 16 bytes for 15.
    size_t stride = ((size_t(w) * 24 + 31) / 32) * 4;
    std::vector<uint8_t> d(40 + stride * h, 0);
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    *hd = {40, w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            bool top = y < h / 2, left = x < w / 2;
            uint32_t c = top ? (left ? 0xFF0000 : 0x00FF00) : (left ? 0x0000FF : 0xFFFF00);
            // A positive height means rows stored bottom up, so picture row 0 goes to memory row h
            // - 1. Bytes within a pixel run blue, green, red: 0xFF0000 is stored as 00 00 FF.
            uint8_t* p = d.data() + 40 + size_t(h - 1 - y) * stride + size_t(x) * 3;
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
        }
    return d;
}

// Passes the escape's number as the two-byte input; a result other than 0 means the driver has
// that escape.
int16_t query(HDC dc, int16_t escape) { return Escape(dc, QUERYESCSUPPORT, 2, &escape, nullptr); }

// Compares the three channels one by one and allows 40 levels in each: 128 passes for 168 but not
// for 169.
bool near_color(uint32_t got, uint32_t want) {
    for (int s = 0; s < 24; s += 8)
        if (std::abs(int((got >> s) & 255) - int((want >> s) & 255)) > 40) return false;
    return true;
}

}  // namespace

TEST_F(PrinterTest, PostScriptPageRenderedByGhostscriptShowsThePicture) {
    HDC dc = CreateDC("PSCRIPT", "PostScript Printer", "FILE:", nullptr);
    ASSERT_NE(dc, 0);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 2);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2400);
    EXPECT_EQ(query(dc, GETTECHNOLOGY), 1);
    EXPECT_EQ(query(dc, GETSCALINGFACTOR), 1);
    EXPECT_EQ(query(dc, 4242), 0);
    char tech[32] = {};
    EXPECT_GT(Escape(dc, GETTECHNOLOGY, 0, nullptr, tech), 0);
    EXPECT_STREQ(tech, "PostScript");
    // Starts at 9 so that the 0 expected later must have been written by the escape.
    POINT scale{9, 9}, phys{}, off{};
    Escape(dc, GETSCALINGFACTOR, 0, nullptr, &scale);
    Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &phys);
    Escape(dc, GETPRINTINGOFFSET, 0, nullptr, &off);
    EXPECT_EQ(scale.x, 0);
    EXPECT_EQ(phys.x, 2550);
    EXPECT_EQ(phys.y, 3300);
    EXPECT_EQ(off.x, 75);

    std::string out = dir + "/page.ps";
    DOCINFO di{sizeof(DOCINFO), "Test Picture", out.c_str()};
    ASSERT_GT(StartDoc(dc, &di), 0);
    ASSERT_GT(StartPage(dc), 0);
    // A 24-bit DIB has no colour table here, so its pixels begin at 40, right after the header.
    // The first StretchDIBits must return the source rows used, 48, not the 600 drawn.
    std::vector<uint8_t> dib = quadrant_dib(64, 48);
    // 600 x 600 device pixels (2 inches) at one inch from the printable corner.
    EXPECT_EQ(StretchDIBits(dc, 300, 300, 600, 600, 0, 0, 64, 48, dib.data() + 40,
                            reinterpret_cast<BITMAPINFO*>(dib.data()), DIB_RGB_COLORS, SRCCOPY),
              48);
    // A mirrored copy below it, and a gray rectangle.
    StretchDIBits(dc, 900, 1000, -600, 300, 0, 0, 64, 48, dib.data() + 40, reinterpret_cast<BITMAPINFO*>(dib.data()),
                  DIB_RGB_COLORS, SRCCOPY);
    HBRUSH gray = CreateSolidBrush(RGB(128, 128, 128));
    RECT r{1200, 300, 1500, 600};
    FillRect(dc, &r, gray);
    DeleteObject(gray);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);

    std::string ps = slurp(out);
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0", 0), 0u);
    EXPECT_NE(ps.find("colorimage"), std::string::npos);
    EXPECT_NE(ps.find("%%Pages: 1"), std::string::npos);
    std::string ppm = dir + "/page.ppm";
    std::string cmd =
        "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r75 -sOutputFile='" + ppm + "' '" + out + "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << "Ghostscript could not render " << out;
    Pnm img;
    size_t pos = 0;
    ASSERT_TRUE(read_pnm(slurp(ppm), pos, img));
    EXPECT_EQ(img.w, 638);  // 8.5 inches at 75 dpi
    // Device (x, y) lands at ((x + 75) / 4, (y + 75) / 4) of the 75-dpi page.
    auto page = [&](int x, int y) { return img.at((x + 75) / 4, (y + 75) / 4); };
    // Middles of the four quadrants, well away from their edges. The first, device (450, 450), is
    // page pixel 525 / 4 = 131 both ways.
    EXPECT_TRUE(near_color(page(450, 450), 0xFF0000)) << std::hex << page(450, 450);
    EXPECT_TRUE(near_color(page(750, 450), 0x00FF00)) << std::hex << page(750, 450);
    EXPECT_TRUE(near_color(page(450, 750), 0x0000FF)) << std::hex << page(450, 750);
    EXPECT_TRUE(near_color(page(750, 750), 0xFFFF00)) << std::hex << page(750, 750);
    EXPECT_TRUE(near_color(page(200, 200), 0xFFFFFF));
    // A width of -600 from x = 900 covers 300 to 900 in reverse, so the left half shows the
    // picture's right: green where the upright copy has red.
    EXPECT_TRUE(near_color(page(450, 1050), 0x00FF00)) << std::hex << page(450, 1050);  // mirrored
    EXPECT_TRUE(near_color(page(750, 1050), 0xFF0000)) << std::hex << page(750, 1050);
    EXPECT_TRUE(near_color(page(1350, 450), 0x808080));
}

TEST_F(PrinterTest, RasterPrinterWritesTheDitheredPageAsPbm) {
    HDC dc = CreateDC("MONO300", "Monochrome Laser 300", "LPT1:", nullptr);
    ASSERT_NE(dc, 0);
    EXPECT_EQ(GetDeviceCaps(dc, NUMCOLORS), 2);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_EQ(GetDeviceCaps(dc, BITSPIXEL), 1);
    EXPECT_EQ(query(dc, GETSCALINGFACTOR), 0);
    EXPECT_EQ(query(dc, GETTECHNOLOGY), 0);
    EXPECT_EQ(query(dc, NEXTBAND), 1);
    // Bitmaps made for a printer are monochrome.
    HBITMAP probe = CreateCompatibleBitmap(dc, 10, 10);
    BITMAP b{};
    GetObject(probe, sizeof b, &b);
    EXPECT_EQ(b.bmBitsPixel * b.bmPlanes, 1);
    DeleteObject(probe);

    // With no output file given, the name comes from the document's title: the blank turns into an
    // underscore and a number is added, as in dither_page-1.pbm.
    DOCINFO di{sizeof(DOCINFO), "dither page", nullptr};
    ASSERT_GT(StartDoc(dc, &di), 0);  // "LPT1:" goes to the spool directory
    // A 1-bit DIB with a checkerboard, as the library's error diffusion
    // leaves a mid gray, stretched 4 x onto 400 x 400 device pixels.
    const int W = 100;
    // 40 for the header, 8 for the two colours and 16 for each row: 100 bits need 13 bytes, which
    // are padded to four 32-bit words.
    std::vector<uint8_t> d(40 + 8 + 16 * W, 0);
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    *hd = {40, W, W, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    const RGBQUAD bw[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    memcpy(d.data() + 40, bw, 8);
    // Sets the bit, and so picks the white entry, where x + y is odd. Here y counts memory rows,
    // from the bottom of the picture.
    for (int y = 0; y < W; ++y)
        for (int x = 0; x < W; ++x)
            if ((x + y) & 1) d[48 + size_t(y) * 16 + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    RECT band{};
    // The page is made by bands here, without StartPage and EndPage. The first call hands out a
    // band of the full printable width, the drawing goes in between, and the next call finds no
    // band left and returns an empty one.
    ASSERT_EQ(Escape(dc, NEXTBAND, 0, nullptr, &band), 1);
    EXPECT_EQ(band.right, 2400);
    StretchDIBits(dc, 100, 100, 400, 400, 0, 0, W, W, d.data() + 48, reinterpret_cast<BITMAPINFO*>(d.data()),
                  DIB_RGB_COLORS, SRCCOPY);
    HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RECT solid{600, 100, 700, 200};
    FillRect(dc, &solid, black);
    TextOut(dc, 100, 600, "Printed", 7);
    ASSERT_EQ(Escape(dc, NEXTBAND, 0, nullptr, &band), 1);  // the empty band ends the page
    EXPECT_EQ(band.right, 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);

    std::string spool = dir + "/spool/dither_page-1.pbm";
    ASSERT_TRUE(exists(spool));
    Pnm img;
    size_t pos = 0;
    std::string data = slurp(spool);
    ASSERT_TRUE(read_pnm(data, pos, img));
    // read_pnm leaves pos after the pixels, so equality here proves there is nothing behind the
    // first page.
    EXPECT_EQ(pos, data.size());  // one page
    EXPECT_EQ(img.w, 2400);
    // 3300 - 150: the file holds the printable area without margins, so device and image
    // coordinates agree, whereas the Ghostscript page needs 75 added.
    EXPECT_EQ(img.h, 3150);
    int black_px = 0;
    for (int y = 100; y < 500; ++y)
        for (int x = 100; x < 500; ++x) black_px += img.at(x, y) == 0;
    EXPECT_EQ(black_px, 400 * 400 / 2);      // the checkerboard, each cell 4 x 4
    EXPECT_EQ(img.at(100, 100), 0xFFFFFFu);  // top row of the DIB: memory row 99, (0 + 99) odd = white
    EXPECT_EQ(img.at(104, 100), 0u);
    EXPECT_EQ(img.at(650, 150), 0u);
    EXPECT_EQ(img.at(50, 50), 0xFFFFFFu);
    int text_px = 0;
    for (int y = 600; y < 700; ++y)
        for (int x = 100; x < 600; ++x) text_px += img.at(x, y) == 0;
    EXPECT_GT(text_px, 50);
    std::string cmd = "pamfile '" + spool + "' >/dev/null 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST_F(PrinterTest, AbortProcCancelsAndRemovesTheOutput) {
    HDC dc = CreateDC("PSCRIPT.DRV", "PostScript Printer", "FILE:", nullptr);
    ASSERT_NE(dc, 0);
    std::string out = dir + "/cancelled.ps";
    // STARTDOC is given a title but no file name, so the output path is set beforehand.
    gdi::set_print_output_override(out.c_str());
    // A lambda that becomes a plain function pointer can capture nothing, so its counter has to be
    // static; it is set to 0 again because a static keeps its value when the test is repeated.
    static int calls = 0;
    calls = 0;
    EXPECT_GT(Escape(dc, SETABORTPROC, 0, reinterpret_cast<const void*>(+[](HDC, int16_t) -> BOOL {
                         ++calls;
                         return FALSE;
                     }),
                     nullptr),
              0);
    const char name[] = "Job";
    ASSERT_GT(Escape(dc, STARTDOC, int16_t(strlen(name)), name, nullptr), 0);
    // The file exists from the start of the document, so its absence after the abort shows that it
    // was removed.
    EXPECT_TRUE(exists(out));
    PatBlt(dc, 0, 0, 100, 100, BLACKNESS);
    // Ending the page asks the abort procedure, whose FALSE cancels the job: NEWFRAME reports
    // SP_APPABORT, the file goes, and the job is over, so ENDDOC fails.
    EXPECT_EQ(Escape(dc, NEWFRAME, 0, nullptr, nullptr), SP_APPABORT);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(exists(out));
    EXPECT_EQ(Escape(dc, ENDDOC, 0, nullptr, nullptr), SP_ERROR);  // nothing left to end
    DeleteDC(dc);
}

TEST_F(PrinterTest, PaperSizeAndOrientationOfTheSetUpShapeThePage) {
    struct Case {
        int16_t paper, orientation;
        int phys_w, phys_h;
        // Sizes convert at 300 / 254 pixels per unit: 2100 x 2970 gives 2480 x 3508, the same as
        // DMPAPER_A4. Zero leaves the size fields and their flags unset.
        int16_t width = 0, length = 0;  // tenths of a millimetre, when the DEVMODE gives a size
    } cases[] = {
        {0, DMORIENT_PORTRAIT, 2550, 3300},  // none chosen: Letter
        {DMPAPER_LETTER, DMORIENT_LANDSCAPE, 3300, 2550},
        {DMPAPER_LEGAL, DMORIENT_PORTRAIT, 2550, 4200},
        {DMPAPER_A4, DMORIENT_PORTRAIT, 2480, 3508},
        {DMPAPER_A4, DMORIENT_LANDSCAPE, 3508, 2480},
        {DMPAPER_USER, DMORIENT_PORTRAIT, 2480, 3508, 2100, 2970},    // A4 by its size
        {DMPAPER_LETTER, DMORIENT_PORTRAIT, 2550, 4200, 2159, 3556},  // the size wins over the code
        {DMPAPER_USER, DMORIENT_PORTRAIT, 2550, 3300, 1000, 1000},    // a size the printer lacks: its default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.paper * 10 + c.orientation);
        for (const char* driver : {"PSCRIPT", "MONO300"}) {
            DEVMODE dm{};
            dm.dmFields = DM_ORIENTATION | DM_PAPERSIZE;
            dm.dmOrientation = c.orientation;
            dm.dmPaperSize = c.paper;
            if (c.width) {
                dm.dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
                dm.dmPaperWidth = c.width;
                dm.dmPaperLength = c.length;
            }
            HDC dc = CreateDC(driver, "Printer", "FILE:", &dm);
            ASSERT_NE(dc, 0) << driver;
            POINT phys{};
            Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &phys);
            EXPECT_EQ(phys.x, c.phys_w) << driver;
            EXPECT_EQ(phys.y, c.phys_h) << driver;
            EXPECT_EQ(GetDeviceCaps(dc, HORZRES), c.phys_w - 150) << driver;  // quarter-inch margins
            EXPECT_EQ(GetDeviceCaps(dc, VERTRES), c.phys_h - 150) << driver;
            DeleteDC(dc);
        }
    }
    // The PostScript document asks for that sheet.
    DEVMODE dm{};
    // dmFields stays zero here, yet A4 is expected, so the test also asks that the codes work
    // without their flags.
    dm.dmOrientation = DMORIENT_PORTRAIT;
    dm.dmPaperSize = DMPAPER_A4;
    HDC dc = CreateDC("PSCRIPT", "Printer", "FILE:", &dm);
    const std::string out = dir + "/a4.ps";
    DOCINFO di{sizeof(DOCINFO), "A4", out.c_str()};
    ASSERT_GT(StartDoc(dc, &di), 0);
    PatBlt(dc, 0, 0, 10, 10, BLACKNESS);
    EndPage(dc);
    EndDoc(dc);
    DeleteDC(dc);
    std::ifstream f(out);
    std::stringstream text;
    text << f.rdbuf();
    // Points, at 72 to the inch: 210 mm is 595.3 and 297 mm is 841.9.
    EXPECT_NE(text.str().find("/PageSize [595 842]"), std::string::npos) << text.str().substr(0, 400);
}

TEST_F(PrinterTest, PrintersAreListedInWinIni) {
    // Copied into a string before setenv, which may make the pointer from getenv invalid.
    std::string old = getenv("VELMORAN_WINDIR") ? getenv("VELMORAN_WINDIR") : "";
    setenv("VELMORAN_WINDIR", dir.c_str(), 1);
    gdi::install_printers();
    char buf[128];
    GetProfileString("windows", "device", "", buf, sizeof buf);
    // The directory is new, so there is no default yet and the PostScript printer becomes it.
    EXPECT_STREQ(buf, "PostScript Printer,PSCRIPT,FILE:");
    GetProfileString("devices", "Monochrome Laser 300", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "MONO300,FILE:");
    // A user's own choice of default stays.
    WriteProfileString("windows", "device", "Monochrome Laser 300,MONO300,FILE:");
    gdi::install_printers();
    GetProfileString("windows", "device", "", buf, sizeof buf);
    EXPECT_STREQ(buf, "Monochrome Laser 300,MONO300,FILE:");
    EXPECT_EQ(CreateDC("NOSUCH", "x", "FILE:", nullptr), 0);
    // The checks above are EXPECTs, which do not leave the test, so the old value is put back even
    // after a failure. Unset and empty are treated alike.
    if (old.empty())
        unsetenv("VELMORAN_WINDIR");
    else
        setenv("VELMORAN_WINDIR", old.c_str(), 1);
}

#if __has_include("velmrn.h")
#include "velmrn.h"

namespace {
// A library image made from a packed DIB copied into a global block.
int16_t image_from(const std::vector<uint8_t>& dib) {
    // GHND gives zeroed, movable memory, so it must be locked for a pointer. The block is freed
    // before the return, so callers need an image that does not lean on it.
    HGLOBAL blk = GlobalAlloc(GHND, DWORD(dib.size()));
    void* p = GlobalLock(blk);
    memcpy(p, dib.data(), dib.size());
    int16_t h = IMG_CREATE_HANDLE(p);
    GlobalUnlock(blk);
    GlobalFree(blk);
    return h;
}
}  // namespace

// The imaging library's display code on both printers: the PostScript page
// receives the picture's own colours, the raster page a dither of a gray.
TEST_F(PrinterTest, LibraryPicturePrintsOnBothPrinters) {
    int16_t quad = image_from(quadrant_dib(64, 48));
    ASSERT_GE(quad, 0);
    HDC ps = CreateDC("PSCRIPT", "PostScript Printer", "FILE:", nullptr);
    std::string out = dir + "/library.ps";
    DOCINFO di{sizeof(DOCINFO), "library", out.c_str()};
    ASSERT_GT(StartDoc(ps, &di), 0);
    StartPage(ps);
    IMG_BITMAP_PALETTE(quad, ps);
    // The rectangle is the one StretchDIBits filled in the first test, so the same four points and
    // colours apply below.
    EXPECT_EQ(IMG_DISPLAY_BITMAP(quad, ps, 300, 300, 600, 600), 0);
    EndPage(ps);
    EndDoc(ps);
    DeleteDC(ps);
    std::string ppm = dir + "/library.ppm";
    std::string cmd =
        "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -r75 -sOutputFile='" + ppm + "' '" + out + "' >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0);
    Pnm img;
    size_t pos = 0;
    ASSERT_TRUE(read_pnm(slurp(ppm), pos, img));
    auto page = [&](int x, int y) { return img.at((x + 75) / 4, (y + 75) / 4); };
    EXPECT_TRUE(near_color(page(450, 450), 0xFF0000)) << std::hex << page(450, 450);
    EXPECT_TRUE(near_color(page(750, 450), 0x00FF00)) << std::hex << page(750, 450);
    EXPECT_TRUE(near_color(page(450, 750), 0x0000FF)) << std::hex << page(450, 750);
    EXPECT_TRUE(near_color(page(750, 750), 0xFFFF00)) << std::hex << page(750, 750);
    IMG_DELETE_BITMAP(quad);

    // A uniform mid gray, 8 bits per pixel.
    const int W = 100;
    // The fill of 128 is meant for the pixels; header and colour table are overwritten below. 1024
    // is 256 entries of 4 bytes, and 100-byte rows need no padding.
    std::vector<uint8_t> gray(40 + 1024 + size_t(W) * W, 128);
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(gray.data());
    *hd = {40, W, W, 1, 8, BI_RGB, DWORD(W * W), 0, 0, 0, 0};
    for (int i = 0; i < 256; ++i) {
        RGBQUAD q{BYTE(i), BYTE(i), BYTE(i), 0};
        memcpy(gray.data() + 40 + size_t(i) * 4, &q, 4);
    }
    int16_t g = image_from(gray);
    ASSERT_GE(g, 0);
    HDC laser = CreateDC("MONO300", "Monochrome Laser 300", "FILE:", nullptr);
    std::string pbm = dir + "/library.pbm";
    DOCINFO di2{sizeof(DOCINFO), "gray", pbm.c_str()};
    ASSERT_GT(StartDoc(laser, &di2), 0);
    StartPage(laser);
    IMG_BITMAP_PALETTE(g, laser);
    IMG_DISPLAY_BITMAP(g, laser, 100, 100, 400, 400);
    EndPage(laser);
    EndDoc(laser);
    DeleteDC(laser);
    IMG_DELETE_BITMAP(g);
    Pnm page_img;
    pos = 0;
    ASSERT_TRUE(read_pnm(slurp(pbm), pos, page_img));
    // Of 160000 dots, between 96000 and 147200 must be white. 198 / 255 comes to about 124000;
    // plain 128 / 255 would give some 80000 and fail.
    int white = 0;
    for (int y = 100; y < 500; ++y)
        for (int x = 100; x < 500; ++x) white += page_img.at(x, y) != 0;
    // Gray 128 enters the dither brightened for the laser (about 198 of 255).
    EXPECT_GT(white, 400 * 400 * 60 / 100);
    EXPECT_LT(white, 400 * 400 * 92 / 100);
    EXPECT_EQ(page_img.at(50, 50), 0xFFFFFFu);
}
#endif
