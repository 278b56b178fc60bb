// Internal model of the window manager: classes, the window tree, the
// message queue, menus, the compositor that keeps each top-level window's
// pixels, and the tracking of mouse drags and open menus.
#pragma once
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../gdi/gdi_internal.h"
#include "handle_table.h"
#include "user.h"

namespace user {

struct WindowClass {
    std::string name;
    WNDCLASS wc{};
    std::string menu_name;  // empty or "#id"
    std::vector<uint8_t> extra;
};

struct ScrollBar {
    int16_t min = 0, max = 100, pos = 0;
    bool shown = false;
};

struct Window {
    HWND self = 0;
    WindowClass* cls = nullptr;
    WNDPROC proc = nullptr;
    DWORD style = 0, ex_style = 0;
    std::string title;
    RECT rect{};      // window rectangle, parent's client coordinates (screen for top-level)
    RECT normal{};    // rectangle to restore to while iconic or maximized
    HWND parent = 0;  // 0 for top-level windows
    HWND owner = 0;
    std::vector<HWND> children;  // z-order, top first
    HMENU menu = 0;              // the menu bar (child windows: the id)
    HMENU sysmenu = 0;
    WORD id = 0;
    HINSTANCE inst = 0;
    bool iconic = false, maximized = false;
    bool has_icon_pos = false;
    POINT icon_pos{};
    bool update = false, erase = false, nc_dirty = false;
    RECT update_rect{};  // client coordinates
    bool destroying = false;
    bool nc_active = false;  // caption drawn active (WM_NCACTIVATE)
    int pressed_box = 0;     // HTMINBUTTON or HTMAXBUTTON while held down
    bool created = false;
    ScrollBar hs, vs;
    std::vector<uint8_t> extra;
    std::vector<std::pair<std::string, HANDLE>> props;
    void* object = nullptr;
    uint32_t order = 0;  // creation order
    // Top-level windows: the window's pixels (window rectangle), screen depth.
    std::unique_ptr<gdi::Surface> backing;
    int session_count = 0;
    RECT session_area{};  // screen rectangle uncovered while DCs are open
};

struct MenuItem {
    UINT flags = 0;  // MF_ flags (state and kind)
    UINT id = 0;
    HMENU popup = 0;
    std::string text;
};
struct Menu {
    bool popup = false;
    bool system = false;
    std::vector<MenuItem> items;
    HWND owner = 0;  // window whose menu bar or system menu it is
};

// ---- The window manager: every window, menu and class, and who gets input ---------------
struct Timer {
    HWND hwnd;
    UINT id;
    UINT ms;
    TIMERPROC proc;
    DWORD due;  // now_ms() at which it next posts WM_TIMER
};

struct WindowManager {
    // What exists: windows, menus and classes by handle, and the stacking.
    platform::HandleTable<Window> windows;
    platform::HandleTable<Menu> menus;
    std::vector<std::unique_ptr<WindowClass>> classes;
    std::vector<HWND> top;  // top-level windows, z-order, top first
    HWND desktop = 0;
    uint32_t order = 0;   // counts windows made: each one's Window::order
    uint32_t serial = 1;  // counts changes to the screen's pixels

    // Who gets input: the active top-level window, the window keys go to,
    // and the window every mouse message goes to while it holds the capture.
    HWND active = 0, focus = 0, capture = 0;

    // The posted-message queue (message.cpp tells the order of delivery).
    std::deque<MSG> queue;
    bool quit = false;  // PostQuitMessage was called: WM_QUIT once the queue is empty
    int16_t quit_code = 0;
    DWORD msg_time = 0;  // time and pointer position of the last message fetched
    POINT msg_pos{0, 0};
    int send_depth = 0;  // window procedures running for send()
    std::vector<Timer> timers;

    // The mouse and keyboard as last seen.
    POINT cursor_pos{0, 0};
    HCURSOR cursor = 0;
    int cursor_show = 0;
    uint8_t keys[256] = {};  // 0x80: down, 0x01: toggled
    UINT dblclk_time = 500;
    UINT blink_time = 530;
    struct LastClick {  // the last press, for the double-click rule
        HWND hwnd = 0;
        int button = -1;
        DWORD time = 0;
        POINT pt{};
        bool nc = false;
    } last_click;

