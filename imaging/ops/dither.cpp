// Ordered and error-diffusion dithering (not yet built).
#include "velmrn.h"

extern "C" {
int16_t IMG_BAYER_MONO(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_HALFTONE_MONO(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_DIFFUSION_MONO(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_BAYER_COLOR(int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_DIFFUSION_COLOR(int16_t) { return IMG_ERR_UNSUPPORTED; }
}
