// The image table and the exports that make, inspect and release images.
#include "image_table.h"

#include <cstring>

#include "gdi.h"
#include "kernel.h"
#include "velmrn.h"

namespace velmrn {

// The slot that attach_dib and store_row fill, since neither is given a handle. After a failed
// allocation or load it holds the negative error code, which slot_of turns into null.
int16_t current_image = 0;
// Positions in use counted up to the last live image, free holes below it included, so it is not
// the number of images.
int16_t slot_count = 0;

char name_string[200] = "VELMRN imaging library (c) 1992 Velmoran Software. All rights reserved.";
char date_string[40] = "11-24-1992";

namespace {

HLOCAL g_table_handle = 0;
// Locked view of g_table_handle, null while no image exists. It must be fetched again after each
// reallocation because the block may move.
ImageSlot** g_table = nullptr;
// The table holds pointers to the slots, not the slots themselves.
constexpr size_t kEntryBytes = sizeof(ImageSlot*);  // NOLINT(bugprone-sizeof-expression): a pointer's size is meant

// The header address the readers hand to attach_dib, kept in the user block.
void set_user_header(void* user, BITMAPINFOHEADER* header) {
    const auto address = reinterpret_cast<uintptr_t>(header);
    // Copied bytewise, so the user block needs no alignment, only room for one pointer.
    memcpy(user, &address, sizeof address);
}

}  // namespace

ImageSlot* slot_of(int16_t handle) {
    if (handle < 0 || handle >= slot_count || !g_table) return nullptr;
    return g_table[handle];
}

// Takes the lowest free position, or adds one at the end, and returns it as the handle. The record
// comes zeroed and without a DIB; attach_dib supplies that.
int16_t alloc_slot() {
    int16_t index = -1;
    if (slot_count == 0) {
        g_table_handle = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, 2 * kEntryBytes);
        if (!g_table_handle) return IMG_ERR_MEMORY;
        g_table = static_cast<ImageSlot**>(LocalLock(g_table_handle));
        index = 0;
        slot_count = 1;
    } else {
        for (int16_t i = 0; i < slot_count; ++i)
            if (!g_table[i]) {
                index = i;
                break;
            }
        if (index < 0) {
            // Handles are non-negative 16-bit numbers, so the table stops growing here, with 32766
            // as the highest handle.
            if (slot_count == INT16_MAX) return IMG_ERR_MEMORY;
            LocalUnlock(g_table_handle);
            HLOCAL grown =
                LocalReAlloc(g_table_handle, UINT((slot_count + 2) * kEntryBytes), LMEM_MOVEABLE | LMEM_ZEROINIT);
            // Locked again before the result is tested: a failed reallocation leaves the old block
            // in place, and the existing images still need a valid g_table.
            g_table = static_cast<ImageSlot**>(LocalLock(g_table_handle));
            if (!grown) return IMG_ERR_MEMORY;
            g_table[slot_count] = nullptr;
            g_table[slot_count + 1] = nullptr;
            // With one image in the table, growth makes room for three entries, clears entries 1
            // and 2, returns 1 and leaves slot_count at 2.
            index = slot_count++;
        }
    }
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE | GMEM_ZEROINIT, sizeof(ImageSlot));
    // This lock is held until free_slot, because g_table keeps the raw address and a discardable
    // block must not move or vanish under it.
    ImageSlot* slot = h ? static_cast<ImageSlot*>(GlobalLock(h)) : nullptr;
    if (!slot) {
        if (h) GlobalFree(h);
        if (index == slot_count - 1) free_slot(index);  // gives back a position that holds nothing
        return IMG_ERR_MEMORY;
    }
    g_table[index] = slot;
    return index;
}

// Releases all that a record owns, then trims the table. With images 0, 1 and 2, freeing 1 leaves
// a hole and slot_count at 3; freeing 2 next drops it to 1. Index -1 gives the memory error, while
// other positions outside the table, and empty ones, give 0.
int16_t free_slot(int16_t index) {
    if (index == -1) return IMG_ERR_MEMORY;
    if (index < 0 || index >= slot_count) return 0;
    ImageSlot* slot = g_table[index];
    if (slot) {
        // Must come before the DIB is freed, as bitmaps still waiting to be drawn read their
        // pixels from it.
        gdi::complete_deferred_bitmaps();
        if (slot->h_saved_colors) {
            GlobalUnlock(slot->h_saved_colors);
            GlobalFree(slot->h_saved_colors);
        }
        if (slot->h_dib) {
            // GlobalUnlock returns nonzero while locks remain, so this drops every lock, however
            // deeply calls have nested.
            while (GlobalUnlock(slot->h_dib)) {
            }
            GlobalFree(slot->h_dib);
        }
        if (slot->h_palette) DeleteObject(slot->h_palette);
        // Only the address was stored, so the handle is looked up from it.
        HGLOBAL h = GlobalHandle(slot);
        GlobalUnlock(h);
        GlobalFree(h);
        g_table[index] = nullptr;
    }
    // Trailing free positions are dropped; when none is left the table goes.
    while (slot_count > 0 && !g_table[slot_count - 1]) --slot_count;
    if (slot_count == 0) {
        LocalUnlock(g_table_handle);
        LocalFree(g_table_handle);
        g_table_handle = 0;
        g_table = nullptr;
    }
    return 0;
}

