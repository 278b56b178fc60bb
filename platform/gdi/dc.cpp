// The screen and device contexts: creation, state, SaveDC/RestoreDC, mapping
// modes, clipping, device capabilities and escapes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "gdi_internal.h"

namespace gdi {

namespace {

// Horizontal and vertical pixels per inch of the display alike. It feeds the metric mapping modes
// through logpixels and the millimetre sizes in GetDeviceCaps.
constexpr int kScreenDpi = 96;

// One instance serves the whole process. The surface object stays at the same address while
// screen_init reallocates its contents, so a reference to it outlives a mode change but its size
// and depth may not.
struct ScreenState {
    Surface surface;
    // Set only by screen_init, once the surface is allocated; code that needs a screen tests it
    // and builds the default one on demand.
    bool made = false;
    // A single bounding box of what has changed, not a list; empty means nothing changed since the
    // last screen_take_dirty.
    IRect dirty;
};

// Never destroyed: global memory, which holds the pixels, may go first at exit.
ScreenState& screen_state() {
    static ScreenState* s = new ScreenState;
    return *s;
}

// The environment value replaces the default as a whole or not at all: "800x600x8" gives 800 by
// 600 at 8 bits, while a missing part or an unsupported depth keeps 1024 x 768 x 24.
void default_screen() {
    int w = 1024, h = 768, bits = 24;
    if (const char* env = getenv("VELMORAN_SCREEN"); env && *env) {
        int ew = 0, eh = 0, eb = 0;
        // 32 bits is turned down here although supported_depth may accept it, because screen_init
        // takes no such depth and would leave the screen unmade.
        if (sscanf(env, "%dx%dx%d", &ew, &eh, &eb) == 3 && ew > 0 && eh > 0 && supported_depth(eb) && eb != 32) {
            w = ew;
            h = eh;
            bits = eb;
        }
    }
    screen_init(w, h, bits);
}

// x goes in the low word and y in the high word, each cut to 16 bits: (-1, 2) packs to 0x0002FFFF.
// The origin (0, 0) packs to 0, the same value the callers return for an unknown DC.
DWORD pack(int32_t x, int32_t y) { return MAKELONG(WORD(int16_t(x)), WORD(int16_t(y))); }

// x * num / den rounded to nearest, halves away from zero (as MulDiv).
int32_t mul_div(int64_t x, int64_t num, int64_t den) {
    // A zero extent yields 0 instead of a division fault.
    if (den == 0) return 0;
    int64_t p = x * num;
    bool neg = (p < 0) != (den < 0);
    // Rounding is done on magnitudes and the sign put back afterwards, since integer division
    // truncates toward zero. For -5 * 1 / 2: ap is 5, ad is 2, (5 + 1) / 2 is 3, and the result is
    // -3.
    int64_t ap = p < 0 ? -p : p, ad = den < 0 ? -den : den;
    int64_t q = (ap + ad / 2) / ad;
    return int32_t(neg ? -q : q);
}

// Makes one logical unit equally long on both axes by shrinking the viewport extent of the axis
// with the larger scale, keeping its sign. With a window of 100 x 100 and a viewport of 200 x 100
// the scales are 2 and 1, so the viewport becomes 100 x 100. The window extents are not touched.
void fix_isotropic(DC& dc) {
    DCState& s = dc.st;
    if (s.map_mode != MM_ISOTROPIC || s.win_ext.x == 0 || s.win_ext.y == 0) return;
    double xdim = double(s.vp_ext.x) / s.win_ext.x;
    double ydim = double(s.vp_ext.y) / s.win_ext.y;
    if (std::fabs(xdim) > std::fabs(ydim)) {
        double v = std::floor(std::fabs(s.vp_ext.x * (ydim / xdim)) + 0.5);
        s.vp_ext.x = int16_t(s.vp_ext.x < 0 ? -v : v);
    } else if (std::fabs(ydim) > std::fabs(xdim)) {
        double v = std::floor(std::fabs(s.vp_ext.y * (xdim / ydim)) + 0.5);
        s.vp_ext.y = int16_t(s.vp_ext.y < 0 ? -v : v);
    }
    // Shrinking can round an extent to 0, which would collapse that whole axis onto the origin in
    // lp_to_dp.
    if (s.vp_ext.x == 0) s.vp_ext.x = 1;
    if (s.vp_ext.y == 0) s.vp_ext.y = 1;
}

// The printer comes first, then the capabilities that a memory DC copied from a printer, then the
// screen. set_metric_extents uses this horizontal figure for both axes.
int16_t logpixels(const DC& dc) {
    if (dc.printer) return printer_caps(*dc.printer, LOGPIXELSX);
    if (!dc.ref_caps.empty()) return dc.ref_caps[LOGPIXELSX];
    return kScreenDpi;
}

// An inch of logical units maps to an inch of pixels. The negative y extent makes logical y grow
// upwards: with 100 units per inch at 96 dpi, y = 50 becomes 50 * -96 / 100 = -48.
void set_metric_extents(DC& dc, int16_t units_per_inch) {
    int16_t lp = logpixels(dc);
    dc.st.win_ext = {units_per_inch, units_per_inch};
    dc.st.vp_ext = {lp, int16_t(-lp)};
}

// Stores the handles without counting them, so retain_state must follow once the state is
// complete.
void select_initial(DC& dc) {
    dc.st.brush = GetStockObject(WHITE_BRUSH);
    dc.st.pen = GetStockObject(BLACK_PEN);
    dc.st.font = GetStockObject(SYSTEM_FONT);
    dc.st.palette = GetStockObject(DEFAULT_PALETTE);
}

// Each live DCState, current or saved, holds one count on each object it names. Call this once for
// every copy made and release_state once for every copy dropped; a handle that resolves to no
// object is skipped, as with the bitmap of a DC that is not a memory DC.
void retain_state(const DCState& s) {
    for (HGDIOBJ h : {s.brush, s.pen, s.font, s.palette, s.bitmap})
        if (Object* o = get_object(h)) ++o->select_count;
}

void release_state(const DCState& s) {
    for (HGDIOBJ h : {s.brush, s.pen, s.font, s.palette, s.bitmap}) release_selection(h);
}

HDC new_display_dc(bool info_only) {
    if (!screen_state().made) default_screen();
    auto dc = std::make_unique<DC>();
    dc->dev = DevKind::Display;
    dc->info_only = info_only;
    const Surface& s = screen();
    dc->visible = {0, 0, int16_t(s.width), int16_t(s.height)};
    HDC h = add_object(std::move(dc));
    // Ownership has moved into add_object, so the DC is reached again through its handle, which
    // also covers a handle that resolves to nothing.
    if (DC* d = get_dc(h)) {
        select_initial(*d);
        retain_state(d->st);
    }
    return h;
}

bool is_display_driver(LPCSTR driver) {
    if (!driver) return false;
    return strcasecmp(driver, "DISPLAY") == 0 || strcasecmp(driver, "DISPLAY.DRV") == 0;
}

HDC create_dc(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init, bool info_only) {
    HDC h = 0;
    // The display is also chosen when the driver is null and the device is named DISPLAY;
    // everything else goes to make_printer.
    if (is_display_driver(driver) || (!driver && device && strcasecmp(device, "DISPLAY") == 0)) {
        h = new_display_dc(info_only);
    } else {
        PrinterPtr p = make_printer(driver, device, output, init);
        if (!p) return 0;
        auto dc = std::make_unique<DC>();
        dc->dev = printer_is_postscript(*p) ? DevKind::PostScript : DevKind::Raster;
        dc->info_only = info_only;
        // The raw pointer must be taken before the next line moves p and leaves it empty. Code
        // elsewhere uses printer; printer_owned only ties its lifetime to the DC.
        dc->printer = p.get();
        dc->printer_owned = std::move(p);
        int16_t w = printer_caps(*dc->printer, HORZRES), hh = printer_caps(*dc->printer, VERTRES);
        dc->visible = {0, 0, w, hh};
        h = add_object(std::move(dc));
        if (DC* d = get_dc(h)) {
            // The printer can learn the handle only now, because add_object assigns it.
            printer_set_handle(*d->printer, h);
            select_initial(*d);
            retain_state(d->st);
        }
    }
    return h;
}

}  // namespace

Surface& screen() {
    ScreenState& s = screen_state();
    if (!s.made) default_screen();
    return s.surface;
}

int screen_bits() { return screen().bits; }

// Drawing code may pass whatever surface it drew on; anything but the screen is ignored here.
void mark_dirty(const Surface* s, const IRect& r) {
    ScreenState& st = screen_state();
    if (s != &st.surface || r.empty()) return;
    IRect& d = st.dirty;
    // An empty box is replaced, not united, since its meaningless corners would stretch the union.
    // Later boxes do unite: {0,0,10,10} with {50,20,60,30} gives {0,0,60,30}.
    if (d.empty()) {
        d = r;
        return;
    }
    d = IRect{d.l < r.l ? d.l : r.l, d.t < r.t ? d.t : r.t, d.r > r.r ? d.r : r.r, d.b > r.b ? d.b : r.b};
}

// Hands over the changed area and starts a new, empty one, so a second call with no drawing in
// between returns false. A non-null out is written in either case.
bool screen_take_dirty(RECT* out) {
    ScreenState& st = screen_state();
    // Callers of mark_dirty need not clip, so the box is cut to the surface here.
    IRect d = intersect(st.dirty, IRect{0, 0, st.surface.width, st.surface.height});
    st.dirty = IRect{};
    if (out) *out = {int16_t(d.l), int16_t(d.t), int16_t(d.r), int16_t(d.b)};
    return !d.empty();
}

// Bad sizes and depths are refused before anything changes. A failed allocation returns before
// made is set.
bool screen_init(int width, int height, int bits) {
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24) return false;
    complete_deferred_bitmaps();  // drawn for the screen they were made for
    ScreenState& s = screen_state();
    if (!s.surface.allocate(width, height, bits)) return false;
    // Set before the calls below: if one of them reached screen() with the flag still false,
    // default_screen would start again.
    s.made = true;
    // All of a new screen counts as changed, so the next screen_take_dirty returns its full size.
    s.dirty = IRect{0, 0, width, height};
    system_palette_reset();
    // The stock objects come with the device, so that they exist before
    // anyone counts objects or memory blocks.
    GetStockObject(WHITE_BRUSH);
    return true;
}

