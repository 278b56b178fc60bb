// Window objects: the child list, creation and destruction, the standard
// window procedure and the response-table dispatch, and TWindow's standard
// message handling (painting through the scroller, scrolling, closing).
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "owl.h"

namespace {

// Unlike a plain copy of an empty text, null stays null here. The result is released with free.
LPSTR heap_copy(LPCSTR s) {
    if (!s) return nullptr;
    size_t n = strlen(s) + 1;
    LPSTR p = static_cast<LPSTR>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}

// A resource name: a MAKEINTRESOURCE id stays as it is, a text is copied.
LPSTR name_copy(LPCSTR s) {
    if (!s || (uintptr_t(s) >> 16) == 0) return const_cast<LPSTR>(s);
    return heap_copy(s);
}
// Makes the same test as name_copy, so that a numeric id is not handed to free.
void name_free(LPSTR s) {
    if (s && (uintptr_t(s) >> 16) != 0) free(s);
}

}  // namespace

// The object whose window is being created. Create sets it, and StdWndProc claims it at the first
// message, when the new handle is not yet tied to any object.
TWindowsObject* TWindowsObject::Creating = nullptr;

const TResponseEntry TWindowsObject::ResponseEntries_[] = {{TResponseEntry::End, 0, nullptr}};
// The root of the table chain: its null base ends the search in FindHandler.
const TResponseTable TWindowsObject::ResponseTable_ = {nullptr, TWindowsObject::ResponseEntries_};

// A child enters its parent's list here, and the parent deletes it later. The order of
// construction therefore also decides the order of creation and of data transfer.
TWindowsObject::TWindowsObject(TWindowsObject* AParent) : Parent(AParent) {
    if (Parent) Parent->AddChild(this);
    Flags = WB_AUTOCREATE;
}

TWindowsObject::~TWindowsObject() {
    // Children first (in the order of the list), then the window itself.
    std::vector<TWindowsObject*> kids = Children;
    // Runs over a copy, because each child's destructor removes it from Children.
    for (TWindowsObject* c : kids) delete c;
    if (HWindow && IsWindow(HWindow)) {
        HWND h = HWindow;
        // The link is cut before DestroyWindow. The derived parts of the object are already gone,
        // so the messages sent during destruction must not be dispatched to it.
        if (user::window_object(h) == this) user::set_window_object(h, nullptr);
        if (DefaultProc && user::get_window_proc(h) == StdWndProc) user::set_window_proc(h, DefaultProc);
        HWindow = 0;
        // A control made by a dialog resource belongs to its dialog, so only the object goes and
        // the control stays.
        if (!IsFlagSet(WB_FROMRESOURCE)) DestroyWindow(h);
    }
    if (Parent) Parent->RemoveChild(this);
    if (TApplication* app = TApplication::Current; app && app->MainWindow == this) app->MainWindow = nullptr;
    free(Title);
    Title = nullptr;
}

LPSTR TWindowsObject::GetClassName() { return const_cast<LPSTR>("OWLWindow"); }

void TWindowsObject::GetWindowClass(WNDCLASS& wc) {
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = StdWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = GetInstance();
    wc.hIcon = LoadIcon(0, IDI_APPLICATION);
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    wc.hbrBackground = HBRUSH(COLOR_WINDOW + 1);
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = GetClassName();
}

// A class name already registered is accepted as it is. A type that overrides GetWindowClass
// therefore needs its own GetClassName, or it gets the attributes of whichever type registered
// first.
BOOL TWindowsObject::Register() {
    WNDCLASS wc{};
    if (GetClassInfo(GetInstance(), GetClassName(), &wc)) return TRUE;
    wc = WNDCLASS{};
    GetWindowClass(wc);
    // Set again in case an override of GetWindowClass changed it, since Create looks the class up
    // by GetClassName.
    wc.lpszClassName = GetClassName();
    return RegisterClass(&wc);
}

// The children must have their windows before data can be transferred to them. A nonzero Status
// makes TWindow::WMCreate refuse the window.
void TWindowsObject::SetupWindow() {
    if (!CreateChildren())
        Status = EM_INVALIDCHILD;
    else if (TransferBuffer)
        TransferData(TF_SETDATA);
}

// Each child with a window is asked in turn and asks its own children, so one refusal anywhere
// below keeps the whole window open.
BOOL TWindowsObject::CanClose() {
    for (TWindowsObject* c : Children)
        if (c->HWindow && !c->CanClose()) return FALSE;
    return TRUE;
}

