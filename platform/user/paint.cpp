// Painting: update rectangles, WM_PAINT and WM_NCPAINT, BeginPaint and
// EndPaint, and the compositor.
//
// Every top-level window (and the desktop) keeps its pixels in a surface of
// its own. A DC of a window draws on the screen surface (the GDI's window
// DCs clip to one rectangle), so while a window has DCs open the window
// manager "uncovers" it: the window's own pixels are put on the screen over
// the DC's area, also where other windows cover it, and when the last DC is
// released the area is copied back into the window's surface and the screen
// is composed again from the surfaces in z-order. Windows above never see
// the drawing of a window below, and covered parts of a window keep their
// pixels, so raising or moving a window needs no repaint.
#include <algorithm>
#include <cstring>

#include "user_internal.h"

namespace user {

namespace {

// Pixels of a child window kept from the drawing of a parent with
// WS_CLIPCHILDREN: put back over the child when the parent's DC is released.
struct Kept {
    RECT r;  // screen
    std::shared_ptr<gdi::Surface> px;
};

// One entry per DC that window_dc has handed out. The layer is kept as a handle rather than a
// pointer, so the release looks it up again and skips the session end if the window is gone.
struct OpenDC {
    HDC hdc;
    HWND layer;
    RECT area;
    std::vector<Kept> kept;
};
std::vector<OpenDC>& open_dcs() {
    static auto* v = new std::vector<OpenDC>;
    return *v;
}

// Copies a rectangle between two surfaces of the same depth.
void copy_pixels(gdi::Surface& dst, int dx, int dy, const gdi::Surface& src, int sx, int sy, int w, int h) {
    if (w <= 0 || h <= 0 || dst.bits != src.bits || !dst.pixels || !src.pixels) return;
    // A copy that would cross the edge of either surface is dropped whole, not clipped. Callers
    // must clip first, as capture and uncover do against both the layer and the screen.
    if (dx < 0 || dy < 0 || sx < 0 || sy < 0 || dx + w > dst.width || dy + h > dst.height || sx + w > src.width ||
        sy + h > src.height)
        return;
    // From 8 bits up a pixel is a whole number of bytes, so at 24 bits x = 10 starts at byte 30.
    // Below that, pixels share bytes and the row goes through a buffer of one value per pixel.
    if (dst.bits >= 8) {
        size_t bpp = size_t(dst.bits / 8);
        for (int y = 0; y < h; ++y)
            memmove(dst.row(dy + y) + size_t(dx) * bpp, src.row(sy + y) + size_t(sx) * bpp, size_t(w) * bpp);
        return;
    }
    std::vector<uint32_t> buf(static_cast<size_t>(w));
    for (int y = 0; y < h; ++y) {
        src.ops->read(src.row(sy + y), sx, w, buf.data());
        dst.ops->write(dst.row(dy + y), dx, w, buf.data());
    }
}

// The screen position of the surface's pixel (0, 0). ensure_backing takes the size from the same
// rectangle, so subtracting left and top turns screen coordinates into surface coordinates.
RECT layer_origin_rect(const Window* t) {
    if (t->self == wm().desktop) return screen_bounds();
    return screen_rect(t);
}

// Screen -> window surface over `r` (screen coordinates).
void capture(Window* t, const RECT& r0) {
    if (!t->backing) return;
    RECT lr = layer_origin_rect(t);
    // Clipping to both rectangles keeps the offsets below from going negative. With a window at x
    // = -10, r.left becomes 0 and the surface column is 0 - (-10) = 10.
    RECT r = intersect_rect(intersect_rect(r0, lr), screen_bounds());
    if (rect_empty(r)) return;
    copy_pixels(*t->backing, r.left - lr.left, r.top - lr.top, gdi::screen(), r.left, r.top, r.right - r.left,
                r.bottom - r.top);
}

// Window surface -> screen over `r`.
void uncover(Window* t, const RECT& r0) {
    if (!t->backing) return;
    RECT lr = layer_origin_rect(t);
    RECT r = intersect_rect(intersect_rect(r0, lr), screen_bounds());
    if (rect_empty(r)) return;
    copy_pixels(gdi::screen(), r.left, r.top, *t->backing, r.left - lr.left, r.top - lr.top, r.right - r.left,
                r.bottom - r.top);
}

void begin_session(Window* t, const RECT& area) {
    // While a session is open the newest pixels are on the screen only. They must be saved first,
    // or the uncover below would put older surface pixels over them.
    if (t->session_count > 0) capture(t, t->session_area);
    uncover(t, area);
    t->session_area = t->session_count > 0 ? union_rect(t->session_area, area) : area;
    ++t->session_count;
}

void end_session(Window* t, const RECT& area) {
    capture(t, area);
    // With other DCs still open the window has to stay uncovered, so only the release that brings
    // the count to zero composes the screen.
    if (--t->session_count > 0) return;
    t->session_count = 0;
    RECT all = t->session_area;
    // The session must be closed before compose runs. With the count above zero compose would
    // treat the window as open and lay it over the windows in front of it.
    t->session_area = RECT{};
    capture(t, all);
    compose(all);
}

HDC hook_get(HWND hwnd, bool whole) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    return window_dc(w, whole);
}

// A DC found in the open list is closed together with its session. One that is not there is simply
// deleted, and both cases return 1.
int16_t hook_release(HWND hwnd, HDC hdc) {
    Window* w = window_of(hwnd);
    for (const OpenDC& o : open_dcs())
        if (o.hdc == hdc) {
            // The release erases the entry from the vector being walked, so the loop must be left
            // at once.
            release_window_dc(w, hdc);
            return 1;
        }
    DeleteDC(hdc);
    return 1;
}

// A parent comes before its children, and siblings go from back to front because the lists hold
// the front window first. Children [A, B] of w give w, B, A.
void preorder(Window* w, std::vector<Window*>& out) {
    out.push_back(w);
    for (auto it = w->children.rbegin(); it != w->children.rend(); ++it)
        if (Window* c = window_of(*it)) preorder(c, out);
}

// The part of w's client area that shows on its layer (screen coordinates):
// clipped by every ancestor's client area and the screen.
RECT visible_client_screen(const Window* w) {
    RECT r = client_screen(w);
    for (Window* a = window_of(w->parent); a; a = window_of(a->parent)) r = intersect_rect(r, client_screen(a));
    Window* t = root_of(const_cast<Window*>(w));
    if (t) r = intersect_rect(r, layer_origin_rect(t));
    return intersect_rect(r, screen_bounds());
}

// Moves the pixels that land on `dst` (surface coordinates) from dst offset
// by (-dx, -dy), in an order that survives the overlap.
void move_pixels(gdi::Surface& s, const RECT& dst, int dx, int dy) {
    int w = dst.right - dst.left, h = dst.bottom - dst.top;
    if (w <= 0 || h <= 0 || !s.pixels) return;
    // The source lies at the destination minus the shift: with dst.left = 20 and dx = 5, columns
    // are read from 15 on. If source or destination leaves the surface, nothing is moved.
    int sx = dst.left - dx, sy = dst.top - dy;
    if (dst.left < 0 || dst.top < 0 || dst.right > s.width || dst.bottom > s.height || sx < 0 || sy < 0 ||
        sx + w > s.width || sy + h > s.height)
        return;
    std::vector<uint32_t> buf;
    if (s.bits < 8) buf.resize(size_t(w));
    for (int i = 0; i < h; ++i) {
        // Moving down, rows go from the bottom up so that each is read before it is overwritten:
        // with h = 10 the first is row 9. Overlap within one row is handled by memmove or the
        // buffer.
        int y = dy > 0 ? h - 1 - i : i;
        if (s.bits >= 8) {
            size_t bpp = size_t(s.bits / 8);
            memmove(s.row(dst.top + y) + size_t(dst.left) * bpp, s.row(sy + y) + size_t(sx) * bpp, size_t(w) * bpp);
        } else {
            s.ops->read(s.row(sy + y), sx, w, buf.data());
            s.ops->write(s.row(dst.top + y), dst.left, w, buf.data());
        }
    }
}

// a minus b, as up to four rectangles.
std::vector<RECT> subtract_rect(const RECT& a, const RECT& b) {
    std::vector<RECT> out;
    if (rect_empty(a)) return out;
    RECT i = intersect_rect(a, b);
    // Without an overlap all of a remains. ScrollWindow counts on this: when nothing could be
    // moved, the whole affected area is invalidated.
    if (rect_empty(i)) {
        out.push_back(a);
        return out;
    }
    // The upper and lower strips take the full width and the side strips only the height of the
    // overlap, so no pieces overlap. (0,0,10,10) minus (2,3,6,7) gives (0,0,10,3), (0,7,10,10),
    // (0,3,2,7) and (6,3,10,7).
    if (i.top > a.top) out.push_back(rect_of(a.left, a.top, a.right, i.top));
    if (i.bottom < a.bottom) out.push_back(rect_of(a.left, i.bottom, a.right, a.bottom));
    if (i.left > a.left) out.push_back(rect_of(a.left, i.top, i.left, i.bottom));
    if (i.right < a.right) out.push_back(rect_of(i.right, i.top, a.right, i.bottom));
    return out;
}

// The desktop comes first, then the top-level windows from back to front, each followed by its
// descendants. Painting in this order serves a parent before its children.
std::vector<Window*> paint_order() {
    std::vector<Window*> out;
    if (Window* d = window_of(wm().desktop)) out.push_back(d);
    for (auto it = wm().top.rbegin(); it != wm().top.rend(); ++it)
        if (Window* w = window_of(*it)) preorder(w, out);
    return out;
}

}  // namespace

