// Drawing images on devices, and conversions between the library's packed
// DIBs and device-dependent bitmaps.
//
// A draw never hands the whole image to GDI: the crop rectangle is resampled
// in software to the destination size one band of rows at a time, and each
// band goes to the device directly, as a 3-3-2 palette image (256-colour
// devices), ordered-dithered to 16 colours (16-colour devices), or
// error-diffused to black and white (monochrome devices except PostScript).
//
// Nearest-neighbour sampling takes source pixel floor(x * crop / size) in
// exact integer arithmetic. Steps in 8.8 fixed point, as drawing once used,
// lose the fraction of the step: a picture enlarged 37.5 times for a 300-dpi
// page lost its top 12 % and its right edge, and even a 10-times zoom lost
// two rows and columns of a hundred.
#include "display.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

#include <vector>

#include "codec.h"
#include "dib.h"
#include "kernel.h"
#include "packed_dib.h"
#include "ops.h"
#include "scratch.h"
#include "user.h"
#include "velmrn.h"

namespace velmrn {

namespace {

// ---- Device questions -------------------------------------------------------

bool escape_supported(HDC hdc, int16_t escape) {
    return Escape(hdc, QUERYESCSUPPORT, sizeof escape, &escape, nullptr) > 0;
}

// The printer's scaling factor (exponents of 2); false when the device does
// not answer GETSCALINGFACTOR.
bool scaling_factor(HDC hdc, POINT& factor) {
    factor = POINT{0, 0};
    if (!escape_supported(hdc, GETSCALINGFACTOR)) return false;
    if (Escape(hdc, GETSCALINGFACTOR, 0, nullptr, &factor) <= 0) factor = POINT{0, 0};
    // A factor beyond 15 would shift every size out of 16 bits.
    if (factor.x < 0 || factor.x > 15) factor.x = 0;
    if (factor.y < 0 || factor.y > 15) factor.y = 0;
    return true;
}

bool is_postscript(HDC hdc) {
    char tech[80] = {};
    if (Escape(hdc, GETTECHNOLOGY, 0, nullptr, tech) <= 0) return false;
    tech[sizeof tech - 1] = 0;
    return strcasecmp(tech, "PostScript") == 0;
}

// Bits per pixel of the device's bitmaps, as a compatible bitmap has them.
int device_depth(HDC hdc) {
    HBITMAP probe = CreateCompatibleBitmap(hdc, 10, 10);
    BITMAP bm{};
    int depth = 0;
    if (probe && GetObject(probe, sizeof bm, &bm)) depth = bm.bmPlanes * bm.bmBitsPixel;
    if (probe) DeleteObject(probe);
    return depth;
}

// Black-and-white devices other than PostScript get images of 16 colours
// and more error-diffused.
bool dithers(HDC hdc, const BITMAPINFOHEADER& head) {
    return UINT(GetDeviceCaps(hdc, NUMCOLORS)) < 4 && head.biBitCount > 3 && !is_postscript(hdc);
}

int16_t clamp16(int64_t v) { return int16_t(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

// ---- One draw -------------------------------------------------------------------

struct Draw {
    HDC hdc = 0;
    ImageSlot* image = nullptr;
    int32_t image_bits = 0;
    const RGBQUAD* image_colors = nullptr;
    const uint8_t* image_pixels = nullptr;

    int16_t band = -1;
    ImageSlot* band_slot = nullptr;
    int32_t band_bits = 0;
    BITMAPINFOHEADER* band_header = nullptr;
    uint8_t* band_pixels = nullptr;

    int32_t width = 0, height = 0;  // columns drawn, destination height in pixels
    int32_t dest_w = 0, x0 = 0;     // destination width, first column drawn
    int32_t* columns = nullptr;     // source pixel of each column drawn
    int32_t copy_offset = -1;       // byte offset of a 1:1 row copy, or -1
    int32_t first_row = 0;          // stored row of the crop's bottom

    bool dither = false;
    int16_t* work_area = nullptr;  // the block of the three rows below
    int16_t* work[3] = {};         // three Stucki rows, two cells of margin each side, rotated
    uint8_t gray[256] = {};

    int depth = 0;  // device bits per pixel
    bool scaled = false;
    POINT factor{0, 0};
    uint8_t* convert = nullptr;   // a band recoded for the device (8 or 4 bits)
    int16_t* expanded = nullptr;  // expand_color_row output of one band row

    ~Draw() {
        scratch_free(columns);
        scratch_free(work_area);
        scratch_free(convert);
        scratch_free(expanded);
        if (band >= 0) free_slot(band);
    }
};

// Stored row of the image for destination row j (0 = bottom). Sizes kept
// in the slot are not checked against the image when they are set, so the
// row is held inside the image.
const uint8_t* source_row(const Draw& d, int32_t j) {
    int64_t r = int64_t(d.first_row) + int64_t(uint64_t(j) * uint64_t(d.image->crop_h) / uint64_t(d.height));
    if (r < 0) r = 0;
    if (r > d.image->height - 1) r = d.image->height - 1;
    return d.image_pixels + r * int64_t(d.image->row_bytes);
}

// The resampling of one row: destination column x takes source pixel
// columns[x]. At 1:1 the crop's bytes are copied as they stand.
void resample_row(const Draw& d, const uint8_t* src, uint8_t* dst) {
    const int32_t w = d.width;
    const size_t bytes = (size_t(w) * size_t(d.image_bits) + 7) / 8;  // the destination's pixels
    if (d.copy_offset >= 0) {
        memcpy(dst, src + d.copy_offset, bytes);
        return;
    }
    const int32_t* col = d.columns;
    switch (d.image_bits) {
    case 8:
        for (int32_t x = 0; x < w; ++x) dst[x] = src[col[x]];
        break;
    case 24:
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* s = src + 3 * int64_t(col[x]);
            dst[0] = s[0];
            dst[1] = s[1];
            dst[2] = s[2];
            dst += 3;
        }
        break;
    case 4:
        memset(dst, 0, bytes);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t c = col[x];
            const uint8_t v = (c & 1) ? src[c >> 1] & 15 : src[c >> 1] >> 4;
            dst[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
        }
        break;
    case 1:
        memset(dst, 0, bytes);
        for (int32_t x = 0; x < w; ++x) {
            const int32_t c = col[x];
            if (src[c >> 3] & (0x80 >> (c & 7))) dst[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
        break;
    }
}

// Gray values of destination row j into a work row (cells 2 .. width + 1);
// rows beyond the destination are never shown and are left at 0.
void load_gray_row(const Draw& d, int32_t j, int16_t* w) {
    memset(w, 0, size_t(d.width + 4) * sizeof *w);
    if (j >= d.height) return;
    const uint8_t* src = source_row(d, j);
    int16_t* out = w + 2;
    const int32_t* col = d.columns;
    switch (d.image_bits) {
    case 8:
        for (int32_t x = 0; x < d.width; ++x) out[x] = d.gray[src[col[x]]];
        break;
    case 4:
        for (int32_t x = 0; x < d.width; ++x) {
            const int32_t c = col[x];
            out[x] = d.gray[(c & 1) ? src[c >> 1] & 15 : src[c >> 1] >> 4];
        }
        break;
    case 24:
        for (int32_t x = 0; x < d.width; ++x) {
            const uint8_t* p = src + 3 * int64_t(col[x]);
            out[x] = d.gray[(30 * p[2] + 59 * p[1] + 11 * p[0]) / 100];
        }
        break;
    }
}

// Shares of the Stucki kernel, in the 16-bit signed arithmetic the dither
// has always used (products wrap at 16 bits, division truncates to zero).
inline int16_t share(int16_t n, int mul, int div) { return int16_t(int16_t(n * mul) / div); }
inline void add(int16_t& cell, int16_t v) { cell = int16_t(cell + v); }

// Diffuses work row 0 into one 1-bit band row: even destination rows left
// to right, odd rows right to left.
void diffuse_row(Draw& d, int32_t j, uint8_t* out) {
    int16_t* w0 = d.work[0] + 2;
    int16_t* w1 = d.work[1] + 2;
    int16_t* w2 = d.work[2] + 2;
    const bool ltr = (j & 1) == 0;
    const int dir = ltr ? 1 : -1;
    for (int32_t k = 0; k < d.width; ++k) {
        const int32_t x = ltr ? k : d.width - 1 - k;
        int16_t n = w0[x];
        if (n >= 128) {
            out[x >> 3] |= uint8_t(0x80 >> (x & 7));
            n = int16_t(n - 255);
        }
        const int16_t n8 = share(n, 8, 42), n4 = share(n, 4, 42), n21 = share(n, 1, 21), n42 = share(n, 1, 42);
        add(w0[x + dir], n8);
        add(w0[x + 2 * dir], n4);
        add(w1[x - 2], n21);
        add(w1[x - 1], n4);
        add(w1[x], n8);
        add(w1[x + 1], n4);
        add(w1[x + 2], n21);
        add(w2[x - 2], n42);
        add(w2[x - 1], n21);
        add(w2[x], n4);
        add(w2[x + 1], n21);
        add(w2[x + 2], n42);
    }
}

// Fills the band's rows with destination rows first .. first + rows - 1
// (counted from the bottom).
void fill_band(Draw& d, int32_t first, int32_t rows) {
    const int32_t rb = d.band_slot->row_bytes;
    if (!d.dither) {
        for (int32_t k = 0; k < rows; ++k) resample_row(d, source_row(d, first + k), d.band_pixels + int64_t(k) * rb);
        return;
    }
    memset(d.band_pixels, 0, size_t(rb) * size_t(rows));
    if (first == 0)
        for (int i = 0; i < 3; ++i) load_gray_row(d, i, d.work[i]);
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t j = first + k;
        diffuse_row(d, j, d.band_pixels + int64_t(k) * rb);
        int16_t* done = d.work[0];
        d.work[0] = d.work[1];
        d.work[1] = d.work[2];
        d.work[2] = done;
        load_gray_row(d, j + 3, d.work[2]);
    }
}

BITMAPINFO* info_of(void* p) { return static_cast<BITMAPINFO*>(p); }

// Puts the band (rows filled, header's biHeight = rows) on the device.
void draw_band(Draw& d) {
    ImageSlot& b = *d.band_slot;
    int16_t dw = b.disp_w, dh = b.disp_h;
    if (d.scaled) {
        dw = clamp16(int64_t(dw) << d.factor.x);
        dh = clamp16(int64_t(dh) << d.factor.y);
    }
    const int32_t rows = b.height, w = b.crop_w;

    if (d.band_bits == 24 && d.depth == 8) {
        // 3-3-2 colours: the table IMG_BITMAP_PALETTE realises for 24-bit images.
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.convert);
        make_header(*h, w, rows, 8);
        auto* table = reinterpret_cast<RGBQUAD*>(d.convert + kHeaderBytes);
        standard_palette(table, 8, PaletteKind::cube332);
        uint8_t* out = d.convert + kHeaderBytes + 1024;
        const int32_t orb = row_bytes(w, 8);
        for (int32_t k = 0; k < rows; ++k) {
            const uint8_t* s = d.band_pixels + int64_t(k) * b.row_bytes;
            uint8_t* o = out + int64_t(k) * orb;
            for (int32_t x = 0; x < w; ++x, s += 3) o[x] = uint8_t((s[2] & 0xE0) | ((s[1] >> 3) & 0x1C) | (s[0] >> 6));
        }
        StretchDIBits(d.hdc, b.disp_x, b.disp_y, dw, dh, 0, 0, int16_t(w), int16_t(rows), out, info_of(h),
                      DIB_RGB_COLORS, b.rop);
        return;
    }

    if ((d.band_bits == 8 || d.band_bits == 24) && d.depth == 4) {
        // Ordered dither to the 16 colours; the Bayer row runs on across the
        // bands of one draw.
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.convert);
        make_header(*h, w, rows, 4);
        standard_palette(reinterpret_cast<RGBQUAD*>(d.convert + kHeaderBytes), 4, PaletteKind::dither16);
        uint8_t* out = d.convert + kHeaderBytes + 64;
        const int32_t orb = row_bytes(w, 4);
        for (int32_t k = 0; k < rows; ++k) {
            expand_color_row(b, k, d.expanded);
            const uint8_t* t = kBayerTable + size_t(d.image->dither_row & 7) * 8;
            ++d.image->dither_row;
            uint8_t* o = out + int64_t(k) * orb;
            memset(o, 0, size_t(orb));
            const int16_t* e = d.expanded;
            for (int32_t x = 0; x < w; ++x, e += kExpandedValues) {
                const unsigned T = t[(d.x0 + x) & 7];
                unsigned v = 0;
                if (unsigned(e[3]) >= T) v |= 8;
                if (unsigned(e[0]) >= T) v |= 4;
                if (unsigned(e[1]) >= T) v |= 2;
                if (unsigned(e[2]) >= T) v |= 1;
                o[x >> 1] |= (x & 1) ? uint8_t(v) : uint8_t(v << 4);
            }
        }
        StretchDIBits(d.hdc, b.disp_x, b.disp_y, dw, dh, 0, 0, int16_t(w), int16_t(rows), out, info_of(h),
                      DIB_RGB_COLORS, b.rop);
        return;
    }

    d.band_header->biXPelsPerMeter = 0;
    d.band_header->biYPelsPerMeter = 0;
    StretchDIBits(d.hdc, b.disp_x, b.disp_y, dw, dh, int16_t(b.crop_x), int16_t(b.height - b.crop_h - b.crop_y),
                  int16_t(b.crop_w), int16_t(b.crop_h), d.band_pixels, info_of(d.band_header), DIB_RGB_COLORS, b.rop);
}

// Makes the band image: its own table position (current_image unchanged)
// and one block for the header, colour table and the rows of one band.
bool make_band_image(Draw& d, const BandPlan& plan) {
    const int32_t rb = row_bytes(d.width, d.band_bits);
    const int32_t table = color_table_bytes(d.band_bits);
    uint64_t bytes = uint64_t(kHeaderBytes) + uint64_t(table) + uint64_t(rb) * uint64_t(plan.rows);
    if (bytes < kBandBlockBytes) bytes = kBandBlockBytes;
    if (bytes > UINT32_MAX) return false;

    d.band = alloc_slot();
    if (d.band < 0) return false;
    ImageSlot& b = *slot_of(d.band);
    d.band_slot = &b;
    b.h_dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(bytes));
    b.dib = b.h_dib ? static_cast<uint8_t*>(GlobalLock(b.h_dib)) : nullptr;
    b.h_saved_colors = 0;
    b.saved_colors = nullptr;
    b.h_palette = 0;
    if (!b.dib) return false;
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(b.dib);
    h->biSize = kHeaderBytes;
    h->biWidth = d.width;
    h->biHeight = d.height;
    h->biPlanes = 1;
    h->biBitCount = WORD(d.band_bits);
    h->biCompression = BI_RGB;
    h->biClrUsed = d.band_bits == 24 ? 0 : DWORD(1) << d.band_bits;
    h->biClrImportant = 0;
    auto* colors = reinterpret_cast<RGBQUAD*>(b.dib + kHeaderBytes);
    if (d.dither) {
        colors[0] = {0, 0, 0, 0};
        colors[1] = {255, 255, 255, 0};
    } else if (table) {
        memcpy(colors, d.image_colors, size_t(table));
    }
    d.band_header = h;
    d.band_pixels = b.dib + kHeaderBytes + table;
    b.crop_x = b.crop_y = 0;
    b.crop_w = d.width;
    b.crop_h = plan.rows;
    b.rop = d.image->rop;
    b.width = d.width;
    b.height = plan.rows;
    b.row_bytes = rb;
    b.dither_row = 0;
    return true;
}

// Source column of every destination column, and whether a row can be
// copied byte for byte.
bool make_column_map(Draw& d) {
    const ImageSlot& s = *d.image;
    d.columns = static_cast<int32_t*>(scratch_alloc(uint32_t(d.width) * sizeof(int32_t)));
    if (!d.columns) return false;
    int32_t start = s.crop_x;
    // Kept from the original resampler: 4-bit rows are read from the even
    // pixel at or before the crop's left edge, so an odd crop_x shows one
    // column more on the left.
    if (d.image_bits == 4) start &= ~1;
    for (int32_t x = 0; x < d.width; ++x) {
        int64_t c = int64_t(start) + int64_t(uint64_t(d.x0 + x) * uint64_t(s.crop_w) / uint64_t(d.dest_w));
        if (c < 0) c = 0;
        if (c > s.width - 1) c = s.width - 1;
        d.columns[x] = int32_t(c);
    }
    // 1:1 and inside the image: whole bytes are copied (4- and 1-bit rows
    // only when the first column drawn starts a byte, so the bit offset is
    // kept otherwise).
    const bool identity = s.crop_w == d.dest_w && start >= 0 && int64_t(start) + d.dest_w <= s.width;
    const int32_t first = start + d.x0;
    if (identity) {
        switch (d.image_bits) {
        case 8:
            d.copy_offset = first;
            break;
        case 24:
            d.copy_offset = 3 * first;
            break;
        case 4:
            d.copy_offset = (first & 1) ? -1 : first / 2;
            break;
        case 1:
            d.copy_offset = (first & 7) ? -1 : first / 8;
            break;
        }
    }
    return true;
}

}  // namespace

