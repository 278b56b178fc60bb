// Window classes and the window tree: creation and destruction, geometry,
// z-order with owned windows kept in front of their owners, activation,
// focus, capture, window text, longs, words and properties.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "user_internal.h"

namespace user {

namespace {

// Windows freed once no call can still hold them; made on first use, so
// that programs without windows have nothing to destroy at exit.
std::vector<std::unique_ptr<Window>>& graveyard() {
    // Windows land here through bury(), after leaving the handle table: their handles no longer
    // resolve, but a Window* held by a call still running points to live memory until the list is
    // cleared.
    static std::vector<std::unique_ptr<Window>> v;
    return v;
}
// Counts default placements for the whole run; default_place() takes it modulo 8, so the ninth
// window starts at the top left again.
int g_default_slot = 0;

// Ignores case; a null `b` matches nothing.
bool same_name(const std::string& a, LPCSTR b) { return b && strcasecmp(a.c_str(), b) == 0; }

// Names may be numbers passed in the pointer itself, as MAKEINTRESOURCE does: a value below
// 0x10000 becomes text, so 5 gives "#5". Menu and property names go through here too, so both
// forms of a name compare as strings.
std::string class_key(LPCSTR name) {
    if (!name) return {};
    if (uintptr_t(name) < 0x10000) return "#" + std::to_string(unsigned(uintptr_t(name)));
    return name;
}

// The list holds unique_ptrs, so the pointer returned stays good while other classes are added,
// until UnregisterClass removes this one.
WindowClass* find_class(LPCSTR name) {
    std::string key = class_key(name);
    for (auto& c : wm().classes)
        if (strcasecmp(c->name.c_str(), key.c_str()) == 0) return c.get();
    return nullptr;
}

// Gives the live z-order list, not a copy, so callers reorder windows through it. A child's parent
// must still be in the handle table, as the lookup is dereferenced at once.
std::vector<HWND>& siblings_of(Window* w) {
    if (w->parent) return window_of(w->parent)->children;
    return wm().top;
}

// Keeps the order of the other handles; a handle that is not in the list changes nothing.
void erase_from(std::vector<HWND>& v, HWND h) { v.erase(std::remove(v.begin(), v.end(), h), v.end()); }

// The window's owner chain reaches `owner`.
bool owned_by(const Window* w, HWND owner) {
    // Follows indirect owners as well. The bound of 64 steps ends the walk even if the owners form
    // a ring.
    for (int guard = 0; w && w->owner && guard < 64; ++guard) {
        if (w->owner == owner) return true;
        w = window_of(w->owner);
    }
    return false;
}

void log_created(Window* w) {
    // Child windows, the desktop and classes whose name begins with '#' are left out of the log.
    // DestroyWindow applies the same rule to its own line.
    if (!is_top(w) || w->cls->name[0] == '#') return;
    RECT r = w->rect;
    log_line("window-created %s %d %d %d %d", quoted(w->title.c_str()).c_str(), r.left, r.top, r.right - r.left,
             r.bottom - r.top);
}

// Default place of an overlapped window: cascaded from the top left.
void default_place(int16_t& x, int16_t& y, int16_t& cx, int16_t& cy, bool pos_default, bool size_default) {
    RECT sb = screen_bounds();
    int sw = sb.right, sh = sb.bottom;
    int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    if (pos_default) {
        // The third window placed this way gets slot 2 and stands two steps right and two steps
        // down, which leaves the captions of the earlier ones in view.
        int slot = g_default_slot++ % 8;
        x = int16_t(slot * step);
        y = int16_t(slot * step);
    }
    // Three quarters of the width, and three quarters of the height left above one row of icons:
    // on a 640 by 480 screen with a spacing of 75 that is 480 by 303.
    if (size_default) {
        cx = int16_t(sw * 3 / 4);
        cy = int16_t((sh - GetSystemMetrics(SM_CYICONSPACING)) * 3 / 4);
    }
}

}  // namespace

WindowManager& wm() {
    static WindowManager* s = new WindowManager;  // never destroyed: windows hold global memory
    return *s;
}

// Code that sends a message keeps the handle and looks it up again here afterwards, because a
// window procedure may destroy any window; null means it is gone.
Window* window_of(HWND h) { return h ? wm().windows.get(h) : nullptr; }

// Gives null for a null window or when a parent in the chain no longer resolves.
Window* root_of(Window* w) {
    for (int guard = 0; w && w->parent && guard < 256; ++guard) w = window_of(w->parent);
    return w;
}

// Each rectangle is relative to the parent's client area, so every level adds the parent's
// position and the offset of its client area. A child at (10,10) in a top-level window at (100,50)
// whose client area starts at (4,24) comes out at (114,84).
RECT screen_rect(const Window* w) {
    RECT r = w->rect;
    for (const Window* p = window_of(w->parent); p; p = window_of(p->parent)) {
        RECT pc = client_local(p);
        int dx = p->rect.left + pc.left, dy = p->rect.top + pc.top;
        r = offset_rect(r, dx, dy);
    }
    return r;
}

RECT client_screen(const Window* w) {
    RECT wr = screen_rect(w);
    return offset_rect(client_local(w), wr.left, wr.top);
}

bool really_visible(const Window* w) {
    for (const Window* c = w; c; c = window_of(c->parent)) {
        if (!(c->style & WS_VISIBLE)) return false;
        // The window's own iconic flag does not count, since an icon is itself visible on the
        // screen.
        if (c != w && c->iconic) return false;  // an icon shows none of its children
    }
    return true;
}

// Only changes the order in the list; showing the new order is left to the caller, as
// SetActiveWindow does with compose().
void bring_to_front(Window* w) {
    auto& sib = siblings_of(w);
    if (w->parent) {
        erase_from(sib, w->self);
        sib.insert(sib.begin(), w->self);
        return;
    }
    // The window goes to the top with every window it owns in front of it,
    // in their present order; topmost windows stay in front of the rest.
    std::vector<HWND> group, rest;
    // Splits the list in two without changing the order within either part; owned_by() also brings
    // in windows owned through another owned window.
    for (HWND h : sib) {
        Window* o = window_of(h);
        if (h == w->self || (o && owned_by(o, w->self)))
            group.push_back(h);
        else
            rest.push_back(h);
    }
    // With T topmost, D owned by W, and the order T, A, D, W, raising W gives T, D, W, A.
    std::vector<HWND> out;
    for (HWND h : rest)
        if (window_of(h) && (window_of(h)->ex_style & WS_EX_TOPMOST)) out.push_back(h);
    std::vector<HWND> owned;
    for (HWND h : group)
        if (h != w->self) owned.push_back(h);
    out.insert(out.end(), owned.begin(), owned.end());
    out.push_back(w->self);
    for (HWND h : rest)
        if (!(window_of(h) && (window_of(h)->ex_style & WS_EX_TOPMOST))) out.push_back(h);
    sib = out;
}

// Moves this one window only; the windows it owns keep their places in front.
void send_to_back(Window* w) {
    auto& sib = siblings_of(w);
    erase_from(sib, w->self);
    sib.push_back(w->self);
}

void destroy_all_windows() {
    // A copy, since DestroyWindow edits the list. A window that already went with its owner fails
    // the lookup there and is passed over.
    std::vector<HWND> tops = wm().top;
    for (HWND h : tops) DestroyWindow(h);
    // Frees at once whatever send_depth is, so this must be called from outside any window
    // procedure.
    graveyard().clear();
}

void bury(std::unique_ptr<Window> w) { graveyard().push_back(std::move(w)); }
void empty_graveyard() {
    // While a window procedure runs, some caller further up may still hold a Window* to a buried
    // window, so freeing waits for the outermost send to return.
    if (wm().send_depth == 0) graveyard().clear();
}

// Activates the topmost visible, enabled top-level window other than `except`.
void activate_next(HWND except) {
    Window* ex = window_of(except);
    HWND pick = 0;
    // As long as `except` is still in the handle table, its owner is preferred if it is visible
    // and enabled, even when other windows stand in front of that owner.
    if (ex && ex->owner && window_of(ex->owner) && really_visible(window_of(ex->owner)) &&
        !(window_of(ex->owner)->style & WS_DISABLED))
        pick = ex->owner;
    if (!pick)
        for (HWND h : wm().top) {
            Window* o = window_of(h);
            if (h == except || !o || !really_visible(o) || (o->style & WS_DISABLED) || o->cls->name == "#32768")
                continue;
            pick = h;
            break;
        }
    if (pick)
        SetActiveWindow(pick);
    else {
        // Nothing can be activated. The active handle is cleared before the messages go out, so a
        // procedure that asks for the active window is told there is none.
        HWND old = wm().active;
        wm().active = 0;
        if (window_of(old)) {
            send(old, WM_NCACTIVATE, FALSE, 0);
            send(old, WM_ACTIVATE, WA_INACTIVE, 0);
        }
        // Focus is taken away only if it lies in `except` or one of its descendants.
        if (wm().focus && (wm().focus == except || IsChild(except, wm().focus))) SetFocus(0);
    }
}

}  // namespace user

