// Rotation by quarter turns, flips and nearest-pixel resizing. Every pixel
// moves exactly at every depth; the colour table and the saved colour table
// stay as they are.
#include <algorithm>
#include <cstring>

#include "op_support.h"
#include "pixels.h"
#include "row_ops.h"

using namespace velmrn;
using namespace velmrn::ops;

namespace {

uint8_t g_bit_reverse[256];
uint8_t g_nibble_swap[256];

void make_byte_tables() {
    static bool made = false;
    if (made) return;
    for (int i = 0; i < 256; ++i) {
        int r = 0;
        for (int b = 0; b < 8; ++b)
            if (i & (1 << b)) r |= 0x80 >> b;
        g_bit_reverse[i] = uint8_t(r);
        g_nibble_swap[i] = uint8_t((i << 4) | (i >> 4));
    }
    made = true;
}

// dst gets the bit string of src moved towards the start by `shift` bits
// (0..7): dst bit j = src bit j + shift, most significant bit first. src has
// one byte more than dst is long.
void shift_bits_left(const uint8_t* src, uint8_t* dst, int64_t bytes, int shift) {
    if (shift == 0) {
        memcpy(dst, src, size_t(bytes));
        return;
    }
    for (int64_t i = 0; i < bytes; ++i) dst[i] = uint8_t((src[i] << shift) | (src[i + 1] >> (8 - shift)));
}

// Mirrors the first `width` pixels of one stored row in place; bits and bytes
// after the last pixel keep their values. buf: room for the row plus one byte.
void mirror_row(uint8_t* row, int32_t width, int32_t bits, uint8_t* buf) {
    switch (bits) {
    case 8:
        std::reverse(row, row + width);
        return;
    case 24:
        for (int64_t l = 0, r = int64_t(width) - 1; l < r; ++l, --r) {
            uint8_t* a = row + 3 * l;
            uint8_t* b = row + 3 * r;
            std::swap(a[0], b[0]);
            std::swap(a[1], b[1]);
            std::swap(a[2], b[2]);
        }
        return;
    default:
        break;
    }
    // 1 and 4 bits: reverse the bytes holding pixels and the pixels within
    // each byte, then slide the result left over the unused tail of the last
    // byte, so a width that is not a whole number of bytes does not shift the row.
    const int per_byte = 8 / bits;
    const int64_t used = (int64_t(width) + per_byte - 1) / per_byte;
    const uint8_t* flip = bits == 1 ? g_bit_reverse : g_nibble_swap;
    for (int64_t i = 0; i < used; ++i) buf[i] = flip[row[used - 1 - i]];
    buf[used] = 0;
    const int spare_bits = int((used * per_byte - width) * bits);
    const int64_t whole = width * int64_t(bits) / 8;
    const uint8_t last = row[used - 1];
    shift_bits_left(buf, row, used, spare_bits);
    if (whole < used) {
        // The last byte: its pixel bits from the mirror, its tail as it was.
        const int keep = int(width * int64_t(bits) - whole * 8);
        const uint8_t pixel_mask = uint8_t(0xFF00 >> keep);
        row[used - 1] = uint8_t((row[used - 1] & pixel_mask) | (last & ~pixel_mask));
    }
}

int16_t flip_x(int16_t h) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    ImageSlot& slot = img.slot();
    WorkBuffer buf(uint64_t(slot.row_bytes) + 10);
    if (!buf) return IMG_ERR_MEMORY;
    make_byte_tables();
    for (int32_t y = 0; y < slot.height; ++y) mirror_row(img.stored_row(y), slot.width, img.bits(), buf.data());
    slot.crop_x = slot.width - slot.crop_x - slot.crop_w;
    return 0;
}

// Top and bottom exchange whole stored rows, in place through one row buffer.
int16_t flip_y(int16_t h) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    ImageSlot& slot = img.slot();
    const size_t rb = size_t(slot.row_bytes);
    WorkBuffer buf(rb + 10);
    if (!buf) return IMG_ERR_MEMORY;
    for (int32_t a = 0, b = slot.height - 1; a < b; ++a, --b) {
        uint8_t* ra = img.stored_row(a);
        uint8_t* rb_ = img.stored_row(b);
        memcpy(buf.data(), ra, rb);
        memcpy(ra, rb_, rb);
        memcpy(rb_, buf.data(), rb);
    }
    slot.crop_y = slot.height - slot.crop_y - slot.crop_h;
    return 0;
}