BandPlan plan_bands(int32_t width, int32_t height, int32_t band_bits) {
    BandPlan p;
    const int32_t rb = row_bytes(width, band_bits);
    if (width <= 0 || height <= 0 || rb <= 0) return p;
    // A row wider than the budget still makes bands of one row.
    int32_t rows = (kBandBudget - color_table_bytes(band_bits)) / rb;
    if (rows < 1) rows = 1;
    if (rows >= height) {
        p.rows = height;
        p.full_bands = 1;
        return p;
    }
    p.rows = rows;
    p.full_bands = height / rows;
    p.last_rows = height - p.full_bands * rows;
    return p;
}

uint8_t laser_gray(int gray) {
    int v = int(std::trunc(std::pow(double(gray) / 255.0, 0.33333333) * 220.0)) + 24;
    return uint8_t(v > 254 ? 255 : v);
}

int16_t render_bands(HDC hdc, int16_t handle, POINT pos, POINT size, bool dither) {
    Draw d;
    d.hdc = hdc;
    d.image = slot_of(handle);
    if (!d.image || !d.image->dib) return IMG_ERR_HANDLE;
    const ImageSlot& s = *d.image;
    auto* head = reinterpret_cast<const BITMAPINFOHEADER*>(s.dib);
    d.image_bits = head->biBitCount;
    d.image_colors = reinterpret_cast<const RGBQUAD*>(s.dib + kHeaderBytes);
    d.image_pixels = s.dib + kHeaderBytes + color_table_bytes(d.image_bits);
    d.width = size.x < 0 ? -int32_t(size.x) : size.x;
    d.height = size.y < 0 ? -int32_t(size.y) : size.y;
    // Nothing to draw for an empty destination or crop rectangle.
    if (d.width == 0 || d.height == 0 || s.crop_w <= 0 || s.crop_h <= 0 || s.width <= 0 || s.height <= 0) return 0;
    d.dither = dither;
    d.band_bits = dither ? 1 : d.image_bits;
    d.scaled = scaling_factor(hdc, d.factor);
    d.depth = device_depth(hdc);
    d.first_row = s.height - s.crop_y - s.crop_h;
    d.dest_w = d.width;

    // Where every pixel is drawn from its own source pixel and position
    // alone, only the part inside the clip box is drawn: a screenful of a
    // large or enlarged picture costs a screenful. The error diffusion
    // carries errors across the whole picture, and printers' bands are
    // scaled, so those draw everything. Rows counted from the bottom.
    int32_t row0 = 0, row1 = d.height;
    int16_t band_w = size.x;
    if (!dither && !d.scaled && size.x > 0 && size.y > 0 && GetDeviceCaps(hdc, TECHNOLOGY) == DT_RASDISPLAY) {
        RECT clip;
        if (GetClipBox(hdc, &clip) == NULLREGION) return 0;
        const int32_t l = std::max<int32_t>(0, clip.left - pos.x), r = std::min<int32_t>(d.width, clip.right - pos.x);
        const int32_t t = std::max<int32_t>(0, clip.top - pos.y), b = std::min<int32_t>(d.height, clip.bottom - pos.y);
        if (l >= r || t >= b) return 0;
        d.x0 = l;
        d.width = r - l;
        band_w = int16_t(d.width);
        row0 = d.height - b;
        row1 = d.height - t;
        d.image->dither_row = int16_t(d.image->dither_row + row0);
    }

    const BandPlan plan = plan_bands(d.width, row1 - row0, d.band_bits);
    if (!make_band_image(d, plan) || !make_column_map(d)) return IMG_ERR_MEMORY;

    if (dither) {
        auto* w = static_cast<int16_t*>(scratch_alloc(uint32_t(d.width) * 6 + 60));
        if (!w) return IMG_ERR_MEMORY;
        d.work_area = w;
        d.work[0] = w;
        d.work[1] = w + (d.width + 4);
        d.work[2] = w + ptrdiff_t(d.width + 4) * 2;
        const int n = d.image_bits == 24 ? 256 : 1 << d.image_bits;
        const bool laser = GetDeviceCaps(hdc, LOGPIXELSX) == 300 && (!d.scaled || d.factor.x == 0);
        for (int i = 0; i < n; ++i) {
            int g = i;
            if (d.image_bits != 24) {
                const RGBQUAD& c = d.image_colors[i];
                g = (11 * c.rgbBlue + 59 * c.rgbGreen + 30 * c.rgbRed) / 100;
            }
            if (laser) g = laser_gray(g);
            d.gray[i] = uint8_t(g > 254 ? 255 : g);
        }
    }
    const bool recode =
        (d.band_bits == 24 && d.depth == 8) || ((d.band_bits == 8 || d.band_bits == 24) && d.depth == 4);
    if (recode) {
        d.convert = static_cast<uint8_t*>(
            scratch_alloc(uint32_t(kHeaderBytes + 1024) + uint32_t(row_bytes(d.width, 8)) * uint32_t(plan.rows)));
        if (!d.convert) return IMG_ERR_MEMORY;
        if (d.depth == 4) {
            d.expanded =
                static_cast<int16_t*>(scratch_alloc(uint32_t(size_t(d.width) * kExpandedValues * sizeof(int16_t))));
            if (!d.expanded) return IMG_ERR_MEMORY;
        }
    }

    // Bands from the bottom of the destination upward, each placed with its
    // bottom edge on the top edge of the band before.
    const int sign = size.y < 0 ? -1 : 1;
    const int fy = d.scaled ? d.factor.y : 0;
    int64_t bottom = int64_t(pos.y) + (int64_t(size.y) << fy) - row0;
    int32_t total = row0;
    ImageSlot& b = *d.band_slot;
    auto one_band = [&](int32_t rows) {
        const int64_t top = bottom - ((int64_t(sign) * rows) << fy);
        b.disp_x = clamp16(int64_t(pos.x) + d.x0);
        b.disp_y = clamp16(top);
        b.disp_w = band_w;
        b.disp_h = int16_t(sign * rows);
        fill_band(d, total, rows);
        d.band_header->biHeight = rows;
        b.height = rows;
        b.crop_h = rows;
        draw_band(d);
        d.band_header->biHeight = d.height;
        bottom = top;
        total += rows;
    };
    for (int32_t i = 0; i < plan.full_bands; ++i) one_band(plan.rows);
    if (plan.last_rows > 0) one_band(plan.last_rows);
    return 0;
}

