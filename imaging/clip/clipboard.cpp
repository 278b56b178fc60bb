// The clipboard and DIB merge routines: copying a rectangle of an image to
// the clipboard, converting clipboard bitmaps to packed DIBs, drawing,
// cutting and merging packed DIBs, and graying a palette image's colours.
#include <cstring>

#include "clip_dib.h"
#include "image_table.h"
#include "kernel.h"
#include "user.h"
#include "velmrn.h"

using namespace velmrn;

namespace {

uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// Width and height of a packed DIB (low 16 bits of a 40-byte header's fields,
// or a core header's own 16-bit fields); false when the block is too short.
bool dib_size(const uint8_t* p, DWORD avail, uint16_t& w, uint16_t& h) {
    if (!p || avail < 12) return false;
    if (rd32(p) == 12) {
        memcpy(&w, p + 4, 2);
        memcpy(&h, p + 6, 2);
        return true;
    }
    if (avail < 40) return false;
    w = uint16_t(rd32(p + 4));
    h = uint16_t(rd32(p + 8));
    return true;
}

struct LockedBlock {
    HGLOBAL h;
    uint8_t* p;
    DWORD size;
    explicit LockedBlock(HGLOBAL block)
        : h(block), p(block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr), size(p ? GlobalSize(block) : 0) {}
    ~LockedBlock() {
        if (p) GlobalUnlock(h);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
};

}  // namespace

extern "C" {

int16_t COPYCLIP(HWND owner, int16_t image, int16_t left, int16_t right, int16_t top, int16_t bottom) {
    if (!OpenClipboard(owner)) return MessageBox(0, "Error", "Unable to Open Clipboard", MB_OK);

    ImageSlot* slot = slot_of(image);
    const int16_t made = slot ? IMG_DIB_TO_DDB(image, int16_t(slot->width), int16_t(slot->height)) : IMG_ERR_HANDLE;
    const HBITMAP whole = made > 0 ? HBITMAP(made) : 0;
    int16_t bits = 0;
    HPALETTE palette = 0;
    {
        LockedImage img(image);
        if (img) {
            bits = int16_t(img.bits());
            palette = dib_palette(static_cast<const void*>(img.slot().dib));
        }
    }
    HBITMAP cut = crop_bitmap(whole, left, right, top, bottom);
    HGLOBAL dib = bitmap_to_dib(cut, 0, (bits == 1 || bits == 4) ? bits : 0, palette);

    // Nothing is replaced unless the copy is complete: what the clipboard
    // held stays when the cut bitmap or the DIB cannot be made.
    if (!cut || !dib) {
        CloseClipboard();
        if (dib) GlobalFree(dib);
        if (cut) DeleteObject(cut);
        if (palette) DeleteObject(palette);
        if (whole) DeleteObject(whole);
        return 0;
    }
    EmptyClipboard();
    SetClipboardData(CF_DIB, dib);
    SetClipboardData(CF_BITMAP, cut);
    if (palette) SetClipboardData(CF_PALETTE, palette);
    CloseClipboard();
    return DeleteObject(whole);
}

int16_t LIGHT_GREY(HGLOBAL dib) {
    LockedBlock b(dib);
    if (!b.p || b.size < 12) return IMG_ERR_MEMORY;
    const bool core = rd32(b.p) == 12;
    const uint32_t hsize = core ? 12 : rd32(b.p);
    if (!core && (hsize < 40 || hsize > b.size)) return 0;
    uint16_t bits;
    memcpy(&bits, b.p + (core ? 10 : 14), 2);
    if (bits > 8) return 0;  // true colour: nothing to gray
    // The table's own entries only (a clipboard DIB may have fewer than
    // 2^bits), within the block.
    const uint32_t entry = core ? 3 : 4;
    uint64_t n = uint32_t(dib_color_count(b.p));
    if (uint64_t(hsize) + n * entry > b.size) n = (b.size - hsize) / entry;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t* e = b.p + hsize + i * entry;  // blue, green, red
        const uint8_t grey = uint8_t(e[2] / 3 + e[1] / 3 + e[0] / 3);
        e[0] = e[1] = e[2] = grey;
    }
    return 0;
}

uint32_t GETCLIPXY(HANDLE object, int16_t kind) {
    uint16_t w = 0, h = 0;
    if (kind == 1) {
        LockedBlock b(object);
        if (!dib_size(b.p, b.size, w, h)) return 0;
    } else {
        BITMAP bm{};
        if (!GetObject(object, sizeof bm, &bm)) return 0;
        w = uint16_t(bm.bmWidth);
        h = uint16_t(bm.bmHeight);
    }
    return uint32_t(h) * 65536u + w;
}

HGLOBAL COPYCLIPHANDLE(HGLOBAL block) { return copy_global_block(block); }

int16_t STRETCHDIB(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t dest_w, int16_t dest_h, HGLOBAL dib, int16_t x_src,
                   int16_t y_src, int16_t src_w, int16_t src_h, uint32_t rop) {
    return draw_dib(hdc, x_dest, y_dest, dest_w, dest_h, dib, x_src, y_src, src_w, src_h, rop);
}

int16_t MERGE_DIBS(HWND window, HGLOBAL base, HGLOBAL overlay, int16_t x, int16_t y) {
    uint16_t ow = 0, oh = 0;
    {
        LockedBlock b(overlay);
        dib_size(b.p, b.size, ow, oh);
    }
    HPALETTE base_pal = dib_palette(base);
    HPALETTE clip_pal = HPALETTE(GetClipboardData(CF_PALETTE));
    HPALETTE merged;
    if (clip_pal) {
        merged = merge_palettes(base_pal, clip_pal);
    } else {
        HPALETTE overlay_pal = dib_palette(overlay);
        merged = merge_palettes(base_pal, overlay_pal);
        if (overlay_pal && overlay_pal != merged) DeleteObject(overlay_pal);
    }
    // The clipboard's own palette comes back only when the base has none; it
    // stays the clipboard's.
    const bool own_merged = merged && merged != clip_pal;
    auto drop_merged = [&] {
        if (own_merged) DeleteObject(merged);
    };

    HDC wdc = GetDC(window);
    HDC mem = wdc ? CreateCompatibleDC(wdc) : 0;
    if (!mem) {
        if (wdc) ReleaseDC(window, wdc);
        drop_merged();
        CloseClipboard();
        return -1;
    }
    HBITMAP ddb = dib_to_bitmap(base, merged);
    if (!ddb) {
        DeleteDC(mem);
        ReleaseDC(window, wdc);
        drop_merged();
        CloseClipboard();
        return -1;
    }
    HPALETTE old_pal = merged ? SelectPalette(mem, merged, FALSE) : 0;
    HGDIOBJ old_bm = SelectObject(mem, ddb);
    draw_dib(mem, x, y, int16_t(ow), int16_t(oh), overlay, 0, 0, int16_t(ow), int16_t(oh), SRCCOPY);
    SelectObject(mem, old_bm);
    if (merged) SelectPalette(mem, old_pal, FALSE);

    const HGLOBAL result = bitmap_to_dib(ddb, 0, 0, merged);
    DeleteDC(mem);
    DeleteObject(ddb);
    drop_merged();
    ReleaseDC(window, wdc);
    return int16_t(result);
}

HPALETTE MERGE_CLIP_PALETTE(HGLOBAL dib, HGLOBAL, HPALETTE) { return dib_palette(dib); }

HGLOBAL SAVE_CLIP_DIB(HGLOBAL dib, int16_t left, int16_t right, int16_t top, int16_t bottom) {
    LockedBlock b(dib);
    if (!b.p || b.size < 16) return 0;
    uint16_t bits;
    memcpy(&bits, b.p + (rd32(b.p) == 12 ? 10 : 14), 2);
    // True-colour DIBs are copied whole; the viewer cuts them through the
    // image's crop rectangle instead.
    if (bits == 24) return copy_global_block(dib);
    HPALETTE palette = dib_palette(dib);
    HBITMAP ddb = dib_to_bitmap(dib, palette);
    HBITMAP cut = crop_bitmap(ddb, left, right, top, bottom);
    HGLOBAL result = bitmap_to_dib(cut, 0, 0, palette);
    if (ddb) DeleteObject(ddb);
    if (cut) DeleteObject(cut);
    if (palette) DeleteObject(palette);
    return result;
}

HGLOBAL COPYCLIPBMP(HBITMAP bitmap, HPALETTE palette) {
    if (!bitmap) return 0;
    return bitmap_to_dib(bitmap, 0, 0, palette);
}

}  // extern "C"
