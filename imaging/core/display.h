// Drawing images of the table on device contexts: banded nearest-neighbour
// resampling and the device-dependent colour reduction of each band.
#pragma once
#include <cstdint>

#include "gdi.h"
#include "image_table.h"

namespace velmrn {

// The band image's block, and the part of it that a band's colour table and
// rows may fill (with the 40-byte header: the first 36 864 bytes).
constexpr uint32_t kBandBlockBytes = 65472;
constexpr int32_t kBandBudget = 36824;

// How a destination of width x height is cut into bands of `rows` rows from
// the bottom up: `full_bands` bands of `rows` rows, then `last_rows` rows
// (0 when the height divides evenly).
struct BandPlan {
    int32_t rows = 0;
    int32_t full_bands = 0;
    int32_t last_rows = 0;
};
// band_bits: 1 when dithering to black and white, else the image's depth.
BandPlan plan_bands(int32_t width, int32_t height, int32_t band_bits);

// Gray level a 300-dpi laser printer's dither starts from: a brightening
// curve, trunc((gray / 255) ^ 0.33333333 x 220) + 24.
uint8_t laser_gray(int gray);

// Draws the crop rectangle of `handle` (DIB locked by the caller) into the
// destination held in the slot's disp_* fields (the DC's logical units).
void draw_image(HDC hdc, int16_t handle);

// Draws into a device rectangle at `pos` of `size` (signed device units, an
// upward axis gives a negative height) in bands; `dither` reduces to black
// and white. 0, or -1 when the band image or its work areas cannot be made
// (nothing is drawn then).
int16_t render_bands(HDC hdc, int16_t handle, POINT pos, POINT size, bool dither);

}  // namespace velmrn
