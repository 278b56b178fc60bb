// The EDIT control, single-line: a text limit, the caret, a selection
// (EM_SETSEL, Shift with the arrows, the mouse), typing, Backspace, Delete,
// Left, Right, Home, End and the clipboard's text (Ctrl+C, Ctrl+X, Ctrl+V,
// Shift+Del, Shift+Ins, WM_COPY/WM_CUT/WM_PASTE/WM_CLEAR).
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "user_dialogs.h"
#include "user_internal.h"

namespace {

// The state of one edit control, made at WM_CREATE and erased at WM_NCDESTROY. caret, anchor and
// scroll are character indexes into `text`. The selection runs from the smaller to the larger of
// caret and anchor and is empty when they are equal, so either end may come first. A nonzero
// `password` is the character shown in place of each real one.
struct EditState {
    std::string text;
    int caret = 0;   // the moving end of the selection
    int anchor = 0;  // the fixed end
    int limit = 30000;
    int scroll = 0;  // first visible character
    bool focus = false;
    bool modified = false;
    bool dragging = false;
    char password = 0;
};
// Indexing with a handle that has no entry makes a default one, so the handlers need no null
// check. References stay valid while other controls come and go.
std::map<HWND, EditState>& edits() {
    static auto* m = new std::map<HWND, EditState>;
    return *m;
}

constexpr int kMargin = 2;

DWORD style_of(HWND h) { return DWORD(GetWindowLong(h, GWL_STYLE)); }

// Sent, not posted: the parent's handler has run by the time this returns, and it may have changed
// the control's text.
void notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent) SendMessage(parent, WM_COMMAND, WPARAM(WORD(GetDlgCtrlID(h))), MAKELONG(WORD(h), code));
}

// Has the same length as the real text, so the caret and selection indexes fit both strings.
std::string shown(const EditState& e) { return e.password ? std::string(e.text.size(), e.password) : e.text; }

// Measures characters from..to in the system font, on a temporary DC, so it also works outside
// painting. An empty or reversed range is 0.
int text_width(const std::string& s, int from, int to) {
    if (to <= from) return 0;
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DWORD ext = GetTextExtent(dc, s.c_str() + from, int16_t(to - from));
    DeleteDC(dc);
    return LOWORD(ext);
}

// The client area less the border and the side margin. In a client 100 wide with a border the text
// runs from 3 to 97.
RECT text_area(HWND h) {
    RECT c;
    GetClientRect(h, &c);
    int b = (style_of(h) & WS_BORDER) ? 1 : 0;
    return user::rect_of(c.left + b + kMargin, c.top + b, c.right - b - kMargin, c.bottom - b);
}

// Scrolls so that the caret is visible.
void keep_caret_visible(HWND h, EditState& e) {
    RECT a = text_area(h);
    int w = a.right - a.left;
    std::string s = shown(e);
    // When the caret moves out on the left, up to four characters before it come into view as
    // well: caret 10 with scroll 20 sets scroll to 6. On the right the loop drops one character at
    // a time until the text up to the caret fits, with one pixel kept for the caret.
    if (e.caret < e.scroll) e.scroll = std::max(0, e.caret - 4);
    while (e.scroll < e.caret && text_width(s, e.scroll, e.caret) > w - 1) ++e.scroll;
}