HGLOBAL new_dib_block(int32_t width, int32_t height, int32_t bits) {
    BITMAPINFOHEADER h;
    uint64_t bytes = dib_block_bytes(width, height, bits);
    // A size of 0 from dib_block_bytes means there is no usable block size, so nothing is
    // allocated.
    if (!make_header(h, width, height, bits) || bytes == 0) return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(bytes));
    if (!block) return 0;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    memcpy(p, &h, sizeof h);
    GlobalUnlock(block);
    return block;
}

// Leaves the new DIB locked with slot->dib set, so that store_row can write to it; whoever started
// the load unlocks it at the end. Returns 1 on success. On failure the slot stays allocated and
// the caller must free it.
int16_t attach_dib(BITMAPINFOHEADER* header, void* user) {
    set_user_header(user, header);
    ImageSlot* slot = slot_of(current_image);
    if (!slot) return IMG_ERR_HANDLE;
    const int32_t bits = header->biBitCount;
    if (!supported_depth(bits) || header->biWidth <= 0 || header->biHeight <= 0) return IMG_ERR_UNSUPPORTED;
    slot->crop_x = slot->crop_y = 0;
    slot->rop = 0x00CC0020;  // SRCCOPY
    // Handles are overwritten without being freed, so the slot must be a fresh one that owns
    // nothing yet.
    slot->h_saved_colors = 0;
    slot->saved_colors = nullptr;
    slot->h_palette = 0;
    slot->dither_row = 0;
    slot->row_bytes = row_bytes(header->biWidth, bits);
    slot->width = header->biWidth;
    slot->height = header->biHeight;
    slot->crop_w = header->biWidth;
    slot->crop_h = header->biHeight;
    uint64_t bytes = dib_block_bytes(header->biWidth, header->biHeight, bits);
    // Zero-filled, so rows a damaged file never delivers come out black
    // (colour index 0) every time rather than as stale memory.
    HGLOBAL h = bytes ? GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(bytes)) : 0;
    uint8_t* dib = h ? static_cast<uint8_t*>(GlobalLock(h)) : nullptr;
    if (!dib) {
        if (h) GlobalFree(h);
        slot->h_dib = 0;
        slot->dib = nullptr;
        return IMG_ERR_MEMORY;
    }
    slot->h_dib = h;
    slot->dib = dib;
    const int32_t head = kHeaderBytes + color_table_bytes(bits);
    memcpy(dib, header, kHeaderBytes);
    // The colours start after the source header's own size but are stored right after 40 bytes:
    // with a biSize of 108 they move from offset 108 to 40. The full table for the depth is
    // copied, so the caller's buffer must hold that much even if fewer colours are used.
    memcpy(dib + kHeaderBytes, reinterpret_cast<uint8_t*>(header) + header->biSize, size_t(head - kHeaderBytes));
    auto* stored = reinterpret_cast<BITMAPINFOHEADER*>(dib);
    // The stored header must describe the block as it now is: a 40-byte header, uncompressed rows
    // and, with biClrUsed 0, a full colour table.
    stored->biSize = kHeaderBytes;
    stored->biCompression = BI_RGB;
    stored->biClrUsed = 0;
    stored->biSizeImage = DWORD(int64_t(slot->row_bytes) * slot->height);
    return 1;
}

namespace {

// Readers count rows from the top while the DIB stores the bottom row first. In a picture 3 rows
// high, row 0 lies 2 * row_bytes into the pixels and row 2 at their start.
uint8_t* loading_row(const ImageSlot& slot, int32_t row_index) {
    auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(slot.dib);
    return slot.dib + kHeaderBytes + color_table_bytes(h->biBitCount) +
           int64_t(slot.height - 1 - row_index) * slot.row_bytes;
}

}  // namespace