SurfaceView screen_surface() { return screen().view(); }

// Coordinates are screen pixels; a point outside gives CLR_INVALID rather than a read past the
// row.
COLORREF screen_pixel_rgb(int x, int y) {
    const Surface& s = screen();
    if (x < 0 || y < 0 || x >= s.width || y >= s.height) return CLR_INVALID;
    uint32_t v;
    s.ops->read(s.row(y), x, 1, &v);
    return rgb_to_colorref(pixel_rgb(s.bits, v));
}

// Writes red, green, blue for each pixel, rows stride bytes apart from the top down. The caller
// provides room for height rows, with a stride of at least three times the width if rows are not
// to overlap.
void screen_to_rgb24(uint8_t* out, int stride) {
    const Surface& s = screen();
    std::vector<uint32_t> px(static_cast<size_t>(s.width));
    // Null for a depth without a colour table; the raw pixel value is then decoded by pixel_rgb.
    const uint32_t* table = depth_colors(s.bits);
    for (int y = 0; y < s.height; ++y) {
        s.ops->read(s.row(y), 0, s.width, px.data());
        uint8_t* o = out + size_t(y) * size_t(stride);
        for (int x = 0; x < s.width; ++x, o += 3) {
            uint32_t c = table ? table[px[size_t(x)]] : pixel_rgb(s.bits, px[size_t(x)]);
            o[0] = red_of(c);
            o[1] = green_of(c);
            o[2] = blue_of(c);
        }
    }
}

