// Printer drivers: a PostScript printer (PSCRIPT), whose pages are PostScript
// programs with the DIBs and bitmaps drawn on them as image and colorimage
// operators, and a monochrome 300-dpi raster printer (MONO300), whose pages
// are drawn into a one-bit raster and written as PBM images, both at 300
// dpi. On files and ports they print on US Letter, US Legal or A4 paper
// (Letter unless the set-up chose another) with a quarter-inch unprintable
// margin; on a queue, on the queue's own sheets with their margins.
//
// A document goes to the file its DOCINFO or the DC's output names; on the
// port "FILE:" the user is asked for the file (Print To File), other ports
// go to a new file in the spool directory. A PostScript printer on the port
// "CUPS:QUEUE" prints on the sheets of that queue of the machine's print
// system (printer_cups.cpp), spools the document and hands it to the queue.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>

#include "gdi_internal.h"
#include "kernel.h"
#include "printer_cups.h"

namespace gdi {

namespace {

constexpr int kDpi = 300;
constexpr int kHundredthsPerInch = 2540;  // hundredths of a millimetre
constexpr int kQuarterInch = kHundredthsPerInch / 4;

// Hundredths of a millimetre in printer pixels, and in PostScript points.
int to_pixels(int hmm) { return int(std::lround(double(hmm) * kDpi / kHundredthsPerInch)); }
int to_points(int hmm) { return int(std::lround(double(hmm) * 72 / kHundredthsPerInch)); }

// The Windows papers a queue's sheet is recognised as; the first three are
// the file printers' own. Made on first use: programs that never print make
// none of them at start nor free them at exit.
std::span<const PrinterPaper> known_papers() {
    static const PrinterPaper papers[] = {
        {"Letter 8 1/2 x 11 in", DMPAPER_LETTER, 21590, 27940, kQuarterInch, kQuarterInch, kQuarterInch, kQuarterInch,
         ""},
        {"Legal 8 1/2 x 14 in", DMPAPER_LEGAL, 21590, 35560, kQuarterInch, kQuarterInch, kQuarterInch, kQuarterInch,
         ""},
        {"A4 210 x 297 mm", DMPAPER_A4, 21000, 29700, kQuarterInch, kQuarterInch, kQuarterInch, kQuarterInch, ""},
        {"A3 297 x 420 mm", DMPAPER_A3, 29700, 42000, kQuarterInch, kQuarterInch, kQuarterInch, kQuarterInch, ""},
        {"A5 148 x 210 mm", DMPAPER_A5, 14800, 21000, kQuarterInch, kQuarterInch, kQuarterInch, kQuarterInch, ""},
        {"Executive 7 1/4 x 10 1/2 in", DMPAPER_EXECUTIVE, 18415, 26670, kQuarterInch, kQuarterInch, kQuarterInch,
         kQuarterInch, ""},
        {"Tabloid 11 x 17 in", DMPAPER_TABLOID, 27940, 43180, kQuarterInch, kQuarterInch, kQuarterInch, kQuarterInch,
         ""},
    };
    return papers;
}
constexpr size_t kFilePrinterPapers = 3;

bool same_size(int a, int b) { return std::abs(a - b) <= 100; }  // within a millimetre

// Where documents go instead of their ports, when set; made on first use.
std::string& output_override() {
    static std::string path;
    return path;
}
PrintFilePrompt g_print_file_prompt = nullptr;

std::string upper(const char* s) {
    std::string out;
    for (; s && *s; ++s) out += char(toupper(static_cast<unsigned char>(*s)));
    return out;
}

bool driver_is(const char* driver, const char* name) {
    std::string d = upper(driver);
    if (d.size() > 4 && d.compare(d.size() - 4, 4, ".DRV") == 0) d.resize(d.size() - 4);
    return d == name;
}

bool make_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

// A port ("LPT1:", "FILE:") rather than a file name.
bool is_port(const std::string& s) {
    if (s.empty()) return true;
    if (s.find('/') != std::string::npos || s.find('\\') != std::string::npos) return false;
    return s.back() == ':';
}

std::string safe_name(const std::string& doc) {
    std::string out;
    for (char c : doc) {
        unsigned char u = static_cast<unsigned char>(c);
        if (isalnum(u) || c == '-' || c == '_')
            out += c;
        else if (c == '.' || c == ' ')
            out += '_';
        if (out.size() >= 40) break;
    }
    return out.empty() ? std::string("document") : out;
}

constexpr char kCupsPort[] = "CUPS:";

// The queue a "CUPS:QUEUE" port names; false for other ports and files.
bool cups_queue_of(const std::string& target, std::string* queue) {
    if (target.size() <= sizeof kCupsPort - 1 || strncasecmp(target.c_str(), kCupsPort, sizeof kCupsPort - 1) != 0)
        return false;
    *queue = target.substr(sizeof kCupsPort - 1);
    return true;
}

// What a failed open or write of an output file means to the application.
int16_t file_failure() { return errno == ENOSPC || errno == EDQUOT ? SP_OUTOFDISK : SP_ERROR; }

}  // namespace

const PrinterPaper* known_paper_of_size(int width, int length) {
    for (const PrinterPaper& p : known_papers())
        if (same_size(p.width, width) && same_size(p.length, length)) return &p;
    return nullptr;
}

std::vector<PrinterPaper> printer_papers(const char* port, size_t* default_index) {
    std::vector<PrinterPaper> papers;
    std::string queue;
    if (port && cups_queue_of(port, &queue) && cups_queue_papers(queue, &papers, default_index)) return papers;
    *default_index = 0;
    const auto file_papers = known_papers().first(kFilePrinterPapers);
    return std::vector<PrinterPaper>(file_papers.begin(), file_papers.end());
}

size_t chosen_paper(const std::vector<PrinterPaper>& papers, const DEVMODE* dm, size_t default_index) {
    if (!dm) return default_index;
    // dmPaperWidth and dmPaperLength are in tenths of a millimetre.
    if ((dm->dmFields & DM_PAPERWIDTH) && (dm->dmFields & DM_PAPERLENGTH) && dm->dmPaperWidth > 0 &&
        dm->dmPaperLength > 0) {
        for (size_t i = 0; i < papers.size(); ++i)
            if (same_size(papers[i].width, dm->dmPaperWidth * 10) &&
                same_size(papers[i].length, dm->dmPaperLength * 10))
                return i;
    }
    if (dm->dmPaperSize != 0 && dm->dmPaperSize != DMPAPER_USER)
        for (size_t i = 0; i < papers.size(); ++i)
            if (papers[i].code == dm->dmPaperSize) return i;
    return default_index;
}

struct Printer {
    bool postscript = false;
    std::string device, port;
    bool landscape = false;
    PrinterPaper paper = known_papers()[0];
    HDC self = 0;
    // The document.
    bool in_doc = false;
    bool page_open = false, page_dirty = false;
    int band = 0;  // NEXTBAND calls made on this page
    int pages = 0;
    FILE* out = nullptr;
    std::string out_path;
    std::string cups_queue;  // the queue the finished document goes to, or ""
    ABORTPROC abort_proc = nullptr;
    std::string doc_name;
    // Page contents.
    Surface raster;              // MONO300
    bool ps_page_begun = false;  // PSCRIPT: the page's header is in the file

