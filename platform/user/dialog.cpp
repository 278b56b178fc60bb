// The dialog manager: dialogs made from resource templates (laid out in
// dialog units of the system font), the dialog window class and its default
// procedure, keyboard handling (Tab, Shift+Tab, arrows in a group, Enter for
// the default button, Esc for Cancel), modal loops and the Dlg* helpers.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "user_dialogs.h"
#include "user_internal.h"

namespace {

// What the manager remembers about one dialog window, keyed by its handle. The entry is made in
// create_from_template after the window exists and goes at WM_NCDESTROY or at the end of the modal
// loop. EndDialog sets `ended` and `result`, which the modal loop polls; `last_focus` is the
// control that gets the focus back when the dialog is activated again.
struct DialogState {
    DLGPROC proc = nullptr;
    bool modal = false;
    bool ended = false;
    int16_t result = 0;
    int16_t def_id = IDOK;
    HWND last_focus = 0;
};

// Allocated once and never freed, so no destructor runs at exit. Map nodes don't move, so a
// reference to one entry stays valid while nested dialogs add and remove theirs.
std::map<HWND, DialogState>& dialogs() {
    static auto* m = new std::map<HWND, DialogState>;
    return *m;
}
// Null means that the window isn't a dialog or that its state is already gone. Callers look it up
// again after sending messages, since a handler may have destroyed the dialog.
DialogState* state_of(HWND h) {
    auto it = dialogs().find(h);
    return it == dialogs().end() ? nullptr : &it->second;
}

user::ModalDialogHook g_modal_hook = nullptr;
// Scripted actions not used yet: a press that opens a nested dialog leaves the
// rest of the queue to that dialog.
std::deque<user::DialogAction>& pending_actions() {
    static auto* q = new std::deque<user::DialogAction>;
    return *q;
}

const char kDialogClass[] = "#32770";

bool is_class(HWND h, const char* name) {
    char buf[32];
    return GetClassName(h, buf, sizeof buf) > 0 && strcasecmp(buf, name) == 0;
}

UINT dlg_code(HWND h) { return h ? UINT(SendMessage(h, WM_GETDLGCODE, 0, 0)) : 0; }

// The low four bits of a button's style hold its type, so they are compared as a number and not
// tested as flags.
bool push_button(HWND h) {
    if (!is_class(h, "BUTTON")) return false;
    DWORD t = DWORD(GetWindowLong(h, GWL_STYLE)) & 0x0F;
    return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}

bool can_focus(HWND h) {
    DWORD s = DWORD(GetWindowLong(h, GWL_STYLE));
    return (s & WS_VISIBLE) && !(s & WS_DISABLED);
}

// Direct children of the dialog in creation (tab) order.
std::vector<HWND> controls_of(HWND dlg) {
    std::vector<HWND> v;
    for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) v.push_back(c);
    // GW_CHILD walks the z-order, top first; controls are created in tab order,
    // each placed below the previous one, so this is creation order. Windows
    // created later on top would come first: sort by creation order instead.
    std::stable_sort(v.begin(), v.end(), [](HWND a, HWND b) {
        user::Window* wa = user::window_of(a);
        user::Window* wb = user::window_of(b);
        return wa && wb && wa->order < wb->order;
    });
    return v;
}

// Climbs from a nested window, such as the edit inside a combo box, to the direct child of the
// dialog that holds it. Gives 0 for the dialog itself and for windows outside it.
HWND control_of(HWND dlg, HWND h) {
    while (h && GetParent(h) && GetParent(h) != dlg) h = GetParent(h);
    return h && GetParent(h) == dlg ? h : 0;
}

// The id travels as an unsigned word, so -1 arrives as 65535 and the receiver has to cast it back
// to int16_t. The control's handle is the low word of lParam and the notification code the high
// word.
void send_command(HWND dlg, int16_t id, HWND ctl, WORD code) {
    SendMessage(dlg, WM_COMMAND, WPARAM(WORD(id)), MAKELONG(WORD(ctl), code));
}

void focus_control(HWND dlg, HWND ctl) {
    if (!ctl) return;
    // Entering a field selects its whole text, so typing replaces it. The start is in the low word
    // and the end in the high word; the edit control cuts 32767 down to its text length.
    if (dlg_code(ctl) & DLGC_HASSETSEL) SendMessage(ctl, EM_SETSEL, 0, MAKELONG(0, 32767));
    SetFocus(ctl);
    // Looked up after SetFocus, because the focus messages run handlers that may remove the state.
    if (DialogState* st = state_of(dlg)) st->last_focus = ctl;
}

// Enter: the focused push button, else the default button (or IDOK).
void press_default(HWND dlg) {
    HWND f = GetFocus();
    HWND ctl = control_of(dlg, f);
    if (ctl && push_button(ctl) && can_focus(ctl)) {
        send_command(dlg, int16_t(GetDlgCtrlID(ctl)), ctl, BN_CLICKED);
        return;
    }
    // A missing default button still sends its command, with a control handle of 0, so a dialog
    // without an OK button can react to Enter. A button that exists but is disabled beeps instead.
    DialogState* st = state_of(dlg);
    int16_t id = st ? st->def_id : IDOK;
    HWND b = GetDlgItem(dlg, id);
    if (b && !IsWindowEnabled(b)) {
        MessageBeep(0);
        return;
    }
    send_command(dlg, id, b, BN_CLICKED);
}