using namespace user;

// ---- Classes ---------------------------------------------------------------------------------

BOOL RegisterClass(const WNDCLASS* wc) {
    if (!wc || !wc->lpszClassName || !wc->lpfnWndProc) return FALSE;
    // A name already registered is refused, and case makes no difference to the comparison.
    if (find_class(wc->lpszClassName)) return FALSE;
    auto c = std::make_unique<WindowClass>();
    c->name = class_key(wc->lpszClassName);
    c->wc = *wc;
    if (wc->lpszMenuName) c->menu_name = class_key(wc->lpszMenuName);
    // The class keeps its own copies of both names, since the caller's strings need not outlive
    // this call; the borrowed pointers are cleared so that none is used later. GetClassInfo fills
    // them in again from the copies.
    c->wc.lpszMenuName = nullptr;
    c->wc.lpszClassName = nullptr;
    // The extra bytes start as zero, and a negative size counts as none.
    c->extra.assign(size_t(std::max<int16_t>(0, wc->cbClsExtra)), 0);
    wm().classes.push_back(std::move(c));
    return TRUE;
}

// The instance is not looked at: a class belongs to the whole window manager.
BOOL UnregisterClass(LPCSTR name, HINSTANCE) {
    WindowClass* c = find_class(name);
    if (!c) return FALSE;
    // Each window holds a plain pointer to its class, so a class in use must stay; removing it
    // would leave those pointers dangling.
    bool used = false;
    wm().windows.for_each([&](HWND, const Window& w) { used |= w.cls == c; });
    if (used) return FALSE;
    auto& v = wm().classes;
    v.erase(std::remove_if(v.begin(), v.end(), [&](auto& p) { return p.get() == c; }), v.end());
    return TRUE;
}

BOOL GetClassInfo(HINSTANCE, LPCSTR name, WNDCLASS* out) {
    WindowClass* c = find_class(name);
    if (!c || !out) return FALSE;
    *out = c->wc;
    // Both names point into the class record, so the caller may use them only until the class is
    // unregistered.
    out->lpszClassName = c->name.c_str();
    out->lpszMenuName = c->menu_name.empty() ? nullptr : c->menu_name.c_str();
    return TRUE;
}

int16_t GetClassName(HWND hwnd, LPSTR out, int16_t size) {
    Window* w = window_of(hwnd);
    if (!w || !out || size <= 0) return 0;
    // Leaves room for the terminator: "Button" with a size of 4 is stored as "But", and 3 is
    // returned.
    size_t n = std::min<size_t>(w->cls->name.size(), size_t(size - 1));
    memcpy(out, w->cls->name.data(), n);
    out[n] = 0;
    return int16_t(n);
}