void draw_image(HDC hdc, int16_t handle) {
    ImageSlot* s = slot_of(handle);
    if (!s || !s->dib) return;
    s->dither_row = 0;
    const int16_t x = s->disp_x, y = s->disp_y, w = s->disp_w, h = s->disp_h;

    POINT pt[2] = {{x, y}, {clamp16(int32_t(x) + w), clamp16(int32_t(y) + h)}};
    LPtoDP(hdc, pt, 2);
    s->disp_x = pt[0].x;
    s->disp_y = pt[0].y;
    s->disp_w = clamp16(int32_t(pt[1].x) - pt[0].x);
    s->disp_h = clamp16(int32_t(pt[1].y) - pt[0].y);

    const int16_t mode = GetMapMode(hdc);
    const DWORD win_org = GetWindowOrg(hdc), win_ext = GetWindowExt(hdc);
    const DWORD vp_org = GetViewportOrg(hdc), vp_ext = GetViewportExt(hdc);
    SetMapMode(hdc, MM_TEXT);
    SetWindowOrg(hdc, 0, 0);
    SetViewportOrg(hdc, 0, 0);

    POINT size{s->disp_w, s->disp_h};
    POINT factor;
    if (scaling_factor(hdc, factor)) {
        size.x = clamp16(int64_t(size.x) << factor.x);
        size.y = clamp16(int64_t(size.y) << factor.y);
    }
    const bool dither = dithers(hdc, *reinterpret_cast<const BITMAPINFOHEADER*>(s->dib));
    render_bands(hdc, handle, POINT{s->disp_x, s->disp_y}, size, dither);

    // Extents count only in the scalable modes; the window extent goes
    // first so an isotropic mode adjusts the viewport as before.
    SetMapMode(hdc, mode);
    if (mode == MM_ISOTROPIC || mode == MM_ANISOTROPIC) {
        SetWindowExt(hdc, int16_t(LOWORD(win_ext)), int16_t(HIWORD(win_ext)));
        SetViewportExt(hdc, int16_t(LOWORD(vp_ext)), int16_t(HIWORD(vp_ext)));
    }
    SetWindowOrg(hdc, int16_t(LOWORD(win_org)), int16_t(HIWORD(win_org)));
    SetViewportOrg(hdc, int16_t(LOWORD(vp_org)), int16_t(HIWORD(vp_org)));
    s->disp_x = x;
    s->disp_y = y;
    s->disp_w = w;
    s->disp_h = h;
}