    Host* host = nullptr;  // where input comes from; none: nothing can arrive
    MessageSpy spy = nullptr;
};
WindowManager& wm();

Window* window_of(HWND h);
inline bool is_top(const Window* w) { return w && w->parent == 0 && w->self != wm().desktop; }
Window* root_of(Window* w);            // the top-level window holding w (w itself if top-level)
RECT screen_rect(const Window* w);     // window rectangle in screen coordinates
RECT client_local(const Window* w);    // client rectangle relative to the window's top-left
RECT client_screen(const Window* w);   // client rectangle in screen coordinates
bool really_visible(const Window* w);  // it and every ancestor WS_VISIBLE
void destroy_all_windows();
void bring_to_front(Window* w);
void send_to_back(Window* w);
void activate_next(HWND except);
void bury(std::unique_ptr<Window> w);
void empty_graveyard();
// Windows of another instance of the program (instance.cpp): a local stand-in
// handle that FindWindow returns and BringWindowToTop understands.
HWND find_remote_window(LPCSTR cls, LPCSTR title);
HWND find_local_window(LPCSTR cls, LPCSTR title);
bool is_remote_window(HWND h);
BOOL raise_remote_window(HWND h);
// The extent an iconic window covers on the desktop: the icon and its title.
RECT layer_rect(const Window* w);
RECT icon_label_rect(const Window* w);

// ---- Messages (message.cpp) -------------------------------------------------------------------
LRESULT send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
void post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
DWORD now_ms();
void remove_messages_for(HWND hwnd);
// Runs the host's pump and the window manager's own work until the queue holds
// something or nothing more can happen now. Returns true when a message is ready.
void route_mouse(UINT msg, POINT screen_pt);
// A press here now would make a double-click with the last press.
bool second_click(HWND target, int button, bool nc, POINT screen_pt);
bool alt_was_alone();  // the Alt key went down and up with no key between
void timers_reset();
void screen_changed_cursor();
bool fetch(MSG* out, HWND filter, UINT first, UINT last, bool remove, bool wait);

// ---- Painting and the compositor (paint.cpp) -----------------------------------------------------
void invalidate(Window* w, const RECT* client_r, bool erase, bool children);
void invalidate_frame(Window* w);
bool paint_pending();
HWND next_paint_window();
void do_nc_paints();
void ensure_backing(Window* top);
void compose(const RECT& screen_r);
void screen_changed();
void session_dc_hooks_install();
RECT screen_bounds();
void forget_backing(Window* w);
// Draws on the screen in a window's name (the non-client painter, menus, icons).
// `limit` (relative to the DC's origin) narrows the pixels it may touch.
HDC window_dc(Window* w, bool whole, const RECT* limit = nullptr);
void release_window_dc(Window* w, HDC hdc);

// ---- Non-client area (nonclient.cpp) ----------------------------------------------------------------
struct NcLayout {
    RECT caption{}, sysbox{}, minbox{}, maxbox{}, menubar{}, hscroll{}, vscroll{}, sizebox{}, client{};
    int frame = 0;
    bool thick = false;
};
NcLayout nc_layout(const Window* w);  // relative to the window's top-left
void nc_paint(Window* w);
LRESULT nc_hit_test(Window* w, POINT screen_pt);
bool has_caption(const Window* w);
void min_track_size(const Window* w, int16_t* cx, int16_t* cy);

// ---- Tracking of drags, buttons, scroll bars and menus ---------------------------------------------
// While a track is on, mouse and key input go to it instead of to windows.
bool track_active();
bool track_mouse(UINT msg, POINT screen_pt);
bool track_key(UINT vk);
void track_cancel();
void move_icon(Window* w, POINT pos);
void start_move_size(Window* w, int hit, POINT pt, bool keyboard);
void start_box(Window* w, int hit);
void start_scroll_track(Window* w, int bar, POINT pt);

// ---- Menus (menu.cpp) ------------------------------------------------------------------------------
Menu* menu_of(HMENU h);
HMENU default_system_menu(Window* w);
void menu_bar_paint(Window* w, HDC hdc, const RECT& bar);
// Height of w's menu bar in a window `width` pixels wide inside its frame:
// one line per row of items that fit, and the line under the bar.
int menu_bar_height(const Window* w, int width);
// Opens the menu bar of w (item `index`, -1: the first) or its system menu,
// from the mouse or the keyboard.
void menu_open_bar(Window* w, int index, bool keyboard);
void menu_open_system(Window* w, bool keyboard);
int menu_bar_item_at(Window* w, POINT screen_pt);
int menu_mnemonic_index(HMENU menu, char c);
bool menu_active();
bool menu_popup_window(HWND h);  // one of the windows showing an open popup
bool menu_mouse(UINT msg, POINT screen_pt);
bool menu_key(UINT vk);
void menu_close();
void menu_destroy_all();
// The popup holding command id (depth-first), with the chain of popups from the top.
bool menu_find_command(HMENU menu, UINT id, std::vector<HMENU>* chain, MenuItem** item);

// ---- Scroll bars (scrollbar.cpp) --------------------------------------------------------------------
void scroll_paint(Window* w, HDC hdc, int bar, const RECT& r);
bool scroll_mouse(UINT msg, POINT screen_pt);
bool scroll_tracking();

// ---- Desktop (desktop.cpp) --------------------------------------------------------------------------
void desktop_init();
void desktop_paint_into(HDC screen_dc, const RECT& r);
void desktop_reset();
POINT next_icon_slot(Window* w);
void arrange_icons();
void draw_icon_window(Window* w, HDC screen_dc);  // the icon and its title on the screen
COLORREF sys_color(int index);
HBRUSH sys_brush(int index);
HCURSOR cursor_for_hit(Window* w, int hit);
void icons_reset();

void register_dialog_classes();  // the dialog and control classes, made once (dialog.cpp)

// ---- Task List (tasklist.cpp) ------------------------------------------------------------------------
void task_list_show();  // modal until a button is chosen; then switches, ends or arranges
bool task_list_open();

// ---- Shell (drop routing) and instances ----------------------------------------------------------------
void instance_reset();
void instance_poll();

// Drawing helpers shared by the painters.
void fill(HDC hdc, const RECT& r, COLORREF c);
void frame3d(HDC hdc, const RECT& r, bool pressed);
void draw_text_in(HDC hdc, const std::string& text, RECT r, UINT format, COLORREF color, bool bold);
int text_extent(const std::string& text);  // width in the system font, no prefix processing
RECT rect_of(int l, int t, int r, int b);
bool rect_empty(const RECT& r);
RECT intersect_rect(const RECT& a, const RECT& b);
RECT union_rect(const RECT& a, const RECT& b);
RECT offset_rect(RECT r, int dx, int dy);
bool contains(const RECT& r, POINT p);

}  // namespace user
