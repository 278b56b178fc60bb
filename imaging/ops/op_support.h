// Helpers of the image operations: work buffers in global memory (so the
// memory limit applies), new DIBs built beside the old one and swapped in only
// once complete, and the saved colour table's release.
#pragma once
#include <cstdint>
#include <cstring>

#include "codec.h"
#include "image_table.h"
#include "kernel.h"
#include "ops.h"
#include "velmrn.h"

namespace velmrn::ops {

// A locked global block for the length of one operation.
class WorkBuffer {
public:
    explicit WorkBuffer(uint64_t bytes) {
        if (bytes > UINT32_MAX - 16) return;
        h_ = GlobalAlloc(GMEM_MOVEABLE, DWORD(bytes ? bytes : 1));
        if (h_) p_ = static_cast<uint8_t*>(GlobalLock(h_));
    }
    ~WorkBuffer() {
        if (h_) {
            GlobalUnlock(h_);
            GlobalFree(h_);
        }
    }
    WorkBuffer(const WorkBuffer&) = delete;
    WorkBuffer& operator=(const WorkBuffer&) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    uint8_t* data() const { return p_; }
    template <class T>
    T* as() const {
        return reinterpret_cast<T*>(p_);
    }

private:
    HGLOBAL h_ = 0;
    uint8_t* p_ = nullptr;
};

// The two rows of expanded colour values that a diffusion carrying its error
// one row down works on, with two pixels of margin each side: `cur` is the
// stored row being quantised, `next` the row below it.
class DiffusionRows {
public:
    explicit DiffusionRows(const ImageSlot& slot)
        : slot_(slot),
          stride_((int64_t(slot.width) + 4) * kExpandedValues),
          work_(uint64_t(stride_) * 2 * sizeof(int16_t)) {
        if (!work_) return;
        memset(work_.data(), 0, size_t(stride_) * 2 * sizeof(int16_t));
        cur = work_.as<int16_t>() + ptrdiff_t(2) * kExpandedValues;
        next = cur + stride_;
        expand_color_row(slot_, 0, cur);
        expand_color_row(slot_, 1, next);
    }
    explicit operator bool() const { return bool(work_); }
    // After stored row y: the row below becomes current and row y + 2 is
    // expanded below it (beyond the last row, the margin stays zero).
    void advance(int32_t y) {
        int16_t* t = cur;
        cur = next;
        next = t;
        expand_color_row(slot_, y + 2, next);
    }
    int16_t* cur = nullptr;
    int16_t* next = nullptr;

private:
    const ImageSlot& slot_;
    int64_t stride_;
    WorkBuffer work_;
};

// The work state of a diffusion over two rows of expanded values.
inline DiffusionRows diffusion_rows(const ImageSlot& slot) { return DiffusionRows(slot); }

// The DIB that will replace an image's: its header is a copy of the old one
// with the new size and depth, its colour table a copy of the old one when
// the depth is unchanged (zero otherwise). Freed unless handed over.
class NewDib {
public:
    NewDib(const LockedImage& from, int32_t width, int32_t height, int32_t bits) {
        h_ = new_dib_block(width, height, bits);
        if (!h_) return;
        p_ = static_cast<uint8_t*>(GlobalLock(h_));
        if (!p_) return;
        auto* head = reinterpret_cast<BITMAPINFOHEADER*>(p_);
        const DWORD size_image = head->biSizeImage;
        memcpy(p_, from.slot().dib, kHeaderBytes);
        head->biWidth = width;
        head->biHeight = height;
        head->biBitCount = WORD(bits);
        head->biSizeImage = size_image;
        if (bits == from.bits()) memcpy(colors(), from.colors(), size_t(color_table_bytes(bits)));
        row_bytes_ = velmrn::row_bytes(width, bits);
    }
    ~NewDib() {
        if (h_) {
            if (p_) GlobalUnlock(h_);
            GlobalFree(h_);
        }
    }
    NewDib(const NewDib&) = delete;
    NewDib& operator=(const NewDib&) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    BITMAPINFOHEADER& header() const { return *reinterpret_cast<BITMAPINFOHEADER*>(p_); }
    RGBQUAD* colors() const { return reinterpret_cast<RGBQUAD*>(p_ + kHeaderBytes); }
    uint8_t* pixels() const { return p_ + kHeaderBytes + color_table_bytes(header().biBitCount); }
    uint8_t* stored_row(int32_t i) const { return pixels() + int64_t(i) * row_bytes_; }
    int32_t row_bytes() const { return row_bytes_; }
    // Hands the block over to the image (replace_dib); width, height and
    // row_bytes of the slot follow the new header.
    void install(int16_t handle) {
        GlobalUnlock(h_);
        p_ = nullptr;
        HGLOBAL h = h_;
        h_ = 0;
        replace_dib(handle, h);
    }

private:
    HGLOBAL h_ = 0;
    uint8_t* p_ = nullptr;
    int32_t row_bytes_ = 0;
};

// An operation that changes the depth releases the colour table that the
// first brightness or contrast change saved, so the next one saves afresh.
inline void release_saved_colors(ImageSlot& slot) {
    if (slot.h_saved_colors) {
        GlobalUnlock(slot.h_saved_colors);
        GlobalFree(slot.h_saved_colors);
    }
    slot.h_saved_colors = 0;
    slot.saved_colors = nullptr;
}

// The first checks of every operation: a handle that names no live image is
// refused before anything is touched; a DIB that cannot be locked is short memory.
inline int16_t check_image(int16_t handle, const LockedImage& img) {
    if (!slot_of(handle)) return IMG_ERR_HANDLE;
    if (!img) return IMG_ERR_MEMORY;
    return 0;
}

// Puts the finished DIB of a new depth in place: the depth changed, so the
// saved colour table no longer describes the image.
inline int16_t install_new_depth(int16_t handle, const LockedImage& img, NewDib& out) {
    release_saved_colors(img.slot());
    out.install(handle);
    return 0;
}

// What an operation that lowers the depth makes: the bits per pixel and the
// fixed colour table written at them (the 1-bit table is black and white
// whatever the kind).
struct Depth {
    int32_t bits;
    PaletteKind palette;
};

// The frame of an operation that lowers an image's depth to a fixed colour
// table. A handle that names no image, an unlockable DIB and a 1-bit image are
// refused before anything is made; then the work state of the method
// (`make_work(slot)`, false when memory is short) and the new DIB are made,
// `fill(img, work, out)` writes the new DIB's rows, and the new DIB replaces
// the old one.
template <class MakeWork, class Fill>
int16_t lower_depth(int16_t handle, Depth to, MakeWork make_work, Fill fill) {
    LockedImage img(handle);
    if (int16_t r = check_image(handle, img)) return r;
    if (img.bits() == 1) return IMG_ERR_UNSUPPORTED;
    auto work = make_work(img.slot());
    NewDib out(img, img.slot().width, img.slot().height, to.bits);
    if (!work || !out) return IMG_ERR_MEMORY;
    standard_palette(out.colors(), to.bits, to.palette);
    fill(img, work, out);
    return install_new_depth(handle, img, out);
}

// Burkes error diffusion of one quantised pixel at `p` in the current row,
// `below` the same pixel in the next: for blue, green and red apart, the error
// E = accumulated value - level of the chosen entry goes E >> 2 and E >> 3 to
// the next two pixels ahead (`ahead` cells apart, negative on a row scanned
// right to left) and E >> 4, E >> 3, E >> 2, E >> 3, E >> 4 to the five below.
// The shifts are arithmetic, so the shares round toward minus infinity.
inline void burkes_spread(int16_t* p, int16_t* below, const int chosen[3], int32_t ahead) {
    const int32_t a1 = ahead, a2 = 2 * ahead;
    for (int c = 0; c < 3; ++c) {
        const int e = p[c] - chosen[c];
        const int16_t s2 = int16_t(e >> 2), s3 = int16_t(e >> 3), s4 = int16_t(e >> 4);
        p[c + a1] = int16_t(p[c + a1] + s2);
        p[c + a2] = int16_t(p[c + a2] + s3);
        below[c - a2] = int16_t(below[c - a2] + s4);
        below[c - a1] = int16_t(below[c - a1] + s3);
        below[c] = int16_t(below[c] + s2);
        below[c + a1] = int16_t(below[c + a1] + s3);
        below[c + a2] = int16_t(below[c + a2] + s4);
    }
}

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace velmrn::ops