HDC create_window_dc(POINT origin, const RECT& visible) {
    HDC h = new_display_dc(false);
    DC* dc = get_dc(h);
    if (!dc) return 0;
    dc->window = true;
    set_window_dc_area(h, origin, visible);
    return h;
}

// The origin is where the DC's (0, 0) lies on the screen, while visible is already in screen
// coordinates: device_clip shifts the clip rectangle by the origin but uses visible unshifted.
// Memory DCs and printer DCs are refused.
bool set_window_dc_area(HDC hdc, POINT origin, const RECT& visible) {
    DC* dc = get_dc(hdc);
    if (!dc || dc->memory || dc->dev != DevKind::Display) return false;
    dc->origin = origin;
    dc->visible = visible;
    return true;
}

SurfaceView bitmap_surface(HBITMAP bm) {
    Bitmap* b = get_bitmap(bm);
    return b ? bitmap_pixels(*b).view() : SurfaceView{};
}

// Saved levels that were never restored hold counts of their own, and without this loop their
// objects would stay marked as selected.
DC::~DC() {
    release_state(st);
    for (const DCState& s : saved) release_state(s);
}

// For a memory DC the surface comes through bitmap_pixels, unlike in surface_as_is, which takes
// the bitmap's member directly. Null when no bitmap resolves or the device has no pixel surface.
Surface* DC::surface() const {
    if (memory) {
        Bitmap* b = get_bitmap(st.bitmap);
        return b ? &bitmap_pixels(*b) : nullptr;
    }
    return surface_as_is();
}

// Meant for questions of size and depth, as in depth() and device_clip, where the pixels
// themselves are not read.
Surface* DC::surface_as_is() const {
    if (memory) {
        Bitmap* b = get_bitmap(st.bitmap);
        return b ? &b->s : nullptr;
    }
    switch (dev) {
    case DevKind::Display:
        return &screen();
    case DevKind::Raster:
        return printer ? printer_surface(*printer) : nullptr;
    case DevKind::PostScript:
        return nullptr;
    }
    return nullptr;
}

int DC::depth() const {
    // Printers are answered from their kind alone, without asking for a page surface: 24 bits for
    // PostScript, 1 for raster.
    if (printer && !memory) return dev == DevKind::PostScript ? 24 : 1;
    if (const Surface* s = surface_as_is()) return s->bits;
    return 24;  // PostScript pages take colours as they are
}