WORD TWindowsObject::Transfer(void*, WORD) { return 0; }

void TWindowsObject::TransferData(WORD Direction) {
    if (!TransferBuffer) return;
    auto* p = static_cast<char*>(TransferBuffer);
    // The buffer has no field names, only the order of the children. If the first transfers 2
    // bytes and the second 4, the third starts at offset 6. Children without WB_TRANSFER take up
    // no room.
    for (TWindowsObject* c : Children)
        if (c->IsFlagSet(WB_TRANSFER)) p += c->Transfer(p, Direction);
}

// Removes the windows but keeps the objects, so Create can be called again. Children from a
// resource are left to go with the parent's window.
void TWindowsObject::Destroy() {
    if (!HWindow) return;
    for (TWindowsObject* c : Children)
        if (c->HWindow && !c->IsFlagSet(WB_FROMRESOURCE)) c->Destroy();
    HWND h = HWindow;
    if (IsWindow(h)) DestroyWindow(h);
    HWindow = 0;
}

void TWindowsObject::DefWndProc(RTMessage Msg) {
    DefaultCalled_ = true;
    // DefaultProc holds the procedure that AttachTo replaced, so a subclassed control keeps its
    // built-in behaviour. Windows of our own class have none and use DefWindowProc.
    WNDPROC p = DefaultProc ? DefaultProc : DefWindowProc;
    Msg.Result = LONG(CallWindowProc(p, Msg.Receiver, Msg.Message, Msg.WParam, Msg.LParam));
}

void TWindowsObject::DefCommandProc(RTMessage Msg) { DefWndProc(Msg); }
void TWindowsObject::DefChildProc(RTMessage Msg) { DefWndProc(Msg); }
void TWindowsObject::DefNotificationProc(RTMessage Msg) {
    // A notification the control did not handle goes on to its parent.
    if (Parent) {
        void (TWindowsObject::*h)(TMessage&) = nullptr;
        if (Parent->FindHandler(TResponseEntry::Child, UINT(GetId()), &h))
            (Parent->*h)(Msg);
        else
            Parent->DefChildProc(Msg);
    }
}

void TWindowsObject::CloseWindow() {
    TApplication* app = GetApplication();
    // For the main window the application decides, for others the window itself does.
    BOOL ok = (app && app->MainWindow == this) ? app->CanClose() : CanClose();
    if (ok) ShutDownWindow();
}

void TWindowsObject::ShutDownWindow() {
    Destroy();
    // The object must have been made with new, and neither this method's callers nor a handler
    // that leads here may touch it afterwards.
    delete this;
}

void TWindowsObject::Show(int ShowCmd) {
    if (HWindow) ShowWindow(HWindow, int16_t(ShowCmd));
}

void TWindowsObject::ForEach(TActionFunc Action, void* ParamList) {
    std::vector<TWindowsObject*> kids = Children;
    // Action may delete any of the children. The copy keeps the loop valid, and the lookup in the
    // live list skips those that have gone in the meantime.
    for (TWindowsObject* c : kids)
        if (std::find(Children.begin(), Children.end(), c) != Children.end()) Action(c, ParamList);
}

// Walks the live list, so Test must not add or remove children.
TWindowsObject* TWindowsObject::FirstThat(TCondFunc Test, void* ParamList) {
    for (TWindowsObject* c : Children)
        if (Test(c, ParamList)) return c;
    return nullptr;
}

TWindowsObject* TWindowsObject::ChildWithId(int Id) const {
    for (TWindowsObject* c : Children)
        if (c->GetId() == Id) return c;
    return nullptr;
}

TWindowsObject* TWindowsObject::ChildWithHWindow(HWND h) const {
    if (!h) return nullptr;
    for (TWindowsObject* c : Children)
        if (c->HWindow == h) return c;
    return nullptr;
}

// A resource id of 0 means there is none, and then the id a TWindow was given for its creation is
// used.
int TWindowsObject::GetId() const {
    if (ResourceId) return ResourceId;
    if (auto* w = dynamic_cast<const TWindow*>(this)) return w->Attr.Id;
    return 0;
}

