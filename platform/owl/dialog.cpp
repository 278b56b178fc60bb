// Dialog objects (modal and modeless, from resource templates, with transfer
// buffers) and control objects (buttons, statics, edits, scroll bars), made
// in code or bound to a template's control by its id.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "owl.h"

namespace {

// A resource name may be an integer id carried in the pointer itself, with nothing above the low
// 16 bits. Such a value, for example 0x0065, is returned as it is, because reading it as a string
// would fault; real strings are copied to the heap.
LPSTR name_copy(LPCSTR s) {
    if (!s || (uintptr_t(s) >> 16) == 0) return const_cast<LPSTR>(s);
    size_t n = strlen(s) + 1;
    LPSTR p = static_cast<LPSTR>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}
// Uses the same test as name_copy(), so an integer id is never passed to free().
void name_free(LPSTR s) {
    if (s && (uintptr_t(s) >> 16) != 0) free(s);
}

}  // namespace

// ---- TDialog ------------------------------------------------------------------------------------

DEFINE_RESPONSE_TABLE(TDialog, TWindowsObject)
EV_MESSAGE(WM_INITDIALOG, WMInitDialog), EV_MESSAGE(WM_HSCROLL, WMHScroll), EV_MESSAGE(WM_VSCROLL, WMVScroll),
    EV_MESSAGE(WM_CLOSE, WMClose), EV_MESSAGE(WM_NCDESTROY, WMNCDestroy), EV_CHILD(IDOK, Ok),
    EV_CHILD(IDCANCEL, Cancel), EV_COMMAND(IDOK, Ok), EV_COMMAND(IDCANCEL, Cancel), END_RESPONSE_TABLE;

TDialog::TDialog(TWindowsObject* AParent, LPCSTR AName) : TWindowsObject(AParent) {
    Attr.Name = name_copy(AName);
    // Dialogs are made on demand (Execute or Create), not with their parent.
    SetFlags(WB_AUTOCREATE, FALSE);
}

TDialog::~TDialog() {
    if (HWindow && IsWindow(HWindow)) {
        HWND h = HWindow;
        // The link is cut before DestroyWindow(), so the messages sent during destruction find no
        // object in StdDlgProc() instead of one that is half destroyed. A modal window is not
        // destroyed here, since DialogBoxParam() owns its lifetime.
        user::set_window_object(h, nullptr);
        HWindow = 0;
        if (!IsModal) DestroyWindow(h);
    }
    name_free(Attr.Name);
    Attr.Name = nullptr;
}

LPSTR TDialog::GetClassName() { return const_cast<LPSTR>("#32770"); }

void TDialog::GetWindowClass(WNDCLASS& wc) {
    TWindowsObject::GetWindowClass(wc);
    // The window procedure stays DefDlgProc, which calls the dialog procedure; messages reach the
    // object through StdDlgProc(), passed in when the dialog is created.
    wc.lpfnWndProc = DefDlgProc;
    wc.cbWndExtra = 12;
    wc.hIcon = 0;
}

void TDialog::SetupWindow() { TWindowsObject::SetupWindow(); }

// The flag carries the answer: StdDlgProc() reads it after the dispatch and returns FALSE, which
// makes DefDlgProc do its default work.
void TDialog::DefWndProc(RTMessage Msg) {
    // Default processing of a dialog is DefDlgProc's own: the dialog
    // procedure answers FALSE.
    DefaultCalled_ = true;
    Msg.Result = 0;
}

BOOL TWindowsObject::StdDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* obj = static_cast<TWindowsObject*>(user::window_object(hwnd));
    // The first message for a window without an object binds it to the dialog being created. This
    // cannot wait for WM_INITDIALOG, because messages such as WM_SETFONT may arrive earlier.
    // Creating is cleared at once so that no second window can claim the same object.
    if (!obj && Creating) {
        obj = Creating;
        Creating = nullptr;
        obj->HWindow = hwnd;
        user::set_window_object(hwnd, obj);
    }
    if (!obj) return FALSE;
    TMessage m;
    m.Receiver = hwnd;
    // Handlers see 16-bit message numbers and wParam values: a wParam of 0x12345 arrives as
    // 0x2345.
    m.Message = WORD(msg);
    m.WParam = WORD(wParam);
    m.LParam = LONG(lParam);
    // A handler may send another message to the same dialog and re-enter this procedure. Saving
    // and restoring the flag keeps the inner message from changing the outer one's answer.
    bool saved = obj->DefaultCalled_;
    obj->DefaultCalled_ = false;
    obj->DispatchMsg(m);
    bool defaulted = obj->DefaultCalled_;
    obj->DefaultCalled_ = saved;
    if (defaulted) return FALSE;
    // For these messages the dialog procedure's return value is itself the result; for the others
    // TRUE only says that the message was handled.
    if (msg == WM_INITDIALOG || msg == WM_CTLCOLOR || msg == WM_GETDLGCODE) return BOOL(m.Result);
    return TRUE;
}

