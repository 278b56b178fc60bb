// Ordered and error-diffusion dithering to black and white (1 bit) and to the
// fixed 16-colour palette (4 bits), and the colour row reader they share with
// the colour reduction and the 16-colour display path.
#include <cstring>

#include "codec.h"
#include "op_support.h"
#include "ops.h"

using namespace velmrn;
using namespace velmrn::ops;

namespace velmrn {

// Rows are x mod 8, columns y mod 8.
const uint8_t kBayerTable[64] = {
    4,   128, 32,  160, 8,   136, 40,  168,  //
    192, 64,  224, 96,  200, 72,  232, 104,  //
    48,  176, 16,  144, 56,  184, 24,  152,  //
    240, 112, 208, 80,  248, 120, 216, 88,   //
    12,  140, 44,  172, 4,   132, 36,  164,  //
    204, 76,  236, 108, 196, 68,  228, 100,  //
    60,  188, 28,  156, 52,  180, 20,  148,  //
    252, 124, 220, 92,  244, 116, 212, 84,
};

// Indexed like kBayerTable, by 8 * (x mod 8) + (y mod 8). The low thresholds gather in two
// opposite quarters of the cell, so white grows from two spots per 8x8 block instead of
// scattering. Values run from 0 to 252 and the dither tests with strictly greater, so luminance 0
// stays black and 255 turns white at every position.
const uint8_t kHalftoneTable[64] = {
    136, 192, 160, 128, 116, 60,  92,  124,  //
    168, 232, 224, 212, 84,  20,  28,  40,   //
    200, 248, 244, 180, 52,  4,   8,   72,   //
    152, 184, 216, 148, 100, 68,  36,  104,  //
    112, 56,  88,  120, 140, 196, 164, 132,  //
    80,  16,  24,  44,  172, 236, 228, 208,  //
    48,  0,   12,  76,  204, 252, 240, 176,  //
    96,  64,  32,  108, 156, 188, 220, 144,
};

namespace {

// The values go out as blue, green, red and a weighted grey less `offset`, floored at 0. The grey
// weights add up to 127 over a divisor of 128, so white gives 253, or 213 with an offset of 40.
inline void put_expanded(int16_t* d, unsigned blue, unsigned green, unsigned red, int offset) {
    const int g = int((38 * red + 75 * green + 14 * blue) >> 7);
    d[0] = int16_t(blue);
    d[1] = int16_t(green);
    d[2] = int16_t(red);
    d[3] = int16_t(g > offset ? g - offset : 0);
}

}  // namespace

// Returns false and leaves dest untouched at depths other than 4, 8 and 24. dest needs room for
// width * kExpandedValues values, and the colour table must cover every index the pixels use. The
// first pixel of a 4-bit byte is its high nibble.
bool expand_pixels(const uint8_t* src, int32_t bits, const RGBQUAD* colors, int32_t width, int16_t* dest) {
    switch (bits) {
    case 4:
        for (int32_t x = 0; x < width; ++x, dest += kExpandedValues) {
            const RGBQUAD& c = colors[(x & 1) ? (src[x >> 1] & 15) : (src[x >> 1] >> 4)];
            put_expanded(dest, c.rgbBlue, c.rgbGreen, c.rgbRed, 0);
        }
        return true;
    case 8:
        for (int32_t x = 0; x < width; ++x, dest += kExpandedValues) {
            const RGBQUAD& c = colors[src[x]];
            put_expanded(dest, c.rgbBlue, c.rgbGreen, c.rgbRed, 40);
        }
        return true;
    case 24:
        for (int32_t x = 0; x < width; ++x, src += 3, dest += kExpandedValues)
            put_expanded(dest, src[0], src[1], src[2], 40);
        return true;
    default:
        return false;
    }
}

// A row outside the picture is clamped to the nearest edge row, so a caller reading past the end
// gets the last row again. False means that dest was not written.
bool expand_color_row(const ImageSlot& slot, int32_t row, int16_t* dest) {
    if (!slot.dib || slot.height <= 0) return false;
    const auto* head = reinterpret_cast<const BITMAPINFOHEADER*>(slot.dib);
    const int32_t bits = head->biBitCount;
    if (row > slot.height - 1) row = slot.height - 1;
    if (row < 0) row = 0;
    const auto* colors = reinterpret_cast<const RGBQUAD*>(slot.dib + kHeaderBytes);
    const uint8_t* src = slot.dib + kHeaderBytes + color_table_bytes(bits) + int64_t(row) * slot.row_bytes;
    return expand_pixels(src, bits, colors, slot.width, dest);
}

}  // namespace velmrn

