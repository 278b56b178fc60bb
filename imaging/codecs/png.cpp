// PNG files through libpng, read and written.
//
// Palette pictures keep their table (2-bit ones read as 4 bits), gray ones
// become 8-bit gray (1-bit ones stay 1 bit), colour ones 24 bits; 16-bit
// samples give their high byte, and transparency is flattened on white. The
// writer stores 24-bit pictures as RGB, black-and-white and 8-bit gray-ramp
// pictures as gray, and every other palette picture with its table.
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstring>

#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "on_demand.h"
#include "picture_limit.h"
#include "raster.h"
#include "scratch.h"
#include "stream.h"
#include "trace.h"

namespace velmrn {

namespace {

// libpng's entries the codec calls, taken from the library when the first
// PNG is read or written.
#define LIBPNG_ENTRIES(X)             \
    X(png_create_info_struct)         \
    X(png_create_read_struct)         \
    X(png_create_write_struct)        \
    X(png_destroy_read_struct)        \
    X(png_destroy_write_struct)       \
    X(png_error)                      \
    X(png_get_PLTE)                   \
    X(png_get_bit_depth)              \
    X(png_get_channels)               \
    X(png_get_color_type)             \
    X(png_get_error_ptr)              \
    X(png_get_image_height)           \
    X(png_get_image_width)            \
    X(png_get_io_ptr)                 \
    X(png_get_pHYs)                   \
    X(png_get_rowbytes)               \
    X(png_get_tRNS)                   \
    X(png_get_valid)                  \
    X(png_longjmp)                    \
    X(png_read_info)                  \
    X(png_read_row)                   \
    X(png_read_update_info)           \
    X(png_set_IHDR)                   \
    X(png_set_PLTE)                   \
    X(png_set_bgr)                    \
    X(png_set_expand_gray_1_2_4_to_8) \
    X(png_set_interlace_handling)     \
    X(png_set_longjmp_fn)             \
    X(png_set_pHYs)                   \
    X(png_set_packing)                \
    X(png_set_read_fn)                \
    X(png_set_strip_16)               \
    X(png_set_tRNS_to_alpha)          \
    X(png_set_user_limits)            \
    X(png_set_write_fn)               \
    X(png_write_end)                  \
    X(png_write_info)                 \
    X(png_write_row)

// Each entry of the list becomes one field, so a further libpng call needs its name added there
// before it can be made through this table. The callbacks and destructors below use libpng()
// without a null test; that holds because read_png and write_png return at once when it gives
// nullptr.
struct LibPng {
    LIBPNG_ENTRIES(VELMRN_ENTRY_FIELD)
};

// nullptr when libpng or one of its entries is missing.
const LibPng* libpng() {
    // The initializer runs once, even when several threads arrive together. A failed load is
    // remembered as nullptr as well and is not tried again while the process runs.
    static const LibPng* loaded = [] {
        static LibPng table;
        void* lib = open_on_demand("libpng16.so.16");
        bool ok = lib != nullptr;
        LIBPNG_ENTRIES(VELMRN_TAKE_ENTRY)
        return ok ? &table : nullptr;
    }();
    return loaded;
}

constexpr int32_t kInputBuffer = 10000;
// Deflate cannot shrink data by more than this: a file far too small for
// its declared size is refused before the picture is allocated.
constexpr int64_t kMaxDeflateRatio = 1032;

// What libpng's callbacks share with the codec: plain data only, since
// libpng leaves its calls by longjmp.
struct PngContext {
    // Read from by read_data; the writer's output goes through `out` instead.
    int16_t stream;
    uint8_t* buffer;
    // The unread bytes are buffer[pos] up to buffer[len - 1]. Equal values mean an empty buffer,
    // so starting both at 0 makes the first read fill it.
    int32_t pos, len;
    int16_t code;   // the result when libpng gives up
    int64_t start;  // stream position of the signature
    // Points to a local of write_png and is valid only during that call; nullptr while reading.
    ByteWriter* out;
};

// libpng requires that its error handler does not return. This one jumps to the setjmp in read_png
// or write_png, and the code stored in the context tells that function what to return.
[[noreturn]] void on_error(png_structp png, png_const_charp message) {
    auto* c = static_cast<PngContext*>(libpng()->png_get_error_ptr(png));
    // A callback that knows the cause stores its code before it calls png_error, and the test
    // keeps that first code from being replaced by the general format error.
    if (c->code == 0) c->code = reject(IMG_ERR_FORMAT, "png: %s", message);
    libpng()->png_longjmp(png, 1);
    __builtin_unreachable();  // png_longjmp does not return; its pointer's type cannot say so
}

// Warnings are dropped and the work goes on; without a handler libpng would print them to stderr.
void on_warning(png_structp, png_const_charp) {}

// Hands libpng exactly `count` bytes, across as many refills as that takes. With 4 bytes left and
// 10 wanted, it copies 4, refills the buffer and copies 6 more.
void read_data(png_structp png, png_bytep out, size_t count) {
    auto* c = static_cast<PngContext*>(libpng()->png_get_io_ptr(png));
    while (count > 0) {
        if (c->pos == c->len) {
            c->pos = 0;
            c->len = stream_read(c->stream, c->buffer, kInputBuffer);
            // Zero bytes and a failed read end the same way. `len` goes back to 0 so that the
            // buffer counts as empty, not as holding a negative number of bytes.
            if (c->len <= 0) {
                c->len = 0;
                libpng()->png_error(png, "the file ends early");
            }
        }
        size_t n = size_t(c->len - c->pos) < count ? size_t(c->len - c->pos) : count;
        memcpy(out, c->buffer + c->pos, n);
        c->pos += int32_t(n);
        out += n;
        count -= n;
    }
}

// Frees libpng's structures on every way out of read_png. It has to be constructed before the
// setjmp there, so that a return after a longjmp still runs the destructor. libpng accepts a null
// `png`, which is what remains when creating it failed.
struct ReadStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadStructs() { libpng()->png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// How decoded rows (after libpng's transformations) become DIB rows.
enum class Shape { indices, gray, gray_alpha, bgr, bgra };

void convert_row(Shape shape, const uint8_t* in, uint8_t* out, int32_t width, int32_t bits) {
    switch (shape) {
    case Shape::indices:
        if (bits == 8) {
            memcpy(out, in, size_t(width));
            break;
        }
        // The loop below only sets bits with OR, so the bytes must start at zero.
        memset(out, 0, size_t((int64_t(width) * bits + 7) / 8));
        // libpng delivers one index per byte here, and they are packed again with the leftmost
        // pixel in the high bits. With 4 bits, pixel 2 goes to byte 1 shifted by 4, and pixel 3 to
        // the same byte shifted by 0.
        for (int32_t x = 0; x < width; ++x) out[x * bits / 8] |= uint8_t(in[x] << (8 - bits - (x * bits) % 8));
        break;
    case Shape::gray:
        memcpy(out, in, size_t(width));
        break;
    case Shape::gray_alpha:
        // Two bytes come in for each pixel, gray then alpha, and one goes out.
        for (int32_t x = 0; x < width; ++x) out[x] = over_white(in[size_t(x) * 2], in[size_t(x) * 2 + 1]);
        break;
    case Shape::bgr:
        memcpy(out, in, size_t(width) * 3);
        break;
    case Shape::bgra:
        for (int32_t x = 0; x < width; ++x)
            for (int i = 0; i < 3; ++i) out[3 * x + i] = over_white(in[4 * x + i], in[4 * x + 3]);
        break;
    }
}

// Dots per inch from pHYs, as the DIB header of the library holds them.
void resolution(png_structp png, png_infop info, BITMAPINFOHEADER* h) {
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    // Without a pHYs chunk, or when its unit is unknown and it gives only a pixel aspect, the
    // header's fields stay as they were.
    if (!libpng()->png_get_pHYs(png, info, &x, &y, &unit) || unit != PNG_RESOLUTION_METER) return;
    // Despite the field's name the value is per inch: 3780 pixels per metre times 0.0254 is
    // 96.012, stored as 96.
    h->biXPelsPerMeter = LONG(std::lround(x * 0.0254));
    h->biYPelsPerMeter = LONG(std::lround(y * 0.0254));
}

}  // namespace

// Reads the header, picks the transformations that bring libpng's rows close to a DIB's, builds
// the DIB header and table, then passes the rows on from the top down. Returns 1 on success and a
// negative code otherwise.
int16_t read_png(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (!libpng()) return reject(IMG_ERR_UNSUPPORTED, "png: libpng16.so.16 cannot be loaded");
    if (int16_t r = seek_single_page(s, offset, "png"); r < 0) return r;
    // The context lies in scratch memory, not in a local, so a code that a callback stores in it
    // is still well defined after the longjmp.
    auto* c = static_cast<PngContext*>(scratch_alloc(sizeof(PngContext)));
    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    uint8_t* buffer = static_cast<uint8_t*>(scratch_alloc(kInputBuffer));
    if (!c || !header || !buffer) return reject(IMG_ERR_MEMORY, "png: no memory for the input buffer");
    *c = PngContext{s, buffer, 0, 0, 0, offset, nullptr};

    ReadStructs r;
    r.png = libpng()->png_create_read_struct(PNG_LIBPNG_VER_STRING, c, on_error, on_warning);
    if (!r.png || !(r.info = libpng()->png_create_info_struct(r.png)))
        return reject(IMG_ERR_MEMORY, "png: no memory for the decoder");
    png_structp png = r.png;
    png_infop info = r.info;
    // Errors from the libpng calls below come back here as a second return of setjmp. A longjmp
    // runs no destructors, so objects that need one must be declared above this line.
    if (setjmp(*libpng()->png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return c->code < 0 ? c->code : reject(IMG_ERR_FORMAT, "png: decoder error");
    libpng()->png_set_read_fn(png, c, read_data);
    // Lifts libpng's own default limits on width and height, leaving the decision to
    // check_picture_size below.
    libpng()->png_set_user_limits(png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    libpng()->png_read_info(png, info);

    // These values describe the file as stored. They must be fetched before png_read_update_info,
    // which changes the info to describe the transformed rows.
    const uint32_t width = libpng()->png_get_image_width(png, info), height = libpng()->png_get_image_height(png, info);
    const int depth = libpng()->png_get_bit_depth(png, info), type = libpng()->png_get_color_type(png, info);
    const int file_channels = libpng()->png_get_channels(png, info);
    const bool trns = libpng()->png_get_valid(png, info, PNG_INFO_tRNS);

    if (int16_t rc = check_picture_size(width, height); rc < 0) return rc;
    // The compressed data must be able to hold the declared picture.
    const int64_t size = stream_size(s);
    // The size of the inflated data: each row is rounded up to whole bytes and has one filter byte
    // in front. For 1000x1000 pixels of 8-bit RGB that is 1000 * 3001 = 3001000 bytes, so with the
    // ratio of 1032 fewer than 2908 bytes from the signature on are refused.
    const uint64_t raw = uint64_t(height) * ((uint64_t(width) * depth * file_channels + 7) / 8 + 1);
    if (size >= 0 && uint64_t(size - c->start) * kMaxDeflateRatio < raw)
        return reject(IMG_ERR_MEMORY, "png: %ux%u pixels cannot come from a file of %lld bytes", unsigned(width),
                      unsigned(height), (long long)size);

    if (depth == 16) libpng()->png_set_strip_16(png);
    Shape shape;
    int32_t bits;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        shape = Shape::indices;
        // Depths 2 and 4 both give a 4-bit DIB. Packing makes libpng spread the indices to one per
        // byte, and convert_row joins them again at the DIB's depth.
        bits = depth == 1 ? 1 : depth <= 4 ? 4 : 8;
        if (depth < 8) libpng()->png_set_packing(png);
    } else if (type == PNG_COLOR_TYPE_GRAY && depth == 1 && !trns) {
        // The sample, 0 or 1, serves directly as an index into the gray table made below. With a
        // tRNS chunk the picture takes the next branch instead, because blending needs 8-bit
        // samples and an alpha.
        shape = Shape::indices;
        bits = 1;
        libpng()->png_set_packing(png);
    } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
        bits = 8;
        if (depth < 8) libpng()->png_set_expand_gray_1_2_4_to_8(png);
        if (trns) libpng()->png_set_tRNS_to_alpha(png);
        shape = trns || type == PNG_COLOR_TYPE_GRAY_ALPHA ? Shape::gray_alpha : Shape::gray;
    } else {
        bits = 24;
        // A 24-bit DIB stores blue first, PNG red first.
        libpng()->png_set_bgr(png);
        if (trns) libpng()->png_set_tRNS_to_alpha(png);
        shape = trns || type == PNG_COLOR_TYPE_RGB_ALPHA ? Shape::bgra : Shape::bgr;
    }
    // Gives 7 for an interlaced file and 1 otherwise. Like the other settings it has to come
    // before png_read_update_info.
    const int passes = libpng()->png_set_interlace_handling(png);
    libpng()->png_read_update_info(png, info);
    // The length of a row after the transformations: 100 RGB pixels with tRNS take 300 bytes in
    // the file but 400 here, with the alpha added.
    const size_t line_bytes = libpng()->png_get_rowbytes(png, info);

    if (!make_header(*header, int32_t(width), int32_t(height), bits))
        return reject(IMG_ERR_MEMORY, "png: %u x %u pixels is too large", unsigned(width), unsigned(height));
    resolution(png, info, header);
    RGBQUAD* table = color_table(header);
    if (bits <= 8) standard_palette(table, bits, PaletteKind::gray);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_colorp plte = nullptr;
        int entries = 0;
        libpng()->png_get_PLTE(png, info, &plte, &entries);
        png_bytep alpha = nullptr;
        int alphas = 0;
        if (trns) libpng()->png_get_tRNS(png, info, &alpha, &alphas, nullptr);
        // Clears the gray table set above, so indices beyond the file's palette show black: with 5
        // entries in a 4-bit picture, entries 5 to 15 stay zero.
        memset(table, 0, size_t(color_table_bytes(bits)));
        // The second limit keeps a palette longer than the DIB's table from being written past its
        // end.
        for (int i = 0; i < entries && i < (1 << bits); ++i) {
            // tRNS may list fewer entries than the palette has; the rest are opaque. Blending the
            // table once is enough, so the rows of palette pictures keep plain indices.
            const uint32_t a = i < alphas ? alpha[i] : 255;
            table[i] =
                RGBQUAD{over_white(plte[i].blue, a), over_white(plte[i].green, a), over_white(plte[i].red, a), 0};
        }
    }
    const int32_t rb = row_bytes(int32_t(width), bits);
    auto* out = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    // Interlaced pictures need every row before the first is whole.
    auto* lines = static_cast<uint8_t*>(scratch_alloc_n(passes > 1 ? height : 1, line_bytes));
    if (!out || !lines) return reject(IMG_ERR_MEMORY, "png: no memory for rows of %zu bytes", line_bytes);
    // Reports the depth of the file, not of the DIB: 16-bit RGBA gives 64 although the picture
    // becomes 24 bits.
    note_file_depth(depth * file_channels);
    // The header goes out before any row, and a negative answer ends the reading with that code.
    if (int16_t rc = header_cb(header, user); rc < 0) return rc;

    // All passes but the last only gather pixels. Each pass fills in just its own pixels of a row,
    // so every row must be given the same memory each time.
    for (int pass = 0; pass < passes - 1; ++pass)
        for (uint32_t y = 0; y < height; ++y) libpng()->png_read_row(png, lines + y * line_bytes, nullptr);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = passes > 1 ? lines + y * line_bytes : lines;
        // For an interlaced picture this is the last pass, after which the row is whole and can be
        // converted at once.
        libpng()->png_read_row(png, line, nullptr);
        convert_row(shape, line, out, int32_t(width), bits);
        row_cb(out, user, int32_t(y), rb);
    }
    return 1;
}

namespace {

void write_data(png_structp png, png_bytep data, size_t count) {
    auto* c = static_cast<PngContext*>(libpng()->png_get_io_ptr(png));
    c->out->write(data, int32_t(count));
    if (!c->out->ok()) {
        // Stored before png_error so that on_error keeps it and does not report a format error.
        c->code = IMG_ERR_WRITE;
        libpng()->png_error(png, "write failed");
    }
}

// Does nothing but must be passed: given a null flush function, libpng would use its default one,
// which takes the io pointer for a FILE.
void flush_data(png_structp) {}

// The writer's counterpart of ReadStructs, with the same need to be constructed before the setjmp.
struct WriteStructs {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteStructs() { libpng()->png_destroy_write_struct(&png, info ? &info : nullptr); }
};

// Tables that PNG's gray types hold exactly: black and white, the 8-bit ramp.
bool plain_gray(const RGBQUAD* t, int32_t bits) {
    const int32_t n = color_table_entries(bits);
    if (!gray_table(t, n) || bits == 4) return false;
    // With 2 entries the table must be 0, 255; with 256 entries, entry i must be i. A table with
    // white first fails here and is written as a palette.
    for (int32_t i = 0; i < n; ++i)
        if (t[i].rgbRed != i * 255 / (n - 1)) return false;
    return true;
}

}  // namespace

// Describes the picture to libpng from the DIB header and table, then fetches and writes one row
// at a time.
int16_t write_png(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    if (!libpng()) return reject(IMG_ERR_UNSUPPORTED, "png: libpng16.so.16 cannot be loaded");
    const int32_t bits = h->biBitCount, width = h->biWidth, height = h->biHeight;
    const int32_t rb = row_bytes(width, bits);
    auto* c = static_cast<PngContext*>(scratch_alloc(sizeof(PngContext)));
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    // Declared before the setjmp, so its destructor also runs when an error jumps back.
    ByteWriter out(s);
    if (!c || !row || !out.ok()) return reject(IMG_ERR_MEMORY, "png: no memory for a row of %d bytes", int(rb));
    *c = PngContext{s, nullptr, 0, 0, 0, 0, &out};

    WriteStructs w;
    w.png = libpng()->png_create_write_struct(PNG_LIBPNG_VER_STRING, c, on_error, on_warning);
    if (!w.png || !(w.info = libpng()->png_create_info_struct(w.png)))
        return reject(IMG_ERR_MEMORY, "png: no memory for the encoder");
    png_structp png = w.png;
    png_infop info = w.info;
    // The encoder's errors are reported (as format errors) where they occur.
    if (setjmp(*libpng()->png_set_longjmp_fn(png, longjmp, sizeof(jmp_buf))))
        return c->code == IMG_ERR_FORMAT ? IMG_ERR_WRITE
               : c->code < 0             ? c->code
                                         : reject(IMG_ERR_WRITE, "png: encoder error");
    libpng()->png_set_write_fn(png, c, write_data, flush_data);

    const RGBQUAD* table = bits <= 8 ? color_table(h) : nullptr;
    int type = PNG_COLOR_TYPE_RGB;
    if (table) type = plain_gray(table, bits) ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_PALETTE;
    // PNG counts bits per sample, so 24-bit pixels are given as 8; the palette and gray depths are
    // passed as they are.
    libpng()->png_set_IHDR(png, info, uint32_t(width), uint32_t(height), bits == 24 ? 8 : bits, type,
                           PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color plte[256];
    if (type == PNG_COLOR_TYPE_PALETTE) {
        const int32_t n = color_table_entries(bits);
        for (int32_t i = 0; i < n; ++i) plte[i] = png_color{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};
        libpng()->png_set_PLTE(png, info, plte, n);
    }
    // Written only when both directions are known. The reverse of resolution(): 96 / 0.0254 is
    // 3779.5, stored as 3780, which reads back as 96.
    if (h->biXPelsPerMeter > 0 && h->biYPelsPerMeter > 0)
        libpng()->png_set_pHYs(png, info, uint32_t(std::lround(h->biXPelsPerMeter / 0.0254)),
                               uint32_t(std::lround(h->biYPelsPerMeter / 0.0254)), PNG_RESOLUTION_METER);
    libpng()->png_write_info(png, info);
    if (bits == 24) libpng()->png_set_bgr(png);
    for (int32_t i = 0; i < height; ++i) {
        // PNG stores the top row first while `fetch` counts from the bottom, so row 0 of the file
        // is asked for as height - 1.
        if (fetch(user, row, height - 1 - i, rb) < 0) {
            c->code = reject(IMG_ERR_WRITE, "png: row %d not given", int(i));
            libpng()->png_error(png, "row not given");
        }
        // Rows of 1 and 4 bits are already packed as PNG wants them, high bits first, and libpng
        // takes only the bytes the width needs, leaving out the DIB's padding.
        libpng()->png_write_row(png, row);
    }
    libpng()->png_write_end(png, info);
    return out.finish("png");
}

}  // namespace velmrn
