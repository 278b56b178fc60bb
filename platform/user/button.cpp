// The BUTTON and STATIC controls: push buttons (the default one with its
// heavy border), check boxes, radio buttons, group boxes; static text (left,
// centred, right), icons, frames and rectangles.
#include <algorithm>
#include <cstring>
#include <map>

#include "user_dialogs.h"
#include "user_internal.h"

namespace {

// Implements the BUTTON and STATIC window procedures and registers them together with four other
// control classes. State lives outside the windows, in maps keyed by handle: an entry is reset at
// WM_CREATE and erased at WM_NCDESTROY. Mouse, key and control messages change the entry and
// invalidate the window, and WM_PAINT later draws from it. A finished click goes through click,
// which updates the check mark of the automatic kinds, and then notify, which tells the parent.
struct ButtonState {
    // 0 is clear, 1 checked and 2 the grey third state. BM_SETCHECK stores its wParam here without
    // limiting it.
    UINT check = 0;
    bool pressed = false;  // the mouse holds it down
    // Set from mouse down until release or loss of focus. While it is set, pressed follows whether
    // the pointer is over the control; the space bar and BM_SETSTATE change pressed without it.
    bool tracking = false;
    bool focus = false;
};
// The map is never deleted, so it outlives static destruction. Indexing it with an unknown handle
// adds a default entry, and references into it stay valid until that entry is erased.
std::map<HWND, ButtonState>& buttons() {
    static auto* m = new std::map<HWND, ButtonState>;
    return *m;
}

// The low four bits of the style are one number, not flags: style 0x50010009 gives 9,
// BS_AUTORADIOBUTTON.
DWORD kind_of(HWND h) { return DWORD(GetWindowLong(h, GWL_STYLE)) & 0x0F; }

// Text beyond 255 characters is cut off, because the buffer also holds the closing zero.
std::string text_of(HWND h) {
    char buf[256];
    GetWindowText(h, buf, sizeof buf);
    return buf;
}

// SendMessage returns only after the parent has handled the command, and the parent may destroy h
// while doing so. That is why click calls this last and its callers touch no button state
// afterwards.
void notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent) SendMessage(parent, WM_COMMAND, WPARAM(WORD(GetDlgCtrlID(h))), MAKELONG(WORD(h), code));
}

