// PostScript writer (not yet built).
#include "codec.h"

namespace velmrn {

int16_t write_postscript(int16_t, const BITMAPINFOHEADER*, IMG_FETCH_CB, void*) { return IMG_ERR_UNSUPPORTED; }

}  // namespace velmrn
