// Menus: menu objects and their functions, the system menu, the menu bar's
// drawing, and menu mode: popups opened from the bar, the system-menu box
// or an icon, driven by the mouse or the keyboard, ending in a posted
// WM_COMMAND or WM_SYSCOMMAND.
//
// Menu mode (menu_mode) is in one of three states, MenuMode::state():
//   Off          windows get the input.
//   BarSelected  a bar title is highlighted (bar_sel), no popup is open:
//                Alt pressed and released alone, or F10.
//   PopupOpen    `popups` holds the open popups, outermost first: the bar
//                title's (bar_open) or the system menu (system), then one
//                per submenu opened from the one before. Each has its
//                selected item (`sel`).
// While it is on, menu mode takes every mouse and key event before windows
// and tracks see it (message.cpp), so a click that ends it reaches no window.
// The popups are WS_POPUP windows of kPopupClass that are never activated.
//
// Transitions:
//   Off -> BarSelected   Alt alone or F10 (menu_open_bar with index -1).
//   Off -> PopupOpen     a press on a bar title or the system-menu box,
//                        Alt+letter or Alt+Space (SC_KEYMENU); Alt alone
//                        or F10 in a window without a bar or an icon opens
//                        its system menu.
//   BarSelected -> PopupOpen   Down, Up or Enter, or a title's mnemonic.
//   PopupOpen -> BarSelected   Esc with only the bar title's popup open.
//   Left, Right          across the bar's titles, past either end to the
//                        system menu and back; a popup that was open opens
//                        again on the new title. In a popup, Right opens the
//                        selected submenu and Left closes the innermost.
//   any -> Off           menu_close: a command chosen (its message is posted
//                        after the mode ends, so the program sees it with
//                        the menu gone), Esc on the bar or the system menu,
//                        Alt or F10 again, a press outside the menus, a
//                        second press on the open title, the owner gone.
//
// Mouse and keyboard mix: `keyboard` is set by any key, and then a popup
// opens with its first item selected. With the mouse, moving over a popup
// selects the item under the pointer and opens its submenu; the release on
// a command chooses it. Moving over the bar switches titles only while a
// popup is open or the button is held (`button_down`), so the pointer
// resting on the bar does not undo a keyboard selection.
//
// The owner hears of it all: WM_ENTERMENULOOP and WM_INITMENU when the mode
// begins, WM_INITMENUPOPUP before each popup opens (it may change the
// items), WM_MENUSELECT for each selection, WM_MENUSELECT with 0xFFFF and
// WM_EXITMENULOOP when it ends.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <unordered_map>

#include "user_internal.h"

namespace user {

namespace {

struct OpenPopup {
    HMENU menu = 0;
    HWND wnd = 0;  // the kPopupClass window showing it
    int sel = -1;  // selected item; -1 none
    RECT rect{};   // screen
};

enum class MenuState { Off, BarSelected, PopupOpen };

struct MenuMode {
    MenuState state() const {
        if (!active) return MenuState::Off;
        return popups.empty() ? MenuState::BarSelected : MenuState::PopupOpen;
    }
    bool active = false;
    HWND owner = 0;
    bool system = false;            // the open popup at level 0 is the system menu
    bool keyboard = false;          // driven by keys: popups open with their first item selected
    int bar_sel = -1;               // selected menu-bar item; -1 none
    bool bar_open = false;          // the bar item's popup is open
    std::vector<OpenPopup> popups;  // the open popups, outermost first
    bool button_down = false;       // a mouse button went down in menu mode and is still held
};

// Made on first use: programs that never open a menu have nothing to
// destroy at exit.
MenuMode& menu_mode() {
    static MenuMode m;
    return m;
}

const char* kPopupClass = "#32768";

int measure_text(const std::string& s) {
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    std::string t;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&' && i + 1 < s.size()) {
            if (s[i + 1] == '&') t += '&';
            ++i;
            t += s[i];
            if (s[i] == '&') continue;
            continue;
        }
        t += s[i];
    }
    DWORD e = t.empty() ? 0 : GetTextExtent(dc, t.c_str(), int16_t(t.size()));
    DeleteDC(dc);
    return LOWORD(e);
}

// Widths are asked for on every layout of a window with a menu bar; the
// system font never changes, so each text is measured once.
int text_width(const std::string& s) {
    static auto* cache = new std::unordered_map<std::string, int>;
    auto it = cache->find(s);
    if (it != cache->end()) return it->second;
    int wd = measure_text(s);
    if (cache->size() < 4096) cache->emplace(s, wd);
    return wd;
}

int item_height() { return GetSystemMetrics(SM_CYMENU) - 1; }
int sep_height() { return 8; }

bool grey(const MenuItem& it) { return it.flags & (MF_GRAYED | MF_DISABLED); }

std::string label_of(const std::string& text) {
    size_t tab = text.find('\t');
    return tab == std::string::npos ? text : text.substr(0, tab);
}
std::string accel_of(const std::string& text) {
    size_t tab = text.find('\t');
    return tab == std::string::npos ? std::string() : text.substr(tab + 1);
}

