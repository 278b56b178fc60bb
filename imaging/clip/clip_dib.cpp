// Packed DIBs in global blocks, their palettes, and their conversions to and
// from device-dependent bitmaps. Clipboard DIBs come from other programs, so
// every header is checked against the size of the block that holds it.
#include "clip_dib.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel.h"
#include "packed_dib.h"
#include "picture_limit.h"
#include "user.h"

namespace velmrn {

namespace {

uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
uint16_t rd16(const uint8_t* p) {
    uint16_t v;
    memcpy(&v, p, 2);
    return v;
}

// Largest colour table a palette is made of: no palette device has more.
constexpr int32_t kMaxPaletteEntries = 256;

// Bytes readable at p: the rest of its global block, or `fallback` when p
// lies in none (a caller's own buffer, trusted as the header describes it).
uint64_t readable(const void* p, uint64_t fallback) {
    const uint8_t* start;
    DWORD size;
    if (!kernel::global_block_extent(p, &start, &size)) return fallback;
    return uint64_t(size) - uint64_t(static_cast<const uint8_t*>(p) - start);
}

// The layout of a packed DIB whose header, colour table and rows (or the
// start of its run-length data) lie inside `avail` bytes, and whose picture
// is within the picture limit: a few bytes of run-length data may declare a
// picture whose every pixel costs time to convert.
bool whole_dib(const uint8_t* p, uint64_t avail, packed_dib::Layout* d) {
    return packed_dib::parse(p, size_t(avail), d) && check_picture_size(d->width, d->height) == 0;
}

// A locked global block, unlocked on scope exit.
struct Locked {
    HGLOBAL h;
    uint8_t* p;
    DWORD size;
    explicit Locked(HGLOBAL block)
        : h(block), p(block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr), size(p ? GlobalSize(block) : 0) {}
    ~Locked() {
        if (p) GlobalUnlock(h);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

HPALETTE palette_of(const std::vector<PALETTEENTRY>& entries) {
    const UINT bytes = UINT(entries.size() * 4 + 8);
    HLOCAL h = LocalAlloc(LMEM_MOVEABLE | LMEM_ZEROINIT, bytes);
    auto* lp = h ? static_cast<LOGPALETTE*>(LocalLock(h)) : nullptr;
    if (!lp) {
        if (h) LocalFree(h);
        return 0;
    }
    lp->palVersion = 0x300;
    lp->palNumEntries = WORD(entries.size());
    memcpy(lp->palPalEntry, entries.data(), entries.size() * sizeof(PALETTEENTRY));
    HPALETTE pal = CreatePalette(lp);
    LocalUnlock(h);
    LocalFree(h);
    return pal;
}

std::vector<PALETTEENTRY> entries_of(HPALETTE pal) {
    WORD n = 0;
    if (!GetObject(pal, sizeof n, &n)) return {};
    std::vector<PALETTEENTRY> e(n);
    if (n) GetPaletteEntries(pal, 0, n, e.data());
    return e;
}

bool same_color(const PALETTEENTRY& a, const PALETTEENTRY& b) {
    return a.peRed == b.peRed && a.peGreen == b.peGreen && a.peBlue == b.peBlue;
}

}  // namespace

int32_t dib_color_count(const void* header) {
    auto* h = static_cast<const uint8_t*>(header);
    int bits;
    if (rd32(h) == 12) {
        bits = rd16(h + 10);
    } else {
        const uint32_t used = rd32(h + 32);
        // A count no real table has is capped; the callers' block checks
        // then refuse such a DIB.
        if (used) return used > 0x10000 ? 0x10000 : int32_t(used);
        bits = rd16(h + 14);
    }
    return bits == 1 ? 2 : bits == 4 ? 16 : bits == 8 ? 256 : 0;
}

int32_t dib_color_table_bytes(const void* header) {
    return dib_color_count(header) * (rd32(static_cast<const uint8_t*>(header)) == 12 ? 3 : 4);
}

HPALETTE dib_palette(const void* dib) {
    if (!dib) return 0;
    auto* p = static_cast<const uint8_t*>(dib);
    const uint64_t avail = readable(p, UINT32_MAX);
    if (avail < 40 || rd32(p) != 40) return 0;
    const int32_t n = dib_color_count(p);
    if (n > 0) {
        if (n > kMaxPaletteEntries || 40 + uint64_t(n) * 4 > avail) return 0;
        std::vector<PALETTEENTRY> e(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t* q = p + 40 + size_t(i) * 4;  // RGBQUAD: blue, green, red
            e[size_t(i)] = PALETTEENTRY{q[2], q[1], q[0], 0};
        }
        return palette_of(e);
    }
    if (rd16(p + 14) == 24) {
        // A fixed cube for true-colour DIBs, red running fastest.
        std::vector<PALETTEENTRY> e(256);
        for (int i = 0; i < 256; ++i)
            e[size_t(i)] = PALETTEENTRY{BYTE(32 * (i % 8)), BYTE(32 * ((i / 8) % 8)), BYTE(64 * (i / 64)), 0};
        return palette_of(e);
    }
    return 0;
}

HPALETTE dib_palette(HGLOBAL dib) {
    if (!dib) return 0;
    Locked b(dib);
    return b.p ? dib_palette(static_cast<const void*>(b.p)) : 0;
}

HBITMAP dib_to_bitmap(HGLOBAL dib, HPALETTE palette) {
    if (!dib) return 0;
    Locked b(dib);
    if (!b.p) return 0;
    packed_dib::Layout d;
    if (!whole_dib(b.p, b.size, &d)) return 0;
    HDC dc = GetDC(0);
    HPALETTE old = 0;
    if (palette) {
        old = SelectPalette(dc, palette, FALSE);
        RealizePalette(dc);
    }
    const uint8_t* bits = b.p + d.bits_offset;
    HBITMAP bm = CreateDIBitmap(dc, reinterpret_cast<const BITMAPINFOHEADER*>(b.p), CBM_INIT, bits,
                                reinterpret_cast<const BITMAPINFO*>(b.p), DIB_RGB_COLORS);
    if (palette) SelectPalette(dc, old, FALSE);
    ReleaseDC(0, dc);
    return bm;
}

HGLOBAL bitmap_to_dib(HBITMAP bitmap, DWORD compression, int16_t bits, HPALETTE palette) {
    if (!bitmap) return 0;
    if (!palette) palette = HPALETTE(GetStockObject(DEFAULT_PALETTE));
    BITMAP bm{};
    if (!GetObject(bitmap, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return 0;
    int32_t depth = bits ? bits : bm.bmPlanes * bm.bmBitsPixel;
    if (depth == 3) depth = 4;
    // 16-bit bitmaps have always been read as 24 bits; a 32-bit screen's
    // bitmaps are too, since the library's images have at most 24.
    if (depth == 16 || depth == 32) depth = 24;

    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = bm.bmWidth;
    h.biHeight = bm.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = WORD(depth);
    h.biCompression = compression;
    const uint32_t head = 40 + uint32_t(dib_color_table_bytes(&h));

    HDC dc = GetDC(0);
    HPALETTE old = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    auto done = [&](HGLOBAL result) {
        SelectPalette(dc, old, FALSE);
        ReleaseDC(0, dc);
        return result;
    };

    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, head);
    if (!block) return done(0);
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    if (!p) {
        GlobalFree(block);
        return done(0);
    }
    memcpy(p, &h, sizeof h);
    GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), nullptr, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
    memcpy(&h, p, sizeof h);
    GlobalUnlock(block);

    uint64_t image = h.biSizeImage;
    if (image == 0) {
        image = uint64_t((uint32_t(bm.bmWidth) * uint32_t(depth) + 31) / 32) * 4 * uint32_t(bm.bmHeight);
        if (compression) image = image * 3 / 2;
    }
    if (uint64_t(head) + image > UINT32_MAX) {
        GlobalFree(block);
        return done(0);
    }
    HGLOBAL grown = GlobalReAlloc(block, DWORD(head + image), GMEM_MOVEABLE | GMEM_ZEROINIT);
    if (!grown) {
        GlobalFree(block);
        return done(0);
    }
    block = grown;
    p = static_cast<uint8_t*>(GlobalLock(block));
    const int16_t lines =
        p ? GetDIBits(dc, bitmap, 0, UINT(bm.bmHeight), p + head, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS) : 0;
    if (p) GlobalUnlock(block);
    if (lines == 0) {
        GlobalFree(block);
        return done(0);
    }
    return done(block);
}

HBITMAP crop_bitmap(HBITMAP bitmap, int16_t left, int16_t right, int16_t top, int16_t bottom) {
    if (!bitmap) return 0;
    BITMAP bm{};
    if (!GetObject(bitmap, sizeof bm, &bm)) return 0;
    const int32_t w = int32_t(right) - left, h = int32_t(bottom) - top;
    // An empty rectangle cuts nothing (a bitmap of no size would be the
    // shared stock one).
    if (w <= 0 || h <= 0 || w > INT16_MAX || h > INT16_MAX) return 0;
    HDC screen = GetDC(0);
    HDC src = CreateCompatibleDC(screen);
    HDC dst = CreateCompatibleDC(screen);
    HBITMAP cut = (src && dst) ? CreateBitmap(int16_t(w), int16_t(h), bm.bmPlanes, bm.bmBitsPixel, nullptr) : 0;
    if (cut) {
        HGDIOBJ old_src = SelectObject(src, bitmap);
        HGDIOBJ old_dst = SelectObject(dst, cut);
        BitBlt(dst, 0, 0, int16_t(w), int16_t(h), src, left, top, SRCCOPY);
        SelectObject(src, old_src);
        SelectObject(dst, old_dst);
    }
    ReleaseDC(0, screen);
    if (src) DeleteDC(src);
    if (dst) DeleteDC(dst);
    return cut;
}

HPALETTE merge_palettes(HPALETTE first, HPALETTE second) {
    if (!second) return first;
    if (!first) return second;
    const std::vector<PALETTEENTRY> a = entries_of(first), b = entries_of(second);
    const size_t n = a.size() + b.size();
    std::vector<PALETTEENTRY> list;
    if (n <= 256) {
        // Both lists in order, repeated colours kept.
        list = a;
        list.insert(list.end(), b.begin(), b.end());
    } else {
        // The first palette with each entry's first later repeat removed,
        // then the second palette's colours not yet present, up to 256.
        list.assign(a.begin(), a.begin() + std::min<size_t>(a.size(), 256));
        for (size_t i = 0; i + 1 < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
                if (same_color(list[i], list[j])) {
                    list.erase(list.begin() + ptrdiff_t(j));
                    break;
                }
        for (size_t k = 0; k < b.size() && list.size() < 256; ++k) {
            bool present = false;
            for (const PALETTEENTRY& e : list)
                if (same_color(e, b[k])) {
                    present = true;
                    break;
                }
            if (!present) list.push_back(b[k]);
        }
        // Entries beyond those filled stay black.
        list.resize(256, PALETTEENTRY{0, 0, 0, 0});
    }
    HPALETTE merged = palette_of(list);
    if (!merged) return first;
    DeleteObject(first);
    return merged;
}

HGLOBAL copy_global_block(HGLOBAL block) {
    const DWORD size = block ? GlobalSize(block) : 0;
    if (!size) return 0;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    if (!copy) return 0;
    Locked from(block);
    auto* to = static_cast<uint8_t*>(GlobalLock(copy));
    if (!from.p || !to) {
        if (to) GlobalUnlock(copy);
        GlobalFree(copy);
        return 0;
    }
    memcpy(to, from.p, size);
    GlobalUnlock(copy);
    return copy;
}

int16_t draw_dib(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t dest_w, int16_t dest_h, HGLOBAL dib, int16_t x_src,
                 int16_t y_src, int16_t src_w, int16_t src_h, DWORD rop) {
    if (!dib) return PatBlt(hdc, x_dest, y_dest, dest_w, dest_h, rop);
    Locked b(dib);
    if (!b.p) return 0;
    // Rows (or compressed data) that would start or end past the block are
    // not drawn: the GDI cannot bound a pointer beyond it.
    packed_dib::Layout d;
    if (!whole_dib(b.p, b.size, &d)) return 0;
    const uint8_t* bits = b.p + d.bits_offset;
    return StretchDIBits(hdc, x_dest, y_dest, dest_w, dest_h, x_src, y_src, src_w, src_h, bits,
                         reinterpret_cast<const BITMAPINFO*>(b.p), DIB_RGB_COLORS, rop);
}

}  // namespace velmrn