WORD GetClassWord(HWND hwnd, int16_t index) { return WORD(GetClassLong(hwnd, index)); }
WORD SetClassWord(HWND hwnd, int16_t index, WORD value) { return WORD(SetClassLong(hwnd, index, value)); }

LONG GetClassLong(HWND hwnd, int16_t index) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    WNDCLASS& wc = w->cls->wc;
    switch (index) {
    case GCW_HBRBACKGROUND:
        return wc.hbrBackground;
    case GCW_HCURSOR:
        return wc.hCursor;
    case GCW_HICON:
        return wc.hIcon;
    case GCW_HMODULE:
        return wc.hInstance;
    case GCW_CBWNDEXTRA:
        return wc.cbWndExtra;
    case GCW_CBCLSEXTRA:
        return wc.cbClsExtra;
    case GCW_STYLE:
        return wc.style;
    default:
        break;
    }
    // Other indexes are byte offsets into the class's extra bytes. With 4 extra bytes the offsets
    // 0 to 2 pass the check. An odd offset is allowed, hence memcpy.
    if (index >= 0 && size_t(index) + 2 <= w->cls->extra.size()) {
        WORD v;
        memcpy(&v, &w->cls->extra[size_t(index)], 2);
        return v;
    }
    return 0;
}

// Changes the record shared by the whole class, so each of its windows is affected. Indexes not
// handled below, such as GCW_CBWNDEXTRA, return their value and change nothing.
LONG SetClassLong(HWND hwnd, int16_t index, LONG value) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    LONG old = GetClassLong(hwnd, index);
    WNDCLASS& wc = w->cls->wc;
    switch (index) {
    case GCW_HBRBACKGROUND:
        wc.hbrBackground = HBRUSH(value);
        return old;
    case GCW_HCURSOR:
        wc.hCursor = HCURSOR(value);
        return old;
    case GCW_HICON:
        wc.hIcon = HICON(value);
        return old;
    case GCW_STYLE:
        wc.style = UINT(value);
        return old;
    default:
        break;
    }
    if (index >= 0 && size_t(index) + 2 <= w->cls->extra.size()) {
        WORD v = WORD(value);
        memcpy(&w->cls->extra[size_t(index)], &v, 2);
    }
    return old;
}

// ---- Creation and destruction ----------------------------------------------------------------

HWND CreateWindow(LPCSTR cls, LPCSTR title, DWORD style, int16_t x, int16_t y, int16_t w, int16_t h, HWND parent,
                  HMENU menu, HINSTANCE inst, LPVOID param) {
    return CreateWindowEx(0, cls, title, style, x, y, w, h, parent, menu, inst, param);
}

HWND CreateWindowEx(DWORD ex_style, LPCSTR cls_name, LPCSTR title, DWORD style, int16_t x, int16_t y, int16_t cx,
                    int16_t cy, HWND parent, HMENU menu, HINSTANCE inst, LPVOID param) {
    desktop_init();
    WindowClass* cls = find_class(cls_name);
    if (!cls) return 0;
    bool child = style & WS_CHILD;
    // A child lives in its parent's list and coordinates, so it cannot be made without a live
    // parent.
    if (child && !window_of(parent)) return 0;
    auto obj = std::make_unique<Window>();
    Window* w = obj.get();
    w->cls = cls;
    w->proc = cls->wc.lpfnWndProc;
    // These three bits are held back: the window stays hidden through its creation messages, and
    // ShowWindow applies them at the end.
    w->style = style & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE);
    w->ex_style = ex_style;
    w->title = title ? title : "";
    w->inst = inst;
    w->order = ++wm().order;
    w->extra.assign(size_t(std::max<int16_t>(0, cls->wc.cbWndExtra)), 0);
    // The `menu` argument has two meanings: for a child it is the control id, otherwise the handle
    // of the menu bar.
    if (child) {
        w->parent = parent;
        w->id = WORD(menu);
    } else {
        Window* o = window_of(parent);
        // A top-level window's `parent` argument names its owner, and ownership is between
        // top-level windows: passing a button makes the window that holds the button the owner.
        // The desktop counts as no owner.
        if (o) o = root_of(o);
        w->owner = o && o->self != wm().desktop ? o->self : 0;
        w->menu = menu;
    }
    if (!child) {
        // Only x and cx are tested, and each decides for its pair: a default x also replaces y,
        // and a default cx also replaces cy.
        bool pos_default = x == CW_USEDEFAULT, size_default = cx == CW_USEDEFAULT;
        if (pos_default || size_default) default_place(x, y, cx, cy, pos_default, size_default);
    } else {
        if (x == CW_USEDEFAULT) x = y = 0;
        if (cx == CW_USEDEFAULT) cx = cy = 0;
    }
    w->rect = rect_of(x, y, x + cx, y + cy);
    w->normal = w->rect;
    // The table takes ownership of the object; `w` still points to it and is usable until a
    // message is sent.
    HWND hwnd = wm().windows.add(std::move(obj));
    if (!hwnd) return 0;
    w->self = hwnd;
    // A menu given by the caller wins over the class's menu. A class menu stored as "#12" is
    // loaded by the number 12, any other by its name.
    if (!child && !w->menu && !cls->menu_name.empty()) {
        const std::string& m = cls->menu_name;
        w->menu = m[0] == '#' ? LoadMenu(inst, MAKEINTRESOURCE(atoi(m.c_str() + 1))) : LoadMenu(inst, m.c_str());
    }
    if (Menu* m = menu_of(w->menu)) m->owner = hwnd;
    if (child)
        window_of(parent)->children.insert(window_of(parent)->children.begin(), hwnd);
    else {
        // Put first and then reordered, so that topmost windows stay in front of the new one.
        wm().top.insert(wm().top.begin(), hwnd);
        bring_to_front(w);
    }

    // The fields run cy, cx, y, x, the reverse of the usual order. The structure lives on this
    // stack frame, so a window procedure may use the pointer only while it handles the two
    // creation messages.
    CREATESTRUCT cs{param,       inst,  child ? HMENU(0) : w->menu, parent,  cy, cx, y, x,
                    LONG(style), title, cls->name.c_str(),          ex_style};
    LPARAM lp = pointer_lparam(&cs);
    // A zero answer to WM_NCCREATE refuses the window, as does -1 to WM_CREATE below; both take it
    // down through DestroyWindow, so its lists and menus are cleaned up.
    if (!send(hwnd, WM_NCCREATE, 0, lp)) {
        DestroyWindow(hwnd);
        return 0;
    }
    // The procedure may have destroyed its own window while handling the message, so the handle is
    // checked after each send from here on.
    if (!window_of(hwnd)) return 0;
    if (send(hwnd, WM_CREATE, 0, lp) == -1) {
        DestroyWindow(hwnd);
        return 0;
    }
    w = window_of(hwnd);
    if (!w) return 0;
    w->created = true;
    RECT c = client_local(w);
    // The first size and position are sent even though the window is still hidden, so a procedure
    // can lay out its children before anything is shown. The width is in the low word, the height
    // in the high word.
    send(hwnd, WM_SIZE, SIZE_RESTORED, LPARAM(MAKELONG(WORD(c.right - c.left), WORD(c.bottom - c.top))));
    if (!window_of(hwnd)) return 0;
    // WM_MOVE reports the corner of the client area, not of the frame: relative to the parent's
    // client area for a child, in screen coordinates for a top-level window.
    RECT cr = client_screen(w);
    POINT org{cr.left, cr.top};
    if (Window* p = window_of(w->parent)) {
        RECT pc = client_screen(p);
        org.x = int16_t(org.x - pc.left);
        org.y = int16_t(org.y - pc.top);
    }
    send(hwnd, WM_MOVE, 0, LPARAM(MAKELONG(WORD(org.x), WORD(org.y))));
    if (!(w = window_of(hwnd))) return 0;
    if (child && !(ex_style & WS_EX_NOPARENTNOTIFY))
        send(parent, WM_PARENTNOTIFY, WM_CREATE, LPARAM(MAKELONG(hwnd, w->id)));
    if (!(w = window_of(hwnd))) return 0;
    log_created(w);
    // Shown last, once the procedure has seen its creation, size and position. If both bits are
    // set, minimized wins over maximized.
    if (style & WS_VISIBLE) {
        int16_t cmd = SW_SHOW;
        if (style & WS_MINIMIZE)
            cmd = SW_SHOWMINIMIZED;
        else if (style & WS_MAXIMIZE)
            cmd = SW_SHOWMAXIMIZED;
        ShowWindow(hwnd, cmd);
    } else if (style & WS_MINIMIZE) {
        w->style |= WS_MINIMIZE;
    }
    // Showing the window runs its procedure too, so the handle is checked once more before it is
    // given out.
    return window_of(hwnd) ? hwnd : 0;
}