// Item rectangles of a menu bar whose first line starts at (left, top):
// an item that does not fit in what is left of its line, or that is marked
// to break, starts the next line, so a narrow window's bar wraps.
std::vector<RECT> bar_layout(const Menu& m, int left, int top, int right) {
    std::vector<RECT> out;
    int x = left, y = top, lh = item_height();
    for (const MenuItem& it : m.items) {
        int wd = text_width(it.text) + 16;
        if (x > left && (x + wd > right || (it.flags & (MF_MENUBREAK | MF_MENUBARBREAK)))) {
            x = left;
            y += lh;
        }
        out.push_back(rect_of(x, y, x + wd, y + lh));
        x += wd;
    }
    return out;
}

// Item rectangles of the menu bar, relative to the window's top-left.
std::vector<RECT> bar_items(Window* w) {
    Menu* m = menu_of(w->menu);
    if (!m) return {};
    NcLayout l = nc_layout(w);
    return bar_layout(*m, l.menubar.left, l.menubar.top, l.menubar.right);
}

SIZE popup_size(Menu* m) {
    int wmax = 40, accel = 0, h = 2;
    for (const MenuItem& it : m->items) {
        if (it.flags & MF_SEPARATOR) {
            h += sep_height();
            continue;
        }
        wmax = std::max(wmax, text_width(label_of(it.text)));
        accel = std::max(accel, text_width(accel_of(it.text)));
        h += item_height();
    }
    int wd = 2 + 16 + wmax + (accel ? 16 + accel : 0) + 16 + 2;
    return SIZE{int16_t(wd), int16_t(h)};
}

RECT popup_item_rect(Menu* m, int index, int width) {
    int y = 1;
    for (int i = 0; i < int(m->items.size()); ++i) {
        int h = (m->items[size_t(i)].flags & MF_SEPARATOR) ? sep_height() : item_height();
        if (i == index) return rect_of(1, y, width - 1, y + h);
        y += h;
    }
    return RECT{};
}

OpenPopup* popup_of_window(HWND h) {
    for (OpenPopup& l : menu_mode().popups)
        if (l.wnd == h) return &l;
    return nullptr;
}

void paint_popup(HWND hwnd, HDC hdc) {
    OpenPopup* lv = popup_of_window(hwnd);
    Menu* m = lv ? menu_of(lv->menu) : nullptr;
    RECT c;
    GetClientRect(hwnd, &c);
    fill(hdc, c, sys_color(COLOR_MENU));
    HBRUSH b = CreateSolidBrush(sys_color(COLOR_WINDOWFRAME));
    FrameRect(hdc, &c, b);
    DeleteObject(b);
    if (!m) return;
    for (int i = 0; i < int(m->items.size()); ++i) {
        const MenuItem& it = m->items[size_t(i)];
        RECT r = popup_item_rect(m, i, c.right);
        if (it.flags & MF_SEPARATOR) {
            int y = (r.top + r.bottom) / 2;
            fill(hdc, rect_of(r.left, y, r.right, y + 1), sys_color(COLOR_MENUTEXT));
            continue;
        }
        bool sel = i == lv->sel;
        if (sel) fill(hdc, r, sys_color(COLOR_HIGHLIGHT));
        COLORREF tc = grey(it) ? sys_color(COLOR_GRAYTEXT) : sys_color(sel ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
        if (it.flags & MF_CHECKED) {
            int cx = r.left + 7, cy = (r.top + r.bottom) / 2;
            for (int k = 0; k < 3; ++k) fill(hdc, rect_of(cx - 3 + k, cy + k - 1, cx - 2 + k, cy + k + 1), tc);
            for (int k = 0; k < 5; ++k) fill(hdc, rect_of(cx + k, cy + 1 - k, cx + k + 1, cy + 3 - k), tc);
        }
        RECT tr = rect_of(r.left + 16, r.top, r.right - 16, r.bottom);
        draw_text_in(hdc, label_of(it.text), tr, DT_LEFT | DT_VCENTER | DT_SINGLELINE, tc, false);
        std::string acc = accel_of(it.text);
        if (!acc.empty()) draw_text_in(hdc, acc, tr, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, tc, false);
        if (it.flags & MF_POPUP) {
            int cx = r.right - 8, cy = (r.top + r.bottom) / 2;
            for (int k = 0; k < 4; ++k) fill(hdc, rect_of(cx - 2 + k, cy - 3 + k, cx - 1 + k, cy + 4 - k), tc);
        }
    }
}

LRESULT CALLBACK_popup(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        paint_popup(hwnd, hdc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        return HTCLIENT;
    default:
        return DefWindowProc(hwnd, msg, wp, lp);
    }
}

void ensure_popup_class() {
    WNDCLASS wc{};
    if (GetClassInfo(0, kPopupClass, &wc)) return;
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = CALLBACK_popup;
    wc.lpszClassName = kPopupClass;
    RegisterClass(&wc);
}

void redraw_bar() {
    if (Window* w = window_of(menu_mode().owner)) w->nc_dirty = true;
}

void close_levels_from(size_t n) {
    while (menu_mode().popups.size() > n) {
        HWND h = menu_mode().popups.back().wnd;
        menu_mode().popups.pop_back();
        if (window_of(h)) DestroyWindow(h);
    }
}

void notify_select(HMENU menu, int index) {
    Menu* m = menu_of(menu);
    if (!m || index < 0 || index >= int(m->items.size())) return;
    const MenuItem& it = m->items[size_t(index)];
    UINT flags = (it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_SEPARATOR)) | MF_HILITE |
                 (menu_mode().system ? MF_SYSMENU : 0);
    send(menu_mode().owner, WM_MENUSELECT, it.popup ? WPARAM(it.popup) : WPARAM(it.id),
         LPARAM(MAKELONG(WORD(flags), menu)));
}

