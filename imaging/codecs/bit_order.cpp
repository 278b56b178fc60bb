/*
 * Mirrors bits in place: whole groups of eight bytes go through word-wide swaps, the remaining
 * zero to seven through a table built at compile time.
 */
#include "bit_order.h"

#include <cstring>

namespace velmrn {

namespace {

struct BitReversal {
    uint8_t of[256];
};

constexpr BitReversal bit_reversal() {
    BitReversal t{};
    for (int v = 0; v < 256; ++v) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (v & (1 << b)) r |= 0x80 >> b;
        t.of[v] = uint8_t(r);
    }
    return t;
}

constexpr BitReversal kReversed = bit_reversal();

}  // namespace

void reverse_bits(uint8_t* p, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v;
        // memcpy lets p have any alignment.
        memcpy(&v, p + i, 8);
        // Neighbouring bits, then pairs, then nibbles swap: 0x01 becomes 0x02, 0x08, 0x80. The
        // masks keep bits within their byte, so host byte order doesn't matter.
        v = (v >> 1 & 0x5555555555555555) | (v & 0x5555555555555555) << 1;
        v = (v >> 2 & 0x3333333333333333) | (v & 0x3333333333333333) << 2;
        v = (v >> 4 & 0x0F0F0F0F0F0F0F0F) | (v & 0x0F0F0F0F0F0F0F0F) << 4;
        memcpy(p + i, &v, 8);
    }
    for (; i < n; ++i) p[i] = kReversed.of[p[i]];
}

}  // namespace velmrn