    // The sheet as it lies for printing, in printer pixels, its unprintable
    // margins and its printable area. Landscape turns the sheet a quarter
    // turn to the left: its top edge becomes the left one.
    int phys_w() const { return to_pixels(landscape ? paper.length : paper.width); }
    int phys_h() const { return to_pixels(landscape ? paper.width : paper.length); }
    int margin_left() const { return to_pixels(landscape ? paper.top : paper.left); }
    int margin_top() const { return to_pixels(landscape ? paper.right : paper.top); }
    int margin_right() const { return to_pixels(landscape ? paper.bottom : paper.right); }
    int margin_bottom() const { return to_pixels(landscape ? paper.left : paper.bottom); }
    int res_x() const { return std::max(1, phys_w() - margin_left() - margin_right()); }
    int res_y() const { return std::max(1, phys_h() - margin_top() - margin_bottom()); }
    // Where the document goes, as a print job reports it.
    std::string output_name() const { return cups_queue.empty() ? out_path : kCupsPort + cups_queue; }
    ~Printer() { abort_doc(); }

    void clear_page() {
        page_dirty = false;
        band = 0;
        ps_page_begun = false;
        if (!postscript && raster.pixels)
            for (int y = 0; y < raster.height; ++y) raster.ops->fill(raster.row(y), 0, raster.width, 1);
    }