void open_popup(HMENU menu, POINT at, int parent_index, bool system) {
    Menu* m = menu_of(menu);
    if (!m) return;
    send(menu_mode().owner, WM_INITMENUPOPUP, menu, LPARAM(MAKELONG(WORD(parent_index), system ? 1 : 0)));
    if (!(m = menu_of(menu)) || !menu_mode().active) return;
    ensure_popup_class();
    SIZE sz = popup_size(m);
    RECT sb = screen_bounds();
    int x = std::min<int>(at.x, sb.right - sz.cx), y = at.y;
    if (y + sz.cy > sb.bottom) y = std::max(0, sb.bottom - sz.cy);
    x = std::max(0, x);
    HWND h = CreateWindowEx(0, kPopupClass, "", WS_POPUP, int16_t(x), int16_t(y), sz.cx, sz.cy, 0, 0, 0, nullptr);
    if (!h) return;
    OpenPopup lv;
    lv.menu = menu;
    lv.wnd = h;
    lv.rect = rect_of(x, y, x + sz.cx, y + sz.cy);
    menu_mode().popups.push_back(lv);
    ShowWindow(h, SW_SHOWNA);
}

void open_bar_popup(Window* w) {
    close_levels_from(0);
    menu_mode().bar_open = false;
    Menu* bar = menu_of(w->menu);
    if (!bar || menu_mode().bar_sel < 0 || menu_mode().bar_sel >= int(bar->items.size())) return;
    const MenuItem& it = bar->items[size_t(menu_mode().bar_sel)];
    notify_select(w->menu, menu_mode().bar_sel);
    if (!(it.flags & MF_POPUP) || grey(it)) return;
    std::vector<RECT> items = bar_items(w);
    RECT wr = screen_rect(w);
    RECT r = offset_rect(items[size_t(menu_mode().bar_sel)], wr.left, wr.top);
    menu_mode().bar_open = true;
    open_popup(it.popup, POINT{r.left, int16_t(r.bottom + 1)}, menu_mode().bar_sel, false);
    if (menu_mode().keyboard && !menu_mode().popups.empty()) {
        Menu* pm = menu_of(menu_mode().popups.back().menu);
        for (int i = 0; pm && i < int(pm->items.size()); ++i)
            if (!(pm->items[size_t(i)].flags & MF_SEPARATOR)) {
                menu_mode().popups.back().sel = i;
                break;
            }
    }
}

void begin(Window* w, bool system, bool keyboard) {
    if (menu_mode().active) menu_close();
    menu_mode() = MenuMode{};
    menu_mode().active = true;
    menu_mode().owner = w->self;
    menu_mode().system = system;
    menu_mode().keyboard = keyboard;
    if (wm().capture) ReleaseCapture();
    send(w->self, WM_ENTERMENULOOP, 0, 0);
    send(w->self, WM_INITMENU, system ? GetSystemMenu(w->self, FALSE) : w->menu, 0);
}

