/* The imaging library VELMRN: an image table of packed DIBs, file readers
 * and writers, image operations, display and clipboard routines.
 *
 * Every function returns a 16-bit value: 0 or a handle on success, a negative
 * error code on failure. Images are addressed by small integer handles. The
 * library serves one call at a time.
 *
 * This header is C99 and C++; it needs no other header of the project. Link
 * with `pkg-config --libs velmrn` or CMake's `Velmrn::velmrn`. */
#ifndef VELMRN_H
#define VELMRN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif
/* Everything declared here is the library's interface: visible from the
 * shared library, whatever the visibility its own code is compiled with. */
#if defined(__GNUC__)
#pragma GCC visibility push(default)
#endif

/* Handles of the platform's objects (device contexts, bitmaps, palettes,
 * windows, global memory blocks): 16-bit values, never 0, never negative as
 * int16_t. The same types as the platform's own headers give them. */
typedef uint16_t HANDLE;
typedef uint16_t HGLOBAL;
typedef uint16_t HDC;
typedef uint16_t HBITMAP;
typedef uint16_t HPALETTE;
typedef uint16_t HWND;

/* The header of a packed DIB, laid out byte for byte as in a BMP file. */
#ifndef VELMRN_BITMAPINFOHEADER_DEFINED
#define VELMRN_BITMAPINFOHEADER_DEFINED
#pragma pack(push, 1)
typedef struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
} BITMAPINFOHEADER;
#pragma pack(pop)
#endif

#define IMG_ERR_MEMORY (-1)
#define IMG_ERR_OPEN (-2)
#define IMG_ERR_FORMAT (-3)
#define IMG_ERR_NO_BITMAP (-5)
#define IMG_ERR_UNSUPPORTED (-6)
#define IMG_ERR_HANDLE (-7)
#define IMG_ERR_CREATE (-8)
#define IMG_ERR_PAGE (-9)
#define IMG_ERR_WRITE (-10)

/* File-type and save-type codes. */
enum {
    IMG_TYPE_TIFF = 0,
    IMG_TYPE_BMP = 1,
    IMG_TYPE_PCX = 2,
    IMG_TYPE_TGA = 3,
    IMG_TYPE_GIF = 4,
    IMG_TYPE_WPG = 5,
    IMG_TYPE_WMF = 6,
    IMG_TYPE_TIFF_MH = 7,
    IMG_TYPE_TIFF_G3 = 8,
    IMG_TYPE_TIFF_LZW = 9,
    IMG_TYPE_TIFF_G4 = 10,
    IMG_TYPE_DCX = 11,
    IMG_TYPE_BMP_RLE = 12,
    IMG_TYPE_JPEG = 13,
    IMG_TYPE_EPS = 14,
    IMG_TYPE_PICT = 15,
    IMG_TYPE_PNG = 16,
    IMG_TYPE_PNM = 17,
    IMG_TYPE_BY_NAME = -1
};

/* The handle of the memory stream in the low-level entries. */
#define IMG_MEMORY_STREAM 0x7FFF

/* Reader callbacks: the header (BITMAPINFOHEADER and full colour table) once,
 * then each row, row 0 the top row, in DIB layout. */
typedef int16_t (*IMG_HEADER_CB)(BITMAPINFOHEADER* header, void* user);
typedef int16_t (*IMG_ROW_CB)(void* row, void* user, int32_t row_index, int32_t bytes);
/* Writer callback: fills buf with row row_index counted from the bottom. */
typedef int16_t (*IMG_FETCH_CB)(void* user, void* buf, int32_t row_index, int32_t bytes);

int16_t WEP(int16_t exit_type);

/* Image table */
int16_t IMG_CREATE_HANDLE(const void* packed_dib);
int16_t IMG_DELETE_BITMAP(int16_t h);
int16_t IMG_BITMAP_INFO(int16_t h, int16_t* width, int16_t* height, int16_t* bits);
int16_t IMG_BITMAP_PALETTE(int16_t h, HDC hdc);
int16_t IMG_SET_CROPRECT(int16_t h, int16_t x, int16_t y, int16_t w, int16_t hgt);
int16_t IMG_GET_CROPRECT(int16_t h, int16_t* x, int16_t* y, int16_t* w, int16_t* hgt);
int16_t IMGLOW_GET_BITMAP_HEADER(int16_t h, void* buffer);
int16_t IMGLOW_GET_BITMAP_NAME(char* name, char* date);
int16_t IMGLOW_SET_BITMAP_NAME(const char* name, const char* date);

