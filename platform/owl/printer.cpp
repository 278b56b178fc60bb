// Printing: TPrinter (the default printer from WIN.INI, the set-up dialog,
// a whole job run modally behind a cancel dialog with STARTDOC, NEWFRAME or
// NEXTBAND banding and ENDDOC, failures reported in "Print Error" boxes),
// TPrintout and TWindowPrintout (a window printed through its Paint).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "commdlg.h"
#include "owl.h"

namespace gdi {
std::string printer_output_path(HDC hdc);  // gdi/printer.cpp
}

// Set by the cancel dialog, by abort_proc on WM_QUIT and by Print itself, and cleared when Print
// starts a job. It stays TRUE once set, so a cancel that arrives while a page is being painted is
// still seen at the next check.
BOOL UserAbort = FALSE;

namespace {

// A null source becomes an empty string, so the result is null only when malloc fails. Release it
// with free, not delete.
LPSTR heap_copy(LPCSTR s) {
    if (!s) s = "";
    size_t n = strlen(s) + 1;
    LPSTR p = static_cast<LPSTR>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}

// The class library's own string resources for print failures.
const char kPrintErrorCaption[] = "Print Error";
const char kPrintErrorFormat[] = "'%s' not printed. %s.";
// Supplies the second %s of kPrintErrorFormat. Codes without a case of their own, such as the
// SP_ERROR that Print sets when it gets no DC, take the default text.
const char* failure_text(int code) {
    switch (code) {
    case SP_OUTOFMEMORY:
        return "Out of memory";
    case SP_OUTOFDISK:
        return "Out of disk space";
    case SP_APPABORT:
        return "Printing canceled.";
    case SP_USERABORT:
        return "Printing aborted in Print Manager.";
    default:
        return "Error encountered during print.";
    }
}

// ---- The cancel dialog -------------------------------------------------------------------------

enum : int16_t { kStcTitle = 101, kStcDevice = 102, kStcPort = 103 };

// The three lines with ids are filled in by Print. They carry SS_NOPREFIX so that an ampersand in
// a title or printer name is shown as it is instead of underlining the next letter.
const user::DialogItemTemplate kAbortItems[] = {
    {"STATIC", "Printing", -1, SS_CENTER | WS_VISIBLE, 0, 8, 160, 8},
    {"STATIC", "", kStcTitle, SS_CENTER | SS_NOPREFIX | WS_VISIBLE, 0, 20, 160, 8},
    {"STATIC", "", kStcDevice, SS_CENTER | SS_NOPREFIX | WS_VISIBLE, 0, 32, 160, 8},
    {"STATIC", "", kStcPort, SS_CENTER | SS_NOPREFIX | WS_VISIBLE, 0, 44, 160, 8},
    {"BUTTON", "Cancel", IDCANCEL, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 55, 60, 50, 14},
};

const user::DialogTemplate kAbortDialog = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE,
                                           40,
                                           40,
                                           160,
                                           80,
                                           "Printing",
                                           nullptr,
                                           nullptr,
                                           0,
                                           nullptr,
                                           int16_t(sizeof kAbortItems / sizeof kAbortItems[0]),
                                           kAbortItems};

// Tells abort_proc which dialog gets first refusal of each message. Print sets it for the length
// of a job and then puts the previous value back.
HWND g_abort_dialog = 0;

// Cancel only raises the flag and greys the dialog against a second press. The window must outlive
// this call because Print destroys it once the job has unwound.
BOOL abort_dialog_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && (wp == IDCANCEL || wp == IDOK)) {
        UserAbort = TRUE;
        EnableWindow(dlg, FALSE);
        return TRUE;
    }
    return FALSE;
}

// Keeps messages flowing while the job prints; the cancel dialog's Cancel
// ends the job at the next page or band.
BOOL abort_proc(HDC, int16_t) {
    MSG m;
    // PeekMessage does not wait, so the loop drains the queue and returns to the job. UserAbort is
    // tested first, so a Cancel dispatched in one round stops the pumping before the next.
    while (!UserAbort && PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // PM_REMOVE has taken the quit message off the queue. It is posted again so that the
            // application's own loop still ends after the job has been cancelled.
            PostQuitMessage(int16_t(m.wParam));
            UserAbort = TRUE;
            break;
        }
        // IsDialogMessage gives the modeless dialog its Tab, Enter and Esc keys. A message it has
        // handled must not be dispatched a second time.
        if (!g_abort_dialog || !IsWindow(g_abort_dialog) || !IsDialogMessage(g_abort_dialog, &m)) {
            TranslateMessage(&m);
            DispatchMessage(&m);
        }
    }
    return !UserAbort;
}

}  // namespace