// A scroll bar control's notification goes to its TScrollBar object (which
// keeps its position for the transfer buffer), then to the dialog's child
// handler for that control's id.
void TDialog::WMHScroll(RTMessage Msg) {
    // The high half of LP holds the control's handle and the low half the thumb position. The
    // handle is zero for a scroll bar that belongs to the dialog's own frame, and the id looked up
    // is then 0.
    HWND ctl = HWND(Msg.LP.Hi);
    if (auto* sb = dynamic_cast<TScrollBar*>(ChildWithHWindow(ctl))) sb->ScrollNotify(Msg.WParam, int16_t(Msg.LP.Lo));
    void (TWindowsObject::*h)(TMessage&) = nullptr;
    int id = ctl ? GetDlgCtrlID(ctl) : 0;
    if (FindHandler(TResponseEntry::Child, UINT(id), &h))
        (this->*h)(Msg);
    else
        DefChildProc(Msg);
}

void TDialog::WMVScroll(RTMessage Msg) { WMHScroll(Msg); }

// The template's controls already exist when this message comes, so SetupWindow() can work with
// them. TRUE lets the system give the focus to the first suitable control.
void TDialog::WMInitDialog(RTMessage Msg) {
    SetupWindow();
    Msg.Result = TRUE;
}

// Closing from the frame counts as Cancel: CanClose() is not asked here and no data are
// transferred.
void TDialog::WMClose(RTMessage Msg) { Cancel(Msg); }

// This is the last message a window receives. Both links are cut, each only if it still joins this
// object and this window, so the object can outlive its window.
void TDialog::WMNCDestroy(RTMessage Msg) {
    if (user::window_object(Msg.Receiver) == this) user::set_window_object(Msg.Receiver, nullptr);
    if (HWindow == Msg.Receiver) HWindow = 0;
    DefWndProc(Msg);
}

int TDialog::Execute() {
    if (Status != 0) return Status;
    user::register_dialog_classes();
    IsModal = TRUE;
    // StdDlgProc() takes the object from here when the window's first message arrives, so this
    // must be set before the call.
    Creating = this;
    int r = DialogBoxParam(GetInstance(), Attr.Name, Parent ? Parent->HWindow : 0, StdDlgProc, Attr.Param);
    // If no message arrived, for example because the template was not found, the pointer is still
    // set and would be bound to the next window without an object.
    if (Creating == this) Creating = nullptr;
    // The modal window is gone once the call returns, so the dialog and its children must drop
    // their handles.
    if (HWindow) DetachWindow();
    for (TWindowsObject* c : ChildList()) c->DetachWindow();
    // A result of -1 is taken as a failed creation. Status keeps the error, so a later Execute()
    // returns it at once.
    if (r == -1) Status = EM_INVALIDWINDOW;
    return r == -1 ? EM_INVALIDWINDOW : r;
}

BOOL TDialog::Create() {
    if (HWindow) return TRUE;
    user::register_dialog_classes();
    IsModal = FALSE;
    Creating = this;
    // The returned handle only tells success from failure here; HWindow was set by StdDlgProc()
    // during the call.
    HWND h = CreateDialogParam(GetInstance(), Attr.Name, Parent ? Parent->HWindow : 0, StdDlgProc, Attr.Param);
    if (Creating == this) Creating = nullptr;
    if (!h) {
        Status = EM_INVALIDWINDOW;
        return FALSE;
    }
    return TRUE;
}

// CanClose() can veto the closing. The transfer comes before CloseWindow(), while the controls
// still exist to be read.
void TDialog::Ok(RTMessage) {
    if (!CanClose()) return;
    TransferData(TF_GETDATA);
    CloseWindow(IDOK);
}

void TDialog::Cancel(RTMessage) { CloseWindow(IDCANCEL); }

// ARetValue becomes the result of Execute() for a modal dialog; a modeless one has no caller
// waiting and ignores it.
void TDialog::CloseWindow(int ARetValue) {
    if (IsModal)
        EndDialog(HWindow, int16_t(ARetValue));
    else
        ShutDownWindow();
}

