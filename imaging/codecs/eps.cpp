// EPS reader: the TIFF preview of a DOS EPS file (not yet built).
#include "codec.h"

namespace velmrn {

int16_t read_eps(int16_t, IMG_HEADER_CB, void*, IMG_ROW_CB, int32_t) { return IMG_ERR_UNSUPPORTED; }

}  // namespace velmrn
