// Pixel access within one stored row, one type per depth, for the loops the
// geometric operations write once for every depth.
#pragma once
#include <cstdint>

namespace velmrn::ops {

// Gives loops one get/set interface over rows of 1, 4, 8 or 24 bits per pixel, with with_pixels
// turning the run-time depth into a type argument. The accessors hold no state and check no
// bounds, so x must lie within the row.
struct Pixels1 {
    static constexpr int bits = 1;
    static uint32_t get(const uint8_t* row, int64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1u; }
    static void set(uint8_t* row, int64_t x, uint32_t v) {
        // The leftmost pixel sits in the high bit: x = 10 gives byte 1, mask 0x20.
        const uint8_t mask = uint8_t(0x80u >> (x & 7));
        row[x >> 3] = uint8_t(v ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask));
    }
};

struct Pixels4 {
    static constexpr int bits = 4;
    static uint32_t get(const uint8_t* row, int64_t x) {
        return (x & 1) ? (row[x >> 1] & 15u) : uint32_t(row[x >> 1] >> 4);
    }
    static void set(uint8_t* row, int64_t x, uint32_t v) {
        uint8_t& b = row[x >> 1];
        // Keeps the other pixel of the byte. v must be 0..15: at odd x a larger value would spill
        // into that neighbour.
        b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
    }
};

struct Pixels8 {
    static constexpr int bits = 8;
    static uint32_t get(const uint8_t* row, int64_t x) { return row[x]; }
    static void set(uint8_t* row, int64_t x, uint32_t v) { row[x] = uint8_t(v); }
};

struct Pixels24 {
    static constexpr int bits = 24;
    static uint32_t get(const uint8_t* row, int64_t x) {
        const uint8_t* p = row + 3 * x;
        return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
    static void set(uint8_t* row, int64_t x, uint32_t v) {
        uint8_t* p = row + 3 * x;
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
};

// Calls f.template operator()<Pixels>() for the image's depth.
template <class F>
auto with_pixels(int32_t bits, F&& f) {
    switch (bits) {
    case 1:
        return f.template operator()<Pixels1>();
    case 4:
        return f.template operator()<Pixels4>();
    case 8:
        return f.template operator()<Pixels8>();
    // Every depth other than 1, 4 or 8 is treated as 24 bits. The deduced return type requires f
    // to return the same type for all four.
    default:
        return f.template operator()<Pixels24>();
    }
}

}  // namespace velmrn::ops
