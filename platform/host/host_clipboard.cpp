// The conversions between the emulated clipboard's formats and the
// desktop's: packed DIB <-> PNG and BMP, JPEG -> packed DIB, ANSI <-> UTF-8,
// a list of file URIs -> Linux paths.
// BMP and JPEG files are read by the imaging library's own readers, which
// know every kind of them (RLE, bit fields, OS/2 headers).
// Clipboard data comes from other programs, so every size is checked before
// it is used and a damaged picture ends in "no data", never in a crash.
#include "host_clipboard.h"

#include <png.h>
#include <setjmp.h>
#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "kernel.h"
#include "packed_dib.h"

namespace host {

namespace {

// Largest side of a picture taken from the desktop: what the imaging
// library's table can describe.
constexpr uint64_t kMaxSide = packed_dib::kMaxSide;
// Largest block made for one picture (GlobalAlloc's sizes are 32-bit).
constexpr uint64_t kMaxBlock = 0x7FFF0000;

uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
void put16(uint8_t* p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
void put32(uint8_t* p, uint32_t v) { put16(p, v), put16(p + 2, v >> 16); }

bool mul(uint64_t a, uint64_t b, uint64_t* r) { return !__builtin_mul_overflow(a, b, r); }

uint64_t stride_of(uint64_t width, unsigned bits) { return (width * bits + 31) / 32 * 4; }

// A packed DIB as read: where its rows are and how to read a pixel.
struct DibView {
    uint32_t width = 0, height = 0;
    bool top_down = false;
    unsigned bits = 0;
    const uint8_t* pixels = nullptr;
    uint64_t stride = 0;
    uint64_t header_and_table = 0;                     // bytes before the rows in a packed DIB
    std::array<std::array<uint8_t, 3>, 256> colors{};  // R, G, B
    unsigned color_count = 0;
    uint32_t masks[3] = {0, 0, 0};  // R, G, B for 16 and 32 bits

    const uint8_t* row(uint32_t y_from_top) const {
        uint32_t stored = top_down ? y_from_top : height - 1 - y_from_top;
        return pixels + stored * stride;
    }
};

// Reads a packed DIB of `size` bytes, uncompressed (the desktop's formats
// have no run-length rows to take).
bool parse_dib(const uint8_t* p, size_t size, DibView* v) {
    packed_dib::Layout d;
    if (!packed_dib::parse(p, size, &d) || d.run_length()) return false;
    v->width = uint32_t(d.width);
    v->height = uint32_t(d.height);
    v->top_down = d.top_down;
    v->bits = d.bits;
    for (int i = 0; i < 3; ++i) v->masks[i] = d.masks[i];
    v->color_count = d.colors;
    for (unsigned i = 0; i < v->color_count; ++i) {
        const uint8_t* q = p + d.table_offset + uint64_t(i) * d.entry_size;
        v->colors[i] = {q[2], q[1], q[0]};
    }
    v->header_and_table = d.bits_offset;
    v->stride = d.stride;
    v->pixels = p + d.bits_offset;
    return true;
}

// One component through its mask, scaled to 8 bits.
uint8_t masked(uint32_t px, uint32_t mask) {
    if (!mask) return 0;
    int shift = __builtin_ctz(mask);
    uint32_t max = mask >> shift, value = (px & mask) >> shift;
    return uint8_t((uint64_t(value) * 255 + max / 2) / max);
}

// Row `y` (from the top) of a DIB as R, G, B bytes.
void rgb_row(const DibView& v, uint32_t y, uint8_t* out) {
    const uint8_t* r = v.row(y);
    for (uint32_t x = 0; x < v.width; ++x, out += 3) {
        if (v.bits <= 8) {
            unsigned per = 8 / v.bits, shift = 8 - v.bits - (x % per) * v.bits;
            unsigned i = (r[x / per] >> shift) & ((1u << v.bits) - 1);
            const auto& c = v.colors[i];  // entries past the table stay black
            out[0] = c[0], out[1] = c[1], out[2] = c[2];
        } else if (v.bits == 24) {
            const uint8_t* p = r + size_t(x) * 3;
            out[0] = p[2], out[1] = p[1], out[2] = p[0];
        } else {
            uint32_t px = v.bits == 16 ? le16(r + size_t(x) * 2) : le32(r + size_t(x) * 4);
            out[0] = masked(px, v.masks[0]), out[1] = masked(px, v.masks[1]), out[2] = masked(px, v.masks[2]);
        }
    }
}

// A new packed DIB block, bottom-up, 8 or 24 bits; the colour table (256
// entries for 8 bits) is left to the caller.
HGLOBAL new_dib(uint32_t width, uint32_t height, unsigned bits, uint8_t** rows_out) {
    uint64_t stride = stride_of(width, bits), image, table = bits == 8 ? 1024 : 0;
    if (!mul(stride, height, &image) || 40 + table + image > kMaxBlock) return 0;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, DWORD(40 + table + image));
    if (!h) return 0;
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    put32(p, 40);
    put32(p + 4, width);
    put32(p + 8, height);
    put16(p + 12, 1);
    put16(p + 14, bits);
    put32(p + 16, BI_RGB);
    put32(p + 20, uint32_t(image));
    *rows_out = p + 40 + table;
    return h;
}

// ---- PNG writing -----------------------------------------------------------------------------

struct PngSink {
    std::vector<uint8_t>* out;
    bool failed;
};

void png_silent_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_silent_warning(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, size_t n) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        sink->out->insert(sink->out->end(), data, data + n);
    } catch (...) {
        sink->failed = true;
    }
    if (sink->failed) png_error(png, "out of memory");
}
void png_no_flush(png_structp) {}

