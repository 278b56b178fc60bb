// Softening (a 3 x 3 weighted blur) and sharpening (the blur subtracted from
// twice the unfiltered image), in place, in bands of rows.
#include <algorithm>
#include <cstring>

#include "op_support.h"

using namespace velmrn;
using namespace velmrn::ops;

namespace {

// Bytes of one band: the band height is 32768 / row_bytes - 2 rows.
constexpr int32_t kBandBytes = 32768;

bool gray_table(const LockedImage& img) {
    const RGBQUAD* t = img.colors();
    for (int32_t i = 0; i < color_table_entries(img.bits()); ++i)
        if (t[i].rgbBlue != t[i].rgbGreen || t[i].rgbGreen != t[i].rgbRed) return false;
    return true;
}

// The filter works on cells: bytes at 8 and 24 bits, nibbles at 4 bits
// (unpacked one per byte here). `dist` is the distance to the left and right
// neighbour of the same component: 3 at 24 bits, else 1.
struct Cells {
    int32_t bits;
    int64_t per_row;  // cells in one stored row, padding included
    int32_t dist;
    int max;  // 255, or 15 for nibbles

    void load(const uint8_t* row, uint8_t* cells) const {
        if (bits != 4) {
            memcpy(cells, row, size_t(per_row));
            return;
        }
        for (int64_t i = 0; i < per_row / 2; ++i) {
            cells[2 * i] = row[i] >> 4;
            cells[2 * i + 1] = row[i] & 15;
        }
    }
    void store(const uint8_t* cells, uint8_t* row) const {
        if (bits != 4) {
            memcpy(row, cells, size_t(per_row));
            return;
        }
        for (int64_t i = 0; i < per_row / 2; ++i) row[i] = uint8_t((cells[2 * i] << 4) | cells[2 * i + 1]);
    }
};

// Blurs rows 1 .. rows of `work` in place; rows 0 and rows + 1 are the
// context above and below. A value sees its left neighbour and the row above
// already blurred (the context row above never is), its right neighbour and
// the row below not yet. The first and last `dist` cells of a row keep their values.
void blur_band(uint8_t* work, int64_t stride, int32_t rows, const Cells& c, int weight, const uint16_t* quotient) {
    const int64_t d = c.dist;
    for (int32_t i = 1; i <= rows; ++i) {
        const uint8_t* up = work + (i - 1) * stride;
        uint8_t* mid = work + i * stride;
        const uint8_t* down = work + (i + 1) * stride;
        for (int64_t p = d; p < c.per_row - d; ++p) {
            const int sum = weight * mid[p] + up[p - d] + up[p] + up[p + d] + mid[p - d] + mid[p + d] + down[p - d] +
                            down[p] + down[p + d];
            mid[p] = uint8_t(quotient[sum]);
        }
    }
}

int16_t sharpen(int16_t h, int strength) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    const int32_t bits = img.bits();
    // The filter works on pixel indices, which stand for gray levels only in
    // a gray colour table.
    if ((bits == 4 || bits == 8) && !gray_table(img)) return IMG_ERR_UNSUPPORTED;
    if (bits == 1) return 0;
    strength = std::clamp(strength, -128, 128);
    const int a = strength & ~15;
    const int mag = a < 0 ? -a : a;
    const int weight = bits == 4 ? (144 - mag) >> 4 : (136 - mag) >> 3;

    const ImageSlot& slot = img.slot();
    const int32_t rb = slot.row_bytes, height = slot.height;
    const Cells cells{bits, bits == 4 ? int64_t(rb) * 2 : int64_t(rb), bits == 24 ? 3 : 1, bits == 4 ? 15 : 255};
    // Rows too long for the band formula to give a row at all go one row per band.
    const int32_t band = std::min(height, std::max(1, kBandBytes / rb - 2));
    const int64_t stride = cells.per_row;
    WorkBuffer work(uint64_t(stride) * uint64_t(band + 2));
    WorkBuffer orig(uint64_t(stride) * uint64_t(band));
    WorkBuffer above{uint64_t(stride)};
    WorkBuffer quot(sizeof(uint16_t) * size_t((weight + 8) * 255 + 1));
    if (!work || !orig || !above || !quot) return IMG_ERR_MEMORY;
    auto* quotient = quot.as<uint16_t>();
    for (int s = 0; s <= (weight + 8) * cells.max; ++s) quotient[s] = uint16_t(s / (8 + weight));

    // Above the first band the first stored row stands for itself.
    cells.load(img.stored_row(0), above.data());
    for (int32_t start = 0; start < height; start += band) {
        const int32_t rows = std::min(band, height - start);
        uint8_t* w = work.data();
        memcpy(w, above.data(), size_t(stride));
        for (int32_t i = 0; i < rows; ++i) cells.load(img.stored_row(start + i), w + (i + 1) * stride);
        const int32_t below = start + rows < height ? start + rows : start + rows - 1;
        cells.load(img.stored_row(below), w + (rows + 1) * stride);
        memcpy(orig.data(), w + stride, size_t(stride * rows));
        // The next band's context above is this band's last row, unfiltered.
        memcpy(above.data(), orig.data() + (rows - 1) * stride, size_t(stride));

        blur_band(w, stride, rows, cells, weight, quotient);
        if (a > 0) {
            uint8_t* b = w + stride;
            const uint8_t* o = orig.data();
            for (int64_t i = 0; i < stride * rows; ++i) {
                const int v = 2 * o[i] - b[i];
                b[i] = uint8_t(v < 0 ? 0 : v > cells.max ? cells.max : v);
            }
        }
        for (int32_t i = 0; i < rows; ++i) cells.store(w + (i + 1) * stride, img.stored_row(start + i));
    }
    return 0;
}

}  // namespace

extern "C" {

// Strengths outside -128 .. 128 are held to that range.
int16_t IMG_SHARPEN_BITMAP(int16_t h, int16_t strength) { return sharpen(h, strength); }

}  // extern "C"