BOOL TWindowsObject::CreateChildren() {
    // Works on a copy, so that setting up a child may change the list. The first failure stops the
    // loop and leaves later children without a window.
    for (TWindowsObject* c : std::vector<TWindowsObject*>(Children)) {
        if (c->HWindow) continue;
        if (c->IsFlagSet(WB_FROMRESOURCE)) {
            HWND h = GetDlgItem(HWindow, int16_t(c->ResourceId));
            if (!h) return FALSE;
            c->AttachTo(h);
            // The control already exists, so its WM_CREATE has passed long before it was attached.
            // SetupWindow is therefore called by hand.
            c->SetupWindow();
        } else if (c->IsFlagSet(WB_AUTOCREATE)) {
            if (!c->Create()) return FALSE;
        }
    }
    return TRUE;
}

void TWindowsObject::SetCaption(LPCSTR ATitle) {
    // When the caller passes Title itself the copy is skipped, as freeing it first would destroy
    // the text to be copied.
    if (ATitle != Title) {
        free(Title);
        Title = heap_copy(ATitle ? ATitle : "");
    }
    if (HWindow) SetWindowText(HWindow, Title);
}

void TWindowsObject::SetFlags(WORD Mask, BOOL OnOff) {
    if (OnOff)
        Flags |= Mask;
    else
        Flags &= WORD(~Mask);
}

TApplication* TWindowsObject::GetApplication() const { return TApplication::Current; }

HINSTANCE TWindowsObject::GetInstance() const {
    TApplication* a = GetApplication();
    return a ? a->hInstance : 0;
}

void TWindowsObject::AddChild(TWindowsObject* AChild) { Children.push_back(AChild); }

void TWindowsObject::RemoveChild(TWindowsObject* AChild) {
    Children.erase(std::remove(Children.begin(), Children.end(), AChild), Children.end());
}

// Goes from the most derived table towards the base and stops at the first match, so a derived
// entry replaces a base entry of the same kind and number. Without a match *out is left alone.
bool TWindowsObject::FindHandler(TResponseEntry::Kind kind, UINT number,
                                 void (TWindowsObject::** out)(TMessage&)) const {
    for (const TResponseTable* t = GetResponseTable(); t; t = t->base)
        for (const TResponseEntry* e = t->entries; e && e->kind != TResponseEntry::End; ++e)
            if (e->kind == kind && e->number == number) {
                *out = e->handler;
                return true;
            }
    return false;
}

void TWindowsObject::AttachTo(HWND h) {
    HWindow = h;
    user::set_window_object(h, this);
    // The comparison matters: if StdWndProc were saved as its own DefaultProc, DefWndProc would
    // call back into it without end.
    if (user::get_window_proc(h) != StdWndProc) DefaultProc = user::set_window_proc(h, StdWndProc);
}

void TWindowsObject::DetachWindow() {
    if (HWindow && user::window_object(HWindow) == this) user::set_window_object(HWindow, nullptr);
    HWindow = 0;
}

// Chooses one handler for each message. A handler may delete this object, as closing does, so
// nothing here uses it once the handler has returned.
void TWindowsObject::DispatchMsg(RTMessage Msg) {
    void (TWindowsObject::*h)(TMessage&) = nullptr;
    if (Msg.Message == WM_COMMAND) {
        HWND ctl = HWND(Msg.LP.Lo);
        if (ctl) {
            // From a control: the control's object first, then our entry for its id.
            TWindowsObject* child = ChildWithHWindow(ctl);
            // Notify entries are looked up by notification code, which is in the high word here,
            // while the Child entries below go by control id.
            if (child && child->FindHandler(TResponseEntry::Notify, Msg.LP.Hi, &h)) {
                (child->*h)(Msg);
                return;
            }
            // Child entries come before Command entries, so a button can have its own handler or,
            // with the same id as a menu item, share that item's.
            if (FindHandler(TResponseEntry::Child, Msg.WParam, &h))
                (this->*h)(Msg);
            else if (FindHandler(TResponseEntry::Command, Msg.WParam, &h))
                (this->*h)(Msg);
            else
                DefChildProc(Msg);
            return;
        }
        // Without a control handle the command comes from a menu or an accelerator.
        if (FindHandler(TResponseEntry::Command, Msg.WParam, &h))
            (this->*h)(Msg);
        else
            DefCommandProc(Msg);
        return;
    }
    if (FindHandler(TResponseEntry::Message, Msg.Message, &h))
        (this->*h)(Msg);
    else
        DefWndProc(Msg);
}

