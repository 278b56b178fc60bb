"""JPEG quality on the 1..100 scale of other JPEG tools (and of the velmrn
tool's --quality), turned into the library's compression factor.

Other tools scale the example tables of the JPEG standard (ITU-T T.81 Annex
K) by 5000/Q % below quality 50 and by (200 - 2Q) % above it; the library's
factor F makes the ramps (1 + r + c) x F + 1 for luminance and the same with
2F for chrominance. The factor chosen is the one whose tables are closest to
the scaled ones in the ratio of their entries (the log distance, chrominance
counting half), as the tool chooses it."""

import functools
import math

_LUMINANCE = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55,
              14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62,
              18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92,
              49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99]
_CHROMINANCE = [17, 18, 24, 47] + [99] * 4 + [18, 21, 26, 66] + [99] * 4 + [24, 26, 56] + [99] * 5 + \
               [47, 66] + [99] * 38


def _scaled(entry, quality):
    scale = 5000 // quality if quality < 50 else 200 - 2 * quality
    return min(max((entry * scale + 50) // 100, 1), 255)


def _distance(quality, f):
    f2 = min(2 * f, 100)
    d = 0.0
    for r in range(8):
        for c in range(8):
            lum = math.log(min((1 + r + c) * f + 1, 255) / _scaled(_LUMINANCE[r * 8 + c], quality))
            chrom = math.log(min((1 + r + c) * f2 + 1, 255) / _scaled(_CHROMINANCE[r * 8 + c], quality))
            d += lum * lum + 0.5 * chrom * chrom
    return d


@functools.lru_cache(maxsize=None)
def compression_for_quality(quality):
    quality = min(max(int(quality), 1), 100)
    best = 0
    for f in range(1, 101):
        if _distance(quality, f) < _distance(quality, best):
            best = f
    return best
