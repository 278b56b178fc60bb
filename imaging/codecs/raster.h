// Small pixel helpers shared by the PNG and PNM codecs.
#pragma once
#include <cstdint>

#include "wintypes.h"

namespace velmrn {

// The colour index of pixel x in a packed row of 1, 4 or 8 bits.
inline uint8_t index_at(const uint8_t* row, int32_t x, int32_t bits) {
    switch (bits) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default:
        return row[x];
    }
}

// Colour c seen through alpha a (0..255) over white, rounded.
inline uint8_t over_white(uint32_t c, uint32_t a) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); }

// True when every entry of the table is a gray (red = green = blue).
inline bool gray_table(const RGBQUAD* t, int32_t entries) {
    for (int32_t i = 0; i < entries; ++i)
        if (t[i].rgbRed != t[i].rgbGreen || t[i].rgbRed != t[i].rgbBlue) return false;
    return true;
}

}  // namespace velmrn
