// JPEG files through libjpeg: the reader (baseline, extended, progressive and
// arithmetic-coded files; gray, YCbCr and RGB) and the writer of baseline JFIF
// files with the library's own quantisation tables and colour conversion.
//
// libjpeg reports fatal errors through error_exit, which must not return: it
// jumps back into the codec here, which maps the error to the library's codes.
// Nothing with a destructor lives between the setjmp and the libjpeg calls;
// buffers are scratch blocks, released by the dispatcher after every call.
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// jpeglib.h first: it brings the configuration that jerror.h depends on.
#include <jpeglib.h>
#include <jerror.h>

#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "image_table.h"
#include "kernel.h"
#include "scratch.h"
#include "stream.h"
#include "trace.h"

namespace velmrn {

namespace {

// T.81 Annex K, Tables K.1 and K.2, in natural (row-major) order.
constexpr uint8_t kAnnexKLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                          14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                          18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                          49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr uint8_t kAnnexKChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                            24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                            99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural-order index of each zigzag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                                 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                                 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The quantisation tables of every JPEG save, replaced by IMGLOW_SET_COMP_QUALITY.
struct QuantTables {
    uint8_t luminance[64];
    uint8_t chrominance[64];
};
constinit QuantTables g_quant = [] {
    QuantTables t{};
    for (int i = 0; i < 64; ++i) {
        t.luminance[i] = kAnnexKLuminance[i];
        t.chrominance[i] = kAnnexKChrominance[i];
    }
    return t;
}();

constexpr int kMarkerDQT = 0xDB;
constexpr int32_t kInputBuffer = 4000;
// The coded bytes go out 64 KB at a time, a pipe's room: onto a pipe every
// write wakes the reader, so fewer, larger writes cost both sides less.
constexpr int32_t kOutputBuffer = 65536;
// Progressive files with more scans than this are hostile (each scan revisits
// the whole image); real files have about ten, and libjpeg's own encoder
// writes at most 100.
constexpr int kMaxScans = 100;

// Colour conversion. Files are read and written with the JFIF conversion
// (ITU-R BT.601, full range) that every JPEG file is made with. The library's
// earlier fixed-point conversions give other colours (pure red reads as about
// (214, 22, 0), written files come out darker and tinted); they stay for
// anyone who needs those colours: setting the environment variable
// VELMORAN_JPEG_COLORS to "legacy" selects them for reading and writing. It is
// read at every load and save.
bool legacy_colors() {
    const char* v = getenv("VELMORAN_JPEG_COLORS");
    return v && strcasecmp(v, "legacy") == 0;
}

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// ---- Errors ---------------------------------------------------------------

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    int16_t result;  // set before a jump that is not a libjpeg error
};

[[noreturn]] void fail(j_common_ptr cinfo, int16_t result) {
    auto* e = reinterpret_cast<ErrorManager*>(cinfo->err);
    e->result = result;
    longjmp(e->jump, 1);
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo) { fail(cinfo, 0); }

// libjpeg's warnings (stray bytes before a marker, a bad Huffman code, a
// marker in the middle of a scan) describe damage it decodes past, as other
// readers show such files: they are not failures. One is: a scan cut short
// by the end of the data, which leaves the rest of the picture unread.
struct Source;
bool data_ended(j_decompress_ptr cinfo);

void on_emit_message(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    cinfo->err->num_warnings++;
    if (cinfo->is_decompressor && data_ended(reinterpret_cast<j_decompress_ptr>(cinfo)))
        fail(cinfo, reject(IMG_ERR_FORMAT, "jpeg: the data end inside a scan"));
}

void on_output_message(j_common_ptr) {}

void install_errors(ErrorManager& e) {
    jpeg_std_error(&e.pub);
    e.pub.error_exit = on_error_exit;
    e.pub.emit_message = on_emit_message;
    e.pub.output_message = on_output_message;
    e.result = 0;
}

// The library's code for a libjpeg message code.
int16_t libjpeg_code(int msg_code, bool writing) {
    switch (msg_code) {
    case JERR_OUT_OF_MEMORY:
    case JERR_NO_BACKING_STORE:
    case JERR_TFILE_CREATE:
    case JERR_VIRTUAL_BUG:
        return IMG_ERR_MEMORY;
    case JERR_FILE_WRITE:
        return IMG_ERR_WRITE;
    case JERR_BAD_PRECISION:    // 12- and 16-bit samples
    case JERR_SOF_UNSUPPORTED:  // lossless and hierarchical processes
    case JERR_NOT_COMPILED:
    case JERR_CONVERSION_NOTIMPL:
        return IMG_ERR_UNSUPPORTED;
    default:
        return writing ? IMG_ERR_UNSUPPORTED : IMG_ERR_FORMAT;
    }
}

// The library's code for a libjpeg error, with libjpeg's own words for it.
int16_t error_code(j_common_ptr cinfo, bool writing) {
    const auto& e = *reinterpret_cast<const ErrorManager*>(cinfo->err);
    if (e.result < 0) return e.result;
    char text[JMSG_LENGTH_MAX];
    e.pub.format_message(cinfo, text);
    return reject(libjpeg_code(e.pub.msg_code, writing), "jpeg: %s", text);
}

// libjpeg's own working memory may take what the memory limit leaves.
long memory_budget() {
    uint64_t limit = kernel::memory_limit(), used = kernel::memory_in_use();
    uint64_t left = used < limit ? limit - used : 0;
    if (left > uint64_t(LONG_MAX)) left = uint64_t(LONG_MAX);
    return left < 1 ? 1 : long(left);
}

// ---- Reading ----------------------------------------------------------------

struct Source {
    jpeg_source_mgr pub;
    int16_t stream;
    JOCTET* buffer;  // kInputBuffer bytes after one spare byte at the front
    bool past_end;   // libjpeg asked for bytes beyond the end of the data
};

const JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void src_init(j_decompress_ptr) {}

bool data_ended(j_decompress_ptr cinfo) { return reinterpret_cast<Source*>(cinfo->src)->past_end; }

// At the end of the data libjpeg gets an end-of-image marker, so that it stops
// at once; a scan cut short then raises a warning that ends the read.
boolean src_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    int32_t n = src->past_end ? 0 : stream_read(src->stream, src->buffer + 1, kInputBuffer);
    if (n <= 0) {
        src->past_end = true;
        src->pub.next_input_byte = kEndOfImage;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer + 1;
    src->pub.bytes_in_buffer = size_t(n);
    return TRUE;
}

void src_skip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<Source*>(cinfo->src);
    if (count <= 0) return;
    if (size_t(count) <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += count;
        src->pub.bytes_in_buffer -= size_t(count);
        return;
    }
    long rest = count - long(src->pub.bytes_in_buffer);
    src->pub.bytes_in_buffer = 0;
    if (!src->past_end && (rest > INT32_MAX || stream_seek(src->stream, int32_t(rest), 1) < 0)) src->past_end = true;
}

