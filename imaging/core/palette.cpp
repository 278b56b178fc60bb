// The logical palette of an image, realised in a device context.
#include <cstring>

#include "gdi.h"
#include "image_table.h"
#include "kernel.h"
#include "velmrn.h"

using namespace velmrn;

// The image's slot owns the palette made here: a later call for the same image deletes the old one
// before storing the new.
extern "C" int16_t IMG_BITMAP_PALETTE(int16_t handle, HDC hdc) {
    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    const int32_t bits = img.bits();
    // Every depth but 1 and 4 gets 256 entries, 24-bit included, which has no colour table of its
    // own and takes the cube below.
    const int n = bits == 1 ? 2 : bits == 4 ? 16 : 256;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(n * 4 + 8));
    auto* lp = block ? static_cast<LOGPALETTE*>(GlobalLock(block)) : nullptr;
    if (!lp) {
        if (block) GlobalFree(block);
        return IMG_ERR_MEMORY;
    }
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(n);
    PALETTEENTRY* e = lp->palPalEntry;
    if (bits == 24) {
        // A fixed 3-3-2 colour cube for true-colour images.
        for (int i = 0; i < 256; ++i)
            e[i] = {BYTE(((i >> 5) & 7) * 255 / 7), BYTE(((i >> 2) & 7) * 255 / 7), BYTE((i & 3) * 255 / 3), 0};
    } else {
        const RGBQUAD* t = img.colors();
        // Copied field by field because RGBQUAD stores blue first and PALETTEENTRY red first; a
        // block copy would swap the two.
        for (int i = 0; i < n; ++i) e[i] = {t[i].rgbRed, t[i].rgbGreen, t[i].rgbBlue, 0};
    }
    ImageSlot& slot = img.slot();
    if (slot.h_palette) DeleteObject(slot.h_palette);
    slot.h_palette = CreatePalette(lp);
    if (slot.h_palette) {
        SelectPalette(hdc, slot.h_palette, FALSE);
        RealizePalette(hdc);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return 0;
}
