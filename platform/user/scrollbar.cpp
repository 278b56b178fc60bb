// The standard scroll bars of a window (WS_HSCROLL, WS_VSCROLL): range and
// position, showing and hiding, drawing, and the mouse on the arrows, the
// page areas and the thumb (WM_HSCROLL / WM_VSCROLL with the SB_ codes). An
// arrow or page area held down repeats after the keyboard's delay at the
// keyboard's repeat rate.
#include <algorithm>

#include "user_dialogs.h"
#include "user_internal.h"

namespace user {

namespace {

// Runs the scroll bars that are part of a window's frame. geometry() turns a bar's range and
// position into pixel offsets, which painting, hit testing and dragging share, so what is drawn
// and what can be clicked agree. A press fills the single scroll_track; from then on
// scroll_mouse() and the repeat timer read it until the button is released. The window is told of
// scrolling by messages, and its stored position changes through SetScrollPos or SetScrollRange,
// not through the mouse.
enum Part { None, ArrowLow, PageLow, Thumb, PageHigh, ArrowHigh };

// Names the window by handle, not pointer, because a message handler may destroy it during the
// press; the mouse and timer code look it up again.
struct ScrollTrack {
    bool on = false;
    HWND hwnd = 0;
    int bar = SB_VERT;
    Part part = None;
    int grab = 0;  // pointer offset inside the thumb
    // Where a dragged thumb is shown and last reported; the bar's own pos stays as it was.
    int16_t track_pos = 0;
    bool tracking_thumb = false;
} scroll_track;

ScrollBar& bar_of(Window* w, int bar) { return bar == SB_HORZ ? w->hs : w->vs; }

struct Geometry {
    RECT r{};  // screen
    bool vertical = true;
    int arrow = 0;               // length of each arrow button
    int shaft0 = 0, shaft1 = 0;  // along the bar, relative to its start
    int thumb0 = -1, thumb = 0;  // thumb start and length; -1: no thumb
};

// Offsets run along the bar from its start. A vertical bar 16 wide and 116 long has arrows of 16,
// a shaft from 16 to 100 and a thumb of 16; with range 0 to 100 and pos 50 the thumb starts at 16
// + 50 * 68 / 100 = 50. The override places the thumb at a dragged position instead of the stored
// one.
Geometry geometry(Window* w, int bar, int16_t pos_override, bool use_override) {
    Geometry g2;
    NcLayout l = nc_layout(w);
    RECT local = bar == SB_HORZ ? l.hscroll : l.vscroll;
    RECT wr = screen_rect(w);
    g2.r = offset_rect(local, wr.left, wr.top);
    g2.vertical = bar == SB_VERT;
    int len = g2.vertical ? local.bottom - local.top : local.right - local.left;
    int thick = g2.vertical ? local.right - local.left : local.bottom - local.top;
    // On a short bar the arrows share the length: 20 long and 16 thick gives two arrows of 10 and
    // no shaft.
    g2.arrow = std::min(thick, len / 2);
    g2.shaft0 = g2.arrow;
    g2.shaft1 = len - g2.arrow;
    const ScrollBar& sb = bar_of(w, bar);
    int span = g2.shaft1 - g2.shaft0;
    g2.thumb = std::min(thick, span);
    // No thumb for an empty range, which also avoids dividing by zero, nor when the shaft is no
    // longer than the thumb and leaves it no room to move.
    if (sb.max > sb.min && span > g2.thumb && span >= thick) {
        int pos = use_override ? pos_override : sb.pos;
        pos = std::clamp<int>(pos, sb.min, sb.max);
        g2.thumb0 = g2.shaft0 + int(int64_t(pos - sb.min) * (span - g2.thumb) / (sb.max - sb.min));
    }
    return g2;
}

// Takes offsets along the bar, a to b, and gives a screen rectangle across its full thickness.
RECT part_rect(const Geometry& geo, int a, int b) {
    if (geo.vertical) return rect_of(geo.r.left, geo.r.top + a, geo.r.right, geo.r.top + b);
    return rect_of(geo.r.left + a, geo.r.top, geo.r.left + b, geo.r.bottom);
}

// Start offsets belong to the part and end offsets to the next one: with a thumb of 16 at 50,
// offset 49 is PageLow, 50 to 65 is Thumb and 66 is PageHigh. Without a thumb the shaft is None,
// so a press there starts nothing.
Part part_at(const Geometry& geo, POINT p) {
    if (!contains(geo.r, p)) return None;
    int at = geo.vertical ? p.y - geo.r.top : p.x - geo.r.left;
    if (at < geo.shaft0) return ArrowLow;
    if (at >= geo.shaft1) return ArrowHigh;
    if (geo.thumb0 < 0) return None;
    if (at < geo.thumb0) return PageLow;
    if (at >= geo.thumb0 + geo.thumb) return PageHigh;
    return Thumb;
}

void draw_arrow(HDC hdc, const RECT& r, bool vertical, bool low, bool pressed, bool enabled) {
    frame3d(hdc, r, pressed);
    COLORREF c = enabled ? sys_color(COLOR_BTNTEXT) : sys_color(COLOR_BTNSHADOW);
    int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
    // Four strips, 1, 3, 5 and 7 pixels wide, form the triangle from its tip. The low arrow grows
    // downward or rightward from the tip, the high one the other way.
    for (int i = 0; i < 4; ++i) {
        if (vertical) {
            int y = low ? cy - 2 + i : cy + 1 - i;
            fill(hdc, rect_of(cx - i, y, cx + i + 1, y + 1), c);
        } else {
            int x = low ? cx - 2 + i : cx + 1 - i;
            fill(hdc, rect_of(x, cy - i, x + 1, cy + i + 1), c);
        }
    }
}

// The position travels in the low word of lParam; the high word is 0, where a scroll bar control
// puts its handle.
void send_scroll(HWND hwnd, int bar, WPARAM code, int16_t pos) {
    send(hwnd, bar == SB_HORZ ? WM_HSCROLL : WM_VSCROLL, code, LPARAM(MAKELONG(WORD(pos), 0)));
}

WPARAM code_of(Part part) {
    switch (part) {
    case ArrowLow:
        return SB_LINEUP;
    case ArrowHigh:
        return SB_LINEDOWN;
    case PageLow:
        return SB_PAGEUP;
    case PageHigh:
        return SB_PAGEDOWN;
    default:
        return SB_ENDSCROLL;
    }
}

// The repeat timer belongs to the window manager: its WM_TIMER runs this
// procedure instead of reaching the window.
const UINT kRepeatTimer = 0xFFF0;

// Keyboard delay 0..3 is 250 ms to 1 s; speed 0..31 is about 2.5 to 30 repeats a second.
UINT repeat_delay_ms() {
    // The starting value serves if the call leaves d alone: 1 gives 500 ms.
    int16_t d = 1;
    SystemParametersInfo(SPI_GETKEYBOARDDELAY, 0, &d, 0);
    return UINT(250 * (d + 1));
}
UINT repeat_interval_ms() {
    int16_t sp = 31;
    SystemParametersInfo(SPI_GETKEYBOARDSPEED, 0, &sp, 0);
    // Speed 31 gives 400 - 367 = 33 ms between repeats, speed 0 gives 400 ms.
    return UINT(400 - sp * 367 / 31);
}

void CALLBACK_repeat(HWND hwnd, UINT, UINT, DWORD) {
    Window* w = window_of(hwnd);
    // Ends the timer when the press is over, has moved to another window, or is a thumb drag,
    // which follows the mouse instead.
    if (!scroll_track.on || scroll_track.hwnd != hwnd || !w || scroll_track.tracking_thumb) {
        KillTimer(hwnd, kRepeatTimer);
        return;
    }
    // The first tick came after the longer keyboard delay; setting the same timer again switches
    // to the repeat rate. This happens before the pointer check, so scrolling resumes if the
    // pointer comes back to the pressed part.
    SetTimer(hwnd, kRepeatTimer, repeat_interval_ms(), CALLBACK_repeat);
    // Only while the pointer stays on the part pressed; a page area stops
    // once the thumb has come under the pointer.
    if (part_at(geometry(w, scroll_track.bar, 0, false), wm().cursor_pos) != scroll_track.part) return;
    send_scroll(hwnd, scroll_track.bar, code_of(scroll_track.part), 0);
    // Looked up again because the handler of the scroll message may have destroyed the window.
    if (Window* ww = window_of(hwnd)) ww->nc_dirty = true;
}

void set_shown(Window* w, int bar, bool show) {
    ScrollBar& sb = bar_of(w, bar);
    DWORD bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    // A bar marked shown still goes on when its style bit is missing, so that the bit gets set.
    if (sb.shown == show && (!show || (w->style & bit))) return;
    RECT before = client_local(w);
    sb.shown = show;
    // Hiding leaves the style bit set. SetScrollRange tests that bit, so a bar hidden by an empty
    // range comes back when the range is filled again.
    if (show) w->style |= bit;
    RECT after = client_local(w);
    w->nc_dirty = true;
    // The bar takes its room from the client area, so the window is repainted and told its new
    // size, but only if that size really changed.
    if (before.right - before.left != after.right - after.left ||
        before.bottom - before.top != after.bottom - after.top) {
        invalidate(w, nullptr, true, true);
        send(w->self, WM_SIZE, w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED,
             LPARAM(MAKELONG(WORD(after.right - after.left), WORD(after.bottom - after.top))));
    }
}

}  // namespace

void scroll_paint(Window* w, HDC hdc, int bar, const RECT& local) {
    bool tracking = scroll_track.on && scroll_track.hwnd == w->self && scroll_track.bar == bar;
    // While the thumb is dragged it is drawn at track_pos, even if the program hasn't moved the
    // bar yet.
    Geometry geo = geometry(w, bar, scroll_track.track_pos, tracking && scroll_track.tracking_thumb);
    RECT wr = screen_rect(w);
    // geometry() works in screen coordinates, while this drawing counts from the window's top-left
    // corner.
    auto loc = [&](RECT r) { return offset_rect(r, -wr.left, -wr.top); };
    (void)local;
    const ScrollBar& sb = bar_of(w, bar);
    bool enabled = sb.max > sb.min;
    fill(hdc, loc(geo.r), sys_color(COLOR_SCROLLBAR));
    int len = geo.vertical ? geo.r.bottom - geo.r.top : geo.r.right - geo.r.left;
    draw_arrow(hdc, loc(part_rect(geo, 0, geo.arrow)), geo.vertical, true, tracking && scroll_track.part == ArrowLow,
               enabled);
    draw_arrow(hdc, loc(part_rect(geo, len - geo.arrow, len)), geo.vertical, false,
               tracking && scroll_track.part == ArrowHigh, enabled);
    if (geo.thumb0 >= 0) frame3d(hdc, loc(part_rect(geo, geo.thumb0, geo.thumb0 + geo.thumb)), false);
    // A held page area is darkened from its arrow up to the thumb, so it shrinks as the thumb
    // approaches.
    if (tracking && (scroll_track.part == PageLow || scroll_track.part == PageHigh) && geo.thumb0 >= 0) {
        RECT pr = scroll_track.part == PageLow ? part_rect(geo, geo.shaft0, geo.thumb0)
                                               : part_rect(geo, geo.thumb0 + geo.thumb, geo.shaft1);
        fill(hdc, loc(pr), sys_color(COLOR_WINDOWFRAME));
    }
    HBRUSH b = CreateSolidBrush(sys_color(COLOR_WINDOWFRAME));
    RECT outer = loc(geo.r);
    FrameRect(hdc, &outer, b);
    DeleteObject(b);
}

bool scroll_tracking() { return scroll_track.on; }

void start_scroll_track(Window* w, int bar, POINT p) {
    Geometry geo = geometry(w, bar, 0, false);
    Part part = part_at(geo, p);
    const ScrollBar& sb = bar_of(w, bar);
    if (part == None || sb.max <= sb.min) return;
    // The whole state is set before the first message goes out, since the handler runs inside that
    // send and may ask scroll_tracking().
    scroll_track = ScrollTrack{};
    scroll_track.on = true;
    scroll_track.hwnd = w->self;
    scroll_track.bar = bar;
    scroll_track.part = part;
    scroll_track.track_pos = sb.pos;
    int at = geo.vertical ? p.y - geo.r.top : p.x - geo.r.left;
    // A press at 55 on a thumb starting at 50 gives 5, which keeps the thumb from jumping to the
    // pointer. The value matters for thumb drags alone.
    scroll_track.grab = at - geo.thumb0;
    w->nc_dirty = true;
    if (part == Thumb) {
        scroll_track.tracking_thumb = true;
        return;
    }
    HWND h = w->self;
    // The timer is set before the send, and w isn't used after it, because the handler may destroy
    // the window.
    SetTimer(h, kRepeatTimer, repeat_delay_ms(), CALLBACK_repeat);
    send_scroll(h, bar, code_of(part), 0);
}

// Returns true when the message belongs to a press in progress, including messages that need no
// action here; false when there is no press or its window is gone.
bool scroll_mouse(UINT msg, POINT p) {
    if (!scroll_track.on) return false;
    Window* w = window_of(scroll_track.hwnd);
    if (!w) {
        scroll_track = ScrollTrack{};
        return false;
    }
    if (msg == WM_MOUSEMOVE && scroll_track.tracking_thumb) {
        Geometry geo = geometry(w, scroll_track.bar, 0, false);
        const ScrollBar& sb = bar_of(w, scroll_track.bar);
        int at = (geo.vertical ? p.y - geo.r.top : p.x - geo.r.left) - scroll_track.grab;
        int span = geo.shaft1 - geo.shaft0 - geo.thumb;
        int pos = sb.min;
        // The reverse of geometry(), rounded to the nearest position: with span 68 and range 0 to
        // 100, a thumb 34 pixels into the shaft gives (3400 + 34) / 68 = 50. Clamping holds the
        // thumb at an end when the pointer goes beyond it.
        if (span > 0)
            pos = sb.min + int((int64_t(std::clamp(at - geo.shaft0, 0, span)) * (sb.max - sb.min) + span / 2) / span);
        // Moves that leave the position unchanged send nothing.
        if (int16_t(pos) != scroll_track.track_pos) {
            scroll_track.track_pos = int16_t(pos);
            w->nc_dirty = true;
            send_scroll(w->self, scroll_track.bar, SB_THUMBTRACK, scroll_track.track_pos);
        }
        return true;
    }
    if (msg == WM_LBUTTONUP) {
        // The state is copied and cleared before the messages, so a handler already finds the
        // press over and can't have its own changes wiped afterwards. The final position goes out
        // before SB_ENDSCROLL.
        ScrollTrack t = scroll_track;
        scroll_track = ScrollTrack{};
        KillTimer(t.hwnd, kRepeatTimer);
        if (t.tracking_thumb) send_scroll(t.hwnd, t.bar, SB_THUMBPOSITION, t.track_pos);
        send_scroll(t.hwnd, t.bar, SB_ENDSCROLL, 0);
        if (Window* ww = window_of(t.hwnd)) ww->nc_dirty = true;
        return true;
    }
    return true;
}

}  // namespace user