    // Opens the document's file: 1, or the SP_ code of the failure.
    int16_t open_output(const char* docinfo_output) {
        std::string target = output_override();
        if (target.empty() && docinfo_output && *docinfo_output) target = docinfo_output;
        if (target.empty()) target = port;
        out_path.clear();
        // A raster page on a print-system port stays in the spool directory.
        cups_queue.clear();
        const bool cups_port = cups_queue_of(target, &cups_queue);
        if (!postscript) cups_queue.clear();
        if (strcasecmp(target.c_str(), "FILE:") == 0) {
            // As Windows does, the user names the file of a document on FILE:.
            std::string name;
            if (!g_print_file_prompt) return SP_ERROR;
            if (!g_print_file_prompt(&name)) return SP_APPABORT;
            target = name;
        }
        if (!cups_port && !is_port(target)) {
            out_path = target.find('/') != std::string::npos ? target : kernel::dos_to_linux(target);
            out = fopen(out_path.c_str(), "wb");
            return out ? 1 : file_failure();
        }
        std::string dir = print_spool_dir();
        if (!make_dirs(dir)) return file_failure();
        const char* ext = postscript ? ".ps" : ".pbm";
        for (int n = 1; n < 10000; ++n) {
            std::string path = dir + "/" + safe_name(doc_name) + "-" + std::to_string(n) + ext;
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0) {
                if (errno == EEXIST) continue;
                return file_failure();
            }
            out = fdopen(fd, "wb");
            if (!out) {
                close(fd);
                unlink(path.c_str());
                return SP_OUTOFMEMORY;
            }
            out_path = path;
            return 1;
        }
        return SP_ERROR;
    }

    int16_t start_doc(const char* name, const char* output) {
        if (in_doc) return SP_ERROR;
        doc_name = name ? name : "";
        if (!postscript && !raster.pixels && !raster.allocate(res_x(), res_y(), 1)) return SP_OUTOFMEMORY;
        if (const int16_t r = open_output(output); r <= 0) return r;
        in_doc = true;
        pages = 0;
        page_open = true;
        clear_page();
        if (postscript) {
            const int pw = to_points(landscape ? paper.length : paper.width);
            const int ph = to_points(landscape ? paper.width : paper.length);
            std::string title;
            for (char c : doc_name) title += (c >= 32 && c < 127) ? c : '?';
            fprintf(out,
                    "%%!PS-Adobe-3.0\n%%%%Creator: Velmoran PostScript printer\n%%%%Title: %s\n"
                    "%%%%Pages: (atend)\n%%%%BoundingBox: 0 0 %d %d\n%%%%LanguageLevel: 2\n%%%%EndComments\n"
                    "%%%%BeginSetup\n<< /PageSize [%d %d] >> setpagedevice\n%%%%EndSetup\n",
                    title.c_str(), pw, ph, pw, ph);
        }
        return 1;
    }

    // PostScript drawing goes straight into the file, after the page's header.
    void emit(const std::string& text) {
        if (!in_doc || !out) return;
        if (!ps_page_begun) {
            const double ph = double(landscape ? paper.width : paper.length) * 72 / kHundredthsPerInch;
            fprintf(out, "%%%%Page: %d %d\nsave\n0 %.2f translate %g %g scale %d %d translate\n", pages + 1, pages + 1,
                    ph, 72.0 / kDpi, -72.0 / kDpi, margin_left(), margin_top());
            ps_page_begun = true;
        }
        fwrite(text.data(), 1, text.size(), out);
    }

    bool write_page() {
        if (postscript) {
            emit("");
            fputs("restore showpage\n", out);
            ++pages;
        } else {
            ++pages;
            const int w = raster.width, h = raster.height, bytes = (w + 7) / 8;
            fprintf(out, "P4\n# Velmoran 300 dpi page %d\n%d %d\n", pages, w, h);
            std::vector<uint8_t> row(static_cast<size_t>(bytes));
            for (int y = 0; y < h; ++y) {
                const uint8_t* src = raster.row(y);
                // Here a set bit is white; in PBM it is black.
                for (int i = 0; i < bytes; ++i) row[size_t(i)] = uint8_t(~src[i]);
                fwrite(row.data(), 1, row.size(), out);
            }
        }
        return !ferror(out);
    }