void src_term(j_decompress_ptr) {}

// Finds the start-of-image marker at or after the stream's position, testing
// every byte position, and leaves libjpeg's input starting at it.
bool find_start_of_image(Source& src) {
    bool prev_ff = false;
    for (;;) {
        int32_t n = stream_read(src.stream, src.buffer + 1, kInputBuffer);
        if (n <= 0) return false;
        for (int32_t i = 0; i < n; ++i) {
            uint8_t b = src.buffer[1 + i];
            if (prev_ff && b == 0xD8) {
                // The FF is at buffer[i]: the spare byte when it ended the last block.
                src.buffer[i] = 0xFF;
                src.pub.next_input_byte = src.buffer + i;
                src.pub.bytes_in_buffer = size_t(n) - size_t(i) + 1;
                return true;
            }
            prev_ff = b == 0xFF;
        }
    }
}

void on_progress(j_common_ptr cinfo) {
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) fail(cinfo, reject(IMG_ERR_FORMAT, "jpeg: more than %d scans", kMaxScans));
}

struct ReadContext {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    Source src;
    jpeg_progress_mgr progress;
    BITMAPINFOHEADER* header;
    uint8_t* row;  // one DIB row
    uint8_t* ycc;  // one row of Y, Cb, Cr samples (legacy conversion)
    bool legacy;
};