BOOL DestroyWindow(HWND hwnd) {
    Window* w = window_of(hwnd);
    if (!w || hwnd == wm().desktop || w->destroying) return FALSE;
    // Marks the window before any message goes out: a handler that calls DestroyWindow on it again
    // gets FALSE instead of starting over, and IsWindow and find_local_window stop reporting it.
    w->destroying = true;
    // Whichever window the drag belongs to, it ends here and its outline is taken off the screen.
    if (track_active()) track_cancel();
    // Menu mode ends with any window but its own popups, which close as the
    // selection moves from one bar item to another.
    if (menu_active() && !menu_popup_window(hwnd)) menu_close();
    // Taken now, because the visible bit is cleared further down and the window is gone by the
    // time the screen is repaired.
    bool top = is_top(w);
    RECT old = screen_rect(w);
    bool was_visible = really_visible(w);
    // Owned windows go first, as they close with their owner.
    if (top) {
        // Collected first, since each DestroyWindow changes the list being read.
        std::vector<HWND> owned;
        for (HWND h : wm().top)
            if (Window* o = window_of(h); o && o->owner == hwnd) owned.push_back(h);
        for (HWND h : owned) DestroyWindow(h);
    }
    // A handler run by the destruction of an owned window may have changed things, so the window
    // is looked up again, as after each send below. If it is already gone the work is done, hence
    // TRUE.
    if (!(w = window_of(hwnd))) return TRUE;
    if (w->parent && !(w->ex_style & WS_EX_NOPARENTNOTIFY))
        send(w->parent, WM_PARENTNOTIFY, WM_DESTROY, LPARAM(MAKELONG(hwnd, w->id)));
    if (!(w = window_of(hwnd))) return TRUE;
    // The window counts as hidden from here on, so its WM_DESTROY handler already sees it as
    // invisible.
    w->style &= ~WS_VISIBLE;
    // Capture is dropped before WM_DESTROY if it is held by this window or a descendant, so the
    // mouse is no longer sent into the part being taken down.
    if (wm().capture == hwnd || IsChild(hwnd, wm().capture)) wm().capture = 0;
    send(hwnd, WM_DESTROY, 0, 0);
    if (!(w = window_of(hwnd))) return TRUE;
    // Children go between the two messages: at WM_DESTROY they still exist, at WM_NCDESTROY they
    // are gone. The list is copied because each child removes itself from it.
    std::vector<HWND> kids = w->children;
    for (HWND k : kids) DestroyWindow(k);
    if (!(w = window_of(hwnd))) return TRUE;
    send(hwnd, WM_NCDESTROY, 0, 0);
    if (!(w = window_of(hwnd))) return TRUE;
    // Cleared directly instead of through SetFocus: WM_NCDESTROY has been sent, and the procedure
    // gets no WM_KILLFOCUS after it.
    if (wm().focus == hwnd) wm().focus = 0;
    if (wm().capture == hwnd) wm().capture = 0;
    bool was_active = wm().active == hwnd;
    if (was_active) wm().active = 0;
    if (top && w->cls->name[0] != '#') log_line("window-destroyed %s", quoted(w->title.c_str()).c_str());
    // The menu bar is destroyed with its window, so a menu that should outlive the window must be
    // detached from it before this point.
    if (w->menu && !(w->style & WS_CHILD)) DestroyMenu(w->menu);
    if (w->sysmenu) DestroyMenu(w->sysmenu);
    // Has to come before the window leaves the handle table, and while its parent is still there,
    // because the list is found through them.
    erase_from(siblings_of(w), hwnd);
    // Windows that still name this one as owner, for example one made by a handler during the
    // destruction, lose the owner rather than keep a dead handle.
    for (HWND h : wm().top)
        if (Window* o = window_of(h); o && o->owner == hwnd) o->owner = 0;
    remove_messages_for(hwnd);
    bool was_iconic = w->iconic;
    HWND parent = w->parent;
    RECT child_rect = w->rect;
    // Read while the window still exists; for an icon the area covered is the icon and its title,
    // not the window rectangle.
    RECT old_layer = top ? layer_rect(w) : old;
    // The handle stops resolving here, while the object stays in the graveyard for callers further
    // up that still hold a pointer.
    bury(wm().windows.remove(hwnd));
    if (was_visible) {
        // A top-level window leaves a hole on the screen to be composed again; a child leaves one
        // in its parent, whose client coordinates its rectangle already uses.
        if (top)
            compose(old_layer);
        else if (Window* p = window_of(parent))
            invalidate(p, &child_rect, true, true);
    }
    (void)was_iconic;
    // Comes last, when the window is out of the z-order and cannot be chosen again.
    if (was_active) activate_next(hwnd);
    return TRUE;
}