// The libpng calls, apart from everything with a destructor: an error
// jumps back here.
bool encode_png(png_structp png, png_infop info, const DibView* v, const png_color* palette, uint8_t* row,
                PngSink* sink) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, sink, png_append, png_no_flush);
    // A program is waiting for the picture: speed matters more than size.
    png_set_compression_level(png, 3);
    const bool indexed = v->bits <= 8;
    png_set_IHDR(png, info, v->width, v->height, indexed ? int(v->bits) : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(png, info, palette, 1 << v->bits);
    png_write_info(png, info);
    const size_t packed = (size_t(v->width) * v->bits + 7) / 8;
    for (uint32_t y = 0; y < v->height; ++y) {
        if (indexed)
            memcpy(row, v->row(y), packed);  // both pack pixels from the high bits down
        else
            rgb_row(*v, y, row);
        png_write_row(png, row);
    }
    png_write_end(png, info);
    return true;
}

// ---- PNG reading -----------------------------------------------------------------------------

struct PngSource {
    const uint8_t* data;
    size_t size, pos;
};

void png_take(png_structp png, png_bytep out, size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated");
    memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

enum class PngOut { Indexed, Gray, Rgb, Rgba };

struct PngLayout {
    uint32_t width, height;
    PngOut out;
    int passes;
    size_t rowbytes;
    png_color palette[256];
    int palette_size;
};

bool read_png_header(png_structp png, png_infop info, PngSource* src, PngLayout* l) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, src, png_take);
    png_set_user_limits(png, uint32_t(kMaxSide), uint32_t(kMaxSide));
    png_read_info(png, info);
    png_uint_32 w, h;
    int depth, type, interlace;
    png_get_IHDR(png, info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
    l->width = w, l->height = h;
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS);
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE && !trns) {
        png_colorp pal = nullptr;
        int n = 0;
        if (!png_get_PLTE(png, info, &pal, &n) || n < 1 || n > 256) return false;
        memcpy(l->palette, pal, sizeof(png_color) * size_t(n));
        l->palette_size = n;
        png_set_packing(png);
        l->out = PngOut::Indexed;
    } else if (type == PNG_COLOR_TYPE_GRAY && !trns) {
        if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
        l->out = PngOut::Gray;
    } else {
        png_set_expand(png);
        png_set_gray_to_rgb(png);
        l->out = (type & PNG_COLOR_MASK_ALPHA) || trns ? PngOut::Rgba : PngOut::Rgb;
    }
    l->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    l->rowbytes = png_get_rowbytes(png, info);
    const unsigned channels = l->out == PngOut::Rgba ? 4 : l->out == PngOut::Rgb ? 3 : 1;
    return png_get_channels(png, info) == channels && png_get_bit_depth(png, info) == 8 &&
           l->rowbytes == size_t(w) * channels;
}

