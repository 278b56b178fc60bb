// The ObjectWindows-style class library: the application object, window
// objects with child lists and response tables, the scroller, dialogs with
// transfer buffers, control objects, and the printing classes.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <cstdint>
#include <string>
#include <vector>

#include "user.h"

class TWindowsObject;
class TWindow;
class TDialog;
class TScroller;
class TApplication;
class TPrintout;
class TPrinter;

// ---- Status and error codes ---------------------------------------------------------------
#define EM_INVALIDCHILD (-1)
#define EM_INVALIDCLIENT (-2)
#define EM_INVALIDMAINWINDOW (-3)
#define EM_INVALIDMODULE (-4)
#define EM_INVALIDWINDOW (-5)
#define EM_OUTOFMEMORY (-6)

// Transfer directions.
#define TF_SIZEDATA 0
#define TF_GETDATA 1
#define TF_SETDATA 2

// Flags of a window object.
#define WB_ALIAS 0x0001
#define WB_AUTOCREATE 0x0002
#define WB_FROMRESOURCE 0x0004
#define WB_KBHANDLER 0x0008
#define WB_MDICHILD 0x0010
#define WB_MDIFRAME 0x0020
#define WB_TRANSFER 0x0040

// ---- Messages as the class library hands them to handlers --------------------------------------
struct TMessage {
    HWND Receiver = 0;
    WORD Message = 0;
    WORD WParam = 0;
    union {
        LONG LParam;
        struct {
            WORD Lo, Hi;
        } LP;
    };
    union {
        LONG Result;
        struct {
            WORD Lo, Hi;
        } R;
    };
    TMessage() : LParam(0), Result(0) {}
};
using RTMessage = TMessage&;

// ---- Response tables -----------------------------------------------------------------------------
// A class binds window messages, menu commands, notifications from its
// children (by the child's id) and, for controls, notification codes sent
// to itself, to member functions taking a TMessage&:
//
//   class TPicWindow : public TWindow {
//       ...
//       void WMSize(RTMessage);
//       void CMZoomIn(RTMessage);
//       DECLARE_RESPONSE_TABLE(TPicWindow);
//   };
//   DEFINE_RESPONSE_TABLE(TPicWindow, TWindow)
//       EV_MESSAGE(WM_SIZE, WMSize),
//       EV_COMMAND(103, CMZoomIn),
//   END_RESPONSE_TABLE;
//
// A class's own entries are searched first, then its base class's.
struct TResponseEntry {
    enum Kind : uint8_t { End = 0, Message, Command, Child, Notify };
    Kind kind;
    UINT number;
    void (TWindowsObject::*handler)(TMessage&);
};
struct TResponseTable {
    const TResponseTable* base;
    const TResponseEntry* entries;
};

#define DECLARE_RESPONSE_TABLE(cls)                                                     \
public:                                                                                 \
    using TThis = cls;                                                                  \
    static const TResponseEntry ResponseEntries_[];                                     \
    static const TResponseTable ResponseTable_;                                         \
    const TResponseTable* GetResponseTable() const override { return &ResponseTable_; } \
    using TResponseTableDummy_##cls = int

#define DEFINE_RESPONSE_TABLE(cls, base)                                                       \
    const TResponseTable cls::ResponseTable_ = {&base::ResponseTable_, cls::ResponseEntries_}; \
    const TResponseEntry cls::ResponseEntries_[] = {
#define END_RESPONSE_TABLE              \
    { TResponseEntry::End, 0, nullptr } \
    }

#define OWL_HANDLER_(fn) static_cast<void (TWindowsObject::*)(TMessage&)>(&TThis::fn)
#define EV_MESSAGE(msg, fn) \
    { TResponseEntry::Message, UINT(msg), OWL_HANDLER_(fn) }
#define EV_COMMAND(id, fn) \
    { TResponseEntry::Command, UINT(id), OWL_HANDLER_(fn) }
#define EV_CHILD(id, fn) \
    { TResponseEntry::Child, UINT(id), OWL_HANDLER_(fn) }