namespace {

// Luminance of the monochrome dithers: (30 red + 59 green + 11 blue) / 100.
inline int16_t luminance(unsigned red, unsigned green, unsigned blue) {
    // The weights add up to 100, so the result stays within 0 to 255 and white is exactly 255.
    return int16_t((30 * red + 59 * green + 11 * blue) / 100);
}

// One stored row as luminance values, one 16-bit value per pixel.
void luminance_row(const uint8_t* src, int32_t bits, const int16_t* index_lum, int32_t width, int16_t* dst) {
    // Every depth but 4 and 8 falls to the default case and is read as three bytes per pixel, so
    // 1-bit rows must not get here.
    switch (bits) {
    case 4:
        for (int32_t x = 0; x + 1 < width; x += 2) {
            dst[x] = index_lum[src[x >> 1] >> 4];
            dst[x + 1] = index_lum[src[x >> 1] & 15];
        }
        // An odd width leaves one pixel, in the high nibble of the last byte. The loop stops
        // before it because dst may have no cell for a partner: width 5 handles pixels 0 to 3 in
        // pairs, then pixel 4 alone.
        if (width & 1) dst[width - 1] = index_lum[src[(width - 1) >> 1] >> 4];
        break;
    case 8:
        for (int32_t x = 0; x < width; ++x) dst[x] = index_lum[src[x]];
        break;
    default:
        for (int32_t x = 0; x < width; ++x, src += 3) dst[x] = luminance(src[2], src[1], src[0]);
        break;
    }
}

// Luminance of every colour-table entry of a palette image.
void index_luminance(const LockedImage& img, int16_t out[256]) {
    memset(out, 0, 256 * sizeof(int16_t));
    const RGBQUAD* t = img.colors();
    for (int32_t i = 0; i < color_table_entries(img.bits()); ++i)
        out[i] = luminance(t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue);
}

// One row of luminance values.
WorkBuffer luminance_row_buffer(const ImageSlot& slot) { return WorkBuffer(uint64_t(slot.width) * sizeof(int16_t)); }

// No error passes between pixels, so one luminance row is enough and is overwritten for each y.
// The table is a template argument, which leaves the function with the parameters lower_depth's
// callers pass.
template <const uint8_t* Table>
void ordered_mono(const LockedImage& img, const WorkBuffer& lum, const NewDib& out) {
    const int32_t bits = img.bits();
    const int32_t width = img.slot().width, height = img.slot().height;
    int16_t index_lum[256];
    index_luminance(img, index_lum);
    int16_t* l = lum.as<int16_t>();
    for (int32_t y = 0; y < height; ++y) {
        luminance_row(img.stored_row(y), bits, index_lum, width, l);
        // Threshold of pixel x in this row: Table[8 * (x & 7) + (y & 7)].
        uint8_t t[8];
        for (int k = 0; k < 8; ++k) t[k] = Table[8 * k + (y & 7)];
        uint8_t* dst = out.stored_row(y);
        int32_t x = 0;
        for (; x + 8 <= width; x += 8) {
            unsigned byte = 0;
            // The leftmost pixel is bit 7. With the Bayer table and y = 0 the thresholds are 4,
            // 192, 48, 240, 12, 204, 60, 252, so a flat luminance of 100 gives 10101010, or 0xAA.
            for (int k = 0; k < 8; ++k) byte |= unsigned(l[x + k] > t[k]) << (7 - k);
            dst[x >> 3] = uint8_t(byte);
        }
        // A partial last byte is filled from the top and its unused low bits stay 0; luminance
        // cells past the width are not read.
        if (x < width) {
            unsigned byte = 0;
            for (int k = 0; x + k < width; ++k) byte |= unsigned(l[x + k] > t[k]) << (7 - k);
            dst[x >> 3] = uint8_t(byte);
        }
    }
}

// Three rows of luminance of width + 4 cells, two cells of margin each side.
WorkBuffer stucki_rows(const ImageSlot& slot) { return WorkBuffer((uint64_t(slot.width) + 4) * 3 * sizeof(int16_t)); }

// Stucki error diffusion on luminance, serpentine: even stored rows left to
// right, odd rows right to left. Each share is its own truncating division,
// so the shares need not add up to the error; accumulated values are never
// clamped.
void stucki_mono(const LockedImage& img, const WorkBuffer& work, const NewDib& out) {
    const int32_t bits = img.bits();
    const int32_t width = img.slot().width, height = img.slot().height;
    // Shares reach two pixels to either side, so indices run from -2 to width + 1. What lands in
    // the margins is never read as a pixel.
    const int64_t stride = int64_t(width) + 4;
    int16_t index_lum[256];
    index_luminance(img, index_lum);
    memset(work.data(), 0, size_t(stride) * 3 * sizeof(int16_t));
    int16_t* rows[3];
    for (int i = 0; i < 3; ++i) rows[i] = work.as<int16_t>() + i * stride + 2;  // pixel 0 of each row
    // Errors are added onto the source luminance in place, so a row must be loaded before the
    // first share reaches it, which is two rows ahead.
    for (int i = 0; i < 3 && i < height; ++i) luminance_row(img.stored_row(i), bits, index_lum, width, rows[i]);

    for (int32_t y = 0; y < height; ++y) {
        int16_t* c = rows[0];
        int16_t* n1 = rows[1];
        int16_t* n2 = rows[2];
        uint8_t* dst = out.stored_row(y);
        memset(dst, 0, size_t(out.row_bytes()));
        const bool forward = (y & 1) == 0;
        const int32_t step = forward ? 1 : -1;
        int32_t x = forward ? 0 : width - 1;
        for (int32_t k = 0; k < width; ++k, x += step) {
            const int v = c[x];
            int e;
            if (v >= 128) {
                dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
                e = v - 255;
            } else {
                e = v;
            }
            // The twelve shares weigh 42/42 in all, but truncation loses some. For v = 200 the
            // pixel turns white and e = -55, giving shares of -10, -5, -2 and -1; with 2, 4, 4 and
            // 2 uses they total -50.
            const int16_t e8 = int16_t(8 * e / 42), e4 = int16_t(4 * e / 42), e2 = int16_t(e / 21),
                          e1 = int16_t(e / 42);
            // a1 and a2 lie ahead in the direction of travel, b1 and b2 behind, so the pattern
            // mirrors itself on odd rows. The current row gets shares only ahead, since the pixels
            // behind are already decided.
            const int32_t a1 = x + step, a2 = x + 2 * step, b1 = x - step, b2 = x - 2 * step;
            c[a1] = int16_t(c[a1] + e8);
            c[a2] = int16_t(c[a2] + e4);
            n1[b2] = int16_t(n1[b2] + e2);
            n1[b1] = int16_t(n1[b1] + e4);
            n1[x] = int16_t(n1[x] + e8);
            n1[a1] = int16_t(n1[a1] + e4);
            n1[a2] = int16_t(n1[a2] + e2);
            n2[b2] = int16_t(n2[b2] + e1);
            n2[b1] = int16_t(n2[b1] + e2);
            n2[x] = int16_t(n2[x] + e4);
            n2[a1] = int16_t(n2[a1] + e2);
            n2[a2] = int16_t(n2[a2] + e1);
        }
        rows[0] = n1;
        rows[1] = n2;
        rows[2] = c;
        // The finished row's buffer is reused for row y + 3. Near the end it keeps old values,
        // which does no harm because no output row is made from it.
        if (y + 3 < height) luminance_row(img.stored_row(y + 3), bits, index_lum, width, rows[2]);
    }
}

// One row of expanded values.
WorkBuffer expanded_row(const ImageSlot& slot) {
    return WorkBuffer(uint64_t(slot.width) * kExpandedValues * sizeof(int16_t));
}

void bayer_color(const LockedImage& img, const WorkBuffer& row, const NewDib& out) {
    const int32_t width = img.slot().width, height = img.slot().height;
    int16_t* v = row.as<int16_t>();
    for (int32_t y = 0; y < height; ++y) {
        expand_color_row(img.slot(), y, v);
        uint8_t* dst = out.stored_row(y);
        memset(dst, 0, size_t(out.row_bytes()));
        for (int32_t x = 0; x < width; ++x) {
            const int t = kBayerTable[8 * (x & 7) + (y & 7)];
            const int16_t* p = v + ptrdiff_t(x) * kExpandedValues;
            // Blue is index bit 4, green 2, red 1 and bright 8. A 24-bit grey of 128 has a fourth
            // value of 87: threshold 4 gives 15, threshold 60 gives 7 because 87 is not above 100,
            // and threshold 132 gives 0.
            const unsigned nib =
                (p[0] > t ? 4u : 0u) | (p[1] > t ? 2u : 0u) | (p[2] > t ? 1u : 0u) | (p[3] > t + 40 ? 8u : 0u);
            dst[x >> 1] |= uint8_t((x & 1) ? nib : nib << 4);
        }
    }
}

// Burkes error diffusion to the 16-colour table, every row left to right.
void burkes_color(const LockedImage& img, DiffusionRows& rows, const NewDib& out) {
    const int32_t width = img.slot().width, height = img.slot().height;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* dst = out.stored_row(y);
        memset(dst, 0, size_t(out.row_bytes()));
        for (int32_t x = 0; x < width; ++x) {
            int16_t* p = rows.cur + ptrdiff_t(x) * kExpandedValues;
            const int b = p[0], g = p[1], r = p[2];
            // One channel above 220 makes the whole pixel bright, and that channel is also above
            // 180, so index 8 alone is never chosen.
            unsigned index = (b > 180 ? 4u : 0u) | (g > 180 ? 2u : 0u) | (r > 180 ? 1u : 0u);
            const bool bright = b > 220 || g > 220 || r > 220;
            if (bright) index |= 8;
            dst[x >> 1] |= uint8_t((x & 1) ? index : index << 4);
            // The error is measured against the colour really shown. Blue 200 with the others low
            // gives index 4 at level 128; blue 230 gives index 12 at level 255.
            const int level = bright ? 255 : 128;
            const int chosen[3] = {(index & 4) ? level : 0, (index & 2) ? level : 0, (index & 1) ? level : 0};
            burkes_spread(p, rows.next + ptrdiff_t(x) * kExpandedValues, chosen, kExpandedValues);
        }
        rows.advance(y);
    }
}