// ---- TPrintout -------------------------------------------------------------------------------------

TPrintout::TPrintout(LPCSTR ATitle) : Title(heap_copy(ATitle)) {}
TPrintout::~TPrintout() { free(Title); }

int TPrintout::GetDialogInfo(int& Pages) {
    Pages = 0;
    return 0;
}

// Print calls this before BeginPrinting. The DC is only lent: Print deletes it at the end of the
// job and sets the member back to 0.
void TPrintout::SetPrintParams(HDC ADC, POINT APageSize) {
    DC = ADC;
    PageSize = APageSize;
}

// Pages count from 1, so the base class prints a single page: Print asks for page 1 and gets TRUE,
// then for page 2 and gets FALSE.
BOOL TPrintout::HasNextPage(int Page) { return Page == 1; }

TWindowPrintout::TWindowPrintout(LPCSTR ATitle, TWindow* AWindow) : TPrintout(ATitle), Window(AWindow) {}

int TWindowPrintout::GetDialogInfo(int& Pages) {
    // No page range: no page selection before printing.
    Pages = 0;
    return 0;
}

// Called once a page without banding and once a band with it, so with banding the same Paint runs
// several times for one page. Without a window the page stays blank, but the job goes on.
void TWindowPrintout::PrintPage(int, RECT& Rect, WORD) {
    if (!Window || !Window->HWindow) return;
    RECT client;
    GetClientRect(Window->HWindow, &client);
    // Each call must leave the DC as it found it. Otherwise the mapping and clip region of one
    // band would carry over into the next.
    int16_t saved = SaveDC(DC);
    if (Scale) {
        // One client pixel becomes as many printer pixels as let the whole
        // client area fit the page, the same across and down.
        SetMapMode(DC, MM_ISOTROPIC);
        // In MM_ISOTROPIC the window extent has to be set before the viewport extent, because GDI
        // shrinks the viewport to keep the proportions. A 400 x 300 client on a 2400 x 3000 page
        // with square pixels could grow 6 times across and 10 down, so it is drawn 6 times larger,
        // as 2400 x 1800. The minimum of 1 avoids a zero extent for an empty client area.
        SetWindowExt(DC, int16_t(std::max<int>(1, client.right)), int16_t(std::max<int>(1, client.bottom)));
        SetViewportExt(DC, int16_t(PageSize.x), int16_t(PageSize.y));
    }
    // Comes after the mapping so that the client rectangle is scaled with the drawing. It cuts off
    // what Paint draws outside the client area, which the screen would have hidden too.
    IntersectClipRect(DC, client.left, client.top, client.right, client.bottom);
    PAINTSTRUCT ps{};
    // Paint is called directly with a hand-made PAINTSTRUCT, without BeginPaint and without the
    // scroller's BeginView. The printout therefore starts at the window's origin, not at its
    // current scroll position.
    ps.hdc = DC;
    ps.rcPaint = Rect;
    ps.fErase = FALSE;
    Window->Paint(DC, ps);
    RestoreDC(DC, saved);
}

// ---- TPrinter ---------------------------------------------------------------------------------------