void press_cancel(HWND dlg) {
    HWND b = GetDlgItem(dlg, IDCANCEL);
    if (b && !IsWindowEnabled(b)) {
        MessageBeep(0);
        return;
    }
    send_command(dlg, IDCANCEL, b, BN_CLICKED);
}

// What a dialog does with a message that its own procedure left unhandled; DefDlgProc calls it
// last. Closing doesn't destroy anything here: WM_CLOSE becomes an IDCANCEL command, and the
// dialog procedure decides whether to call EndDialog.
LRESULT default_dialog(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    DialogState* st = state_of(dlg);
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT c;
        GetClientRect(dlg, &c);
        user::fill(HDC(wp), c, user::sys_color(COLOR_WINDOW));
        return 1;
    }
    case WM_CLOSE:
        press_cancel(dlg);
        return 0;
    case WM_SETFOCUS:
        // The dialog window passes the focus on: to the control that had it last if that is still
        // a child, else to the first tab stop.
        if (st && st->last_focus && IsWindow(st->last_focus) && IsChild(dlg, st->last_focus))
            SetFocus(st->last_focus);
        else
            focus_control(dlg, GetNextDlgTabItem(dlg, 0, FALSE));
        return 0;
    case WM_ACTIVATE:
        // On deactivation the focus is still inside the dialog, so this is the moment to remember
        // it. control_of stores the direct child and not a window nested in it.
        if (LOWORD(wp) == WA_INACTIVE && st) {
            HWND f = GetFocus();
            if (f && IsChild(dlg, f)) st->last_focus = control_of(dlg, f);
        }
        return DefWindowProc(dlg, msg, wp, lp);
    case DM_GETDEFID:
        return st ? MAKELONG(WORD(st->def_id), DC_HASDEFID) : 0;
    case DM_SETDEFID:
        if (st) {
            // The old button has to be found before def_id is overwritten. It is drawn as plain
            // first and the new one as default second, so setting the same id twice leaves that
            // button marked as default.
            HWND old = GetDlgItem(dlg, st->def_id);
            if (old && push_button(old)) SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
            st->def_id = int16_t(wp);
            HWND now = GetDlgItem(dlg, st->def_id);
            if (now && push_button(now)) SendMessage(now, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        }
        return TRUE;
    case WM_NEXTDLGCTL: {
        // With a nonzero low word in lParam, wParam is the handle of the control to go to.
        // Otherwise wParam is a direction: 0 for the next tab stop, nonzero for the previous one.
        HWND to = LOWORD(lp) ? HWND(wp) : GetNextDlgTabItem(dlg, GetFocus(), wp != 0);
        focus_control(dlg, to);
        return 0;
    }
    case WM_COMMAND:
        return 0;
    default:
        return DefWindowProc(dlg, msg, wp, lp);
    }
}

LRESULT dialog_window_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) { return DefDlgProc(dlg, msg, wp, lp); }

LPCSTR control_class(const char* name) {
    // Template class names are the standard ones or a registered class.
    return name && *name ? name : "STATIC";
}

// Four horizontal units make one average character width and eight vertical units one character
// height. With base units of 8 by 16, a width of 50 gives 50 * 8 / 4 = 100 pixels and a height of
// 14 gives 14 * 16 / 8 = 28. Fractions are dropped.
int16_t dlu_x(int v, int bx) { return int16_t(v * bx / 4); }
int16_t dlu_y(int v, int by) { return int16_t(v * by / 8); }