    int16_t end_page() {
        if (!in_doc) return SP_ERROR;
        if (abort_proc && !abort_proc(self, 0)) {
            abort_doc();
            return SP_APPABORT;
        }
        if (!write_page()) {
            abort_doc();
            return SP_OUTOFDISK;
        }
        page_open = true;
        clear_page();
        return 1;
    }

    int16_t end_doc() {
        if (!in_doc) return SP_ERROR;
        if (page_dirty && !write_page()) {
            abort_doc();
            return SP_OUTOFDISK;
        }
        if (postscript) fprintf(out, "%%%%Trailer\n%%%%Pages: %d\n%%%%EOF\n", pages);
        bool ok = fflush(out) == 0 && !ferror(out);
        ok = fclose(out) == 0 && ok;
        out = nullptr;
        in_doc = false;
        page_open = false;
        clear_page();
        if (!ok) return SP_OUTOFDISK;
        if (!cups_queue.empty()) {
            const int16_t r = cups_print_file(cups_queue, out_path, doc_name, paper.media);
            // The queue holds its own copy now; a document it refused goes
            // too, as any failed document does.
            unlink(out_path.c_str());
            return r;
        }
        return 1;
    }

    void abort_doc() {
        if (out) {
            fclose(out);
            out = nullptr;
            if (!out_path.empty()) unlink(out_path.c_str());
        }
        in_doc = false;
        page_open = false;
        ps_page_begun = false;
    }
};

void PrinterDeleter::operator()(Printer* p) const { delete p; }

bool printer_driver_known(const char* driver) { return driver_is(driver, "PSCRIPT") || driver_is(driver, "MONO300"); }

PrinterPtr make_printer(const char* driver, const char* device, const char* output, const void* devmode) {
    if (!printer_driver_known(driver)) return nullptr;
    PrinterPtr p(new Printer);
    p->postscript = driver_is(driver, "PSCRIPT");
    p->device = device ? device : "";
    p->port = output ? output : "";
    const auto* dm = static_cast<const DEVMODE*>(devmode);
    size_t def = 0;
    const std::vector<PrinterPaper> papers = printer_papers(p->port.c_str(), &def);
    p->paper = papers[chosen_paper(papers, dm, def)];
    p->landscape = dm && dm->dmOrientation == DMORIENT_LANDSCAPE;
    return p;
}

void printer_set_handle(Printer& p, HDC h) { p.self = h; }

bool printer_is_postscript(const Printer& p) { return p.postscript; }

Surface* printer_surface(const Printer& p) {
    if (p.postscript) return nullptr;
    Printer& m = const_cast<Printer&>(p);
    if (!m.raster.pixels) {
        if (!m.raster.allocate(m.res_x(), m.res_y(), 1)) return nullptr;
        m.clear_page();
    }
    m.page_dirty = true;
    return &m.raster;
}

int16_t printer_caps(const Printer& p, int16_t index) {
    const int w = p.res_x(), h = p.res_y();
    switch (index) {
    case DRIVERVERSION:
        return 0x0300;
    case TECHNOLOGY:
        return DT_RASPRINTER;
    case HORZSIZE:
        return int16_t(w * 254 / (kDpi * 10));
    case VERTSIZE:
        return int16_t(h * 254 / (kDpi * 10));
    case HORZRES:
        return int16_t(w);
    case VERTRES:
        return int16_t(h);
    case BITSPIXEL:
        return 1;
    case PLANES:
        return 1;
    case NUMBRUSHES:
        return -1;
    case NUMPENS:
        return -1;
    case NUMFONTS:
        return 0;
    case NUMCOLORS:
        return 2;
    case CLIPCAPS:
        return CP_RECTANGLE;
    case RASTERCAPS:
        return int16_t(RC_BITBLT | RC_BANDING | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV |
                       RC_BIGFONT | RC_STRETCHBLT | RC_STRETCHDIB | (p.postscript ? RC_SCALING : 0));
    case ASPECTX:
        return kDpi;
    case ASPECTY:
        return kDpi;
    case ASPECTXY:
        return 424;
    case LOGPIXELSX:
        return kDpi;
    case LOGPIXELSY:
        return kDpi;
    case SIZEPALETTE:
        return 0;
    case NUMRESERVED:
        return 0;
    case COLORRES:
        return 0;
    default:
        return 0;
    }
}