RECT screen_bounds() {
    const gdi::Surface& s = gdi::screen();
    return rect_of(0, 0, s.width, s.height);
}

// The label of an icon lies outside its window rectangle, so the area to compose has to include
// it.
RECT layer_rect(const Window* w) {
    RECT r = screen_rect(w);
    if (w->iconic) r = union_rect(r, icon_label_rect(w));
    return r;
}

void ensure_backing(Window* t) {
    RECT lr = layer_origin_rect(t);
    // An empty window still gets a surface of one pixel, so a zero width or height never reaches
    // allocate.
    int w = std::max(1, lr.right - lr.left), h = std::max(1, lr.bottom - lr.top);
    int bits = gdi::screen_bits();
    if (t->backing && t->backing->width == w && t->backing->height == h && t->backing->bits == bits) return;
    auto s = std::make_unique<gdi::Surface>();
    // If the allocation fails the old surface goes too, as its size or depth no longer fits. Users
    // of backing must therefore expect null.
    if (!s->allocate(w, h, bits)) {
        t->backing.reset();
        return;
    }
    // The part common to both sizes keeps its pixels, aligned at the top left: from 100x80 to
    // 120x60, 100x60 survive. After a change of depth nothing is carried over.
    if (t->backing && t->backing->bits == bits)
        copy_pixels(*s, 0, 0, *t->backing, 0, 0, std::min(w, t->backing->width), std::min(h, t->backing->height));
    t->backing = std::move(s);
}

