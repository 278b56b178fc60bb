// Other JPEG tools scale the example tables of the JPEG standard (ITU-T T.81
// Annex K) by 5000/Q % below quality 50 and by (200 - 2Q) % above it. The
// library's factor F instead makes the ramps (1 + r + c) x F + 1 for
// luminance and the same with 2F for chrominance. The factor chosen is the
// one whose tables are closest to the scaled ones in the ratio of their
// entries (the log distance, chrominance counting half as it holds less of
// a picture), which is what makes file sizes alike.
#include "quality.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                  24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                  99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

int scaled(int entry, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return std::clamp((entry * scale + 50) / 100, 1, 255);
}

// The library's entry (r, c) at factor f (IMGLOW_SET_COMP_QUALITY).
int library_entry(int r, int c, int f) { return std::min((1 + r + c) * f + 1, 255); }

double distance(int quality, int f) {
    const int f2 = std::min(2 * f, 100);
    double d = 0;
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const double l = std::log(double(library_entry(r, c, f)) / scaled(kLuminance[r * 8 + c], quality));
            const double ch = std::log(double(library_entry(r, c, f2)) / scaled(kChrominance[r * 8 + c], quality));
            d += l * l + 0.5 * ch * ch;
        }
    return d;
}

}  // namespace

int compression_for_quality(int quality) {
    quality = std::clamp(quality, 1, 100);
    int best = 0;
    for (int f = 1; f <= 100; ++f)
        if (distance(quality, f) < distance(quality, best)) best = f;
    return best;
}