namespace {

bool escape_supported(const Printer& p, int16_t e) {
    switch (e) {
    case NEWFRAME:
    case ABORTDOC:
    case NEXTBAND:
    case QUERYESCSUPPORT:
    case SETABORTPROC:
    case STARTDOC:
    case ENDDOC:
    case GETPHYSPAGESIZE:
    case GETPRINTINGOFFSET:
    case FLUSHOUTPUT:
    case DRAFTMODE:
    case SETCOPYCOUNT:
        return true;
    case GETSCALINGFACTOR:
    case GETTECHNOLOGY:
        return p.postscript;  // the raster driver has neither
    default:
        return false;
    }
}

void put_point(void* out, int16_t x, int16_t y) {
    if (!out) return;
    POINT pt{x, y};
    memcpy(out, &pt, sizeof pt);
}

}  // namespace

int16_t printer_escape(DC& dc, int16_t escape, int16_t in_count, const void* in, void* out) {
    Printer& p = *dc.printer;
    if (escape != QUERYESCSUPPORT && !escape_supported(p, escape)) return 0;
    switch (escape) {
    case QUERYESCSUPPORT: {
        if (!in || in_count < 2) return 0;
        int16_t which;
        memcpy(&which, in, 2);
        return escape_supported(p, which) ? 1 : 0;
    }
    case STARTDOC: {
        std::string name;
        if (in) {
            const char* s = static_cast<const char*>(in);
            size_t n = in_count > 0 ? strnlen(s, size_t(in_count)) : strlen(s);
            name.assign(s, n);
        }
        return p.start_doc(name.c_str(), nullptr);
    }
    case NEWFRAME:
        return p.end_page();
    case NEXTBAND: {
        // One band of the whole page, then an empty band that ends the page.
        if (!out) return SP_ERROR;
        RECT r{0, 0, 0, 0};
        if (p.band == 0) {
            r = {0, 0, int16_t(p.res_x()), int16_t(p.res_y())};
            memcpy(out, &r, sizeof r);
            p.band = 1;
            return 1;
        }
        memcpy(out, &r, sizeof r);
        return p.end_page();
    }
    case ENDDOC:
        return p.end_doc();
    case ABORTDOC:
        p.abort_doc();
        return 1;
    case SETABORTPROC:
        p.abort_proc = reinterpret_cast<ABORTPROC>(const_cast<void*>(in));
        return 1;
    case GETPHYSPAGESIZE:
        put_point(out, int16_t(p.phys_w()), int16_t(p.phys_h()));
        return 1;
    case GETPRINTINGOFFSET:
        put_point(out, int16_t(p.margin_left()), int16_t(p.margin_top()));
        return 1;
    case GETSCALINGFACTOR:
        put_point(out, 0, 0);
        return 1;
    case GETTECHNOLOGY:
        if (out) memcpy(out, "PostScript", 11);
        return 1;
    case SETCOPYCOUNT:
        if (out) {
            int16_t one = 1;
            memcpy(out, &one, 2);
        }
        return 1;
    case FLUSHOUTPUT:
    case DRAFTMODE:
        return 1;
    default:
        return 0;
    }
}

// ---- PostScript output ------------------------------------------------------------------

namespace {

Printer* ps_printer(DC& dc) {
    if (dc.memory || dc.dev != DevKind::PostScript || !dc.printer || !dc.printer->postscript) return nullptr;
    dc.printer->page_dirty = true;
    return dc.printer;
}

void ps_clip(std::string& ps, const DC& dc) {
    IRect c = device_clip(dc);
    char buf[128];
    snprintf(buf, sizeof buf, "newpath %d %d moveto %d 0 rlineto 0 %d rlineto %d 0 rlineto closepath clip\n", c.l, c.t,
             c.r - c.l, c.b - c.t, -(c.r - c.l));
    ps += buf;
}

void ps_color(std::string& ps, uint32_t rgb) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.4g %.4g %.4g setrgbcolor\n", red_of(rgb) / 255.0, green_of(rgb) / 255.0,
             blue_of(rgb) / 255.0);
    ps += buf;
}

}  // namespace