void forget_backing(Window* w) { w->backing.reset(); }

// Opens a session on the top-level window that holds w's pixels and creates a screen DC with its
// origin at w. Each DC must go back through release_window_dc, or the session count never returns
// to zero and the area stays uncovered.
HDC window_dc(Window* w, bool whole, const RECT* limit) {
    Window* t = root_of(w);
    if (!t) return 0;
    ensure_backing(t);
    RECT area, org;
    if (w->iconic) {
        area = org = screen_rect(w);
    } else {
        org = whole ? screen_rect(w) : client_screen(w);
        area = org;
        for (Window* a = window_of(w->parent); a; a = window_of(a->parent))
            area = intersect_rect(area, client_screen(a));
    }
    // The limit is relative to the DC's origin. With the origin at (100,50), a limit of
    // (10,10,30,20) becomes (110,60,130,70) on the screen.
    if (limit) area = intersect_rect(area, offset_rect(*limit, org.left, org.top));
    area = intersect_rect(intersect_rect(area, layer_origin_rect(t)), screen_bounds());
    begin_session(t, area);
    HDC hdc = gdi::create_window_dc(POINT{org.left, org.top}, area);
    OpenDC o{hdc, t->self, area, {}};
    // A parent with WS_CLIPCHILDREN leaves its children's pixels alone.
    if ((w->style & WS_CLIPCHILDREN) && !w->iconic)
        for (HWND h : w->children) {
            Window* k = window_of(h);
            if (!k || !(k->style & WS_VISIBLE)) continue;
            RECT kr = intersect_rect(screen_rect(k), area);
            if (rect_empty(kr)) continue;
            auto px = std::make_shared<gdi::Surface>();
            if (!px->allocate(kr.right - kr.left, kr.bottom - kr.top, gdi::screen().bits)) continue;
            // This copy has to follow begin_session: only then does the screen show the layer's
            // own pixels here instead of those of a window in front.
            copy_pixels(*px, 0, 0, gdi::screen(), kr.left, kr.top, kr.right - kr.left, kr.bottom - kr.top);
            o.kept.push_back(Kept{kr, std::move(px)});
        }
    open_dcs().push_back(std::move(o));
    return hdc;
}

