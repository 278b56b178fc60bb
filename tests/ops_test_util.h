// Small packed DIBs built and read back by the image operation tests.
#pragma once
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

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

// The grid a plain Burkes diffusion works on, for reference: blue, green and
// red of every pixel, two cells of margin each side and a spare row below.
class BurkesGrid {
public:
    explicit BurkesGrid(const Dib& src)
        : v_(size_t(src.height()) + 1, std::vector<std::array<int, 3>>(size_t(src.width()) + 4)) {
        for (int y = 0; y < src.height(); ++y)
            for (int x = 0; x < src.width(); ++x) {
                int c[3];
                src.bgr(x, y, c);
                at(x, y) = {c[0], c[1], c[2]};
            }
    }
    std::array<int, 3>& at(int x, int y) { return v_[size_t(y)][size_t(x) + 2]; }
    // Spreads the error e of component c at (x, y) with the Burkes shares,
    // "ahead" being dir (1 or -1) along the row.
    void spread(int x, int y, int dir, size_t c, int e) {
        auto add = [&](int dy, int dx, int s) {
            const int row = y + dy, cell = x + 2 + dx * dir;
            v_[size_t(row)][size_t(cell)][c] += s;
        };
        add(0, 1, e >> 2), add(0, 2, e >> 3);
        add(1, -2, e >> 4), add(1, -1, e >> 3), add(1, 0, e >> 2), add(1, 1, e >> 3), add(1, 2, e >> 4);
    }

private:
    std::vector<std::vector<std::array<int, 3>>> v_;
};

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

// Whether `op` on the picture `d`, with no more than `spare` bytes of memory
// to take, answers IMG_ERR_MEMORY and leaves the picture as it was.
inline ::testing::AssertionResult short_memory_leaves(const Dib& d, int16_t (*op)(int16_t), uint64_t spare) {
    const int16_t img = create(d);
    int16_t r;
    {
        MemoryLimit limit(spare);
        r = op(img);
    }
    const Dib after = read(img);
    IMG_DELETE_BITMAP(img);
    if (r != IMG_ERR_MEMORY) return ::testing::AssertionFailure() << "answered " << r;
    if (after.depth() != d.depth() || after.bits != d.bits)
        return ::testing::AssertionFailure() << "the picture changed";
    return ::testing::AssertionSuccess();
}

}  // namespace ops_test