bool read_png_rows(png_structp png, const PngLayout* l, uint8_t* image) {
    if (setjmp(png_jmpbuf(png))) return false;
    for (int pass = 0; pass < l->passes; ++pass)
        for (uint32_t y = 0; y < l->height; ++y) png_read_row(png, image + size_t(y) * l->rowbytes, nullptr);
    return true;
}

// ---- Files through the imaging library -------------------------------------------------------

// The imaging library's reader of a file in memory (its low-level entry,
// which hands over the header and then the rows); null without the library.
using ReadMemory = int16_t (*)(const void* block, int16_t page, int16_t (*row)(void*, void*, int32_t, int32_t),
                               void* user, int16_t (*header)(BITMAPINFOHEADER*, void*));
ReadMemory library_reader() {
    static const ReadMemory read = [] {
        HINSTANCE lib = LoadLibrary("VELMRN");
        return lib < 32 ? nullptr : reinterpret_cast<ReadMemory>(GetProcAddress(lib, "IMGLOW_DECOMPRESS_BITMAP_MEM"));
    }();
    return read;
}

// The packed DIB the library's reader fills: made from its header (with the
// full colour table after it), rows stored bottom-up as they come.
struct LibraryPicture {
    HGLOBAL dib = 0;
    uint8_t* rows = nullptr;
    uint64_t stride = 0;
    uint32_t height = 0;
};

int16_t library_header(BITMAPINFOHEADER* h, void* user) {
    auto* pic = static_cast<LibraryPicture*>(user);
    const unsigned bits = h->biBitCount;
    if (pic->dib || h->biWidth <= 0 || h->biHeight <= 0 || uint64_t(h->biWidth) > kMaxSide ||
        uint64_t(h->biHeight) > kMaxSide || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return -6;
    const uint64_t colors = bits <= 8 ? 1u << bits : 0;
    const uint64_t stride = stride_of(uint64_t(h->biWidth), bits);
    uint64_t pixels;
    if (!mul(stride, uint64_t(h->biHeight), &pixels) || 40 + colors * 4 + pixels > kMaxBlock) return -1;
    pic->dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, DWORD(40 + colors * 4 + pixels));
    auto* p = pic->dib ? static_cast<uint8_t*>(GlobalLock(pic->dib)) : nullptr;
    if (!p) return -1;
    BITMAPINFOHEADER out = *h;
    out.biSize = 40;
    out.biCompression = BI_RGB;
    out.biSizeImage = DWORD(pixels);
    out.biClrUsed = 0;
    out.biClrImportant = 0;
    memcpy(p, &out, 40);
    memcpy(p + 40, reinterpret_cast<const uint8_t*>(h) + h->biSize, size_t(colors * 4));
    pic->rows = p + 40 + colors * 4;
    pic->stride = stride;
    pic->height = uint32_t(h->biHeight);
    return 1;
}

int16_t library_row(void* row, void* user, int32_t index, int32_t bytes) {
    auto* pic = static_cast<LibraryPicture*>(user);
    if (!pic->rows || index < 0 || uint32_t(index) >= pic->height) return -3;
    const size_t n = bytes < 0 ? 0 : uint64_t(bytes) < pic->stride ? size_t(bytes) : size_t(pic->stride);
    memcpy(pic->rows + (pic->height - 1 - uint32_t(index)) * pic->stride, row, n);
    return 0;
}