// Y, Cb, Cr samples to blue, green, red by the library's earlier fixed-point
// coefficients (products shifted right by 10, Cb and Cr centred on 0).
void legacy_ycc_to_bgr(const uint8_t* ycc, uint8_t* bgr, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, ycc += 3, bgr += 3) {
        int y = ycc[0], cb = ycc[1] - 128, cr = ycc[2] - 128;
        bgr[0] = clamp255(y + ((1984 * cb) >> 10));
        bgr[1] = clamp255(y - ((386 * cb) >> 10) - ((567 * cr) >> 10));
        bgr[2] = clamp255(y + ((1113 * cr) >> 10));
    }
}

int16_t decode(ReadContext& c, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb) {
    if (setjmp(c.err.jump)) return error_code(reinterpret_cast<j_common_ptr>(&c.cinfo), false);
    jpeg_decompress_struct& cinfo = c.cinfo;
    cinfo.err = &c.err.pub;
    jpeg_create_decompress(&cinfo);
    c.progress.progress_monitor = on_progress;
    cinfo.progress = &c.progress;
    cinfo.src = &c.src.pub;
    c.src.pub.init_source = src_init;
    c.src.pub.fill_input_buffer = src_fill;
    c.src.pub.skip_input_data = src_skip;
    c.src.pub.resync_to_restart = jpeg_resync_to_restart;
    c.src.pub.term_source = src_term;
    if (!find_start_of_image(c.src)) return reject(IMG_ERR_FORMAT, "jpeg: no start-of-image marker");

    jpeg_read_header(&cinfo, TRUE);
    int32_t bits;
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        bits = 8;
        cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_YCbCr:
        bits = 24;
        cinfo.out_color_space = c.legacy ? JCS_YCbCr : JCS_EXT_BGR;
        break;
    case JCS_RGB:
        bits = 24;
        cinfo.out_color_space = JCS_EXT_BGR;
        break;
    default:  // CMYK, YCCK, and 2- or 4-component files of no known space
        return reject(IMG_ERR_UNSUPPORTED, "jpeg: colour space %d of %d components", int(cinfo.jpeg_color_space),
                      int(cinfo.num_components));
    }
    const int32_t width = int32_t(cinfo.image_width), height = int32_t(cinfo.image_height);
    if (width <= 0 || height <= 0) return reject(IMG_ERR_FORMAT, "jpeg: picture of %d x %d pixels", width, height);
    if (width > kMaxDimension || height > kMaxDimension || !make_header(*c.header, width, height, bits))
        return reject(IMG_ERR_MEMORY, "jpeg: %d x %d pixels is too large", width, height);
    if (bits == 8) standard_palette(color_table(c.header), 8, PaletteKind::gray);

    note_file_depth(8 * cinfo.num_components);
    if (int16_t r = header_cb(c.header, user); r < 0) return r;

    const int32_t rb = row_bytes(width, bits);
    c.row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    if (!c.row) return reject(IMG_ERR_MEMORY, "jpeg: no memory for a row of %d bytes", int(rb));
    memset(c.row, 0, size_t(rb));
    if (cinfo.out_color_space == JCS_YCbCr) {
        c.ycc = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(width), 3));
        if (!c.ycc) return reject(IMG_ERR_MEMORY, "jpeg: no memory for a row of %d pixels", int(width));
    }
    cinfo.mem->max_memory_to_use = memory_budget();
    jpeg_start_decompress(&cinfo);
    // A multi-scan file whose data end early has lost scans, even when no
    // scan was cut in the middle.
    if (c.src.past_end && jpeg_has_multiple_scans(&cinfo))
        return reject(IMG_ERR_FORMAT, "jpeg: the data end before the last scan");

    while (cinfo.output_scanline < cinfo.output_height) {
        const int32_t y = int32_t(cinfo.output_scanline);
        // Rows that go to the image table are decoded straight into it.
        uint8_t* dib_row = stored_row_target(row_cb, y, rb);
        JSAMPROW out = c.ycc ? c.ycc : dib_row ? dib_row : c.row;
        if (jpeg_read_scanlines(&cinfo, &out, 1) != 1)
            return reject(IMG_ERR_FORMAT, "jpeg: row %d cannot be decoded", int(y));
        if (c.ycc) legacy_ycc_to_bgr(c.ycc, dib_row ? dib_row : c.row, cinfo.output_width);
        if (!dib_row) row_cb(c.row, user, y, rb);
    }
    return 0;
}