/* Loading. The _MEM entries read a file image from a block GlobalAlloc
 * made, no further than the block's end. Any other address is refused with
 * IMG_ERR_OPEN, since nothing tells how far the caller's data go: use the
 * _BUFFER entries below, which take the length. */
int16_t IMG_DECOMPRESS_BITMAP(const char* name);
int16_t IMG_DECOMPRESS_BITMAP_FD(int16_t file, int32_t offset, int16_t page);
int16_t IMG_DECOMPRESS_BITMAP_MEM(const void* block, int16_t page);
int16_t IMGLOW_DECOMPRESS_BITMAP(int16_t file, int32_t offset, int16_t page, IMG_ROW_CB row_cb, void* user,
                                 IMG_HEADER_CB header_cb);
int16_t IMGLOW_DECOMPRESS_BITMAP_MEM(const void* block, int16_t page, IMG_ROW_CB row_cb, void* user,
                                     IMG_HEADER_CB header_cb);
int16_t IMGLOW_GET_FILETYPE(const char* name);

/* Loading from memory with the length of the data: the entries to use for a
 * file image in memory. Nothing beyond data + size is read; a file cut short
 * ends in an error code. */
int16_t IMG_DECOMPRESS_BITMAP_BUFFER(const void* data, uint32_t size, int16_t page);
int16_t IMGLOW_DECOMPRESS_BITMAP_BUFFER(const void* data, uint32_t size, int16_t page, IMG_ROW_CB row_cb, void* user,
                                        IMG_HEADER_CB header_cb);

/* What a file holds, read from its header (or page table) without decoding
 * the picture. bits is the depth of the image the library would make;
 * file_bits the bits per pixel the file itself stores (0 when the reader does
 * not say); pages the pages or frames of the file (1 for single-picture
 * formats); pages_cut says when that count is not the whole story: the page
 * table breaks after `pages` good pages, or there are more pages than a
 * page number (0 to 32767) reaches. */
#define IMG_PAGES_DAMAGED 1
#define IMG_PAGES_BEYOND_REACH 2
typedef struct IMG_FILE_INFO {
    int16_t type;
    int16_t bits;
    int16_t file_bits;
    int16_t pages_cut;
    int32_t width;
    int32_t height;
    int32_t pages;
} IMG_FILE_INFO;
/* 0, or the error code a load of that page would give. */
int16_t IMGLOW_GET_FILE_INFO(const char* name, int16_t page, IMG_FILE_INFO* info);

/* The formats the library knows, one entry per file-type or save-type code,
 * in the order detection tries them. */
typedef struct IMG_FORMAT_INFO {
    int16_t type;            /* file-type and save-type code */
    int16_t readable;        /* 1 when files of this type are read */
    uint32_t written_depths; /* bit n set: n-bit images are written; 0: not written */
    const char* name;        /* the format's name ("TIFF") */
    const char* save_name;   /* short name of the save type ("tif-lzw"), NULL when not written */
    const char* extensions;  /* file name extensions, blank-separated, the usual one first */
} IMG_FORMAT_INFO;
/* 0 for index 0 up to the last entry, then IMG_ERR_UNSUPPORTED. */
int16_t IMGLOW_GET_FORMAT(int16_t index, IMG_FORMAT_INFO* info);
/* 1 when the writer of save type `type` writes front to back and never
 * seeks (so it can write onto a pipe), 0 when it seeks, IMG_ERR_UNSUPPORTED
 * when the library writes no such type. An entry of its own, so that
 * IMG_FORMAT_INFO keeps the size programs were built with. */
int16_t IMGLOW_SAVE_TYPE_STREAMS(int16_t type);

/* Saving. The _MEM entries write the file into a block GlobalAlloc made,
 * no further than the block's end (IMG_ERR_WRITE when it does not fit). Any
 * other address is refused with IMG_ERR_WRITE: use the _BUFFER entries
 * below, which take the room the caller has. */
int16_t IMG_SAVE_BITMAP(int16_t h, const char* name, int16_t type);
int16_t IMG_SAVE_BITMAP_MEM(int16_t h, void* block, int16_t type);
int16_t IMGLOW_SAVE_BITMAP(int16_t file, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user);
int16_t IMGLOW_SAVE_BITMAP_MEM(void* block, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user);
int16_t IMGLOW_SET_COMP_QUALITY(int16_t quality);