void lp_to_dp(const DC& dc, int32_t& x, int32_t& y) {
    const DCState& s = dc.st;
    if (s.map_mode == MM_TEXT) {
        x = x - s.win_org.x + s.vp_org.x;
        y = y - s.win_org.y + s.vp_org.y;
        return;
    }
    // The window origin is taken off before scaling and the viewport origin added after it, so the
    // latter is in device units. With extents 100 and -96 and a viewport origin of 200, y = 50
    // gives -48 + 200 = 152.
    x = mul_div(int64_t(x) - s.win_org.x, s.vp_ext.x, s.win_ext.x) + s.vp_org.x;
    y = mul_div(int64_t(y) - s.win_org.y, s.vp_ext.y, s.win_ext.y) + s.vp_org.y;
}

// The reverse of lp_to_dp with the extents exchanged. Rounding makes the round trip lossy: at 2540
// units to 96 pixels, x = 10 becomes pixel 0 and comes back as 0.
void dp_to_lp(const DC& dc, int32_t& x, int32_t& y) {
    const DCState& s = dc.st;
    if (s.map_mode == MM_TEXT) {
        x = x - s.vp_org.x + s.win_org.x;
        y = y - s.vp_org.y + s.win_org.y;
        return;
    }
    x = mul_div(int64_t(x) - s.vp_org.x, s.win_ext.x, s.vp_ext.x) + s.win_org.x;
    y = mul_div(int64_t(y) - s.vp_org.y, s.win_ext.y, s.vp_ext.y) + s.win_org.y;
}

// For lengths, so no origin takes part. The sign of the extents is kept, which makes a positive
// height negative in scale_y under the metric modes.
int32_t scale_x(const DC& dc, int32_t dx) {
    if (dc.st.map_mode == MM_TEXT) return dx;
    return mul_div(dx, dc.st.vp_ext.x, dc.st.win_ext.x);
}

int32_t scale_y(const DC& dc, int32_t dy) {
    if (dc.st.map_mode == MM_TEXT) return dy;
    return mul_div(dy, dc.st.vp_ext.y, dc.st.win_ext.y);
}

// Works in surface coordinates: the whole page or surface, cut by the visible area and then by the
// application's clip. A clip of {0,0,50,50} in a DC with origin (100, 40) becomes {100,40,150,90}.
IRect device_clip(const DC& dc) {
    IRect r;
    if (dc.printer && !dc.memory)
        r = {0, 0, printer_caps(*dc.printer, HORZRES), printer_caps(*dc.printer, VERTRES)};
    else if (const Surface* s = dc.surface_as_is())
        r = {0, 0, s->width, s->height};
    // CreateCompatibleDC never sets visible on a memory DC, so only its bitmap bounds it.
    if (!dc.memory) r = intersect(r, IRect{dc.visible.left, dc.visible.top, dc.visible.right, dc.visible.bottom});
    if (dc.st.has_clip)
        r = intersect(r, IRect{dc.st.clip.left + dc.origin.x, dc.st.clip.top + dc.origin.y,
                               dc.st.clip.right + dc.origin.x, dc.st.clip.bottom + dc.origin.y});
    return r;
}

}  // namespace gdi

using namespace gdi;

HDC CreateDC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init) {
    return create_dc(driver, device, output, init, false);
}

HDC CreateIC(LPCSTR driver, LPCSTR device, LPCSTR output, const void* init) {
    return create_dc(driver, device, output, init, true);
}

HDC CreateCompatibleDC(HDC hdc) {
    DC* ref = hdc ? get_dc(hdc) : nullptr;
    // A null handle asks for a DC like the screen, but a handle that is no DC is an error.
    if (hdc && !ref) return 0;
    auto dc = std::make_unique<DC>();
    if (ref) {
        dc->dev = ref->dev;
        // Copied so that a memory DC made from a printer's memory DC still reports the printer.
        dc->ref_caps = ref->ref_caps;
        if (ref->printer) {
            // A memory DC of a printer reports the printer's capabilities
            // but owns no printer job.
            dc->dev = DevKind::Display;
            // The vector is indexed by the capability number itself, so GetDeviceCaps can look
            // values up directly. Only even indices up to COLORRES are asked for.
            dc->ref_caps.resize(COLORRES + 2);
            for (int16_t i = 0; i <= COLORRES; i += 2) dc->ref_caps[size_t(i)] = printer_caps(*ref->printer, i);
        }
    } else if (!screen_state().made) {
        default_screen();
    }
    dc->memory = true;
    HDC h = add_object(std::move(dc));
    DC* d = get_dc(h);
    if (!d) return 0;
    select_initial(*d);
    // Has to be set before retain_state, so that this bitmap is counted like the rest and the
    // release on the next selection balances.
    d->st.bitmap = stock_mono_bitmap();
    retain_state(d->st);
    return h;
}

