// The one interface of every format: a reader and a writer per format.
//
// A reader takes the stream, the header callback, the caller's user pointer,
// the row callback and the offset where its data start (or the page form of
// the offset). It calls the header callback once with a header in the
// library's form, then delivers every row (row 0 the top row), and returns 1
// on success (the JPEG reader 0) or a negative error code.
//
// A writer takes the stream, the header with its full colour table (biWidth
// and biHeight give the size written), the row callback (row 0 the bottom
// row) and its user pointer, and returns 0 or a negative error code.
#pragma once
#include <cstdint>
#include "stream.h"
#include "trace.h"
#include "velmrn.h"
#include "wintypes.h"

namespace velmrn {

using Reader = int16_t (*)(int16_t stream, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset);
using Writer = int16_t (*)(int16_t stream, const BITMAPINFOHEADER* header, IMG_FETCH_CB fetch, void* user);

// The page form of a load offset: the page number with 0xC000 in the high word.
inline bool is_page_offset(int32_t offset) { return (uint32_t(offset) & 0xC0000000u) == 0xC0000000u; }
inline int32_t page_offset(int16_t page) { return int32_t(uint32_t(uint16_t(page)) | 0xC0000000u); }
inline int16_t page_of_offset(int32_t offset) { return int16_t(offset & 0xFFFF); }

// The opening of a reader of a one-page format: page 0 in the page form is the
// start of the stream, any other page is refused; then the stream is put at
// the offset. 0, or the negative error code already reported.
inline int16_t seek_single_page(int16_t s, int32_t& offset, const char* format) {
    if (is_page_offset(offset)) {
        if (page_of_offset(offset) != 0) return reject(IMG_ERR_PAGE, "%s: only page 0 is read", format);
        offset = 0;
    }
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "%s: cannot seek to offset %d", format, int(offset));
    return 0;
}

int16_t read_bmp(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_tiff(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_eps(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_gif(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_pcx(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_dcx(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_tga(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_jpeg(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_wpg(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_wmf(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_pict(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_png(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);
int16_t read_pnm(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t);

// Where the stored rows of a BMP file lie when each is the DIB's row byte for
// byte (uncompressed 1, 4, 8 and 24 bits) and the file holds all of them:
// the header in the library's form with its colour table (room for
// kMaxHeaderAndColors bytes), the position of the bottom row and the step to
// the row above it. 1 for any other file, which the reader is left to load
// or refuse.
int16_t bmp_row_layout(int16_t s, BITMAPINFOHEADER* header, int64_t* bottom_row, int64_t* step);

int16_t write_bmp(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_bmp_rle(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_tiff(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);      // type 0
int16_t write_tiff_mh(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);   // type 7
int16_t write_tiff_g3(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);   // type 8
int16_t write_tiff_lzw(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);  // type 9
int16_t write_tiff_g4(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);   // type 10
int16_t write_pcx(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_tga(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_gif(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_wpg(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_wmf(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_jpeg(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_postscript(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_pict(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_png(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);
int16_t write_pnm(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*);

// Page counts of the multi-page formats, by walking their page tables or
// records without decoding: the count, or a negative error code.
using PageCounter = int32_t (*)(int16_t stream);
int32_t count_tiff_pages(int16_t stream);
int32_t count_dcx_pages(int16_t stream);
int32_t count_gif_frames(int16_t stream);

// Readers note the bits per pixel the file itself stores (16-bit gray,
// 2-bit PCX) before their header callback, for the file information entry.
void note_file_depth(int32_t bits_per_pixel);
// Page counters note a count that stops at a damaged page table.
void note_page_count_cut();

// Shared by readers: the library's default colour tables.
enum class PaletteKind { gray, cube332, colors16, dither16 };
void standard_palette(RGBQUAD* table, int32_t bits, PaletteKind kind);

}  // namespace velmrn
