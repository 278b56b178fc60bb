// The LISTBOX control (single selection, sorted or not, a vertical scroll
// bar, LBN_SELCHANGE and LBN_DBLCLK) and the COMBOBOX control as a drop-down
// list (CBS_DROPDOWNLIST): the selected item in a box, a list that drops
// down below it on a click or Alt+Down, Up and Down to change the choice.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <vector>

#include "user_dialogs.h"
#include "user_ownerdraw.h"
#include "user_internal.h"

namespace {

// Runs two window procedures over state kept in maps keyed by window handle. listbox_proc passes
// mouse, scroll, key and LB_ messages to helpers that change a ListState, clamp its top row and
// repaint. A combo box keeps its items and its choice in a hidden list box; opening it copies both
// into a second, popup list box whose notify_to names the combo. The popup reports by a private
// message, and close_drop then reads its selection, destroys it and, if the choice is taken,
// stores it in the hidden list.
struct Item {
    std::string text;
    DWORD data = 0;
};
struct ListState {
    std::vector<Item> items;
    // The selected index, or -1 for none. Inserting and deleting items adjust it so that it stays
    // with the same item.
    int sel = -1;
    // The first row shown. Code may set it out of range as long as update_scroll runs afterwards
    // to clamp it.
    int top = 0;
    bool focus = false;
    // True between a press in the list and its release; moves and releases are ignored without it.
    bool tracking = false;
    HWND notify_to = 0;  // a combo box's dropped list reports to the combo
};
// References into a std::map survive the adding and erasing of other entries, so a held ListState&
// stays good until its own window gets WM_NCDESTROY. Indexing with an unknown handle creates a
// default entry.
std::map<HWND, ListState>& lists() {
    static auto* m = new std::map<HWND, ListState>;
    return *m;
}

DWORD style_of(HWND h) { return DWORD(GetWindowLong(h, GWL_STYLE)); }
int item_height() { return HIWORD(GetDialogBaseUnits()); }

// WM_COMMAND is packed the 16-bit way: the control id in wParam, the window handle in the low word
// of lParam and the code in its high word.
void notify_from(HWND h, HWND target, WORD code) {
    if (target) SendMessage(target, WM_COMMAND, WPARAM(WORD(GetDlgCtrlID(h))), MAKELONG(WORD(h), code));
}

// A dropped list reports every code to its combo whatever its style; an ordinary list needs
// LBS_NOTIFY to report to its parent. The message number here must stay equal to kDropNotify,
// which combobox_proc handles.
void notify(HWND h, WORD code) {
    ListState& l = lists()[h];
    if (l.notify_to) {
        SendMessage(l.notify_to, WM_USER + 0x7F0, code, 0);  // to the combo box that dropped it
        return;
    }
    if (!(style_of(h) & LBS_NOTIFY)) return;
    notify_from(h, GetParent(h), code);
}

// At least one row, even for a combo's hidden list, which is created with no height. With zero
// rows make_visible would put the top one past the wanted item.
int visible_rows(HWND h) {
    RECT c;
    GetClientRect(h, &c);
    int b = (style_of(h) & WS_BORDER) ? 2 : 0;
    return std::max(1, (c.bottom - b) / item_height());
}

// Must follow any change to the items, the height or the top row. The last page stays full: 20
// items in 8 rows allow a top of at most 12.
void update_scroll(HWND h) {
    ListState& l = lists()[h];
    int rows = visible_rows(h);
    int max_top = std::max(0, int(l.items.size()) - rows);
    l.top = std::clamp(l.top, 0, max_top);
    if (style_of(h) & WS_VSCROLL) {
        SetScrollRange(h, SB_VERT, 0, int16_t(max_top), FALSE);
        SetScrollPos(h, SB_VERT, int16_t(l.top), TRUE);
    }
}

// Scrolls by the least amount that shows row i. With top 0 and 8 rows, item 10 gives 10 - 8 + 1 =
// 3, so it becomes the bottom row.
void make_visible(HWND h, int i) {
    ListState& l = lists()[h];
    if (i < 0) return;
    int rows = visible_rows(h);
    if (i < l.top) l.top = i;
    if (i >= l.top + rows) l.top = i - rows + 1;
    update_scroll(h);
}

void paint_list(HWND h, HDC hdc) {
    ListState& l = lists()[h];
    RECT c;
    GetClientRect(h, &c);
    user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
    int b = 0;
    if (style_of(h) & WS_BORDER) {
        HBRUSH fr = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
        FrameRect(hdc, &c, fr);
        DeleteObject(fr);
        // The frame is drawn inside the client area, so the rows start one pixel in. visible_rows
        // takes off 2 for the top and bottom edges, and row_at takes off the same 1.
        b = 1;
    }
    int ih = item_height();
    int rows = visible_rows(h);
    for (int r = 0; r < rows; ++r) {
        int i = l.top + r;
        if (i >= int(l.items.size())) break;
        RECT ir = user::rect_of(c.left + b, c.top + b + r * ih, c.right - b, c.top + b + (r + 1) * ih);
        bool selected = i == l.sel;
        // The owner paints the whole row itself, selection and focus included, going by itemState
        // and the item's data; the default drawing below is skipped.
        if (style_of(h) & LBS_OWNERDRAWFIXED) {
            DRAWITEMSTRUCT d{ODT_LISTBOX,
                             UINT(GetDlgCtrlID(h)),
                             UINT(i),
                             ODA_DRAWENTIRE,
                             UINT((selected ? ODS_SELECTED : 0) | (selected && l.focus ? ODS_FOCUS : 0)),
                             h,
                             hdc,
                             ir,
                             l.items[size_t(i)].data};
            if (HWND owner = GetParent(h)) SendMessage(owner, WM_DRAWITEM, WPARAM(d.CtlID), user::pointer_lparam(&d));
            continue;
        }
        if (selected) user::fill(hdc, ir, user::sys_color(COLOR_HIGHLIGHT));
        RECT tr = user::rect_of(ir.left + 2, ir.top, ir.right, ir.bottom);
        user::draw_text_in(hdc, l.items[size_t(i)].text, tr, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER,
                           user::sys_color(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT), false);
        if (selected && l.focus) DrawFocusRect(hdc, &ir);
    }
}

// An index of -1 or past the end means append, and in an LBS_SORT list an append becomes a sorted
// insert. Case is ignored and equal texts keep their order of arrival: "Bee" added to apple, bee,
// cat goes in at 2.
int add_item(HWND h, const char* text, int at) {
    ListState& l = lists()[h];
    Item it;
    it.text = text ? text : "";
    if (at < 0 || at > int(l.items.size())) at = int(l.items.size());
    if ((style_of(h) & LBS_SORT) && at == int(l.items.size())) {
        at = 0;
        while (at < int(l.items.size()) && strcasecmp(l.items[size_t(at)].text.c_str(), it.text.c_str()) <= 0) ++at;
    }
    l.items.insert(l.items.begin() + at, it);
    // Keeps the same item selected: with sel 2, an insert at 1 makes it 3. A sel of -1 is
    // unaffected because at is never negative here.
    if (l.sel >= at) ++l.sel;
    update_scroll(h);
    InvalidateRect(h, nullptr, FALSE);
    return at;
}

// Searches from the item behind after, wraps round and tests after itself last. With 3 items and
// after 1 the order is 2, 0, 1; with after -1 it is 0, 1, 2. An empty list skips the loop, so the
// modulo never sees a zero.
int find_prefix(const ListState& l, int after, const char* text, bool exact) {
    int n = int(l.items.size());
    if (!text) return -1;
    size_t len = strlen(text);
    for (int k = 1; k <= n; ++k) {
        int i = ((after < 0 ? -1 : after) + k) % n;
        const std::string& s = l.items[size_t(i)].text;
        if (exact ? strcasecmp(s.c_str(), text) == 0 : strncasecmp(s.c_str(), text, len) == 0) return i;
    }
    return -1;
}

// An index past the end becomes the last item, and choosing the current one again does nothing,
// not even notify. Changes made by the program pass by_user false and so send no LBN_SELCHANGE.
void select(HWND h, int i, bool by_user) {
    ListState& l = lists()[h];
    if (i >= int(l.items.size())) i = int(l.items.size()) - 1;
    if (i == l.sel) return;
    l.sel = i;
    make_visible(h, i);
    InvalidateRect(h, nullptr, FALSE);
    // Comes last because the receiver runs its own code, which may change this list or destroy it.
    if (by_user) notify(h, LBN_SELCHANGE);
}

// The item at client height y, or -1. Rows outside the view still count if an item is there, which
// lets a drag scroll the list: above the top edge with top 5 it gives item 4, and select then
// brings that into view.
int row_at(HWND h, int y) {
    ListState& l = lists()[h];
    int b = (style_of(h) & WS_BORDER) ? 1 : 0;
    int r = (y - b) / item_height();
    // Integer division rounds toward zero, so a y just above the first row would otherwise count
    // as row 0.
    if (y < b) r = -1;
    int i = l.top + r;
    return i >= 0 && i < int(l.items.size()) ? i : -1;
}

}  // namespace