// Builds the dialog window and its controls, sends WM_INITDIALOG and returns the handle, or 0 if
// there is no template, the window can't be created or a handler destroyed it on the way. The
// modal and modeless entry points both come through here; the modal loop itself is
// run_modal_dialog.
HWND create_from_template(HINSTANCE inst, const user::DialogTemplate* t, HWND owner, DLGPROC proc, LPARAM param,
                          bool modal) {
    if (!t) return 0;
    user::register_dialog_classes();
    LONG base = GetDialogBaseUnits();
    int bx = LOWORD(base), by = HIWORD(base);
    // The window is created hidden, so the user doesn't see controls appear one by one or change
    // during WM_INITDIALOG. The template's own WS_VISIBLE is looked at again at the end.
    DWORD style = t->style & ~WS_VISIBLE;
    if (!(style & WS_CHILD)) style |= WS_POPUP;
    DWORD ex = (t->style & DS_MODALFRAME) ? WS_EX_DLGMODALFRAME : 0;
    // The template gives the client size. AdjustWindowRectEx grows the rectangle by the frame,
    // caption and menu, which makes left and top negative or zero.
    RECT r = user::rect_of(0, 0, dlu_x(t->cx, bx), dlu_y(t->cy, by));
    bool has_menu = t->menu && *t->menu;
    AdjustWindowRectEx(&r, style, has_menu, ex);
    int w = r.right - r.left, h = r.bottom - r.top;
    // Positions are relative to the owner's client area unless DS_ABSALIGN.
    POINT org{0, 0};
    HWND top_owner = owner;
    if (owner && !(t->style & DS_ABSALIGN) && !(style & WS_CHILD)) ClientToScreen(owner, &org);
    // A popup is owned by a top-level window, so an owner that is itself a child is replaced by
    // its root. The position was already taken from the owner that was passed in.
    if (owner && !(style & WS_CHILD))
        if (user::Window* o = user::window_of(owner)) top_owner = user::root_of(o)->self;
    // Adding the negative r.left and r.top moves the frame outwards, so that the client area and
    // not the frame starts at the template's position. At 8 pixels per base unit, x = 20 is 40
    // pixels; with r.left = -3 the window starts at 37.
    int x = org.x + dlu_x(t->x, bx) + r.left, y = org.y + dlu_y(t->y, by) + r.top;
    if (!(style & WS_CHILD)) {
        // Keep the whole dialog on the screen.
        int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
        // On a screen 640 wide, a dialog 300 wide asked for at 500 moves to 340. If it is wider
        // than the screen, sw - w is negative and the outer max puts it at 0, so the left edge and
        // the caption's start stay visible.
        x = std::max(0, std::min(x, sw - w));
        y = std::max(0, std::min(y, sh - h));
    }
    LPCSTR cls = t->class_name && *t->class_name ? t->class_name : kDialogClass;
    HMENU menu = has_menu ? LoadMenu(inst, t->menu) : 0;
    HWND dlg = CreateWindowEx(ex, cls, t->caption ? t->caption : "", style, int16_t(x), int16_t(y), int16_t(w),
                              int16_t(h), (style & WS_CHILD) ? owner : top_owner, menu, inst, nullptr);
    if (!dlg) return 0;
    // The state exists only from here on, so the dialog procedure doesn't see messages sent during
    // CreateWindowEx above. It can see messages sent while the controls are created below, which
    // is before WM_INITDIALOG.
    DialogState& st = dialogs()[dlg];
    // Clears whatever an earlier window with the same handle value may have left.
    st = DialogState{};
    st.proc = proc;
    st.modal = modal;
    // Finds the default button before any control exists, so DM_GETDEFID already answers correctly
    // while they are created. If several items have the default style the last one counts; with
    // none, def_id stays IDOK.
    for (int i = 0; i < t->item_count; ++i) {
        const user::DialogItemTemplate& it = t->items[i];
        if (it.class_name && strcasecmp(it.class_name, "BUTTON") == 0 && (it.style & 0x0F) == BS_DEFPUSHBUTTON)
            st.def_id = it.id;
    }
    for (int i = 0; i < t->item_count; ++i) {
        const user::DialogItemTemplate& it = t->items[i];
        DWORD cs = it.style | WS_CHILD;
        const char* text = it.text ? it.text : "";
        // For an icon the item's text names a resource and isn't shown, so the control is created
        // with empty text and gets the icon by message.
        bool icon = it.class_name && strcasecmp(it.class_name, "STATIC") == 0 && (it.style & 0x0F) == SS_ICON;
        HWND c = CreateWindowEx(0, control_class(it.class_name), icon ? "" : text, cs, dlu_x(it.x, bx), dlu_y(it.y, by),
                                dlu_x(it.cx, bx), dlu_y(it.cy, by), dlg, HMENU(WORD(it.id)), inst, nullptr);
        if (c && icon && *text) {
            // A text such as "#101" means the resource with number 101; anything else is a
            // resource name.
            HICON ic = LoadIcon(inst, text[0] == '#' ? MAKEINTRESOURCE(atoi(text + 1)) : text);
            if (!ic) ic = LoadIcon(0, IDI_APPLICATION);
            SendMessage(c, STM_SETICON, WPARAM(ic), 0);
        }
    }
    // A handler that ran during creation may have destroyed the dialog. The same check follows
    // WM_INITDIALOG, and DialogBoxIndirectParam turns the 0 into -1.
    if (!IsWindow(dlg)) return 0;
    HWND first = GetNextDlgTabItem(dlg, 0, FALSE);
    LRESULT want_focus = SendMessage(dlg, WM_INITDIALOG, WPARAM(first), param);
    if (!IsWindow(dlg)) return 0;
    if (want_focus)
        focus_control(dlg, GetNextDlgTabItem(dlg, 0, FALSE));
    else if (DialogState* s2 = state_of(dlg))
        s2->last_focus = GetFocus() && IsChild(dlg, GetFocus()) ? GetFocus() : 0;
    // A modeless dialog without WS_VISIBLE stays hidden until its owner shows it. A modal one is
    // shown by run_modal_dialog in either case.
    if (t->style & WS_VISIBLE) ShowWindow(dlg, SW_SHOW);
    return dlg;
}