BOOL DeleteDC(HDC hdc) {
    if (!get_dc(hdc)) return FALSE;
    destroy_object(hdc);
    return TRUE;
}

// Returns the new level, 1 for the first save, which RestoreDC accepts as a positive argument; 0
// means failure.
int16_t SaveDC(HDC hdc) {
    DC* dc = get_dc(hdc);
    // The limit keeps the level, and n + 1 in RestoreDC, within int16_t.
    if (!dc || dc->saved.size() >= 0x7FFE) return 0;
    dc->saved.push_back(dc->st);
    // The pushed copy names the same objects as the current state and needs counts of its own.
    retain_state(dc->st);
    return int16_t(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int16_t which) {
    DC* dc = get_dc(hdc);
    if (!dc) return FALSE;
    int16_t n = int16_t(dc->saved.size());
    // A negative number counts back from the newest save, a positive one names a level. With three
    // saves, -1 gives 3 + 1 - 1 = 3 and -3 gives 1; 0 fails the range check below.
    int16_t level = which < 0 ? int16_t(n + 1 + which) : which;
    if (level < 1 || level > n) return FALSE;
    // Levels above the wanted one are discarded, so they cannot be restored later.
    while (int16_t(dc->saved.size()) > level) {
        release_state(dc->saved.back());
        dc->saved.pop_back();
    }
    // Only the current state gives up its counts. Those of the saved copy pass to dc->st with the
    // assignment, so neither a retain nor a release goes with the pop.
    release_state(dc->st);
    dc->st = dc->saved.back();
    dc->saved.pop_back();
    return TRUE;
}

// ---- Simple state ---------------------------------------------------------------------

namespace {

// A DC attribute set: the value it replaces, or `fail` for an unknown DC or a
// value outside the attribute's range (which leaves it as it was).
template <class T>
T swap_attr(HDC hdc, T DCState::*field, T value, bool in_range = true, T fail = T(0)) {
    DC* dc = get_dc(hdc);
    if (!dc || !in_range) return fail;
    const T old = dc->st.*field;
    dc->st.*field = value;
    return old;
}
template <class T>
T attr_of(HDC hdc, T DCState::*field) {
    DC* dc = get_dc(hdc);
    return dc ? dc->st.*field : T(0);
}

}  // namespace

// Failure is CLR_INVALID because 0 is black, a valid previous colour.
COLORREF SetTextColor(HDC hdc, COLORREF c) { return swap_attr(hdc, &DCState::text, c, true, COLORREF(CLR_INVALID)); }
COLORREF GetTextColor(HDC hdc) { return attr_of(hdc, &DCState::text); }
COLORREF SetBkColor(HDC hdc, COLORREF c) { return swap_attr(hdc, &DCState::bk, c, true, COLORREF(CLR_INVALID)); }
COLORREF GetBkColor(HDC hdc) { return attr_of(hdc, &DCState::bk); }

int16_t SetBkMode(HDC hdc, int16_t mode) {
    return swap_attr(hdc, &DCState::bk_mode, mode, mode == TRANSPARENT || mode == OPAQUE);
}
int16_t GetBkMode(HDC hdc) { return attr_of(hdc, &DCState::bk_mode); }

int16_t SetROP2(HDC hdc, int16_t mode) {
    return swap_attr(hdc, &DCState::rop2, mode, mode >= R2_BLACK && mode <= R2_WHITE);
}
int16_t GetROP2(HDC hdc) { return attr_of(hdc, &DCState::rop2); }

int16_t SetStretchBltMode(HDC hdc, int16_t mode) {
    return swap_attr(hdc, &DCState::stretch_mode, mode, mode >= BLACKONWHITE && mode <= COLORONCOLOR);
}
int16_t GetStretchBltMode(HDC hdc) { return attr_of(hdc, &DCState::stretch_mode); }

UINT SetTextAlign(HDC hdc, UINT align) { return swap_attr(hdc, &DCState::text_align, align); }
UINT GetTextAlign(HDC hdc) { return attr_of(hdc, &DCState::text_align); }

DWORD SetBrushOrg(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    DWORD old = pack(dc->st.brush_org.x, dc->st.brush_org.y);
    dc->st.brush_org = {x, y};
    return old;
}
DWORD GetBrushOrg(HDC hdc) {
    DC* dc = get_dc(hdc);
    return dc ? pack(dc->st.brush_org.x, dc->st.brush_org.y) : 0;
}

// Maps the colour to a pixel value of the DC's depth and decodes that value again, so the answer
// is the colour the device would show.
COLORREF GetNearestColor(HDC hdc, COLORREF c) {
    DC* dc = get_dc(hdc);
    if (!dc) return CLR_INVALID;
    ColorMapper cm(*dc);
    return rgb_to_colorref(pixel_rgb(dc->depth(), cm.from_colorref(c)));
}

// The kind of the object picks the slot, and the handle it replaces is returned for the caller to
// select back. Regions differ: they set the clip and return a region code instead of a handle.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
    DC* dc = get_dc(hdc);
    Object* o = get_object(h);
    if (!dc || !o) return 0;
    HGDIOBJ* slot = nullptr;
    switch (o->kind) {
    case Kind::Pen:
        slot = &dc->st.pen;
        break;
    case Kind::Brush:
        slot = &dc->st.brush;
        break;
    case Kind::Font:
        slot = &dc->st.font;
        break;
    case Kind::Bitmap: {
        // Only memory DCs draw on a bitmap; others have a device surface.
        if (!dc->memory) return 0;
        // A bitmap lives in one DC at a time (the stock 1 x 1 bitmap in any).
        if (o->select_count > 0 && !o->stock && dc->st.bitmap != h) {
            // A count may come from this DC's own saved levels. After SaveDC and the selection of
            // another bitmap, the first one can therefore be selected again.
            bool elsewhere = true;
            for (const DCState& s : dc->saved)
                if (s.bitmap == h) elsewhere = false;
            if (elsewhere) return 0;
        }
        slot = &dc->st.bitmap;
        break;
    }
    case Kind::Region: {
        // The rectangle is copied and the region is not counted, so later changes to the region do
        // not reach the clip.
        const RECT& r = static_cast<Region*>(o)->r;
        dc->st.has_clip = true;
        dc->st.clip = r;
        return SIMPLEREGION;
    }
    case Kind::Palette:
        return 0;  // SelectPalette selects palettes
    default:
        return 0;
    }
    HGDIOBJ old = *slot;
    // Selecting the current object again leaves the counts as they are.
    if (old == h) return old;
    ++o->select_count;
    *slot = h;
    // Released last, when the current state no longer names it.
    release_selection(old);
    return old;
}