// The entry is found by the DC alone and the window argument is ignored, so a DC can be released
// after its window is gone. A DC that is not in the list is left untouched.
void release_window_dc(Window*, HDC hdc) {
    auto& v = open_dcs();
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i].hdc != hdc) continue;
        OpenDC o = std::move(v[i]);
        v.erase(v.begin() + long(i));
        DeleteDC(hdc);
        // The children's pixels must be back on the screen before end_session, which copies the
        // screen into the layer's surface.
        for (const Kept& k : o.kept)
            copy_pixels(gdi::screen(), k.r.left, k.r.top, *k.px, 0, 0, k.r.right - k.r.left, k.r.bottom - k.r.top);
        if (Window* t = window_of(o.layer)) end_session(t, o.area);
        return;
    }
}

// Rebuilds r on the screen from the surfaces, back to front, starting at the frontmost window that
// covers r completely. Open sessions are saved before and uncovered again after, so their DCs can
// go on drawing.
void compose(const RECT& r0) {
    RECT r = intersect_rect(r0, screen_bounds());
    if (rect_empty(r)) return;
    WindowManager& s = wm();
    // Open sessions keep what they drew so far.
    std::vector<Window*> open;
    for (Window* w : paint_order())
        if (!w->parent && w->session_count > 0) {
            // This must come before the drawing below, which overwrites screen pixels that no
            // surface holds yet.
            capture(w, intersect_rect(w->session_area, r));
            open.push_back(w);
        }
    // Below a window that covers all of r nothing shows.
    auto first = s.top.rend();
    for (auto it = s.top.begin(); it != s.top.end(); ++it) {
        Window* w = window_of(*it);
        // An icon or a window without a surface cannot be relied on to fill r, so the search goes
        // on behind it.
        if (!w || !(w->style & WS_VISIBLE) || w->iconic || !w->backing) continue;
        RECT lr = layer_rect(w);
        if (lr.left <= r.left && lr.top <= r.top && lr.right >= r.right && lr.bottom >= r.bottom) {
            // A reverse iterator refers to the element before its base, so it + 1 yields the
            // covering window itself. Counting on from there leads to the windows in front of it.
            first = std::make_reverse_iterator(it + 1);
            break;
        }
    }
    if (first == s.top.rend()) {
        // The desktop is needed only if no window covers r. Without a surface of its own it is
        // painted straight to the screen.
        if (Window* d = window_of(s.desktop); d && d->backing)
            uncover(d, r);
        else {
            HDC dc = gdi::create_window_dc(POINT{0, 0}, r);
            desktop_paint_into(dc, r);
            DeleteDC(dc);
        }
    }
    HDC icon_dc = 0;
    for (auto it = first == s.top.rend() ? s.top.rbegin() : first; it != s.top.rend(); ++it) {
        Window* w = window_of(*it);
        if (!w || !(w->style & WS_VISIBLE)) continue;
        RECT lr = layer_rect(w);
        if (rect_empty(intersect_rect(lr, r))) continue;
        if (w->iconic) {
            if (!w->cls->wc.hIcon) uncover(w, r);  // an icon its window paints itself
            // The DC is made for the first icon met and shared by the rest, so an area without
            // icons needs none.
            if (!icon_dc) icon_dc = gdi::create_window_dc(POINT{0, 0}, r);
            draw_icon_window(w, icon_dc);
        } else {
            uncover(w, r);
        }
    }
    if (icon_dc) DeleteDC(icon_dc);
    for (Window* w : open) uncover(w, intersect_rect(w->session_area, r));
    screen_changed();
}