// Already FALSE while WM_DESTROY is handled, though the handle still resolves internally.
BOOL IsWindow(HWND hwnd) { return window_of(hwnd) && !window_of(hwnd)->destroying ? TRUE : FALSE; }
BOOL IsWindowVisible(HWND hwnd) { return window_of(hwnd) && really_visible(window_of(hwnd)); }
BOOL IsWindowEnabled(HWND hwnd) { return window_of(hwnd) && !(window_of(hwnd)->style & WS_DISABLED); }
BOOL IsIconic(HWND hwnd) { return window_of(hwnd) && window_of(hwnd)->iconic; }
BOOL IsZoomed(HWND hwnd) { return window_of(hwnd) && window_of(hwnd)->maximized; }

BOOL EnableWindow(HWND hwnd, BOOL enable) {
    Window* w = window_of(hwnd);
    if (!w) return FALSE;
    // The return value is the state before the call, TRUE if the window was disabled. WM_ENABLE is
    // sent only when the state changes.
    BOOL was_disabled = (w->style & WS_DISABLED) ? TRUE : FALSE;
    if (enable && was_disabled) {
        w->style &= ~WS_DISABLED;
        send(hwnd, WM_ENABLE, TRUE, 0);
    } else if (!enable && !was_disabled) {
        w->style |= WS_DISABLED;
        // A disabled window must not hold the focus, and neither may its descendants, so it is
        // dropped before WM_ENABLE goes out.
        if (wm().focus == hwnd || IsChild(hwnd, wm().focus)) SetFocus(0);
        if (wm().capture == hwnd) ReleaseCapture();
        send(hwnd, WM_ENABLE, FALSE, 0);
    }
    return was_disabled;
}

// True at any depth, but not for the window itself; ownership does not count.
BOOL IsChild(HWND parent, HWND hwnd) {
    Window* w = window_of(hwnd);
    for (int guard = 0; w && w->parent && guard < 256; ++guard) {
        if (w->parent == parent) return TRUE;
        w = window_of(w->parent);
    }
    return FALSE;
}

// ---- Geometry ---------------------------------------------------------------------------------

void GetWindowRect(HWND hwnd, RECT* r) {
    if (!r) return;
    Window* w = window_of(hwnd);
    *r = w ? screen_rect(w) : RECT{};
}

void GetClientRect(HWND hwnd, RECT* r) {
    if (!r) return;
    Window* w = window_of(hwnd);
    if (!w) {
        *r = RECT{};
        return;
    }
    RECT c = client_local(w);
    *r = rect_of(0, 0, c.right - c.left, c.bottom - c.top);
}

void ClientToScreen(HWND hwnd, POINT* p) {
    Window* w = window_of(hwnd);
    if (!w || !p) return;
    RECT c = client_screen(w);
    p->x = int16_t(p->x + c.left);
    p->y = int16_t(p->y + c.top);
}

void ScreenToClient(HWND hwnd, POINT* p) {
    Window* w = window_of(hwnd);
    if (!w || !p) return;
    RECT c = client_screen(w);
    p->x = int16_t(p->x - c.left);
    p->y = int16_t(p->y - c.top);
}

void MapWindowPoints(HWND from, HWND to, POINT* pts, UINT count) {
    for (UINT i = 0; pts && i < count; ++i) {
        // A handle of 0 stands for the screen: each point goes from `from` to screen coordinates
        // and on to `to`, and the step for a 0 handle is left out.
        if (from) ClientToScreen(from, &pts[i]);
        if (to) ScreenToClient(to, &pts[i]);
    }
}

void AdjustWindowRect(RECT* r, DWORD style, BOOL menu) { AdjustWindowRectEx(r, style, menu, 0); }

void AdjustWindowRectEx(RECT* r, DWORD style, BOOL menu, DWORD ex_style) {
    if (!r) return;
    // Lays out a made-up window of 400 by 400 and widens the rectangle by the margins found. If
    // its client area is (4,24) to (396,396), the left edge moves out by 4, the top by 24, and the
    // right and bottom by 4 each.
    Window probe;
    WindowClass cls;
    probe.cls = &cls;
    probe.style = style;
    probe.ex_style = ex_style;
    probe.rect = rect_of(0, 0, 400, 400);
    probe.menu = menu ? HMENU(1) : 0;
    RECT c = client_local(&probe);
    r->left = int16_t(r->left - c.left);
    r->top = int16_t(r->top - c.top);
    r->right = int16_t(r->right + (400 - c.right));
    r->bottom = int16_t(r->bottom + (400 - c.bottom));
}