TPrinter::TPrinter() {
    // The system's default printer: WIN.INI [windows] device=NAME,DRIVER,PORT.
    gdi::install_printers();
    char buf[256];
    GetProfileString("windows", "device", "", buf, sizeof buf);
    std::string s = buf;
    std::vector<std::string> parts;
    size_t a = 0;
    // Cuts the text at the commas and trims spaces from both ends of each piece, so "A, B ,C"
    // gives A, B and C. The piece after the last comma is stored before the loop ends.
    for (;;) {
        size_t b = s.find(',', a);
        std::string p = s.substr(a, b == std::string::npos ? std::string::npos : b - a);
        while (!p.empty() && p.front() == ' ') p.erase(0, 1);
        while (!p.empty() && p.back() == ' ') p.pop_back();
        parts.push_back(p);
        if (b == std::string::npos) break;
        a = b + 1;
    }
    // Three fields and a printer name are required, and fields after the third are ignored.
    // Otherwise no device is set and Status carries the error.
    if (parts.size() >= 3 && !parts[0].empty())
        SetDevice(parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
    else
        Status = PDERR_NODEFAULTPRN;
}

TPrinter::~TPrinter() { ClearDevice(); }

// The pointers are nulled after release, so it can run again at no cost, as it does when SetDevice
// has been used and the destructor follows.
void TPrinter::ClearDevice() {
    free(Device);
    free(Driver);
    free(Port);
    Device = Driver = Port = nullptr;
    delete DevSettings;
    DevSettings = nullptr;
}

// The old strings are freed before the new ones are copied, so the arguments must not point at
// this object's own Device, Driver or Port. Setup passes separate string copies for that reason.
void TPrinter::SetDevice(LPCSTR ADevice, LPCSTR ADriver, LPCSTR APort) {
    ClearDevice();
    Device = heap_copy(ADevice);
    Driver = heap_copy(ADriver);
    Port = heap_copy(APort);
    DevSettings = new DEVMODE;
    commdlg::default_devmode(DevSettings, Device, Port);
    Status = 0;
}

// The current printer goes to the dialog in two global memory blocks, and the choice comes back
// the same way. If the user cancels, the device and settings stay as they were.
void TPrinter::Setup(TWindowsObject* AParent) {
    PRINTDLG pd{};
    pd.lStructSize = sizeof pd;
    pd.hwndOwner = AParent ? AParent->HWindow : 0;
    pd.Flags = PD_PRINTSETUP;
    if (Device) {
        commdlg::PrinterEntry e{Device, Driver ? Driver : "", Port ? Port : "", false};
        // Hand the dialog the current choice.
        pd.hDevNames = commdlg::make_devnames(e);
        if (DevSettings) pd.hDevMode = commdlg::make_devmode(*DevSettings);
    }
    if (PrintDlg(&pd)) {
        if (auto* dn = static_cast<const DEVNAMES*>(pd.hDevNames ? GlobalLock(pd.hDevNames) : nullptr)) {
            const char* base = reinterpret_cast<const char*>(dn);
            // The three names lie in the same block at offsets counted from its start. They are
            // copied out before the block is unlocked.
            std::string dev = base + dn->wDeviceOffset, drv = base + dn->wDriverOffset, port = base + dn->wOutputOffset;
            GlobalUnlock(pd.hDevNames);
            SetDevice(dev.c_str(), drv.c_str(), port.c_str());
        }
        // Must follow SetDevice, which allocates a new DevSettings filled with defaults. In the
        // other order those defaults would replace what the user chose.
        if (const void* p = pd.hDevMode ? GlobalLock(pd.hDevMode) : nullptr) {
            if (DevSettings) memcpy(DevSettings, p, sizeof(DEVMODE));
            GlobalUnlock(pd.hDevMode);
        }
    }
    // The dialog may have put other handles in place of those passed in, so the current values in
    // pd are freed, after a cancel as well.
    if (pd.hDevNames) GlobalFree(pd.hDevNames);
    if (pd.hDevMode) GlobalFree(pd.hDevMode);
}

// The caller owns the DC and must release it with DeleteDC. The result is 0 when no printer is
// set.
HDC TPrinter::GetDC() {
    if (!Device || !Driver) return 0;
    return CreateDC(Driver, Device, Port, DevSettings);
}

// Reads Error, so callers set that first. A title too long for the buffer is cut short by
// snprintf.
void TPrinter::ReportError(TWindowsObject* AParent, TPrintout* Printout) {
    char buf[512];
    snprintf(buf, sizeof buf, kPrintErrorFormat, Printout && Printout->Title ? Printout->Title : "",
             failure_text(Error));
    MessageBox(AParent ? AParent->HWindow : 0, buf, kPrintErrorCaption, MB_OK | MB_ICONSTOP);
}

// Runs the whole job before returning, TRUE only if ENDDOC succeeded too. BeginPrinting and
// EndPrinting bracket each job that gets a DC, while BeginDocument and EndDocument are called only
// once STARTDOC has succeeded.
BOOL TPrinter::Print(TWindowsObject* AParent, TPrintout* Printout) {
    LastOutput.clear();
    Error = 0;
    if (!Printout) return FALSE;
    HWND parent = AParent ? AParent->HWindow : 0;
    HDC dc = GetDC();
    if (!dc) {
        Error = SP_ERROR;
        ReportError(AParent, Printout);
        return FALSE;
    }
    POINT page{GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES)};
    Printout->SetPrintParams(dc, page);
    // QUERYESCSUPPORT takes the number of another escape as its input and answers above zero if
    // the driver supports it. That answer selects the band loop or the whole-page branch below.
    int16_t nb = NEXTBAND;
    bool banding = Escape(dc, QUERYESCSUPPORT, sizeof nb, &nb, nullptr) > 0;
    Printout->Banding = banding;

    // The cancel dialog, modeless; the parent is disabled while the job runs.
    UserAbort = FALSE;
    HWND abort_dlg = CreateDialogIndirectParam(0, &kAbortDialog, parent, abort_dialog_proc, 0);
    // Messages dispatched during a job can start another one, so the outer job's dialog is
    // remembered and restored afterwards.
    HWND outer_abort = g_abort_dialog;
    g_abort_dialog = abort_dlg;
    if (abort_dlg) {
        char line[300];
        snprintf(line, sizeof line, "'%s'", Printout->Title ? Printout->Title : "");
        SetDlgItemText(abort_dlg, kStcTitle, line);
        snprintf(line, sizeof line, "on the %s Printer", Device ? Device : "");
        SetDlgItemText(abort_dlg, kStcDevice, line);
        snprintf(line, sizeof line, "connected to %s", Port ? Port : "");
        SetDlgItemText(abort_dlg, kStcPort, line);
        ShowWindow(abort_dlg, SW_SHOW);
        UpdateWindow(abort_dlg);
    }
    // A parent that was already disabled before the job must stay so afterwards, hence the saved
    // state.
    bool parent_enabled = parent && IsWindowEnabled(parent);
    if (parent_enabled) EnableWindow(parent, FALSE);
    Escape(dc, SETABORTPROC, 0, reinterpret_cast<const void*>(&abort_proc), nullptr);

    // A scripted desktop cancels from the abort dialog when its next queued
    // action presses Cancel; other actions stay for the dialogs of the job
    // (Print To File).
    if (user::host() && user::dialogs_automated() && abort_dlg && user::take_queued_press(IDCANCEL)) UserAbort = TRUE;

    // Carries the job's state: above zero it continues, at zero or below each later step is
    // skipped and the value becomes the error code.
    int16_t r = 1;
    const char* title = Printout->Title ? Printout->Title : "";
    Printout->BeginPrinting();
    if (!UserAbort)
        r = Escape(dc, STARTDOC, int16_t(std::min<size_t>(strlen(title), 32767)), title, nullptr);
    else
        r = SP_APPABORT;
    if (r > 0) {
        Printout->BeginDocument(1, 1, 0);
        for (int p = 1; r > 0 && Printout->HasNextPage(p); ++p) {
            if (banding) {
                RECT band{};
                for (;;) {
                    // Each NEXTBAND finishes the band just drawn and returns the rectangle of the
                    // next. An empty rectangle means the page is complete, so no NEWFRAME is
                    // needed here.
                    r = Escape(dc, NEXTBAND, 0, nullptr, &band);
                    if (r <= 0 || IsRectEmpty(&band)) break;
                    if (!abort_proc(dc, 0)) {
                        r = SP_APPABORT;
                        break;
                    }
                    Printout->PrintPage(p, band, 0);
                }
            } else {
                RECT whole = {0, 0, int16_t(page.x), int16_t(page.y)};
                // Called directly so that messages are pumped, and a cancel noticed, before the
                // page is painted, even if the driver has not yet called the abort procedure.
                if (!abort_proc(dc, 0))
                    r = SP_APPABORT;
                else {
                    Printout->PrintPage(p, whole, 0);
                    r = Escape(dc, NEWFRAME, 0, nullptr, nullptr);
                }
            }
            // Catches a Cancel pressed during the last band or NEWFRAME, where the escape itself
            // may still have reported success.
            if (r > 0 && UserAbort) r = SP_APPABORT;
        }
        Printout->EndDocument();
        if (r > 0) {
            // Taken while the document is still open, and cleared again below if ENDDOC fails, so
            // a failed job leaves no path behind.
            LastOutput = gdi::printer_output_path(dc);
            r = Escape(dc, ENDDOC, 0, nullptr, nullptr);
        } else {
            Escape(dc, ABORTDOC, 0, nullptr, nullptr);
        }
    }
    Printout->EndPrinting();
    // The parent is enabled before the dialog is destroyed. The other way round, Windows would
    // find the owner disabled and activate some other window. IsWindow is needed because messages
    // pumped during the job can have closed the parent.
    if (parent_enabled && IsWindow(parent)) EnableWindow(parent, TRUE);
    g_abort_dialog = outer_abort;
    if (abort_dlg && IsWindow(abort_dlg)) DestroyWindow(abort_dlg);
    DeleteDC(dc);
    Printout->DC = 0;
    if (r <= 0) {
        // A user's cancel outranks whatever code the driver gave back: cancelled with SP_ERROR
        // becomes SP_APPABORT, but SP_OUTOFDISK stays. A plain 0 is turned into SP_ERROR, so a
        // failed job does not leave Error at 0.
        Error = (UserAbort && r != SP_OUTOFDISK && r != SP_OUTOFMEMORY) ? SP_APPABORT : r;
        if (Error == 0) Error = SP_ERROR;
        LastOutput.clear();
        ReportError(AParent, Printout);
        return FALSE;
    }
    user::log_line("print %s -> %s", user::quoted(title).c_str(), LastOutput.c_str());
    return TRUE;
}