void screen_changed() {
    ++wm().serial;
    if (wm().host) wm().host->screen_changed();
}

// Tells the host to update but leaves the serial alone, so screen_serial reports no new picture.
void screen_changed_cursor() {
    if (wm().host) wm().host->screen_changed();
}

void session_dc_hooks_install() { gdi::set_window_dc_hooks(hook_get, hook_release); }

void invalidate(Window* w, const RECT* client_r, bool erase, bool children) {
    if (!w) return;
    RECT c = client_local(w);
    RECT all = rect_of(0, 0, c.right - c.left, c.bottom - c.top);
    if (w->iconic) all = rect_of(0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
    RECT r = client_r ? intersect_rect(*client_r, all) : all;
    if (!rect_empty(r)) {
        // Only one bounding rectangle is kept, so separate areas grow together: (0,0,10,10) and
        // (50,50,60,60) become (0,0,60,60).
        w->update_rect = w->update ? union_rect(w->update_rect, r) : r;
        w->update = true;
        // A request to erase sticks: a later call without erase does not cancel it.
        w->erase |= erase;
    }
    if (!children || w->iconic) return;
    for (HWND h : w->children) {
        Window* k = window_of(h);
        if (!k) continue;
        RECT kr = intersect_rect(k->rect, r);
        if (rect_empty(kr)) continue;
        RECT kc = client_local(k);
        // The overlap goes from the parent's client coordinates to the child's, past the child's
        // position and its frame. For a child at x = 20 with a client offset of 3, x = 30 becomes
        // 7.
        RECT local = offset_rect(kr, -(k->rect.left + kc.left), -(k->rect.top + kc.top));
        invalidate(k, &local, erase, true);
        k->nc_dirty = true;
    }
}

void invalidate_frame(Window* w) {
    if (w) w->nc_dirty = true;
}

bool paint_pending() {
    for (Window* w : paint_order())
        if (really_visible(w) && (w->update || w->nc_dirty)) return true;
    return false;
}

// Returns a handle and not a pointer, since the paint message may destroy the window.
HWND next_paint_window() {
    for (Window* w : paint_order())
        if (w->update && really_visible(w)) return w->self;
    return 0;
}

void do_nc_paints() {
    // A handler may mark more frames while it runs. The passes are limited to four so that windows
    // marking each other cannot loop forever, and what is left keeps its mark.
    for (int guard = 0; guard < 4; ++guard) {
        bool any = false;
        for (Window* w : paint_order()) {
            if (!w->nc_dirty || !really_visible(w)) continue;
            // Cleared before the message, so a frame marked again by the handler is seen in the
            // next pass.
            w->nc_dirty = false;
            any = true;
            HWND h = w->self;
            send(h, WM_NCPAINT, 1, 0);
        }
        if (!any) break;
    }
}

void flush_screen() {
    for (int guard = 0; guard < 64; ++guard) {
        do_nc_paints();
        HWND p = next_paint_window();
        if (!p) break;
        send(p, WM_PAINT, 0, 0);
        // Done even if the handler never called BeginPaint. Otherwise next_paint_window would pick
        // the same window again until the guard ran out.
        if (Window* w = window_of(p)) w->update = w->erase = false;
    }
}

}  // namespace user

