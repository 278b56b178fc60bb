// The packed-DIB rules every image of the table obeys: a 40-byte header, a
// colour table of exactly 2^n entries for 1, 4 and 8 bits (none for 24), and
// rows bottom-up, each padded to a multiple of 4 bytes.
#pragma once
#include <cstdint>
#include "wintypes.h"

namespace velmrn {

constexpr int32_t kHeaderBytes = 40;
constexpr int32_t kMaxHeaderAndColors = 40 + 256 * 4;  // 1064: header block of the savers

// Bytes per stored row. Computed in 32 bits: 16-bit arithmetic would wrap
// for rows longer than 32 KB, which a 24-bit image 10923 pixels wide has.
inline int32_t row_bytes(int32_t width, int32_t bits) {
    int64_t raw;
    switch (bits) {
    case 1:
        raw = (int64_t(width) + 7) / 8;
        break;
    case 4:
        raw = (int64_t(width) + 1) / 2;
        break;
    case 8:
        raw = width;
        break;
    case 24:
        raw = int64_t(width) * 3;
        break;
    default:
        return -1;
    }
    raw = (raw + 3) & ~int64_t(3);
    return raw > INT32_MAX ? -1 : int32_t(raw);
}

inline int32_t color_table_entries(int32_t bits) { return bits <= 8 ? (1 << bits) : 0; }
inline int32_t color_table_bytes(int32_t bits) { return color_table_entries(bits) * 4; }
inline int32_t color_table_bytes(const BITMAPINFOHEADER& h) { return color_table_bytes(h.biBitCount); }

// The image table holds resolutions in dots per inch (what TIFF and the
// printing code use); BMP headers carry pixels per metre. Both convert to
// the nearest whole number, so 96 dpi is 3780 ppm and back, 300 is 11811.
// Zero and negative values mean no resolution.
inline int32_t dpi_of_ppm(int32_t ppm) { return ppm > 0 ? int32_t((int64_t(ppm) * 254 + 5000) / 10000) : 0; }
inline int32_t ppm_of_dpi(int32_t dpi) {
    if (dpi <= 0) return 0;
    const int64_t ppm = (int64_t(dpi) * 10000 + 127) / 254;
    return ppm > INT32_MAX ? INT32_MAX : int32_t(ppm);
}

// Luminance of a colour-table entry (weights 30, 59, 11), for telling which
// of a 1-bit image's two colours is the dark one.
inline int32_t luminance(const RGBQUAD& c) { return 30 * c.rgbRed + 59 * c.rgbGreen + 11 * c.rgbBlue; }

inline bool supported_depth(int32_t bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; }

inline RGBQUAD* color_table(BITMAPINFOHEADER* h) {
    return reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(h) + h->biSize);
}
inline const RGBQUAD* color_table(const BITMAPINFOHEADER* h) {
    return reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize);
}

// Fills a header in the library's form (BI_RGB, biClrUsed 0, biSizeImage set).
// False when the size is not one the library can hold.
bool make_header(BITMAPINFOHEADER& h, int32_t width, int32_t height, int32_t bits);

// Bytes of a packed DIB of this header, with the spare rows up to a multiple
// of four rows that the image table allocates. 0 when it overflows.
uint64_t dib_block_bytes(int32_t width, int32_t height, int32_t bits);

// Three-byte pixels from red-green-blue order to the DIB's blue-green-red (or
// back): `step` source bytes a pixel (3, or more with extra samples). The
// source and destination are one row (the pixels turned where they stand)
// or rows that do not overlap. Three-byte pixels go five at a time through
// byte shuffles where the processor has them.
void swap_red_blue(const uint8_t* src, uint8_t* dst, uint32_t pixels, uint32_t step = 3);

// Complements each of the n bytes at p, eight bytes a step (an inverted
// picture or a page of WhiteIsZero fax rows is megabytes).
void invert_bytes(uint8_t* p, uint64_t n);

}  // namespace velmrn