LRESULT TWindowsObject::StdWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* obj = static_cast<TWindowsObject*>(user::window_object(hwnd));
    // The first messages arrive while CreateWindowEx is still running, before Create knows the
    // handle. Creating is cleared at once, so that child windows made during setup are not bound
    // to this object.
    if (!obj && Creating) {
        obj = Creating;
        Creating = nullptr;
        obj->HWindow = hwnd;
        user::set_window_object(hwnd, obj);
    }
    // Also catches late messages for a window whose object has already cut its link.
    if (!obj) return DefWindowProc(hwnd, msg, wParam, lParam);
    TMessage m;
    m.Receiver = hwnd;
    m.Message = WORD(msg);
    m.WParam = WORD(wParam);
    m.LParam = LONG(lParam);
    obj->DispatchMsg(m);
    // The result is read from the local message and not from obj, which a WM_CLOSE handler may
    // have deleted.
    return m.Result;
}

// ---- TWindow ----------------------------------------------------------------------------------------

DEFINE_RESPONSE_TABLE(TWindow, TWindowsObject)
EV_MESSAGE(WM_CREATE, WMCreate), EV_MESSAGE(WM_PAINT, WMPaint), EV_MESSAGE(WM_SIZE, WMSize),
    EV_MESSAGE(WM_MOVE, WMMove), EV_MESSAGE(WM_HSCROLL, WMHScroll), EV_MESSAGE(WM_VSCROLL, WMVScroll),
    EV_MESSAGE(WM_CLOSE, WMClose), EV_MESSAGE(WM_DESTROY, WMDestroy), EV_MESSAGE(WM_NCDESTROY, WMNCDestroy),
    EV_MESSAGE(WM_ACTIVATE, WMActivate), END_RESPONSE_TABLE;

TWindow::TWindow(TWindowsObject* AParent, LPCSTR ATitle) : TWindowsObject(AParent) {
    Title = heap_copy(ATitle ? ATitle : "");
    // A main window is an overlapped window; a child of another window is
    // made visible when created and takes its style from its constructor.
    if (!AParent)
        Attr.Style = WS_OVERLAPPEDWINDOW;
    else
        Attr.Style = WS_VISIBLE;
}

// The scroller belongs to the window. The window itself is destroyed afterwards, in the base
// destructor.
TWindow::~TWindow() {
    delete Scroller;
    Scroller = nullptr;
    name_free(Attr.Menu);
    Attr.Menu = nullptr;
}

LPSTR TWindow::GetClassName() { return const_cast<LPSTR>("OWLWindow"); }

void TWindow::GetWindowClass(WNDCLASS& wc) { TWindowsObject::GetWindowClass(wc); }

void TWindow::SetupWindow() {
    TWindowsObject::SetupWindow();
    // A scroller made in a constructor had no client area to measure, so its page size and bars
    // are settled here.
    if (Scroller) {
        Scroller->SetPageSize();
        Scroller->SetSBarRange();
    }
}

void TWindow::Paint(HDC, PAINTSTRUCT&) {}

// Before creation only the name is kept, and Create loads the menu. Afterwards the new menu is
// attached first and the old one then destroyed, because SetMenu does not free the menu it
// replaces.
BOOL TWindow::AssignMenu(LPCSTR MenuName) {
    name_free(Attr.Menu);
    Attr.Menu = name_copy(MenuName);
    if (HWindow) {
        HMENU old = GetMenu(HWindow);
        SetMenu(HWindow, LoadMenu(GetInstance(), Attr.Menu));
        if (old) DestroyMenu(old);
    }
    return TRUE;
}

// Does nothing if the window already exists. FALSE means registration, creation or setup failed,
// and Status then holds the reason.
BOOL TWindow::Create() {
    if (HWindow) return TRUE;
    user::register_dialog_classes();
    if (!Register()) {
        Status = EM_INVALIDWINDOW;
        return FALSE;
    }
    HMENU menu = 0;
    // For a child window the menu argument of CreateWindowEx carries the control id instead of a
    // menu.
    if (Attr.Style & WS_CHILD)
        menu = HMENU(WORD(Attr.Id));
    else if (Attr.Menu)
        menu = LoadMenu(GetInstance(), Attr.Menu);
    HWND parent = Parent ? Parent->HWindow : 0;
    Creating = this;
    HWND h = CreateWindowEx(Attr.ExStyle, GetClassName(), Title, Attr.Style, int16_t(Attr.X), int16_t(Attr.Y),
                            int16_t(Attr.W), int16_t(Attr.H), parent, menu, GetInstance(), Attr.Param);
    // Still set if the class has a procedure of its own and StdWndProc was not called. It must not
    // remain, or the next unrelated window would be bound to this object.
    if (Creating == this) Creating = nullptr;
    if (!h) {
        HWindow = 0;
        Status = EM_INVALIDWINDOW;
        return FALSE;
    }
    // StdWndProc fills in HWindow, so a zero here shows that WM_CREATE did not come through
    // WMCreate and that SetupWindow has not run.
    if (!HWindow) {
        // A class whose procedure is not ours (a control): attach and subclass.
        AttachTo(h);
        SetupWindow();
    }
    return Status == 0;
}

