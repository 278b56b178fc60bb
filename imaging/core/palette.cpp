// The logical palette of an image, realised in a device context.
#include "velmrn.h"

extern "C" int16_t IMG_BITMAP_PALETTE(int16_t, HDC) { return 0; }
