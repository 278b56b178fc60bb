// Lines, rectangles and ellipses with pens, brushes and ROP2 modes.
#include <cstdlib>

#include "gdi_internal.h"

namespace gdi {

namespace {

// Draws lines, rectangles, ellipses and brush fills for a device context. A drawing call looks up
// the DC, maps logical coordinates to surface pixels and, where it needs one, realizes a pen or
// brush for that surface. Output then splits: a PostScript page gets ps_line and ps_fill calls,
// while a raster surface is painted through rop2_rect or pat_rect. Those two expect rectangles
// already clipped, so the intersection with device_clip comes first. The current position in the
// DC state links MoveTo to LineTo.
bool is_postscript(const DC& dc) { return dc.dev == DevKind::PostScript && !dc.memory; }

// A pen resolved for one DC. The colour is held twice, as a pixel value for raster surfaces and as
// RGB for PostScript.
struct RealPen {
    bool null = true;
    uint32_t pixel = 0;
    uint32_t rgb = 0;
    int width = 1;
    int style = PS_SOLID;
};

// A bad handle and a PS_NULL pen both return the null default. Only the horizontal scale sets the
// width, and a scaled width of 0 becomes 1.
RealPen realize_pen(const DC& dc, const ColorMapper& cm) {
    RealPen rp;
    Pen* p = get_pen(dc.st.pen);
    if (!p || p->lp.lopnStyle == PS_NULL) return rp;
    rp.null = false;
    rp.pixel = cm.from_colorref(p->lp.lopnColor);
    rp.rgb = colorref_to_rgb(p->lp.lopnColor);
    rp.style = int(p->lp.lopnStyle);
    int32_t w = std::abs(scale_x(dc, p->lp.lopnWidth.x));
    rp.width = w < 1 ? 1 : w;
    // Tests the scaled width, so a dashed pen of logical width 1 also turns solid when the mapping
    // widens it.
    if (rp.width > 1) rp.style = PS_SOLID;  // wide pens are solid, as in Windows
    return rp;
}

// Dash patterns, one bit per pixel along the line (PS_DASH ... PS_DASHDOTDOT).
bool dash_on(int style, unsigned step) {
    switch (style) {
    case PS_DASH:
        return (step % 24) < 18;
    case PS_DOT:
        return (step % 6) < 3;
    case PS_DASHDOT: {
        // A period of 30 pixels: 18 on, 6 off, 3 on, 3 off. Step 55 gives k = 25, which is on.
        unsigned k = step % 30;
        return k < 18 || (k >= 24 && k < 27);
    }
    case PS_DASHDOTDOT: {
        unsigned k = step % 36;
        return k < 18 || (k >= 24 && k < 27) || (k >= 30 && k < 33);
    }
    default:
        return true;
    }
}

// Stamps a square pen tip around the point. Width 3 at x = 10 covers columns 9 to 11; an even
// width leans left and up, so width 4 covers 8 to 11.
void plot(DC& dc, const IRect& clip, int32_t x, int32_t y, int rop2, const RealPen& pen) {
    int32_t half = pen.width / 2;
    IRect r = intersect(IRect{x - half, y - half, x - half + pen.width, y - half + pen.width}, clip);
    if (!r.empty()) rop2_rect(dc, r, rop2, pen.pixel);
}

// Bresenham from (x0, y0) to (x1, y1), surface coordinates, the last point
// left out.
void line(DC& dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const RealPen& pen) {
    if (pen.null) return;
    // Comes before the surface test, because a PostScript page has no surface and would be dropped
    // there.
    if (is_postscript(dc)) {
        ps_line(dc, x0, y0, x1, y1, pen.width, pen.rgb);
        return;
    }
    if (!dc.surface()) return;
    IRect clip = device_clip(dc);
    if (clip.empty()) return;
    const int rop2 = dc.st.rop2;
    int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // dy is held negative, so err weighs both axes at once. From (0, 0) to (4, 2), err starts at 2
    // and the loop plots (0, 0), (1, 1), (2, 1) and (3, 2).
    int32_t err = dx + dy;
    unsigned step = 0;
    // A horizontal or vertical single-width solid line is one rectangle.
    if (pen.width == 1 && pen.style == PS_SOLID && (dy == 0 || dx == 0)) {
        // Keeps the start and drops the end in either direction: from x 10 to x 5 the rectangle
        // spans 6 to 11 exclusive, so pixels 6 to 10. Equal end points give an empty rectangle.
        IRect r = dy == 0 ? IRect{x0 < x1 ? x0 : x1 + 1, y0, x0 < x1 ? x1 : x0 + 1, y0 + 1}
                          : IRect{x0, y0 < y1 ? y0 : y1 + 1, x0 + 1, y0 < y1 ? y1 : y0 + 1};
        r = intersect(r, clip);
        if (!r.empty()) rop2_rect(dc, r, rop2, pen.pixel);
        return;
    }
    while (!(x0 == x1 && y0 == y1)) {
        // The step advances for clipped pixels too, so the dashes keep their place when part of
        // the line is hidden.
        if (dash_on(pen.style, step++)) plot(dc, clip, x0, y0, rop2, pen);
        int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x0 += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Overwrites both arguments. The origin is in surface pixels, so it is added only after the
// logical mapping.
void to_surface(const DC& dc, int32_t& x, int32_t& y) {
    lp_to_dp(dc, x, y);
    x += dc.origin.x;
    y += dc.origin.y;
}

// Sorts the corners after mapping, since the mapping may flip an axis and callers may pass them in
// either order.
IRect device_rect(const DC& dc, int32_t l, int32_t t, int32_t r, int32_t b) {
    to_surface(dc, l, t);
    to_surface(dc, r, b);
    if (r < l) std::swap(l, r);
    if (b < t) std::swap(t, b);
    return IRect{l, t, r, b};
}

// Fills a surface rectangle with the DC's brush through the ROP2 mode.
void fill_with_brush(DC& dc, const IRect& r, HBRUSH hbrush, bool use_rop2) {
    if (r.empty()) return;
    if (is_postscript(dc)) {
        Brush* b = get_brush(hbrush);
        if (b && b->lb.lbStyle != BS_NULL) ps_fill(dc, r, colorref_to_rgb(b->lb.lbColor));
        return;
    }
    ColorMapper cm(dc);
    RealBrush brush = realize_brush(dc, hbrush, cm);
    if (brush.null) return;
    IRect c = intersect(r, device_clip(dc));
    if (c.empty()) return;
    // 0xF0 copies the brush over the destination, so callers passing false are not affected by the
    // DC's ROP2 mode.
    pat_rect(dc, c, use_rop2 ? rop2_as_rop3(dc.st.rop2) : 0xF0, brush);
}

}  // namespace

}  // namespace gdi

using namespace gdi;

// Returns the previous position with x in the low word and y in the high word. The position is
// stored in logical units, so a later mapping change also moves where the next LineTo starts.
DWORD MoveTo(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    DWORD old = MAKELONG(WORD(dc->st.cur.x), WORD(dc->st.cur.y));
    dc->st.cur = {x, y};
    return old;
}

// The result 0 means either a bad handle or the position (0, 0).
DWORD GetCurrentPosition(HDC hdc) {
    DC* dc = get_dc(hdc);
    return dc ? MAKELONG(WORD(dc->st.cur.x), WORD(dc->st.cur.y)) : 0;
}

BOOL LineTo(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return FALSE;
    int32_t x0 = dc->st.cur.x, y0 = dc->st.cur.y, x1 = x, y1 = y;
    to_surface(*dc, x0, y0);
    to_surface(*dc, x1, y1);
    ColorMapper cm(*dc);
    line(*dc, x0, y0, x1, y1, realize_pen(*dc, cm));
    // The position advances even when the pen is null or the line is clipped away entirely.
    dc->st.cur = {x, y};
    return TRUE;
}

// Neither reads nor moves the current position. One realized pen serves the whole call, but line()
// counts dashes from zero again for each segment.
BOOL Polyline(HDC hdc, const POINT* pts, int16_t count) {
    DC* dc = get_dc(hdc);
    if (!dc || !pts || count < 2) return FALSE;
    ColorMapper cm(*dc);
    RealPen pen = realize_pen(*dc, cm);
    for (int16_t i = 1; i < count; ++i) {
        int32_t x0 = pts[i - 1].x, y0 = pts[i - 1].y, x1 = pts[i].x, y1 = pts[i].y;
        to_surface(*dc, x0, y0);
        to_surface(*dc, x1, y1);
        line(*dc, x0, y0, x1, y1, pen);
    }
    return TRUE;
}

BOOL Rectangle(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    DC* dc = get_dc(hdc);
    if (!dc) return FALSE;
    IRect r = device_rect(*dc, left, top, right, bottom);
    ColorMapper cm(*dc);
    RealPen pen = realize_pen(*dc, cm);
    if (pen.null) {
        // Without a pen the filled area is one pixel smaller each way.
        fill_with_brush(*dc, IRect{r.l, r.t, r.r - 1, r.b - 1}, dc->st.brush, true);
        return TRUE;
    }
    int32_t w = pen.width;
    // The brush stays inside the frame: with edges 0 and 10 and width 1 it fills 1 to 9 exclusive.
    // A pen too thick to leave an interior makes this empty, and the fill returns early.
    fill_with_brush(*dc, IRect{r.l + w, r.t + w, r.r - w, r.b - w}, dc->st.brush, true);
    if (r.r - r.l <= 0 || r.b - r.t <= 0) return TRUE;
    if (is_postscript(*dc)) {
        ps_fill(*dc, IRect{r.l, r.t, r.r, r.t + w}, pen.rgb);
        ps_fill(*dc, IRect{r.l, r.b - w, r.r, r.b}, pen.rgb);
        ps_fill(*dc, IRect{r.l, r.t, r.l + w, r.b}, pen.rgb);
        ps_fill(*dc, IRect{r.r - w, r.t, r.r, r.b}, pen.rgb);
        return TRUE;
    }
    if (pen.style == PS_SOLID) {
        // The frame as four rectangles, so ROP2 modes touch each pixel once.
        IRect clip = device_clip(*dc);
        IRect parts[4] = {{r.l, r.t, r.r, r.t + w},
                          {r.l, r.b - w, r.r, r.b},
                          {r.l, r.t + w, r.l + w, r.b - w},
                          {r.r - w, r.t + w, r.r, r.b - w}};
        for (int i = 0; i < 4; ++i) {
            if (i == 1 && r.b - w < r.t + w) continue;
            IRect c = intersect(parts[i], clip);
            if (!c.empty()) rop2_rect(*dc, c, dc->st.rop2, pen.pixel);
        }
        return TRUE;
    }
    // Dashed pens reach this point and are one pixel wide. Each side leaves out its end point,
    // which the next side then starts from; the -1 turns exclusive edges into the last pixels.
    line(*dc, r.l, r.t, r.r - 1, r.t, pen);
    line(*dc, r.r - 1, r.t, r.r - 1, r.b - 1, pen);
    line(*dc, r.r - 1, r.b - 1, r.l, r.b - 1, pen);
    line(*dc, r.l, r.b - 1, r.l, r.t, pen);
    return TRUE;
}

BOOL Ellipse(HDC hdc, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    DC* dc = get_dc(hdc);
    if (!dc) return FALSE;
    IRect r = device_rect(*dc, left, top, right, bottom);
    // Leaving here also keeps b above zero for the division below.
    if (r.empty()) return TRUE;
    ColorMapper cm(*dc);
    RealPen pen = realize_pen(*dc, cm);
    // The centre lies between pixel centres for even sizes: edges 0 and 10 give centre 4.5 and
    // radius 5.
    const double cx = (r.l + r.r - 1) / 2.0, cy = (r.t + r.b - 1) / 2.0;
    const double a = (r.r - r.l) / 2.0, b = (r.b - r.t) / 2.0;
    const double ia = a - (pen.null ? 0 : pen.width), ib = b - (pen.null ? 0 : pen.width);
    // Row by row: the interior span with the brush, the rest with the pen.
    for (int32_t y = r.t; y < r.b; ++y) {
        double dy = y - cy;
        double t = 1.0 - (dy * dy) / (b * b);
        if (t < 0) continue;
        // For a 10 x 10 ellipse, the top row has dy = -4.5, t = 0.19 and half about 2.18, so xl =
        // 2 and xr = 8: columns 2 to 7.
        double half = a * __builtin_sqrt(t);
        // Rounds by truncation as the outline was always drawn: the pixels stay the same.
        // NOLINTNEXTLINE(bugprone-incorrect-roundings)
        int32_t xl = int32_t(cx - half + 0.5), xr = int32_t(cx + half + 0.5) + 1;
        // The -1 sends rows to the pen-only branch when the pen leaves no inner height, and avoids
        // dividing by zero.
        double ti = ib > 0 ? 1.0 - (dy * dy) / (ib * ib) : -1;
        if (ti > 0 && ia > 0) {
            double ihalf = ia * __builtin_sqrt(ti);
            // NOLINTNEXTLINE(bugprone-incorrect-roundings): rounded as the outline above
            int32_t il = int32_t(cx - ihalf + 0.5), ir = int32_t(cx + ihalf + 0.5) + 1;
            fill_with_brush(*dc, IRect{il, y, ir, y + 1}, dc->st.brush, true);
            // The pen takes only the columns left of il and right of ir, so it does not draw over
            // the interior just filled.
            if (!pen.null) {
                if (is_postscript(*dc)) {
                    ps_fill(*dc, IRect{xl, y, il, y + 1}, pen.rgb);
                    ps_fill(*dc, IRect{ir, y, xr, y + 1}, pen.rgb);
                } else {
                    IRect clip = device_clip(*dc);
                    IRect c1 = intersect(IRect{xl, y, il, y + 1}, clip), c2 = intersect(IRect{ir, y, xr, y + 1}, clip);
                    if (!c1.empty()) rop2_rect(*dc, c1, dc->st.rop2, pen.pixel);
                    if (!c2.empty()) rop2_rect(*dc, c2, dc->st.rop2, pen.pixel);
                }
            }
        } else if (!pen.null) {
            if (is_postscript(*dc)) {
                ps_fill(*dc, IRect{xl, y, xr, y + 1}, pen.rgb);
            } else {
                IRect c = intersect(IRect{xl, y, xr, y + 1}, device_clip(*dc));
                if (!c.empty()) rop2_rect(*dc, c, dc->st.rop2, pen.pixel);
            }
        } else {
            fill_with_brush(*dc, IRect{xl, y, xr, y + 1}, dc->st.brush, true);
        }
    }
    return TRUE;
}

// Checks the brush handle before drawing, so a bad one returns 0. An empty rectangle still returns
// 1.
int16_t FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
    DC* dc = get_dc(hdc);
    if (!dc || !rc || !get_brush(brush)) return 0;
    fill_with_brush(*dc, device_rect(*dc, rc->left, rc->top, rc->right, rc->bottom), brush, false);
    return 1;
}

// The border is one device pixel thick whatever the mapping. The side strips leave out the top and
// bottom rows, which the first two fills cover.
int16_t FrameRect(HDC hdc, const RECT* rc, HBRUSH brush) {
    DC* dc = get_dc(hdc);
    if (!dc || !rc || !get_brush(brush)) return 0;
    IRect r = device_rect(*dc, rc->left, rc->top, rc->right, rc->bottom);
    if (r.empty()) return 1;
    fill_with_brush(*dc, IRect{r.l, r.t, r.r, r.t + 1}, brush, false);
    fill_with_brush(*dc, IRect{r.l, r.b - 1, r.r, r.b}, brush, false);
    fill_with_brush(*dc, IRect{r.l, r.t + 1, r.l + 1, r.b - 1}, brush, false);
    fill_with_brush(*dc, IRect{r.r - 1, r.t + 1, r.r, r.b - 1}, brush, false);
    return 1;
}

void InvertRect(HDC hdc, const RECT* rc) {
    DC* dc = get_dc(hdc);
    if (!dc || !rc || is_postscript(*dc)) return;
    IRect r = intersect(device_rect(*dc, rc->left, rc->top, rc->right, rc->bottom), device_clip(*dc));
    // 0x55 inverts the destination and ignores the pattern, so a default brush will do. Applying
    // it twice to the same pixels restores them.
    pat_rect(*dc, r, 0x55, RealBrush{});
}