#define EV_NOTIFY(code, fn) \
    { TResponseEntry::Notify, UINT(code), OWL_HANDLER_(fn) }

// ---- TWindowsObject: what windows and dialogs share ---------------------------------------------------
class TWindowsObject {
public:
    int Status = 0;
    HWND HWindow = 0;
    LPSTR Title = nullptr;  // heap copy
    TWindowsObject* Parent = nullptr;
    void* TransferBuffer = nullptr;

    TWindowsObject(TWindowsObject* AParent);
    TWindowsObject(const TWindowsObject&) = delete;
    TWindowsObject& operator=(const TWindowsObject&) = delete;

    // Virtual operations, in slot order.
    virtual ~TWindowsObject();  // Done: destroys the window, deletes the children
    virtual LPSTR GetClassName();
    virtual void GetWindowClass(WNDCLASS& AWndClass);
    virtual void SetupWindow();
    virtual BOOL CanClose();
    virtual WORD Transfer(void* DataPtr, WORD TransferFlag);
    virtual BOOL Create() = 0;
    virtual void Destroy();
    virtual void DefWndProc(RTMessage Msg);
    virtual void DefCommandProc(RTMessage Msg);
    virtual void DefChildProc(RTMessage Msg);
    virtual void DefNotificationProc(RTMessage Msg);
    virtual void TransferData(WORD Direction);
    virtual void CloseWindow();
    virtual void ShutDownWindow();
    virtual void Show(int ShowCmd);
    virtual BOOL Register();
    virtual const TResponseTable* GetResponseTable() const { return &ResponseTable_; }
    static const TResponseEntry ResponseEntries_[];
    static const TResponseTable ResponseTable_;

    // Children, in the order they were added.
    const std::vector<TWindowsObject*>& ChildList() const { return Children; }
    using TActionFunc = void (*)(void* Item, void* ParamList);
    using TCondFunc = BOOL (*)(void* Item, void* ParamList);
    void ForEach(TActionFunc Action, void* ParamList);
    TWindowsObject* FirstThat(TCondFunc Test, void* ParamList);
    TWindowsObject* ChildWithId(int Id) const;
    TWindowsObject* ChildWithHWindow(HWND h) const;
    int GetId() const;
    virtual int GetDefaultId() const { return 0; }
    BOOL CreateChildren();
    void SetCaption(LPCSTR ATitle);
    void SetFlags(WORD Mask, BOOL OnOff);
    BOOL IsFlagSet(WORD Mask) const { return (Flags & Mask) == Mask; }
    void EnableTransfer() { SetFlags(WB_TRANSFER, TRUE); }
    void DisableTransfer() { SetFlags(WB_TRANSFER, FALSE); }
    void EnableAutoCreate() { SetFlags(WB_AUTOCREATE, TRUE); }
    void DisableAutoCreate() { SetFlags(WB_AUTOCREATE, FALSE); }
    TApplication* GetApplication() const;
    HINSTANCE GetInstance() const;

    // Routes one window message through the response tables.
    void DispatchMsg(RTMessage Msg);
    // The procedure every window of the class library has, and the one it replaced.
    static LRESULT StdWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    static BOOL StdDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
    WNDPROC DefaultProc = nullptr;
    // The object whose window is being created (attached on its first message).
    static TWindowsObject* Creating;
    // Attaches this object to an existing window (a dialog's control).
    void AttachTo(HWND h);
    void DetachWindow();

protected:
    WORD Flags = 0;
    int ResourceId = 0;  // controls made from a dialog template
    bool DefaultCalled_ = false;
    void AddChild(TWindowsObject* AChild);
    void RemoveChild(TWindowsObject* AChild);
    bool FindHandler(TResponseEntry::Kind kind, UINT number, void (TWindowsObject::** out)(TMessage&)) const;

private:
    std::vector<TWindowsObject*> Children;
    friend class TWindow;
    friend class TDialog;
};