// ---- Mapping modes ----------------------------------------------------------------------

int16_t SetMapMode(HDC hdc, int16_t mode) {
    DC* dc = get_dc(hdc);
    if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC) return 0;
    int16_t old = dc->st.map_mode;
    dc->st.map_mode = mode;
    switch (mode) {
    case MM_TEXT:
        // lp_to_dp ignores the extents in text mode, but GetWindowExt reports them and a later
        // switch to MM_ANISOTROPIC inherits them.
        dc->st.win_ext = {1, 1};
        dc->st.vp_ext = {1, 1};
        break;
    case MM_LOMETRIC:
        set_metric_extents(*dc, 254);
        break;
    case MM_HIMETRIC:
        set_metric_extents(*dc, 2540);
        break;
    case MM_LOENGLISH:
        set_metric_extents(*dc, 100);
        break;
    case MM_HIENGLISH:
        set_metric_extents(*dc, 1000);
        break;
    case MM_TWIPS:
        set_metric_extents(*dc, 1440);
        break;
    case MM_ISOTROPIC:
        // Starts with square units of a tenth of a millimetre; unlike in the fixed modes, the
        // extents can then be changed.
        set_metric_extents(*dc, 254);
        break;
    // Keeps the extents of the previous mode until the caller sets new ones.
    case MM_ANISOTROPIC:
        break;
    }
    return old;
}

int16_t GetMapMode(HDC hdc) { return attr_of(hdc, &DCState::map_mode); }

namespace {

// Moves one of the DC's origins to x, y, or by x, y when `offset`: the origin
// it had, packed; 0 for an unknown DC.
DWORD move_origin(HDC hdc, POINT DCState::*field, int16_t x, int16_t y, bool offset) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    POINT& org = dc->st.*field;
    const DWORD old = pack(org.x, org.y);
    // Offsets are added as int and cut to 16 bits, so a sum beyond the range of int16_t does not
    // saturate.
    org = offset ? POINT{int16_t(org.x + x), int16_t(org.y + y)} : POINT{x, y};
    return old;
}
// One of the DC's origins or extents, packed; 0 for an unknown DC.
DWORD packed_point(HDC hdc, POINT DCState::*field) {
    DC* dc = get_dc(hdc);
    return dc ? pack((dc->st.*field).x, (dc->st.*field).y) : 0;
}

}  // namespace

DWORD SetWindowOrg(HDC hdc, int16_t x, int16_t y) { return move_origin(hdc, &DCState::win_org, x, y, false); }
DWORD GetWindowOrg(HDC hdc) { return packed_point(hdc, &DCState::win_org); }
DWORD SetViewportOrg(HDC hdc, int16_t x, int16_t y) { return move_origin(hdc, &DCState::vp_org, x, y, false); }
DWORD GetViewportOrg(HDC hdc) { return packed_point(hdc, &DCState::vp_org); }
DWORD OffsetWindowOrg(HDC hdc, int16_t dx, int16_t dy) { return move_origin(hdc, &DCState::win_org, dx, dy, true); }
DWORD OffsetViewportOrg(HDC hdc, int16_t dx, int16_t dy) { return move_origin(hdc, &DCState::vp_org, dx, dy, true); }

