/*
 * Writes a picture as a 24-bit BMP, headers first, then the rows from the bottom up, stopping at
 * the first failed write.
 */
#include "bmp_writer.h"

#include <cstdio>
#include <vector>

namespace host {

bool write_bmp(const std::string& path, const user::RgbImage& image) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    int w = image.width, h = image.height;
    // Rows are padded to a multiple of four bytes: width 5 needs 15 and takes 16.
    uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, size = stride * uint32_t(h);
    BITMAPFILEHEADER fh{0x4D42, 54 + size, 0, 0, 54};
    BITMAPINFOHEADER ih{40, w, h, 1, 24, BI_RGB, size, 3780, 3780, 0, 0};
    bool ok = fwrite(&fh, 14, 1, f) == 1 && fwrite(&ih, 40, 1, f) == 1;
    std::vector<uint8_t> row(stride, 0);
    for (int y = h - 1; ok && y >= 0; --y) {
        const uint32_t* src = image.pixels.data() + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            row[size_t(x) * 3] = uint8_t(src[x]);
            row[size_t(x) * 3 + 1] = uint8_t(src[x] >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(src[x] >> 16);
        }
        ok = fwrite(row.data(), 1, stride, f) == stride;
    }
    // fclose comes first, so the file is closed after a failed write too.
    return fclose(f) == 0 && ok;
}

}  // namespace host
