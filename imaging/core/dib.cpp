#include "dib.h"

#include <cstring>

#include "checked.h"

namespace velmrn {

bool make_header(BITMAPINFOHEADER& h, int32_t width, int32_t height, int32_t bits) {
    if (width <= 0 || height <= 0 || !supported_depth(bits)) return false;
    int32_t rb = row_bytes(width, bits);
    auto image = checked_mul(uint64_t(rb), uint64_t(height));
    if (rb < 0 || !image || *image > UINT32_MAX) return false;
    memset(&h, 0, sizeof h);
    h.biSize = kHeaderBytes;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(*image);
    return true;
}

uint64_t dib_block_bytes(int32_t width, int32_t height, int32_t bits) {
    if (width <= 0 || height <= 0) return 0;
    int32_t rb = row_bytes(width, bits);
    if (rb < 0) return 0;
    uint64_t rows = (uint64_t(height) + 3) & ~uint64_t(3);
    auto pixels = checked_mul(uint64_t(rb), rows);
    if (!pixels || *pixels > UINT32_MAX - 2000) return 0;
    return *pixels + uint64_t(color_table_bytes(bits)) + kHeaderBytes;
}

}  // namespace velmrn
