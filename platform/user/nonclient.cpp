// The non-client area in the Windows 3.1 manner: layout, drawing and
// hit-testing of the frame, caption, system-menu box, minimize and maximize
// boxes, menu bar and scroll bars; and the small drawing helpers.
#include <algorithm>
#include <cstring>

#include "user_internal.h"

namespace user {

// Works out where the parts of a window's frame lie, paints them and tells which part a point
// hits, on top of small rectangle and drawing helpers that the public rectangle calls share.
// nc_layout derives the parts afresh from the window's size, styles and scroll state, and
// painting, hit-testing and the minimum size all read its result, so what is drawn and what can be
// clicked agree. Layout coordinates count from the window's top left corner. Rectangles are 16-bit
// and exclude their right and bottom edges, and an empty one means that the part is absent.
RECT rect_of(int l, int t, int r, int b) { return RECT{int16_t(l), int16_t(t), int16_t(r), int16_t(b)}; }
// Inverted rectangles count as empty too.
bool rect_empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
// Rectangles that do not meet would give an inverted result, such as left 20 and right 10; that is
// turned into all zeros.
RECT intersect_rect(const RECT& a, const RECT& b) {
    RECT o = rect_of(std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                     std::min(a.bottom, b.bottom));
    return rect_empty(o) ? RECT{} : o;
}
// An empty side is ignored, otherwise a zeroed rectangle would stretch the union to the origin.
RECT union_rect(const RECT& a, const RECT& b) {
    if (rect_empty(a)) return b;
    if (rect_empty(b)) return a;
    return rect_of(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom));
}
RECT offset_rect(RECT r, int dx, int dy) { return rect_of(r.left + dx, r.top + dy, r.right + dx, r.bottom + dy); }
// The right and bottom edges lie outside, so a point on the line between two adjoining parts
// belongs to just one of them.
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

void fill(HDC hdc, const RECT& r, COLORREF c) {
    if (rect_empty(r)) return;
    HBRUSH b = CreateSolidBrush(c);
    FillRect(hdc, &r, b);
    DeleteObject(b);
}

// A raised (or pressed) button face with the 3.1 two-pixel shadow.
void frame3d(HDC hdc, const RECT& r, bool pressed) {
    fill(hdc, r, sys_color(COLOR_BTNFACE));
    COLORREF hi = sys_color(COLOR_BTNHIGHLIGHT), sh = sys_color(COLOR_BTNSHADOW);
    // A pressed face has a single shadow line at the top and left and no highlight, so it looks
    // sunk.
    if (pressed) {
        fill(hdc, rect_of(r.left, r.top, r.right, r.top + 1), sh);
        fill(hdc, rect_of(r.left, r.top, r.left + 1, r.bottom), sh);
        return;
    }
    // The highlights stop one pixel short, leaving the top right and bottom left corners to the
    // shadow.
    fill(hdc, rect_of(r.left, r.top, r.right - 1, r.top + 1), hi);
    fill(hdc, rect_of(r.left, r.top, r.left + 1, r.bottom - 1), hi);
    fill(hdc, rect_of(r.left, r.bottom - 1, r.right, r.bottom), sh);
    fill(hdc, rect_of(r.right - 1, r.top, r.right, r.bottom), sh);
    // The second shadow line starts one pixel further in, which gives the edge its slant.
    fill(hdc, rect_of(r.left + 1, r.bottom - 2, r.right - 1, r.bottom - 1), sh);
    fill(hdc, rect_of(r.right - 2, r.top + 1, r.right - 1, r.bottom - 1), sh);
}

void draw_text_in(HDC hdc, const std::string& text, RECT r, UINT format, COLORREF color, bool) {
    if (text.empty() || rect_empty(r)) return;
    // Font, colours and the narrowed clip region are all undone by the RestoreDC below, so the
    // caller's DC comes back as it was.
    int16_t saved = SaveDC(hdc);
    SelectObject(hdc, GetStockObject(SYSTEM_FONT));
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, color);
    IntersectClipRect(hdc, r.left, r.top, r.right, r.bottom);
    DrawText(hdc, text.c_str(), int16_t(text.size()), &r, format);
    RestoreDC(hdc, saved);
}

