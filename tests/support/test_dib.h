// A packed DIB held in parts, to build test images and read back what the
// library made. Coordinates are (x, stored row), stored row 0 the bottom row
// of the picture.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "kernel.h"
#include "velmrn.h"

namespace testing_support {

struct Dib {
    BITMAPINFOHEADER head{};
    std::vector<RGBQUAD> colors;
    std::vector<uint8_t> bits;  // stored rows, bottom first

    int width() const { return head.biWidth; }
    int height() const { return head.biHeight; }
    int depth() const { return head.biBitCount; }
    int row_bytes() const { return ((depth() == 24 ? width() * 3 : (width() * depth() + 7) / 8) + 3) & ~3; }
    uint8_t* row(int y) { return bits.data() + size_t(y) * size_t(row_bytes()); }
    const uint8_t* row(int y) const { return bits.data() + size_t(y) * size_t(row_bytes()); }

    uint32_t get(int x, int y) const {
        const uint8_t* r = row(y);
        switch (depth()) {
        case 1:
            return (r[x / 8] >> (7 - x % 8)) & 1;
        case 4:
            return (x & 1) ? (r[x / 2] & 15) : (r[x / 2] >> 4);
        case 8:
            return r[x];
        default:
            return r[size_t(x) * 3] | (uint32_t(r[size_t(x) * 3 + 1]) << 8) | (uint32_t(r[size_t(x) * 3 + 2]) << 16);
        }
    }
    void set(int x, int y, uint32_t v) {
        uint8_t* r = row(y);
        switch (depth()) {
        case 1:
            r[x / 8] = uint8_t((r[x / 8] & ~(0x80 >> (x % 8))) | ((v & 1) << (7 - x % 8)));
            break;
        case 4:
            r[x / 2] = uint8_t((x & 1) ? ((r[x / 2] & 0xF0) | (v & 15)) : ((r[x / 2] & 0x0F) | ((v & 15) << 4)));
            break;
        case 8:
            r[x] = uint8_t(v);
            break;
        default:
            r[size_t(x) * 3] = uint8_t(v);
            r[size_t(x) * 3 + 1] = uint8_t(v >> 8);
            r[size_t(x) * 3 + 2] = uint8_t(v >> 16);
        }
    }
    // Blue, green, red of a pixel, through the colour table for palette images.
    void bgr(int x, int y, int out[3]) const {
        uint32_t v = get(x, y);
        if (depth() <= 8) {
            const RGBQUAD& c = colors[v];
            out[0] = c.rgbBlue, out[1] = c.rgbGreen, out[2] = c.rgbRed;
        } else {
            out[0] = int(v & 255), out[1] = int((v >> 8) & 255), out[2] = int(v >> 16);
        }
    }
};

// A zeroed image; palette images get a gray ramp.
inline Dib blank(int width, int height, int bits) {
    Dib d;
    d.head.biSize = 40;
    d.head.biWidth = width;
    d.head.biHeight = height;
    d.head.biPlanes = 1;
    d.head.biBitCount = WORD(bits);
    d.head.biSizeImage = DWORD(d.row_bytes() * height);
    if (bits <= 8) {
        int n = 1 << bits;
        for (int i = 0; i < n; ++i) {
            BYTE v = BYTE(i * 255 / (n - 1));
            d.colors.push_back({v, v, v, 0});
        }
    }
    d.bits.assign(size_t(d.row_bytes()) * size_t(height), 0);
    return d;
}

inline std::vector<uint8_t> packed(const Dib& d) {
    std::vector<uint8_t> out(40 + d.colors.size() * 4 + d.bits.size());
    memcpy(out.data(), &d.head, 40);
    if (!d.colors.empty()) memcpy(out.data() + 40, d.colors.data(), d.colors.size() * 4);
    memcpy(out.data() + 40 + d.colors.size() * 4, d.bits.data(), d.bits.size());
    return out;
}

// The image's DIB as it is in the table: header, colour table, stored rows.
inline Dib read_dib(int16_t image) {
    Dib d;
    int16_t w, h, bits;
    HGLOBAL block = HGLOBAL(IMG_BITMAP_INFO(image, &w, &h, &bits));
    if (int16_t(block) < 0) return d;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    memcpy(&d.head, p, 40);
    const int n = d.depth() <= 8 ? 1 << d.depth() : 0;
    d.colors.resize(size_t(n));
    if (n) memcpy(d.colors.data(), p + 40, size_t(n) * 4);
    d.bits.assign(p + 40 + size_t(n) * 4, p + 40 + size_t(n) * 4 + size_t(d.row_bytes()) * size_t(d.height()));
    GlobalUnlock(block);
    return d;
}

}  // namespace testing_support
