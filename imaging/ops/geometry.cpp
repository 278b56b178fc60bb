// Rotation, flips, resizing and sharpening (not yet built).
#include "velmrn.h"

extern "C" {
int16_t IMG_ROTATE_BITMAP(int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_FLIP_BITMAPX(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_FLIP_BITMAPY(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_RESIZE_BITMAP(int16_t, int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_SHARPEN_BITMAP(int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
}