// The width of one line in the system font; nc_paint uses it to choose between centring and
// cutting a title.
int text_extent(const std::string& text) {
    if (text.empty()) return 0;
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DWORD e = GetTextExtent(dc, text.c_str(), int16_t(text.size()));
    DeleteDC(dc);
    return LOWORD(e);
}

bool has_caption(const Window* w) {
    // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so either one alone must not
    // count as a caption.
    if ((w->style & WS_CAPTION) == WS_CAPTION) return true;
    // Overlapped top-level windows always have a caption.
    return !(w->style & (WS_POPUP | WS_CHILD)) && w->parent == 0 && w->cls && w->cls->name[0] != '#';
}

// Works inwards: frame, caption, menu bar, scroll bars, and what remains is the client area. Each
// step moves the top or the far edges for the next, so the order matters.
NcLayout nc_layout(const Window* w) {
    NcLayout l;
    int W = w->rect.right - w->rect.left, H = w->rect.bottom - w->rect.top;
    bool caption = has_caption(w);
    // The first match decides the frame width, so a sizing border wins over a dialog frame and
    // that over a thin line.
    if (w->style & WS_THICKFRAME) {
        l.frame = GetSystemMetrics(SM_CXFRAME);
        l.thick = true;
    } else if ((w->ex_style & WS_EX_DLGMODALFRAME) || (w->style & WS_CAPTION) == WS_DLGFRAME) {
        l.frame = GetSystemMetrics(SM_CXDLGFRAME);
    } else if ((w->style & WS_BORDER) || caption) {
        l.frame = 1;
    }
    int F = l.frame;
    int top = F;
    if (caption) {
        int cap = GetSystemMetrics(SM_CYCAPTION);
        l.caption = rect_of(F, F, W - F, F + cap);
        int box = GetSystemMetrics(SM_CXSIZE) + 1;
        int right = W - F;
        // The boxes end one pixel above the bottom of the caption, where nc_paint draws a black
        // line.
        if (w->style & WS_SYSMENU) l.sysbox = rect_of(F, F, F + box, F + cap - 1);
        // The maximize box takes the right end and the minimize box goes to its left, or to the
        // end itself if it is alone. With W 200, F 4 and box 19, they span 177 to 196 and 158 to
        // 177.
        if (w->style & WS_MAXIMIZEBOX) {
            l.maxbox = rect_of(right - box, F, right, F + cap - 1);
            right -= box;
        }
        if (w->style & WS_MINIMIZEBOX) l.minbox = rect_of(right - box, F, right, F + cap - 1);
        top += cap;
    }
    // In a child window the menu handle is by convention a control id, so no bar is laid out for
    // it.
    if (w->menu && !(w->style & WS_CHILD)) {
        int m = menu_bar_height(w, W - 2 * F);
        l.menubar = rect_of(F, top, W - F, top + m);
        top += m;
    }
    RECT c = rect_of(F, top, W - F, H - F);
    bool vs = (w->style & WS_VSCROLL) && w->vs.shown, hs = (w->style & WS_HSCROLL) && w->hs.shown;
    int sx = GetSystemMetrics(SM_CXVSCROLL), sy = GetSystemMetrics(SM_CYHSCROLL);
    // A bar that would be wider than the space left is dropped.
    if (vs && c.right - c.left >= sx) {
        // Stops short when there is a horizontal bar as well, leaving the corner free for the size
        // box.
        l.vscroll = rect_of(c.right - sx, c.top, c.right, c.bottom - (hs ? sy : 0));
        c.right = int16_t(c.right - sx);
    }
    if (hs && c.bottom - c.top >= sy) {
        // c.right has already been moved in by the vertical bar, so this one ends at the corner.
        l.hscroll = rect_of(c.left, c.bottom - sy, c.right, c.bottom);
        c.bottom = int16_t(c.bottom - sy);
    }
    if (vs && hs) l.sizebox = rect_of(c.right, c.bottom, c.right + sx, c.bottom + sy);
    // A window smaller than its own frame gets an empty client area instead of an inverted one:
    // with top at 24 and bottom at 16, bottom becomes 24.
    if (c.right < c.left) c.right = c.left;
    if (c.bottom < c.top) c.bottom = c.top;
    l.client = c;
    return l;
}

