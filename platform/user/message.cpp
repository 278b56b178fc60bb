// The message queue: sending and posting, GetMessage and PeekMessage with
// paint messages made when nothing else waits, TranslateMessage and
// DispatchMessage, timers, and the routing of host input to windows.
//
// Sent messages (send, SendMessage) never queue: the window procedure runs
// at once on the sender's stack. Everything else goes through the one
// queue, wm().queue, and fetch() (GetMessage, PeekMessage) takes in order:
//   1. posted messages, oldest first: input routed to windows, PostMessage,
//      and WM_TIMER, which a due timer posts at each fetch behind what is
//      already queued, never twice for the same timer;
//   2. WM_QUIT, once the queue is empty after PostQuitMessage;
//   3. WM_PAINT for a window with an update region, made only when nothing
//      else waits (frames are repainted directly just before), so a burst
//      of input is handled before the screen catches up.
// With no host nothing can arrive, and a waiting fetch returns WM_QUIT.
//
// Host input (input_key, input_char, input_mouse_move/button) is routed at
// once when no input message waits; otherwise it waits in raw_input() and
// is routed one event at a time as the program reads the input before it
// (see RawInput), so every event meets the state its predecessors left.
// Routing asks, in turn:
//   * menu mode (menu_mouse, menu_key): while on, it takes everything;
//   * a track (track_mouse, track_key: moving or sizing a window, a caption
//     box or scroll bar held down): while on, it takes everything;
//   * else keys go to the focus window (the active window when nothing has
//     the focus), as WM_SYSKEY* with Alt or for F10; Ctrl+Esc is the
//     system's (the Task List). Mouse events go through route_mouse.
//
// route_mouse: with a capture (SetCapture) the capture window gets every
// mouse message in client coordinates, with no hit-test and no activation,
// until ReleaseCapture. Without one the window under the pointer is asked
// WM_NCHITTEST, then WM_SETCURSOR; a press activates its top-level window
// (WM_MOUSEACTIVATE may refuse or eat the click); then it gets the client
// message (WM_xBUTTON*, client coordinates) or the non-client one
// (WM_NCxBUTTON*, screen coordinates, the hit-test code). A window disabled
// by a modal box gets nothing: a press beeps and brings the box forward.
// Pointer moves to the same window merge while queued: only the latest
// position counts.
//
// Non-client press and release: a press on the caption, a box, a scroll bar,
// a sizing border, the menu bar or the system-menu box makes DefWindowProc
// start a track or menu mode, which then takes the moves and the release,
// so that release never reaches the window as WM_NCLBUTTONUP. The release
// of a quick click waits behind its press so the track is there to get it.
//
// Double-clicks: a press of the same button on the same window and area
// (client or frame) as the last, within dblclk_time and the double-click
// distance, becomes WM_xBUTTONDBLCLK (WM_NCxBUTTONDBLCLK on the frame); in
// the client area only for classes with CS_DBLCLKS, otherwise it stays a
// press. A double-click forgets the last press, so a third is a press.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>

#include "user_internal.h"