namespace user {

namespace {

// The mouse: a press selects the row under it and captures the mouse, so
// the selection follows a drag until the release; a double-click reports
// LBN_DBLCLK. A combo box's dropped list closes on a press outside it and
// takes its choice on the release.
LRESULT list_mouse(HWND h, UINT msg, LPARAM lp) {
    auto row = [&] { return row_at(h, int16_t(HIWORD(DWORD(lp)))); };
    switch (msg) {
    case WM_LBUTTONDOWN: {
        // A dropped list leaves the focus with its combo box, which passes the keys on. It holds
        // the capture, so presses elsewhere arrive here too and have to be told apart by position.
        if (lists()[h].notify_to) {
            RECT c;
            GetClientRect(h, &c);
            if (!user::contains(c, POINT{int16_t(LOWORD(DWORD(lp))), int16_t(HIWORD(DWORD(lp)))})) {
                notify(h, 0x7FFE);  // a click outside the dropped list closes it
                // The combo has destroyed this window by now, so nothing may touch its state.
                return 0;
            }
        } else if (GetFocus() != h) {
            SetFocus(h);
        }
        lists()[h].tracking = true;
        SetCapture(h);
        int i = row();
        if (i >= 0) select(h, i, true);
        return 0;
    }
    case WM_MOUSEMOVE: {
        if (!lists()[h].tracking) return 0;
        int i = row();
        if (i >= 0) select(h, i, true);
        return 0;
    }
    case WM_LBUTTONUP: {
        ListState& l = lists()[h];
        // The release of the click that opened a combo box ends here, since open_drop leaves
        // tracking false. Without this test the list would close as soon as it appeared.
        if (!l.tracking) return 0;
        l.tracking = false;
        if (GetCapture() == h) ReleaseCapture();
        // The combo answers by destroying this list, so l must not be used after this call.
        if (l.notify_to) notify(h, 0x7FFF);  // the dropped list: the choice is made
        return 0;
    }
    default: {  // WM_LBUTTONDBLCLK
        int i = row();
        if (i >= 0) {
            // Selecting first sends any LBN_SELCHANGE ahead of LBN_DBLCLK, and an owner that asks
            // for LB_GETCURSEL gets the row that was clicked.
            select(h, i, true);
            notify(h, LBN_DBLCLK);
        }
        return 0;
    }
    }
}

// The scroll bar moves the top row; the selection stays.
LRESULT list_scroll(HWND h, WPARAM wp, LPARAM lp) {
    ListState& l = lists()[h];
    int rows = visible_rows(h);
    switch (wp) {
    case SB_LINEUP:
        l.top--;
        break;
    case SB_LINEDOWN:
        l.top++;
        break;
    case SB_PAGEUP:
        l.top -= rows;
        break;
    case SB_PAGEDOWN:
        l.top += rows;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        l.top = int16_t(LOWORD(DWORD(lp)));
        break;
    case SB_TOP:
        l.top = 0;
        break;
    case SB_BOTTOM:
        // Deliberately past the end; update_scroll cuts it back. With 20 items and 8 rows, 20
        // becomes 12.
        l.top = int(l.items.size());
        break;
    default:
        return 0;
    }
    update_scroll(h);
    InvalidateRect(h, nullptr, FALSE);
    return 0;
}

// The keys move the selection by a row, a page or to either end; in a
// dropped list Enter takes the choice and Esc closes it.
LRESULT list_key(HWND h, WPARAM wp) {
    ListState& l = lists()[h];
    int n = int(l.items.size());
    if (n == 0) return 0;
    int rows = visible_rows(h);
    int i = l.sel;
    switch (wp) {
    case VK_UP:
        i = std::max(0, i - 1);
        break;
    case VK_DOWN:
        i = std::min(n - 1, i + 1);
        break;
    case VK_PRIOR:
        // A page moves by one row less than the view holds, so one row of context remains: with 8
        // rows, item 10 goes to 3, and VK_NEXT takes it to 17.
        i = std::max(0, i - rows + 1);
        break;
    case VK_NEXT:
        i = std::min(n - 1, i + rows - 1);
        break;
    case VK_HOME:
        i = 0;
        break;
    case VK_END:
        i = n - 1;
        break;
    case VK_RETURN:
        if (l.notify_to) notify(h, 0x7FFF);
        // After a notify that closes the dropped list, l is gone, so both of these cases return at
        // once instead of going on to select.
        return 0;
    case VK_ESCAPE:
        if (l.notify_to) notify(h, 0x7FFE);
        return 0;
    default:
        return 0;
    }
    // Page down with nothing selected in a list one row high gives -1 + 1 - 1 = -1; the first item
    // is taken instead.
    if (i < 0) i = 0;
    select(h, i, true);
    return 0;
}

// The LB_ requests of the owner: the items, the selection and the top row.
LRESULT list_request(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case LB_ADDSTRING:
        return add_item(h, static_cast<const char*>(lparam_pointer(lp)), -1);
    // Puts the item exactly where asked, even in an LBS_SORT list. The 16-bit cast turns an index
    // of 0xFFFF into -1, which appends.
    case LB_INSERTSTRING: {
        ListState& l = lists()[h];
        int at = int16_t(wp);
        Item it;
        const char* t = static_cast<const char*>(lparam_pointer(lp));
        it.text = t ? t : "";
        if (at < 0 || at > int(l.items.size())) at = int(l.items.size());
        l.items.insert(l.items.begin() + at, it);
        if (l.sel >= at) ++l.sel;
        update_scroll(h);
        InvalidateRect(h, nullptr, FALSE);
        return at;
    }
    case LB_DELETESTRING: {
        ListState& l = lists()[h];
        int i = int16_t(wp);
        if (i < 0 || i >= int(l.items.size())) return LB_ERR;
        l.items.erase(l.items.begin() + i);
        // Deleting the selected item leaves no selection, while deleting one before it moves the
        // index down: with sel 4, removing item 1 makes it 3.
        if (l.sel == i)
            l.sel = -1;
        else if (l.sel > i)
            --l.sel;
        update_scroll(h);
        InvalidateRect(h, nullptr, FALSE);
        return LRESULT(l.items.size());
    }
    case LB_RESETCONTENT: {
        ListState& l = lists()[h];
        l.items.clear();
        l.sel = -1;
        l.top = 0;
        update_scroll(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    }
    case LB_SETCURSEL: {
        int i = int16_t(wp);
        ListState& l = lists()[h];
        // An index of -1 is the regular way to clear the selection and returns 0. Other bad
        // indexes clear it as well but return LB_ERR.
        if (i < 0 || i >= int(l.items.size())) {
            l.sel = -1;
            InvalidateRect(h, nullptr, FALSE);
            return i == -1 ? 0 : LB_ERR;
        }
        select(h, i, false);
        return i;
    }
    case LB_GETCURSEL:
        return lists()[h].sel;
    // Here wParam is the on or off flag and the index is in the low word of lParam. Switching off
    // an item that isn't selected changes nothing.
    case LB_SETSEL: {
        int i = int16_t(LOWORD(DWORD(lp)));
        if (wp)
            select(h, i, false);
        else if (lists()[h].sel == i)
            lists()[h].sel = -1;
        return 0;
    }
    case LB_GETSEL:
        return lists()[h].sel == int16_t(wp) ? 1 : 0;
    case LB_GETTEXT: {
        ListState& l = lists()[h];
        int i = int16_t(wp);
        char* out = static_cast<char*>(lparam_pointer(lp));
        if (i < 0 || i >= int(l.items.size()) || !out) return LB_ERR;
        strcpy(out, l.items[size_t(i)].text.c_str());
        return LRESULT(l.items[size_t(i)].text.size());
    }
    // The length leaves out the ending zero, so a buffer for LB_GETTEXT needs one byte more.
    case LB_GETTEXTLEN: {
        ListState& l = lists()[h];
        int i = int16_t(wp);
        if (i < 0 || i >= int(l.items.size())) return LB_ERR;
        return LRESULT(l.items[size_t(i)].text.size());
    }
    case LB_GETCOUNT:
        return LRESULT(lists()[h].items.size());
    // The search begins behind the index in wParam, so -1 starts it at the first item.
    case LB_FINDSTRING:
        return find_prefix(lists()[h], int16_t(wp), static_cast<const char*>(lparam_pointer(lp)), false);
    case LB_SELECTSTRING: {
        int i = find_prefix(lists()[h], int16_t(wp), static_cast<const char*>(lparam_pointer(lp)), false);
        if (i >= 0) select(h, i, false);
        return i;
    }
    case LB_GETTOPINDEX:
        return lists()[h].top;
    case LB_SETTOPINDEX:
        lists()[h].top = int16_t(wp);
        update_scroll(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case LB_GETITEMDATA: {
        ListState& l = lists()[h];
        int i = int16_t(wp);
        return i >= 0 && i < int(l.items.size()) ? LRESULT(l.items[size_t(i)].data) : LB_ERR;
    }
    case LB_SETITEMDATA: {
        ListState& l = lists()[h];
        int i = int16_t(wp);
        if (i < 0 || i >= int(l.items.size())) return LB_ERR;
        l.items[size_t(i)].data = DWORD(lp);
        return 0;
    }
    default:
        break;
    }
    return DefWindowProc(h, msg, wp, lp);
}

}  // namespace

LRESULT listbox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    // Replaces any state already under this handle. Whoever creates a list must therefore fill in
    // its state after CreateWindow returns, as open_drop does.
    case WM_CREATE:
        lists()[h] = ListState{};
        update_scroll(h);
        return 0;
    case WM_NCDESTROY:
        lists().erase(h);
        return DefWindowProc(h, msg, wp, lp);
    // Claims the erase as done, because paint_list fills the whole client area itself.
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        paint_list(h, hdc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_SIZE:
        update_scroll(h);
        return 0;
    // Without these flags a dialog would use the arrows and letters for moving between its
    // controls.
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_SETFOCUS:
        lists()[h].focus = true;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, LBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        lists()[h].focus = false;
        InvalidateRect(h, nullptr, FALSE);
        notify(h, LBN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
        return list_mouse(h, msg, lp);
    case WM_VSCROLL:
        return list_scroll(h, wp, lp);
    case WM_KEYDOWN:
        return list_key(h, wp);
    // Starts behind the selection, so typing the same letter again steps through the items that
    // begin with it and then wraps. Control characters are ignored.
    case WM_CHAR: {
        ListState& l = lists()[h];
        if (l.items.empty() || wp < 32) return 0;
        char s[2] = {char(wp), 0};
        int i = find_prefix(l, l.sel, s, false);
        if (i >= 0) select(h, i, true);
        return 0;
    }
    default:
        return list_request(h, msg, wp, lp);
    }
}

// ---- COMBOBOX (drop-down list) ------------------------------------------------------------

namespace {

// The wParam is an LBN_ code or one of two private ones: 0x7FFF takes the choice and closes,
// 0x7FFE closes without taking it.
constexpr UINT kDropNotify = WM_USER + 0x7F0;

// The hidden list lives as long as the combo and is the authority on items and choice. The dropped
// list is a copy that exists just while open, so a nonzero dropped also means "open".
struct ComboState {
    HWND list = 0;     // the hidden list that holds the items
    HWND dropped = 0;  // the list shown while dropped down
    bool focus = false;
};
std::map<HWND, ComboState>& combos() {
    static auto* m = new std::map<HWND, ComboState>;
    return *m;
}

void combo_notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent) SendMessage(parent, WM_COMMAND, WPARAM(WORD(GetDlgCtrlID(h))), MAKELONG(WORD(h), code));
}

int combo_box_height() { return HIWORD(GetDialogBaseUnits()) + 6; }

// With take false the hidden list's selection is left as it stands. The owner hears CBN_SELCHANGE
// if the choice differs, and CBN_CLOSEUP after it.
void close_drop(HWND h, bool take) {
    ComboState& c = combos()[h];
    if (!c.dropped) return;
    HWND d = c.dropped;
    // Cleared before the calls below, which can send messages that lead back here; a second close
    // then returns at once.
    c.dropped = 0;
    int sel = int(SendMessage(d, LB_GETCURSEL, 0, 0));
    if (GetCapture() == d) ReleaseCapture();
    DestroyWindow(d);
    int old = int(SendMessage(combos()[h].list, LB_GETCURSEL, 0, 0));
    if (take && sel != old) {
        SendMessage(combos()[h].list, LB_SETCURSEL, WPARAM(sel), 0);
        InvalidateRect(h, nullptr, FALSE);
        combo_notify(h, CBN_SELCHANGE);
    }
    // The owner may have destroyed the combo while handling CBN_SELCHANGE.
    if (IsWindow(h)) {
        SetFocus(h);
        combo_notify(h, CBN_CLOSEUP);
    }
}

void open_drop(HWND h) {
    ComboState& c = combos()[h];
    if (c.dropped) return;
    // Sent before the items are counted, so that an owner can fill the list in answer to it.
    combo_notify(h, CBN_DROPDOWN);
    RECT wr;
    GetWindowRect(h, &wr);
    int n = int(SendMessage(c.list, LB_GETCOUNT, 0, 0));
    int ih = HIWORD(GetDialogBaseUnits());
    // An empty list still gets one row, and more than 8 items get 8 rows and a scroll bar.
    int rows = std::clamp(n, 1, 8);
    DWORD style = WS_POPUP | WS_BORDER | (n > rows ? WS_VSCROLL : 0);
    // Room for every row inside the list's own frame, plus the window's border.
    RECT want = user::rect_of(0, 0, 10, rows * ih + 2);
    AdjustWindowRectEx(&want, style & ~DWORD(WS_VSCROLL), FALSE, WS_EX_TOPMOST);
    int height = want.bottom - want.top;
    int y = wr.top + combo_box_height();
    // Goes above the box when there is no room below. On a screen 480 high, with the box at 400
    // and 22 high, a list of 132 would end at 554, so it starts at 400 - 132 = 268.
    if (y + height > GetSystemMetrics(SM_CYSCREEN)) y = std::max(0, wr.top - height);
    // The popup is owned by the combo's root window, not by the combo, which is why it needs
    // notify_to to find its way back.
    HWND top = h;
    if (Window* w = window_of(h)) top = root_of(w)->self;
    HWND d = CreateWindowEx(WS_EX_TOPMOST, "LISTBOX", "", style, wr.left, int16_t(y), int16_t(wr.right - wr.left),
                            int16_t(height), top, 0, 0, nullptr);
    if (!d) return;
    // Set after creation because WM_CREATE resets the list's state.
    lists()[d].notify_to = h;
    ListState& src = lists()[c.list];
    lists()[d].items = src.items;
    lists()[d].sel = src.sel;
    // make_visible does nothing for a selection of -1, so the scroll range is set up separately
    // first.
    update_scroll(d);
    make_visible(d, src.sel);
    combos()[h].dropped = d;
    // Shown without activation, so the focus and the keys stay with the combo box.
    ShowWindow(d, SW_SHOWNA);
    // The capture brings clicks outside the list to list_mouse, which closes it on them.
    SetCapture(d);
    lists()[d].tracking = false;
}

void paint_combo(HWND h, HDC hdc) {
    ComboState& c = combos()[h];
    RECT cr;
    GetClientRect(h, &cr);
    RECT box = user::rect_of(0, 0, cr.right, std::min<int>(cr.bottom, combo_box_height()));
    user::fill(hdc, cr, user::sys_color(COLOR_WINDOW));
    HBRUSH fr = CreateSolidBrush(user::sys_color(COLOR_WINDOWFRAME));
    FrameRect(hdc, &box, fr);
    DeleteObject(fr);
    int bw = GetSystemMetrics(SM_CXVSCROLL);
    RECT btn = user::rect_of(box.right - bw, box.top + 1, box.right - 1, box.bottom - 1);
    user::frame3d(hdc, btn, c.dropped != 0);
    int cx = (btn.left + btn.right) / 2, cy = (btn.top + btn.bottom) / 2;
    // The arrow is four one-pixel rows, 7, 5, 3 and 1 wide, centred on cx.
    for (int i = 0; i < 4; ++i)
        user::fill(hdc, user::rect_of(cx - 3 + i, cy - 1 + i, cx + 4 - i, cy + i), user::sys_color(COLOR_BTNTEXT));
    int sel = int(SendMessage(c.list, LB_GETCURSEL, 0, 0));
    RECT t = user::rect_of(box.left + 1, box.top + 1, btn.left - 1, box.bottom - 1);
    if (sel >= 0) {
        const std::string& s = lists()[c.list].items[size_t(sel)].text;
        if (c.focus) user::fill(hdc, t, user::sys_color(COLOR_HIGHLIGHT));
        user::draw_text_in(hdc, s, user::offset_rect(t, 2, 0), DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                           user::sys_color(c.focus ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT), false);
    }
    if (c.focus) DrawFocusRect(hdc, &t);
}

// Gives 0 for messages that have no list box counterpart, and combobox_proc then falls through to
// DefWindowProc.
UINT to_list(UINT msg) {
    switch (msg) {
    case CB_ADDSTRING:
        return LB_ADDSTRING;
    case CB_DELETESTRING:
        return LB_DELETESTRING;
    case CB_GETCOUNT:
        return LB_GETCOUNT;
    case CB_GETCURSEL:
        return LB_GETCURSEL;
    case CB_GETLBTEXT:
        return LB_GETTEXT;
    case CB_GETLBTEXTLEN:
        return LB_GETTEXTLEN;
    case CB_INSERTSTRING:
        return LB_INSERTSTRING;
    case CB_RESETCONTENT:
        return LB_RESETCONTENT;
    case CB_FINDSTRING:
        return LB_FINDSTRING;
    case CB_SELECTSTRING:
        return LB_SELECTSTRING;
    case CB_SETCURSEL:
        return LB_SETCURSEL;
    case CB_GETITEMDATA:
        return LB_GETITEMDATA;
    case CB_SETITEMDATA:
        return LB_SETITEMDATA;
    default:
        return 0;
    }
}

}  // namespace