using namespace user;

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    Window* w = window_of(hwnd);
    if (!w || !ps) return 0;
    if (w->nc_dirty) {
        w->nc_dirty = false;
        send(hwnd, WM_NCPAINT, 1, 0);
        // The frame handler may have destroyed the window, so the pointer is looked up again.
        if (!(w = window_of(hwnd))) return 0;
    }
    memset(ps, 0, sizeof(*ps));
    RECT r = w->update ? w->update_rect : RECT{};
    bool erase = w->erase;
    // The update state is cleared before the erase message goes out, so what the handler
    // invalidates from here on counts as a new update.
    w->update = w->erase = false;
    w->update_rect = RECT{};
    // As the update region is all a paint may touch, only it is uncovered
    // and composed again.
    HDC hdc = window_dc(w, false, &r);
    ps->hdc = hdc;
    ps->rcPaint = r;
    IntersectClipRect(hdc, r.left, r.top, r.right, r.bottom);
    ps->fErase = TRUE;
    // fErase becomes FALSE only if an erase was pending and the handler returned nonzero, meaning
    // it did the erasing.
    if (erase) ps->fErase = send(hwnd, w->iconic ? WM_ICONERASEBKGND : WM_ERASEBKGND, hdc, 0) ? FALSE : TRUE;
    return hdc;
}

void EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (!ps) return;
    release_window_dc(window_of(hwnd), ps->hdc);
}

void InvalidateRect(HWND hwnd, const RECT* r, BOOL erase) {
    if (!hwnd) {
        // Without a window every window is invalidated, frames included. paint_order already lists
        // the descendants, so invalidate need not go down to them.
        for (Window* w : paint_order()) {
            invalidate(w, nullptr, erase, false);
            w->nc_dirty = true;
        }
        return;
    }
    Window* w = window_of(hwnd);
    invalidate(w, r, erase, w && !(w->style & WS_CLIPCHILDREN));
}

void ValidateRect(HWND hwnd, const RECT* r) {
    Window* w = window_of(hwnd);
    if (!w) return;
    // Only a rectangle that covers the whole update rectangle has an effect. With (0,0,100,100)
    // pending, validating (0,0,100,50) changes nothing.
    if (!r || (r->left <= w->update_rect.left && r->top <= w->update_rect.top && r->right >= w->update_rect.right &&
               r->bottom >= w->update_rect.bottom)) {
        w->update = w->erase = false;
        w->update_rect = RECT{};
    }
}

void InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    gdi::Region* g = gdi::get_region(rgn);
    // Of a region only its rectangle r is used, and a handle that yields no region stands for the
    // whole client area.
    InvalidateRect(hwnd, g ? &g->r : nullptr, erase);
}

void ValidateRgn(HWND hwnd, HRGN rgn) {
    gdi::Region* g = gdi::get_region(rgn);
    ValidateRect(hwnd, g ? &g->r : nullptr);
}

BOOL GetUpdateRect(HWND hwnd, RECT* r, BOOL erase) {
    Window* w = window_of(hwnd);
    if (!w) return FALSE;
    if (r) *r = w->update ? w->update_rect : RECT{};
    if (erase && w->update && w->erase) {
        HDC hdc = window_dc(w, false);
        // The erase stays pending if the handler returns 0, so a later BeginPaint asks again.
        w->erase = !send(hwnd, WM_ERASEBKGND, hdc, 0);
        release_window_dc(w, hdc);
    }
    return w->update ? TRUE : FALSE;
}