// ---- Writing ------------------------------------------------------------------

struct Destination {
    jpeg_destination_mgr pub;
    int16_t stream;
    JOCTET* buffer;
};

void dest_init(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputBuffer;
}

boolean dest_empty(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    if (stream_write(d->stream, d->buffer, kOutputBuffer) != kOutputBuffer)
        fail(reinterpret_cast<j_common_ptr>(cinfo),
             reject(IMG_ERR_WRITE, "jpeg: the output took fewer bytes than written"));
    d->pub.next_output_byte = d->buffer;
    d->pub.free_in_buffer = kOutputBuffer;
    return TRUE;
}

void dest_term(j_compress_ptr cinfo) {
    auto* d = reinterpret_cast<Destination*>(cinfo->dest);
    int32_t n = kOutputBuffer - int32_t(d->pub.free_in_buffer);
    if (n > 0 && stream_write(d->stream, d->buffer, n) != n)
        fail(reinterpret_cast<j_common_ptr>(cinfo),
             reject(IMG_ERR_WRITE, "jpeg: the output took fewer bytes than written"));
}

// One row of the picture in the coded planes. Rows are padded to whole
// blocks (and for colour to whole 16-pixel units) by repeating the last pixel.
struct Planes {
    int32_t padded;  // luminance samples per plane row
    JSAMPROW y[8], cb[8], cr[8];
};

// Contributions of red, green and blue (index 0, 1, 2) to Y, Cb and Cr of the
// earlier conversion, for every 8-bit value.
struct ConversionTables {
    int32_t y[3][256], cb[3][256], cr[3][256];
};

struct WriteContext {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    Destination dest;
    Planes planes;
    uint8_t* row;                 // one DIB row
    uint8_t* bgr;                 // an 8-bit row expanded through its colour table
    uint8_t gray[256];            // sample of each index, for one-component files
    ConversionTables conversion;  // the earlier conversion, when selected
};

// The terms of the earlier conversion, each rounded down.
void legacy_tables(ConversionTables& t) {
    for (int32_t v = 0; v < 256; ++v) {
        t.y[0][v] = 299 * v / 1024;
        t.y[1][v] = 587 * v / 1024;
        t.y[2][v] = v / 9 - 128;
        t.cb[0][v] = -(37 * v / 256);
        t.cb[1][v] = -(289 * v / 1024);
        t.cb[2][v] = 437 * v / 1024;
        t.cr[0][v] = 615 * v / 1024;
        t.cr[1][v] = -(515 * v / 1024);
        t.cr[2][v] = -(25 * v / 256);
    }
}

// The earlier conversion of one pixel: the rounded-down terms are summed
// into the signed sample, limited as below.
inline void convert_pixel(const ConversionTables& t, const uint8_t* bgr, int& y, int& cb, int& cr) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    const int ys = t.y[0][r] + t.y[1][g] + t.y[2][b];
    const int cbs = t.cb[0][r] + t.cb[1][g] + t.cb[2][b];
    const int crs = t.cr[0][r] + t.cr[1][g] + t.cr[2][b];
    // Y: 128 or more is written as 127, below -127 as -127. Cb: at most
    // 127, and 0 for anything below -127. Cr: -127 .. 127.
    y = (ys > 127 ? 127 : ys < -127 ? -127 : ys) + 128;
    cb = (cbs > 127 ? 127 : cbs < -127 ? 0 : cbs) + 128;
    cr = (crs > 127 ? 127 : crs < -127 ? -127 : crs) + 128;
}