namespace {

// ---- Device bitmaps drawn when first shown ------------------------------------------

// What an IMG_DIB_TO_DDB bitmap of a display is drawn from: the image's
// block and the crop and raster operation it had. The image table completes
// deferred bitmaps before an image's pixels change or go, so the block
// still holds what the bitmap was made of when GDI asks for a part.
struct DeferredImage {
    int16_t handle;
    HGLOBAL dib;
    int32_t crop_x, crop_y, crop_w, crop_h;
    uint32_t rop;
    int16_t width, height;

    void operator()(HDC dc) const {
        ImageSlot* s = slot_of(handle);
        if (!s || s->h_dib != dib) return;
        const ImageSlot kept = *s;
        s->dib = static_cast<uint8_t*>(GlobalLock(dib));
        if (s->dib) {
            s->crop_x = crop_x;
            s->crop_y = crop_y;
            s->crop_w = crop_w;
            s->crop_h = crop_h;
            s->rop = rop;
            s->disp_x = s->disp_y = 0;
            s->disp_w = width;
            s->disp_h = height;
            draw_image(dc, handle);
            GlobalUnlock(dib);
        }
        *s = kept;
    }
};

// Whether a bitmap drawn through `mem` can wait for its parts to be shown:
// every pixel drawn from its own source pixel (no error diffusion, no
// printer scaling) on a display.
bool draws_in_parts(HDC mem, const BITMAPINFOHEADER& head) {
    POINT factor;
    return GetDeviceCaps(mem, TECHNOLOGY) == DT_RASDISPLAY && !dithers(mem, head) && !scaling_factor(mem, factor);
}

// ---- Writing the clipboard's bitmap ------------------------------------------------

struct File {
    HFILE f = HFILE_ERROR;
    ~File() {
        if (f != HFILE_ERROR) _lclose(f);
    }
};

bool put(HFILE f, const void* p, uint32_t n) { return n == 0 || kernel::write_file(f, p, n) == n; }

// The file header for a BMP of these header, colour table and row sizes.
BITMAPFILEHEADER file_header(uint32_t table_bytes, uint64_t image_bytes) {
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;  // "BM"
    fh.bfOffBits = 54 + table_bytes;
    fh.bfSize = DWORD(image_bytes + 54 + table_bytes);
    return fh;
}

// A CF_DIB as a BMP file. The header and colour table are written as they
// are, with the table padded to 2^bits entries; a 12-byte core header is
// written in the 40-byte form so that the file header's offsets hold. The
// block's size bounds every read: clipboard data comes from other programs.
int16_t write_clipboard_dib(const char* name, HGLOBAL block) {
    const DWORD avail = GlobalSize(block);
    auto* p = static_cast<const uint8_t*>(block ? GlobalLock(block) : nullptr);
    if (!p) return IMG_ERR_MEMORY;
    struct Unlock {
        HGLOBAL h;
        ~Unlock() { GlobalUnlock(h); }
    } unlock{block};
    packed_dib::Layout d;
    if (!packed_dib::parse_header(p, avail, &d)) return IMG_ERR_NO_BITMAP;
    BITMAPINFOHEADER h{};
    if (d.header_size == packed_dib::kCoreHeader) {
        h.biWidth = d.width;
        h.biHeight = d.height;
        h.biPlanes = 1;
        h.biBitCount = d.bits;
    } else {
        memcpy(&h, p, sizeof h);
    }
    h.biSize = kHeaderBytes;
    // The masks of BI_BITFIELDS go first, as the table of a 40-byte header.
    const bool masks = d.compression == BI_BITFIELDS;
    const uint32_t full = d.bits <= 8 ? 1u << d.bits : 0;
    const uint32_t stored = d.table_entries, table_entries = (masks ? 3 : 0) + (stored > full ? stored : full);
    const uint64_t image = d.run_length() ? d.size_image : d.image_bytes;
    if (d.bits_offset + image > avail || image > UINT32_MAX) return IMG_ERR_NO_BITMAP;
    if (d.header_size == packed_dib::kCoreHeader) h.biSizeImage = DWORD(image);

    std::vector<RGBQUAD> table(table_entries, RGBQUAD{0, 0, 0, 0});
    if (masks) memcpy(table.data(), d.masks, sizeof d.masks);
    for (uint32_t i = 0; i < stored; ++i)
        memcpy(&table[(masks ? 3 : 0) + i], p + d.table_offset + uint64_t(i) * d.entry_size, d.entry_size);

    File out;
    OFSTRUCT of{};
    out.f = OpenFile(name, &of, OF_CREATE | OF_WRITE);
    if (out.f == HFILE_ERROR) return IMG_ERR_MEMORY;
    const BITMAPFILEHEADER fh = file_header(table_entries * 4, image);
    if (!put(out.f, &fh, sizeof fh) || !put(out.f, &h, sizeof h) || !put(out.f, table.data(), table_entries * 4) ||
        !put(out.f, p + d.bits_offset, uint32_t(image)))
        return IMG_ERR_MEMORY;
    return 1;
}

// The header a device bitmap's rows are read with (GetDIBits): bottom-up,
// BI_RGB, at the bitmap's own depth where the library's images have it, 4
// bits for three planes and 24 bits for 16- and 32-bit bitmaps.
BITMAPINFOHEADER dib_header_of(const BITMAP& bm) {
    int32_t bits = bm.bmPlanes * bm.bmBitsPixel;
    if (bits == 3) bits = 4;
    if (!supported_depth(bits)) bits = 24;
    BITMAPINFOHEADER h{};
    h.biSize = kHeaderBytes;
    h.biWidth = bm.bmWidth;
    h.biHeight = bm.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(int64_t(row_bytes(bm.bmWidth, bits)) * bm.bmHeight);
    return h;
}

// A CF_BITMAP as a BMP file, read with the clipboard's palette selected and
// realised when there is one. The colour table written is the one GetDIBits
// reports for the rows it gives: the clipboard palette's colours, or on a
// palette display without one the system palette's, and for 1- and 4-bit
// bitmaps the device's own black and white or 16 colours, so the rows and
// the table always agree. Depths outside the library's (16 and 32 bits) are
// written as 24 bits.
int16_t write_clipboard_bitmap(const char* name, HBITMAP bitmap) {
    BITMAP bm{};
    if (!GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return IMG_ERR_NO_BITMAP;
    const BITMAPINFOHEADER written = dib_header_of(bm);
    const int32_t bits = written.biBitCount;
    const int32_t table_bytes = color_table_bytes(bits);
    const int32_t rb = row_bytes(bm.bmWidth, bits);

    HGLOBAL hinfo = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(kMaxHeaderAndColors + 4));
    auto* info = static_cast<BITMAPINFO*>(hinfo ? GlobalLock(hinfo) : nullptr);
    void* row = scratch_alloc(uint32_t(rb) + 4);
    struct Release {
        HGLOBAL h;
        void* row;
        ~Release() {
            scratch_free(row);
            if (h) {
                GlobalUnlock(h);
                GlobalFree(h);
            }
        }
    } release{hinfo, row};
    if (!info || !row) return IMG_ERR_MEMORY;
    info->bmiHeader = written;

    const HWND active = GetActiveWindow();
    HDC dc = GetDC(active);
    HPALETTE clip_pal = IsClipboardFormatAvailable(CF_PALETTE) ? HPALETTE(GetClipboardData(CF_PALETTE)) : 0;
    HPALETTE old_pal = 0;
    if (clip_pal) {
        old_pal = SelectPalette(dc, clip_pal, FALSE);
        RealizePalette(dc);
    }
    GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), nullptr, info, DIB_RGB_COLORS);
    std::vector<uint8_t> table(static_cast<size_t>(table_bytes));
    if (table_bytes) memcpy(table.data(), reinterpret_cast<uint8_t*>(info) + kHeaderBytes, size_t(table_bytes));

    int16_t result = 1;
    File out;
    OFSTRUCT of{};
    out.f = OpenFile(name, &of, OF_CREATE | OF_WRITE);
    if (out.f == HFILE_ERROR) {
        result = IMG_ERR_MEMORY;
    } else {
        const BITMAPFILEHEADER fh = file_header(uint32_t(table_bytes), uint64_t(rb) * bm.bmHeight);
        if (!put(out.f, &fh, sizeof fh) || !put(out.f, &written, sizeof written) ||
            !put(out.f, table.data(), uint32_t(table_bytes)))
            result = IMG_ERR_MEMORY;
        for (int32_t y = 0; y < bm.bmHeight && result > 0; ++y) {
            memset(row, 0, size_t(rb));
            info->bmiHeader = written;
            GetDIBits(dc, bitmap, UINT(y), 1, row, info, DIB_RGB_COLORS);
            if (!put(out.f, row, uint32_t(rb))) result = IMG_ERR_MEMORY;
        }
    }
    if (old_pal) SelectPalette(dc, old_pal, FALSE);
    ReleaseDC(active, dc);
    return result;
}

}  // namespace

}  // namespace velmrn

