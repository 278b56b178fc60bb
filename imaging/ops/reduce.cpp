// Colour reduction to 256 colours (not yet built).
#include "velmrn.h"

extern "C" {
int16_t IMG_POPULARITY_COLOR(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_MEDIANCUT_COLOR(int16_t) { return IMG_ERR_UNSUPPORTED; }
}