// Converts one row of blue-green-red pixels into line `line` of the three
// planes with the earlier conversion; chroma is the mean of each pixel pair,
// rounded alternately down and up as libjpeg does. The padding repeats the
// last pixel.
void legacy_colour_row(const uint8_t* bgr, int32_t width, const ConversionTables& t, Planes& p, int line) {
    JSAMPROW yl = p.y[line], cbl = p.cb[line], crl = p.cr[line];
    const int32_t pairs = width / 2;
    int32_t j = 0;
    for (; j < pairs; ++j) {
        const uint8_t* q = bgr + size_t(j) * 6;
        int y0, cb0, cr0, y1, cb1, cr1;
        convert_pixel(t, q, y0, cb0, cr0);
        convert_pixel(t, q + 3, y1, cb1, cr1);
        yl[size_t(j) * 2] = JSAMPLE(y0);
        yl[size_t(j) * 2 + 1] = JSAMPLE(y1);
        const int bias = j & 1;
        cbl[j] = JSAMPLE((cb0 + cb1 + bias) >> 1);
        crl[j] = JSAMPLE((cr0 + cr1 + bias) >> 1);
    }
    int y, cb, cr;
    convert_pixel(t, bgr + size_t(width - 1) * 3, y, cb, cr);
    for (int32_t x = 2 * pairs; x < p.padded; ++x) yl[x] = JSAMPLE(y);
    for (; j < p.padded / 2; ++j) {
        cbl[j] = JSAMPLE(cb);
        crl[j] = JSAMPLE(cr);
    }
}

void gray_row(const uint8_t* row, const uint8_t* gray, int32_t width, Planes& p, int line) {
    JSAMPROW yl = p.y[line];
    for (int32_t x = 0; x < p.padded; ++x) yl[x] = gray[row[x < width ? x : width - 1]];
}

bool gray_table(const BITMAPINFOHEADER* h) {
    if (h->biBitCount != 8) return false;
    const RGBQUAD* t = color_table(h);
    for (int i = 0; i < 256; ++i)
        if (t[i].rgbRed != t[i].rgbGreen || t[i].rgbRed != t[i].rgbBlue) return false;
    return true;
}

