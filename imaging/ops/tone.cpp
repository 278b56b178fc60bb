// Lookup tables, grayscale and inversion (not yet built).
#include "velmrn.h"

extern "C" {
int16_t IMG_SET_LUT(int16_t, int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_COLOR_GRAY(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_INVERT_BITMAP(int16_t) { return IMG_ERR_UNSUPPORTED; }
}