// A quarter turn in one pass, in tiles so that reads and writes both stay in
// cache. Clockwise: stored (row r, column c) goes to stored (W - 1 - c, r);
// anticlockwise to (c, H - 1 - r).
template <class P>
void turn(const LockedImage& src, NewDib& dst, bool clockwise) {
    const int32_t w = src.slot().width, h = src.slot().height;
    const uint8_t* s0 = src.pixels();
    const int64_t sstride = src.slot().row_bytes;
    constexpr int32_t kTile = P::bits == 24 ? 32 : 64;
    for (int32_t r0 = 0; r0 < h; r0 += kTile) {
        const int32_t r1 = std::min(h, r0 + kTile);
        for (int32_t c0 = 0; c0 < w; c0 += kTile) {
            const int32_t c1 = std::min(w, c0 + kTile);
            for (int32_t c = c0; c < c1; ++c) {
                uint8_t* drow = dst.stored_row(clockwise ? w - 1 - c : c);
                for (int32_t r = r0; r < r1; ++r) P::set(drow, clockwise ? r : h - 1 - r, P::get(s0 + r * sstride, c));
            }
        }
    }
}

// 8 and 24 bits: a strip of source columns at a time, walking down the source
// rows, so each destination row of the strip is written front to back.
template <int B>
void turn_bytes(const LockedImage& src, NewDib& dst, bool clockwise) {
    const int32_t w = src.slot().width, h = src.slot().height;
    const uint8_t* s0 = src.pixels();
    const int64_t sstride = src.slot().row_bytes;
    constexpr int32_t kStrip = 16;
    for (int32_t c0 = 0; c0 < w; c0 += kStrip) {
        const int32_t n = std::min(kStrip, w - c0);
        uint8_t* drows[kStrip];
        for (int32_t k = 0; k < n; ++k) drows[k] = dst.stored_row(clockwise ? w - 1 - (c0 + k) : c0 + k);
        const uint8_t* s = s0 + int64_t(c0) * B;
        int64_t dc = clockwise ? 0 : int64_t(h - 1) * B;
        const int64_t dstep = clockwise ? B : -B;
        for (int32_t r = 0; r < h; ++r, s += sstride, dc += dstep) {
            if (n == kStrip) {
                for (int32_t k = 0; k < kStrip; ++k) memcpy(drows[k] + dc, s + ptrdiff_t(k) * B, B);
            } else {
                for (int32_t k = 0; k < n; ++k) memcpy(drows[k] + dc, s + ptrdiff_t(k) * B, B);
            }
        }
    }
}

int16_t quarter_turn(int16_t h, bool clockwise) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    ImageSlot& slot = img.slot();
    const int32_t w = slot.width, ht = slot.height;
    NewDib out(img, ht, w, img.bits());
    if (!out) return IMG_ERR_MEMORY;
    switch (img.bits()) {
    case 8:
        turn_bytes<1>(img, out, clockwise);
        break;
    case 24:
        turn_bytes<3>(img, out, clockwise);
        break;
    default:
        with_pixels(img.bits(), [&]<class P>() { turn<P>(img, out, clockwise); });
    }
    // The crop rectangle turns with the picture (new width ht, height w).
    const int32_t cx = slot.crop_x, cy = slot.crop_y, cw = slot.crop_w, ch = slot.crop_h;
    slot.disp_w = int16_t(ch);
    slot.disp_h = int16_t(cw);
    slot.crop_w = ch;
    slot.crop_h = cw;
    if (clockwise) {
        slot.crop_x = ht - cy - ch;
        slot.crop_y = cx;
    } else {
        slot.crop_x = cy;
        slot.crop_y = w - cx - cw;
    }
    out.install(h);
    return 0;
}

template <class P>
void sample_row(const uint8_t* src, uint8_t* dst, int64_t step_x, int32_t width) {
    int64_t at = 0;
    for (int32_t x = 0; x < width; ++x, at += step_x) P::set(dst, x, P::get(src, at >> 8));
}

template <>
void sample_row<Pixels8>(const uint8_t* src, uint8_t* dst, int64_t step_x, int32_t width) {
    int64_t at = 0;
    for (int32_t x = 0; x < width; ++x, at += step_x) dst[x] = src[at >> 8];
}

template <>
void sample_row<Pixels24>(const uint8_t* src, uint8_t* dst, int64_t step_x, int32_t width) {
    int64_t at = 0;
    for (int32_t x = 0; x < width; ++x, at += step_x, dst += 3) {
        const uint8_t* p = src + 3 * (at >> 8);
        dst[0] = p[0];
        dst[1] = p[1];
        dst[2] = p[2];
    }
}