DWORD SetWindowExt(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    DWORD old = pack(dc->st.win_ext.x, dc->st.win_ext.y);
    // The fixed modes ignore the request yet return the current extents, so a non-zero result does
    // not prove a change.
    if (dc->st.map_mode != MM_ISOTROPIC && dc->st.map_mode != MM_ANISOTROPIC) return old;
    // Zero extents would leave a scale with no inverse, so the old ones stay.
    if (x == 0 || y == 0) return 0;
    dc->st.win_ext = {x, y};
    fix_isotropic(*dc);
    return old;
}
DWORD GetWindowExt(HDC hdc) { return packed_point(hdc, &DCState::win_ext); }
// In MM_ISOTROPIC the window extents should be set first, since each call refits the viewport.
// From the mode's initial extents, window 200 x 100 followed by viewport 200 x 100 keeps 200 x
// 100; in the other order the viewport is first cut to 100 x 100 and then to 100 x 50.
DWORD SetViewportExt(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    DWORD old = pack(dc->st.vp_ext.x, dc->st.vp_ext.y);
    if (dc->st.map_mode != MM_ISOTROPIC && dc->st.map_mode != MM_ANISOTROPIC) return old;
    if (x == 0 || y == 0) return 0;
    dc->st.vp_ext = {x, y};
    fix_isotropic(*dc);
    return old;
}
DWORD GetViewportExt(HDC hdc) { return packed_point(hdc, &DCState::vp_ext); }

// Converts in place, relative to the DC's origin, and cuts each result to 16 bits. A null array is
// accepted only when count is not positive.
BOOL LPtoDP(HDC hdc, POINT* pts, int16_t count) {
    DC* dc = get_dc(hdc);
    if (!dc || (!pts && count > 0)) return FALSE;
    for (int16_t i = 0; i < count; ++i) {
        int32_t x = pts[i].x, y = pts[i].y;
        lp_to_dp(*dc, x, y);
        pts[i] = {int16_t(x), int16_t(y)};
    }
    return TRUE;
}

BOOL DPtoLP(HDC hdc, POINT* pts, int16_t count) {
    DC* dc = get_dc(hdc);
    if (!dc || (!pts && count > 0)) return FALSE;
    for (int16_t i = 0; i < count; ++i) {
        int32_t x = pts[i].x, y = pts[i].y;
        dp_to_lp(*dc, x, y);
        pts[i] = {int16_t(x), int16_t(y)};
    }
    return TRUE;
}

DWORD GetDCOrg(HDC hdc) {
    DC* dc = get_dc(hdc);
    return dc ? pack(dc->origin.x, dc->origin.y) : 0;
}

// ---- Clipping -------------------------------------------------------------------------------

int16_t SelectClipRgn(HDC hdc, HRGN rgn) {
    DC* dc = get_dc(hdc);
    if (!dc) return ERROR;
    // A null region removes the clip altogether, whereas an empty region installs one that lets
    // nothing through.
    if (!rgn) {
        dc->st.has_clip = false;
        return SIMPLEREGION;
    }
    Region* r = get_region(rgn);
    if (!r) return ERROR;
    dc->st.has_clip = true;
    // Taken as device units relative to the DC's origin, without the logical mapping that
    // IntersectClipRect applies.
    dc->st.clip = r->r;
    return (r->r.right <= r->r.left || r->r.bottom <= r->r.top) ? NULLREGION : SIMPLEREGION;
}

int16_t IntersectClipRect(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    DC* dc = get_dc(hdc);
    if (!dc) return ERROR;
    int32_t l = left, t = top, r = right, b = bottom;
    lp_to_dp(*dc, l, t);
    lp_to_dp(*dc, r, b);
    // A negative extent reverses the edges: with 100 units to -96 pixels, top 0 and bottom 100
    // become 0 and -96. Unswapped, the rectangle would count as empty.
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    IRect want{l, t, r, b};
    if (dc->st.has_clip) {
        const RECT& c = dc->st.clip;
        want = intersect(want, IRect{c.left, c.top, c.right, c.bottom});
    }
    // Set even when nothing is left of the rectangle, so that an empty intersection blocks drawing
    // instead of lifting the clip.
    dc->st.has_clip = true;
    dc->st.clip = {int16_t(want.l), int16_t(want.t), int16_t(want.r), int16_t(want.b)};
    return want.empty() ? NULLREGION : SIMPLEREGION;
}