// ---- TWindow --------------------------------------------------------------------------------------
struct TWindowAttr {
    DWORD Style = 0;
    DWORD ExStyle = 0;
    int X = CW_USEDEFAULT, Y = 0, W = CW_USEDEFAULT, H = 0;
    LPSTR Menu = nullptr;  // a menu resource name, heap copy (or MAKEINTRESOURCE)
    int Id = 0;
    LPVOID Param = nullptr;
};

class TWindow : public TWindowsObject {
public:
    TWindowAttr Attr;
    TScroller* Scroller = nullptr;  // owned; deleted with the window object

    TWindow(TWindowsObject* AParent, LPCSTR ATitle);
    ~TWindow() override;
    LPSTR GetClassName() override;
    void GetWindowClass(WNDCLASS& AWndClass) override;
    void SetupWindow() override;
    virtual void Paint(HDC PaintDC, PAINTSTRUCT& PaintInfo);
    BOOL Create() override;
    BOOL AssignMenu(LPCSTR MenuName);
    void FocusChild();

    // Standard handling, in the response table; derived tables may bind the
    // same messages and call these.
    void WMCreate(RTMessage Msg);
    void WMPaint(RTMessage Msg);
    void WMSize(RTMessage Msg);
    void WMMove(RTMessage Msg);
    void WMHScroll(RTMessage Msg);
    void WMVScroll(RTMessage Msg);
    void WMClose(RTMessage Msg);
    void WMDestroy(RTMessage Msg);
    void WMNCDestroy(RTMessage Msg);
    void WMActivate(RTMessage Msg);
    DECLARE_RESPONSE_TABLE(TWindow);

protected:
    void DispatchScroll(RTMessage Msg);
};

// ---- TScroller ---------------------------------------------------------------------------------------
class TScroller {
public:
    TWindow* Window;
    long XPos = 0, YPos = 0;   // in units
    long XRange, YRange;       // in units; a negative range scrolls nothing
    int XUnit, YUnit;          // pixels per unit
    int XLine = 1, YLine = 1;  // units per line
    int XPage = 1, YPage = 1;  // units per page
    BOOL AutoMode = TRUE, TrackMode = TRUE, AutoOrg = TRUE;
    BOOL HasHScrollBar, HasVScrollBar;

    TScroller(TWindow* TheWindow, int TheXUnit, int TheYUnit, long TheXRange, long TheYRange);
    virtual ~TScroller() = default;
    virtual void SetUnits(int TheXUnit, int TheYUnit);
    virtual void SetPageSize();
    virtual void SetSBarRange();
    virtual void SetRange(long TheXRange, long TheYRange);
    virtual void BeginView(HDC PaintDC, PAINTSTRUCT& PaintInfo);
    virtual void EndView();
    virtual void VScroll(WORD ScrollEvent, int ThumbPos);
    virtual void HScroll(WORD ScrollEvent, int ThumbPos);
    virtual void ScrollTo(long X, long Y);
    void ScrollBy(long Dx, long Dy) { ScrollTo(XPos + Dx, YPos + Dy); }
    BOOL IsVisibleRect(long X, long Y, int XExt, int YExt);

    // Scroll bar positions are 16-bit: a range above 32767 is scaled.
    int XScrollValue(long ARangeUnit) const;
    int YScrollValue(long ARangeUnit) const;
    long XRangeValue(int AScrollUnit) const;
    long YRangeValue(int AScrollUnit) const;
};

// ---- Dialogs --------------------------------------------------------------------------------------------
struct TDialogAttr {
    LPSTR Name = nullptr;  // the template's resource name (heap copy or MAKEINTRESOURCE)
    LPARAM Param = 0;
};

class TDialog : public TWindowsObject {
public:
    TDialogAttr Attr;
    BOOL IsModal = FALSE;

