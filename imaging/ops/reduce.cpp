// Reduction to 8 bits: the fixed 3-3-2 colour cube with error diffusion, and
// an image-dependent table by popularity on a 4-bit-per-component histogram.
#include <cstring>

#include "codec.h"
#include "op_support.h"
#include "ops.h"

using namespace velmrn;
using namespace velmrn::ops;

namespace {

// 3-3-2 cube levels: blue i * 255 / 3, green and red i * 255 / 7.
constexpr int kBlueLevel[4] = {0, 85, 170, 255};
constexpr int kLevel8[8] = {0, 36, 72, 109, 145, 182, 218, 255};

// Burkes diffusion onto the 3-3-2 cube, serpentine (even stored rows left to
// right, odd rows right to left, the kernel mirrored). Only the index is
// clamped, never the accumulated values.
void cube_diffusion(const LockedImage& img, DiffusionRows& rows, const NewDib& out) {
    const int32_t width = img.slot().width, height = img.slot().height;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* dst = out.stored_row(y);
        const bool forward = (y & 1) == 0;
        const int32_t step = forward ? 1 : -1;
        int32_t x = forward ? 0 : width - 1;
        for (int32_t k = 0; k < width; ++k, x += step) {
            int16_t* p = rows.cur + ptrdiff_t(x) * kExpandedValues;
            const int bi = clamp255(p[0]) >> 6, gi = clamp255(p[1]) >> 5, ri = clamp255(p[2]) >> 5;
            dst[x] = uint8_t(bi + 4 * gi + 32 * ri);
            const int chosen[3] = {kBlueLevel[bi], kLevel8[gi], kLevel8[ri]};
            burkes_spread(p, rows.next + ptrdiff_t(x) * kExpandedValues, chosen, step * kExpandedValues);
        }
        rows.advance(y);
    }
}

constexpr int kBins = 4096;

inline int bin_of(const uint8_t* bgr) { return ((bgr[2] >> 4) << 8) | ((bgr[1] >> 4) << 4) | (bgr[0] >> 4); }

int16_t popularity(int16_t h) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    if (img.bits() != 24) return IMG_ERR_UNSUPPORTED;
    const int32_t width = img.slot().width, height = img.slot().height;
    WorkBuffer tables(kBins * sizeof(uint16_t) + size_t(kBins) * 2 + 256 * sizeof(uint16_t));
    if (!tables) return IMG_ERR_MEMORY;
    auto* count = tables.as<uint16_t>();
    uint8_t* present = tables.data() + kBins * sizeof(uint16_t);
    uint8_t* nearest = present + kBins;
    auto* list = reinterpret_cast<uint16_t*>(nearest + kBins);
    memset(count, 0, kBins * sizeof(uint16_t));

    // The counters are 16 bits wide and stop at 65535 rather than wrap, so a
    // colour covering most of a large picture still ranks first.
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = img.stored_row(y);
        for (int32_t x = 0; x < width; ++x, src += 3) {
            uint16_t& n = count[bin_of(src)];
            if (n != 0xFFFF) ++n;
        }
    }
    for (int b = 0; b < kBins; ++b) present[b] = count[b] != 0;

    // Entry 0 is always black. Each further entry takes the fullest bin, ties
    // to the highest bin number; once every bin is empty that is bin 4095.
    list[0] = 0;
    for (int e = 1; e < 256; ++e) {
        int best = 0;
        unsigned best_count = 0;
        for (int b = 0; b < kBins; ++b)
            if (count[b] >= best_count) {
                best_count = count[b];
                best = b;
            }
        list[e] = uint16_t(best);
        count[best] = 0;
    }

    NewDib out(img, width, height, 8);
    if (!out) return IMG_ERR_MEMORY;
    RGBQUAD* table = out.colors();
    int levels[256][3];
    for (int e = 0; e < 256; ++e) {
        const int b = list[e];
        levels[e][0] = b >> 8;
        levels[e][1] = (b >> 4) & 15;
        levels[e][2] = b & 15;
        table[e] = {BYTE(16 * levels[e][2]), BYTE(16 * levels[e][1]), BYTE(16 * levels[e][0]), 0};
    }

    // The nearest entry depends only on the pixel's bin, so it is found once
    // per bin that occurs: the first entry with the smallest sum of squared
    // level differences, the search ending at an exact match.
    for (int b = 0; b < kBins; ++b) {
        if (!present[b]) continue;
        const int r = b >> 8, g = (b >> 4) & 15, bl = b & 15;
        int best = 0, best_sum = 1 << 30;
        for (int e = 0; e < 256; ++e) {
            const int dr = r - levels[e][0], dg = g - levels[e][1], db = bl - levels[e][2];
            const int sum = dr * dr + dg * dg + db * db;
            if (sum < best_sum) {
                best_sum = sum;
                best = e;
                if (sum == 0) break;
            }
        }
        nearest[b] = uint8_t(best);
    }
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* src = img.stored_row(y);
        uint8_t* dst = out.stored_row(y);
        for (int32_t x = 0; x < width; ++x, src += 3) dst[x] = nearest[bin_of(src)];
    }
    return install_new_depth(h, img, out);
}

}  // namespace

extern "C" {

int16_t IMG_MEDIANCUT_COLOR(int16_t h) {
    return lower_depth(h, Depth{8, PaletteKind::cube332}, diffusion_rows, cube_diffusion);
}
int16_t IMG_POPULARITY_COLOR(int16_t h) { return popularity(h); }

}  // extern "C"