namespace user {

namespace {

bool alt_alone = false;

// Input that arrives while earlier input is still queued waits here and is
// taken one event at a time, in the order it came, once that input has been
// read, so each goes to the state of its moment: a Tab typed just before a
// letter moves the focus before the letter is delivered, a click does not
// move the focus before the keys typed ahead of it are delivered, and the
// release of a quick click (press and release arriving together, as from a
// touchpad tap) reaches the scroll bar, caption or box track that its press
// starts rather than being routed before the press is handled. Pointer moves
// behind waiting input wait too, so a drag plays back in order.
struct RawInput {
    enum Kind { Key, Char, Button, Move } kind;
    UINT vk = 0;
    bool down = false;
    char c = 0;
    int button = -1;
    int16_t x = 0, y = 0;
};
std::deque<RawInput>& raw_input() {
    static auto* d = new std::deque<RawInput>;
    return *d;
}

bool input_queued() {
    for (const MSG& m : wm().queue)
        if ((m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) ||
            (m.message >= WM_LBUTTONDOWN && m.message <= WM_MBUTTONDBLCLK) ||
            (m.message >= WM_NCLBUTTONDOWN && m.message <= WM_NCRBUTTONDBLCLK))
            return true;
    return false;
}

void deliver_key(UINT vk, bool down);
void deliver_char(char c);
void deliver_button(int16_t x, int16_t y, int button, bool down);
void deliver_mouse_move(int16_t x, int16_t y);
void deliver_raw_input();

bool in_filter(HWND msg_hwnd, HWND filter) {
    if (!filter) return true;
    return msg_hwnd == filter || IsChild(filter, msg_hwnd);
}

bool in_range(UINT m, UINT first, UINT last) {
    if (first == 0 && last == 0) return true;
    return m >= first && m <= last;
}

WPARAM mouse_keys() {
    WindowManager& s = wm();
    WPARAM k = 0;
    if (s.keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
    if (s.keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
    if (s.keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
    if (s.keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
    if (s.keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
    return k;
}

void post_mouse(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto& q = wm().queue;
    if ((msg == WM_MOUSEMOVE || msg == WM_NCMOUSEMOVE) && !q.empty() && q.back().message == msg &&
        q.back().hwnd == hwnd) {
        q.back().wParam = wp;
        q.back().lParam = lp;
        q.back().pt = wm().cursor_pos;
        return;
    }
    post(hwnd, msg, wp, lp);
}

void fire_timers() {
    DWORD t = now_ms();
    for (Timer& tm : wm().timers) {
        if (int32_t(t - tm.due) < 0) continue;
        tm.due = t + tm.ms;
        bool queued = false;
        for (const MSG& m : wm().queue) queued |= m.message == WM_TIMER && m.hwnd == tm.hwnd && m.wParam == tm.id;
        if (!queued) post(tm.hwnd, WM_TIMER, tm.id, 0);
    }
}

}  // namespace

int32_t ms_to_next_timer() {
    if (wm().timers.empty()) return -1;
    DWORD t = now_ms();
    int32_t next = INT32_MAX;
    for (const Timer& tm : wm().timers) next = std::min(next, std::max<int32_t>(0, int32_t(tm.due - t)));
    return next;
}

namespace {

char key_char(UINT vk, bool shift) {
    if (vk >= 'A' && vk <= 'Z') return char(shift ? vk : vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : char(vk);
    switch (vk) {
    case VK_SPACE:
        return ' ';
    case VK_RETURN:
        return '\r';
    case VK_BACK:
        return '\b';
    case VK_TAB:
        return '\t';
    case VK_ESCAPE:
        return 27;
    case 0xBA:
        return shift ? ':' : ';';
    case 0xBB:
        return shift ? '+' : '=';
    case 0xBC:
        return shift ? '<' : ',';
    case 0xBD:
        return shift ? '_' : '-';
    case 0xBE:
        return shift ? '>' : '.';
    case 0xBF:
        return shift ? '?' : '/';
    case 0xC0:
        return shift ? '~' : '`';
    case 0xDB:
        return shift ? '{' : '[';
    case 0xDC:
        return shift ? '|' : '\\';
    case 0xDD:
        return shift ? '}' : ']';
    case 0xDE:
        return shift ? '"' : '\'';
    default:
        return 0;
    }
}

HWND key_target() {
    if (wm().focus && window_of(wm().focus)) return wm().focus;
    return wm().active;
}

}  // namespace

DWORD now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return DWORD(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

LRESULT send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Window* w = window_of(hwnd);
    if (!w || !w->proc) return 0;
    if (wm().spy) wm().spy(hwnd, msg, wp, lp);
    WNDPROC proc = w->proc;
    ++wm().send_depth;
    LRESULT r = proc(hwnd, msg, wp, lp);
    --wm().send_depth;
    return r;
}

void post(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    MSG m{hwnd, msg, wp, lp, now_ms(), wm().cursor_pos};
    wm().queue.push_back(m);
}

void remove_messages_for(HWND hwnd) {
    auto& q = wm().queue;
    for (auto it = q.begin(); it != q.end();) it = (it->hwnd == hwnd) ? q.erase(it) : it + 1;
    auto& t = wm().timers;
    for (auto it = t.begin(); it != t.end();) it = (it->hwnd == hwnd) ? t.erase(it) : it + 1;
}

void timers_reset() {
    wm().timers.clear();
    raw_input().clear();
}

bool fetch(MSG* out, HWND filter, UINT first, UINT last, bool remove, bool wait) {
    WindowManager& s = wm();
    for (int spins = 0;; ++spins) {
        empty_graveyard();
        if (s.host) s.host->pump(false);
        deliver_raw_input();
        instance_poll();
        fire_timers();
        for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
            if (!in_filter(it->hwnd, filter) || !in_range(it->message, first, last)) continue;
            *out = *it;
            if (remove) s.queue.erase(it);
            s.msg_time = out->time;
            s.msg_pos = out->pt;
            return true;
        }
        if (s.quit) {
            *out = MSG{0, WM_QUIT, WPARAM(s.quit_code), 0, now_ms(), s.cursor_pos};
            if (remove) s.quit = false;
            return true;
        }
        do_nc_paints();
        if (in_range(WM_PAINT, first, last)) {
            HWND p = next_paint_window();
            if (p && in_filter(p, filter)) {
                *out = MSG{p, WM_PAINT, 0, 0, now_ms(), s.cursor_pos};
                return true;
            }
        }
        if (!s.queue.empty()) continue;  // painting posted something
        flush_screen();
        if (!wait) return false;
        if (!s.host) {
            // Nobody can give input: the loop ends as if the program were told to quit.
            *out = MSG{0, WM_QUIT, 0, 0, now_ms(), s.cursor_pos};
            return true;
        }
        s.host->pump(true);
    }
}

bool second_click(HWND target, int button, bool nc, POINT p) {
    const auto& lc = wm().last_click;
    bool near = std::abs(p.x - lc.pt.x) <= GetSystemMetrics(SM_CXDOUBLECLK) / 2 + 1 &&
                std::abs(p.y - lc.pt.y) <= GetSystemMetrics(SM_CYDOUBLECLK) / 2 + 1;
    return lc.hwnd == target && lc.button == button && lc.nc == nc && near && (now_ms() - lc.time) <= wm().dblclk_time;
}

void route_mouse(UINT msg, POINT p) {
    WindowManager& s = wm();
    HWND target = s.capture && window_of(s.capture) ? s.capture : WindowFromPoint(p);
    Window* w = window_of(target);
    if (!w) return;
    bool down = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN;
    int hit = HTCLIENT;
    if (!s.capture) {
        hit = int16_t(send(target, WM_NCHITTEST, 0, LPARAM(MAKELONG(WORD(p.x), WORD(p.y)))));
        if (!(w = window_of(target))) return;
        Window* top = root_of(w);
        bool disabled = false;
        for (Window* a = w; a; a = window_of(a->parent)) disabled |= (a->style & WS_DISABLED) != 0;
        if (disabled) {
            if (down) {
                // A click on a window disabled by a modal box brings the box forward.
                for (HWND h : s.top)
                    if (Window* o = window_of(h); o && o->owner == top->self && really_visible(o)) {
                        SetActiveWindow(h);
                        break;
                    }
                MessageBeep(0);
            }
            SetCursor(LoadCursor(0, IDC_ARROW));
            return;
        }
        send(target, WM_SETCURSOR, target, LPARAM(MAKELONG(WORD(int16_t(hit)), WORD(msg))));
        if (!(w = window_of(target))) return;
        if (down && target != s.desktop && top->self != s.active) {
            LRESULT r = send(target, WM_MOUSEACTIVATE, top->self, LPARAM(MAKELONG(WORD(int16_t(hit)), WORD(msg))));
            if (r != MA_NOACTIVATE) SetActiveWindow(top->self);
            if (r == MA_ACTIVATEANDEAT) return;
            if (!(w = window_of(target))) return;
        }
    }
    if (target == s.desktop) return;
    bool client = s.capture || hit == HTCLIENT;
    UINT m = msg;
    if (down) {
        int button = msg == WM_LBUTTONDOWN ? 0 : msg == WM_RBUTTONDOWN ? 1 : 2;
        auto& lc = s.last_click;
        DWORD t = now_ms();
        bool dbl = second_click(target, button, !client, p);
        bool allowed = !client || (w->cls->wc.style & CS_DBLCLKS);
        if (dbl && allowed) {
            m = msg + 2;  // WM_xBUTTONDBLCLK
            lc = {};
        } else {
            lc = {target, button, t, p, !client};
        }
    }
    if (client) {
        RECT c = client_screen(w);
        post_mouse(target, m, mouse_keys(), LPARAM(MAKELONG(WORD(p.x - c.left), WORD(p.y - c.top))));
    } else {
        post_mouse(target, m - WM_MOUSEMOVE + WM_NCMOUSEMOVE, WPARAM(int16_t(hit)),
                   LPARAM(MAKELONG(WORD(p.x), WORD(p.y))));
    }
}

void input_mouse_move(int16_t x, int16_t y) {
    auto& raw = raw_input();
    if (!raw.empty() || input_queued()) {
        if (!raw.empty() && raw.back().kind == RawInput::Move) raw.pop_back();  // only the latest position counts
        RawInput m{RawInput::Move};
        m.x = x;
        m.y = y;
        raw.push_back(m);
        return;
    }
    deliver_mouse_move(x, y);
}

void input_mouse_button(int16_t x, int16_t y, int button, bool down) {
    if (!raw_input().empty() || input_queued()) {
        RawInput b{RawInput::Button};
        b.button = button;
        b.down = down;
        b.x = x;
        b.y = y;
        raw_input().push_back(b);
        return;
    }
    deliver_button(x, y, button, down);
}

namespace {

void deliver_mouse_move(int16_t x, int16_t y) {
    WindowManager& s = wm();
    s.cursor_pos = POINT{x, y};
    screen_changed_cursor();
    if (menu_active() && menu_mouse(WM_MOUSEMOVE, s.cursor_pos)) return;
    if (track_active() && track_mouse(WM_MOUSEMOVE, s.cursor_pos)) return;
    route_mouse(WM_MOUSEMOVE, s.cursor_pos);
}

void deliver_button(int16_t x, int16_t y, int button, bool down) {
    WindowManager& s = wm();
    s.cursor_pos = POINT{x, y};
    static const UINT vks[3] = {VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
    static const UINT downs[3] = {WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    if (button < 0 || button > 2) return;
    s.keys[vks[button]] = down ? 0x80 : 0;
    UINT msg = downs[button] + (down ? 0 : 1);
    if (menu_active() && menu_mouse(msg, s.cursor_pos)) return;
    if (track_active() && track_mouse(msg, s.cursor_pos)) return;
    route_mouse(msg, s.cursor_pos);
}

void deliver_raw_input() {
    auto& raw = raw_input();
    while (!raw.empty() && !input_queued()) {
        RawInput k = raw.front();
        raw.pop_front();
        switch (k.kind) {
        case RawInput::Button:
            deliver_button(k.x, k.y, k.button, k.down);
            break;
        case RawInput::Move:
            deliver_mouse_move(k.x, k.y);
            break;
        case RawInput::Char:
            deliver_char(k.c);
            break;
        case RawInput::Key:
            deliver_key(k.vk, k.down);
            break;
        }
    }
}

}  // namespace

void input_key(UINT vk, bool down) {
    if (!raw_input().empty() || input_queued()) {
        RawInput k{RawInput::Key};
        k.vk = vk;
        k.down = down;
        raw_input().push_back(k);
        return;
    }
    deliver_key(vk, down);
}

void input_char(char c) {
    if (!raw_input().empty() || input_queued()) {
        RawInput k{RawInput::Char};
        k.c = c;
        raw_input().push_back(k);
        return;
    }
    deliver_char(c);
}

namespace {

void deliver_key(UINT vk, bool down) {
    WindowManager& s = wm();
    vk &= 0xFF;
    bool was_down = s.keys[vk] & 0x80;
    s.keys[vk] = down ? BYTE(0x80 | ((s.keys[vk] ^ (was_down ? 0 : 1)) & 1)) : BYTE(s.keys[vk] & 1);
    if (menu_active()) {
        if (down) menu_key(vk);
        return;
    }
    if (track_active()) {
        if (down) track_key(vk);
        return;
    }
    bool alt = s.keys[VK_MENU] & 0x80;
    if (vk == VK_ESCAPE && down && (s.keys[VK_CONTROL] & 0x80) && !alt) {
        // Ctrl+Esc is the system's: the Task List, over whatever is active.
        if (!task_list_open())
            post(s.active && window_of(s.active) ? s.active : s.desktop, WM_SYSCOMMAND, SC_TASKLIST, 0);
        return;
    }
    HWND target = key_target();
    if (!target) return;
    if (vk == VK_MENU) {
        // The flag outlives the release: the WM_SYSKEYUP's handler asks
        // alt_was_alone() whether to open the menu bar.
        if (down) alt_alone = true;
        post(target, down ? WM_SYSKEYDOWN : WM_SYSKEYUP, WPARAM(vk), down ? 0x20000001 : LPARAM(0xE0000001));
        return;
    }
    alt_alone = false;
    bool sys = alt || vk == VK_F10;
    UINT m = sys ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    LPARAM lp = 1 | (alt ? 0x20000000 : 0) | (down ? 0 : LPARAM(0xC0000000));
    post(target, m, WPARAM(vk), lp);
}

}  // namespace

bool alt_was_alone() {
    bool r = alt_alone;
    alt_alone = false;
    return r;
}

namespace {

void deliver_char(char c) {
    HWND target = key_target();
    if (menu_active()) return;
    if (target) post(target, WM_CHAR, WPARAM(BYTE(c)), 1);
}

}  // namespace

void input_end_session() {
    std::vector<HWND> tops = wm().top;
    bool ok = true;
    for (HWND h : tops)
        if (window_of(h) && window_of(h)->cls->name[0] != '#' && !send(h, WM_QUERYENDSESSION, 0, 0)) ok = false;
    for (HWND h : tops)
        if (window_of(h) && window_of(h)->cls->name[0] != '#') send(h, WM_ENDSESSION, ok, 0);
    if (ok) PostQuitMessage(0);
}

}  // namespace user

using namespace user;

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (!proc) return 0;
    ++wm().send_depth;
    LRESULT r = proc(hwnd, msg, wParam, lParam);
    --wm().send_depth;
    return r;
}

LRESULT SendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        std::vector<HWND> tops = wm().top;
        for (HWND h : tops) send(h, msg, wParam, lParam);
        return 0;
    }
    return send(hwnd, msg, wParam, lParam);
}

BOOL PostMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (hwnd == HWND_BROADCAST) {
        for (HWND h : wm().top) post(h, msg, wParam, lParam);
        return TRUE;
    }
    if (hwnd && !window_of(hwnd)) return FALSE;
    post(hwnd, msg, wParam, lParam);
    return TRUE;
}

BOOL PostAppMessage(HANDLE, UINT msg, WPARAM wParam, LPARAM lParam) {
    post(0, msg, wParam, lParam);
    return TRUE;
}

void PostQuitMessage(int16_t code) {
    wm().quit = true;
    wm().quit_code = code;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    MSG m;
    fetch(&m, hwnd, first, last, true, true);
    if (msg) *msg = m;
    return m.message != WM_QUIT;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT flags) {
    MSG m;
    if (!fetch(&m, hwnd, first, last, flags & PM_REMOVE, false)) return FALSE;
    if (msg) *msg = m;
    return TRUE;
}

void WaitMessage() {
    MSG m;
    fetch(&m, 0, 0, 0, false, true);
}

BOOL TranslateMessage(const MSG* msg) {
    if (!msg) return FALSE;
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return FALSE;
    bool shift = wm().keys[VK_SHIFT] & 0x80;
    if (wm().keys[VK_CONTROL] & 0x80) {
        if (msg->wParam >= 'A' && msg->wParam <= 'Z') {
            wm().queue.push_front(
                MSG{msg->hwnd, WM_CHAR, WPARAM(msg->wParam - 'A' + 1), msg->lParam, msg->time, msg->pt});
            return TRUE;
        }
        return FALSE;
    }
    char c = key_char(msg->wParam, shift);
    if (!c) return FALSE;
    UINT m = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    wm().queue.push_front(MSG{msg->hwnd, m, WPARAM(BYTE(c)), msg->lParam, msg->time, msg->pt});
    return TRUE;
}

LRESULT DispatchMessage(const MSG* msg) {
    if (!msg || !window_of(msg->hwnd)) return 0;
    if (msg->message == WM_TIMER) {
        for (const Timer& t : wm().timers)
            if (t.hwnd == msg->hwnd && t.id == msg->wParam && t.proc) {
                t.proc(msg->hwnd, WM_TIMER, t.id, now_ms());
                return 0;
            }
    }
    uint32_t palette_before = gdi::system_palette_serial();
    LRESULT r = send(msg->hwnd, msg->message, msg->wParam, msg->lParam);
    if (gdi::system_palette_serial() != palette_before && gdi::screen_bits() == 8) {
        // A window realised a palette that changed the system palette: every
        // top-level window hears of it, so the others can realise theirs again.
        Window* w = window_of(msg->hwnd);
        HWND who = w ? root_of(w)->self : msg->hwnd;
        std::vector<HWND> tops = wm().top;
        for (HWND h : tops)
            if (window_of(h) && window_of(h)->cls->name[0] != '#') send(h, WM_PALETTECHANGED, who, 0);
        screen_changed();
    }
    if (msg->message == WM_PAINT) {
        // A window procedure that ignores WM_PAINT would be asked again forever.
        if (Window* w = window_of(msg->hwnd); w && (w->update || w->erase)) {
            w->update = w->erase = false;
        }
    }
    return r;
}

DWORD GetMessagePos() { return MAKELONG(WORD(wm().msg_pos.x), WORD(wm().msg_pos.y)); }
LONG GetMessageTime() { return LONG(wm().msg_time); }
BOOL InSendMessage() { return FALSE; }

int16_t GetKeyState(int16_t vk) {
    BYTE k = wm().keys[vk & 0xFF];
    return int16_t(((k & 0x80) ? 0x8000 : 0) | (k & 1));
}

int16_t GetAsyncKeyState(int16_t vk) { return int16_t((wm().keys[vk & 0xFF] & 0x80) ? 0x8000 : 0); }
UINT GetDoubleClickTime() { return wm().dblclk_time; }
void SetDoubleClickTime(UINT ms) { wm().dblclk_time = ms ? ms : 500; }
UINT GetCaretBlinkTime() { return wm().blink_time; }
void SetCaretBlinkTime(UINT ms) { wm().blink_time = ms ? ms : 530; }
DWORD GetTickCount() { return now_ms(); }
DWORD GetCurrentTime() { return now_ms(); }

UINT SetTimer(HWND hwnd, UINT id, UINT ms, TIMERPROC proc) {
    auto& t = wm().timers;
    for (Timer& tm : t)
        if (tm.hwnd == hwnd && tm.id == id) {
            tm.ms = ms;
            tm.proc = proc;
            tm.due = now_ms() + ms;
            return id ? id : 1;
        }
    if (!hwnd) id = UINT(t.size() + 1);
    t.push_back(Timer{hwnd, id, UINT(ms ? ms : 1), proc, now_ms() + ms});
    return id ? id : 1;
}

BOOL KillTimer(HWND hwnd, UINT id) {
    auto& t = wm().timers;
    for (auto it = t.begin(); it != t.end(); ++it)
        if (it->hwnd == hwnd && it->id == id) {
            t.erase(it);
            return TRUE;
        }
    return FALSE;
}

void MessageBeep(UINT) {}

UINT RegisterWindowMessage(LPCSTR name) {
    static std::vector<std::string>* names = new std::vector<std::string>;
    if (!name) return 0;
    for (size_t i = 0; i < names->size(); ++i)
        if (strcasecmp((*names)[i].c_str(), name) == 0) return UINT(0xC000 + i);
    names->push_back(name);
    return UINT(0xC000 + names->size() - 1);
}

namespace user {
namespace {
std::vector<const void*>& ring() {
    static auto* r = new std::vector<const void*>(65536, nullptr);
    return *r;
}
uint32_t ring_next = 0;
}  // namespace

LPARAM pointer_lparam(const void* p) {
    if (!p) return 0;
    uint32_t slot = ring_next++ & 0xFFFF;
    ring()[slot] = p;
    return LPARAM(0x7F000000u | slot);
}

void* lparam_pointer(LPARAM lp) {
    uint32_t v = uint32_t(lp);
    if ((v & 0xFFFF0000u) != 0x7F000000u) return nullptr;
    return const_cast<void*>(ring()[v & 0xFFFF]);
}
}  // namespace user