void paint_edit(HWND h, HDC hdc) {
    EditState& e = edits()[h];
    RECT c;
    GetClientRect(h, &c);
    bool enabled = IsWindowEnabled(h);
    user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
    if (style_of(h) & WS_BORDER) {
        HBRUSH b = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
        FrameRect(hdc, &c, b);
        DeleteObject(b);
    }
    RECT a = text_area(h);
    std::string s = shown(e);
    int th = HIWORD(GetDialogBaseUnits());
    int y = a.top + std::max(0, (a.bottom - a.top - th) / 2);
    // The clip rectangle, font and colours set from here on are undone by RestoreDC, so the
    // caller's DC comes back unchanged.
    int16_t saved = SaveDC(hdc);
    IntersectClipRect(hdc, a.left, a.top, a.right, a.bottom);
    SelectObject(hdc, GetStockObject(SYSTEM_FONT));
    SetBkMode(hdc, TRANSPARENT);
    int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    bool show_sel = lo != hi && (e.focus || (style_of(h) & ES_NOHIDESEL));
    int x = a.left;
    // Draws one stretch of text in one colour and moves x past it, so the calls must come from
    // left to right.
    auto run = [&](int from, int to, bool selected) {
        if (to <= from) return;
        int w = text_width(s, from, to);
        if (selected) {
            user::fill(hdc, user::rect_of(x, y, x + w, y + th), user::sys_color(COLOR_HIGHLIGHT));
            SetTextColor(hdc, user::sys_color(COLOR_HIGHLIGHTTEXT));
        } else {
            SetTextColor(hdc, user::sys_color(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
        }
        TextOut(hdc, int16_t(x), int16_t(y), s.c_str() + from, int16_t(to - from));
        x += w;
    };
    // The text is drawn as up to three stretches: before, in and after the selection, each cut off
    // at the first visible character. With scroll 3, a selection of 1..5 and 8 characters, the
    // first is empty, the second is 3..5 in the highlight colours and the third is 5..8.
    int from = std::min<int>(e.scroll, int(s.size()));
    if (show_sel) {
        run(from, std::max(from, lo), false);
        run(std::max(from, lo), std::max(from, hi), true);
        run(std::max(from, hi), int(s.size()), false);
    } else {
        run(from, int(s.size()), false);
    }
    if (e.focus && e.caret >= from) {
        int cx = a.left + text_width(s, from, e.caret);
        user::fill(hdc, user::rect_of(cx, y, cx + 1, y + th), user::sys_color(COLOR_WINDOWTEXT));
    }
    RestoreDC(hdc, saved);
}

// For edits made in the control: marks the text as modified, redraws and notifies the parent.
// Caret movements go through moved, which sends no notifications.
void changed(HWND h, EditState& e) {
    e.modified = true;
    keep_caret_visible(h, e);
    InvalidateRect(h, nullptr, FALSE);
    notify(h, EN_UPDATE);
    notify(h, EN_CHANGE);
}

void moved(HWND h, EditState& e) {
    keep_caret_visible(h, e);
    InvalidateRect(h, nullptr, FALSE);
}

// Replaces the selection by `ins`, cut to the text limit.
void replace_selection(HWND h, EditState& e, std::string ins) {
    DWORD st = style_of(h);
    if (st & ES_UPPERCASE)
        for (char& c : ins) c = char(toupper(BYTE(c)));
    if (st & ES_LOWERCASE)
        for (char& c : ins) c = char(tolower(BYTE(c)));
    // Single line: a pasted line break ends the text.
    size_t nl = ins.find_first_of("\r\n");
    if (nl != std::string::npos) ins.resize(nl);
    int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    // The characters about to be replaced make room too. With a limit of 10, 8 characters and 3 of
    // them selected, 10 - (8 - 3) = 5 fit. If the text is already over a lowered limit this is
    // negative, and the resize below uses 0.
    int room = e.limit - (int(e.text.size()) - (hi - lo));
    bool cut = false;
    if (int(ins.size()) > room) {
        ins.resize(size_t(std::max(0, room)));
        cut = true;
    }
    e.text.replace(size_t(lo), size_t(hi - lo), ins);
    e.caret = e.anchor = lo + int(ins.size());
    changed(h, e);
    // Sent after the part that fits has gone in, so the parent sees the final text.
    if (cut) notify(h, EN_MAXTEXT);
}

void copy_selection(HWND h, EditState& e) {
    int lo = std::min(e.caret, e.anchor), hi = std::max(e.caret, e.anchor);
    // The text behind a password character isn't put on the clipboard. Nothing selected leaves the
    // clipboard's old contents alone, since this returns before EmptyClipboard.
    if (lo == hi || e.password) return;
    if (!OpenClipboard(h)) return;
    EmptyClipboard();
    std::string s = e.text.substr(size_t(lo), size_t(hi - lo));
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(s.size() + 1));
    if (g) {
        char* p = static_cast<char*>(GlobalLock(g));
        if (p) {
            memcpy(p, s.c_str(), s.size() + 1);
            GlobalUnlock(g);
            // The clipboard owns the memory from here on, so it is freed only on the path where
            // locking failed. It has to be unlocked before it is handed over.
            SetClipboardData(CF_TEXT, g);
        } else {
            GlobalFree(g);
        }
    }
    CloseClipboard();
}

void paste(HWND h, EditState& e) {
    if (style_of(h) & ES_READONLY) return;
    if (!OpenClipboard(h)) return;
    std::string s;
    if (HGLOBAL g = GetClipboardData(CF_TEXT)) {
        DWORD n = GlobalSize(g);
        const char* p = static_cast<const char*>(GlobalLock(g));
        if (p) {
            // The length is bounded by the block's size, in case the data has no terminating zero.
            s.assign(p, strnlen(p, n));
            GlobalUnlock(g);
        }
    }
    // The text was copied, so the clipboard can be closed before replace_selection notifies the
    // parent, whose handler may want to open it.
    CloseClipboard();
    if (!s.empty()) replace_selection(h, e, s);
}

// Finds the caret position nearest to x. A position counts once x has passed the middle of the
// character before it: with text starting at 3 and characters 8 wide, x = 6 is before the middle
// at 7 and gives the first visible position, x = 8 gives the next.
int char_at(HWND h, EditState& e, int x) {
    RECT a = text_area(h);
    std::string s = shown(e);
    int best = e.scroll;
    for (int i = e.scroll; i <= int(s.size()); ++i) {
        int px = a.left + text_width(s, e.scroll, i);
        if (i > e.scroll) {
            int prev = a.left + text_width(s, e.scroll, i - 1);
            if (x < (prev + px) / 2) break;
        }
        best = i;
        if (px > x) break;
    }
    return std::clamp(best, 0, int(s.size()));
}

void key_down(HWND h, EditState& e, WPARAM vk) {
    bool shift = GetKeyState(VK_SHIFT) < 0;
    bool ro = style_of(h) & ES_READONLY;
    int n = int(e.text.size());
    switch (vk) {
    case VK_LEFT:
        e.caret = std::max(0, e.caret - 1);
        break;
    case VK_RIGHT:
        e.caret = std::min(n, e.caret + 1);
        break;
    case VK_HOME:
        e.caret = 0;
        break;
    case VK_END:
        e.caret = n;
        break;
    case VK_DELETE:
        if (ro) return;
        if (shift) {
            copy_selection(h, e);
            if (e.caret != e.anchor) replace_selection(h, e, "");
            return;
        }
        // With no selection, one character after the caret is selected and then removed like any
        // selection. At the end of the text nothing is selected and nothing happens. Backspace
        // does the same to the left by moving the anchor.
        if (e.caret == e.anchor && e.caret < n) e.caret++;
        if (e.caret != e.anchor) replace_selection(h, e, "");
        return;
    case VK_INSERT:
        if (shift)
            paste(h, e);
        else if (GetKeyState(VK_CONTROL) < 0)
            copy_selection(h, e);
        return;
    default:
        return;
    }
    // Without Shift the anchor follows the caret and the selection closes. With Shift it stays
    // behind, which makes or extends the selection.
    if (!shift) e.anchor = e.caret;
    moved(h, e);
}

// Handles the characters that the Ctrl combinations and Backspace arrive as; other codes below 32
// are ignored. Copying still works in a read-only control, changing the text doesn't.
void char_typed(HWND h, EditState& e, BYTE c) {
    bool ro = style_of(h) & ES_READONLY;
    switch (c) {
    case 3:
        copy_selection(h, e);
        return;  // Ctrl+C
    case 22:
        if (!ro) paste(h, e);
        return;  // Ctrl+V
    case 24:     // Ctrl+X
        if (ro) return;
        copy_selection(h, e);
        if (e.caret != e.anchor) replace_selection(h, e, "");
        return;
    case 8:  // Backspace
        if (ro) return;
        if (e.caret == e.anchor && e.caret > 0) e.anchor = e.caret - 1;
        if (e.caret != e.anchor) replace_selection(h, e, "");
        return;
    default:
        break;
    }
    if (c < 32 || ro) return;
    replace_selection(h, e, std::string(1, char(c)));
}

}  // namespace

