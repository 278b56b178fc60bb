// TScroller: a window's scroll position in units, its ranges (32-bit, a
// negative range meaning nothing to scroll), the window's scroll bars kept in
// step (scaled when a range exceeds the 16-bit scroll bar), and the viewport
// origin set before Paint so that Paint always draws from (0, 0).
#include <algorithm>
#include <climits>

#include "owl.h"

namespace {
// The largest position a 16-bit scroll bar can hold. Longer ranges are scaled to end here, shorter
// ones map one to one.
constexpr long kMaxBar = 32767;

int clamp16(long v) { return int(std::clamp<long>(v, -32768, 32767)); }
}  // namespace

// The scroll bar flags are read from the window's style once, here, so the style must be complete
// before the scroller is constructed.
TScroller::TScroller(TWindow* TheWindow, int TheXUnit, int TheYUnit, long TheXRange, long TheYRange)
    : Window(TheWindow), XRange(TheXRange), YRange(TheYRange), XUnit(TheXUnit), YUnit(TheYUnit) {
    HasHScrollBar = Window && (Window->Attr.Style & WS_HSCROLL);
    HasVScrollBar = Window && (Window->Attr.Style & WS_VSCROLL);
}

void TScroller::SetUnits(int TheXUnit, int TheYUnit) {
    XUnit = TheXUnit;
    YUnit = TheYUnit;
    SetPageSize();
}

// A page is the number of whole units that fit, at least 1 so that paging still moves: 205 pixels
// at 8 a unit give 25. Before the window exists nothing changes, and TWindow::SetupWindow calls
// this again.
void TScroller::SetPageSize() {
    if (!Window || !Window->HWindow) return;
    RECT c;
    GetClientRect(Window->HWindow, &c);
    int w = c.right - c.left, h = c.bottom - c.top;
    XPage = XUnit > 0 ? std::max(1, w / XUnit) : 1;
    YPage = YUnit > 0 ? std::max(1, h / YUnit) : 1;
}

// With a range of 100000, position 50000 becomes 50000 * 32767 / 100000 = 16383. The 64-bit
// product keeps large positions from overflowing.
int TScroller::XScrollValue(long v) const {
    if (XRange > kMaxBar) return int(int64_t(v) * kMaxBar / XRange);
    return clamp16(v);
}
int TScroller::YScrollValue(long v) const {
    if (YRange > kMaxBar) return int(int64_t(v) * kMaxBar / YRange);
    return clamp16(v);
}
// The inverse of XScrollValue, with rounding down: 16383 in a range of 100000 gives 49998, not
// 50000. In a scaled range the thumb therefore cannot reach every unit.
long TScroller::XRangeValue(int s) const {
    if (XRange > kMaxBar) return long(int64_t(s) * XRange / kMaxBar);
    return s;
}
long TScroller::YRangeValue(int s) const {
    if (YRange > kMaxBar) return long(int64_t(s) * YRange / kMaxBar);
    return s;
}

// The range is set without redrawing and the position with it, so the bar is painted once. A
// negative range is treated as 0.
void TScroller::SetSBarRange() {
    if (!Window || !Window->HWindow) return;
    HWND h = Window->HWindow;
    if (HasHScrollBar) {
        int hi = std::max(0, XScrollValue(std::max(0L, XRange)));
        SetScrollRange(h, SB_HORZ, 0, int16_t(hi), FALSE);
        SetScrollPos(h, SB_HORZ, int16_t(XScrollValue(XPos)), TRUE);
    }
    if (HasVScrollBar) {
        int hi = std::max(0, YScrollValue(std::max(0L, YRange)));
        SetScrollRange(h, SB_VERT, 0, int16_t(hi), FALSE);
        SetScrollPos(h, SB_VERT, int16_t(YScrollValue(YPos)), TRUE);
    }
}

// ScrollTo pulls the position back inside a smaller range. It returns early if the position does
// not change, so the bars have to be updated beforehand.
void TScroller::SetRange(long TheXRange, long TheYRange) {
    XRange = TheXRange;
    YRange = TheYRange;
    SetSBarRange();
    ScrollTo(XPos, YPos);
}