int16_t resize(int16_t h, int32_t new_w, int32_t new_h) {
    LockedImage img(h);
    if (int16_t r = check_image(h, img)) return r;
    // A size of zero or less describes no image.
    if (new_w <= 0 || new_h <= 0) return IMG_ERR_UNSUPPORTED;
    ImageSlot& slot = img.slot();
    const int32_t bits = img.bits();
    const int32_t w = slot.width, ht = slot.height;
    const int64_t step_x = resize_step_x(w, new_w, bits);
    NewDib out(img, new_w, new_h, bits);
    if (!out) return IMG_ERR_MEMORY;
    int64_t previous = -1;
    for (int32_t i = 0; i < new_h; ++i) {
        const int32_t from = resize_source_row(ht, new_h, i);
        uint8_t* dst = out.stored_row(i);
        if (from == previous) {
            memcpy(dst, out.stored_row(i - 1), size_t(out.row_bytes()));
            continue;
        }
        previous = from;
        resize_row(img.stored_row(from), w, bits, new_w, step_x, dst);
    }
    slot.disp_w = int16_t(new_w);
    slot.disp_h = int16_t(new_h);
    slot.crop_x = slot.crop_y = 0;
    slot.crop_w = new_w;
    slot.crop_h = new_h;
    out.install(h);
    return 0;
}

}  // namespace

namespace velmrn::ops {

int64_t resize_step_x(int32_t width, int32_t new_width, int32_t bits) {
    const int64_t step = int64_t(256) * width / new_width;
    return bits == 4 ? step & ~int64_t(1) : step;
}

int32_t resize_source_row(int32_t height, int32_t new_height, int32_t row) {
    const int64_t step_y = int64_t(256) * height / new_height;
    return int32_t(row * step_y / 256);
}

void resize_row(const uint8_t* src, int32_t width, int32_t bits, int32_t new_width, int64_t step_x, uint8_t* dst) {
    if (new_width == width && step_x == 256) {
        memcpy(dst, src, size_t(row_bytes(width, bits)));
        return;
    }
    with_pixels(bits, [&]<class P>() { sample_row<P>(src, dst, step_x, new_width); });
}

}  // namespace velmrn::ops

extern "C" {

int16_t IMG_FLIP_BITMAPX(int16_t h) { return flip_x(h); }
int16_t IMG_FLIP_BITMAPY(int16_t h) { return flip_y(h); }

// Quarter turns clockwise (90), half turns (180) and anticlockwise quarter
// turns (270). Any other angle is refused rather than leaving the image
// mirrored about its diagonal.
int16_t IMG_ROTATE_BITMAP(int16_t h, int16_t angle) {
    if (!slot_of(h)) return IMG_ERR_HANDLE;
    switch (angle) {
    case 90:
        return quarter_turn(h, true);
    case 270:
        return quarter_turn(h, false);
    case 180: {
        int16_t r = flip_x(h);
        return r < 0 ? r : flip_y(h);
    }
    default:
        return IMG_ERR_UNSUPPORTED;
    }
}

int16_t IMG_RESIZE_BITMAP(int16_t h, int16_t width, int16_t height) { return resize(h, width, height); }

int16_t IMGLOW_RESIZE_HEADER(const void* header, int32_t width, int32_t height, void* resized_header) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(header);
    if (!h || !resized_header || !supported_depth(h->biBitCount) || width <= 0 || height <= 0)
        return IMG_ERR_UNSUPPORTED;
    memcpy(resized_header, h, size_t(kHeaderBytes) + color_table_bytes(h->biBitCount));
    auto* out = static_cast<BITMAPINFOHEADER*>(resized_header);
    out->biWidth = width;
    out->biHeight = height;
    out->biSizeImage = DWORD(int64_t(row_bytes(width, h->biBitCount)) * height);
    return 0;
}

int32_t IMGLOW_RESIZE_SOURCE_ROW(const void* header, int32_t height, int32_t row) {
    return resize_source_row(static_cast<const BITMAPINFOHEADER*>(header)->biHeight, height, row);
}

int16_t IMGLOW_RESIZE_ROW(const void* header, int32_t width, const void* row, void* resized_row) {
    const auto* h = static_cast<const BITMAPINFOHEADER*>(header);
    const int32_t bits = h->biBitCount;
    resize_row(static_cast<const uint8_t*>(row), h->biWidth, bits, width, resize_step_x(h->biWidth, width, bits),
               static_cast<uint8_t*>(resized_row));
    return 0;
}

}  // extern "C"