int16_t store_row(void* row, void*, int32_t row_index, int32_t bytes) {
    ImageSlot* slot = slot_of(current_image);
    if (!slot || !slot->dib || row_index < 0 || row_index >= slot->height) return IMG_ERR_FORMAT;
    // A longer row is cut to the stored width; a shorter one leaves the rest of its row at zero.
    if (bytes > slot->row_bytes) bytes = slot->row_bytes;
    if (bytes <= 0) return 0;
    memcpy(loading_row(*slot, row_index), row, size_t(bytes));
    return 0;
}

uint8_t* stored_row_target(IMG_ROW_CB row_cb, int32_t row_index, int32_t bytes) {
    if (row_cb != store_row) return nullptr;
    ImageSlot* slot = slot_of(current_image);
    // The length must match exactly, because a reader given this address writes the whole row
    // itself, without the clipping store_row does.
    if (!slot || !slot->dib || row_index < 0 || row_index >= slot->height || bytes != slot->row_bytes) return nullptr;
    return loading_row(*slot, row_index);
}

LockedImage::LockedImage(int16_t handle) : slot_(slot_of(handle)) {
    if (!slot_ || !slot_->h_dib) {
        slot_ = nullptr;
        return;
    }
    // Device bitmaps still to be drawn from an image are drawn before a
    // call may change it.
    gdi::complete_deferred_bitmaps();
    slot_->dib = static_cast<uint8_t*>(GlobalLock(slot_->h_dib));
    // A null slot_ makes the object test false and turns the destructor into a no-op.
    if (!slot_->dib) slot_ = nullptr;
}

LockedImage::~LockedImage() {
    // Only the last unlock clears the address. When two scopes hold the same image, the inner one
    // ends with a lock remaining, and dib stays valid for the outer.
    if (slot_ && slot_->h_dib && !GlobalUnlock(slot_->h_dib)) slot_->dib = nullptr;
}

// The crop rectangle is left as it was. Addresses taken from the old block, such as pixels() or
// colors(), are invalid afterwards and must be fetched again.
void replace_dib(int16_t handle, HGLOBAL new_dib) {
    ImageSlot* slot = slot_of(handle);
    if (!slot) {
        GlobalFree(new_dib);
        return;
    }
    gdi::complete_deferred_bitmaps();
    // Keep the lock depth of the old block so LockedImage scopes stay balanced.
    int locks = 0;
    if (slot->h_dib) {
        while (GlobalUnlock(slot->h_dib)) ++locks;
        // The loop above does not count the unlock that reached zero, so a set dib adds it. Two
        // locks give 1 + 1 = 2; an unlocked block gives 0.
        if (slot->dib) ++locks;
        GlobalFree(slot->h_dib);
    }
    slot->h_dib = new_dib;
    slot->dib = nullptr;
    for (int i = 0; i < locks; ++i) slot->dib = static_cast<uint8_t*>(GlobalLock(new_dib));
    // A lock of its own, since the block may have none at this point; it is paired with the unlock
    // below.
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(new_dib));
    slot->width = h->biWidth;
    slot->height = h->biHeight;
    slot->row_bytes = row_bytes(h->biWidth, h->biBitCount);
    GlobalUnlock(new_dib);
}

}  // namespace velmrn

using namespace velmrn;