void UpdateWindow(HWND hwnd) {
    Window* w = window_of(hwnd);
    if (!w || !really_visible(w)) return;
    if (w->nc_dirty) {
        w->nc_dirty = false;
        send(hwnd, WM_NCPAINT, 1, 0);
    }
    if ((w = window_of(hwnd)) && w->update) {
        send(hwnd, WM_PAINT, 0, 0);
        if ((w = window_of(hwnd))) w->update = w->erase = false;
    }
}

BOOL RedrawWindow(HWND hwnd, const RECT* r, HRGN rgn, UINT flags) {
    Window* w = window_of(hwnd);
    if (!w) return FALSE;
    gdi::Region* g = gdi::get_region(rgn);
    // A valid region takes precedence over the rectangle.
    const RECT* rr = g ? &g->r : r;
    if (flags & RDW_INVALIDATE)
        invalidate(w, rr, flags & RDW_ERASE, (flags & RDW_ALLCHILDREN) || !(w->style & WS_CLIPCHILDREN));
    if (flags & RDW_FRAME) w->nc_dirty = true;
    if (flags & RDW_UPDATENOW) UpdateWindow(hwnd);
    return TRUE;
}

void ScrollWindow(HWND hwnd, int16_t dx, int16_t dy, const RECT* scroll, const RECT* clip) {
    Window* w = window_of(hwnd);
    if (!w || (dx == 0 && dy == 0)) return;
    // Only a scroll of the whole client area takes the child windows along. With a scroll
    // rectangle they stay in place.
    if (!scroll)
        for (HWND h : w->children)
            if (Window* k = window_of(h)) k->rect = offset_rect(k->rect, dx, dy);
    RECT c = client_local(w);
    RECT client = rect_of(0, 0, c.right - c.left, c.bottom - c.top);
    RECT src = scroll ? intersect_rect(*scroll, client) : client;
    RECT dst_clip = clip ? intersect_rect(*clip, client) : client;
    RECT affected = intersect_rect(src, dst_clip);
    // A pending update moves with the pixels it stands for.
    if (w->update && !rect_empty(intersect_rect(w->update_rect, src)))
        w->update_rect = union_rect(w->update_rect, offset_rect(intersect_rect(w->update_rect, src), dx, dy));
    RECT moved{};
    Window* t = root_of(w);
    if (t && t->backing && !w->iconic && really_visible(w) && !rect_empty(affected)) {
        RECT cs = client_screen(w);
        RECT vis = visible_client_screen(w);
        RECT vis_local = offset_rect(vis, -cs.left, -cs.top);
        // The destination of the pixels that can be moved, limited to what shows on the layer. For
        // a fully visible 100x100 client and dy = -10 this is (0,0,100,90), which leaves the strip
        // (0,90,100,100) to be painted.
        moved =
            intersect_rect(intersect_rect(offset_rect(intersect_rect(src, vis_local), dx, dy), dst_clip), vis_local);
        if (!rect_empty(moved)) {
            RECT on_screen = offset_rect(moved, cs.left, cs.top);
            // While a DC is open the newest pixels are on the screen.
            if (t->session_count > 0) capture(t, t->session_area);
            RECT lr = layer_origin_rect(t);
            move_pixels(*t->backing, offset_rect(on_screen, -lr.left, -lr.top), dx, dy);
            // compose begins by capturing open sessions from the screen. Without this the unmoved
            // pixels there would be copied back over the moved ones.
            if (t->session_count > 0) uncover(t, t->session_area);
            compose(on_screen);
        }
    }
    // What the moved bits did not fill is painted again.
    for (const RECT& r : subtract_rect(affected, moved)) invalidate(w, &r, true, true);
}

BOOL LockWindowUpdate(HWND) { return TRUE; }

namespace user {
uint32_t screen_serial() { return wm().serial; }
}  // namespace user