// Unlike Cancel(), this asks CanClose() and copies the data out, although Execute() still returns
// IDCANCEL.
void TDialog::CloseWindow() {
    if (IsModal) {
        if (CanClose()) {
            TransferData(TF_GETDATA);
            EndDialog(HWindow, IDCANCEL);
        }
    } else {
        TWindowsObject::CloseWindow();
    }
}

void TDialog::ShutDownWindow() {
    if (IsModal)
        EndDialog(HWindow, IDCANCEL);
    else
        TWindowsObject::ShutDownWindow();
}

// A modal dialog must end through EndDialog(), which lets the loop inside DialogBoxParam() finish
// and return to Execute().
void TDialog::Destroy() {
    if (IsModal && HWindow)
        EndDialog(HWindow, IDCANCEL);
    else
        TWindowsObject::Destroy();
}

// ---- TDlgWindow --------------------------------------------------------------------------------

TDlgWindow::TDlgWindow(TWindowsObject* AParent, LPCSTR AName) : TDialog(AParent, AName) {}

LPSTR TDlgWindow::GetClassName() { return const_cast<LPSTR>("OWLDlgWindow"); }

void TDlgWindow::GetWindowClass(WNDCLASS& wc) {
    TDialog::GetWindowClass(wc);
    wc.hIcon = LoadIcon(0, IDI_APPLICATION);
    // A class background may be a system colour index plus one, cast to a brush handle.
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
}

// The class has to be registered first, since a template naming an unknown class cannot be
// created.
int TDlgWindow::Execute() {
    Register();
    return TDialog::Execute();
}

BOOL TDlgWindow::Create() {
    Register();
    return TDialog::Create();
}

// ---- TControl ------------------------------------------------------------------------------------

DEFINE_RESPONSE_TABLE(TControl, TWindow)
EV_MESSAGE(WM_CREATE, WMCreate), EV_MESSAGE(WM_PAINT, WMPaint), EV_MESSAGE(WM_SIZE, WMSize),
    EV_MESSAGE(WM_CLOSE, WMClose), EV_MESSAGE(WM_HSCROLL, WMHScroll),
    EV_MESSAGE(WM_VSCROLL, WMVScroll), END_RESPONSE_TABLE;

TControl::TControl(TWindowsObject* AParent, int AnId, LPCSTR ATitle, int X, int Y, int W, int H)
    : TWindow(AParent, ATitle) {
    Attr.Id = AnId;
    Attr.X = X;
    Attr.Y = Y;
    Attr.W = W;
    Attr.H = H;
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_GROUP | WS_TABSTOP;
}

// Binds to a control that the dialog template creates: the id is the link between the two, and
// automatic creation is off so that no second window is made.
TControl::TControl(TWindowsObject* AParent, int AResourceId) : TWindow(AParent, nullptr) {
    ResourceId = AResourceId;
    Attr.Id = AResourceId;
    SetFlags(WB_FROMRESOURCE, TRUE);
    SetFlags(WB_AUTOCREATE, FALSE);
}

BOOL TControl::Create() {
    user::register_dialog_classes();
    if (HWindow) return TRUE;
    HWND parent = Parent ? Parent->HWindow : 0;
    // For a child window the menu argument carries the control id.
    HWND h = CreateWindowEx(Attr.ExStyle, GetClassName(), Title, Attr.Style, int16_t(Attr.X), int16_t(Attr.Y),
                            int16_t(Attr.W), int16_t(Attr.H), parent, HMENU(WORD(Attr.Id)), GetInstance(), nullptr);
    if (!h) {
        Status = EM_INVALIDWINDOW;
        return FALSE;
    }
    // The handle must be attached before SetupWindow(), whose overrides send messages to HWindow,
    // as in TEdit and TScrollBar.
    AttachTo(h);
    SetupWindow();
    // SetupWindow() may set Status, so the result can be FALSE even though the window exists.
    return Status == 0;
}

// This and the next five handlers pass their message to default processing, as the system control
// class does its own painting, sizing and scrolling.
void TControl::WMCreate(RTMessage Msg) { DefWndProc(Msg); }
void TControl::WMPaint(RTMessage Msg) { DefWndProc(Msg); }
void TControl::WMSize(RTMessage Msg) { DefWndProc(Msg); }
void TControl::WMClose(RTMessage Msg) { DefWndProc(Msg); }
void TControl::WMHScroll(RTMessage Msg) { DefWndProc(Msg); }
void TControl::WMVScroll(RTMessage Msg) { DefWndProc(Msg); }

// ---- TButton -------------------------------------------------------------------------------------