void TScroller::ScrollTo(long X, long Y) {
    // Within 0 .. range; with a negative range the position is 0.
    long nx = std::max(0L, std::min(X, XRange));
    long ny = std::max(0L, std::min(Y, YRange));
    if (nx == XPos && ny == YPos) return;
    long dx = XPos - nx, dy = YPos - ny;
    XPos = nx;
    YPos = ny;
    // Without a window the new position is still kept, and SetSBarRange shows it once the window
    // has been created.
    if (!Window || !Window->HWindow) return;
    HWND h = Window->HWindow;
    if (AutoOrg) {
        // ScrollWindow takes 16-bit distances. A longer jump repaints everything, since nothing
        // useful of the old picture would remain.
        int64_t px = int64_t(dx) * XUnit, py = int64_t(dy) * YUnit;
        if (px > SHRT_MAX || px < SHRT_MIN || py > SHRT_MAX || py < SHRT_MIN)
            InvalidateRect(h, nullptr, TRUE);
        else
            ScrollWindow(h, int16_t(px), int16_t(py), nullptr, nullptr);
    } else {
        InvalidateRect(h, nullptr, TRUE);
    }
    if (HasHScrollBar) SetScrollPos(h, SB_HORZ, int16_t(XScrollValue(XPos)), TRUE);
    if (HasVScrollBar) SetScrollPos(h, SB_VERT, int16_t(YScrollValue(YPos)), TRUE);
    // Paints the uncovered strip at once, so that it does not lag behind when scroll messages
    // arrive quickly.
    UpdateWindow(h);
}

// The thumb value counts only for the two thumb codes, and XRangeValue turns it back into units.
// SB_BOTTOM may pass a negative range, which ScrollTo turns into 0.
void TScroller::HScroll(WORD ev, int thumb) {
    switch (ev) {
    case SB_LINEUP:
        ScrollBy(-XLine, 0);
        break;
    case SB_LINEDOWN:
        ScrollBy(XLine, 0);
        break;
    case SB_PAGEUP:
        ScrollBy(-XPage, 0);
        break;
    case SB_PAGEDOWN:
        ScrollBy(XPage, 0);
        break;
    case SB_TOP:
        ScrollTo(0, YPos);
        break;
    case SB_BOTTOM:
        ScrollTo(XRange, YPos);
        break;
    case SB_THUMBPOSITION:
        ScrollTo(XRangeValue(thumb), YPos);
        break;
    case SB_THUMBTRACK:
        if (TrackMode) ScrollTo(XRangeValue(thumb), YPos);
        break;
    default:
        break;
    }
}

void TScroller::VScroll(WORD ev, int thumb) {
    switch (ev) {
    case SB_LINEUP:
        ScrollBy(0, -YLine);
        break;
    case SB_LINEDOWN:
        ScrollBy(0, YLine);
        break;
    case SB_PAGEUP:
        ScrollBy(0, -YPage);
        break;
    case SB_PAGEDOWN:
        ScrollBy(0, YPage);
        break;
    case SB_TOP:
        ScrollTo(XPos, 0);
        break;
    case SB_BOTTOM:
        ScrollTo(XPos, YRange);
        break;
    case SB_THUMBPOSITION:
        ScrollTo(XPos, YRangeValue(thumb));
        break;
    case SB_THUMBTRACK:
        if (TrackMode) ScrollTo(XPos, YRangeValue(thumb));
        break;
    default:
        break;
    }
}

// Moves the origin left and up by the scrolled distance: at XPos 5 with 8 pixels a unit it is -40,
// so what Paint draws at x = 40 appears at the left edge.
void TScroller::BeginView(HDC PaintDC, PAINTSTRUCT&) {
    if (!AutoOrg) return;
    SetViewportOrg(PaintDC, int16_t(clamp16(-int64_t(XPos) * XUnit)), int16_t(clamp16(-int64_t(YPos) * YUnit)));
}

void TScroller::EndView() {}

// All values are in units, not pixels. With XPos 10 and XPage 20, a rectangle ending exactly at 10
// still counts as visible, while one starting at 30 does not.
BOOL TScroller::IsVisibleRect(long X, long Y, int XExt, int YExt) {
    return X + XExt >= XPos && Y + YExt >= YPos && X < XPos + XPage && Y < YPos + YPage;
}
