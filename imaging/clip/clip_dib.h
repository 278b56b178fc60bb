// Helpers of the clipboard and merge routines: packed DIBs in global blocks
// (the library's own or other programs' from the clipboard), their palettes,
// and conversions to and from device-dependent bitmaps.
#pragma once
#include <cstdint>

#include "gdi.h"
#include "wintypes.h"

namespace velmrn {

// Colour-table entries of a packed DIB's header: biClrUsed when set, else 2,
// 16 or 256 for 1, 4 and 8 bits, else 0; a 12-byte core header counts by its
// bit count alone.
int32_t dib_color_count(const void* header);
// Bytes of that colour table: 3 per entry for a core header, else 4.
int32_t dib_color_table_bytes(const void* header);

// A logical palette of a packed DIB (40-byte headers only): its colour table,
// or for 24 bits without one a fixed 256-entry cube; 0 for anything else.
HPALETTE dib_palette(const void* dib);
HPALETTE dib_palette(HGLOBAL dib);

// A screen-compatible bitmap of a packed DIB, with `palette` (or none)
// realised on the screen while it is made; 0 on failure.
HBITMAP dib_to_bitmap(HGLOBAL dib, HPALETTE palette);
// A packed DIB of a bitmap in a new block: `bits` 0 takes the bitmap's own
// depth (3 read as 4; 16 and 32 written as 24). Palette 0: the default one.
HGLOBAL bitmap_to_dib(HBITMAP bitmap, DWORD compression, int16_t bits, HPALETTE palette);
// A new bitmap of the rectangle (pixels, top-left origin) of `bitmap`.
HBITMAP crop_bitmap(HBITMAP bitmap, int16_t left, int16_t right, int16_t top, int16_t bottom);
// One palette of two: see the implementation for the rules. Deletes `first`
// when it makes a new palette.
HPALETTE merge_palettes(HPALETTE first, HPALETTE second);
// A new block with the whole contents of `block`, or 0.
HGLOBAL copy_global_block(HGLOBAL block);
int16_t draw_dib(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t dest_w, int16_t dest_h, HGLOBAL dib, int16_t x_src,
                 int16_t y_src, int16_t src_w, int16_t src_h, DWORD rop);

}  // namespace velmrn