TButton::TButton(TWindowsObject* AParent, int AnId, LPCSTR AText, int X, int Y, int W, int H, BOOL IsDefault)
    : TControl(AParent, AnId, AText, X, Y, W, H) {
    Attr.Style |= IsDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
}

TButton::TButton(TWindowsObject* AParent, int AResourceId) : TControl(AParent, AResourceId) {}

LPSTR TButton::GetClassName() { return const_cast<LPSTR>("BUTTON"); }

// ---- TStatic and TEdit ----------------------------------------------------------------------------

TStatic::TStatic(TWindowsObject* AParent, int AnId, LPCSTR ATitle, int X, int Y, int W, int H, WORD ATextLen)
    : TControl(AParent, AnId, ATitle, X, Y, W, H), TextLen(ATextLen) {
    // Static text takes no input, so the tab stop set by TControl is removed.
    Attr.Style = (Attr.Style | SS_LEFT) & ~DWORD(WS_TABSTOP);
}

TStatic::TStatic(TWindowsObject* AParent, int AResourceId, WORD ATextLen)
    : TControl(AParent, AResourceId), TextLen(ATextLen) {}

LPSTR TStatic::GetClassName() { return const_cast<LPSTR>("STATIC"); }

// Returns TextLen whatever the flag or pointer, so a caller can learn the field's size without
// moving data. Reading stores at most TextLen - 1 characters and a zero: 9 characters for a
// TextLen of 10.
WORD TStatic::Transfer(void* DataPtr, WORD TransferFlag) {
    if (TransferFlag == TF_GETDATA && DataPtr)
        GetText(static_cast<LPSTR>(DataPtr), TextLen);
    else if (TransferFlag == TF_SETDATA && DataPtr) {
        // The record holds TextLen bytes; it need not be terminated.
        std::string s(static_cast<const char*>(DataPtr), strnlen(static_cast<const char*>(DataPtr), TextLen));
        SetText(s.c_str());
    }
    return TextLen;
}

int TStatic::GetText(LPSTR ATextString, int MaxChars) {
    if (!ATextString || MaxChars <= 0) return 0;
    if (!HWindow) {
        ATextString[0] = 0;
        return 0;
    }
    // The limit is cut to the largest int16_t before the cast; 40000 would otherwise turn into
    // -25536.
    return GetWindowText(HWindow, ATextString, int16_t(std::min(MaxChars, 32767)));
}

int TStatic::GetTextLen() { return HWindow ? GetWindowTextLength(HWindow) : 0; }

void TStatic::SetText(LPCSTR AString) {
    if (HWindow) SetWindowText(HWindow, AString ? AString : "");
}

TEdit::TEdit(TWindowsObject* AParent, int AnId, LPCSTR AText, int X, int Y, int W, int H, WORD ATextLen, BOOL Multiline)
    : TStatic(AParent, AnId, AText, X, Y, W, H, ATextLen) {
    // The style is assigned afresh, which brings back the tab stop that TStatic removed and drops
    // WS_GROUP.
    Attr.Style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL;
    if (Multiline) Attr.Style |= ES_MULTILINE;
    EnableTransfer();
}

TEdit::TEdit(TWindowsObject* AParent, int AResourceId, WORD ATextLen) : TStatic(AParent, AResourceId, ATextLen) {
    EnableTransfer();
}

LPSTR TEdit::GetClassName() { return const_cast<LPSTR>("EDIT"); }

void TEdit::SetupWindow() {
    // The base set-up runs first. A TextLen of 21 then limits typing to 20 characters, while 0
    // leaves the control's own limit in place.
    TStatic::SetupWindow();
    // Room for TextLen - 1 characters and the terminating zero.
    if (TextLen > 0) SendMessage(HWindow, EM_LIMITTEXT, WPARAM(TextLen - 1), 0);
}

void TEdit::SetSelection(int StartPos, int EndPos) {
    // Both positions travel in lParam, the start in the low word and the end in the high word, so
    // each is cut to 16 bits.
    SendMessage(HWindow, EM_SETSEL, 0, MAKELONG(WORD(StartPos), WORD(EndPos)));
}

void TEdit::GetSelection(int& StartPos, int& EndPos) {
    // The reply is packed the same way: 0x00050002 means a start of 2 and an end of 5.
    LRESULT r = SendMessage(HWindow, EM_GETSEL, 0, 0);
    StartPos = LOWORD(DWORD(r));
    EndPos = HIWORD(DWORD(r));
}