void TWindow::FocusChild() {}

void TWindow::WMCreate(RTMessage Msg) {
    SetupWindow();
    DefWndProc(Msg);
    // Comes after DefWndProc, which overwrites Result. A WM_CREATE result of -1 makes
    // CreateWindowEx destroy the window and return 0.
    if (Status != 0) Msg.Result = -1;
}

void TWindow::WMPaint(RTMessage) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(HWindow, &ps);
    // The origin has to be moved before Paint draws, and BeginPaint has to supply the DC before
    // that.
    if (Scroller) Scroller->BeginView(dc, ps);
    Paint(dc, ps);
    if (Scroller) Scroller->EndView();
    EndPaint(HWindow, &ps);
}

void TWindow::WMSize(RTMessage Msg) {
    // A minimized window has no useful client area, so the page size from before is kept.
    if (Scroller && Msg.WParam != SIZE_MINIMIZED) Scroller->SetPageSize();
    DefWndProc(Msg);
}

void TWindow::WMMove(RTMessage Msg) {
    // Only the normal position is recorded, not that of an icon or a maximized window.
    // GetWindowRect gives screen coordinates, so child windows, placed relative to their parent,
    // are left out.
    if (HWindow && !IsIconic(HWindow) && !IsZoomed(HWindow)) {
        RECT r;
        GetWindowRect(HWindow, &r);
        if (!(Attr.Style & WS_CHILD)) {
            Attr.X = r.left;
            Attr.Y = r.top;
        }
    }
    DefWndProc(Msg);
}

// For scroll bar controls: the high word holds the control's handle, the low word the thumb
// position and WParam the scroll code. The TScrollBar object is notified first, and the parent's
// handler for its id runs after that.
void TWindow::DispatchScroll(RTMessage Msg) {
    HWND ctl = HWND(Msg.LP.Hi);
    TWindowsObject* child = ChildWithHWindow(ctl);
    if (auto* sb = dynamic_cast<TScrollBar*>(child)) sb->ScrollNotify(Msg.WParam, int16_t(Msg.LP.Lo));
    void (TWindowsObject::*h)(TMessage&) = nullptr;
    int id = ctl ? GetDlgCtrlID(ctl) : 0;
    if (FindHandler(TResponseEntry::Child, UINT(id), &h))
        (this->*h)(Msg);
    else
        DefChildProc(Msg);
}

void TWindow::WMHScroll(RTMessage Msg) {
    // A zero handle means the window's own scroll bar, which the scroller serves.
    if (Msg.LP.Hi)
        DispatchScroll(Msg);
    else if (Scroller)
        Scroller->HScroll(Msg.WParam, int16_t(Msg.LP.Lo));
    else
        DefWndProc(Msg);
}

void TWindow::WMVScroll(RTMessage Msg) {
    if (Msg.LP.Hi)
        DispatchScroll(Msg);
    else if (Scroller)
        Scroller->VScroll(Msg.WParam, int16_t(Msg.LP.Lo));
    else
        DefWndProc(Msg);
}

// The default procedure is left out on purpose, as it would destroy the window without asking
// CanClose.
void TWindow::WMClose(RTMessage) { CloseWindow(); }

void TWindow::WMDestroy(RTMessage Msg) {
    TApplication* app = GetApplication();
    // Done here and not on closing, so that the message loop ends however the main window is
    // destroyed.
    if (app && app->MainWindow == this) PostQuitMessage(0);
    DefWndProc(Msg);
}

void TWindow::WMNCDestroy(RTMessage Msg) {
    DefWndProc(Msg);
    // The system destroyed the window (an owner closing, for instance): the
    // object stays, without a window.
    if (user::window_object(Msg.Receiver) == this) user::set_window_object(Msg.Receiver, nullptr);
    // With the handle cleared, the destructor later skips DestroyWindow, and Create could make a
    // new window for the same object.
    if (HWindow == Msg.Receiver) HWindow = 0;
}

void TWindow::WMActivate(RTMessage Msg) { DefWndProc(Msg); }