using namespace user;

// SB_CTL names a scroll bar control, which keeps its own state: those calls
// become the control's messages.
int16_t SetScrollPos(HWND hwnd, int16_t bar, int16_t pos, BOOL redraw) {
    if (bar == SB_CTL) return int16_t(SendMessage(hwnd, SBM_SETPOS, WPARAM(pos), LPARAM(redraw)));
    Window* w = window_of(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    ScrollBar& sb = bar_of(w, bar);
    int16_t old = sb.pos;
    // The bounds are sorted because a program may set min above max, and clamp needs them in
    // order. In a range of 0 to 100, 120 is stored as 100.
    sb.pos = std::clamp(pos, std::min(sb.min, sb.max), std::max(sb.min, sb.max));
    if (redraw) w->nc_dirty = true;
    return old;
}

int16_t GetScrollPos(HWND hwnd, int16_t bar) {
    if (bar == SB_CTL) return int16_t(SendMessage(hwnd, SBM_GETPOS, 0, 0));
    Window* w = window_of(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return 0;
    return bar_of(w, bar).pos;
}

void SetScrollRange(HWND hwnd, int16_t bar, int16_t min, int16_t max, BOOL redraw) {
    if (bar == SB_CTL) {
        SendMessage(hwnd, SBM_SETRANGE, WPARAM(redraw), LPARAM(MAKELONG(WORD(min), WORD(max))));
        return;
    }
    Window* w = window_of(hwnd);
    if (!w || (bar != SB_HORZ && bar != SB_VERT)) return;
    ScrollBar& sb = bar_of(w, bar);
    sb.min = min;
    sb.max = max;
    sb.pos = std::clamp(sb.pos, std::min(min, max), std::max(min, max));
    // An empty range hides a window's scroll bar, as in Windows.
    DWORD bit = bar == SB_HORZ ? WS_HSCROLL : WS_VSCROLL;
    if (w->style & bit) set_shown(w, bar, min != max);
    if (redraw) w->nc_dirty = true;
}

void GetScrollRange(HWND hwnd, int16_t bar, int16_t* min, int16_t* max) {
    Window* w = window_of(hwnd);
    int16_t a = 0, b = 0;
    if (bar == SB_CTL) {
        const DWORD r = DWORD(SendMessage(hwnd, SBM_GETRANGE, 0, 0));
        // The cast to int16_t restores the sign: -10 travels as 65526.
        a = int16_t(LOWORD(r));
        b = int16_t(HIWORD(r));
    } else if (w && (bar == SB_HORZ || bar == SB_VERT)) {
        a = bar_of(w, bar).min;
        b = bar_of(w, bar).max;
    }
    // Either pointer may be null. For an unknown window or bar both results are 0.
    if (min) *min = a;
    if (max) *max = b;
}

void ShowScrollBar(HWND hwnd, int16_t bar, BOOL show) {
    Window* w = window_of(hwnd);
    if (!w) return;
    if (bar == SB_HORZ || bar == SB_BOTH) set_shown(w, SB_HORZ, show);
    // Looked up again because hiding or showing the first bar may send WM_SIZE, whose handler can
    // destroy the window.
    if ((w = window_of(hwnd)) && (bar == SB_VERT || bar == SB_BOTH)) set_shown(w, SB_VERT, show);
}