void update_system_menu(Window* w) {
    HMENU sm = GetSystemMenu(w->self, FALSE);
    bool thick = w->style & WS_THICKFRAME;
    auto set = [&](UINT id, bool on) { EnableMenuItem(sm, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
    set(SC_RESTORE, w->iconic || w->maximized);
    set(SC_MOVE, !w->maximized);
    set(SC_SIZE, thick && !w->iconic && !w->maximized);
    set(SC_MINIMIZE, (w->style & WS_MINIMIZEBOX) && !w->iconic);
    set(SC_MAXIMIZE, (w->style & WS_MAXIMIZEBOX) && !w->maximized);
}

void choose(HMENU menu, int index) {
    Menu* m = menu_of(menu);
    if (!m || index < 0 || index >= int(m->items.size())) return;
    MenuItem it = m->items[size_t(index)];
    if (it.flags & (MF_SEPARATOR | MF_POPUP)) return;
    HWND owner = menu_mode().owner;
    bool system = menu_mode().system && !menu_mode().popups.empty() &&
                  menu_mode().popups.front().menu == GetSystemMenu(owner, FALSE);
    menu_close();
    if (grey(it)) return;
    if (system)
        post(owner, WM_SYSCOMMAND, WPARAM(it.id), 0);
    else
        post(owner, WM_COMMAND, WPARAM(it.id), 0);
}

int popup_item_at(const OpenPopup& lv, POINT p) {
    Menu* m = menu_of(lv.menu);
    if (!m || !contains(lv.rect, p)) return -1;
    int width = lv.rect.right - lv.rect.left;
    POINT q{int16_t(p.x - lv.rect.left), int16_t(p.y - lv.rect.top)};
    for (int i = 0; i < int(m->items.size()); ++i)
        if (contains(popup_item_rect(m, i, width), q)) return i;
    return -1;
}

void select_in(size_t level, int index) {
    OpenPopup& lv = menu_mode().popups[level];
    if (lv.sel == index) return;
    lv.sel = index;
    close_levels_from(level + 1);
    if (Window* w = window_of(menu_mode().popups[level].wnd)) invalidate(w, nullptr, false, false);
    notify_select(menu_mode().popups[level].menu, index);
}

void open_sub(size_t level) {
    OpenPopup lv = menu_mode().popups[level];
    Menu* m = menu_of(lv.menu);
    if (!m || lv.sel < 0) return;
    const MenuItem& it = m->items[size_t(lv.sel)];
    if (!(it.flags & MF_POPUP) || grey(it)) return;
    if (menu_mode().popups.size() > level + 1) return;
    RECT r = popup_item_rect(m, lv.sel, lv.rect.right - lv.rect.left);
    open_popup(it.popup, POINT{int16_t(lv.rect.right - 2), int16_t(lv.rect.top + r.top - 1)}, lv.sel, false);
}

void move_sel(int dir) {
    if (menu_mode().popups.empty()) return;
    OpenPopup& lv = menu_mode().popups.back();
    Menu* m = menu_of(lv.menu);
    if (!m || m->items.empty()) return;
    int n = int(m->items.size()), i = lv.sel;
    for (int k = 0; k < n; ++k) {
        i = (i + dir + n) % n;
        if (i < 0) i = n - 1;
        if (!(m->items[size_t(i)].flags & MF_SEPARATOR)) break;
    }
    select_in(menu_mode().popups.size() - 1, i);
}

void move_bar(int dir) {
    Window* w = window_of(menu_mode().owner);
    if (!w) return;
    Menu* bar = menu_of(w->menu);
    bool open = menu_mode().bar_open || menu_mode().system;
    if (menu_mode().system) {
        // From the system menu to the bar's first or last item.
        if (!bar || bar->items.empty() || w->iconic) return;
        close_levels_from(0);
        menu_mode().system = false;
        menu_mode().bar_sel = dir > 0 ? 0 : int(bar->items.size()) - 1;
    } else {
        if (!bar || bar->items.empty()) return;
        int n = int(bar->items.size());
        int next = menu_mode().bar_sel + dir;
        if (next < 0 || next >= n) {
            if (w->style & WS_SYSMENU) {
                close_levels_from(0);
                menu_mode().bar_sel = -1;
                menu_mode().bar_open = false;
                redraw_bar();
                update_system_menu(w);
                menu_mode().system = true;
                RECT wr = screen_rect(w);
                NcLayout l = nc_layout(w);
                open_popup(GetSystemMenu(w->self, FALSE),
                           POINT{int16_t(wr.left + l.sysbox.left), int16_t(wr.top + l.sysbox.bottom + 1)}, 0, true);
                return;
            }
            next = (next + n) % n;
        }
        menu_mode().bar_sel = next;
    }
    redraw_bar();
    if (open)
        open_bar_popup(w);
    else
        close_levels_from(0);
}

}  // namespace

Menu* menu_of(HMENU h) { return h ? wm().menus.get(h) : nullptr; }

int menu_bar_height(const Window* w, int width) {
    Menu* m = menu_of(w->menu);
    if (!m || m->items.empty()) return GetSystemMetrics(SM_CYMENU);
    std::vector<RECT> items = bar_layout(*m, 0, 0, width);
    return items.back().bottom + 1;
}

bool menu_active() { return menu_mode().state() != MenuState::Off; }

bool menu_popup_window(HWND h) {
    Window* w = window_of(h);
    return w && w->cls && w->cls->name == kPopupClass;
}

void menu_close() {
    if (!menu_mode().active) return;
    HWND owner = menu_mode().owner;
    close_levels_from(0);
    menu_mode().active = false;
    menu_mode().bar_sel = -1;
    menu_mode().bar_open = false;
    if (Window* w = window_of(owner)) {
        w->nc_dirty = true;
        send(owner, WM_MENUSELECT, 0, LPARAM(MAKELONG(0xFFFF, 0)));
        send(owner, WM_EXITMENULOOP, 0, 0);
    }
    menu_mode() = MenuMode{};
}

void menu_destroy_all() {
    menu_mode().popups.clear();
    menu_mode() = MenuMode{};
}

HMENU default_system_menu(Window*) {
    HMENU m = CreatePopupMenu();
    AppendMenu(m, MF_STRING, SC_RESTORE, "&Restore");
    AppendMenu(m, MF_STRING, SC_MOVE, "&Move");
    AppendMenu(m, MF_STRING, SC_SIZE, "&Size");
    AppendMenu(m, MF_STRING, SC_MINIMIZE, "Mi&nimize");
    AppendMenu(m, MF_STRING, SC_MAXIMIZE, "Ma&ximize");
    AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    AppendMenu(m, MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
    AppendMenu(m, MF_SEPARATOR, 0, nullptr);
    AppendMenu(m, MF_STRING, SC_TASKLIST, "S&witch To...\tCtrl+Esc");
    if (Menu* mm = menu_of(m)) mm->system = true;
    return m;
}

void menu_bar_paint(Window* w, HDC hdc, const RECT& bar) {
    fill(hdc, rect_of(bar.left, bar.top, bar.right, bar.bottom - 1), sys_color(COLOR_MENU));
    fill(hdc, rect_of(bar.left, bar.bottom - 1, bar.right, bar.bottom), sys_color(COLOR_WINDOWFRAME));
    Menu* m = menu_of(w->menu);
    if (!m) return;
    std::vector<RECT> items = bar_items(w);
    bool mine = menu_mode().active && menu_mode().owner == w->self && !menu_mode().system;
    for (size_t i = 0; i < items.size(); ++i) {
        const MenuItem& it = m->items[i];
        bool sel = mine && int(i) == menu_mode().bar_sel;
        if (sel) fill(hdc, items[i], sys_color(COLOR_HIGHLIGHT));
        COLORREF tc = grey(it) ? sys_color(COLOR_GRAYTEXT) : sys_color(sel ? COLOR_HIGHLIGHTTEXT : COLOR_MENUTEXT);
        draw_text_in(hdc, it.text, items[i], DT_CENTER | DT_VCENTER | DT_SINGLELINE, tc, false);
    }
}

int menu_bar_item_at(Window* w, POINT p) {
    RECT wr = screen_rect(w);
    std::vector<RECT> items = bar_items(w);
    for (size_t i = 0; i < items.size(); ++i)
        if (contains(offset_rect(items[i], wr.left, wr.top), p)) return int(i);
    return -1;
}

int menu_mnemonic_index(HMENU menu, char c) {
    Menu* m = menu_of(menu);
    if (!m) return -1;
    c = char(tolower(BYTE(c)));
    for (size_t i = 0; i < m->items.size(); ++i) {
        const std::string& t = m->items[i].text;
        for (size_t k = 0; k + 1 < t.size(); ++k) {
            if (t[k] != '&') continue;
            if (t[k + 1] == '&') {
                ++k;
                continue;
            }
            if (tolower(BYTE(t[k + 1])) == c) return int(i);
            break;
        }
    }
    return -1;
}

void menu_open_bar(Window* w, int index, bool keyboard) {
    if (!w || !w->menu) return;
    begin(w, false, keyboard);
    if (!menu_mode().active) return;
    if (index < 0) {
        menu_mode().bar_sel = 0;  // Alt alone: the first title is highlighted, nothing opens
        redraw_bar();
        return;
    }
    menu_mode().bar_sel = index;
    redraw_bar();
    open_bar_popup(w);
}

void menu_open_system(Window* w, bool keyboard) {
    if (!w || !(w->style & WS_SYSMENU || w->iconic)) return;
    update_system_menu(w);
    begin(w, true, keyboard);
    if (!menu_mode().active) return;
    RECT wr = screen_rect(w);
    POINT at{wr.left, wr.bottom};
    if (w->iconic) {
        Menu* m = menu_of(GetSystemMenu(w->self, FALSE));
        int h = m ? popup_size(m).cy : 0;
        at = POINT{wr.left, int16_t(wr.top - h)};
        if (at.y < 0) at.y = wr.bottom;
    } else {
        NcLayout l = nc_layout(w);
        at = POINT{int16_t(wr.left + l.sysbox.left), int16_t(wr.top + l.sysbox.bottom + 1)};
    }
    open_popup(GetSystemMenu(w->self, FALSE), at, 0, true);
    if (keyboard && !menu_mode().popups.empty()) move_sel(1);
}

bool menu_mouse(UINT msg, POINT p) {
    if (!menu_mode().active) return false;
    Window* w = window_of(menu_mode().owner);
    if (!w) {
        menu_close();
        return false;
    }
    bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN;
    bool up = msg == WM_LBUTTONUP || msg == WM_RBUTTONUP;
    if (down) menu_mode().button_down = true;
    for (size_t k = menu_mode().popups.size(); k-- > 0;) {
        int i = popup_item_at(menu_mode().popups[k], p);
        if (i < 0 && !contains(menu_mode().popups[k].rect, p)) continue;
        if (i >= 0) {
            select_in(k, i);
            Menu* m = menu_of(menu_mode().popups[k].menu);
            if (m && (m->items[size_t(i)].flags & MF_POPUP))
                open_sub(k);
            else if (up)
                choose(menu_mode().popups[k].menu, i);
        }
        if (up) menu_mode().button_down = false;
        return true;
    }
    int bi = w->iconic ? -1 : menu_bar_item_at(w, p);
    if (bi >= 0 && w->menu) {
        if (down && menu_mode().bar_sel == bi && menu_mode().bar_open && !menu_mode().system) {
            menu_close();
            return true;
        }
        if (bi != menu_mode().bar_sel || menu_mode().system || (down && !menu_mode().bar_open)) {
            if (msg == WM_MOUSEMOVE && !menu_mode().bar_open && !menu_mode().system && !menu_mode().button_down)
                return true;
            menu_mode().system = false;
            menu_mode().bar_sel = bi;
            redraw_bar();
            open_bar_popup(w);
        }
        if (up) menu_mode().button_down = false;
        return true;
    }
    if (down) {
        // A click elsewhere, or on the system-menu box that opened the menu,
        // only closes it; but the second press of a double-click on that box
        // or on an icon goes on to the window, which closes or restores.
        bool box = w->iconic ? WindowFromPoint(p) == w->self : nc_hit_test(w, p) == HTSYSMENU;
        bool again = msg == WM_LBUTTONDOWN && box && second_click(w->self, 0, true, p);
        menu_close();
        return !again;
    }
    if (up) menu_mode().button_down = false;
    return true;
}

namespace {

// Enter on the innermost popup's selected item: a submenu opens with its
// first item selected, a command ends menu mode.
void enter_selected() {
    OpenPopup& lv = menu_mode().popups.back();
    Menu* m = menu_of(lv.menu);
    if (!m || lv.sel < 0) return;
    if (m->items[size_t(lv.sel)].flags & MF_POPUP) {
        open_sub(menu_mode().popups.size() - 1);
        move_sel(1);
    } else {
        choose(lv.menu, lv.sel);
    }
}

// Esc steps back one state: a submenu closes to its parent, the bar's only
// popup closes to the bar selected, and from there (or the system menu) menu
// mode ends.
void key_escape() {
    if (menu_mode().popups.size() > 1)
        close_levels_from(menu_mode().popups.size() - 1);
    else if (!menu_mode().popups.empty() && !menu_mode().system) {
        close_levels_from(0);
        menu_mode().bar_open = false;
    } else
        menu_close();
}

// Left closes a submenu; from the top popup or the bar it moves to the bar's
// previous title (past the first: the system menu).
void key_left() {
    if (menu_mode().popups.size() > 1)
        close_levels_from(menu_mode().popups.size() - 1);
    else
        move_bar(-1);
}

// Right opens the selected item's submenu; otherwise it moves to the bar's
// next title.
void key_right() {
    if (!menu_mode().popups.empty()) {
        OpenPopup& lv = menu_mode().popups.back();
        Menu* m = menu_of(lv.menu);
        if (m && lv.sel >= 0 && (m->items[size_t(lv.sel)].flags & MF_POPUP)) {
            open_sub(menu_mode().popups.size() - 1);
            if (menu_mode().popups.size() > 1) move_sel(1);
            return;
        }
    }
    move_bar(1);
}

// A letter or digit picks the item it underlines: on the bar the title's
// popup opens, in a popup the item is entered; no such item beeps.
void key_mnemonic(Window* w, char c) {
    if (menu_mode().state() == MenuState::BarSelected) {
        int i = menu_mnemonic_index(w->menu, c);
        if (i >= 0) {
            menu_mode().bar_sel = i;
            redraw_bar();
            open_bar_popup(w);
        } else
            MessageBeep(0);
        return;
    }
    int i = menu_mnemonic_index(menu_mode().popups.back().menu, c);
    if (i < 0) {
        MessageBeep(0);
        return;
    }
    select_in(menu_mode().popups.size() - 1, i);
    enter_selected();
}

}  // namespace

// Every key goes to menu mode while it is on; it switches to keyboard
// navigation even when the mouse opened the menu.
bool menu_key(UINT vk) {
    if (!menu_mode().active) return false;
    Window* w = window_of(menu_mode().owner);
    if (!w) {
        menu_close();
        return true;
    }
    menu_mode().keyboard = true;
    switch (vk) {
    case VK_ESCAPE:
        key_escape();
        break;
    case VK_MENU:
    case VK_F10:
        menu_close();
        break;
    case VK_LEFT:
        key_left();
        break;
    case VK_RIGHT:
        key_right();
        break;
    case VK_UP:
    case VK_DOWN:
    case VK_RETURN:
        if (menu_mode().state() == MenuState::BarSelected)
            open_bar_popup(w);
        else if (vk == VK_RETURN)
            enter_selected();
        else
            move_sel(vk == VK_DOWN ? 1 : -1);
        break;
    default:
        if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) key_mnemonic(w, char(vk));
        break;
    }
    return true;
}

bool menu_find_command(HMENU menu, UINT id, std::vector<HMENU>* chain, MenuItem** item) {
    Menu* m = menu_of(menu);
    if (!m) return false;
    for (MenuItem& it : m->items) {
        if (it.flags & MF_POPUP) {
            chain->push_back(it.popup);
            if (menu_find_command(it.popup, id, chain, item)) return true;
            chain->pop_back();
        } else if (!(it.flags & MF_SEPARATOR) && it.id == id) {
            *item = &it;
            return true;
        }
    }
    return false;
}

int menu_command(HWND hwnd, bool system, UINT id) {
    Window* w = window_of(hwnd);
    if (!w) return -1;
    if (system) update_system_menu(w);
    HMENU top = system ? GetSystemMenu(hwnd, FALSE) : w->menu;
    std::vector<HMENU> chain;
    MenuItem* item = nullptr;
    if (!menu_find_command(top, id, &chain, &item)) return -1;
    send(hwnd, WM_INITMENU, top, 0);
    if (system) send(hwnd, WM_INITMENUPOPUP, top, LPARAM(MAKELONG(0, 1)));
    HMENU parent = top;
    for (HMENU p : chain) {
        int pos = 0;
        if (Menu* pm = menu_of(parent))
            for (size_t i = 0; i < pm->items.size(); ++i)
                if (pm->items[i].popup == p) pos = int(i);
        send(hwnd, WM_INITMENUPOPUP, p, LPARAM(MAKELONG(WORD(pos), 0)));
        parent = p;
    }
    item = nullptr;
    chain.clear();
    if (!window_of(hwnd) || !menu_find_command(top, id, &chain, &item)) return -1;
    if (grey(*item)) return 0;
    post(hwnd, system ? WM_SYSCOMMAND : WM_COMMAND, WPARAM(id), 0);
    return 1;
}

int16_t menu_bar_height(HWND hwnd) {
    Window* w = window_of(hwnd);
    if (!w || !w->menu || (w->style & WS_CHILD) || w->iconic) return 0;
    NcLayout l = nc_layout(w);
    return int16_t(l.menubar.bottom - l.menubar.top);
}

HMENU menu_from_template(const MenuItemTemplate* items, uint32_t count) {
    struct Lvl {
        HMENU m;
        bool last_of_parent;  // this popup is the last item of its parent level
    };
    HMENU root = CreateMenu();
    std::vector<Lvl> stack{{root, false}};
    for (uint32_t i = 0; i < count && !stack.empty(); ++i) {
        const MenuItemTemplate& t = items[i];
        HMENU cur = stack.back().m;
        UINT state = t.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_MENUBREAK | MF_MENUBARBREAK | MF_HELP);
        if (t.flags & MF_POPUP) {
            HMENU sub = CreatePopupMenu();
            AppendMenu(cur, MF_POPUP | state, sub, t.text);
            stack.push_back({sub, (t.flags & MF_END) != 0});
            continue;
        }
        if (t.flags & MF_SEPARATOR)
            AppendMenu(cur, MF_SEPARATOR, 0, nullptr);
        else
            AppendMenu(cur, MF_STRING | state, t.id, t.text);
        if (t.flags & MF_END)
            while (!stack.empty()) {
                Lvl l = stack.back();
                stack.pop_back();
                if (!l.last_of_parent) break;
            }
    }
    return root;
}

}  // namespace user

