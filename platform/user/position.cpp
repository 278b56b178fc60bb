// Showing, hiding, moving, sizing, minimizing to the icon line, maximizing
// and restoring windows, with WM_SHOWWINDOW, WM_SIZE, WM_MOVE, WM_QUERYOPEN.
#include <algorithm>

#include "user_internal.h"

namespace user {

namespace {

// Takes the client position and size from before a change and reports the difference from the
// present state, WM_SIZE before WM_MOVE. It must therefore run after the new rectangle is set.
void notify_size_move(HWND hwnd, WPARAM kind, RECT old_client_screen, int old_cw, int old_ch) {
    Window* w = window_of(hwnd);
    if (!w) return;
    RECT c = client_local(w);
    int cw = c.right - c.left, ch = c.bottom - c.top;
    // Minimizing and maximizing are reported even at an unchanged size, a plain resize only if the
    // client size differs. The width goes in the low word and the height in the high word.
    if (cw != old_cw || ch != old_ch || kind != SIZE_RESTORED)
        send(hwnd, WM_SIZE, kind, LPARAM(MAKELONG(WORD(cw), WORD(ch))));
    if (!(w = window_of(hwnd))) return;
    RECT cs = client_screen(w);
    if (cs.left != old_client_screen.left || cs.top != old_client_screen.top) {
        POINT org{cs.left, cs.top};
        if (Window* p = window_of(w->parent)) {
            RECT pc = client_screen(p);
            // A child's position is given relative to its parent's client area: 130 on the screen
            // in a parent whose client starts at 100 is reported as 30.
            org = POINT{int16_t(org.x - pc.left), int16_t(org.y - pc.top)};
        }
        send(hwnd, WM_MOVE, 0, LPARAM(MAKELONG(WORD(org.x), WORD(org.y))));
    }
}

void invalidate_all(Window* w) {
    invalidate(w, nullptr, true, true);
    w->nc_dirty = true;
    // invalidate reaches children only where they overlap the parent's client area. This goes to
    // each descendant directly and marks its whole client area and frame.
    for (HWND h : w->children)
        if (Window* k = window_of(h)) invalidate_all(k);
}

// Puts the window at `r` (parent coordinates) and brings the screen up to date.
void place(Window* w, RECT r, bool repaint_all) {
    bool top = is_top(w);
    // Measured before the rectangle changes, since the place the window leaves must be composed
    // too.
    RECT old_layer = top ? layer_rect(w) : w->rect;
    RECT old = w->rect;
    bool sized = (r.right - r.left) != (old.right - old.left) || (r.bottom - r.top) != (old.bottom - old.top);
    w->rect = r;
    // For a window that does not show, only the rectangle is stored. The surface and the painting
    // are seen to when it is shown.
    if (!really_visible(w)) return;
    if (top) {
        ensure_backing(w);
        // A top-level window that is only moved keeps its pixels in its surface, so composing the
        // old and new places is enough.
        if (sized || repaint_all) invalidate_all(w);
        compose(union_rect(old_layer, layer_rect(w)));
    } else if (Window* p = window_of(w->parent)) {
        // A child draws on the surface of its top-level window, so moving it leaves old pixels
        // there. The parent repaints both places and the child paints itself anew.
        invalidate(p, &old, true, false);
        invalidate(p, &r, true, false);
        invalidate_all(w);
    }
}

void show(Window* w) {
    if (w->style & WS_VISIBLE) return;
    send(w->self, WM_SHOWWINDOW, TRUE, 0);
    w->style |= WS_VISIBLE;
    // The style bit can be set while an ancestor is still hidden, and then there is nothing to
    // draw yet.
    if (!really_visible(w)) return;
    invalidate_all(w);
    if (is_top(w)) {
        ensure_backing(w);
        compose(layer_rect(w));
    } else if (Window* p = window_of(w->parent)) {
        invalidate(p, &w->rect, true, false);
    }
}

void hide(Window* w) {
    if (!(w->style & WS_VISIBLE)) return;
    HWND h = w->self;
    send(h, WM_SHOWWINDOW, FALSE, 0);
    if (!(w = window_of(h))) return;
    // Visibility and area must be taken while the style bit is still set, as they decide below
    // what is brought up to date.
    bool vis = really_visible(w);
    RECT layer = is_top(w) ? layer_rect(w) : w->rect;
    w->style &= ~WS_VISIBLE;
    if (wm().focus == h || IsChild(h, wm().focus)) SetFocus(0);
    if (vis) {
        if (is_top(w))
            compose(layer);
        else if (Window* p = window_of(w->parent))
            invalidate(p, &layer, true, true);
    }
    // Done last, when the window no longer counts as visible and its focus is gone.
    if (wm().active == h) activate_next(h);
}

void minimize(Window* w, int16_t cmd) {
    HWND h = w->self;
    if (!w->iconic) {
        // The rectangle to restore to. A maximized window already had it saved by maximize, and
        // saving here would replace it with the full-screen one.
        if (!w->maximized) w->normal = w->rect;
        // A slot is chosen once only, so the icon returns to the same place, or to where move_icon
        // put it.
        if (!w->has_icon_pos) {
            w->icon_pos = next_icon_slot(w);
            w->has_icon_pos = true;
        }
        RECT old_layer = layer_rect(w);
        bool was_visible = really_visible(w);
        RECT old_client = client_screen(w);
        RECT oc = client_local(w);
        w->iconic = true;
        int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
        // While iconic, the window's rectangle is that of its icon: position (8,400) with a 32x32
        // icon gives (8,400,40,432).
        w->rect = rect_of(w->icon_pos.x, w->icon_pos.y, w->icon_pos.x + cx, w->icon_pos.y + cy);
        if (wm().focus && IsChild(h, wm().focus)) SetFocus(0);
        if (!(w = window_of(h))) return;
        w->style |= WS_VISIBLE;
        ensure_backing(w);
        invalidate(w, nullptr, true, false);
        compose(was_visible ? union_rect(old_layer, layer_rect(w)) : layer_rect(w));
        notify_size_move(h, SIZE_MINIMIZED, old_client, oc.right - oc.left, oc.bottom - oc.top);
        if (!(w = window_of(h))) return;
    } else {
        show(w);
    }
    // SW_SHOWMINNOACTIVE matches none of these branches, so it leaves the activation as it is.
    if (cmd == SW_MINIMIZE && wm().active == h) activate_next(h);
    // Minimizing hands the activation on: a window that is already active
    // (an icon made after it, say) comes forward as the active window does.
    else if (cmd == SW_MINIMIZE && wm().active && window_of(wm().active))
        SetActiveWindow(wm().active);
    else if (cmd == SW_SHOWMINIMIZED)
        SetActiveWindow(h);
    if ((w = window_of(h)) && wm().active == h && !wm().focus) wm().focus = h;
}

// Asks the window whether it may be opened; a zero answer keeps it an icon. It also fails if the
// handler destroyed the window, and succeeds without a message for one that is no icon.
bool leave_icon(Window* w) {
    HWND h = w->self;
    if (!w->iconic) return true;
    if (!send(h, WM_QUERYOPEN, 0, 0)) return false;
    return window_of(h) != nullptr;
}

void restore(Window* w, bool activate) {
    HWND h = w->self;
    if (!w->iconic && !w->maximized) {
        show(w);
    } else {
        if (!leave_icon(w)) return;
        if (!(w = window_of(h))) return;
        RECT old_client = client_screen(w);
        RECT oc = client_local(w);
        RECT old_layer = layer_rect(w);
        bool was_visible = really_visible(w);
        w->iconic = false;
        w->maximized = false;
        w->rect = w->normal;
        w->style |= WS_VISIBLE;
        ensure_backing(w);
        invalidate_all(w);
        compose(was_visible ? union_rect(old_layer, layer_rect(w)) : layer_rect(w));
        // The old width is passed one too small so that an equal size still counts as changed:
        // with 300 before and after, 299 is compared with 300 and WM_SIZE is sent.
        notify_size_move(h, SIZE_RESTORED, old_client, oc.right - oc.left - 1, oc.bottom - oc.top);
    }
    if (activate && window_of(h)) SetActiveWindow(h);
}

void maximize(Window* w) {
    HWND h = w->self;
    if (w->iconic && !leave_icon(w)) return;
    if (!(w = window_of(h))) return;
    // An icon has had its normal rectangle saved by minimize, and its present one is only the size
    // of the icon.
    if (!w->iconic && !w->maximized) w->normal = w->rect;
    RECT old_client = client_screen(w);
    RECT oc = client_local(w);
    RECT old_layer = layer_rect(w);
    bool was_visible = really_visible(w);
    w->iconic = false;
    w->maximized = true;
    RECT sb = screen_bounds();
    int F = nc_layout(w).frame;
    // The frame is pushed just outside the screen so that the inside fills it. With F = 4 on a
    // 640x480 screen the rectangle is (-4,-4,644,484).
    w->rect = rect_of(-F, -F, sb.right + F, sb.bottom + F);
    w->style |= WS_VISIBLE;
    ensure_backing(w);
    invalidate_all(w);
    compose(was_visible ? union_rect(old_layer, layer_rect(w)) : layer_rect(w));
    notify_size_move(h, SIZE_MAXIMIZED, old_client, oc.right - oc.left, oc.bottom - oc.top);
    if (window_of(h)) SetActiveWindow(h);
}

}  // namespace

void move_icon(Window* w, POINT pos) {
    w->icon_pos = pos;
    w->has_icon_pos = true;
    int cx = GetSystemMetrics(SM_CXICON), cy = GetSystemMetrics(SM_CYICON);
    place(w, rect_of(pos.x, pos.y, pos.x + cx, pos.y + cy), false);
}

}  // namespace user