// The depths the dithers make. At 1 bit every kind of table is black and white.
constexpr Depth kBlackAndWhite{1, PaletteKind::gray};
// The palette's order must match the index bits bayer_color and burkes_color build, with red
// lowest and bright highest.
constexpr Depth k16Colors{4, PaletteKind::colors16};

}  // namespace

extern "C" {

int16_t IMG_BAYER_MONO(int16_t h) {
    return lower_depth(h, kBlackAndWhite, luminance_row_buffer, ordered_mono<kBayerTable>);
}
int16_t IMG_HALFTONE_MONO(int16_t h) {
    return lower_depth(h, kBlackAndWhite, luminance_row_buffer, ordered_mono<kHalftoneTable>);
}
// stucki_mono needs the three margined rows of stucki_rows; the single row the ordered dithers use
// would be too small.
int16_t IMG_DIFFUSION_MONO(int16_t h) { return lower_depth(h, kBlackAndWhite, stucki_rows, stucki_mono); }
int16_t IMG_BAYER_COLOR(int16_t h) { return lower_depth(h, k16Colors, expanded_row, bayer_color); }
int16_t IMG_DIFFUSION_COLOR(int16_t h) { return lower_depth(h, k16Colors, diffusion_rows, burkes_color); }

}  // extern "C"
