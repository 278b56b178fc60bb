/*
 * Turns one byte string into a series of library calls and frees what they hand back. Inputs are
 * first copied into a movable global block, since the library takes its data through such handles
 * or through pointers locked from them. Reading and saving treat the bytes as a file image.
 * Clipping takes four 16-bit numbers off the front and treats the rest as a packed DIB. Results
 * are ignored except to decide what to release or whether to go on.
 */
#include "harnesses.h"

#include <cstring>

#include "gdi.h"
#include "kernel.h"
#include "packed_dib.h"
#include "user.h"
#include "velmrn.h"

namespace fuzzing {

namespace {

HGLOBAL block_of(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(size));
    if (block && size) memcpy(GlobalLock(block), data, size), GlobalUnlock(block);
    return block;
}

// Little-endian and signed: bytes F0 FF give 0xFFF0, which is -16, so coordinates can also be
// negative.
int16_t s16(const uint8_t* p) { return int16_t(p[0] | p[1] << 8); }

// A small 8-bit DIB for the clip routines to merge the input with.
HGLOBAL base_dib() {
    static uint8_t dib[40 + 1024 + 16 * 16];
    BITMAPINFOHEADER h{40, 16, 16, 1, 8, 0, 256, 0, 0, 0, 0};
    memcpy(dib, &h, 40);
    // The fourth byte of each colour stays zero because the array is static.
    for (int i = 0; i < 256; ++i) dib[40 + 4 * i] = dib[41 + 4 * i] = dib[42 + 4 * i] = uint8_t(i);
    for (int i = 0; i < 256; ++i) dib[1064 + i] = uint8_t(i);
    return block_of(dib, sizeof dib);
}

}  // namespace

void set_up() {
    kernel::set_memory_limit(uint64_t(256) << 20);
    IMGLOW_SET_PICTURE_LIMIT("16M");
}

void read_one(const uint8_t* data, size_t size) {
    HGLOBAL block = block_of(data, size);
    if (!block) return;
    void* p = GlobalLock(block);
    for (int16_t page : {0, 1}) {
        int16_t image = IMG_DECOMPRESS_BITMAP_MEM(p, page);
        // Zero is a valid image handle; only negative values are errors.
        if (image >= 0) IMG_DELETE_BITMAP(image);
    }
    GlobalUnlock(block);
    GlobalFree(block);
}

void save_one(const uint8_t* data, size_t size) {
    HGLOBAL in = block_of(data, size);
    if (!in) return;
    const int16_t image = IMG_DECOMPRESS_BITMAP_MEM(GlobalLock(in), 0);
    GlobalUnlock(in);
    GlobalFree(in);
    if (image < 0) return;
    uint8_t header[1064];
    IMGLOW_GET_BITMAP_HEADER(image, header);
    BITMAPINFOHEADER h;
    memcpy(&h, header, sizeof h);
    // Saving is quick only for small pictures; larger ones add nothing new.
    const uint64_t bytes = uint64_t(h.biWidth) * uint64_t(h.biHeight) * 3;
    // Three bytes a pixel against 1 MiB: 591 x 591 needs 1,047,843 bytes and is saved, 592 x 592
    // needs 1,051,392 and is not.
    if (bytes <= (uint64_t(1) << 20)) {
        IMG_FORMAT_INFO f;
        for (int16_t i = 0; IMGLOW_GET_FORMAT(i, &f) == 0; ++i) {
            if (!f.written_depths) continue;
            // Room for the largest writer's output (PostScript's hex text).
            HGLOBAL out = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, DWORD(bytes * 3 + 65536));
            if (!out) continue;
            if (IMG_SAVE_BITMAP_MEM(image, GlobalLock(out), f.type) >= 0) {
                const int16_t again = IMG_DECOMPRESS_BITMAP_MEM(GlobalLock(out), 0);
                GlobalUnlock(out);
                if (again >= 0) IMG_DELETE_BITMAP(again);
            }
            // Balances the lock taken for saving; the reload took and released its own.
            GlobalUnlock(out);
            GlobalFree(out);
        }
    }
    IMG_DELETE_BITMAP(image);
}

namespace {

// What the packed-DIB layout accepts lies inside the input: every byte it
// places is read, so that the address sanitizer sees any that is not.
void check_layout(const uint8_t* dib, size_t size) {
    packed_dib::Layout d;
    if (!packed_dib::parse(dib, size, &d)) return;
    // Run-length data has no length known from the header, so only its first byte is read.
    const uint64_t end = d.run_length() ? d.bits_offset + 1 : d.bits_offset + d.image_bytes;
    // Volatile keeps the compiler from dropping the reads, whose sum is never used.
    volatile uint8_t sum = 0;
    for (uint64_t i = 0; i < end; ++i) sum = uint8_t(sum + dib[i]);
}

}  // namespace

void clip_one(const uint8_t* data, size_t size) {
    if (size < 8) return;
    check_layout(data + 8, size - 8);
    const int16_t x = s16(data), y = s16(data + 2), w = s16(data + 4), hgt = s16(data + 6);
    HGLOBAL dib = block_of(data + 8, size - 8);
    if (!dib) return;
    if (HGLOBAL copy = COPYCLIPHANDLE(dib)) {
        // Graying writes in place, so it gets the copy and the later steps still see the input's
        // colours.
        LIGHT_GREY(copy);
        const int16_t image = IMG_CREATE_HANDLE(GlobalLock(copy));
        GlobalUnlock(copy);
        if (image >= 0) IMG_DELETE_BITMAP(image);
        GlobalFree(copy);
    }
    GETCLIPXY(dib, 1);
    // The sums wrap to 16 bits: x 32767 with w 1 gives right -32768, an empty rectangle that cuts
    // nothing.
    if (HGLOBAL cut = SAVE_CLIP_DIB(dib, x, int16_t(x + w), y, int16_t(y + hgt))) GlobalFree(cut);
    if (HPALETTE pal = MERGE_CLIP_PALETTE(dib, 0, 0)) DeleteObject(pal);

    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 32, 32);
    HGDIOBJ old = SelectObject(dc, bm);
    STRETCHDIB(dc, 0, 0, 32, 32, dib, x, y, w, hgt, SRCCOPY);
    // A bitmap must be selected out of its context before it can be deleted.
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(0, screen);

    HGLOBAL base = base_dib();
    // Each DIB serves once as base and once as overlay; -1 and 0 mean there is no block to free.
    for (int16_t r : {MERGE_DIBS(0, base, dib, x, y), MERGE_DIBS(0, dib, base, x, y)})
        if (r > 0) GlobalFree(HGLOBAL(r));
    GlobalFree(base);
    GlobalFree(dib);
}

}  // namespace fuzzing