using namespace user;

HMENU CreateMenu() {
    auto m = std::make_unique<Menu>();
    return wm().menus.add(std::move(m));
}

HMENU CreatePopupMenu() {
    auto m = std::make_unique<Menu>();
    m->popup = true;
    return wm().menus.add(std::move(m));
}

BOOL DestroyMenu(HMENU menu) {
    Menu* m = menu_of(menu);
    if (!m) return FALSE;
    std::vector<HMENU> subs;
    for (const MenuItem& it : m->items)
        if (it.popup) subs.push_back(it.popup);
    wm().menus.remove(menu);
    for (HMENU s : subs) DestroyMenu(s);
    return TRUE;
}

BOOL IsMenu(HMENU menu) { return menu_of(menu) != nullptr; }

HMENU LoadMenu(HINSTANCE, LPCSTR name) {
    const Resource* r = find_resource(ResourceType::Menu, name);
    if (!r) return 0;
    return menu_from_template(static_cast<const MenuItemTemplate*>(r->data), r->size);
}

HMENU GetMenu(HWND hwnd) {
    Window* w = window_of(hwnd);
    return w && !(w->style & WS_CHILD) ? w->menu : 0;
}

BOOL SetMenu(HWND hwnd, HMENU menu) {
    Window* w = window_of(hwnd);
    if (!w || (w->style & WS_CHILD)) return FALSE;
    RECT oc = client_local(w);
    w->menu = menu;
    if (Menu* m = menu_of(menu)) m->owner = hwnd;
    RECT nc = client_local(w);
    invalidate_frame(w);
    if (oc.bottom - oc.top != nc.bottom - nc.top) {
        invalidate(w, nullptr, true, true);
        send(hwnd, WM_SIZE, SIZE_RESTORED, LPARAM(MAKELONG(WORD(nc.right - nc.left), WORD(nc.bottom - nc.top))));
    }
    return TRUE;
}

