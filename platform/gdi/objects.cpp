// The GDI object table: pens, brushes, fonts, palettes, bitmaps, regions and
// device contexts share one table of 16-bit handles with a type tag per
// entry, so a handle of the wrong kind or a stale handle fails softly. An
// object deleted while selected into a DC goes when it is deselected.
#include <cstring>

#include "gdi_internal.h"
#include "handle_table.h"

namespace gdi {

namespace {

// Never destroyed: bitmaps hold global memory, which may go first at exit.
platform::HandleTable<Object>& table() {
    // Creates, looks up, describes and deletes GDI objects. A create call checks its input, builds
    // the object in a unique_ptr and hands ownership to add_object, whose handle goes back to the
    // caller; refused input returns 0. Stock objects are made together on first request, and
    // DeleteObject leaves them alone. Deleting an object that is still selected only marks it, and
    // release_selection finishes the job when the last selection is dropped.
    static auto* t = new platform::HandleTable<Object>(12);
    return *t;
}

// Indexed by the stock constants. A slot that make_stock_objects does not fill stays 0, and
// GetStockObject returns that 0 for it.
HGDIOBJ g_stock[17] = {};
HBITMAP g_stock_bitmap = 0;

HGDIOBJ make_stock_pen(int style, COLORREF c) {
    auto p = std::make_unique<Pen>();
    p->lp.lopnStyle = UINT(style);
    p->lp.lopnWidth = {1, 0};
    p->lp.lopnColor = c;
    p->stock = true;
    return add_object(std::move(p));
}

HGDIOBJ make_stock_brush(int style, COLORREF c) {
    auto b = std::make_unique<Brush>();
    b->lb.lbStyle = UINT(style);
    b->lb.lbColor = c;
    b->stock = true;
    return add_object(std::move(b));
}

HGDIOBJ make_stock_font(const char* face, int height, int weight, int pitch) {
    auto f = std::make_unique<Font>();
    f->lf.lfHeight = int16_t(height);
    f->lf.lfWeight = int16_t(weight);
    f->lf.lfPitchAndFamily = BYTE(pitch);
    // Copies at most LF_FACESIZE - 1 characters into a zeroed LOGFONT, so the name stays
    // terminated.
    strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
    f->stock = true;
    return add_object(std::move(f));
}

// The default palette: the 20 static colours.
HGDIOBJ make_default_palette() {
    auto p = std::make_unique<Palette>();
    const uint32_t* sys = system_palette();
    for (int i = 0; i < kSysPalSize; ++i) {
        // Skips system entries 10 to 245, so the two static ranges become adjacent: logical entry
        // 10 is system entry 246.
        if (i >= kStaticLow && i < kSysPalSize - kStaticLow) continue;
        p->entries.push_back({red_of(sys[i]), green_of(sys[i]), blue_of(sys[i]), 0});
    }
    p->stock = true;
    return add_object(std::move(p));
}

void make_stock_objects() {
    // Slot 0 is WHITE_BRUSH, which is filled first and so doubles as the flag that the set exists.
    if (g_stock[0]) return;
    g_stock[WHITE_BRUSH] = make_stock_brush(BS_SOLID, RGB(255, 255, 255));
    g_stock[LTGRAY_BRUSH] = make_stock_brush(BS_SOLID, RGB(192, 192, 192));
    g_stock[GRAY_BRUSH] = make_stock_brush(BS_SOLID, RGB(128, 128, 128));
    g_stock[DKGRAY_BRUSH] = make_stock_brush(BS_SOLID, RGB(64, 64, 64));
    g_stock[BLACK_BRUSH] = make_stock_brush(BS_SOLID, RGB(0, 0, 0));
    g_stock[NULL_BRUSH] = make_stock_brush(BS_NULL, 0);
    g_stock[WHITE_PEN] = make_stock_pen(PS_SOLID, RGB(255, 255, 255));
    g_stock[BLACK_PEN] = make_stock_pen(PS_SOLID, RGB(0, 0, 0));
    g_stock[NULL_PEN] = make_stock_pen(PS_NULL, 0);
    g_stock[OEM_FIXED_FONT] = make_stock_font("Terminal", 12, FW_NORMAL, FIXED_PITCH | FF_MODERN);
    g_stock[ANSI_FIXED_FONT] = make_stock_font("Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN);
    g_stock[ANSI_VAR_FONT] = make_stock_font("Helv", 13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
    g_stock[SYSTEM_FONT] = make_stock_font("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
    g_stock[DEVICE_DEFAULT_FONT] = make_stock_font("System", 16, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
    g_stock[DEFAULT_PALETTE] = make_default_palette();
    g_stock[SYSTEM_FIXED_FONT] = make_stock_font("Fixedsys", 15, FW_NORMAL, FIXED_PITCH | FF_MODERN);
    auto bm = std::make_unique<Bitmap>();
    // This bitmap has no slot in g_stock; it is reached through stock_mono_bitmap.
    bm->s.allocate(1, 1, 1);
    bm->stock = true;
    g_stock_bitmap = add_object(std::move(bm));
}

// A null buffer asks for the full size. Otherwise the copy is cut to the smaller of count and
// size, and the number of bytes copied is returned, so a short buffer gets the leading part of the
// structure.
int16_t copy_out(const void* src, size_t size, int16_t count, void* out) {
    if (!out) return int16_t(size);
    if (count <= 0) return 0;
    size_t n = size_t(count) < size ? size_t(count) : size;
    memcpy(out, src, n);
    return int16_t(n);
}

}  // namespace

HGDIOBJ add_object(std::unique_ptr<Object> obj) { return table().add(std::move(obj)); }

// Checks neither the stock flag nor the selection count; callers must do that first, as
// DeleteObject and release_selection do.
void destroy_object(HGDIOBJ h) { table().remove(h); }

Object* get_object(HGDIOBJ h) { return table().get(h); }

// Builds the stock set if needed, so it can be called before any GetStockObject.
HBITMAP stock_mono_bitmap() {
    make_stock_objects();
    return g_stock_bitmap;
}

void release_selection(HGDIOBJ h) {
    Object* o = get_object(h);
    if (!o || o->stock) return;
    // The guard keeps an unmatched release from driving the count below zero.
    if (o->select_count > 0) --o->select_count;
    // The last DC to let go completes an earlier DeleteObject. With two selections, the first
    // release leaves the count at 1 and the object alive.
    if (o->select_count == 0 && o->delete_pending) destroy_object(h);
}

size_t object_count() { return table().live(); }

}  // namespace gdi

using namespace gdi;

HGDIOBJ GetStockObject(int16_t index) {
    make_stock_objects();
    if (index < 0 || index > SYSTEM_FIXED_FONT) return 0;
    return g_stock[index];
}

BOOL DeleteObject(HGDIOBJ h) {
    Object* o = get_object(h);
    // Device contexts share the table but cannot be deleted through this call.
    if (!o || o->kind == Kind::DC) return FALSE;
    // Reports success without doing anything, so callers may delete stock handles like their own.
    if (o->stock) return TRUE;
    if (o->select_count > 0) {
        // The handle keeps working for the DCs that hold it, although the caller is already told
        // TRUE.
        o->delete_pending = true;
        return TRUE;
    }
    destroy_object(h);
    return TRUE;
}

int16_t GetObject(HGDIOBJ h, int16_t count, void* out) {
    Object* o = get_object(h);
    if (!o) return 0;
    switch (o->kind) {
    case Kind::Pen:
        return copy_out(&static_cast<Pen*>(o)->lp, sizeof(LOGPEN), count, out);
    case Kind::Brush:
        return copy_out(&static_cast<Brush*>(o)->lb, sizeof(LOGBRUSH), count, out);
    case Kind::Font:
        return copy_out(&static_cast<Font*>(o)->lf, sizeof(LOGFONT), count, out);
    case Kind::Palette: {
        // A palette reports only its number of entries, as one WORD, not the colours.
        WORD n = WORD(static_cast<Palette*>(o)->entries.size());
        return copy_out(&n, sizeof n, count, out);
    }
    case Kind::Bitmap: {
        // Reads the surface directly instead of through bitmap_pixels, because the size and depth
        // are known without drawing the deferred pixels.
        const Surface& s = static_cast<Bitmap*>(o)->s;
        BITMAP bm{};
        bm.bmType = 0;
        bm.bmWidth = int16_t(s.width);
        bm.bmHeight = int16_t(s.height);
        // The field is 16 bits and signed, so a stride of 40000 is reported as 32767 instead of
        // turning negative.
        bm.bmWidthBytes = int16_t(s.stride > 0x7FFF ? 0x7FFF : s.stride);
        bm.bmPlanes = 1;
        bm.bmBitsPixel = BYTE(s.bits);
        bm.bmBits = nullptr;
        return copy_out(&bm, sizeof bm, count, out);
    }
    default:
        return 0;
    }
}

BOOL UnrealizeObject(HGDIOBJ h) {
    Object* o = get_object(h);
    if (!o) return FALSE;
    if (o->kind == Kind::Palette) {
        // Deferred drawing is finished before the flag is cleared, so it runs while the palette
        // still has its present realisation.
        complete_deferred_bitmaps();
        static_cast<Palette*>(o)->realized = false;
    }
    return TRUE;
}

// ---- Pens and brushes --------------------------------------------------------------

HPEN CreatePenIndirect(const LOGPEN* lp) {
    // The style is unsigned, so a negative one passed to CreatePen arrives as a large value and
    // fails this same test.
    if (!lp || lp->lopnStyle > PS_INSIDEFRAME) return 0;
    auto p = std::make_unique<Pen>();
    p->lp = *lp;
    return add_object(std::move(p));
}

HPEN CreatePen(int16_t style, int16_t width, COLORREF c) {
    LOGPEN lp{UINT(style), {width, 0}, c};
    return CreatePenIndirect(&lp);
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
    if (!lb) return 0;
    auto b = std::make_unique<Brush>();
    b->lb = *lb;
    switch (lb->lbStyle) {
    case BS_SOLID:
    case BS_NULL:
        break;
    case BS_HATCHED:
        if (lb->lbHatch < HS_HORIZONTAL || lb->lbHatch > HS_DIAGCROSS) return 0;
        break;
    case BS_PATTERN: {
        // For a pattern brush, lbHatch carries the bitmap's handle instead of a hatch style.
        Bitmap* bm = get_bitmap(HGDIOBJ(lb->lbHatch));
        // bitmap_pixels also draws whatever is still deferred, so the copy below reads finished
        // pixels.
        if (!bm || !bitmap_pixels(*bm).pixels) return 0;
        b->mono_pattern = bm->s.bits == 1;
        uint32_t row[8];
        for (int y = 0; y < 8; ++y) {
            // Bitmaps smaller than 8 pixels repeat to fill the pattern: with height 3, pattern row
            // 5 reads bitmap row 2. Larger ones give only their top-left corner.
            int sy = y % bm->s.height;
            for (int x = 0; x < 8; ++x) {
                bm->s.ops->read(bm->s.row(sy), x % bm->s.width, 1, &row[x]);
                // Mono pixels stay 0 or 1, because their colours come from the DC at drawing time.
                // Others become RGB now, so the brush does not depend on the bitmap's depth or on
                // the bitmap living on.
                b->pattern[size_t(y) * 8 + x] = b->mono_pattern ? row[x] : pixel_rgb(bm->s.bits, row[x]);
            }
        }
        break;
    }
    default:
        return 0;
    }
    return add_object(std::move(b));
}

HBRUSH CreateSolidBrush(COLORREF c) {
    LOGBRUSH lb{BS_SOLID, c, 0};
    return CreateBrushIndirect(&lb);
}

HBRUSH CreateHatchBrush(int16_t style, COLORREF c) {
    LOGBRUSH lb{BS_HATCHED, c, style};
    return CreateBrushIndirect(&lb);
}

HBRUSH CreatePatternBrush(HBITMAP bm) {
    // The cast keeps the handle's 16 bits, and CreateBrushIndirect casts them back before the
    // lookup.
    LOGBRUSH lb{BS_PATTERN, 0, int16_t(bm)};
    return CreateBrushIndirect(&lb);
}

// ---- Regions (rectangles) -------------------------------------------------------------

HRGN CreateRectRgn(int16_t left, int16_t top, int16_t right, int16_t bottom) {
    auto r = std::make_unique<Region>();
    // Swapped edges are put in order, so a stored region has left <= right and top <= bottom.
    // Equal edges are accepted and give an empty region.
    if (right < left) std::swap(left, right);
    if (bottom < top) std::swap(top, bottom);
    r->r = {left, top, right, bottom};
    return add_object(std::move(r));
}

HRGN CreateRectRgnIndirect(const RECT* rc) {
    if (!rc) return 0;
    return CreateRectRgn(rc->left, rc->top, rc->right, rc->bottom);
}