bool ps_image(DC& dc, double x, double y, double w, double h, int sw, int sh, bool mirror_x, bool mirror_y,
              const uint32_t* rgb, uint8_t) {
    Printer* p = ps_printer(dc);
    if (!p || sw <= 0 || sh <= 0) return false;
    const size_t n = size_t(sw) * size_t(sh);
    bool gray = true, bilevel = true;
    for (size_t i = 0; i < n && (gray || bilevel); ++i) {
        uint32_t c = rgb[i];
        if (red_of(c) != green_of(c) || green_of(c) != blue_of(c))
            gray = bilevel = false;
        else if (c != 0 && c != 0xFFFFFF)
            bilevel = false;
    }
    std::string ps;
    char buf[256];
    ps += "gsave\n";
    ps_clip(ps, dc);
    // The unit square onto the destination; the matrix mirrors as asked.
    snprintf(buf, sizeof buf, "%.3f %.3f translate %.3f %.3f scale\n", x, y, w, h);
    ps += buf;
    const int bits = bilevel ? 1 : 8;
    snprintf(buf, sizeof buf, "%d %d %d [%d 0 0 %d %d %d] currentfile /ASCIIHexDecode filter ", sw, sh, bits,
             mirror_x ? -sw : sw, mirror_y ? -sh : sh, mirror_x ? sw : 0, mirror_y ? sh : 0);
    ps += buf;
    ps += gray ? "image\n" : "false 3 colorimage\n";
    static const char kHex[] = "0123456789abcdef";
    std::string line;
    auto put = [&](uint8_t b) {
        line += kHex[b >> 4];
        line += kHex[b & 15];
        if (line.size() >= 78) {
            ps += line;
            ps += '\n';
            line.clear();
            if (ps.size() > 65536) {
                p->emit(ps);
                ps.clear();
            }
        }
    };
    for (int r = 0; r < sh; ++r) {
        const uint32_t* row = rgb + size_t(r) * size_t(sw);
        if (bilevel) {
            for (int c = 0; c < sw; c += 8) {
                uint8_t b = 0;
                for (int k = 0; k < 8; ++k)
                    if (c + k < sw && row[c + k]) b = uint8_t(b | (0x80 >> k));
                put(b);
            }
        } else {
            for (int c = 0; c < sw; ++c) {
                if (gray) {
                    put(blue_of(row[c]));
                } else {
                    put(red_of(row[c]));
                    put(green_of(row[c]));
                    put(blue_of(row[c]));
                }
            }
        }
    }
    ps += line;
    ps += ">\ngrestore\n";
    p->emit(ps);
    return true;
}

bool ps_fill(DC& dc, const IRect& r, uint32_t rgb) {
    Printer* p = ps_printer(dc);
    if (!p || r.empty()) return p != nullptr;
    std::string ps;
    char buf[128];
    ps += "gsave\n";
    ps_clip(ps, dc);
    ps_color(ps, rgb);
    snprintf(buf, sizeof buf, "%d %d %d %d rectfill\ngrestore\n", r.l, r.t, r.r - r.l, r.b - r.t);
    ps += buf;
    p->emit(ps);
    return true;
}

bool ps_line(DC& dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int width, uint32_t rgb) {
    Printer* p = ps_printer(dc);
    if (!p) return false;
    std::string ps;
    char buf[160];
    ps += "gsave\n";
    ps_clip(ps, dc);
    ps_color(ps, rgb);
    snprintf(buf, sizeof buf, "%d setlinewidth 0 setlinecap %.1f %.1f moveto %.1f %.1f lineto stroke\ngrestore\n",
             width, x0 + 0.5, y0 + 0.5, x1 + 0.5, y1 + 0.5);
    ps += buf;
    p->emit(ps);
    return true;
}

bool ps_text(DC& dc, int32_t x, int32_t y, const std::string& text, int32_t pixel_height, bool bold, uint32_t rgb) {
    Printer* p = ps_printer(dc);
    if (!p) return false;
    std::string ps;
    char buf[160];
    ps += "gsave\n";
    ps_clip(ps, dc);
    ps_color(ps, rgb);
    const double size = pixel_height * 0.85;
    snprintf(buf, sizeof buf, "/%s findfont [%.2f 0 0 %.2f 0 0] makefont setfont %d %d moveto (",
             bold ? "Helvetica-Bold" : "Helvetica", size, -size, x, y);
    ps += buf;
    for (unsigned char c : text) {
        if (c == '(' || c == ')' || c == '\\') {
            ps += '\\';
            ps += char(c);
        } else if (c < 32 || c > 126) {
            snprintf(buf, sizeof buf, "\\%03o", c);
            ps += buf;
        } else {
            ps += char(c);
        }
    }
    ps += ") show\ngrestore\n";
    p->emit(ps);
    return true;
}