// `dialog-text ID "TEXT"`, with ` sel=START,END focus=0|1` for an edit.
bool log_control_text(HWND dlg, int16_t id, std::string* reason) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) return *reason = "no control " + std::to_string(id), false;
    // One byte more than the length for the terminating zero; the resize then cuts the string to
    // the count that was copied. The size passed is held to 32767, the largest int16_t.
    std::string text(size_t(GetWindowTextLength(c)) + 1, '\0');
    text.resize(size_t(GetWindowText(c, text.data(), int16_t(std::min<size_t>(text.size(), 32767)))));
    // A drop-down list shows its selected item.
    if (is_class(c, "COMBOBOX") && text.empty()) {
        const LRESULT sel = SendMessage(c, CB_GETCURSEL, 0, 0);
        // Without a selection CB_GETCURSEL is negative, n becomes -1 and the text stays empty.
        const LRESULT n = sel >= 0 ? SendMessage(c, CB_GETLBTEXTLEN, WPARAM(sel), 0) : -1;
        if (n >= 0) {
            text.assign(size_t(n) + 1, '\0');
            SendMessage(c, CB_GETLBTEXT, WPARAM(sel), user::pointer_lparam(text.data()));
            text.resize(strlen(text.c_str()));
        }
    }
    std::string extra;
    if (is_class(c, "EDIT")) {
        DWORD sel = DWORD(SendMessage(c, EM_GETSEL, 0, 0));
        extra = " sel=" + std::to_string(LOWORD(sel)) + "," + std::to_string(HIWORD(sel)) +
                " focus=" + (GetFocus() == c ? "1" : "0");
    }
    user::log_line("dialog-text %d %s%s", int(id), user::quoted(text.c_str()).c_str(), extra.c_str());
    return true;
}

// Runs the scripted actions in order until the queue is empty or the dialog has ended. What is
// left over then stays queued for the next dialog. A failed action is logged and the next one
// still runs.
void apply_pending(HWND dlg) {
    if (user::Host* host = user::host())
        for (user::DialogAction& a : host->take_dialog_actions()) pending_actions().push_back(std::move(a));
    while (!pending_actions().empty()) {
        // Looked up on every round, because the action before may have ended or destroyed the
        // dialog.
        DialogState* st = state_of(dlg);
        if (!st || st->ended || !IsWindow(dlg)) return;
        user::DialogAction a = pending_actions().front();
        // Taken off the queue before it runs: a press can open a nested dialog, which works on the
        // same queue and would otherwise repeat this press.
        pending_actions().pop_front();
        std::string reason;
        bool ok = true;
        switch (a.kind) {
        case user::DialogAction::Set:
            ok = user::dialog_set_text(dlg, int16_t(a.id), a.text.c_str(), &reason);
            break;
        case user::DialogAction::Scroll:
            ok = user::dialog_scroll(dlg, int16_t(a.id), int16_t(a.pos), &reason);
            break;
        case user::DialogAction::Press:
            ok = user::dialog_press(dlg, int16_t(a.id), &reason);
            break;
        case user::DialogAction::Text:
            ok = log_control_text(dlg, int16_t(a.id), &reason);
            break;
        }
        if (!ok) user::log_line("error 0 %s", user::quoted(reason.c_str()).c_str());
    }
}

}  // namespace

namespace user {

void register_dialog_classes();  // the controls register themselves in their files
void register_control_classes();

void set_modal_dialog_hook(ModalDialogHook hook) { g_modal_hook = hook; }

// Without a host there is nobody to give input, so that counts as automated too. run_modal_dialog
// then posts Esc once the queued actions are used up.
bool dialogs_automated() { return !wm().host || wm().host->scripted(); }

// Takes a press of `id` only if it is the very next action. Any other action at the front stays
// where it is and the answer is false, so the script keeps its order.
bool take_queued_press(int16_t id) {
    if (user::Host* host = user::host())
        for (user::DialogAction& a : host->take_dialog_actions()) pending_actions().push_back(std::move(a));
    if (pending_actions().empty()) return false;
    const user::DialogAction& a = pending_actions().front();
    if (a.kind != user::DialogAction::Press || a.id != id) return false;
    pending_actions().pop_front();
    return true;
}

// Sets a control as a user would. In a list or combo box it selects the matching item, and in
// other controls it replaces the text. On failure it fills `reason` and returns false; the comma
// expressions do both in one statement.
bool dialog_set_text(HWND dlg, int16_t id, const char* text, std::string* reason) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) return *reason = "no control " + std::to_string(id), false;
    if (is_class(c, "COMBOBOX")) {
        // A start index of -1 begins the search at the first item.
        LRESULT i = SendMessage(c, CB_FINDSTRING, WPARAM(-1), pointer_lparam(text));
        if (i == CB_ERR) return *reason = std::string("no item ") + text, false;
        SendMessage(c, CB_SETCURSEL, WPARAM(i), 0);
        // Selecting by message doesn't notify the parent, so the notification that a user's choice
        // would cause is sent by hand.
        send_command(dlg, id, c, CBN_SELCHANGE);
        return true;
    }
    if (is_class(c, "LISTBOX")) {
        LRESULT i = SendMessage(c, LB_FINDSTRING, WPARAM(-1), pointer_lparam(text));
        if (i == LB_ERR) return *reason = std::string("no item ") + text, false;
        SendMessage(c, LB_SETCURSEL, WPARAM(i), 0);
        send_command(dlg, id, c, LBN_SELCHANGE);
        return true;
    }
    SetFocus(c);
    SetWindowText(c, text);
    if (is_class(c, "EDIT")) SendMessage(c, EM_SETSEL, 0, MAKELONG(0, 32767));
    return true;
}