extern "C" {

// Copies the caller's packed DIB into a new image and returns its handle; the source stays the
// caller's.
int16_t IMG_CREATE_HANDLE(const void* packed_dib) {
    auto* src = static_cast<const BITMAPINFOHEADER*>(packed_dib);
    if (!src) return IMG_ERR_UNSUPPORTED;
    // A block of the caller's (a clipboard DIB is outside input) that is too
    // short for its header, or for what its header declares, is refused
    // rather than read past its end.
    const uint8_t* start;
    DWORD size;
    const bool bounded = kernel::global_block_extent(packed_dib, &start, &size);
    // The address may lie inside its block: 100 bytes into a block of 1000 leaves room for 900.
    const uint64_t room = bounded ? size - uint64_t(static_cast<const uint8_t*>(packed_dib) - start) : UINT64_MAX;
    // Tested before any header field is read.
    if (room < kHeaderBytes) return IMG_ERR_FORMAT;
    if (src->biSize != kHeaderBytes || !supported_depth(src->biBitCount) || src->biCompression != BI_RGB)
        return IMG_ERR_UNSUPPORTED;
    // Summed in 64 bits so large dimensions cannot wrap. A height of zero or less counts as no
    // rows here and is refused later by attach_dib.
    uint64_t need =
        uint64_t(kHeaderBytes) + color_table_bytes(src->biBitCount) +
        uint64_t(row_bytes(src->biWidth, src->biBitCount)) * uint64_t(src->biHeight > 0 ? src->biHeight : 0);
    if (need > room) return IMG_ERR_FORMAT;
    // Set before attach_dib runs, which finds its slot through this variable.
    current_image = alloc_slot();
    if (current_image < 0) return current_image;
    // attach_dib reads the header it is given; copy it so the caller's
    // stray biSize or biClrUsed cannot change what is read.
    uint8_t head[kMaxHeaderAndColors];
    const int32_t head_bytes = kHeaderBytes + color_table_bytes(src->biBitCount);
    memcpy(head, src, size_t(head_bytes));
    void* user[2];
    int16_t r = attach_dib(reinterpret_cast<BITMAPINFOHEADER*>(head), user);
    if (r < 0) {
        free_slot(current_image);
        return r;
    }
    ImageSlot* slot = slot_of(current_image);
    const uint8_t* bits = static_cast<const uint8_t*>(packed_dib) + head_bytes;
    memcpy(slot->dib + head_bytes, bits, size_t(int64_t(slot->row_bytes) * slot->height));
    GlobalUnlock(slot->h_dib);
    slot->dib = nullptr;
    return current_image;
}

int16_t IMG_DELETE_BITMAP(int16_t h) {
    // Checked here because free_slot answers 0 for a handle that names no image.
    if (!slot_of(h)) return IMG_ERR_HANDLE;
    return free_slot(h);
}

int16_t IMG_BITMAP_INFO(int16_t h, int16_t* width, int16_t* height, int16_t* bits) {
    LockedImage img(h);
    if (!img) return IMG_ERR_HANDLE;
    if (width) *width = int16_t(img.header().biWidth);
    if (height) *height = int16_t(img.header().biHeight);
    if (bits) *bits = int16_t(img.bits());
    return int16_t(img.slot().h_dib);
}

// The values are stored as given, replacing the whole-picture rectangle that attach_dib set.
int16_t IMG_SET_CROPRECT(int16_t h, int16_t x, int16_t y, int16_t w, int16_t hgt) {
    ImageSlot* s = slot_of(h);
    if (!s) return IMG_ERR_HANDLE;
    s->crop_x = x;
    s->crop_y = y;
    s->crop_w = w;
    s->crop_h = hgt;
    return 0;
}

int16_t IMG_GET_CROPRECT(int16_t h, int16_t* x, int16_t* y, int16_t* w, int16_t* hgt) {
    ImageSlot* s = slot_of(h);
    if (!s) return IMG_ERR_HANDLE;
    // Only the low 16 bits fit, so a crop_x of 40000 reads back as -25536.
    if (x) *x = int16_t(s->crop_x);
    if (y) *y = int16_t(s->crop_y);
    if (w) *w = int16_t(s->crop_w);
    if (hgt) *hgt = int16_t(s->crop_h);
    return 0;
}

int16_t IMGLOW_GET_BITMAP_HEADER(int16_t h, void* buffer) {
    LockedImage img(h);
    if (!img) return IMG_ERR_HANDLE;
    // The buffer must hold 40 bytes plus the full colour table for the image's depth.
    memcpy(buffer, img.slot().dib, size_t(kHeaderBytes) + color_table_bytes(img.bits()));
    return 0;
}

int16_t IMGLOW_GET_BITMAP_NAME(char* name, char* date) {
    // The whole arrays are copied whatever the text length, so the buffers need 200 bytes for the
    // name and 40 for the date.
    if (name) memcpy(name, name_string, sizeof name_string);
    if (date) memcpy(date, date_string, sizeof date_string);
    return 0;
}

int16_t IMGLOW_SET_BITMAP_NAME(const char* name, const char* date) {
    // Bounded copies through a buffer: an overlong text is cut, never run
    // past the strings, and the strings may be given back to themselves.
    auto set = [](char* dst, size_t cap, const char* src) {
        // A null argument leaves that string unchanged.
        if (!src) return;
        char tmp[200];
        // Leaves one byte for the terminator: at most 199 characters of a name and 39 of a date
        // are kept.
        size_t n = strnlen(src, cap - 1);
        memcpy(tmp, src, n);
        memcpy(dst, tmp, n);
        dst[n] = 0;
    };
    set(name_string, sizeof name_string, name);
    set(date_string, sizeof date_string, date);
    return 0;
}

}  // extern "C"