int16_t encode(WriteContext& c, int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user, bool gray,
               bool legacy) {
    if (setjmp(c.err.jump)) return error_code(reinterpret_cast<j_common_ptr>(&c.cinfo), true);
    jpeg_compress_struct& cinfo = c.cinfo;
    cinfo.err = &c.err.pub;
    jpeg_create_compress(&cinfo);
    c.dest.stream = s;
    c.dest.pub.init_destination = dest_init;
    c.dest.pub.empty_output_buffer = dest_empty;
    c.dest.pub.term_destination = dest_term;
    cinfo.dest = &c.dest.pub;

    const int32_t width = h->biWidth, height = h->biHeight;
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    // JFIF colours are libjpeg's own conversion and 2:1 subsampling (its SIMD
    // code gives the same samples as its C code); one component and the
    // earlier colours are converted here and handed over as raw planes.
    const bool raw = gray || legacy;
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : raw ? JCS_YCbCr : JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, gray ? JCS_GRAYSCALE : JCS_YCbCr);
    cinfo.raw_data_in = raw;
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.optimize_coding = FALSE;  // the typical Huffman tables of Annex K
    cinfo.write_JFIF_header = TRUE;
    cinfo.JFIF_major_version = 1;
    cinfo.JFIF_minor_version = 0;
    cinfo.density_unit = 1;
    cinfo.X_density = 96;
    cinfo.Y_density = 96;
    cinfo.write_Adobe_marker = FALSE;
    cinfo.comp_info[0].h_samp_factor = gray ? 1 : 2;
    cinfo.comp_info[0].v_samp_factor = 1;
    cinfo.comp_info[0].quant_tbl_no = 0;
    for (int i = 1; i < cinfo.num_components; ++i) {
        cinfo.comp_info[i].h_samp_factor = 1;
        cinfo.comp_info[i].v_samp_factor = 1;
        cinfo.comp_info[i].quant_tbl_no = 1;
    }
    unsigned int lum[64], chrom[64];
    for (int i = 0; i < 64; ++i) {
        lum[i] = g_quant.luminance[i];
        chrom[i] = g_quant.chrominance[i];
    }
    jpeg_add_quant_table(&cinfo, 0, lum, 100, TRUE);
    jpeg_add_quant_table(&cinfo, 1, chrom, 100, TRUE);

    jpeg_start_compress(&cinfo, TRUE);
    // One DQT segment with both tables, always both, in place of libjpeg's
    // segment per table in use; it follows SOI and APP0 and precedes SOF0.
    JOCTET dqt[130];
    dqt[0] = 0x00;
    dqt[65] = 0x01;
    for (int k = 0; k < 64; ++k) {
        dqt[1 + k] = g_quant.luminance[kZigzag[k]];
        dqt[66 + k] = g_quant.chrominance[kZigzag[k]];
    }
    jpeg_write_marker(&cinfo, kMarkerDQT, dqt, sizeof dqt);
    cinfo.quant_tbl_ptrs[0]->sent_table = TRUE;
    cinfo.quant_tbl_ptrs[1]->sent_table = TRUE;

    const int32_t rb = row_bytes(width, h->biBitCount);
    const RGBQUAD* table = color_table(h);
    // One picture row, top first, as blue-green-red pixels (8-bit colour
    // rows expanded through their table) or, for one component, the DIB row;
    // an image's own rows are read in place.
    auto fetch_row = [&](int32_t y) -> const uint8_t* {
        const uint8_t* row = save_row(fetch, user, height - 1 - y, rb, c.row);
        if (!c.bgr) return row;
        for (int32_t x = 0; x < width; ++x) {
            const RGBQUAD& e = table[row[x]];
            uint8_t* px = c.bgr + size_t(x) * 3;
            px[0] = e.rgbBlue;
            px[1] = e.rgbGreen;
            px[2] = e.rgbRed;
        }
        return c.bgr;
    };
    if (!raw) {
        for (int32_t y = 0; y < height; ++y) {
            JSAMPROW row = const_cast<JSAMPROW>(fetch_row(y));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        return 0;
    }
    JSAMPARRAY image[3] = {c.planes.y, c.planes.cb, c.planes.cr};
    int32_t fetched = -1;
    for (int32_t top = 0; top < height; top += 8) {
        for (int line = 0; line < 8; ++line) {
            int32_t y = top + line < height ? top + line : height - 1;
            if (y == fetched) {  // rows below the picture repeat its last row
                memcpy(c.planes.y[line], c.planes.y[line - 1], size_t(c.planes.padded));
                if (!gray) {
                    memcpy(c.planes.cb[line], c.planes.cb[line - 1], size_t(c.planes.padded / 2));
                    memcpy(c.planes.cr[line], c.planes.cr[line - 1], size_t(c.planes.padded / 2));
                }
                continue;
            }
            const uint8_t* row = fetch_row(y);
            fetched = y;
            if (gray)
                gray_row(row, c.gray, width, c.planes, line);
            else
                legacy_colour_row(row, width, c.conversion, c.planes, line);
        }
        jpeg_write_raw_data(&cinfo, image, 8);
    }
    jpeg_finish_compress(&cinfo);
    return 0;
}

}  // namespace

