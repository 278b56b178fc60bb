// The library's default colour tables.
#include <cstring>

#include "codec.h"

namespace velmrn {

namespace {
// Bits 0, 1 and 2 of the index switch red, green and blue: with a low intensity of 128, entry 3 is
// (128, 128, 0) and entry 11 is (255, 255, 0). Entry 8 is black like entry 0.
void colors16(RGBQUAD* t, int low_intensity) {
    for (int i = 0; i < 16; ++i) {
        BYTE v = BYTE(i < 8 ? low_intensity : 255);
        t[i].rgbRed = (i & 1) ? v : 0;
        t[i].rgbGreen = (i & 2) ? v : 0;
        t[i].rgbBlue = (i & 4) ? v : 0;
        t[i].rgbReserved = 0;
    }
}
}  // namespace

void standard_palette(RGBQUAD* t, int32_t bits, PaletteKind kind) {
    if (bits == 24 || bits > 8 || bits <= 0) return;
    if (bits == 1) {
        t[0] = {0, 0, 0, 0};
        t[1] = {255, 255, 255, 0};
        return;
    }
    const int n = 1 << bits;
    switch (kind) {
    case PaletteKind::gray:
        for (int i = 0; i < n; ++i) {
            // At 4 bits the step is 16, so the last entry is 240, not full white; at 8 bits the
            // ramp reaches 255.
            int s = i * (256 / n);
            BYTE v = BYTE(s > 255 ? 255 : s);
            t[i] = {v, v, v, 0};
        }
        break;
    case PaletteKind::cube332:
        for (int i = 0; i < n; ++i) {
            t[i].rgbRed = BYTE(((i >> 5) & 7) * 255 / 7);
            t[i].rgbGreen = BYTE(((i >> 2) & 7) * 255 / 7);
            t[i].rgbBlue = BYTE((i & 3) * 255 / 3);
            t[i].rgbReserved = 0;
        }
        break;
    case PaletteKind::colors16:
        // Both 16-colour kinds fill 16 entries whatever the depth, so the table must have room for
        // them.
        colors16(t, 128);
        break;
    case PaletteKind::dither16:
        colors16(t, 200);
        break;
    }
}

}  // namespace velmrn