RECT client_local(const Window* w) {
    // An iconic window has no frame, so its whole rectangle is client area.
    if (w->iconic) return rect_of(0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
    return nc_layout(w).client;
}

// The width has to hold the caption boxes, both frames and 8 pixels more: three boxes of 19 with a
// frame of 4 need 57 + 8 + 8 = 73. The height is that of a window whose client area has shrunk to
// nothing, with the menu bar measured at the current width. The system minimum applies if larger.
void min_track_size(const Window* w, int16_t* cx, int16_t* cy) {
    NcLayout l = nc_layout(w);
    int boxes = 0;
    if (w->style & WS_SYSMENU) ++boxes;
    if (w->style & WS_MINIMIZEBOX) ++boxes;
    if (w->style & WS_MAXIMIZEBOX) ++boxes;
    *cx = int16_t(
        std::max<int>(GetSystemMetrics(SM_CXMINTRACK), boxes * (GetSystemMetrics(SM_CXSIZE) + 1) + 2 * l.frame + 8));
    *cy = int16_t(std::max<int>(GetSystemMetrics(SM_CYMINTRACK), l.client.top + l.frame));
}

namespace {

// Builds the arrow from rows that grow by two pixels from the tip: size 4 gives widths 1, 3, 5 and
// 7. An arrow pointing up is drawn downwards from its tip, the other upwards.
void draw_triangle(HDC hdc, int cx, int cy, bool up, int size, COLORREF c) {
    for (int i = 0; i < size; ++i) {
        int y = up ? cy - size / 2 + i : cy + size / 2 - i;
        fill(hdc, rect_of(cx - i, y, cx + i + 1, y + 1), c);
    }
}

// Gives up one column of the rectangle, at the left of a maximize box and at the right of a
// minimize box, for a dividing line.
void draw_box(HDC hdc, const RECT& r, int kind, bool pressed, bool maximized) {
    RECT face =
        rect_of(r.left + (kind == HTMAXBUTTON ? 1 : 0), r.top, r.right - (kind == HTMINBUTTON ? 1 : 0), r.bottom);
    frame3d(hdc, face, pressed);
    COLORREF black = sys_color(COLOR_BTNTEXT);
    // The arrow moves one pixel right and down with a pressed face.
    int cx = (face.left + face.right) / 2 + (pressed ? 1 : 0), cy = (face.top + face.bottom) / 2 + (pressed ? 1 : 0);
    if (kind == HTMINBUTTON)
        draw_triangle(hdc, cx - 1, cy, false, 4, black);
    else if (maximized) {
        // A pair of arrows, up above down, marks the box that restores a maximized window.
        draw_triangle(hdc, cx - 1, cy - 4, true, 4, black);
        draw_triangle(hdc, cx - 1, cy + 4, false, 4, black);
    } else {
        draw_triangle(hdc, cx - 1, cy, true, 4, black);
    }
    // The black line between the boxes and the caption.
    if (kind == HTMAXBUTTON) fill(hdc, rect_of(r.left, r.top, r.left + 1, r.bottom), sys_color(COLOR_WINDOWFRAME));
    if (kind == HTMINBUTTON) fill(hdc, rect_of(r.right - 1, r.top, r.right, r.bottom), sys_color(COLOR_WINDOWFRAME));
}

void draw_sysbox(HDC hdc, const RECT& r) {
    fill(hdc, rect_of(r.left, r.top, r.right - 1, r.bottom), sys_color(COLOR_BTNFACE));
    fill(hdc, rect_of(r.right - 1, r.top, r.right, r.bottom), sys_color(COLOR_WINDOWFRAME));
    int w = r.right - r.left - 1, cy = (r.top + r.bottom) / 2;
    RECT bar = rect_of(r.left + 3, cy - 2, r.left + w - 3, cy + 1);
    // The shadow goes first, one pixel off, so that the white bar covers all but its edge.
    fill(hdc, offset_rect(bar, 1, 1), sys_color(COLOR_BTNSHADOW));
    fill(hdc, bar, RGB(255, 255, 255));
    HBRUSH b = CreateSolidBrush(RGB(0, 0, 0));
    FrameRect(hdc, &bar, b);
    DeleteObject(b);
}

}  // namespace

void nc_paint(Window* w) {
    if (!w || !really_visible(w)) return;
    if (w->iconic) {
        // No frame is drawn for an icon; its area is passed to compose instead.
        compose(layer_rect(w));
        return;
    }
    NcLayout l = nc_layout(w);
    int W = w->rect.right - w->rect.left, H = w->rect.bottom - w->rect.top;
    HDC hdc = window_dc(w, true);
    COLORREF black = sys_color(COLOR_WINDOWFRAME);
    int F = l.frame;
    if (F > 0) {
        RECT outer = rect_of(0, 0, W, H);
        HBRUSH b = CreateSolidBrush(black);
        FrameRect(hdc, &outer, b);
        // A frame one pixel wide is just the outer line; the coloured bands and the inner line
        // need more room.
        if (F > 1) {
            COLORREF bc = sys_color(w->nc_active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER);
            // Later tests override earlier ones: a frame that cannot be sized takes the caption
            // colours, and a modal dialog frame keeps the active border colour even when inactive.
            if (!l.thick) bc = sys_color(w->nc_active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
            if (!l.thick && (w->ex_style & WS_EX_DLGMODALFRAME)) bc = sys_color(COLOR_ACTIVEBORDER);
            // The bands fill the F - 2 pixels between the outer and inner black lines. The side
            // bands start and end where the top and bottom ones stop.
            fill(hdc, rect_of(1, 1, W - 1, F - 1), bc);
            fill(hdc, rect_of(1, H - F + 1, W - 1, H - 1), bc);
            fill(hdc, rect_of(1, F - 1, F - 1, H - F + 1), bc);
            fill(hdc, rect_of(W - F + 1, F - 1, W - 1, H - F + 1), bc);
            RECT inner = rect_of(F - 1, F - 1, W - F + 1, H - F + 1);
            FrameRect(hdc, &inner, b);
            if (l.thick) {
                // The notches that mark the sizing corners.
                int n = GetSystemMetrics(SM_CYCAPTION) + F - 1;
                // The notches stand at the distance n from each corner, the same one nc_hit_test
                // uses, so they show where corner sizing begins.
                fill(hdc, rect_of(n, 0, n + 1, F), black);
                fill(hdc, rect_of(W - n - 1, 0, W - n, F), black);
                fill(hdc, rect_of(n, H - F, n + 1, H), black);
                fill(hdc, rect_of(W - n - 1, H - F, W - n, H), black);
                fill(hdc, rect_of(0, n, F, n + 1), black);
                fill(hdc, rect_of(0, H - n - 1, F, H - n), black);
                fill(hdc, rect_of(W - F, n, W, n + 1), black);
                fill(hdc, rect_of(W - F, H - n - 1, W, H - n), black);
            }
        }
        DeleteObject(b);
    }
    if (!rect_empty(l.caption)) {
        RECT cap = l.caption;
        fill(hdc, rect_of(cap.left, cap.top, cap.right, cap.bottom - 1),
             sys_color(w->nc_active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
        fill(hdc, rect_of(cap.left, cap.bottom - 1, cap.right, cap.bottom), black);
        if (!rect_empty(l.sysbox)) draw_sysbox(hdc, l.sysbox);
        if (!rect_empty(l.minbox)) draw_box(hdc, l.minbox, HTMINBUTTON, w->pressed_box == HTMINBUTTON, false);
        if (!rect_empty(l.maxbox)) draw_box(hdc, l.maxbox, HTMAXBUTTON, w->pressed_box == HTMAXBUTTON, w->maximized);
        // The title gets the room between the system box and the leftmost box on the right, or
        // runs to the caption's end where these are absent.
        RECT tr = rect_of(rect_empty(l.sysbox) ? cap.left : l.sysbox.right, cap.top,
                          !rect_empty(l.minbox)   ? l.minbox.left
                          : !rect_empty(l.maxbox) ? l.maxbox.left
                                                  : cap.right,
                          cap.bottom - 1);
        // Centred when it fits; a longer title keeps its start and is cut at the end.
        UINT align = text_extent(w->title) <= tr.right - tr.left ? DT_CENTER : DT_LEFT;
        draw_text_in(hdc, w->title, tr, align | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX,
                     sys_color(w->nc_active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT), true);
    }
    if (!rect_empty(l.menubar)) menu_bar_paint(w, hdc, l.menubar);
    if (!rect_empty(l.vscroll)) scroll_paint(w, hdc, SB_VERT, l.vscroll);
    if (!rect_empty(l.hscroll)) scroll_paint(w, hdc, SB_HORZ, l.hscroll);
    if (!rect_empty(l.sizebox)) fill(hdc, l.sizebox, sys_color(COLOR_BTNFACE));
    release_window_dc(w, hdc);
}

// Takes a screen point and makes it relative to the window before comparing it with the layout.
LRESULT nc_hit_test(Window* w, POINT p) {
    RECT wr = screen_rect(w);
    if (!contains(wr, p)) return HTNOWHERE;
    // The whole icon acts as a caption.
    if (w->iconic) return HTCAPTION;
    POINT q{int16_t(p.x - wr.left), int16_t(p.y - wr.top)};
    NcLayout l = nc_layout(w);
    if (contains(l.client, q)) return HTCLIENT;
    if (contains(l.vscroll, q)) return HTVSCROLL;
    if (contains(l.hscroll, q)) return HTHSCROLL;
    // In a sizable window the corner between the scroll bars works like the bottom right corner of
    // the frame.
    if (contains(l.sizebox, q)) return (w->style & WS_THICKFRAME) ? HTBOTTOMRIGHT : HTSIZE;
    if (contains(l.menubar, q)) return HTMENU;
    // The boxes lie inside the caption rectangle, so they must be tested before it.
    if (contains(l.sysbox, q)) return HTSYSMENU;
    if (contains(l.minbox, q)) return HTMINBUTTON;
    if (contains(l.maxbox, q)) return HTMAXBUTTON;
    if (contains(l.caption, q)) return HTCAPTION;
    // From here on the point is on the frame, and a fixed or maximized window cannot be sized by
    // it.
    if (!l.thick || w->maximized) return HTBORDER;
    int W = wr.right - wr.left, H = wr.bottom - wr.top, n = GetSystemMetrics(SM_CYCAPTION) + l.frame - 1;
    bool left = q.x < l.frame, right = q.x >= W - l.frame, top = q.y < l.frame, bottom = q.y >= H - l.frame;
    // A corner reaches n pixels along both of its edges. With a caption height of 20 and a frame
    // of 4, n is 23: on the top edge x 10 hits the top left corner and x 50 the plain top.
    if (top || bottom) {
        if (q.x < n) return top ? HTTOPLEFT : HTBOTTOMLEFT;
        if (q.x >= W - n) return top ? HTTOPRIGHT : HTBOTTOMRIGHT;
        return top ? HTTOP : HTBOTTOM;
    }
    if (left || right) {
        if (q.y < n) return left ? HTTOPLEFT : HTTOPRIGHT;
        if (q.y >= H - n) return left ? HTBOTTOMLEFT : HTBOTTOMRIGHT;
        return left ? HTLEFT : HTRIGHT;
    }
    return HTBORDER;
}

}  // namespace user

using namespace user;

void SetRect(RECT* r, int16_t left, int16_t top, int16_t right, int16_t bottom) {
    if (r) *r = RECT{left, top, right, bottom};
}
void SetRectEmpty(RECT* r) {
    if (r) *r = RECT{};
}
void CopyRect(RECT* dst, const RECT* src) {
    if (dst && src) *dst = *src;
}
// Negative amounts shrink the rectangle; shrinking by more than half its size inverts it, which
// counts as empty.
void InflateRect(RECT* r, int16_t dx, int16_t dy) {
    if (r) *r = rect_of(r->left - dx, r->top - dy, r->right + dx, r->bottom + dy);
}
void OffsetRect(RECT* r, int16_t dx, int16_t dy) {
    if (r) *r = offset_rect(*r, dx, dy);
}
// The result is complete before it is stored, so out may be the same rectangle as a or b.
BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    *out = intersect_rect(*a, *b);
    return !rect_empty(*out);
}
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    *out = union_rect(*a, *b);
    return !rect_empty(*out);
}
// Cuts b from a only where the rest is still one rectangle: the overlap must span the full height
// or width and touch an edge. From 0 to 100 each way, removing 60 to 100 at full height leaves
// right at 60, while a hole in the middle leaves a unchanged.
BOOL SubtractRect(RECT* out, const RECT* a, const RECT* b) {
    if (!out || !a || !b) return FALSE;
    *out = *a;
    RECT i = intersect_rect(*a, *b);
    if (rect_empty(i)) return !rect_empty(*out);
    if (i.top <= a->top && i.bottom >= a->bottom) {
        if (i.left <= a->left)
            out->left = i.right;
        else if (i.right >= a->right)
            out->right = i.left;
    } else if (i.left <= a->left && i.right >= a->right) {
        if (i.top <= a->top)
            out->top = i.bottom;
        else if (i.bottom >= a->bottom)
            out->bottom = i.top;
    }
    // When b covers a completely, the cut leaves no width, and the result is normalized to zeros.
    if (rect_empty(*out)) *out = RECT{};
    return !rect_empty(*out);
}
BOOL PtInRect(const RECT* r, POINT p) { return r && contains(*r, p); }
BOOL IsRectEmpty(const RECT* r) { return !r || rect_empty(*r); }
// Compares the coordinates themselves, so two empty rectangles at different places are not equal.
BOOL EqualRect(const RECT* a, const RECT* b) { return a && b && memcmp(a, b, sizeof(RECT)) == 0; }

// A dotted outline: every other pixel inverted, so a second call takes it away.
void DrawFocusRect(HDC hdc, const RECT* r) {
    if (!r || r->right <= r->left || r->bottom <= r->top) return;
    auto dot = [hdc](int x, int y) { PatBlt(hdc, int16_t(x), int16_t(y), 1, 1, DSTINVERT); };
    for (int x = r->left; x < r->right; x += 2) {
        dot(x, r->top);
        // In a rectangle one pixel high both lines coincide, and inverting a pixel twice would
        // erase it.
        if (r->bottom - 1 > r->top) dot(x, r->bottom - 1);
    }
    // Starts two pixels down because the top row has already inverted the corner, and ends before
    // the bottom row for the same reason.
    for (int y = r->top + 2; y < r->bottom - 1; y += 2) {
        dot(r->left, y);
        if (r->right - 1 > r->left) dot(r->right - 1, y);
    }
}
