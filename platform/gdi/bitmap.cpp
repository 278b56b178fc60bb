// Device-dependent bitmaps: creation and raw bits.
#include <cstring>

#include "gdi_internal.h"

using namespace gdi;

namespace {

// A zero width or height yields the stock monochrome bitmap whatever depth was asked for. That
// object is shared, so callers must not write pixels through the returned handle without checking
// the size first. A failed allocation returns 0, and the unique_ptr frees the half-built Bitmap.
HBITMAP make_bitmap(int w, int h, int bits) {
    if (w == 0 || h == 0) return stock_mono_bitmap();
    auto b = std::make_unique<Bitmap>();
    if (!b->s.allocate(w, h, bits)) return 0;
    return add_object(std::move(b));
}

}  // namespace

HBITMAP CreateBitmap(int16_t width, int16_t height, UINT planes, UINT bits_per_pixel, const void* bits) {
    if (width < 0 || height < 0 || planes == 0 || planes > 32 || bits_per_pixel > 32) return 0;
    // Planes and bits multiply into one packed depth: 4 planes of 1 bit and 1 plane of 4 bits both
    // give 4. The limits above keep the product at 1024 or less.
    int depth = int(planes * bits_per_pixel);
    if (depth == 3) depth = 4;  // three planes of EGA/VGA colour hold 4-bit pixels here
    if (!supported_depth(depth)) return 0;
    HBITMAP h = make_bitmap(width, height, depth);
    // The size test keeps the copy away from the shared stock bitmap. The caller's buffer must
    // hold stride * height bytes.
    if (h && bits && width && height) {
        Bitmap* b = get_bitmap(h);
        memcpy(b->s.pixels, bits, size_t(b->s.stride) * size_t(b->s.height));
    }
    return h;
}

HBITMAP CreateBitmapIndirect(const BITMAP* bm) {
    if (!bm) return 0;
    return CreateBitmap(bm->bmWidth, bm->bmHeight, bm->bmPlanes, bm->bmBitsPixel, bm->bmBits);
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int16_t width, int16_t height) {
    DC* dc = get_dc(hdc);
    if (!dc || width < 0 || height < 0) return 0;
    // A memory DC makes bitmaps like the one selected into it (a new memory
    // DC holds a monochrome bitmap); printers make monochrome bitmaps.
    int depth = 1;
    if (dc->printer && !dc->memory)
        depth = 1;
    else if (const Surface* s = dc->surface_as_is())
        depth = s->bits;
    return make_bitmap(width, height, depth);
}

LONG GetBitmapBits(HBITMAP hbm, LONG count, void* bits) {
    Bitmap* b = get_bitmap(hbm);
    if (!b || !bits || count <= 0) return 0;
    bitmap_pixels(*b);
    size_t total = size_t(b->s.stride) * size_t(b->s.height);
    // The copy stops at the end of the pixels: with 40 bytes stored, a count of 100 copies and
    // returns 40.
    size_t n = size_t(count) < total ? size_t(count) : total;
    memcpy(bits, b->s.pixels, n);
    return LONG(n);
}

LONG SetBitmapBits(HBITMAP hbm, DWORD count, const void* bits) {
    Bitmap* b = get_bitmap(hbm);
    // Stock bitmaps are refused because zero-size creations share one.
    if (!b || b->stock || !bits) return 0;
    bitmap_pixels(*b);
    size_t total = size_t(b->s.stride) * size_t(b->s.height);
    size_t n = size_t(count) < total ? size_t(count) : total;
    memcpy(b->s.pixels, bits, n);
    return LONG(n);
}