bool dialog_scroll(HWND dlg, int16_t id, int16_t pos, std::string* reason) {
    HWND c = GetDlgItem(dlg, id);
    if (!c || !is_class(c, "SCROLLBAR")) return *reason = "no scroll bar " + std::to_string(id), false;
    // The messages go to the dialog, as a scroll bar sends them to its parent. Nothing here moves
    // the thumb; that is left to the dialog's handler.
    UINT msg = (GetWindowLong(c, GWL_STYLE) & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    // What a drag of the thumb sends: tracking, the final position, the end.
    SendMessage(dlg, msg, SB_THUMBTRACK, MAKELONG(WORD(pos), WORD(c)));
    SendMessage(dlg, msg, SB_THUMBPOSITION, MAKELONG(WORD(pos), WORD(c)));
    SendMessage(dlg, msg, SB_ENDSCROLL, MAKELONG(0, WORD(c)));
    return true;
}

bool dialog_press(HWND dlg, int16_t id, std::string* reason) {
    HWND c = GetDlgItem(dlg, id);
    if (c && !IsWindowEnabled(c)) return *reason = "control " + std::to_string(id) + " is disabled", false;
    // OK and Cancel may be pressed without such a button, as Enter and Esc do it. Other ids need a
    // control.
    if (!c && id != IDOK && id != IDCANCEL) return *reason = "no control " + std::to_string(id), false;
    if (c && is_class(c, "BUTTON")) {
        DWORD t = DWORD(GetWindowLong(c, GWL_STYLE)) & 0x0F;
        // The automatic check boxes and radio buttons change their own state on a click, so they
        // get a real mouse press and release. For other controls the command alone is enough.
        if (t == BS_AUTOCHECKBOX || t == BS_AUTORADIOBUTTON || t == BS_AUTO3STATE) {
            SendMessage(c, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            SendMessage(c, WM_LBUTTONUP, 0, 0);
            return true;
        }
    }
    send_command(dlg, id, c, BN_CLICKED);
    return true;
}

// Shows the dialog, disables its owner and pumps messages until EndDialog was called, the window
// is gone or WM_QUIT arrives. Returns -1 if the window has no dialog state. The window and its
// state are gone when this returns.
int16_t run_modal_dialog(HWND dlg, HWND owner) {
    DialogState* st = state_of(dlg);
    if (!st) return -1;
    st->modal = true;
    HWND owner_top = 0;
    if (Window* o = window_of(owner)) owner_top = root_of(o)->self;
    // Remembered so that an owner that was already disabled, for instance by an outer modal
    // dialog, isn't enabled by this one.
    bool owner_was_enabled = owner_top && IsWindowEnabled(owner_top);
    if (owner_was_enabled) EnableWindow(owner_top, FALSE);
    ShowWindow(dlg, SW_SHOW);
    SetActiveWindow(dlg);
    if (st->last_focus && IsWindow(st->last_focus))
        SetFocus(st->last_focus);
    else
        focus_control(dlg, GetNextDlgTabItem(dlg, 0, FALSE));
    UpdateWindow(dlg);
    flush_screen();
    // An installed hook takes the place of the scripted actions. It runs once, before the message
    // loop.
    if (g_modal_hook) {
        g_modal_hook(dlg);
    } else if (dialogs_automated()) {
        apply_pending(dlg);
        st = state_of(dlg);
        if (st && !st->ended && IsWindow(dlg)) {
            // The queued actions ran out: Esc, as a user giving up would.
            HWND f = GetFocus();
            // Goes through the queue and IsDialogMessage like a real key, so the dialog's own
            // Cancel handling runs. The focused control gets it where there is one, so a control
            // that wants all keys still can take it.
            PostMessage(f && IsChild(dlg, f) ? f : dlg, WM_KEYDOWN, VK_ESCAPE, 1);
        }
    }
    MSG msg;
    bool quit = false;
    // The result if the window was destroyed without EndDialog or the program is quitting.
    int16_t result = IDCANCEL;
    for (;;) {
        st = state_of(dlg);
        if (!st || !IsWindow(dlg)) break;
        // Checked before GetMessage, so a dialog that was ended in WM_INITDIALOG or by a scripted
        // press leaves at once instead of waiting for another message.
        if (st->ended) {
            result = st->result;
            break;
        }
        if (!GetMessage(&msg, 0, 0, 0)) {
            quit = true;
            break;
        }
        if (!IsDialogMessage(dlg, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    char caption[128] = "";
    // Read now, because the log line below is written after the window is destroyed.
    if (IsWindow(dlg)) GetWindowText(dlg, caption, sizeof caption);
    // The owner is enabled before the dialog is destroyed, so that the activation can go back to
    // it and not to some other window.
    if (owner_was_enabled && IsWindow(owner_top)) EnableWindow(owner_top, TRUE);
    if (IsWindow(dlg)) DestroyWindow(dlg);
    dialogs().erase(dlg);
    if (owner_top && IsWindow(owner_top)) SetActiveWindow(owner_top);
    log_line("dialog %s -> %d", quoted(caption).c_str(), int(result));
    // This loop consumed WM_QUIT, so it is posted again with the same exit code to end the outer
    // loops as well.
    if (quit) PostQuitMessage(int16_t(msg.wParam));
    return result;
}

}  // namespace user

using namespace user;

// Returns the pixel size that stands for 4 horizontal and 8 vertical dialog units, width in the
// low word and height in the high word. Measured once from the system font and then cached; 0
// means not measured yet.
LONG GetDialogBaseUnits() {
    static LONG cached = 0;
    if (cached) return cached;
    HDC dc = CreateCompatibleDC(0);
    HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    int bx = 8, by = 16;
    if (GetTextMetrics(dc, &tm)) {
        // The average width of the letters, as Windows measures it.
        static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        DWORD ext = GetTextExtent(dc, kLetters, 52);
        int w = LOWORD(ext);
        // The 52 letters' width over 26 is twice the average, and adding 1 before halving rounds
        // it. For w = 390: 390 / 26 = 15, (15 + 1) / 2 = 8, where the true average is 7.5.
        bx = w > 0 ? (w / 26 + 1) / 2 : tm.tmAveCharWidth;
        by = tm.tmHeight;
        if (bx <= 0) bx = 8;
        if (by <= 0) by = 16;
    }
    // The font has to be selected out again before the DC is deleted.
    SelectObject(dc, old);
    DeleteDC(dc);
    cached = MAKELONG(WORD(bx), WORD(by));
    return cached;
}

// Converts each edge by itself, in place. The window isn't used, since all dialogs share the
// system font's base units.
void MapDialogRect(HWND, RECT* r) {
    if (!r) return;
    LONG b = GetDialogBaseUnits();
    int bx = LOWORD(b), by = HIWORD(b);
    r->left = dlu_x(r->left, bx);
    r->right = dlu_x(r->right, bx);
    r->top = dlu_y(r->top, by);
    r->bottom = dlu_y(r->bottom, by);
}

HWND CreateDialogIndirectParam(HINSTANCE inst, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    return create_from_template(inst, tmpl, owner, proc, param, false);
}

HWND CreateDialogParam(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return CreateDialogIndirectParam(inst, find_dialog(name), owner, proc, param);
}

HWND CreateDialog(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc) {
    return CreateDialogParam(inst, name, owner, proc, 0);
}

int16_t DialogBoxIndirectParam(HINSTANCE inst, const DialogTemplate* tmpl, HWND owner, DLGPROC proc, LPARAM param) {
    HWND dlg = create_from_template(inst, tmpl, owner, proc, param, true);
    // -1 tells the caller that the dialog never ran, as opposed to a result given to EndDialog.
    if (!dlg) return -1;
    return run_modal_dialog(dlg, owner);
}

int16_t DialogBoxParam(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc, LPARAM param) {
    return DialogBoxIndirectParam(inst, find_dialog(name), owner, proc, param);
}

int16_t DialogBox(HINSTANCE inst, LPCSTR name, HWND owner, DLGPROC proc) {
    return DialogBoxParam(inst, name, owner, proc, 0);
}

// Only records the result; the modal loop sees `ended` on its next round and destroys the window.
// So code after this call in the dialog procedure still has a valid window. A second call replaces
// the result. A modeless dialog is hidden, not destroyed.
void EndDialog(HWND dlg, int16_t result) {
    DialogState* st = state_of(dlg);
    if (!st) return;
    st->ended = true;
    st->result = result;
    if (!st->modal) ShowWindow(dlg, SW_HIDE);
}

// Offers each message to the dialog procedure first. A nonzero answer is final and is returned as
// it is; zero passes the message on to the default handling.
LRESULT DefDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    DialogState* st = state_of(dlg);
    if (st && st->proc) {
        BOOL r = st->proc(dlg, msg, wp, lp);
        if (r) {
            if (msg == WM_INITDIALOG || msg == WM_CTLCOLOR || msg == WM_GETDLGCODE) return r;
            return r;
        }
        st = state_of(dlg);
    }
    if (msg == WM_INITDIALOG) return TRUE;
    // The last message a window gets, so its state can go now. Erasing is harmless if the entry is
    // already gone.
    if (msg == WM_NCDESTROY) {
        dialogs().erase(dlg);
        return DefWindowProc(dlg, msg, wp, lp);
    }
    return default_dialog(dlg, msg, wp, lp);
}

namespace {

// The control whose text marks c with '&' ("File &Name:"): a label gives
// the next control that can take the focus, a button itself.
HWND mnemonic_target(HWND dlg, char c) {
    std::vector<HWND> v = controls_of(dlg);
    for (size_t i = 0; i < v.size(); ++i) {
        if (!can_focus(v[i]) && !is_class(v[i], "STATIC")) continue;
        char text[256] = {0};
        GetWindowText(v[i], text, sizeof text);
        // A doubled ampersand is a literal one and is skipped as a pair. In "Save && E&xit" the
        // search passes over "&&" and stops at the one before x.
        const char* amp = text;
        while ((amp = strchr(amp, '&')) && amp[1] == '&') amp += 2;
        if (!amp || toupper(static_cast<unsigned char>(amp[1])) != toupper(static_cast<unsigned char>(c))) continue;
        if (!is_class(v[i], "STATIC")) return v[i];
        // A label can't take the focus itself, so the next control that can gets it. If none
        // follows, the outer loop goes on looking for another match.
        for (size_t j = i + 1; j < v.size(); ++j)
            if (can_focus(v[j]) && !is_class(v[j], "STATIC")) return v[j];
    }
    return 0;
}

}  // namespace

// TRUE means that the message is done with, including its translation and dispatch, so the caller
// must not dispatch it again. FALSE is returned for messages of windows outside the dialog.
BOOL IsDialogMessage(HWND dlg, MSG* msg) {
    if (!msg || !IsWindow(dlg)) return FALSE;
    if (msg->hwnd != dlg && !IsChild(dlg, msg->hwnd)) return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The control that gets the key says which keys it wants for itself. A `break` below
        // leaves the key to the normal dispatch at the end.
        UINT code = dlg_code(msg->hwnd);
        bool shift = GetKeyState(VK_SHIFT) < 0;
        switch (msg->wParam) {
        case VK_TAB:
            if (code & (DLGC_WANTTAB | DLGC_WANTALLKEYS)) break;
            focus_control(dlg, GetNextDlgTabItem(dlg, control_of(dlg, GetFocus()), shift));
            return TRUE;
        case VK_RETURN:
            if (code & DLGC_WANTALLKEYS) break;
            press_default(dlg);
            return TRUE;
        case VK_ESCAPE:
            if (code & DLGC_WANTALLKEYS) break;
            press_cancel(dlg);
            return TRUE;
        case VK_LEFT:
        case VK_RIGHT:
        case VK_UP:
        case VK_DOWN:
            if (code & (DLGC_WANTARROWS | DLGC_WANTALLKEYS)) break;
            {
                HWND ctl = control_of(dlg, GetFocus());
                HWND next = GetNextDlgGroupItem(dlg, ctl, msg->wParam == VK_LEFT || msg->wParam == VK_UP);
                // A group with no other usable control gives back the same one; nothing happens
                // then, but the key still counts as handled.
                if (next && next != ctl) {
                    focus_control(dlg, next);
                    // Moving to a radio button with the arrows also selects it, which a simulated
                    // click does.
                    if (dlg_code(next) & DLGC_RADIOBUTTON)
                        SendMessage(next, WM_LBUTTONDOWN, MK_LBUTTON, 0), SendMessage(next, WM_LBUTTONUP, 0, 0);
                }
            }
            return TRUE;
        default:
            break;
        }
    } else if (msg->message == WM_SYSCHAR) {
        // Alt and a marked letter: to the labelled control, or press the button.
        if (HWND ctl = mnemonic_target(dlg, char(msg->wParam))) {
            focus_control(dlg, ctl);
            if (push_button(ctl)) {
                send_command(dlg, int16_t(GetDlgCtrlID(ctl)), ctl, BN_CLICKED);
            } else if (is_class(ctl, "BUTTON")) {
                SendMessage(ctl, WM_LBUTTONDOWN, MK_LBUTTON, 0);
                SendMessage(ctl, WM_LBUTTONUP, 0, 0);
            }
            return TRUE;
        }
    } else if (msg->message == WM_CHAR) {
        // The characters for Enter, Esc and Tab are dropped unless the control wants all keys,
        // since the dialog acts on the key-down message.
        if (msg->wParam == '\r' || msg->wParam == 27 || msg->wParam == '\t') {
            if (!(dlg_code(msg->hwnd) & DLGC_WANTALLKEYS)) return TRUE;
        }
    }
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

// Walks the controls in creation order, wrapping at the ends, to the next visible, enabled one
// with WS_TABSTOP. If there is none it returns `ctl`, which may be 0.
HWND GetNextDlgTabItem(HWND dlg, HWND ctl, BOOL previous) {
    std::vector<HWND> v = controls_of(dlg);
    if (v.empty()) return 0;
    auto tab = [](HWND h) { return can_focus(h) && (GetWindowLong(h, GWL_STYLE) & WS_TABSTOP); };
    int n = int(v.size());
    int start = -1;
    for (int i = 0; i < n; ++i)
        if (v[size_t(i)] == ctl) start = i;
    for (int k = 1; k <= n; ++k) {
        // Without a start the walk begins at the first or the last control. Else the double modulo
        // keeps the index in range: with n = 4, start = 0 and previous set, k = 1 gives (-1 % 4 +
        // 4) % 4 = 3.
        int i = start < 0 ? (previous ? n - k : k - 1) : ((start + (previous ? -k : k)) % n + n) % n;
        if (tab(v[size_t(i)])) return v[size_t(i)];
    }
    return ctl;
}

HWND GetNextDlgGroupItem(HWND dlg, HWND ctl, BOOL previous) {
    std::vector<HWND> v = controls_of(dlg);
    int n = int(v.size()), at = -1;
    for (int i = 0; i < n; ++i)
        if (v[size_t(i)] == ctl) at = i;
    if (at < 0) return ctl;
    // The group: from the nearest WS_GROUP control at or before `at` to the next one.
    int first = at;
    while (first > 0 && !(GetWindowLong(v[size_t(first)], GWL_STYLE) & WS_GROUP)) --first;
    int last = at;
    while (last + 1 < n && !(GetWindowLong(v[size_t(last) + 1], GWL_STYLE) & WS_GROUP)) ++last;
    int len = last - first + 1;
    for (int k = 1; k < len; ++k) {
        // The same wrap, but inside the group. With first = 2, len = 3, at = 2 and previous set, k
        // = 1 gives 2 + 2 = 4, the group's last control. k stops before len, so `at` itself isn't
        // tried.
        int i = first + ((at - first + (previous ? -k : k)) % len + len) % len;
        if (can_focus(v[size_t(i)])) return v[size_t(i)];
    }
    return ctl;
}

void SetDlgItemText(HWND dlg, int16_t id, LPCSTR text) {
    if (HWND c = GetDlgItem(dlg, id)) SetWindowText(c, text);
}

int16_t GetDlgItemText(HWND dlg, int16_t id, LPSTR out, int16_t size) {
    HWND c = GetDlgItem(dlg, id);
    if (!c) {
        // A missing control leaves an empty string and not an unset buffer; GetDlgItemInt relies
        // on this.
        if (out && size > 0) out[0] = 0;
        return 0;
    }
    return GetWindowText(c, out, size);
}

void SetDlgItemInt(HWND dlg, int16_t id, UINT value, BOOL is_signed) {
    char buf[16];
    // The value counts as 16 bits: 65535 is written as "-1" when signed and as "65535" otherwise.
    if (is_signed)
        snprintf(buf, sizeof buf, "%d", int(int16_t(value)));
    else
        snprintf(buf, sizeof buf, "%u", unsigned(WORD(value)));
    SetDlgItemText(dlg, id, buf);
}

// Reads a 16-bit number with optional spaces around it and, if signed, a minus sign. Failure gives
// 0, so only `translated` tells a bad text from a real zero. "-5" read as signed comes back as
// 65531, the same 16 bits.
UINT GetDlgItemInt(HWND dlg, int16_t id, BOOL* translated, BOOL is_signed) {
    char buf[32];
    GetDlgItemText(dlg, id, buf, sizeof buf);
    const char* p = buf;
    while (*p == ' ') ++p;
    bool neg = false;
    if (is_signed && *p == '-') neg = true, ++p;
    long v = 0;
    // At least one digit is needed, so an empty text or a lone "-" fails. Anything but spaces
    // after the digits fails as well.
    bool ok = *p >= '0' && *p <= '9';
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > 65535) ok = false;
    }
    while (*p == ' ') ++p;
    if (*p) ok = false;
    if (neg) v = -v;
    // 40000 is accepted as unsigned but not as signed.
    if (is_signed && (v < -32768 || v > 32767)) ok = false;
    if (translated) *translated = ok;
    return ok ? UINT(WORD(v)) : 0;
}

LRESULT SendDlgItemMessage(HWND dlg, int16_t id, UINT msg, WPARAM wp, LPARAM lp) {
    HWND c = GetDlgItem(dlg, id);
    return c ? SendMessage(c, msg, wp, lp) : 0;
}

void CheckDlgButton(HWND dlg, int16_t id, UINT check) { SendDlgItemMessage(dlg, id, BM_SETCHECK, check, 0); }

UINT IsDlgButtonChecked(HWND dlg, int16_t id) { return UINT(SendDlgItemMessage(dlg, id, BM_GETCHECK, 0, 0)); }

void CheckRadioButton(HWND dlg, int16_t first, int16_t last, int16_t check) {
    // Ids in the range that have no control are passed over, because SendDlgItemMessage ignores
    // them.
    for (int16_t id = first; id <= last; ++id) CheckDlgButton(dlg, id, id == check ? 1 : 0);
}

namespace user {

void register_dialog_classes() {
    WNDCLASS wc{};
    // This runs for every dialog created, so the class is registered only if it isn't there yet.
    if (!GetClassInfo(0, kDialogClass, &wc)) {
        wc = WNDCLASS{};
        wc.lpfnWndProc = dialog_window_proc;
        wc.cbWndExtra = 12;
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        wc.lpszClassName = kDialogClass;
        wc.style = CS_GLOBALCLASS;
        RegisterClass(&wc);
    }
    register_control_classes();
}

}  // namespace user