namespace {

// The hidden list that holds the items, and the box cut to its closed height.
LRESULT combo_create(HWND h) {
    ComboState c;
    DWORD s = DWORD(GetWindowLong(h, GWL_STYLE));
    // Created without WS_VISIBLE and without LBS_NOTIFY, so it is neither seen nor heard; the
    // combo compares selections to learn of a change and sends the CBN_ codes itself.
    c.list =
        CreateWindow("LISTBOX", "", WS_CHILD | ((s & CBS_SORT) ? LBS_SORT : 0), 0, 0, 0, 0, h, HMENU(1000), 0, nullptr);
    combos()[h] = c;
    // The height given is that of the box with its list dropped: the
    // window itself is the closed box, so clicks below it reach what is there.
    RECT wr, cr;
    GetWindowRect(h, &wr);
    GetClientRect(h, &cr);
    // The border's share of the height, added back below because SetWindowPos takes the size of
    // the whole window.
    int frame = (wr.bottom - wr.top) - cr.bottom;
    if (cr.bottom > combo_box_height())
        SetWindowPos(h, 0, 0, 0, int16_t(wr.right - wr.left), int16_t(combo_box_height() + frame),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return 0;
}

// Keys: while dropped they go to the list, the box showing each choice at
// once; closed, Alt+Down or F4 drops the list and the arrows, Home and End
// change the choice in place.
LRESULT combo_key(HWND h, WPARAM wp, LPARAM lp) {
    ComboState& c = combos()[h];
    if (c.dropped) {
        // Arrowing through the dropped list shows each choice in the box at once.
        HWND d = c.dropped;
        SendMessage(d, WM_KEYDOWN, wp, lp);
        // Enter and Esc make the list close itself, and d is then a destroyed window that can't be
        // asked for its selection.
        if (combos()[h].dropped == d) {
            int now = int(SendMessage(d, LB_GETCURSEL, 0, 0));
            if (now >= 0 && now != int(SendMessage(c.list, LB_GETCURSEL, 0, 0))) {
                SendMessage(c.list, LB_SETCURSEL, WPARAM(now), 0);
                InvalidateRect(h, nullptr, FALSE);
                combo_notify(h, CBN_SELCHANGE);
            }
        }
        return 0;
    }
    if ((wp == VK_DOWN && GetKeyState(VK_MENU) < 0) || wp == VK_F4) {
        open_drop(h);
        return 0;
    }
    int n = int(SendMessage(c.list, LB_GETCOUNT, 0, 0));
    int sel = int(SendMessage(c.list, LB_GETCURSEL, 0, 0));
    int i = sel;
    if (wp == VK_UP || wp == VK_LEFT)
        i = std::max(0, sel - 1);
    else if (wp == VK_DOWN || wp == VK_RIGHT)
        i = std::min(n - 1, sel + 1);
    else if (wp == VK_HOME)
        i = 0;
    else if (wp == VK_END)
        i = n - 1;
    // In an empty list Up gives max(0, -2) = 0 and End gives -1, so both tests are needed. With
    // nothing selected, Down gives 0 and takes the first item.
    if (n > 0 && i != sel && i >= 0) {
        SendMessage(c.list, LB_SETCURSEL, WPARAM(i), 0);
        InvalidateRect(h, nullptr, FALSE);
        combo_notify(h, CBN_SELCHANGE);
    }
    return 0;
}

// The box's text is its chosen item's.
LRESULT combo_get_text(HWND h, WPARAM wp, LPARAM lp) {
    ComboState& c = combos()[h];
    char* out = static_cast<char*>(lparam_pointer(lp));
    if (!out || wp == 0) return 0;
    int sel = int(SendMessage(c.list, LB_GETCURSEL, 0, 0));
    std::string s = sel >= 0 ? lists()[c.list].items[size_t(sel)].text : std::string();
    // The size in wParam includes the ending zero: with 5, "Hello" is cut to "Hell" and 4 is
    // returned.
    size_t n = std::min<size_t>(s.size(), size_t(wp) - 1);
    memcpy(out, s.data(), n);
    out[n] = 0;
    return LRESULT(n);
}

}  // namespace

LRESULT combobox_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_NCCREATE:
        // A combo box's scroll bar styles are its drop-down list's; the box has none.
        SetWindowLong(h, GWL_STYLE, GetWindowLong(h, GWL_STYLE) & ~LONG(WS_VSCROLL | WS_HSCROLL));
        return DefWindowProc(h, msg, wp, lp);
    case WM_CREATE:
        return combo_create(h);
    case WM_NCDESTROY:
        combos().erase(h);
        return DefWindowProc(h, msg, wp, lp);
    // The dropped list is no child of the combo and wouldn't go with it, so it is destroyed here,
    // while the state that names it still exists.
    case WM_DESTROY:
        if (combos()[h].dropped) {
            DestroyWindow(combos()[h].dropped);
            combos()[h].dropped = 0;
        }
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        paint_combo(h, hdc);
        EndPaint(h, &ps);
        return 0;
    }
    case WM_GETDLGCODE:
        // While dropped, Enter and Esc close the list instead of ending the dialog.
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (combos()[h].dropped ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
        combos()[h].focus = true;
        InvalidateRect(h, nullptr, FALSE);
        combo_notify(h, CBN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        combos()[h].focus = false;
        InvalidateRect(h, nullptr, FALSE);
        combo_notify(h, CBN_KILLFOCUS);
        return 0;
    case WM_LBUTTONDOWN:
        if (GetFocus() != h) SetFocus(h);
        if (combos()[h].dropped)
            close_drop(h, false);
        else
            open_drop(h);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_KEYDOWN:
        return combo_key(h, wp, lp);
    // Alt with an arrow key arrives as a system key. Here either arrow opens the list, or closes
    // it and takes the choice; other system keys go on to DefWindowProc.
    case WM_SYSKEYDOWN:
        if (wp == VK_DOWN || wp == VK_UP) {
            if (combos()[h].dropped)
                close_drop(h, true);
            else
                open_drop(h);
            return 0;
        }
        break;
    case WM_CHAR: {
        ComboState& c = combos()[h];
        if (c.dropped) return SendMessage(c.dropped, WM_CHAR, wp, lp);
        // While closed, the hidden list does the letter search, and comparing its selection before
        // and after shows whether to repaint and report.
        int old = int(SendMessage(c.list, LB_GETCURSEL, 0, 0));
        SendMessage(c.list, WM_CHAR, wp, lp);
        if (int(SendMessage(c.list, LB_GETCURSEL, 0, 0)) != old) {
            InvalidateRect(h, nullptr, FALSE);
            combo_notify(h, CBN_SELCHANGE);
        }
        return 0;
    }
    // Other codes, such as LBN_SELCHANGE during a drag, are ignored, so the box keeps its old
    // choice until the mouse is released.
    case kDropNotify:
        if (wp == 0x7FFF)
            close_drop(h, true);
        else if (wp == 0x7FFE || wp == LBN_KILLFOCUS)
            close_drop(h, false);
        return 0;
    case CB_SHOWDROPDOWN:
        if (wp)
            open_drop(h);
        else
            close_drop(h, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return combos()[h].dropped != 0;
    // A drop-down list has no edit field, so these are accepted without effect.
    case CB_LIMITTEXT:
    case CB_SETEDITSEL:
        return TRUE;
    case CB_GETEDITSEL:
        return 0;
    case WM_GETTEXT:
        return combo_get_text(h, wp, lp);
    default:
        break;
    }
    if (UINT lm = to_list(msg)) {
        LRESULT r = SendMessage(combos()[h].list, lm, wp, lp);
        // These can change the text in the box. Adding or inserting items may shift the chosen
        // index but not its text, so no repaint is needed.
        if (msg == CB_SETCURSEL || msg == CB_SELECTSTRING || msg == CB_RESETCONTENT || msg == CB_DELETESTRING)
            InvalidateRect(h, nullptr, FALSE);
        return r;
    }
    return DefWindowProc(h, msg, wp, lp);
}

}  // namespace user