/* Saving into memory with the room the caller has: the entries to use. The
 * file goes to buffer, never past buffer + capacity; IMG_ERR_WRITE when it
 * does not fit. *written (when not NULL) gets the file's length. */
int16_t IMG_SAVE_BITMAP_BUFFER(int16_t h, void* buffer, uint32_t capacity, int16_t type, uint32_t* written);
int16_t IMGLOW_SAVE_BITMAP_BUFFER(void* buffer, uint32_t capacity, const void* header, int16_t type, IMG_FETCH_CB fetch,
                                  void* user, uint32_t* written);

/* Saving onto an open file handle (Linux builds, no ordinal): a new file
 * from the handle's position on, the handle left at its end. The types
 * whose writers never seek (BMP, JPEG, PostScript) go onto any handle, a
 * pipe or a terminal included. The others (TIFF ...) need a handle that
 * can seek: a regular file or a device such as /dev/null, not opened for
 * appending. Whatever a regular file held past the position is dropped
 * first, so a TIFF type never adds a page to an old TIFF there. 0 when
 * written; 1 when the type needs a handle that can seek and this one
 * cannot (nothing was written); or a negative error code. */
int16_t IMG_SAVE_BITMAP_STREAM(int16_t h, int16_t file, int16_t type);

/* Pictures made one stored row at a time, without loading them (Linux
 * builds; no ordinal): the arithmetic of the whole-picture entries, row by
 * row, for conversions that stream. Headers are packed-DIB headers with
 * their colour tables; a header written takes up to 1064 bytes.
 *
 * IMGLOW_GET_ROW_LAYOUT: where the stored rows of the picture in `file` lie
 * when they can be read as the DIB's rows byte for byte (uncompressed BMP of
 * 1, 4, 8 or 24 bits whose file holds every row). 0 with the header a load
 * makes and the layout; 1 for any other file (load it: the loading entries
 * say what is wrong with it). */
typedef struct IMG_ROW_LAYOUT {
    int64_t bottom_row; /* file offset of stored row 0, the bottom row */
    int64_t step;       /* from one stored row to the next (negative: the file is top-down) */
} IMG_ROW_LAYOUT;
int16_t IMGLOW_GET_ROW_LAYOUT(int16_t file, void* header, IMG_ROW_LAYOUT* layout);
/* IMG_COLOR_GRAY: the new header, and one stored row to its 8-bit row.
 * IMG_ERR_UNSUPPORTED for 1-bit pictures. */
int16_t IMGLOW_GRAY_HEADER(const void* header, void* gray_header);
int16_t IMGLOW_GRAY_ROW(const void* header, const void* row, void* gray_row);
/* IMG_RESIZE_BITMAP to width x height: the new header; the stored row of
 * the picture that new stored row `row` is made from; one such row made. */
int16_t IMGLOW_RESIZE_HEADER(const void* header, int32_t width, int32_t height, void* resized_header);
int32_t IMGLOW_RESIZE_SOURCE_ROW(const void* header, int32_t height, int32_t row);
int16_t IMGLOW_RESIZE_ROW(const void* header, int32_t width, const void* row, void* resized_row);
/* The part of a picture a save writes for the crop rectangle x, y, w, h
 * (IMG_SET_CROPRECT's): its header, and the rows of the save's row callback
 * (row 0 the part's bottom row) from the picture's stored rows. */
typedef struct IMG_CROP {
    int32_t first_row;  /* stored row of the picture that is the part's row 0 */
    int32_t left_bytes; /* where the part starts in a stored row */
    int32_t row_bytes;  /* bytes of the picture's stored row */
} IMG_CROP;
int16_t IMGLOW_CROP_HEADER(const void* header, int16_t x, int16_t y, int16_t w, int16_t h, void* part_header,
                           IMG_CROP* crop);
void IMGLOW_CROP_ROW(const IMG_CROP* crop, const void* row, void* part_row, int32_t bytes);
/* IMG_SAVE_BITMAP and IMG_SAVE_BITMAP_STREAM of rows from a callback, with
 * their rules for the file. */
int16_t IMGLOW_SAVE_BITMAP_FILE(const char* name, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user);
/* Rows handed over where they lie: IMGLOW_FETCH_ROW_SOURCE as the row
 * callback of any save entry, with an IMG_ROW_SOURCE as its user. row_at
 * answers row `row` (0 the bottom row) of at least `bytes` bytes, valid
 * until its next call; writers that read a row in place (JPEG, PostScript)
 * skip the copy the callback makes for the others. */
