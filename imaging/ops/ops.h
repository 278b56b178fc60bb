// Pieces of the image operations that the display code shares: the ordered
// dither tables and the colour row reader.
#pragma once
#include <cstdint>

#include "image_table.h"

namespace velmrn {

// 8 x 8 ordered-dither thresholds, 64 entries each, laid out so that
// table[8 * i + j] is row i, column j of the matrix. The image operations
// take the threshold of pixel (x, y), y the stored row, as
// table[8 * (x & 7) + (y & 7)]; the 16-colour display dither reads row
// (dither_row & 7), entry (x & 7).
//
// kBayerTable is the 8 x 8 Bayer matrix scaled by 4 with its first entry 4
// instead of 0 (4 occurs twice, 0 never); kHalftoneTable holds every multiple
// of 4 from 0 to 252 once, grown in two clusters.
extern const uint8_t kBayerTable[64];
extern const uint8_t kHalftoneTable[64];

// expand_color_row writes this many signed 16-bit values per pixel, in this
// order: blue, green, red (each 0..255) and the intensity K.
constexpr int kExpandedValues = 4;

// Expands one stored row of pixels of a 4-, 8- or 24-bit image.
//   src     the stored row (4-bit: first pixel of each byte in the high nibble;
//           24-bit: blue, green, red)
//   bits    4, 8 or 24; any other depth writes nothing and returns false
//   colors  the image's colour table (2^bits entries; unused at 24 bits)
//   width   pixels to expand
//   dest    room for kExpandedValues * width values
// Blue, green and red are those of the colour-table entry (4 and 8 bits) or of
// the pixel (24 bits). With G = (38 * red + 75 * green + 14 * blue) >> 7
// (0..253): K = G at 4 bits; K = G - 40 when G > 40, else 0, at 8 and 24 bits.
bool expand_pixels(const uint8_t* src, int32_t bits, const RGBQUAD* colors, int32_t width, int16_t* dest);

// expand_pixels on stored row `row` (0 = bottom row of the picture) of an
// image whose DIB is locked (slot.dib valid, e.g. inside a LockedImage scope).
// The row number is clamped to 0 .. slot.height - 1, so asking past the last
// row repeats it. Reads slot.width pixels; dest needs room for
// kExpandedValues * slot.width values. False, and nothing written, for a
// 1-bit image or an unlocked slot.
bool expand_color_row(const ImageSlot& slot, int32_t row, int16_t* dest);

}  // namespace velmrn