HWND ChildWindowFromPoint(HWND parent, POINT p) {
    Window* w = window_of(parent);
    if (!w) return 0;
    RECT c = client_local(w);
    POINT q{int16_t(p.x - c.left + 0), int16_t(p.y)};
    (void)q;
    // Tests direct children only, topmost first, with the point in the parent's client
    // coordinates. Hidden children are passed over, disabled ones are not.
    for (HWND h : w->children) {
        Window* k = window_of(h);
        if (k && (k->style & WS_VISIBLE) && contains(k->rect, p)) return h;
    }
    RECT all = rect_of(0, 0, c.right - c.left, c.bottom - c.top);
    // Inside the client area but on no child gives the parent itself; outside gives 0.
    return contains(all, p) ? parent : 0;
}

HWND WindowFromPoint(POINT p) {
    for (HWND h : wm().top) {
        Window* w = window_of(h);
        if (!w || !(w->style & WS_VISIBLE) || !contains(screen_rect(w), p)) continue;
        // Descend into children, topmost first.
        for (int guard = 0; guard < 64; ++guard) {
            HWND found = 0;
            // Goes down one level per round and stops where no child holds the point. Children are
            // tried only if the point is in the client area, so the frame belongs to the window
            // itself; an icon is never entered.
            if (!w->iconic && contains(client_screen(w), p))
                for (HWND k : w->children) {
                    Window* c = window_of(k);
                    if (c && (c->style & WS_VISIBLE) && contains(screen_rect(c), p)) {
                        found = k;
                        break;
                    }
                }
            if (!found) break;
            w = window_of(found);
        }
        return w->self;
    }
    return wm().desktop;
}

namespace user {
HWND find_local_window(LPCSTR cls, LPCSTR title) {
    // Searches from the front, and a null class or title matches every window. The class ignores
    // case, the title must match exactly.
    for (HWND h : wm().top) {
        Window* w = window_of(h);
        if (!w || w->destroying) continue;
        if (cls && !same_name(w->cls->name, class_key(cls).c_str())) continue;
        if (title && w->title != title) continue;
        return h;
    }
    return 0;
}
}  // namespace user

HWND FindWindow(LPCSTR cls, LPCSTR title) {
    if (HWND h = find_local_window(cls, title)) return h;
    return find_remote_window(cls, title);
}

BOOL BringWindowToTop(HWND hwnd) {
    if (is_remote_window(hwnd)) return raise_remote_window(hwnd);
    Window* w = window_of(hwnd);
    if (!w) return FALSE;
    // A top-level window is also activated and the host asked to raise itself; a child only moves
    // within its parent's order.
    if (is_top(w)) {
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        if (wm().host) wm().host->raise();
    } else {
        SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    return TRUE;
}

HWND GetParent(HWND hwnd) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    // For a top-level window this is the owner, which may be 0.
    return w->parent ? w->parent : w->owner;
}

HWND SetParent(HWND child, HWND parent) {
    Window* w = window_of(child);
    Window* p = window_of(parent);
    if (!w || !(w->style & WS_CHILD) || !p) return 0;
    HWND old = w->parent;
    // Must come before the parent changes, since siblings_of() finds the old list through it.
    erase_from(siblings_of(w), child);
    // The rectangle is left alone, so the window keeps the same offset in the new parent's client
    // area.
    w->parent = parent;
    p->children.insert(p->children.begin(), child);
    invalidate(p, nullptr, true, true);
    if (Window* o = window_of(old)) invalidate(o, nullptr, true, true);
    return old;
}

HWND GetDesktopWindow() {
    desktop_init();
    return wm().desktop;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    // Children and owner are answered first, so they work for the desktop too; the desktop has no
    // siblings to offer.
    if (cmd == GW_CHILD) return w->children.empty() ? 0 : w->children.front();
    if (cmd == GW_OWNER) return w->owner;
    if (hwnd == wm().desktop) return 0;
    auto& sib = siblings_of(w);
    auto it = std::find(sib.begin(), sib.end(), hwnd);
    switch (cmd) {
    case GW_HWNDFIRST:
        return sib.empty() ? 0 : sib.front();
    case GW_HWNDLAST:
        return sib.empty() ? 0 : sib.back();
    case GW_HWNDNEXT:
        // Past either end of the order the answer is 0; the list does not wrap round.
        return (it != sib.end() && it + 1 != sib.end()) ? *(it + 1) : 0;
    case GW_HWNDPREV:
        return (it != sib.end() && it != sib.begin()) ? *(it - 1) : 0;
    default:
        return 0;
    }
}

HWND GetTopWindow(HWND hwnd) {
    if (!hwnd || hwnd == wm().desktop) return wm().top.empty() ? 0 : wm().top.front();
    return GetWindow(hwnd, GW_CHILD);
}

HWND GetNextWindow(HWND hwnd, UINT cmd) { return GetWindow(hwnd, cmd); }

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lParam) {
    // Walks a copy, so the callback may create, destroy or reorder windows; those gone meanwhile
    // are skipped and new ones are not visited.
    std::vector<HWND> tops = wm().top;
    for (HWND h : tops)
        if (window_of(h) && !proc(h, lParam)) return FALSE;
    return TRUE;
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lParam) {
    Window* w = window_of(parent);
    if (!w) return FALSE;
    std::vector<HWND> kids = w->children;
    std::reverse(kids.begin(), kids.end());  // creation order
    // Each child is followed by its own descendants before the next child, and a FALSE from the
    // callback at any depth stops the whole walk.
    for (HWND h : kids) {
        if (!window_of(h)) continue;
        if (!proc(h, lParam)) return FALSE;
        if (!EnumChildWindows(h, proc, lParam)) return FALSE;
    }
    return TRUE;
}