// A picture file the imaging library reads, as a new packed DIB block of the
// depth the library gives it (1, 4, 8 or 24 bits); 0 when it refuses it.
HGLOBAL dib_from_library(const uint8_t* data, size_t size) {
    ReadMemory read = library_reader();
    if (!read || size > kMaxBlock) return 0;
    // The file in a global block, so that the library knows where it ends.
    HGLOBAL file = GlobalAlloc(GMEM_MOVEABLE, DWORD(size));
    void* copy = file ? GlobalLock(file) : nullptr;
    if (!copy) {
        if (file) GlobalFree(file);
        return 0;
    }
    memcpy(copy, data, size);
    LibraryPicture pic;
    const int16_t r = read(copy, 0, library_row, &pic, library_header);
    GlobalUnlock(file);
    GlobalFree(file);
    if (pic.dib) GlobalUnlock(pic.dib);
    if (r < 0 && pic.dib) {
        GlobalFree(pic.dib);
        return 0;
    }
    return pic.dib;
}

// ---- ANSI text -------------------------------------------------------------------------------

// The Windows ANSI characters 0x80 to 0x9F; the five it leaves undefined
// keep their own code, as Windows maps them.
constexpr uint16_t kAnsiHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void put_utf8(std::string* out, uint32_t c) {
    if (c < 0x80) {
        *out += char(c);
    } else if (c < 0x800) {
        *out += char(0xC0 | (c >> 6));
        *out += char(0x80 | (c & 0x3F));
    } else {
        *out += char(0xE0 | (c >> 12));
        *out += char(0x80 | ((c >> 6) & 0x3F));
        *out += char(0x80 | (c & 0x3F));
    }
}

char ansi_of(uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
    for (unsigned i = 0; i < 32; ++i)
        if (kAnsiHigh[i] == c) return char(0x80 + i);
    return '?';
}

}  // namespace

bool png_from_dib(const uint8_t* dib, size_t size, std::vector<uint8_t>* out) {
    DibView v;
    if (!dib || !parse_dib(dib, size, &v)) return false;
    std::vector<png_color> palette(256, png_color{0, 0, 0});
    for (unsigned i = 0; i < v.color_count; ++i) palette[i] = {v.colors[i][0], v.colors[i][1], v.colors[i][2]};
    std::vector<uint8_t> row(size_t(v.width) * 3 + 4);
    out->clear();
    PngSink sink{out, false};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_silent_error, png_silent_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    bool ok = info && encode_png(png, info, &v, palette.data(), row.data(), &sink);
    png_destroy_write_struct(&png, &info);
    if (!ok) out->clear();
    return ok;
}

bool bmp_from_dib(const uint8_t* dib, size_t size, std::vector<uint8_t>* out) {
    DibView v;
    if (!dib || !parse_dib(dib, size, &v) || size > kMaxBlock) return false;
    out->assign(14, 0);
    (*out)[0] = 'B', (*out)[1] = 'M';
    put32(out->data() + 2, uint32_t(14 + size));
    put32(out->data() + 10, uint32_t(14 + v.header_and_table));
    out->insert(out->end(), dib, dib + size);
    return true;
}