typedef const void* (*IMG_ROW_AT_CB)(void* user, int32_t row, int32_t bytes);
typedef struct IMG_ROW_SOURCE {
    IMG_ROW_AT_CB row_at;
    void* user;
} IMG_ROW_SOURCE;
int16_t IMGLOW_FETCH_ROW_SOURCE(void* source, void* buf, int32_t row, int32_t bytes);
int16_t IMGLOW_SAVE_BITMAP_STREAM(int16_t file, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user);

/* Limits and reasons (Linux builds; no ordinal). The largest picture a file
 * may declare: "N" pixels (K, M, G suffixes: powers of 1024) or "WxH"; the
 * default is 256M pixels and 65535 a side, or $VELMORAN_MAX_PIXELS. 0, or -6
 * for a text it cannot read. */
int16_t IMGLOW_SET_PICTURE_LIMIT(const char* limit);
/* Why the last load or save failed, when the library can say more than its
 * code ("" otherwise); valid until the next load or save. */
const char* IMGLOW_GET_ERROR_TEXT(void);

/* Display and device-dependent bitmaps */
int16_t IMG_DISPLAY_BITMAP(int16_t h, HDC hdc, int16_t x, int16_t y, int16_t w, int16_t hgt);
int16_t IMG_DIB_TO_DDB(int16_t h, int16_t width, int16_t height); /* HBITMAP, or -7 */
int16_t IMG_DISPLAY_DDB(HBITMAP bitmap, HDC hdc, int16_t x, int16_t y);
int16_t IMG_CREATE_HANDLE_DDB(HBITMAP bitmap, HPALETTE palette);
int16_t IMG_SAVE_CLIPBOARD(const char* name, HWND owner);

/* Tone */
int16_t IMG_INVERT_BITMAP(int16_t h);
int16_t IMG_SET_LUT(int16_t h, int16_t contrast, int16_t brightness);
int16_t IMG_COLOR_GRAY(int16_t h);

/* Dithering and colour reduction */
int16_t IMG_BAYER_MONO(int16_t h);
int16_t IMG_HALFTONE_MONO(int16_t h);
int16_t IMG_DIFFUSION_MONO(int16_t h);
int16_t IMG_BAYER_COLOR(int16_t h);
int16_t IMG_DIFFUSION_COLOR(int16_t h);
int16_t IMG_POPULARITY_COLOR(int16_t h);
int16_t IMG_MEDIANCUT_COLOR(int16_t h);

/* Geometry */
int16_t IMG_ROTATE_BITMAP(int16_t h, int16_t angle);
int16_t IMG_FLIP_BITMAPX(int16_t h);
int16_t IMG_FLIP_BITMAPY(int16_t h);
int16_t IMG_RESIZE_BITMAP(int16_t h, int16_t width, int16_t height);
int16_t IMG_SHARPEN_BITMAP(int16_t h, int16_t strength);

/* Clipboard and DIB merge routines */
int16_t COPYCLIP(HWND owner, int16_t h, int16_t left, int16_t right, int16_t top, int16_t bottom);
int16_t LIGHT_GREY(HGLOBAL dib);
uint32_t GETCLIPXY(HANDLE object, int16_t kind); /* width low 16 bits, height high 16 bits */
HGLOBAL COPYCLIPHANDLE(HGLOBAL block);
int16_t STRETCHDIB(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t dest_w, int16_t dest_h, HGLOBAL dib, int16_t x_src,
                   int16_t y_src, int16_t src_w, int16_t src_h, uint32_t rop);
/* A new packed DIB (HGLOBAL), -1 when the memory DC or the base bitmap cannot
 * be made, 0 when the result cannot be read back. */
int16_t MERGE_DIBS(HWND window, HGLOBAL base, HGLOBAL overlay, int16_t x, int16_t y);
HPALETTE MERGE_CLIP_PALETTE(HGLOBAL dib, HGLOBAL unused, HPALETTE unused_palette);
HGLOBAL SAVE_CLIP_DIB(HGLOBAL dib, int16_t left, int16_t right, int16_t top, int16_t bottom);
HGLOBAL COPYCLIPBMP(HBITMAP bitmap, HPALETTE palette);

#if defined(__GNUC__)
#pragma GCC visibility pop
#endif
#ifdef __cplusplus
}
#endif

/* The ordinal of every entry (VELMRN_ORD_IMG_DECOMPRESS_BITMAP ...). */
#include "velmrn_exports.h"
#endif