void DrawMenuBar(HWND hwnd) { invalidate_frame(window_of(hwnd)); }

HMENU GetSystemMenu(HWND hwnd, BOOL revert) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    if (revert) {
        if (w->sysmenu) DestroyMenu(w->sysmenu);
        w->sysmenu = 0;
        return 0;
    }
    if (!w->sysmenu) {
        w->sysmenu = default_system_menu(w);
        if (Menu* m = menu_of(w->sysmenu)) m->owner = hwnd;
    }
    return w->sysmenu;
}

HMENU GetSubMenu(HMENU menu, int16_t pos) {
    Menu* m = menu_of(menu);
    if (!m || pos < 0 || pos >= int(m->items.size())) return 0;
    return m->items[size_t(pos)].popup;
}

int16_t GetMenuItemCount(HMENU menu) {
    Menu* m = menu_of(menu);
    return m ? int16_t(m->items.size()) : -1;
}

UINT GetMenuItemID(HMENU menu, int16_t pos) {
    Menu* m = menu_of(menu);
    if (!m || pos < 0 || pos >= int(m->items.size())) return 0xFFFF;
    const MenuItem& it = m->items[size_t(pos)];
    return it.popup ? 0xFFFF : it.id;
}

namespace {
// The item named by position or by command (searched through popups).
MenuItem* find_item(HMENU menu, UINT item, UINT flags, Menu** owner = nullptr, size_t* index = nullptr) {
    Menu* m = menu_of(menu);
    if (!m) return nullptr;
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return nullptr;
        if (owner) *owner = m;
        if (index) *index = item;
        return &m->items[item];
    }
    for (size_t i = 0; i < m->items.size(); ++i) {
        MenuItem& it = m->items[i];
        if (!it.popup && !(it.flags & MF_SEPARATOR) && it.id == item) {
            if (owner) *owner = m;
            if (index) *index = i;
            return &it;
        }
        if (it.popup)
            if (MenuItem* f = find_item(it.popup, item, flags, owner, index)) return f;
    }
    return nullptr;
}