// ---- Text -------------------------------------------------------------------------------------

void SetWindowText(HWND hwnd, LPCSTR text) {
    if (!window_of(hwnd)) return;
    // Goes through the window procedure rather than setting the title here, so a control can keep
    // its text in its own way.
    send(hwnd, WM_SETTEXT, 0, pointer_lparam(text ? text : ""));
}

int16_t GetWindowText(HWND hwnd, LPSTR out, int16_t size) {
    if (!window_of(hwnd) || !out || size <= 0) return 0;
    // Leaves a valid empty string if the procedure writes nothing.
    out[0] = 0;
    return int16_t(send(hwnd, WM_GETTEXT, WPARAM(size), pointer_lparam(out)));
}

int16_t GetWindowTextLength(HWND hwnd) {
    if (!window_of(hwnd)) return 0;
    return int16_t(send(hwnd, WM_GETTEXTLENGTH, 0, 0));
}

// ---- Longs, words, properties --------------------------------------------------------------------

namespace {
// A procedure's address may not fit in a LONG, so the window-long calls hand out a number in its
// place: 0x7E000000 plus the position in this list. The list only grows, so a number once given
// stays valid.
std::vector<WNDPROC>& proc_cookies() {
    static std::vector<WNDPROC>* v = new std::vector<WNDPROC>;
    return *v;
}
LONG cookie_of(WNDPROC p) {
    auto& v = proc_cookies();
    // The same procedure gets the same number each time; the third one seen gets 0x7E000002.
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] == p) return LONG(0x7E000000 + i);
    v.push_back(p);
    return LONG(0x7E000000 + v.size() - 1);
}
WNDPROC proc_of(LONG cookie) {
    auto& v = proc_cookies();
    size_t i = size_t(cookie - 0x7E000000);
    // A value that was never handed out gives null, and SetWindowLong then leaves the procedure as
    // it is.
    return cookie >= 0x7E000000 && i < v.size() ? v[i] : nullptr;
}
}  // namespace

LONG GetWindowLong(HWND hwnd, int16_t index) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    switch (index) {
    case GWL_WNDPROC:
        return cookie_of(w->proc);
    case GWL_STYLE: {
        // The minimized and maximized states are kept as flags, so their bits are added to the
        // style here.
        DWORD s = w->style;
        if (really_visible(w) || (w->style & WS_VISIBLE)) s |= WS_VISIBLE;
        if (w->iconic) s |= WS_MINIMIZE;
        if (w->maximized) s |= WS_MAXIMIZE;
        return LONG(s);
    }
    case GWL_EXSTYLE:
        return LONG(w->ex_style);
    case GWW_ID:
        return w->id;
    case GWW_HINSTANCE:
        return w->inst;
    case GWW_HWNDPARENT:
        return GetParent(hwnd);
    default:
        break;
    }
    // A byte offset into the window's extra bytes: with 8 of them, offsets 0 to 4 hold a whole
    // LONG, and anything beyond reads as 0.
    if (index >= 0 && size_t(index) + 4 <= w->extra.size()) {
        LONG v;
        memcpy(&v, &w->extra[size_t(index)], 4);
        return v;
    }
    return 0;
}

LONG SetWindowLong(HWND hwnd, int16_t index, LONG value) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    LONG old = GetWindowLong(hwnd, index);
    switch (index) {
    case GWL_WNDPROC:
        if (WNDPROC p = proc_of(value)) w->proc = p;
        return old;
    case GWL_STYLE:
        // Only stores the style. The visible bit is kept as it was and the minimize and maximize
        // bits are ignored, since those states change through ShowWindow.
        w->style = (DWORD(value) & ~(WS_VISIBLE | WS_MINIMIZE | WS_MAXIMIZE)) | (w->style & WS_VISIBLE);
        return old;
    case GWL_EXSTYLE:
        w->ex_style = DWORD(value);
        return old;
    case GWW_ID:
        w->id = WORD(value);
        return old;
    case GWW_HINSTANCE:
        w->inst = HINSTANCE(value);
        return old;
    default:
        break;
    }
    if (index >= 0 && size_t(index) + 4 <= w->extra.size()) memcpy(&w->extra[size_t(index)], &value, 4);
    return old;
}

WORD GetWindowWord(HWND hwnd, int16_t index) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    // Negative indexes name the same fields as in GetWindowLong, cut to the low 16 bits.
    if (index < 0) return WORD(GetWindowLong(hwnd, index));
    if (size_t(index) + 2 <= w->extra.size()) {
        WORD v;
        memcpy(&v, &w->extra[size_t(index)], 2);
        return v;
    }
    return 0;
}

WORD SetWindowWord(HWND hwnd, int16_t index, WORD value) {
    Window* w = window_of(hwnd);
    if (!w) return 0;
    WORD old = GetWindowWord(hwnd, index);
    if (index < 0)
        SetWindowLong(hwnd, index, value);
    else if (size_t(index) + 2 <= w->extra.size())
        memcpy(&w->extra[size_t(index)], &value, 2);
    return old;
}

BOOL SetProp(HWND hwnd, LPCSTR name, HANDLE data) {
    Window* w = window_of(hwnd);
    if (!w || !name) return FALSE;
    std::string key = class_key(name);
    // Setting a name that exists, whatever its case, replaces the value, so each name appears once
    // and RemoveProp need only erase the first match.
    for (auto& p : w->props)
        if (strcasecmp(p.first.c_str(), key.c_str()) == 0) {
            p.second = data;
            return TRUE;
        }
    w->props.emplace_back(key, data);
    return TRUE;
}

