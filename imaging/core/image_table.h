// The image table: per-image records addressed by small integer handles, each
// holding one packed DIB in global memory.
#pragma once
#include <cstdint>
#include "wintypes.h"
#include "dib.h"
#include "velmrn.h"

namespace velmrn {

// One record per image, fields in the order other parts of the library rely on.
struct ImageSlot {
    int16_t disp_x, disp_y, disp_w, disp_h;  // destination of the draw in progress
    // Crop rectangle, top-left origin. Held in 32 bits, as a picture may be
    // wider or taller than 32 767 pixels; the 16-bit exports read and set
    // their low 16 bits.
    int32_t crop_x, crop_y, crop_w, crop_h;
    HGLOBAL h_saved_colors;  // colour table before the first LUT change
    HGLOBAL h_dib;           // the packed DIB, unlocked between calls
    uint32_t rop;            // raster operation for drawing
    HPALETTE h_palette;      // palette of the last IMG_BITMAP_PALETTE
    RGBQUAD* saved_colors;   // locked h_saved_colors, or null
    uint8_t* dib;            // locked h_dib inside a call, else null
    int32_t width, height, row_bytes;
    int16_t dither_row;  // row counter of the 16-colour display dither
};

extern int16_t current_image;
extern int16_t slot_count;

int16_t alloc_slot();
int16_t free_slot(int16_t index);
// Header callback of the readers: fills the current_image slot and allocates its DIB.
int16_t attach_dib(BITMAPINFOHEADER* header, void* user);
// Row callback of the readers: row 0 is the top row of the picture.
int16_t store_row(void* row, void* user, int32_t row_index, int32_t bytes);
// Where store_row would put row `row_index` of `bytes` bytes, so that a reader
// whose rows go to the image table can decode straight into the DIB and skip
// the copy; null when the rows go elsewhere or the row does not fit whole.
uint8_t* stored_row_target(IMG_ROW_CB row_cb, int32_t row_index, int32_t bytes);
// The save side of the same: row `row` (0 the bottom row) of `bytes` bytes
// of a save, read in place from the image when the library's own row
// callback serves the save and the row lies whole in the image, so that a
// writer skips the copy; otherwise fetched into `buffer`.
const uint8_t* save_row(IMG_FETCH_CB fetch, void* user, int32_t row, int32_t bytes, uint8_t* buffer);

// The live record of a handle, or null when the handle names no live image.
ImageSlot* slot_of(int16_t handle);

// Locks an image's DIB for the length of a call and unlocks it on scope exit.
class LockedImage {
public:
    explicit LockedImage(int16_t handle);
    ~LockedImage();
    LockedImage(const LockedImage&) = delete;
    LockedImage& operator=(const LockedImage&) = delete;

    explicit operator bool() const { return slot_ != nullptr && slot_->dib != nullptr; }
    ImageSlot& slot() const { return *slot_; }
    BITMAPINFOHEADER& header() const { return *reinterpret_cast<BITMAPINFOHEADER*>(slot_->dib); }
    RGBQUAD* colors() const { return reinterpret_cast<RGBQUAD*>(slot_->dib + kHeaderBytes); }
    int32_t bits() const { return header().biBitCount; }
    uint8_t* pixels() const { return slot_->dib + kHeaderBytes + color_table_bytes(bits()); }
    // Stored row i (0 = bottom row of the picture).
    uint8_t* stored_row(int32_t i) const { return pixels() + int64_t(i) * slot_->row_bytes; }

private:
    ImageSlot* slot_ = nullptr;
};

// Replaces an image's DIB with a new block (an operation that changes size or
// depth). Takes ownership of new_dib, frees the old block, updates width,
// height and row_bytes from the new header; leaves the new block unlocked.
void replace_dib(int16_t handle, HGLOBAL new_dib);

// Allocates an unlocked packed DIB block for the given size and depth with the
// header filled in and the colour table zeroed; 0 when memory is short.
HGLOBAL new_dib_block(int32_t width, int32_t height, int32_t bits);

// The library's name and date strings, written into every TIFF saved.
extern char name_string[200];
extern char date_string[40];

}  // namespace velmrn