void menu_changed(HMENU menu) {
    // A change to a menu bar shows at once.
    wm().windows.for_each([&](HWND, const Window& w) {
        if (w.menu == menu) const_cast<Window&>(w).nc_dirty = true;
    });
}

MenuItem make_item(UINT flags, UINT id_or_popup, LPCSTR text) {
    MenuItem it;
    it.flags = flags & ~(MF_BYPOSITION | MF_CHANGE | MF_APPEND | MF_DELETE | MF_REMOVE);
    if (flags & MF_POPUP)
        it.popup = HMENU(id_or_popup);
    else
        it.id = id_or_popup;
    if (!(flags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) && text) it.text = text;
    return it;
}
}  // namespace

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = find_item(menu, item, flags);
    if (!it) return 0xFFFF;
    UINT st = it->flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP | MF_MENUBREAK);
    if (it->popup) st = (st & 0xFF) | (UINT(GetMenuItemCount(it->popup)) << 8);
    return st;
}

int16_t GetMenuString(HMENU menu, UINT item, LPSTR out, int16_t size, UINT flags) {
    MenuItem* it = find_item(menu, item, flags);
    if (!it || !out || size <= 0) return 0;
    size_t n = std::min<size_t>(it->text.size(), size_t(size - 1));
    memcpy(out, it->text.data(), n);
    out[n] = 0;
    return int16_t(n);
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT id_or_popup, LPCSTR text) {
    Menu* m = menu_of(menu);
    if (!m) return FALSE;
    m->items.push_back(make_item(flags, id_or_popup, text));
    menu_changed(menu);
    return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text) {
    Menu* m = menu_of(menu);
    if (!m) return FALSE;
    size_t at = m->items.size();
    Menu* owner = m;
    if (flags & MF_BYPOSITION) {
        if (position < m->items.size()) at = position;
    } else if (!find_item(menu, position, MF_BYCOMMAND, &owner, &at)) {
        at = m->items.size();
        owner = m;
    }
    owner->items.insert(owner->items.begin() + long(at), make_item(flags, id_or_popup, text));
    menu_changed(menu);
    return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT id_or_popup, LPCSTR text) {
    MenuItem* it = find_item(menu, position, flags);
    if (!it) return FALSE;
    *it = make_item(flags, id_or_popup, text);
    menu_changed(menu);
    return TRUE;
}

BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    Menu* owner = nullptr;
    size_t index = 0;
    if (!find_item(menu, position, flags, &owner, &index)) return FALSE;
    owner->items.erase(owner->items.begin() + long(index));
    menu_changed(menu);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    Menu* owner = nullptr;
    size_t index = 0;
    MenuItem* it = find_item(menu, position, flags, &owner, &index);
    if (!it) return FALSE;
    HMENU sub = it->popup;
    owner->items.erase(owner->items.begin() + long(index));
    if (sub) DestroyMenu(sub);
    menu_changed(menu);
    return TRUE;
}

BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = find_item(menu, item, flags);
    if (!it) return -1;
    BOOL old = BOOL(it->flags & (MF_GRAYED | MF_DISABLED));
    it->flags = (it->flags & ~UINT(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    menu_changed(menu);
    return old;
}

BOOL CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    MenuItem* it = find_item(menu, item, flags);
    if (!it) return -1;
    BOOL old = BOOL(it->flags & MF_CHECKED);
    it->flags = (it->flags & ~UINT(MF_CHECKED)) | (flags & MF_CHECKED);
    return old;
}

BOOL HiliteMenuItem(HWND, HMENU menu, UINT item, UINT flags) { return find_item(menu, item, flags) ? TRUE : FALSE; }

BOOL TrackPopupMenu(HMENU menu, UINT, int16_t x, int16_t y, int16_t, HWND owner, const RECT*) {
    Window* w = window_of(owner);
    if (!w || !menu_of(menu)) return FALSE;
    begin(w, false, false);
    menu_mode().system = false;
    open_popup(menu, POINT{x, y}, 0, false);
    MSG msg;
    while (menu_mode().active && GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    if (!menu_mode().active && msg.message == WM_QUIT) PostQuitMessage(int16_t(msg.wParam));
    return TRUE;
}