HANDLE GetProp(HWND hwnd, LPCSTR name) {
    Window* w = window_of(hwnd);
    if (!w || !name) return 0;
    std::string key = class_key(name);
    for (auto& p : w->props)
        if (strcasecmp(p.first.c_str(), key.c_str()) == 0) return p.second;
    return 0;
}

HANDLE RemoveProp(HWND hwnd, LPCSTR name) {
    Window* w = window_of(hwnd);
    if (!w || !name) return 0;
    std::string key = class_key(name);
    for (size_t i = 0; i < w->props.size(); ++i)
        if (strcasecmp(w->props[i].first.c_str(), key.c_str()) == 0) {
            // The handle goes back to the caller; the property list does not free what it refers
            // to.
            HANDLE h = w->props[i].second;
            w->props.erase(w->props.begin() + long(i));
            return h;
        }
    return 0;
}

int16_t GetDlgCtrlID(HWND hwnd) {
    Window* w = window_of(hwnd);
    return w ? int16_t(w->id) : 0;
}

HWND GetDlgItem(HWND dialog, int16_t id) {
    Window* w = window_of(dialog);
    if (!w) return 0;
    // Looks at direct children only, in z-order, so with equal ids the frontmost wins. Ids compare
    // as signed 16-bit values, so a stored 0xFFFF is found as -1.
    for (HWND h : w->children)
        if (Window* k = window_of(h); k && int16_t(k->id) == id) return h;
    return 0;
}

namespace user {
WNDPROC get_window_proc(HWND hwnd) {
    Window* w = window_of(hwnd);
    return w ? w->proc : nullptr;
}
WNDPROC set_window_proc(HWND hwnd, WNDPROC proc) {
    Window* w = window_of(hwnd);
    if (!w || !proc) return nullptr;
    // Takes and returns real procedure pointers, with none of the numbers GetWindowLong uses; the
    // old one is returned so that a caller can chain to it.
    WNDPROC old = w->proc;
    w->proc = proc;
    return old;
}
void set_window_object(HWND hwnd, void* object) {
    // The pointer is only stored; whoever sets it remains responsible for the object.
    if (Window* w = window_of(hwnd)) w->object = object;
}
void* window_object(HWND hwnd) {
    Window* w = window_of(hwnd);
    return w ? w->object : nullptr;
}
}  // namespace user

// ---- Activation, focus, capture --------------------------------------------------------------------

HWND GetActiveWindow() { return wm().active; }

HWND SetActiveWindow(HWND hwnd) {
    Window* w = window_of(hwnd);
    // A child stands for its top-level window, as only those can be active.
    if (w) w = root_of(w);
    if (!w || w->destroying) return 0;
    hwnd = w->self;
    HWND old = wm().active;
    // Already active: it is only brought forward, and no messages are sent.
    if (old == hwnd) {
        bring_to_front(w);
        return old;
    }
    // Set before the old window is told, so that handlers asking for the active window see the new
    // one.
    wm().active = hwnd;
    if (window_of(old)) {
        send(old, WM_NCACTIVATE, FALSE, 0);
        send(old, WM_ACTIVATE, WA_INACTIVE, LPARAM(MAKELONG(hwnd, 0)));
    }
    // The old window's handlers may have destroyed the new one or activated another; in that case
    // the rest would undo their choice, so it stops here.
    if (!(w = window_of(hwnd)) || wm().active != hwnd) return old;
    // A hidden window becomes active without changing the z-order or the screen.
    if (w->style & WS_VISIBLE) {
        RECT before = screen_rect(w);
        bring_to_front(w);
        compose(before);
    }
    send(hwnd, WM_NCACTIVATE, TRUE, 0);
    if (window_of(hwnd)) send(hwnd, WM_ACTIVATE, WA_ACTIVE, LPARAM(MAKELONG(old, w->iconic ? 1 : 0)));
    // On a palette screen the window coming forward may realise its palette.
    if (window_of(hwnd) && gdi::screen_bits() == 8) send(hwnd, WM_QUERYNEWPALETTE, 0, 0);
    return old;
}

HWND GetFocus() { return wm().focus; }

HWND SetFocus(HWND hwnd) {
    HWND old = wm().focus;
    if (hwnd == old) return old;
    Window* w = window_of(hwnd);
    // 0 is accepted and leaves no window with the focus; a dead or disabled window is refused and
    // the focus stays where it was.
    if (hwnd && (!w || (w->style & WS_DISABLED))) return 0;
    if (w) {
        Window* top = root_of(w);
        // Focus must lie in the active window, so its top-level window is activated first. That
        // runs handlers which may move the focus themselves: if it is already here nothing is left
        // to do, otherwise the old holder is read again.
        if (top->self != wm().active) {
            SetActiveWindow(top->self);
            if (wm().focus == hwnd) return old;
            old = wm().focus;
        }
    }
    // Changed before either message, and WM_SETFOCUS is sent only if the WM_KILLFOCUS handler has
    // not moved the focus elsewhere.
    wm().focus = hwnd;
    if (window_of(old)) send(old, WM_KILLFOCUS, hwnd, 0);
    if (wm().focus == hwnd && window_of(hwnd)) send(hwnd, WM_SETFOCUS, old, 0);
    return old;
}

HWND GetCapture() { return wm().capture; }

HWND SetCapture(HWND hwnd) {
    HWND old = wm().capture;
    // A handle that does not resolve, 0 included, leaves the capture as it is; ReleaseCapture is
    // the way to end it.
    if (window_of(hwnd)) wm().capture = hwnd;
    return old;
}

void ReleaseCapture() { wm().capture = 0; }

HWND GetSysModalWindow() { return 0; }

// Minimizes the window and does not destroy it; OpenIcon reverses it.
BOOL CloseWindow(HWND hwnd) {
    if (!window_of(hwnd)) return FALSE;
    ShowWindow(hwnd, SW_MINIMIZE);
    return TRUE;
}

BOOL OpenIcon(HWND hwnd) {
    if (!IsIconic(hwnd)) return FALSE;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    return TRUE;
}
