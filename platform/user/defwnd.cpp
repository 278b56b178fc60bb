// The default window procedure: non-client messages, the system commands,
// the keyboard interface to menus, erasing, text and closing.
#include <cstring>

#include "user_internal.h"

using namespace user;

namespace {

LRESULT sys_command(Window* w, WPARAM wp, LPARAM lp) {
    HWND h = w->self;
    POINT pt{int16_t(LOWORD(DWORD(lp))), int16_t(HIWORD(DWORD(lp)))};
    switch (wp & 0xFFF0) {
    case SC_CLOSE:
        send(h, WM_CLOSE, 0, 0);
        break;
    case SC_MINIMIZE:
        ShowWindow(h, SW_MINIMIZE);
        break;
    case SC_MAXIMIZE:
        ShowWindow(h, SW_SHOWMAXIMIZED);
        break;
    case SC_RESTORE:
        ShowWindow(h, SW_RESTORE);
        break;
    case SC_MOVE:
        start_move_size(w, HTCAPTION, (wp & 0x0F) ? pt : wm().cursor_pos, (wp & 0x0F) == 0);
        break;
    case SC_SIZE: {
        int edge = int(wp & 0x0F);
        start_move_size(w, edge ? HTLEFT + edge - 1 : HTBOTTOMRIGHT, edge ? pt : wm().cursor_pos, edge == 0);
        break;
    }
    case SC_KEYMENU: {
        char c = char(LOWORD(DWORD(lp)));
        Window* t = root_of(w);
        bool bar = t->menu && !t->iconic;
        if (c == ' ' || (c == 0 && !bar))
            menu_open_system(t, true);
        else if (c == 0)
            menu_open_bar(t, -1, true);
        else if (int i = bar ? menu_mnemonic_index(t->menu, c) : -1; i >= 0)
            menu_open_bar(t, i, true);
        else
            MessageBeep(0);
        break;
    }
    case SC_MOUSEMENU:
        menu_open_system(w, false);
        break;
    case SC_NEXTWINDOW:
    case SC_PREVWINDOW: {
        auto& t = wm().top;
        for (auto it = t.rbegin(); it != t.rend(); ++it)
            if (*it != h && window_of(*it) && really_visible(window_of(*it)) && window_of(*it)->cls->name[0] != '#') {
                SetActiveWindow(*it);
                break;
            }
        break;
    }
    case SC_TASKLIST:
        task_list_show();
        break;
    case SC_ARRANGE:
        ArrangeIconicWindows(GetDesktopWindow());
        break;
    default:
        break;
    }
    return 0;
}

// A press on the frame starts what that part does: a move or size track,
// menu mode from the system-menu box or the bar, a box or scroll-bar track.
void nc_button_down(Window* w, int hit, LPARAM lParam) {
    POINT p{int16_t(LOWORD(DWORD(lParam))), int16_t(HIWORD(DWORD(lParam)))};
    switch (hit) {
    case HTCAPTION:
        sys_command(w, SC_MOVE + HTCAPTION, lParam);
        break;
    case HTSYSMENU:
        menu_open_system(w, false);
        break;
    case HTMENU:
        menu_open_bar(w, menu_bar_item_at(w, p), false);
        break;
    case HTMINBUTTON:
    case HTMAXBUTTON:
        start_box(w, hit);
        break;
    case HTHSCROLL:
        start_scroll_track(w, SB_HORZ, p);
        break;
    case HTVSCROLL:
        start_scroll_track(w, SB_VERT, p);
        break;
    case HTLEFT:
    case HTRIGHT:
    case HTTOP:
    case HTTOPLEFT:
    case HTTOPRIGHT:
    case HTBOTTOM:
    case HTBOTTOMLEFT:
    case HTBOTTOMRIGHT:
        if (w->style & WS_THICKFRAME) sys_command(w, SC_SIZE + (hit - HTLEFT + 1), lParam);
        break;
    default:
        break;
    }
}

// A double-click on an icon restores it, on the system-menu box closes, on
// the caption maximizes or restores. The first press already started menu
// mode or a track, which the second ends.
void nc_double_click(Window* w, int hit, LPARAM lParam) {
    HWND hwnd = w->self;
    if (w->iconic) {
        track_cancel();
        menu_close();
        send(hwnd, WM_SYSCOMMAND, SC_RESTORE, lParam);
    } else if (hit == HTSYSMENU) {
        menu_close();
        if (!(w->cls->wc.style & CS_NOCLOSE)) send(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
    } else if (hit == HTCAPTION && (w->style & WS_MAXIMIZEBOX)) {
        track_cancel();
        send(hwnd, WM_SYSCOMMAND, w->maximized ? SC_RESTORE : SC_MAXIMIZE, lParam);
    } else if (hit != HTCAPTION) {
        // A quick second click on a scroll bar, a box or the frame acts as a click.
        nc_button_down(w, hit, lParam);
    }
}

// The parent may choose the cursor first; then the class cursor in the
// client area, the frame's sizing and arrow cursors elsewhere.
LRESULT set_cursor(Window* w, WPARAM wParam, LPARAM lParam) {
    int hit = int16_t(LOWORD(DWORD(lParam)));
    if (w->parent && send(w->parent, WM_SETCURSOR, wParam, lParam)) return TRUE;
    if (hit == HTCLIENT) {
        if (w->cls->wc.hCursor) SetCursor(w->cls->wc.hCursor);
        return TRUE;
    }
    SetCursor(cursor_for_hit(w, hit));
    return TRUE;
}

// Erasing with the class brush (a system colour index + 1 or a brush); an
// icon erases its whole window.
LRESULT erase_background(Window* w, HDC hdc) {
    HBRUSH b = w->cls->wc.hbrBackground;
    if (!b) return 0;
    if (b <= COLOR_ENDCOLORS + 1) b = sys_brush(b - 1);
    RECT c;
    GetClientRect(w->self, &c);
    if (w->iconic) c = rect_of(0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top);
    FillRect(hdc, &c, b);
    return 1;
}

LRESULT set_text(Window* w, LPARAM lParam) {
    const char* t = static_cast<const char*>(lparam_pointer(lParam));
    std::string old = w->title;
    w->title = t ? t : "";
    if (is_top(w) && w->cls->name[0] != '#' && old != w->title)
        log_line("title %s -> %s", quoted(old.c_str()).c_str(), quoted(w->title.c_str()).c_str());
    w->nc_dirty = true;
    if (w->iconic) compose(layer_rect(w));
    return TRUE;
}

LRESULT get_text(Window* w, WPARAM size, LPARAM lParam) {
    char* out = static_cast<char*>(lparam_pointer(lParam));
    if (!out || size == 0) return 0;
    size_t n = std::min<size_t>(w->title.size(), size_t(size) - 1);
    memcpy(out, w->title.data(), n);
    out[n] = 0;
    return LRESULT(n);
}

// The keyboard's way into menu mode: the bar with its first title selected,
// or the system menu of a window with no bar or an icon.
void open_menu_from_keyboard(Window* w) {
    Window* t = root_of(w);
    if (t->menu && !t->iconic)
        menu_open_bar(t, -1, true);
    else
        menu_open_system(t, true);
}

// Alt+F4 closes the top-level window, F10 enters menu mode, and so does Alt
// pressed and released with no key between.
void sys_key(Window* w, UINT msg, WPARAM vk) {
    if (msg == WM_SYSKEYDOWN) {
        if (vk == VK_F4 && (wm().keys[VK_MENU] & 0x80))
            post(root_of(w)->self, WM_SYSCOMMAND, SC_CLOSE, 0);
        else if (vk == VK_F10)
            open_menu_from_keyboard(w);
    } else if (vk == VK_MENU && alt_was_alone()) {
        open_menu_from_keyboard(w);
    }
}

// Alt+letter: the top-level window's menu by mnemonic, Alt+Space its system
// menu, Alt+- the system menu of the child window that got it.
void sys_char(Window* w, char c) {
    Window* t = root_of(w);
    if (c == ' ')
        send(t->self, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    else if (c == '-' && w != t)
        send(w->self, WM_SYSCOMMAND, SC_KEYMENU, ' ');
    else
        send(t->self, WM_SYSCOMMAND, SC_KEYMENU, LPARAM(BYTE(c)));
}

}  // namespace

LRESULT DefWindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    switch (msg) {
    // The frame: its size, painting, activation look and the mouse on it.
    case WM_NCCREATE:
        if (w->style & WS_VSCROLL) w->vs.shown = true;
        if (w->style & WS_HSCROLL) w->hs.shown = true;
        return TRUE;
    case WM_NCCALCSIZE:
        return 0;
    case WM_NCPAINT:
        nc_paint(w);
        return 0;
    case WM_NCACTIVATE:
        w->nc_active = wParam != 0;
        w->nc_dirty = true;
        if (w->iconic) compose(layer_rect(w));
        return TRUE;
    case WM_NCHITTEST:
        return nc_hit_test(w, POINT{int16_t(LOWORD(DWORD(lParam))), int16_t(HIWORD(DWORD(lParam)))});
    case WM_NCLBUTTONDOWN:
        nc_button_down(w, int16_t(wParam), lParam);
        return 0;
    case WM_NCLBUTTONDBLCLK:
        nc_double_click(w, int16_t(wParam), lParam);
        return 0;
    // The mouse in general.
    case WM_SETCURSOR:
        return set_cursor(w, wParam, lParam);
    case WM_MOUSEACTIVATE:
        if (w->parent) {
            LRESULT r = send(w->parent, WM_MOUSEACTIVATE, wParam, lParam);
            if (r) return r;
        }
        return MA_ACTIVATE;
    // Painting.
    case WM_ERASEBKGND:
    case WM_ICONERASEBKGND:
        return erase_background(w, HDC(wParam));
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        if (w->iconic && w->cls->wc.hIcon) DrawIcon(ps.hdc, 0, 0, w->cls->wc.hIcon);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_CTLCOLOR:
        SetBkColor(HDC(wParam), sys_color(COLOR_WINDOW));
        SetTextColor(HDC(wParam), sys_color(COLOR_WINDOWTEXT));
        return sys_brush(COLOR_WINDOW);
    // The title.
    case WM_SETTEXT:
        return set_text(w, lParam);
    case WM_GETTEXT:
        return get_text(w, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return LRESULT(w->title.size());
    // Closing, system commands and the keyboard's way to menus.
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    case WM_QUERYOPEN:
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_SYSCOMMAND:
        return sys_command(w, wParam, lParam);
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        sys_key(w, msg, wParam);
        return 0;
    case WM_SYSCHAR:
        sys_char(w, char(wParam));
        return 0;
    // Activation gives the focus to the window unless one of its children has it.
    case WM_ACTIVATE:
        if (LOWORD(DWORD(wParam)) != WA_INACTIVE && !w->iconic && !(w->style & WS_CHILD)) {
            if (!wm().focus || !IsChild(hwnd, wm().focus)) SetFocus(hwnd);
        }
        return 0;
    case WM_QUERYDRAGICON:
        return w->cls->wc.hIcon;
    // Nothing to do by default.
    case WM_GETMINMAXINFO:
    case WM_QUERYNEWPALETTE:
    case WM_PALETTECHANGED:
    case WM_PALETTEISCHANGING:
    case WM_SHOWWINDOW:
    case WM_DROPFILES:
    default:
        return 0;
    }
}