// ---- Configuration -------------------------------------------------------------------------

void set_print_output_override(const char* path) { output_override() = path ? path : ""; }

void set_print_file_prompt(PrintFilePrompt prompt) { g_print_file_prompt = prompt; }

const char* print_spool_dir() {
    static std::string dir;
    if (const char* d = getenv("VELMORAN_PRINT_DIR"); d && *d)
        dir = d;
    else
        dir = kernel::windows_dir() + "/spool";
    return dir.c_str();
}

// Queues of the machine's print system are added as PostScript printers on
// "CUPS:QUEUE" ports whenever one is not listed yet; the default printer
// stays the one WIN.INI names, and a new WIN.INI starts with the print
// system's default queue.
void install_printers() {
    char buf[256];
    const bool fresh = GetProfileString("devices", nullptr, "", buf, sizeof buf) == 0;
    for (const std::string& q : cups_queues()) {
        if (GetProfileString("devices", q.c_str(), "", buf, sizeof buf) > 0) continue;
        const std::string port = kCupsPort + q;
        WriteProfileString("devices", q.c_str(), ("PSCRIPT," + port).c_str());
        WriteProfileString("PrinterPorts", q.c_str(), ("PSCRIPT," + port + ",15,45").c_str());
    }
    if (!fresh) return;
    WriteProfileString("devices", "PostScript Printer", "PSCRIPT,FILE:");
    WriteProfileString("devices", "Monochrome Laser 300", "MONO300,FILE:");
    WriteProfileString("PrinterPorts", "PostScript Printer", "PSCRIPT,FILE:,15,45");
    WriteProfileString("PrinterPorts", "Monochrome Laser 300", "MONO300,FILE:,15,45");
    if (GetProfileString("windows", "device", "", buf, sizeof buf) > 0) return;
    // The print system's default queue is the first default printer there is.
    const std::string& q = cups_default_queue();
    if (!q.empty())
        WriteProfileString("windows", "device", (q + ",PSCRIPT," + kCupsPort + q).c_str());
    else
        WriteProfileString("windows", "device", "PostScript Printer,PSCRIPT,FILE:");
}

}  // namespace gdi

using namespace gdi;

namespace {
Printer* doc_printer(HDC hdc) {
    DC* dc = get_dc(hdc);
    return dc && !dc->memory && dc->printer ? dc->printer : nullptr;
}
}  // namespace

int16_t StartDoc(HDC hdc, const DOCINFO* di) {
    Printer* p = doc_printer(hdc);
    if (!p) return SP_ERROR;
    return p->start_doc(di ? di->lpszDocName : nullptr, di ? di->lpszOutput : nullptr);
}

int16_t EndDoc(HDC hdc) {
    Printer* p = doc_printer(hdc);
    return p ? p->end_doc() : SP_ERROR;
}

int16_t AbortDoc(HDC hdc) {
    Printer* p = doc_printer(hdc);
    if (!p) return SP_ERROR;
    p->abort_doc();
    return 1;
}

int16_t StartPage(HDC hdc) {
    Printer* p = doc_printer(hdc);
    if (!p || !p->in_doc) return SP_ERROR;
    p->page_open = true;
    return 1;
}

int16_t EndPage(HDC hdc) {
    Printer* p = doc_printer(hdc);
    return p ? p->end_page() : SP_ERROR;
}

int16_t SetAbortProc(HDC hdc, ABORTPROC proc) {
    Printer* p = doc_printer(hdc);
    if (!p) return SP_ERROR;
    p->abort_proc = proc;
    return 1;
}

namespace gdi {
// The file the current (or last) document of a printer DC goes to, so that a
// print job can report where its pages went; "" for other DCs.
std::string printer_output_path(HDC hdc) {
    DC* dc = get_dc(hdc);
    return dc && dc->printer ? dc->printer->output_name() : std::string();
}
}  // namespace gdi
