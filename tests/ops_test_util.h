// Small packed DIBs built and read back by the image operation tests.
#pragma once
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "test_dib.h"
#include "kernel.h"
#include "velmrn.h"

namespace ops_test {

using testing_support::blank;
using testing_support::Dib;
using testing_support::packed;
inline Dib read(int16_t image) { return testing_support::read_dib(image); }

inline Dib filled(int width, int height, int bits, uint32_t value) {
    Dib d = blank(width, height, bits);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) d.set(x, y, value);
    return d;
}

// Every pixel random; palette images also get a random colour table unless gray is asked for.
inline Dib random_dib(int width, int height, int bits, uint32_t seed, bool gray_table = false) {
    std::mt19937 rng(seed);
    Dib d = blank(width, height, bits);
    if (bits <= 8 && !gray_table)
        for (RGBQUAD& c : d.colors) c = {BYTE(rng()), BYTE(rng()), BYTE(rng()), 0};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) d.set(x, y, uint32_t(rng()));
    return d;
}

inline int16_t create(const Dib& d) {
    std::vector<uint8_t> block = packed(d);
    return IMG_CREATE_HANDLE(block.data());
}

inline bool same_colors(const std::vector<RGBQUAD>& a, const std::vector<RGBQUAD>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * 4) == 0);
}

// Pixels equal (padding after the last pixel of a row not compared).
inline bool same_pixels(const Dib& a, const Dib& b) {
    if (a.width() != b.width() || a.height() != b.height() || a.depth() != b.depth()) return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.get(x, y) != b.get(x, y)) return false;
    return true;
}

struct Crop {
    int16_t x, y, w, h;
    bool operator==(const Crop&) const = default;
};
inline Crop crop_of(int16_t image) {
    Crop c{};
    IMG_GET_CROPRECT(image, &c.x, &c.y, &c.w, &c.h);
    return c;
}

// Lowers the memory limit to what is in use plus `spare` bytes for one scope.
class MemoryLimit {
public:
    explicit MemoryLimit(uint64_t spare) : old_(kernel::memory_limit()) {
        kernel::set_memory_limit(kernel::memory_in_use() + spare);
    }
    ~MemoryLimit() { kernel::set_memory_limit(old_); }

private:
    uint64_t old_;
};

}  // namespace ops_test
