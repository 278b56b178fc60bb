// Lookup tables (brightness and contrast), grayscale and inversion.
#include <cstring>

#include "op_support.h"
#include "ops.h"
#include "row_ops.h"

using namespace velmrn;
using namespace velmrn::ops;

namespace {

// The brightness and contrast mapping of one 8-bit component: contrast pivots
// about 128 with gain (256 + 2 * contrast) / 256, brightness adds twice itself.
void make_lut(int contrast, int brightness, uint8_t lut[256]) {
    const int32_t gain = 256 + 2 * contrast;
    for (int32_t v = 0; v < 256; ++v) lut[v] = clamp255(v * gain / 256 - contrast + 2 * brightness);
}

// Out-of-range arguments are held to the range the mapping is made for, so a
// negative gain never arises.
int clamp128(int v) { return v < -128 ? -128 : v > 128 ? 128 : v; }

// Gray level of one colour as the grayscale conversion weighs it. The weights
// add up to 127, so white gives 253.
inline uint8_t gray_of(unsigned red, unsigned green, unsigned blue) {
    return uint8_t((38 * red + 75 * green + 14 * blue) >> 7);
}

// The gray picture's colour table: entry i is gray level i.
void gray_ramp(RGBQUAD* ramp) {
    for (int i = 0; i < 256; ++i) ramp[i] = {BYTE(i), BYTE(i), BYTE(i), 0};
}

}  // namespace

namespace velmrn::ops {

void gray_levels(const RGBQUAD* colors, int32_t bits, uint8_t levels[256]) {
    memset(levels, 0, 256);
    if (bits > 8) return;
    for (int32_t i = 0; i < color_table_entries(bits); ++i)
        levels[i] = gray_of(colors[i].rgbRed, colors[i].rgbGreen, colors[i].rgbBlue);
}

void gray_row(const uint8_t* src, int32_t bits, int32_t width, const uint8_t levels[256], uint8_t* dst) {
    switch (bits) {
    case 4:
        for (int32_t x = 0; x + 1 < width; x += 2) {
            dst[x] = levels[src[x >> 1] >> 4];
            dst[x + 1] = levels[src[x >> 1] & 15];
        }
        if (width & 1) dst[width - 1] = levels[src[(width - 1) >> 1] >> 4];
        break;
    case 8:
        for (int32_t x = 0; x < width; ++x) dst[x] = levels[src[x]];
        break;
    default:
        for (int32_t x = 0; x < width; ++x, src += 3) dst[x] = gray_of(src[2], src[1], src[0]);
        break;
    }
}

}  // namespace velmrn::ops

extern "C" {

int16_t IMG_SET_LUT(int16_t h, int16_t contrast, int16_t brightness) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    const int32_t bits = img.bits();
    if (bits == 1) return IMG_ERR_UNSUPPORTED;
    uint8_t lut[256];
    make_lut(clamp128(contrast), clamp128(brightness), lut);
    ImageSlot& slot = img.slot();

    if (bits == 4 || bits == 8) {
        // Every call starts from the colours as they were before the first
        // one, so palette changes never accumulate.
        const int32_t entries = color_table_entries(bits);
        if (!slot.h_saved_colors) {
            HGLOBAL saved = GlobalAlloc(GMEM_MOVEABLE, DWORD(entries * 4));
            auto* p = saved ? static_cast<RGBQUAD*>(GlobalLock(saved)) : nullptr;
            if (!p) {
                if (saved) GlobalFree(saved);
                return IMG_ERR_MEMORY;
            }
            memcpy(p, img.colors(), size_t(entries) * 4);
            slot.h_saved_colors = saved;
            slot.saved_colors = p;
        }
        RGBQUAD* table = img.colors();
        for (int32_t i = 0; i < entries; ++i) {
            const RGBQUAD& s = slot.saved_colors[i];
            table[i].rgbBlue = lut[s.rgbBlue];
            table[i].rgbGreen = lut[s.rgbGreen];
            table[i].rgbRed = lut[s.rgbRed];
        }
        return 0;
    }

    // 24 bits: every byte of every stored row through the same mapping,
    // in place; calls accumulate.
    const int64_t total = int64_t(slot.row_bytes) * slot.height;
    uint8_t* p = img.pixels();
    for (int64_t i = 0; i < total; ++i) p[i] = lut[p[i]];
    return 0;
}

int16_t IMG_COLOR_GRAY(int16_t h) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    const int32_t bits = img.bits();
    if (bits == 1) return IMG_ERR_UNSUPPORTED;
    ImageSlot& slot = img.slot();
    const int32_t width = slot.width, height = slot.height;
    NewDib out(img, width, height, 8);
    if (!out) return IMG_ERR_MEMORY;
    gray_ramp(out.colors());
    uint8_t levels[256];
    gray_levels(img.colors(), bits, levels);
    for (int32_t y = 0; y < height; ++y) gray_row(img.stored_row(y), bits, width, levels, out.stored_row(y));
    release_saved_colors(slot);
    out.install(h);
    return 0;
}

int16_t IMGLOW_GRAY_HEADER(const void* header, void* gray_header) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(header);
    if (!h || !gray_header || !supported_depth(h->biBitCount) || h->biBitCount == 1) return IMG_ERR_UNSUPPORTED;
    memcpy(gray_header, h, kHeaderBytes);
    auto* out = static_cast<BITMAPINFOHEADER*>(gray_header);
    out->biBitCount = 8;
    out->biSizeImage = DWORD(int64_t(row_bytes(h->biWidth, 8)) * h->biHeight);
    gray_ramp(reinterpret_cast<RGBQUAD*>(static_cast<uint8_t*>(gray_header) + kHeaderBytes));
    return 0;
}

int16_t IMGLOW_GRAY_ROW(const void* header, const void* row, void* gray) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(header);
    const int32_t bits = h->biBitCount;
    if (bits != 4 && bits != 8 && bits != 24) return IMG_ERR_UNSUPPORTED;
    uint8_t levels[256];
    gray_levels(reinterpret_cast<const RGBQUAD*>(static_cast<const uint8_t*>(header) + kHeaderBytes), bits, levels);
    gray_row(static_cast<const uint8_t*>(row), bits, h->biWidth, levels, static_cast<uint8_t*>(gray));
    return 0;
}

int16_t IMG_INVERT_BITMAP(int16_t h) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    // Every byte of every row, padding included, at every depth alike: the
    // pixel indices are complemented and the colour table is left as it is.
    const int32_t rb = row_bytes(img.slot().width, img.bits());
    invert_bytes(img.pixels(), uint64_t(rb) * uint64_t(img.slot().height));
    return 0;
}

}  // extern "C"