void paint_button(HWND h, HDC hdc) {
    ButtonState& st = buttons()[h];
    RECT c;
    GetClientRect(h, &c);
    DWORD k = kind_of(h);
    bool enabled = IsWindowEnabled(h);
    COLORREF text_color = user::sys_color(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    std::string text = text_of(h);
    // Owner-draw and user buttons take this path too and look like plain push buttons.
    if (k == BS_PUSHBUTTON || k == BS_DEFPUSHBUTTON || k == BS_USERBUTTON || k == BS_OWNERDRAW) {
        user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
        HBRUSH black = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
        FrameRect(hdc, &c, black);
        RECT in = user::rect_of(c.left + 1, c.top + 1, c.right - 1, c.bottom - 1);
        if (k == BS_DEFPUSHBUTTON) {
            // The default button gets a second frame one pixel further in. On a 50-pixel-wide
            // button the frames span 0 to 50 and 1 to 49, leaving 2 to 48 for the 3D edge.
            FrameRect(hdc, &in, black);
            in = user::rect_of(in.left + 1, in.top + 1, in.right - 1, in.bottom - 1);
        }
        DeleteObject(black);
        user::frame3d(hdc, in, st.pressed);
        // The label moves one pixel right and down while pressed, but the focus mark below stays
        // put, as it is based on the unshifted rectangle.
        RECT t = st.pressed ? user::offset_rect(in, 1, 1) : in;
        user::draw_text_in(hdc, text, t, DT_CENTER | DT_VCENTER | DT_SINGLELINE, text_color, false);
        if (st.focus) {
            RECT f = user::rect_of(in.left + 3, in.top + 3, in.right - 3, in.bottom - 3);
            DrawFocusRect(hdc, &f);
        }
        return;
    }
    user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
    if (k == BS_GROUPBOX) {
        LONG base = GetDialogBaseUnits();
        int th = HIWORD(base);
        HBRUSH frame = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
        // The top edge is lowered by half a text line so that it runs through the middle of the
        // title: a height of 16 puts it at 8.
        RECT f = user::rect_of(c.left, c.top + th / 2, c.right, c.bottom);
        FrameRect(hdc, &f, frame);
        DeleteObject(frame);
        if (!text.empty()) {
            HDC dc = hdc;
            // The system font is selected only to measure the title; RestoreDC puts the caller's
            // font back.
            int16_t saved = SaveDC(dc);
            SelectObject(dc, GetStockObject(SYSTEM_FONT));
            DWORD ext = GetTextExtent(dc, text.c_str(), int16_t(text.size()));
            RestoreDC(dc, saved);
            RECT t = user::rect_of(c.left + 8, c.top, c.left + 8 + LOWORD(ext) + 4, c.top + th);
            // Wipes the piece of frame behind the title. For a title 40 pixels wide the patch runs
            // from 8 to 52 and the text starts at 10, so 2 pixels stay free on both sides.
            user::fill(hdc, t, user::sys_color(COLOR_WINDOW));
            user::draw_text_in(hdc, text, user::offset_rect(t, 2, 0), DT_LEFT | DT_SINGLELINE, text_color, false);
        }
        return;
    }
    // Check boxes and radio buttons: a 12-pixel box and the text beside it.
    int box = 12;
    // Centres the box vertically: in a client area 20 pixels high it spans 4 to 16.
    int top = c.top + (c.bottom - c.top - box) / 2;
    RECT b = user::rect_of(c.left, top, c.left + box, top + box);
    bool radio = k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON;
    COLORREF face = st.pressed ? user::sys_color(COLOR_BTNFACE) : user::sys_color(COLOR_WINDOW);
    if (radio) {
        // A round button, its dot in the middle when chosen.
        HPEN pen = CreatePen(PS_SOLID, 1, user::sys_color(COLOR_WINDOWFRAME));
        HBRUSH inside = CreateSolidBrush(face);
        HGDIOBJ old_pen = SelectObject(hdc, pen), old_brush = SelectObject(hdc, inside);
        Ellipse(hdc, b.left, b.top, b.right, b.bottom);
        // A brush must not be deleted while it is selected, so the old one goes back first. The
        // dot's brush and the pen below follow the same order.
        SelectObject(hdc, old_brush);
        DeleteObject(inside);
        if (st.check) {
            HBRUSH dot = CreateSolidBrush(user::sys_color(COLOR_WINDOWTEXT));
            SelectObject(hdc, dot);
            Ellipse(hdc, b.left + 3, b.top + 3, b.right - 3, b.bottom - 3);
            SelectObject(hdc, old_brush);
            DeleteObject(dot);
        }
        SelectObject(hdc, old_pen);
        DeleteObject(pen);
    } else {
        HBRUSH frame = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
        user::fill(hdc, b, face);
        FrameRect(hdc, &b, frame);
        DeleteObject(frame);
        if (st.check == 1) {
            HPEN pen = CreatePen(PS_SOLID, 1, user::sys_color(COLOR_WINDOWTEXT));
            HGDIOBJ old = SelectObject(hdc, pen);
            // LineTo leaves out its end point, hence the uneven ends. With the box at 0,0 the
            // strokes run from 1,1 to 10,10 and from 10,1 to 1,10, both just inside the frame.
            MoveTo(hdc, b.left + 1, b.top + 1);
            LineTo(hdc, b.right - 1, b.bottom - 1);
            MoveTo(hdc, b.right - 2, b.top + 1);
            LineTo(hdc, b.left, b.bottom - 1);
            SelectObject(hdc, old);
            DeleteObject(pen);
        } else if (st.check == 2) {
            user::fill(hdc, user::rect_of(b.left + 2, b.top + 2, b.right - 2, b.bottom - 2),
                       user::sys_color(COLOR_GRAYTEXT));
        }
    }
    RECT t = user::rect_of(c.left + box + 4, c.top, c.right, c.bottom);
    user::draw_text_in(hdc, text, t, DT_LEFT | DT_VCENTER | DT_SINGLELINE, text_color, false);
    if (st.focus && !text.empty()) {
        // The dotted mark goes round the label only.
        RECT f = t;
        int16_t saved = SaveDC(hdc);
        SelectObject(hdc, GetStockObject(SYSTEM_FONT));
        // DT_CALCRECT draws nothing; it shrinks f to the size of the text. The font is selected
        // first so that the measure uses the system font.
        DrawText(hdc, text.c_str(), int16_t(text.size()), &f, DT_LEFT | DT_SINGLELINE | DT_CALCRECT);
        RestoreDC(hdc, saved);
        int th = f.bottom - f.top, top = t.top + (t.bottom - t.top - th) / 2;
        // One pixel of margin round the text, held within the right and bottom client edges when
        // the label is too long.
        f = user::rect_of(t.left - 1, top - 1, std::min<int>(f.right + 1, c.right),
                          std::min<int>(top + th + 1, c.bottom));
        DrawFocusRect(hdc, &f);
    }
}

// Only the automatic kinds change their own mark. For BS_CHECKBOX, BS_RADIOBUTTON and BS_3STATE
// the parent must answer BN_CLICKED with BM_SETCHECK. BS_AUTO3STATE runs 0, 1, 2 and back to 0.
void click(HWND h) {
    DWORD k = kind_of(h);
    ButtonState& st = buttons()[h];
    if (k == BS_AUTOCHECKBOX)
        st.check = st.check ? 0 : 1;
    else if (k == BS_AUTO3STATE)
        st.check = (st.check + 1) % 3;
    else if (k == BS_AUTORADIOBUTTON) {
        // Clear the other automatic radio buttons of the group.
        HWND dlg = GetParent(h);
        HWND p = dlg ? GetNextDlgGroupItem(dlg, h, FALSE) : 0;
        // The group is walked as a ring that ends on coming back to h. The guard stops the walk
        // after 256 steps should it never return there.
        for (int guard = 0; p && p != h && guard < 256; ++guard) {
            // Sent as a message so that each button also invalidates itself.
            if (kind_of(p) == BS_AUTORADIOBUTTON) SendMessage(p, BM_SETCHECK, 0, 0);
            p = GetNextDlgGroupItem(dlg, p, FALSE);
        }
        st.check = 1;
    }
    InvalidateRect(h, nullptr, TRUE);
    notify(h, BN_CLICKED);
}

LRESULT button_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        buttons()[h] = ButtonState{};
        return 0;
    case WM_NCDESTROY:
        // Erased at WM_NCDESTROY, the last message a window gets, so that no later message brings
        // the entry back through buttons()[h].
        buttons().erase(h);
        return DefWindowProc(h, msg, wp, lp);
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        paint_button(h, hdc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        // Claims the background as erased, since paint_button fills the whole client area itself;
        // erasing first would only flicker.
        return 1;
    case WM_GETDLGCODE: {
        DWORD k = kind_of(h);
        if (k == BS_DEFPUSHBUTTON) return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
        if (k == BS_PUSHBUTTON) return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (k == BS_RADIOBUTTON || k == BS_AUTORADIOBUTTON) return DLGC_BUTTON | DLGC_RADIOBUTTON;
        if (k == BS_GROUPBOX) return DLGC_STATIC;
        return DLGC_BUTTON;
    }
    case WM_SETTEXT: {
        // The default handler stores the new text, so it has to run before the repaint is asked
        // for.
        LRESULT r = DefWindowProc(h, msg, wp, lp);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_SETFOCUS:
        buttons()[h].focus = true;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS: {
        ButtonState& st = buttons()[h];
        st.focus = false;
        // Losing the focus during a mouse press cancels the click: with tracking cleared, the
        // later WM_LBUTTONUP returns early.
        if (st.tracking) {
            st.tracking = st.pressed = false;
            if (GetCapture() == h) ReleaseCapture();
        }
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second of two quick presses arrives as a double click.
    // Treating it as a press makes both count.
    case WM_LBUTTONDBLCLK: {
        if (kind_of(h) == BS_GROUPBOX) return 0;
        ButtonState& st = buttons()[h];
        st.tracking = st.pressed = true;
        // Capture brings in moves and the release even when the pointer has left the control.
        SetCapture(h);
        if (GetFocus() != h) SetFocus(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case WM_MOUSEMOVE: {
        ButtonState& st = buttons()[h];
        if (!st.tracking) return 0;
        RECT c;
        GetClientRect(h, &c);
        // Under capture the coordinates can be negative, so each word is read as signed: 0xFFFB
        // must become -5, not 65531.
        bool in = user::contains(c, POINT{int16_t(LOWORD(DWORD(lp))), int16_t(HIWORD(DWORD(lp)))});
        if (in != st.pressed) {
            st.pressed = in;
            InvalidateRect(h, nullptr, FALSE);
        }
        return 0;
    }
    case WM_LBUTTONUP: {
        ButtonState& st = buttons()[h];
        if (!st.tracking) return 0;
        bool was = st.pressed;
        // State and capture are let go before click runs, because the parent's handler may open a
        // dialog or destroy the button. A release outside the control has was false and sends
        // nothing.
        st.tracking = st.pressed = false;
        if (GetCapture() == h) ReleaseCapture();
        InvalidateRect(h, nullptr, FALSE);
        if (was) click(h);
        return 0;
    }
    case WM_KEYDOWN:
        if (wp == VK_SPACE) {
            // Key repeat only sets this again; the click waits for the key to come up.
            buttons()[h].pressed = true;
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        }
        break;
    case WM_KEYUP:
        // Requiring pressed ignores a key-up whose key-down went to another window.
        if (wp == VK_SPACE && buttons()[h].pressed) {
            buttons()[h].pressed = false;
            InvalidateRect(h, nullptr, FALSE);
            click(h);
            return 0;
        }
        break;
    case BM_GETCHECK:
        return LRESULT(buttons()[h].check);
    case BM_SETCHECK:
        buttons()[h].check = UINT(wp);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case BM_GETSTATE: {
        ButtonState& st = buttons()[h];
        // The check value fills the low bits, 4 means pressed and 8 focused: a checked button with
        // the focus returns 9.
        return LRESULT(st.check | (st.pressed ? 4 : 0) | (st.focus ? 8 : 0));
    }
    case BM_SETSTATE:
        buttons()[h].pressed = wp != 0;
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case BM_SETSTYLE: {
        DWORD s = DWORD(GetWindowLong(h, GWL_STYLE));
        // Replaces only the kind and keeps the other style bits: 0x50010001 with wParam 0 becomes
        // 0x50010000. lParam decides whether to repaint.
        SetWindowLong(h, GWL_STYLE, LONG((s & ~0x0FUL) | (wp & 0x0F)));
        if (lp) InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

// ---- STATIC -------------------------------------------------------------------------------

std::map<HWND, HICON>& static_icons() {
    // Holds handles only. Nothing here destroys an icon, neither when it is replaced nor when the
    // control goes away.
    static auto* m = new std::map<HWND, HICON>;
    return *m;
}

LRESULT static_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE:
        static_icons()[h] = 0;
        return 0;
    case WM_NCDESTROY:
        static_icons().erase(h);
        return DefWindowProc(h, msg, wp, lp);
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        RECT c;
        GetClientRect(h, &c);
        DWORD s = DWORD(GetWindowLong(h, GWL_STYLE));
        DWORD k = s & 0x0F;
        switch (k) {
        case SS_ICON:
            user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
            if (HICON ic = static_icons()[h]) DrawIcon(hdc, 0, 0, ic);
            break;
        case SS_BLACKRECT:
            user::fill(hdc, c, user::sys_color(COLOR_WINDOWFRAME));
            break;
        case SS_GRAYRECT:
            user::fill(hdc, c, user::sys_color(COLOR_BACKGROUND));
            break;
        case SS_WHITERECT:
            user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
            break;
        case SS_BLACKFRAME:
        case SS_GRAYFRAME:
        case SS_WHITEFRAME: {
            user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
            int idx = k == SS_BLACKFRAME ? COLOR_WINDOWFRAME : k == SS_GRAYFRAME ? COLOR_BACKGROUND : COLOR_WINDOW;
            HBRUSH b = CreateSolidBrush(user::sys_color(idx));
            FrameRect(hdc, &c, b);
            DeleteObject(b);
            break;
        }
        default: {
            user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
            // Left, centred and right text wraps at words; the simple and no-wrap kinds stay on
            // one line. Any kind not handled above is drawn as left-aligned text.
            UINT fmt = k == SS_CENTER ? DT_CENTER : k == SS_RIGHT ? DT_RIGHT : DT_LEFT;
            if (k == SS_LEFT || k == SS_CENTER || k == SS_RIGHT) fmt |= DT_WORDBREAK;
            if (k == SS_SIMPLE || k == SS_LEFTNOWORDWRAP) fmt |= DT_SINGLELINE;
            if (s & SS_NOPREFIX) fmt |= DT_NOPREFIX;
            fmt |= DT_EXPANDTABS;
            user::draw_text_in(hdc, text_of(h), c, fmt,
                               user::sys_color(IsWindowEnabled(h) ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT), false);
            break;
        }
        }
        EndPaint(h, &ps);
        return 0;
    }
    case WM_SETTEXT: {
        LRESULT r = DefWindowProc(h, msg, wp, lp);
        InvalidateRect(h, nullptr, TRUE);
        return r;
    }
    case WM_ENABLE:
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    case STM_SETICON: {
        // Read before the new handle is stored, as the caller gets the previous icon back, or 0 if
        // there was none.
        HICON old = static_icons()[h];
        static_icons()[h] = HICON(wp);
        // An icon control takes the icon's size, whatever size it was made with.
        if (wp)
            SetWindowPos(h, 0, 0, 0, int16_t(GetSystemMetrics(SM_CXICON)), int16_t(GetSystemMetrics(SM_CYICON)),
                         SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        InvalidateRect(h, nullptr, TRUE);
        return LRESULT(old);
    }
    case STM_GETICON:
        return LRESULT(static_icons()[h]);
    default:
        break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

void register_one(const char* name, WNDPROC proc, LPCSTR cursor) {
    WNDCLASS wc{};
    // A class that already exists is left alone, so registering twice does no harm. The lookup may
    // have filled wc, which is why it is cleared again below.
    if (GetClassInfo(0, name, &wc)) return;
    wc = WNDCLASS{};
    // CS_GLOBALCLASS makes the class usable from every module, and CS_DBLCLKS is what delivers the
    // double clicks button_proc handles.
    wc.style = CS_GLOBALCLASS | CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hCursor = LoadCursor(0, cursor);
    wc.lpszClassName = name;
    RegisterClass(&wc);
}

}  // namespace

namespace user {
LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT scrollbar_ctl_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT listbox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
LRESULT combobox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Has to run before a window of one of these classes is created.
void register_control_classes() {
    register_one("BUTTON", button_proc, IDC_ARROW);
    register_one("STATIC", static_proc, IDC_ARROW);
    register_one("EDIT", edit_proc, IDC_IBEAM);
    register_one("SCROLLBAR", scrollbar_ctl_proc, IDC_ARROW);
    register_one("LISTBOX", listbox_proc, IDC_ARROW);
    register_one("COMBOBOX", combobox_proc, IDC_ARROW);
}
}  // namespace user
