// JPEG reader and writer (not yet built).
#include "codec.h"

namespace velmrn {

int16_t read_jpeg(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t) { return IMG_ERR_UNSUPPORTED; }
int16_t write_jpeg(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*) { return IMG_ERR_UNSUPPORTED; }

}  // namespace velmrn

extern "C" int16_t IMGLOW_SET_COMP_QUALITY(int16_t) { return 0; }
