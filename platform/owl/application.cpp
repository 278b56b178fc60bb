// The application object: start-up (InitApplication for the first instance,
// InitInstance with InitMainWindow), making windows with the validity check
// and the report of a window that cannot be created, modal dialogs, and the
// message loop.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "owl.h"

namespace {
// A null string is copied as an empty one, so the result can go to free() and is null only when
// malloc fails.
LPSTR heap_copy(LPCSTR s) {
    if (!s) s = "";
    size_t n = strlen(s) + 1;
    LPSTR p = static_cast<LPSTR>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}
}  // namespace

TApplication* TApplication::Current = nullptr;

TApplication* GetApplicationObject() { return TApplication::Current; }

TApplication::TApplication(LPCSTR AName, HINSTANCE AnInstance, HINSTANCE APrevInstance, LPCSTR ACmdLine, int ACmdShow)
    : Name(heap_copy(AName)),
      hInstance(AnInstance),
      hPrevInstance(APrevInstance),
      lpCmdLine(heap_copy(ACmdLine)),
      nCmdShow(ACmdShow) {
    // The newest application object replaces any earlier one here; the destructor clears Current
    // only if it still points to the object being destroyed.
    Current = this;
    user::register_dialog_classes();
}

TApplication::~TApplication() {
    // The window is deleted while Current and Name are still valid, so code run by its destructor
    // can still reach the application.
    delete MainWindow;
    MainWindow = nullptr;
    free(Name);
    free(lpCmdLine);
    if (Current == this) Current = nullptr;
}

void TApplication::InitMainWindow() { MainWindow = new TWindow(nullptr, Name); }

void TApplication::InitInstance() {
    InitMainWindow();
    // MakeWindow() deletes a window it cannot create and returns null, so MainWindow never keeps a
    // dangling pointer.
    MainWindow = MakeWindow(MainWindow);
    if (MainWindow)
        MainWindow->Show(nCmdShow);
    else
        Status = EM_INVALIDMAINWINDOW;
}

// Status gates each step: a non-zero value left by InitApplication() skips InitInstance(), and one
// left by either goes to Error() instead of the message loop.
void TApplication::Run() {
    if (!hPrevInstance) InitApplication();
    if (Status == 0) InitInstance();
    if (Status == 0)
        MessageLoop();
    else
        Error(Status);
}

BOOL TApplication::CanClose() { return MainWindow ? MainWindow->CanClose() : TRUE; }

// TRUE means the message is used up, and MessageLoop() then neither translates nor dispatches it.
// IsWindow() guards against a dialog that was destroyed while still registered here.
BOOL TApplication::ProcessAppMsg(MSG* PMessage) {
    // Keyboard handling of modeless dialogs.
    if (KBHandlerWnd && IsWindow(KBHandlerWnd) && IsDialogMessage(KBHandlerWnd, PMessage)) return TRUE;
    return FALSE;
}

void TApplication::MessageLoop() {
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        if (!ProcessAppMsg(&msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // GetMessage() returns 0 for WM_QUIT, whose wParam is the value given to PostQuitMessage().
    Status = int16_t(msg.wParam);
}

// Takes over a failed object: it is reported and deleted, so after a null result the caller must
// not touch its pointer.
TWindowsObject* TApplication::ValidWindow(TWindowsObject* AWindowsObject) {
    if (!AWindowsObject) return nullptr;
    if (AWindowsObject->Status != 0) {
        Error(AWindowsObject->Status);
        delete AWindowsObject;
        return nullptr;
    }
    return AWindowsObject;
}

TWindowsObject* TApplication::MakeWindow(TWindowsObject* AWindowsObject) {
    if (!ValidWindow(AWindowsObject)) return nullptr;
    if (!AWindowsObject->Create()) {
        int code = AWindowsObject->Status ? AWindowsObject->Status : EM_INVALIDWINDOW;
        Error(code);
        delete AWindowsObject;
        return nullptr;
    }
    return AWindowsObject;
}

// The dialog is deleted here whatever the outcome, so it must come from new and not be used
// afterwards. Negative results are reported as error codes.
int TApplication::ExecDialog(TWindowsObject* ADialog) {
    if (!ValidWindow(ADialog)) return EM_INVALIDWINDOW;
    auto* d = dynamic_cast<TDialog*>(ADialog);
    int r = d ? d->Execute() : EM_INVALIDWINDOW;
    if (r < 0) Error(r);
    delete ADialog;
    return r;
}

void TApplication::Error(int ErrorCode) {
    char buf[80];
    snprintf(buf, sizeof buf, "Error code = %d. Continue?", ErrorCode);
    if (MessageBox(GetActiveWindow(), buf, "Application Error", MB_ICONSTOP | MB_YESNO) == IDNO) PostQuitMessage(0);
}

void TApplication::SetKBHandler(TWindowsObject* AWindowsObject) {
    // Only the handle is kept, and a null object switches the keyboard handling off.
    KBHandlerWnd = AWindowsObject ? AWindowsObject->HWindow : 0;
}