int16_t GetClipBox(HDC hdc, RECT* out) {
    DC* dc = get_dc(hdc);
    if (!dc || !out) return ERROR;
    IRect r = device_clip(*dc);
    // device_clip answers in surface coordinates; the origin has to come off before dp_to_lp can
    // apply.
    int32_t l = r.l - dc->origin.x, t = r.t - dc->origin.y, rr = r.r - dc->origin.x, b = r.b - dc->origin.y;
    dp_to_lp(*dc, l, t);
    dp_to_lp(*dc, rr, b);
    if (rr < l) std::swap(l, rr);
    if (b < t) std::swap(t, b);
    *out = {int16_t(l), int16_t(t), int16_t(rr), int16_t(b)};
    // Judged on the device rectangle, as rounding to logical units can make a narrow box look
    // empty.
    return r.empty() ? NULLREGION : SIMPLEREGION;
}

BOOL PtVisible(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return FALSE;
    int32_t px = x, py = y;
    lp_to_dp(*dc, px, py);
    px += dc->origin.x;
    py += dc->origin.y;
    IRect r = device_clip(*dc);
    // The right and bottom edges lie outside, as elsewhere for these rectangles.
    return px >= r.l && px < r.r && py >= r.t && py < r.b;
}

// ---- Capabilities ------------------------------------------------------------------------------

int16_t GetDeviceCaps(HDC hdc, int16_t index) {
    DC* dc = get_dc(hdc);
    if (!dc || index < 0) return 0;
    if (dc->printer) return printer_caps(*dc->printer, index);
    if (!dc->ref_caps.empty()) return size_t(index) < dc->ref_caps.size() ? dc->ref_caps[size_t(index)] : 0;
    const Surface& s = screen();
    const bool pal = s.bits == 8;
    switch (index) {
    case DRIVERVERSION:
        return 0x0300;
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case HORZSIZE:
        // Pixels to millimetres at 25.4 mm per inch, kept in integers by scaling with ten: 1024 *
        // 254 / 960 = 270, rounded down.
        return int16_t(s.width * 254 / (kScreenDpi * 10));
    case VERTSIZE:
        return int16_t(s.height * 254 / (kScreenDpi * 10));
    case HORZRES:
        return int16_t(s.width);
    case VERTRES:
        return int16_t(s.height);
    case BITSPIXEL:
        return int16_t(s.bits);
    case PLANES:
        return 1;
    case NUMBRUSHES:
        return -1;
    case NUMPENS:
        return -1;
    case NUMMARKERS:
        return 0;
    case NUMFONTS:
        return 0;
    case NUMCOLORS:
        return s.bits == 1 ? 2 : s.bits == 4 ? 16 : pal ? 20 : -1;
    case PDEVICESIZE:
        return int16_t(sizeof(DC));
    case CURVECAPS:
        return 0;
    case LINECAPS:
        return 0;
    case POLYGONALCAPS:
        return 0;
    case TEXTCAPS:
        return 0;
    case CLIPCAPS:
        return CP_RECTANGLE;
    case RASTERCAPS:
        return int16_t(RC_BITBLT | RC_BITMAP64 | RC_GDI20_OUTPUT | RC_DI_BITMAP | RC_DIBTODEV | RC_BIGFONT |
                       RC_STRETCHBLT | RC_STRETCHDIB | (pal ? RC_PALETTE : 0));
    case ASPECTX:
        return 10;
    case ASPECTY:
        return 10;
    case ASPECTXY:
        // The diagonal of the 10 by 10 pixel aspect above, about 14.14, cut to an integer.
        return 14;
    case LOGPIXELSX:
        return kScreenDpi;
    case LOGPIXELSY:
        return kScreenDpi;
    case SIZEPALETTE:
        return pal ? 256 : 0;
    case NUMRESERVED:
        // Follows the current system palette use, so the answer can change while the DC exists.
        return pal ? int16_t(GetSystemPaletteUse(hdc) == SYSPAL_NOSTATIC ? 2 : 20) : 0;
    case COLORRES:
        return pal ? 18 : int16_t(s.bits >= 16 ? 24 : 0);
    default:
        return 0;
    }
}

// SP_ERROR marks an unknown DC, while 0 means that the display does not support the escape.
int16_t Escape(HDC hdc, int16_t escape, int16_t in_count, const void* in, void* out) {
    DC* dc = get_dc(hdc);
    if (!dc) return SP_ERROR;
    if (dc->printer) return printer_escape(*dc, escape, in_count, in, out);
    // Displays answer only the question of what they answer.
    if (escape == QUERYESCSUPPORT) {
        if (!in || in_count < 2) return 0;
        int16_t which;
        // Copied bytewise, because the caller's buffer need not be aligned for an int16_t.
        memcpy(&which, in, 2);
        return which == QUERYESCSUPPORT ? 1 : 0;
    }
    return 0;
}
