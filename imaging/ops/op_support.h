// Helpers of the image operations: work buffers in global memory (so the
// memory limit applies), new DIBs built beside the old one and swapped in only
// once complete, and the saved colour table's release.
#pragma once
#include <cstdint>
#include <cstring>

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
    DiffusionRows(const ImageSlot& slot, int32_t width)
        : slot_(slot), stride_((int64_t(width) + 4) * kExpandedValues), work_(uint64_t(stride_) * 2 * sizeof(int16_t)) {
        if (!work_) return;
        memset(work_.data(), 0, size_t(stride_) * 2 * sizeof(int16_t));
        cur = work_.as<int16_t>() + 2 * kExpandedValues;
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

// The first checks of an operation that reduces an image to fewer colours:
// those of every operation, then a 1-bit image has nothing to reduce.
inline int16_t check_reducible(int16_t handle, const LockedImage& img) {
    if (int16_t r = check_image(handle, img)) return r;
    return img.bits() == 1 ? IMG_ERR_UNSUPPORTED : 0;
}

// Puts the finished DIB of a new depth in place: the depth changed, so the
// saved colour table no longer describes the image.
inline int16_t install_new_depth(int16_t handle, const LockedImage& img, NewDib& out) {
    release_saved_colors(img.slot());
    out.install(handle);
    return 0;
}

inline uint8_t clamp255(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

}  // namespace velmrn::ops