    TDialog(TWindowsObject* AParent, LPCSTR AName);
    ~TDialog() override;
    LPSTR GetClassName() override;
    void GetWindowClass(WNDCLASS& AWndClass) override;
    void SetupWindow() override;
    BOOL Create() override;  // modeless
    virtual int Execute();   // modal: IDOK, IDCANCEL or a negative error
    virtual void Ok(RTMessage Msg);
    virtual void Cancel(RTMessage Msg);
    void DefWndProc(RTMessage Msg) override;
    void CloseWindow() override;
    void ShutDownWindow() override;
    void Destroy() override;
    void CloseWindow(int ARetValue);
    void WMInitDialog(RTMessage Msg);
    void WMHScroll(RTMessage Msg);  // scroll bar controls notify their dialog
    void WMVScroll(RTMessage Msg);
    void WMClose(RTMessage Msg);
    void WMNCDestroy(RTMessage Msg);
    DECLARE_RESPONSE_TABLE(TDialog);
};

// A dialog whose template names a window class of the program's own, which
// the object registers.
class TDlgWindow : public TDialog {
public:
    TDlgWindow(TWindowsObject* AParent, LPCSTR AName);
    LPSTR GetClassName() override;
    void GetWindowClass(WNDCLASS& AWndClass) override;
    int Execute() override;
    BOOL Create() override;
};

// ---- Controls ------------------------------------------------------------------------------------------
class TControl : public TWindow {
public:
    TControl(TWindowsObject* AParent, int AnId, LPCSTR ATitle, int X, int Y, int W, int H);
    TControl(TWindowsObject* AParent, int ResourceId);
    BOOL Create() override;
    void WMPaint(RTMessage Msg);
    void WMSize(RTMessage Msg);
    void WMClose(RTMessage Msg);
    void WMCreate(RTMessage Msg);
    void WMHScroll(RTMessage Msg);
    void WMVScroll(RTMessage Msg);
    DECLARE_RESPONSE_TABLE(TControl);
};

class TButton : public TControl {
public:
    TButton(TWindowsObject* AParent, int AnId, LPCSTR AText, int X, int Y, int W, int H, BOOL IsDefault);
    TButton(TWindowsObject* AParent, int ResourceId);
    LPSTR GetClassName() override;
};

class TStatic : public TControl {
public:
    WORD TextLen;  // characters of the transfer data, with the terminating zero
    TStatic(TWindowsObject* AParent, int AnId, LPCSTR ATitle, int X, int Y, int W, int H, WORD ATextLen);
    TStatic(TWindowsObject* AParent, int ResourceId, WORD ATextLen);
    LPSTR GetClassName() override;
    WORD Transfer(void* DataPtr, WORD TransferFlag) override;
    int GetText(LPSTR ATextString, int MaxChars);
    int GetTextLen();
    void SetText(LPCSTR AString);
    void Clear() { SetText(""); }
};

class TEdit : public TStatic {
public:
    TEdit(TWindowsObject* AParent, int AnId, LPCSTR AText, int X, int Y, int W, int H, WORD ATextLen, BOOL Multiline);
    TEdit(TWindowsObject* AParent, int ResourceId, WORD ATextLen);
    LPSTR GetClassName() override;
    void SetupWindow() override;
    void SetSelection(int StartPos, int EndPos);
    void GetSelection(int& StartPos, int& EndPos);
    void Insert(LPCSTR AText);
    void Cut() { SendMessage(HWindow, WM_CUT, 0, 0); }
    void Copy() { SendMessage(HWindow, WM_COPY, 0, 0); }
    void Paste() { SendMessage(HWindow, WM_PASTE, 0, 0); }
    BOOL IsModified() { return BOOL(SendMessage(HWindow, EM_GETMODIFY, 0, 0)); }
};

// The transfer record of a scroll bar: its range and position.
struct TScrollBarData {
    int16_t LowValue;
    int16_t HighValue;
    int16_t Position;
};

class TScrollBar : public TControl {
public:
    int LineMagnitude = 1, PageMagnitude = 10;
    TScrollBar(TWindowsObject* AParent, int AnId, int X, int Y, int W, int H, BOOL IsHScrollBar);
    TScrollBar(TWindowsObject* AParent, int ResourceId);
    LPSTR GetClassName() override;
    void SetupWindow() override;
    WORD Transfer(void* DataPtr, WORD TransferFlag) override;
    void GetRange(int& LoVal, int& HiVal);
    int GetPosition();
    void SetRange(int LoVal, int HiVal);
    void SetPosition(int ThumbPos);
    int DeltaPos(int Delta);
    // A scroll notification from the control (the parent hands it over).
    virtual void ScrollNotify(WORD Code, int ThumbPos);
};