using namespace user;

BOOL ShowWindow(HWND hwnd, int16_t cmd) {
    Window* w = window_of(hwnd);
    if (!w) return FALSE;
    BOOL was = (w->style & WS_VISIBLE) ? TRUE : FALSE;
    // Only top-level windows are minimized, maximized or restored here. For a child those commands
    // just show it.
    bool top = is_top(w);
    switch (cmd) {
    case SW_HIDE:
        hide(w);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE:
        if (top)
            minimize(w, cmd);
        else
            show(w);
        break;
    case SW_SHOWMAXIMIZED:
        if (top)
            maximize(w);
        else
            show(w);
        break;
    case SW_SHOWNORMAL:
    case SW_RESTORE:
        if (top)
            restore(w, true);
        else
            show(w);
        break;
    case SW_SHOWNOACTIVATE:
        if (top)
            restore(w, false);
        else
            show(w);
        break;
    case SW_SHOW:
        show(w);
        if (top && window_of(hwnd)) SetActiveWindow(hwnd);
        break;
    case SW_SHOWNA:
        show(w);
        break;
    default:
        show(w);
        break;
    }
    return was;
}

BOOL MoveWindow(HWND hwnd, int16_t x, int16_t y, int16_t w, int16_t h, BOOL repaint) {
    (void)repaint;  // the compositor keeps the pixels; the frame is drawn again either way
    // With SWP_NOZORDER the 0 given as the window to insert after has no effect.
    return SetWindowPos(hwnd, 0, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// The steps run in a fixed order: hide, z-order, position and size, show, activate. Handlers run
// in between, so the window is looked up again along the way.
BOOL SetWindowPos(HWND hwnd, HWND after, int16_t x, int16_t y, int16_t cx, int16_t cy, UINT flags) {
    Window* w = window_of(hwnd);
    if (!w || hwnd == wm().desktop) return FALSE;
    if (flags & SWP_HIDEWINDOW) {
        hide(w);
        if (!(w = window_of(hwnd))) return FALSE;
    }
    if (!(flags & SWP_NOZORDER)) {
        RECT before = is_top(w) ? layer_rect(w) : w->rect;
        if (after == HWND_BOTTOM)
            send_to_back(w);
        else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST || !window_of(after)) {
            if (after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
            if (after == HWND_NOTOPMOST) w->ex_style &= ~DWORD(WS_EX_TOPMOST);
            bring_to_front(w);
        } else {
            auto& sib = w->parent ? window_of(w->parent)->children : wm().top;
            // Removed first, so the position found next stays valid for the insert. The front
            // window comes first: moving C behind A in [A, B, C] gives [A, C, B], and if the other
            // window is no sibling, C goes to the back.
            sib.erase(std::remove(sib.begin(), sib.end(), hwnd), sib.end());
            auto it = std::find(sib.begin(), sib.end(), after);
            sib.insert(it == sib.end() ? sib.end() : it + 1, hwnd);
        }
        if (really_visible(w)) {
            if (is_top(w))
                compose(before);
            else if (Window* p = window_of(w->parent))
                invalidate(p, &before, true, true);
        }
    }
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
        RECT r = w->rect;
        if (w->iconic) {
            // An icon can be moved but not sized, and its normal rectangle stays as it was for the
            // restore.
            if (!(flags & SWP_NOMOVE)) move_icon(w, POINT{x, y});
        } else {
            RECT old_client = client_screen(w);
            RECT oc = client_local(w);
            int nx = (flags & SWP_NOMOVE) ? r.left : x, ny = (flags & SWP_NOMOVE) ? r.top : y;
            int nw = (flags & SWP_NOSIZE) ? r.right - r.left : std::max<int>(0, cx);
            int nh = (flags & SWP_NOSIZE) ? r.bottom - r.top : std::max<int>(0, cy);
            RECT nr = rect_of(nx, ny, nx + nw, ny + nh);
            // While maximized, the rectangle to restore to is left alone.
            if (!w->maximized) w->normal = nr;
            place(w, nr, flags & SWP_FRAMECHANGED);
            notify_size_move(hwnd, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED, old_client, oc.right - oc.left,
                             oc.bottom - oc.top);
        }
        if (!(w = window_of(hwnd))) return TRUE;
    } else if (flags & SWP_FRAMECHANGED) {
        // With neither move nor size, a changed frame still needs the whole window painted again.
        invalidate_all(w);
        if (is_top(w) && really_visible(w)) compose(layer_rect(w));
    }
    if (flags & SWP_SHOWWINDOW) show(w);
    if ((w = window_of(hwnd)) && !(flags & SWP_NOACTIVATE) && is_top(w) && really_visible(w)) SetActiveWindow(hwnd);
    return TRUE;
}