// Replaces the selected text, or inserts at the caret when nothing is selected.
void TEdit::Insert(LPCSTR AText) { SendMessage(HWindow, EM_REPLACESEL, 0, user::pointer_lparam(AText)); }

// ---- TScrollBar -------------------------------------------------------------------------------------

TScrollBar::TScrollBar(TWindowsObject* AParent, int AnId, int X, int Y, int W, int H, BOOL IsHScrollBar)
    : TControl(AParent, AnId, nullptr, X, Y, W, H) {
    if (IsHScrollBar) {
        Attr.Style |= SBS_HORZ;
        // A thickness of zero asks for the system's standard one: the height of a horizontal bar
        // here, the width of a vertical one below.
        if (Attr.H == 0) Attr.H = GetSystemMetrics(SM_CYHSCROLL);
    } else {
        Attr.Style |= SBS_VERT;
        if (Attr.W == 0) Attr.W = GetSystemMetrics(SM_CXVSCROLL);
    }
    EnableTransfer();
}

TScrollBar::TScrollBar(TWindowsObject* AParent, int AResourceId) : TControl(AParent, AResourceId) { EnableTransfer(); }

LPSTR TScrollBar::GetClassName() { return const_cast<LPSTR>("SCROLLBAR"); }

void TScrollBar::SetupWindow() {
    TControl::SetupWindow();
    // A range set before this call is overwritten, so a different one must be set afterwards.
    SetRange(0, 100);
}

// Each half is read as a signed 16-bit number, so a low word of 0xFFF6 gives -10. Without a window
// both limits are 0.
void TScrollBar::GetRange(int& LoVal, int& HiVal) {
    DWORD r = HWindow ? DWORD(SendMessage(HWindow, SBM_GETRANGE, 0, 0)) : 0;
    LoVal = int16_t(LOWORD(r));
    HiVal = int16_t(HIWORD(r));
}

int TScrollBar::GetPosition() { return HWindow ? int16_t(SendMessage(HWindow, SBM_GETPOS, 0, 0)) : 0; }

void TScrollBar::SetRange(int LoVal, int HiVal) {
    if (HWindow) SendMessage(HWindow, SBM_SETRANGE, TRUE, MAKELONG(WORD(LoVal), WORD(HiVal)));
}

void TScrollBar::SetPosition(int ThumbPos) {
    int lo, hi;
    GetRange(lo, hi);
    // std::clamp needs its bounds in order, so min and max cover a range given in reverse.
    ThumbPos = std::clamp(ThumbPos, std::min(lo, hi), std::max(lo, hi));
    if (HWindow && ThumbPos != GetPosition()) SendMessage(HWindow, SBM_SETPOS, WPARAM(ThumbPos), TRUE);
}

// Returns the distance really moved: from 95 in a range of 0 to 100, a Delta of 10 stops at 100
// and gives 5.
int TScrollBar::DeltaPos(int Delta) {
    int old = GetPosition();
    SetPosition(old + Delta);
    return GetPosition() - old;
}

// A scroll bar control does not move its own thumb on these notifications, so the object does it.
// ThumbPos counts only for the two thumb codes; others, such as SB_ENDSCROLL, change nothing.
void TScrollBar::ScrollNotify(WORD Code, int ThumbPos) {
    int lo, hi;
    GetRange(lo, hi);
    switch (Code) {
    case SB_LINEUP:
        DeltaPos(-LineMagnitude);
        break;
    case SB_LINEDOWN:
        DeltaPos(LineMagnitude);
        break;
    case SB_PAGEUP:
        DeltaPos(-PageMagnitude);
        break;
    case SB_PAGEDOWN:
        DeltaPos(PageMagnitude);
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        SetPosition(ThumbPos);
        break;
    case SB_TOP:
        SetPosition(lo);
        break;
    case SB_BOTTOM:
        SetPosition(hi);
        break;
    default:
        break;
    }
}

WORD TScrollBar::Transfer(void* DataPtr, WORD TransferFlag) {
    auto* d = static_cast<TScrollBarData*>(DataPtr);
    if (TransferFlag == TF_GETDATA && d) {
        int lo, hi;
        GetRange(lo, hi);
        d->LowValue = int16_t(lo);
        d->HighValue = int16_t(hi);
        d->Position = int16_t(GetPosition());
    } else if (TransferFlag == TF_SETDATA && d) {
        // The range must be set before the position, which SetPosition() clamps to the current
        // range: with 0 to 100 still in force, a stored position of 150 would become 100.
        SetRange(d->LowValue, d->HighValue);
        SetPosition(d->Position);
    }
    return sizeof(TScrollBarData);
}