// ---- The application ---------------------------------------------------------------------------------------
class TApplication {
public:
    LPSTR Name;
    HINSTANCE hInstance;
    HINSTANCE hPrevInstance;
    LPSTR lpCmdLine;
    int nCmdShow;
    TWindowsObject* MainWindow = nullptr;
    int Status = 0;
    HWND KBHandlerWnd = 0;

    TApplication(LPCSTR AName, HINSTANCE AnInstance, HINSTANCE APrevInstance, LPCSTR ACmdLine, int ACmdShow);
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    virtual ~TApplication();
    virtual void InitApplication() {}
    virtual void InitInstance();
    virtual void InitMainWindow();
    virtual void Run();
    virtual BOOL CanClose();
    virtual void MessageLoop();
    virtual BOOL ProcessAppMsg(MSG* PMessage);
    // Checks the object's status and creates its window; an object that fails
    // is reported and deleted (the result is then null).
    TWindowsObject* MakeWindow(TWindowsObject* AWindowsObject);
    TWindowsObject* ValidWindow(TWindowsObject* AWindowsObject);
    // Runs a dialog modally and deletes it; its result.
    int ExecDialog(TWindowsObject* ADialog);
    virtual void Error(int ErrorCode);
    void SetKBHandler(TWindowsObject* AWindowsObject);

    static TApplication* Current;  // the running application object
};
TApplication* GetApplicationObject();

// ---- Printing -------------------------------------------------------------------------------------------
class TPrintout {
public:
    LPSTR Title;
    BOOL Banding = FALSE;
    BOOL ForceAllBands = TRUE;
    HDC DC = 0;
    POINT PageSize{0, 0};  // printer pixels

    explicit TPrintout(LPCSTR ATitle);
    TPrintout(const TPrintout&) = delete;
    TPrintout& operator=(const TPrintout&) = delete;
    virtual ~TPrintout();
    virtual int GetDialogInfo(int& Pages);  // pages, 0 when there is no page range
    virtual void SetPrintParams(HDC ADC, POINT APageSize);
    virtual BOOL HasNextPage(int Page);
    virtual void BeginPrinting() {}
    virtual void BeginDocument(int, int, WORD) {}
    virtual void PrintPage(int Page, RECT& Rect, WORD Flags) = 0;
    virtual void EndDocument() {}
    virtual void EndPrinting() {}
};

// Prints a window through its Paint: one page, the client area mapped onto
// the page (MM_ISOTROPIC), clipped to the client rectangle.
class TWindowPrintout : public TPrintout {
public:
    TWindow* Window;
    BOOL Scale = TRUE;
    TWindowPrintout(LPCSTR ATitle, TWindow* AWindow);
    int GetDialogInfo(int& Pages) override;
    void PrintPage(int Page, RECT& Rect, WORD Flags) override;
};

class TPrinter {
public:
    LPSTR Device = nullptr, Driver = nullptr, Port = nullptr;
    int Status = 0;
    int Error = 0;                   // the last job's SP_ code, 0 when it printed
    DEVMODE* DevSettings = nullptr;  // the driver's settings (orientation, paper)

    TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;
    virtual ~TPrinter();
    virtual void ClearDevice();
    // The system's default printer (WIN.INI [windows] device=).
    virtual void SetDevice(LPCSTR ADevice, LPCSTR ADriver, LPCSTR APort);
    virtual void Setup(TWindowsObject* AParent);
    virtual BOOL Print(TWindowsObject* AParent, TPrintout* Printout);
    virtual HDC GetDC();
    virtual void ReportError(TWindowsObject* AParent, TPrintout* Printout);
    // The file the last job's pages went to ("" when none).
    const std::string& OutputFile() const { return LastOutput; }

private:
    std::string LastOutput;
};

// Set by the abort procedure while a job runs; the abort dialog's Cancel sets it.
extern BOOL UserAbort;
#pragma GCC visibility pop
