// Mouse and keyboard tracking inside the non-client area: moving by the
// caption, sizing by the frame, pressing the minimize and maximize boxes,
// dragging icons (a click without a drag opens the icon's system menu).
// A window being moved or sized is shown by a grey outline that follows
// the pointer; the window takes the outline's place when the button
// is released (or Enter is pressed). Icons move with the pointer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "user_internal.h"

namespace user {

namespace {

enum class Kind { None, MoveSize, Box };

struct Track {
    Kind kind = Kind::None;
    HWND hwnd = 0;
    int hit = 0;
    POINT start{};
    RECT start_rect{};  // parent coordinates
    bool keyboard = false;
    bool moved = false;
    bool icon = false;
    bool outline_shown = false;
    RECT outline{};  // screen rectangle of the outline on the screen
    RECT target{};   // where the window goes, parent coordinates
} tracking;

// The outline: the frame's width of pixels inverted along the rectangle's
// edges, drawn over every window.
std::vector<RECT> outline_strips(const RECT& r) {
    int t = GetSystemMetrics(SM_CXFRAME) - 1;
    return {rect_of(r.left, r.top, r.right, r.top + t), rect_of(r.left, r.bottom - t, r.right, r.bottom),
            rect_of(r.left, r.top + t, r.left + t, r.bottom - t),
            rect_of(r.right - t, r.top + t, r.right, r.bottom - t)};
}

// Hidden by composing the screen there again, which holds even if
// something was painted under the outline meanwhile.
void hide_outline() {
    if (!tracking.outline_shown) return;
    tracking.outline_shown = false;
    for (const RECT& s : outline_strips(tracking.outline)) compose(s);
}

// The outline is drawn, as in Windows 3.1, with the grey halftone brush in
// PATINVERT: every other pixel inverted, so that it shows on any picture.
void invert_outline(const RECT& r) {
    static const uint16_t kHalftone[8] = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};  // word-aligned rows
    HBITMAP pattern = CreateBitmap(8, 8, 1, 1, kHalftone);
    HBRUSH grey = CreatePatternBrush(pattern);
    HDC dc = gdi::create_window_dc(POINT{0, 0}, screen_bounds());
    HGDIOBJ old = SelectObject(dc, grey);
    for (const RECT& s : outline_strips(r))
        if (!rect_empty(s)) PatBlt(dc, s.left, s.top, int16_t(s.right - s.left), int16_t(s.bottom - s.top), PATINVERT);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(grey);
    DeleteObject(pattern);
    screen_changed();
}

void show_outline(Window* w, const RECT& r) {
    RECT screen = r;
    if (Window* p = window_of(w->parent)) {
        RECT pc = client_screen(p);
        screen = offset_rect(r, pc.left, pc.top);
    }
    if (tracking.outline_shown && std::memcmp(&screen, &tracking.outline, sizeof screen) == 0) return;
    hide_outline();
    tracking.outline = screen;
    tracking.outline_shown = true;
    invert_outline(screen);
}

// The window goes where the outline is.
void place(Window* w) {
    hide_outline();
    if (!tracking.moved) return;
    const RECT& r = tracking.target;
    SetWindowPos(w->self, 0, r.left, r.top, int16_t(r.right - r.left), int16_t(r.bottom - r.top),
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void apply(Window* w, POINT p) {
    int dx = p.x - tracking.start.x, dy = p.y - tracking.start.y;
    if (!tracking.moved && std::abs(dx) < 2 && std::abs(dy) < 2 && !tracking.keyboard) return;
    tracking.moved = true;
    RECT r = tracking.start_rect;
    if (tracking.hit == HTCAPTION) {
        r = offset_rect(r, dx, dy);
        if (tracking.icon) {
            move_icon(w, POINT{r.left, r.top});
            return;
        }
        tracking.target = r;
        show_outline(w, r);
        return;
    }
    int16_t minx, miny;
    min_track_size(w, &minx, &miny);
    int l = r.left, t = r.top, rr = r.right, b = r.bottom;
    switch (tracking.hit) {
    case HTLEFT:
        l += dx;
        break;
    case HTRIGHT:
        rr += dx;
        break;
    case HTTOP:
        t += dy;
        break;
    case HTBOTTOM:
        b += dy;
        break;
    case HTTOPLEFT:
        l += dx;
        t += dy;
        break;
    case HTTOPRIGHT:
        rr += dx;
        t += dy;
        break;
    case HTBOTTOMLEFT:
        l += dx;
        b += dy;
        break;
    case HTBOTTOMRIGHT:
    case HTSIZE:
        rr += dx;
        b += dy;
        break;
    default:
        break;
    }
    if (rr - l < minx) {
        if (tracking.hit == HTLEFT || tracking.hit == HTTOPLEFT || tracking.hit == HTBOTTOMLEFT)
            l = rr - minx;
        else
            rr = l + minx;
    }
    if (b - t < miny) {
        if (tracking.hit == HTTOP || tracking.hit == HTTOPLEFT || tracking.hit == HTTOPRIGHT)
            t = b - miny;
        else
            b = t + miny;
    }
    tracking.target = rect_of(l, t, rr, b);
    show_outline(w, tracking.target);
}

void finish() {
    Window* w = window_of(tracking.hwnd);
    if (w && tracking.kind == Kind::MoveSize && !tracking.icon) place(w);
    Track t = tracking;
    tracking = Track{};
    if (!w) return;
    if (t.kind == Kind::MoveSize && t.icon && !t.moved && !t.keyboard) menu_open_system(w, false);
}

// The press that started a track may be dispatched after its release has
// already come in (a quick click from the host): the track then ends at
// once, where the pointer now is, rather than following a button that is up.
void end_if_released() {
    if (wm().keys[VK_LBUTTON] & 0x80) return;
    POINT p = wm().cursor_pos;
    track_mouse(WM_MOUSEMOVE, p);
    track_mouse(WM_LBUTTONUP, p);
}

}  // namespace

bool track_active() { return tracking.kind != Kind::None || scroll_tracking(); }

void track_cancel() {
    hide_outline();
    tracking = Track{};
}

void start_move_size(Window* w, int hit, POINT pt, bool keyboard) {
    if (w->maximized) return;
    tracking = Track{};
    tracking.kind = Kind::MoveSize;
    tracking.hwnd = w->self;
    tracking.hit = hit;
    tracking.start = pt;
    tracking.start_rect = w->rect;
    tracking.keyboard = keyboard;
    tracking.icon = w->iconic;
    if (keyboard) {
        // The pointer goes to the middle of the caption (moving) or the corner (sizing).
        RECT r = screen_rect(w);
        tracking.start = hit == HTCAPTION ? POINT{int16_t((r.left + r.right) / 2), int16_t(r.top + 10)}
                                          : POINT{int16_t(r.right - 1), int16_t(r.bottom - 1)};
        if (hit != HTCAPTION) tracking.hit = HTBOTTOMRIGHT;
        wm().cursor_pos = tracking.start;
        tracking.target = tracking.start_rect;
        if (!tracking.icon) show_outline(w, tracking.start_rect);
        return;
    }
    end_if_released();
}

void start_box(Window* w, int hit) {
    tracking = Track{};
    tracking.kind = Kind::Box;
    tracking.hwnd = w->self;
    tracking.hit = hit;
    w->pressed_box = hit;
    w->nc_dirty = true;
    end_if_released();
}

bool track_mouse(UINT msg, POINT p) {
    if (scroll_mouse(msg, p)) return true;
    Window* w = window_of(tracking.hwnd);
    if (!w) {
        hide_outline();
        tracking = Track{};
        return false;
    }
    if (tracking.kind == Kind::MoveSize) {
        if (msg == WM_MOUSEMOVE)
            apply(w, p);
        else if (msg == WM_LBUTTONUP || (tracking.keyboard && msg == WM_LBUTTONDOWN)) {
            if (tracking.keyboard) apply(w, p);
            finish();
        }
        return true;
    }
    if (tracking.kind == Kind::Box) {
        bool inside = nc_hit_test(w, p) == tracking.hit;
        int want = inside ? tracking.hit : 0;
        if (w->pressed_box != want) {
            w->pressed_box = want;
            w->nc_dirty = true;
        }
        if (msg == WM_LBUTTONUP) {
            w->pressed_box = 0;
            w->nc_dirty = true;
            HWND h = w->self;
            int hit = tracking.hit;
            tracking = Track{};
            if (inside) {
                UINT cmd = hit == HTMINBUTTON ? SC_MINIMIZE : (w->maximized ? SC_RESTORE : SC_MAXIMIZE);
                post(h, WM_SYSCOMMAND, cmd, LPARAM(MAKELONG(WORD(p.x), WORD(p.y))));
            }
        }
        return true;
    }
    return false;
}

bool track_key(UINT vk) {
    Window* w = window_of(tracking.hwnd);
    if (!w || tracking.kind != Kind::MoveSize) return false;
    POINT p = wm().cursor_pos;
    switch (vk) {
    case VK_LEFT:
        p.x = int16_t(p.x - 8);
        break;
    case VK_RIGHT:
        p.x = int16_t(p.x + 8);
        break;
    case VK_UP:
        p.y = int16_t(p.y - 8);
        break;
    case VK_DOWN:
        p.y = int16_t(p.y + 8);
        break;
    case VK_RETURN:
        finish();
        return true;
    case VK_ESCAPE: {
        // The window never moved; only an icon goes back.
        RECT r = tracking.start_rect;
        bool icon = tracking.icon;
        hide_outline();
        tracking = Track{};
        if (icon) move_icon(w, POINT{r.left, r.top});
        return true;
    }
    default:
        return true;
    }
    wm().cursor_pos = p;
    apply(w, p);
    return true;
}

}  // namespace user
