// The SCROLLBAR control (SBS_HORZ, SBS_VERT): range and position, drawing,
// the mouse on the arrows, the page areas and the thumb, and the keyboard.
// Like Windows, the control only reports (WM_HSCROLL / WM_VSCROLL to its
// parent with the SB_ codes); the parent moves the thumb. A control with the
// focus shows it as Windows 3.1 does: its thumb blinks, inverted every other
// caret blink time.
#include <algorithm>
#include <map>

#include "user_dialogs.h"
#include "user_internal.h"

namespace {

// Implements scroll bars that are windows of their own, with a state per handle kept in bars().
// scrollbar_ctl_proc() receives the messages: mouse input goes through part_at() and pos_from(),
// both built on the same geometry() that paint_bar() draws from, and the outcome goes to the
// parent through report(). Dragging changes track_pos alone; pos changes when SBM_SETPOS or
// SBM_SETRANGE arrives. A press lasts from button down to button up, with the mouse captured
// between.
struct BarState {
    int16_t min = 0, max = 100, pos = 0;
    enum Part { None, ArrowLow, PageLow, Thumb, PageHigh, ArrowHigh } part = None;
    bool tracking = false;
    int grab = 0;
    int16_t track_pos = 0;
    bool focus = false;
    bool blink_shown = false;  // the thumb is inverted now
};

// The blink timer's id: the control's own, above those a program would pick.
const UINT kBlinkTimer = 0xFFF1;
// Indexing adds a default state for an unknown handle. A std::map keeps references valid while
// other entries are added, so a control created during a message doesn't disturb a BarState in
// use.
std::map<HWND, BarState>& bars() {
    static auto* m = new std::map<HWND, BarState>;
    return *m;
}

bool vertical(HWND h) { return GetWindowLong(h, GWL_STYLE) & SBS_VERT; }

struct Geo {
    int len = 0, thick = 0, arrow = 0, thumb0 = -1, thumb = 0;
};

// A bar 200 long and 16 thick has arrows of 16, a span of 168 between them and a thumb of 16. With
// range 0 to 100, position 25 puts the thumb at 16 + 25 * 152 / 100 = 54. thumb0 stays -1 when the
// range is empty or the thumb has no room to move.
Geo geometry(HWND h, const BarState& b, int16_t pos) {
    RECT c;
    GetClientRect(h, &c);
    Geo g;
    bool v = vertical(h);
    g.len = v ? c.bottom : c.right;
    g.thick = v ? c.right : c.bottom;
    g.arrow = std::min(g.thick, g.len / 2);
    int span = g.len - 2 * g.arrow;
    g.thumb = std::min(g.thick, span);
    if (b.max > b.min && span > g.thumb) {
        int p = std::clamp<int>(pos, b.min, b.max);
        g.thumb0 = g.arrow + int(int64_t(p - b.min) * (span - g.thumb) / (b.max - b.min));
    }
    return g;
}

// Turns offsets along the bar into a client rectangle across its full thickness.
RECT along(HWND h, int a, int b2) {
    RECT c;
    GetClientRect(h, &c);
    return vertical(h) ? user::rect_of(0, a, c.right, b2) : user::rect_of(a, 0, b2, c.bottom);
}

void draw_arrow(HDC hdc, const RECT& r, bool v, bool low, bool pressed, bool enabled) {
    user::frame3d(hdc, r, pressed);
    int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0), cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
    COLORREF col = user::sys_color(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    for (int i = 0; i < 4; ++i) {
        if (v) {
            int y = low ? cy - 2 + i : cy + 1 - i;
            user::fill(hdc, user::rect_of(cx - i, y, cx + i + 1, y + 1), col);
        } else {
            int x = low ? cx - 2 + i : cx + 1 - i;
            user::fill(hdc, user::rect_of(x, cy - i, x + 1, cy + i + 1), col);
        }
    }
}

void paint_bar(HWND h, HDC hdc) {
    BarState& b = bars()[h];
    RECT c;
    GetClientRect(h, &c);
    bool v = vertical(h);
    // A dragged thumb is drawn where the pointer holds it, not at pos, which waits for the parent.
    Geo g = geometry(h, b, b.tracking && b.part == BarState::Thumb ? b.track_pos : b.pos);
    bool enabled = IsWindowEnabled(h) && b.max > b.min;
    user::fill(hdc, c, user::sys_color(COLOR_SCROLLBAR));
    HBRUSH frame = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
    FrameRect(hdc, &c, frame);
    DeleteObject(frame);
    if (b.tracking && (b.part == BarState::PageLow || b.part == BarState::PageHigh) && g.thumb0 >= 0) {
        RECT pr =
            b.part == BarState::PageLow ? along(h, g.arrow, g.thumb0) : along(h, g.thumb0 + g.thumb, g.len - g.arrow);
        user::fill(hdc, pr, user::sys_color(COLOR_WINDOWFRAME));
    }
    draw_arrow(hdc, along(h, 0, g.arrow), v, true, b.tracking && b.part == BarState::ArrowLow, enabled);
    draw_arrow(hdc, along(h, g.len - g.arrow, g.len), v, false, b.tracking && b.part == BarState::ArrowHigh, enabled);
    if (g.thumb0 >= 0 && enabled) user::frame3d(hdc, along(h, g.thumb0, g.thumb0 + g.thumb), false);
    // Inverts the thumb just drawn. Since the whole bar is repainted each time, the other half of
    // the blink needs no second inversion.
    if (b.focus && b.blink_shown && g.thumb0 >= 0 && enabled) {
        RECT f = along(h, g.thumb0, g.thumb0 + g.thumb);
        PatBlt(hdc, f.left, f.top, int16_t(f.right - f.left), int16_t(f.bottom - f.top), DSTINVERT);
    }
}

// Puts the control's handle in the high word so that a parent with several bars can tell them
// apart. Without a parent the report is dropped.
void report(HWND h, WORD code, int16_t pos) {
    HWND parent = GetParent(h);
    if (!parent) return;
    SendMessage(parent, vertical(h) ? WM_VSCROLL : WM_HSCROLL, code, MAKELONG(WORD(pos), WORD(h)));
}

// Tests the position along the bar and nothing across it. None means the shaft of a bar without a
// thumb.
BarState::Part part_at(HWND h, const BarState& b, int at) {
    Geo g = geometry(h, b, b.pos);
    if (at < g.arrow) return BarState::ArrowLow;
    if (at >= g.len - g.arrow) return BarState::ArrowHigh;
    if (g.thumb0 < 0) return BarState::None;
    if (at < g.thumb0) return BarState::PageLow;
    if (at >= g.thumb0 + g.thumb) return BarState::PageHigh;
    return BarState::Thumb;
}

// The reverse of geometry(), rounded to the nearest position: a thumb start of 54 on the bar of
// 200 is 38 into the span of 152, so (3800 + 76) / 152 = 25. Starts beyond the shaft are clamped
// to its ends, and a bar whose thumb can't move keeps pos.
int16_t pos_from(HWND h, const BarState& b, int thumb_start) {
    Geo g = geometry(h, b, b.pos);
    int span = g.len - 2 * g.arrow - g.thumb;
    if (span <= 0 || b.max <= b.min) return b.pos;
    int t = std::clamp(thumb_start - g.arrow, 0, span);
    return int16_t(b.min + (int64_t(t) * (b.max - b.min) + span / 2) / span);
}

}  // namespace