namespace user {

// The window procedure of the control. The text lives in EditState, so WM_GETTEXT and
// WM_GETTEXTLENGTH are answered from there and not by DefWindowProc.
LRESULT edit_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_CREATE: {
        EditState e;
        if (const auto* cs = static_cast<const CREATESTRUCT*>(lparam_pointer(lp)); cs && cs->lpszName)
            e.text = cs->lpszName;
        if (style_of(h) & ES_PASSWORD) e.password = '*';
        edits()[h] = e;
        return 0;
    }
    case WM_NCDESTROY:
        edits().erase(h);
        return DefWindowProc(h, msg, wp, lp);
    case WM_ERASEBKGND:
        // paint_edit fills the whole client area itself, so erasing first would only add flicker.
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        paint_edit(h, hdc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_GETDLGCODE:
        // The arrows and characters come to the control, while Tab, Enter and Esc are left to
        // IsDialogMessage. DLGC_HASSETSEL makes focus_control select the text on entry.
        return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
    case WM_SETTEXT: {
        EditState& e = edits()[h];
        const char* t = static_cast<const char*>(lparam_pointer(lp));
        // Setting the text from outside cuts it to the limit, puts the caret at the start and
        // clears the modified flag, but still sends both change notifications.
        e.text = t ? t : "";
        if (int(e.text.size()) > e.limit) e.text.resize(size_t(e.limit));
        e.caret = e.anchor = 0;
        e.scroll = 0;
        e.modified = false;
        DefWindowProc(h, msg, wp, lp);
        InvalidateRect(h, nullptr, FALSE);
        notify(h, EN_UPDATE);
        notify(h, EN_CHANGE);
        return TRUE;
    }
    case WM_GETTEXT: {
        EditState& e = edits()[h];
        char* out = static_cast<char*>(lparam_pointer(lp));
        if (!out || wp == 0) return 0;
        // wParam counts the terminating zero: with a size of 5, "hello" is copied as "hell" and 4
        // is returned.
        size_t n = std::min<size_t>(e.text.size(), size_t(wp) - 1);
        memcpy(out, e.text.data(), n);
        out[n] = 0;
        return LRESULT(n);
    }
    case WM_GETTEXTLENGTH:
        return LRESULT(edits()[h].text.size());
    case WM_SETFOCUS:
        edits()[h].focus = true;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, EN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        edits()[h].focus = false;
        edits()[h].dragging = false;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, EN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN: {
        EditState& e = edits()[h];
        if (GetFocus() != h) SetFocus(h);
        // Fetched after SetFocus, whose notifications to the parent may have changed the state.
        EditState& e2 = edits()[h];
        (void)e;
        e2.caret = char_at(h, e2, int16_t(LOWORD(DWORD(lp))));
        if (!(wp & MK_SHIFT)) e2.anchor = e2.caret;
        e2.dragging = true;
        SetCapture(h);
        moved(h, e2);
        return 0;
    }
    case WM_MOUSEMOVE: {
        EditState& e = edits()[h];
        if (!e.dragging) return 0;
        // The cast keeps the sign: while the mouse is captured, x can be negative to the left of
        // the control.
        e.caret = char_at(h, e, int16_t(LOWORD(DWORD(lp))));
        moved(h, e);
        return 0;
    }
    case WM_LBUTTONUP:
        if (edits()[h].dragging) {
            edits()[h].dragging = false;
            if (GetCapture() == h) ReleaseCapture();
        }
        return 0;
    case WM_LBUTTONDBLCLK: {
        EditState& e = edits()[h];
        e.anchor = 0;
        e.caret = int(e.text.size());
        moved(h, e);
        return 0;
    }
    case WM_KEYDOWN:
        key_down(h, edits()[h], wp);
        return 0;
    case WM_CHAR:
        char_typed(h, edits()[h], BYTE(wp));
        return 0;
    case WM_COPY:
        copy_selection(h, edits()[h]);
        return 0;
    case WM_CUT: {
        EditState& e = edits()[h];
        copy_selection(h, e);
        if (e.caret != e.anchor && !(style_of(h) & ES_READONLY)) replace_selection(h, e, "");
        return 0;
    }
    case WM_PASTE:
        paste(h, edits()[h]);
        return 0;
    case WM_CLEAR: {
        EditState& e = edits()[h];
        if (e.caret != e.anchor && !(style_of(h) & ES_READONLY)) replace_selection(h, e, "");
        return 0;
    }
    case EM_GETSEL: {
        EditState& e = edits()[h];
        return MAKELONG(WORD(std::min(e.caret, e.anchor)), WORD(std::max(e.caret, e.anchor)));
    }
    case EM_SETSEL: {
        EditState& e = edits()[h];
        int n = int(e.text.size());
        // Start and end come packed in lParam. An end that is negative or past the text means the
        // end of the text, so 0 and 32767 select everything.
        int a = int16_t(LOWORD(DWORD(lp))), b = int16_t(HIWORD(DWORD(lp)));
        if (a < 0) {
            e.anchor = e.caret;  // -1: no selection, the caret stays
        } else {
            if (b < 0 || b > n) b = n;
            e.anchor = std::min(a, n);
            e.caret = b;
        }
        moved(h, e);
        return TRUE;
    }
    case EM_REPLACESEL: {
        const char* t = static_cast<const char*>(lparam_pointer(lp));
        // Works on a read-only control too; that style holds back the user's edits, not the
        // program's.
        replace_selection(h, edits()[h], t ? t : "");
        return 0;
    }
    case EM_LIMITTEXT: {
        EditState& e = edits()[h];
        // 0 brings back the default limit. Text that is already longer isn't cut here.
        e.limit = wp ? int(WORD(wp)) : 30000;
        return 0;
    }
    case EM_GETMODIFY:
        return edits()[h].modified;
    case EM_SETMODIFY:
        edits()[h].modified = wp != 0;
        return 0;
    case EM_GETLINECOUNT:
        return 1;
    case EM_LINELENGTH:
        return LRESULT(edits()[h].text.size());
    case EM_SETPASSWORDCHAR:
        edits()[h].password = char(wp);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case EM_SETREADONLY: {
        DWORD s = style_of(h);
        // The flag is kept in the window style, which the key, paste and cut handling reads afresh
        // each time, so the change takes effect at once.
        SetWindowLong(h, GWL_STYLE, LONG(wp ? (s | ES_READONLY) : (s & ~DWORD(ES_READONLY))));
        return TRUE;
    }
    case EM_CANUNDO:
        return FALSE;
    case EM_EMPTYUNDOBUFFER:
        return 0;
    default:
        break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

}  // namespace user