using namespace velmrn;

extern "C" {

int16_t IMG_DISPLAY_BITMAP(int16_t handle, HDC hdc, int16_t x, int16_t y, int16_t width, int16_t height) {
    if (handle < 0) return IMG_ERR_HANDLE;
    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    ImageSlot& s = img.slot();
    s.disp_x = x;
    s.disp_y = y;
    s.disp_w = width;
    s.disp_h = height;
    draw_image(hdc, handle);
    return 0;
}

int16_t IMG_DIB_TO_DDB(int16_t handle, int16_t width, int16_t height) {
    if (handle < 0) return IMG_ERR_HANDLE;
    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    const HWND active = GetActiveWindow();
    HDC wdc = GetDC(active);
    HDC mem = CreateCompatibleDC(wdc);
    HBITMAP bitmap = (width > 0 && height > 0) ? CreateCompatibleBitmap(wdc, width, height) : 0;
    if (!mem || !bitmap) {
        if (bitmap) DeleteObject(bitmap);
        if (mem) DeleteDC(mem);
        ReleaseDC(active, wdc);
        return IMG_ERR_MEMORY;
    }
    HGDIOBJ old = SelectObject(mem, bitmap);
    ImageSlot& s = img.slot();
    s.disp_x = 0;
    s.disp_y = 0;
    s.disp_w = width;
    s.disp_h = height;
    IMG_BITMAP_PALETTE(handle, mem);
    const DeferredImage later{handle, s.h_dib, s.crop_x, s.crop_y, s.crop_w, s.crop_h, s.rop, width, height};
    if (!draws_in_parts(mem, img.header()) || !gdi::defer_bitmap_drawing(bitmap, mem, later)) draw_image(mem, handle);
    SelectObject(mem, old);
    DeleteDC(mem);
    ReleaseDC(active, wdc);
    return int16_t(bitmap);
}

int16_t IMG_DISPLAY_DDB(HBITMAP bitmap, HDC hdc, int16_t x, int16_t y) {
    HDC mem = CreateCompatibleDC(hdc);
    if (!mem) return 0;
    HGDIOBJ old = SelectObject(mem, bitmap);
    BITMAP bm{};
    if (old && GetObject(bitmap, sizeof bm, &bm)) BitBlt(hdc, x, y, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
    if (old) SelectObject(mem, old);
    DeleteDC(mem);
    return 0;
}

int16_t IMG_CREATE_HANDLE_DDB(HBITMAP bitmap, HPALETTE palette) {
    BITMAP bm{};
    if (!GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return IMG_ERR_NO_BITMAP;
    HGLOBAL hblock = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1068);
    auto* info = static_cast<BITMAPINFO*>(hblock ? GlobalLock(hblock) : nullptr);
    if (!info) {
        if (hblock) GlobalFree(hblock);
        return IMG_ERR_MEMORY;
    }
    HDC dc = GetDC(0);
    HPALETTE old_pal = 0;
    if (palette) {
        old_pal = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
    }
    auto finish = [&](int16_t result) {
        GlobalUnlock(hblock);
        GlobalFree(hblock);
        if (old_pal) SelectPalette(dc, old_pal, FALSE);
        ReleaseDC(0, dc);
        return result;
    };
    current_image = alloc_slot();
    if (current_image < 0) return finish(current_image);
    const int16_t image = current_image;

    // 16- and 32-bit display bitmaps become 24-bit images: the table holds
    // only 1, 4, 8 and 24 bits.
    BITMAPINFOHEADER& h = info->bmiHeader;
    h = dib_header_of(bm);
    const int32_t bits = h.biBitCount;
    GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), nullptr, info, DIB_RGB_COLORS);
    h.biBitCount = WORD(bits);
    h.biClrUsed = 0;
    void* user[2];
    int16_t r = attach_dib(&h, user);
    if (r < 0) {
        free_slot(image);  // the position holds nothing worth keeping
        return finish(r);
    }
    ImageSlot& s = *slot_of(image);
    uint8_t* pixels = s.dib + kHeaderBytes + color_table_bytes(bits);
    const int16_t lines = GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), pixels, info, DIB_RGB_COLORS);
    if (lines == 0) {
        free_slot(image);
        return finish(IMG_ERR_NO_BITMAP);
    }
    GlobalUnlock(s.h_dib);
    s.dib = nullptr;
    return finish(image);
}

int16_t IMG_SAVE_CLIPBOARD(const char* name, HWND owner) {
    if (!OpenClipboard(owner)) return IMG_ERR_NO_BITMAP;
    int16_t result = IMG_ERR_NO_BITMAP;
    if (IsClipboardFormatAvailable(CF_DIB)) {
        if (HGLOBAL dib = HGLOBAL(GetClipboardData(CF_DIB))) result = write_clipboard_dib(name, dib);
    } else if (IsClipboardFormatAvailable(CF_BITMAP)) {
        if (HBITMAP bm = HBITMAP(GetClipboardData(CF_BITMAP))) result = write_clipboard_bitmap(name, bm);
    }
    CloseClipboard();
    return result;
}

}  // extern "C"
