// The arithmetic of the operations that make each stored row from stored
// rows of the picture alone (grayscale, nearest-pixel resizing), one row at
// a time: the whole-picture operations and the row entries of the interface
// both run it, so a picture made row by row is the one the operation makes.
#pragma once
#include <cstdint>

#include "wintypes.h"

namespace velmrn::ops {

// The gray level of each entry of a 4- or 8-bit picture's colour table, as
// the grayscale conversion weighs it (the rest of the 256 stay 0).
void gray_levels(const RGBQUAD* colors, int32_t bits, uint8_t levels[256]);
// One stored row of `width` pixels of 4, 8 or 24 bits to 8-bit gray; writes
// `width` bytes. `levels` from gray_levels (unused at 24 bits).
void gray_row(const uint8_t* src, int32_t bits, int32_t width, const uint8_t levels[256], uint8_t* dst);

// Nearest-pixel resizing in 8.8 fixed point: the horizontal step (even at
// 4 bits, so pixels keep their nibble), and the stored row of a picture
// `height` rows high that new row `row` of `new_height` is taken from.
int64_t resize_step_x(int32_t width, int32_t new_width, int32_t bits);
int32_t resize_source_row(int32_t height, int32_t new_height, int32_t row);
// One new stored row of `new_width` pixels from the stored row `src` of a
// picture `width` pixels wide. A row of the same size is copied whole,
// padding included; otherwise only the pixels' bits are written.
void resize_row(const uint8_t* src, int32_t width, int32_t bits, int32_t new_width, int64_t step_x, uint8_t* dst);

}  // namespace velmrn::ops