namespace user {

LRESULT scrollbar_ctl_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        // Starts afresh with range 0 to 100, even if the handle had a state before.
        bars()[h] = BarState{};
        return 0;
    case WM_NCDESTROY:
        bars().erase(h);
        return DefWindowProc(h, msg, wp, lp);
    case WM_ERASEBKGND:
        // Claims the background is erased: paint_bar() fills the whole client area itself, and
        // erasing first would flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        paint_bar(h, hdc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_GETDLGCODE:
        // Inside a dialog the arrow keys then reach the bar instead of moving the focus to another
        // control.
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
        // Starting with the thumb inverted shows the focus at once, not after the first blink
        // interval.
        bars()[h].focus = bars()[h].blink_shown = true;
        SetTimer(h, kBlinkTimer, GetCaretBlinkTime(), nullptr);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        bars()[h].focus = bars()[h].blink_shown = false;
        KillTimer(h, kBlinkTimer);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_TIMER:
        if (wp != kBlinkTimer) break;
        if (BarState& b = bars()[h]; b.focus) {
            b.blink_shown = !b.blink_shown && !b.tracking;  // a thumb being dragged stays plain
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    case WM_ENABLE:
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
        BarState& b = bars()[h];
        // The casts keep the sign: a captured mouse left of or above the control has negative
        // coordinates.
        int x = int16_t(LOWORD(DWORD(lp))), y = int16_t(HIWORD(DWORD(lp)));
        int at = vertical(h) ? y : x;
        b.part = part_at(h, b, at);
        if (b.part == BarState::None || b.max <= b.min) return 0;
        // A bar without WS_TABSTOP scrolls by mouse and leaves the focus where it was.
        if (GetWindowLong(h, GWL_STYLE) & WS_TABSTOP) SetFocus(h);
        b.tracking = true;
        // With the capture, moves and the release arrive even when the pointer leaves the bar.
        SetCapture(h);
        Geo g = geometry(h, b, b.pos);
        // The pointer's offset inside the thumb; WM_MOUSEMOVE subtracts it to find the thumb's new
        // start.
        b.grab = at - g.thumb0;
        b.track_pos = b.pos;
        switch (b.part) {
        case BarState::ArrowLow:
            report(h, SB_LINEUP, 0);
            break;
        case BarState::ArrowHigh:
            report(h, SB_LINEDOWN, 0);
            break;
        case BarState::PageLow:
            report(h, SB_PAGEUP, 0);
            break;
        case BarState::PageHigh:
            report(h, SB_PAGEDOWN, 0);
            break;
        default:
            break;
        }
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case WM_MOUSEMOVE: {
        BarState& b = bars()[h];
        if (!b.tracking || b.part != BarState::Thumb) return 0;
        int at = vertical(h) ? int16_t(HIWORD(DWORD(lp))) : int16_t(LOWORD(DWORD(lp)));
        int16_t p = pos_from(h, b, at - b.grab);
        if (p != b.track_pos) {
            // Stored before the report, because the parent may repaint the bar or destroy it while
            // handling the message; b isn't used afterwards.
            b.track_pos = p;
            report(h, SB_THUMBTRACK, p);
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        BarState& b = bars()[h];
        if (!b.tracking) return 0;
        // What the reports need is saved and the press ended first, so a message caused by
        // releasing the capture or by the parent finds no press in progress. A drag reports its
        // final position before SB_ENDSCROLL.
        bool thumb = b.part == BarState::Thumb;
        int16_t p = b.track_pos;
        b.tracking = false;
        b.part = BarState::None;
        if (GetCapture() == h) ReleaseCapture();
        if (thumb) report(h, SB_THUMBPOSITION, p);
        report(h, SB_ENDSCROLL, 0);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case WM_KEYDOWN: {
        // 0xFFFF stands for a key that doesn't scroll.
        WORD code = 0xFFFF;
        switch (wp) {
        case VK_LEFT:
        case VK_UP:
            code = SB_LINEUP;
            break;
        case VK_RIGHT:
        case VK_DOWN:
            code = SB_LINEDOWN;
            break;
        case VK_PRIOR:
            code = SB_PAGEUP;
            break;
        case VK_NEXT:
            code = SB_PAGEDOWN;
            break;
        case VK_HOME:
            code = SB_TOP;
            break;
        case VK_END:
            code = SB_BOTTOM;
            break;
        default:
            break;
        }
        if (code != 0xFFFF) {
            report(h, code, 0);
            // A key press is a complete scroll of its own, so it is closed at once.
            report(h, SB_ENDSCROLL, 0);
        }
        return 0;
    }
    case SBM_SETPOS: {
        BarState& b = bars()[h];
        int16_t old = b.pos;
        // Sorted bounds allow a range with min above max: in 100 to 0, a position of 120 becomes
        // 100. The previous position is returned.
        b.pos = std::clamp(int16_t(wp), std::min(b.min, b.max), std::max(b.min, b.max));
        if (lp) InvalidateRect(h, nullptr, FALSE);
        return old;
    }
    case SBM_GETPOS:
        return bars()[h].pos;
    case SBM_SETRANGE: {
        BarState& b = bars()[h];
        b.min = int16_t(LOWORD(DWORD(lp)));
        b.max = int16_t(HIWORD(DWORD(lp)));
        // The old position is pulled into the new range: 80 becomes 50 when the range shrinks to 0
        // to 50. Here wParam is the redraw flag, while SBM_SETPOS has it in lParam.
        b.pos = std::clamp(b.pos, std::min(b.min, b.max), std::max(b.min, b.max));
        if (wp) InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case SBM_GETRANGE: {
        BarState& b = bars()[h];
        // Minimum in the low word, maximum in the high word, as GetScrollRange unpacks them.
        return MAKELONG(WORD(b.min), WORD(b.max));
    }
    default:
        break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

}  // namespace user