HGLOBAL dib_from_png(const uint8_t* data, size_t size) {
    if (!data || size < 8 || png_sig_cmp(data, 0, 8) != 0) return 0;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_silent_error, png_silent_warning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    PngSource src{data, size, 0};
    PngLayout l{};
    HGLOBAL image = 0, dib = 0;
    uint64_t total;
    if (info && read_png_header(png, info, &src, &l) && mul(l.rowbytes, l.height, &total) && total <= kMaxBlock &&
        (image = GlobalAlloc(GMEM_MOVEABLE, DWORD(total ? total : 1))) != 0) {
        auto* px = static_cast<uint8_t*>(GlobalLock(image));
        uint8_t* rows = nullptr;
        const bool indexed = l.out == PngOut::Indexed || l.out == PngOut::Gray;
        if (read_png_rows(png, &l, px) && (dib = new_dib(l.width, l.height, indexed ? 8 : 24, &rows)) != 0) {
            uint8_t* table = rows - (indexed ? 1024 : 0);
            for (int i = 0; indexed && i < 256; ++i) {
                png_color c = l.out == PngOut::Gray ? png_color{uint8_t(i), uint8_t(i), uint8_t(i)}
                              : i < l.palette_size  ? l.palette[i]
                                                    : png_color{0, 0, 0};
                uint8_t* e = table + ptrdiff_t(i) * 4;
                e[0] = c.blue, e[1] = c.green, e[2] = c.red;
            }
            const uint64_t stride = stride_of(l.width, indexed ? 8 : 24);
            for (uint32_t y = 0; y < l.height; ++y) {
                const uint8_t* s = px + size_t(y) * l.rowbytes;
                uint8_t* d = rows + (l.height - 1 - y) * stride;
                if (indexed) {
                    memcpy(d, s, l.width);
                    continue;
                }
                const unsigned ch = l.out == PngOut::Rgba ? 4 : 3;
                for (uint32_t x = 0; x < l.width; ++x, s += ch, d += 3) {
                    unsigned a = ch == 4 ? s[3] : 255;
                    // Laid on white, as a picture without transparency shows it.
                    for (int k = 0; k < 3; ++k) d[2 - k] = uint8_t((s[k] * a + 255 * (255 - a) + 127) / 255);
                }
            }
            GlobalUnlock(dib);
        }
        GlobalUnlock(image);
        GlobalFree(image);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return dib;
}

HGLOBAL dib_from_bmp(const uint8_t* data, size_t size) {
    if (!data || size < 14 + 12 || data[0] != 'B' || data[1] != 'M') return 0;
    return dib_from_library(data, size);
}

HGLOBAL dib_from_jpeg(const uint8_t* data, size_t size) {
    if (!data || size < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    return dib_from_library(data, size);
}

std::string utf8_from_ansi(const char* text, size_t size) {
    std::string out;
    for (size_t i = 0; i < size && text[i]; ++i) {
        auto c = uint8_t(text[i]);
        if (c == '\r' && i + 1 < size && text[i + 1] == '\n') continue;
        put_utf8(&out, c >= 0x80 && c < 0xA0 ? kAnsiHigh[c - 0x80] : c);
    }
    return out;
}

std::string ansi_from_utf8(const char* text, size_t size) {
    std::string out;
    const auto* s = reinterpret_cast<const uint8_t*>(text);
    for (size_t i = 0; i < size && s[i];) {
        uint32_t c = s[i];
        size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = n && i + n <= size;
        if (valid && n > 1) {
            c &= 0x7Fu >> n;
            for (size_t k = 1; k < n; ++k) {
                if ((s[i + k] & 0xC0) != 0x80) valid = false;
                c = c << 6 | (s[i + k] & 0x3Fu);
            }
            static constexpr uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
            valid = valid && c >= kLeast[n] && c <= 0x10FFFF;
        }
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        i += n;
        if (c == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
        out += ansi_of(c);
    }
    return out;
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path of one file: URI, or empty when it names no local file.
std::string path_of_file_uri(const std::string& uri) {
    if (uri.size() < 6 || strncasecmp(uri.c_str(), "file:", 5) != 0) return {};
    std::string rest = uri.substr(5);
    if (rest.compare(0, 2, "//") == 0) {
        size_t slash = rest.find('/', 2);
        if (slash == std::string::npos) return {};
        std::string authority = rest.substr(2, slash - 2);
        char here[256] = {};
        gethostname(here, sizeof here - 1);
        if (!authority.empty() && strcasecmp(authority.c_str(), "localhost") != 0 &&
            strcasecmp(authority.c_str(), here) != 0)
            return {};  // a file of another machine
        rest = rest.substr(slash);
    }
    if (rest.empty() || rest[0] != '/') return {};
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] != '%') {
            path += rest[i];
            continue;
        }
        int hi = i + 2 < rest.size() ? hex_digit(rest[i + 1]) : -1, lo = hi >= 0 ? hex_digit(rest[i + 2]) : -1;
        if (lo < 0 || (hi == 0 && lo == 0)) return {};  // a damaged escape, or a NUL no file name holds
        path += char(hi * 16 + lo);
        i += 2;
    }
    return path;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(const char* text, size_t size) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < size && text[i] && out.size() < 0xFFFF) {
        size_t end = i;
        while (end < size && text[end] && text[end] != '\n') ++end;
        std::string line(text + i, end - i);
        i = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::string path = path_of_file_uri(line);
        if (!path.empty()) out.push_back(path);
    }
    return out;
}

}  // namespace host