int16_t read_jpeg(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "jpeg: cannot seek to offset %d", int(offset));
    auto* c = static_cast<ReadContext*>(scratch_alloc(sizeof(ReadContext)));
    auto* buffer = static_cast<JOCTET*>(scratch_alloc(kInputBuffer + 1));
    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!c || !buffer || !header) return reject(IMG_ERR_MEMORY, "jpeg: no memory for the decoder");
    memset(c, 0, sizeof *c);
    install_errors(c->err);
    c->src.stream = s;
    c->src.buffer = buffer;
    c->header = header;
    c->legacy = legacy_colors();
    int16_t r = decode(*c, header_cb, user, row_cb);
    jpeg_destroy_decompress(&c->cinfo);
    return r;
}

int16_t write_jpeg(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    if (h->biBitCount != 8 && h->biBitCount != 24)
        return reject(IMG_ERR_UNSUPPORTED, "jpeg: cannot write %d-bit pictures", int(h->biBitCount));
    if (h->biWidth > JPEG_MAX_DIMENSION || h->biHeight > JPEG_MAX_DIMENSION)
        return reject(IMG_ERR_UNSUPPORTED, "jpeg: %d x %d pixels: JPEG holds at most %d a side", int(h->biWidth),
                      int(h->biHeight), int(JPEG_MAX_DIMENSION));
    const bool gray = gray_table(h);
    const bool legacy = legacy_colors();
    const int32_t width = h->biWidth;
    const int32_t unit = gray ? 8 : 16;
    const int32_t padded = (width + unit - 1) / unit * unit;

    auto* c = static_cast<WriteContext*>(scratch_alloc(sizeof(WriteContext)));
    auto* out = static_cast<JOCTET*>(scratch_alloc(kOutputBuffer));
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(row_bytes(width, h->biBitCount)), 1));
    // Luminance plane rows, then the two half-width chroma plane rows.
    auto* planes = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(padded), uint64_t(8) * (gray ? 1 : 2)));
    auto* bgr = h->biBitCount == 8 && !gray ? static_cast<uint8_t*>(scratch_alloc_n(uint32_t(width), 3)) : row;
    if (!c || !out || !row || !planes || !bgr)
        return reject(IMG_ERR_MEMORY, "jpeg: no memory for the encoder's rows of %d pixels", int(width));
    memset(c, 0, sizeof *c);
    c->bgr = bgr == row ? nullptr : bgr;
    if (legacy) legacy_tables(c->conversion);
    install_errors(c->err);
    c->dest.buffer = out;
    c->row = row;
    c->planes.padded = padded;
    for (int i = 0; i < 8; ++i) {
        c->planes.y[i] = planes + size_t(i) * size_t(padded);
        if (!gray) {
            c->planes.cb[i] = planes + size_t(8 + i) * size_t(padded);
            c->planes.cr[i] = c->planes.cb[i] + padded / 2;
        }
    }
    if (gray) {
        // Each index is written as its gray level. The earlier conversion took
        // the table for a ramp (the index itself) and wrote index 0 as 1.
        const RGBQUAD* t = color_table(h);
        for (int i = 0; i < 256; ++i) c->gray[i] = legacy ? uint8_t(i == 0 ? 1 : i) : t[i].rgbRed;
    }
    int16_t r = encode(*c, s, h, fetch, user, gray, legacy);
    jpeg_destroy_compress(&c->cinfo);
    return r;
}

}  // namespace velmrn

using namespace velmrn;

// Replaces both quantisation tables: entry (r, c) becomes (1 + r + c) x q + 1
// for luminance and the same with 2q (at most 100) for chrominance, at most
// 255. Factors above 100 act as 100; negative factors as 0 (all-1 tables).
extern "C" int16_t IMGLOW_SET_COMP_QUALITY(int16_t quality) {
    int q = quality > 100 ? 100 : quality < 0 ? 0 : quality;
    int q2 = 2 * q > 100 ? 100 : 2 * q;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            int lum = (1 + r + c) * q + 1, chrom = (1 + r + c) * q2 + 1;
            g_quant.luminance[r * 8 + c] = uint8_t(lum > 255 ? 255 : lum);
            g_quant.chrominance[r * 8 + c] = uint8_t(chrom > 255 ? 255 : chrom);
        }
    return 0;
}
