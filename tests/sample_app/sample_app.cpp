// The sample application. Its main window "Sample" (class SampleWindow, with
// CS_DBLCLKS, a class icon, a menu and both scroll bars) accepts dropped
// files, shows what it is told through its title (so a script's log shows
// it), and paints a blue square at (10, 10) of its client area. Its Dialogs
// menu opens a dialog with every standard control, an ObjectWindows dialog
// with a transfer buffer, the Open and Save As dialogs, message boxes of each
// kind and icon, and a print job on either printer.
#include "sample_app.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "commdlg.h"
#include "kernel.h"
#include "owl.h"
#include "sample_ids.h"
#include "shell.h"

namespace {

// SampleWinMain resets the shared state, registers the window class, creates the main window and
// runs the message loop. Messages reach sample_proc, which counts several kinds in sample_counts()
// and hands the dialog, message box and print commands to the run_ helpers. Those helpers run
// modally, keep choices in sample_settings() where there are any, and report the outcome in the
// window title. The instance handle must be stored before any window exists, because dialogs,
// strings and further windows are created from it.
HINSTANCE g_inst = 0;
int g_windows = 0;

// The format must take exactly one int. A title longer than 127 characters is cut.
void set_title(HWND hwnd, const char* fmt, int n) {
    char buf[128];
    snprintf(buf, sizeof buf, fmt, n);
    SetWindowText(hwnd, buf);
}

// ---- The Controls dialog --------------------------------------------------------------------

const char* const kColours[] = {"Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "Black", "White"};
// The settings store positions in these arrays, and run_controls uses them as indexes. The
// controls must therefore keep the strings in this order, which a sorting list style would break.
const char* const kSizes[] = {"Small", "Medium", "Large"};
constexpr int kLevelMax = 20;

void show_level(HWND dlg, int level) { SetDlgItemInt(dlg, IDC_LEVELTEXT, UINT(level), FALSE); }

// Settings change only on IDOK, so Cancel needs no undo, and Apply merely echoes the name in the
// status line. TRUE marks a message as handled, while FALSE leaves it to the dialog manager.
BOOL controls_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    SampleSettings& st = sample_settings();
    switch (msg) {
    case WM_INITDIALOG: {
        SetDlgItemText(dlg, IDC_NAME, st.name.c_str());
        HWND bar = GetDlgItem(dlg, IDC_LEVEL);
        // The range comes before the position, because a position is held within the range current
        // at that time.
        SetScrollRange(bar, SB_CTL, 0, kLevelMax, FALSE);
        SetScrollPos(bar, SB_CTL, int16_t(st.level), TRUE);
        show_level(dlg, st.level);
        for (const char* c : kColours) SendDlgItemMessage(dlg, IDC_LIST, LB_ADDSTRING, 0, user::pointer_lparam(c));
        SendDlgItemMessage(dlg, IDC_LIST, LB_SETCURSEL, WPARAM(st.colour), 0);
        for (const char* z : kSizes) SendDlgItemMessage(dlg, IDC_COMBO, CB_ADDSTRING, 0, user::pointer_lparam(z));
        SendDlgItemMessage(dlg, IDC_COMBO, CB_SETCURSEL, WPARAM(st.size), 0);
        return TRUE;
    }
    case WM_HSCROLL: {
        HWND bar = GetDlgItem(dlg, IDC_LEVEL);
        // In the 16-bit message layout the high word of lp is the scroll bar's handle and the low
        // word is the thumb position. Messages from another bar are left alone.
        if (HWND(HIWORD(DWORD(lp))) != bar) return FALSE;
        int pos = GetScrollPos(bar, SB_CTL);
        switch (wp) {
        case SB_LINEUP:
            pos -= 1;
            break;
        case SB_LINEDOWN:
            pos += 1;
            break;
        case SB_PAGEUP:
            pos -= 5;
            break;
        case SB_PAGEDOWN:
            pos += 5;
            break;
        case SB_TOP:
            pos = 0;
            break;
        case SB_BOTTOM:
            pos = kLevelMax;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            pos = int16_t(LOWORD(DWORD(lp)));
            break;
        default:
            // Other codes, such as the one that ends a scroll, leave the position as it is.
            return TRUE;
        }
        // Steps may overshoot the ends: 18 plus a page of 5 gives 23, which becomes 20, and 3
        // minus 5 becomes 0.
        pos = pos < 0 ? 0 : pos > kLevelMax ? kLevelMax : pos;
        SetScrollPos(bar, SB_CTL, int16_t(pos), TRUE);
        show_level(dlg, pos);
        return TRUE;
    }
    case WM_COMMAND:
        switch (wp) {
        case IDOK: {
            char name[64];
            GetDlgItemText(dlg, IDC_NAME, name, sizeof name);
            st.name = name;
            st.level = GetScrollPos(GetDlgItem(dlg, IDC_LEVEL), SB_CTL);
            int c = int(SendDlgItemMessage(dlg, IDC_LIST, LB_GETCURSEL, 0, 0));
            int z = int(SendDlgItemMessage(dlg, IDC_COMBO, CB_GETCURSEL, 0, 0));
            // With nothing selected the query returns a negative value. Keeping the old choice
            // then means run_controls still has a valid array index.
            if (c >= 0) st.colour = c;
            if (z >= 0) st.size = z;
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        case IDCANCEL:
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        case IDC_APPLY: {
            char name[64], line[96];
            GetDlgItemText(dlg, IDC_NAME, name, sizeof name);
            snprintf(line, sizeof line, "Applied %s", name);
            SetDlgItemText(dlg, IDC_STATUS, line);
            return TRUE;
        }
        // The notification code sits in the high word of lp. Notifications other than a double
        // click are accepted without any action.
        case IDC_LIST:
            // A double click on a colour chooses it and closes, as OK does.
            if (HIWORD(DWORD(lp)) == LBN_DBLCLK) SendMessage(dlg, WM_COMMAND, IDOK, 0);
            return TRUE;
        default:
            return FALSE;
        }
    default:
        return FALSE;
    }
}

void run_controls(HWND hwnd) {
    SampleSettings& st = sample_settings();
    // DialogBox returns after controls_proc has stored the new values, so the title shows the
    // updated settings: colour 2 and size 1 read as "Blue Medium". Any result but IDOK counts as
    // cancelled.
    int r = DialogBox(g_inst, "Controls", hwnd, controls_proc);
    char title[160];
    if (r == IDOK)
        snprintf(title, sizeof title, "Controls %s %d %s %s", st.name.c_str(), st.level, kColours[st.colour],
                 kSizes[st.size]);
    else
        snprintf(title, sizeof title, "Controls cancelled");
    SetWindowText(hwnd, title);
}

// ---- The Transfer dialog: an edit and a scroll bar with a transfer buffer ---------------------

class TTransferDialog : public TDialog {
public:
    // The parent dialog owns both controls and deletes them, so no pointers are kept. Transfer
    // visits the children in the order they were created, which therefore has to follow the field
    // order of SampleTransfer.
    TTransferDialog(TWindowsObject* parent) : TDialog(parent, "Transfer") {
        new TEdit(this, IDC_XNAME, sizeof(SampleTransfer::Name));
        new TScrollBar(this, IDC_XLEVEL);
    }
};

void run_transfer(HWND hwnd) {
    // The plain window as the dialog's parent object, for the owner only.
    TWindow owner(nullptr, "Sample");
    // The object only borrows the handle of a window that it did not create.
    owner.HWindow = hwnd;
    int r;
    {
        TTransferDialog dlg(&owner);
        // The dialog works directly on the shared settings: its controls are filled from this
        // buffer, and OK copies them back into it.
        dlg.TransferBuffer = &sample_settings().transfer;
        r = dlg.Execute();
    }
    // The handle is cleared before the owner is destroyed, so its destructor finds no window to
    // act on. The inner block has already destroyed the dialog, while its parent still had the
    // handle.
    owner.HWindow = 0;
    const SampleTransfer& t = sample_settings().transfer;
    char title[96];
    // The precision in the format limits the read to the size of the array, so Name need not end
    // in a NUL.
    if (r == IDOK)
        snprintf(title, sizeof title, "Transfer %.*s %d", int(sizeof t.Name), t.Name, t.Level.Position);
    else
        snprintf(title, sizeof title, "Transfer cancelled");
    SetWindowText(hwnd, title);
}

// ---- The file dialogs ------------------------------------------------------------------------

const char kFilters[] = "Bitmaps (*.BMP)\0*.bmp\0Text Files (*.TXT)\0*.txt\0All Files (*.*)\0*.*\0";

void run_file_dialog(HWND hwnd, bool save) {
    SampleSettings& st = sample_settings();
    // An empty name means the dialog starts with no file proposed. The structure only points at
    // these buffers, so they must live until the title has been built.
    char file[260] = "", file_title[64] = "";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = hwnd;
    // The filter list alternates labels and patterns and ends with an empty string, formed by the
    // last written NUL and the literal's own terminator.
    ofn.lpstrFilter = kFilters;
    ofn.nFilterIndex = DWORD(st.filter_index);
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = file_title;
    ofn.nMaxFileTitle = sizeof file_title;
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | (save ? OFN_OVERWRITEPROMPT : OFN_FILEMUSTEXIST);
    // The extension is added when the user types a name without one.
    if (save) ofn.lpstrDefExt = "bmp";
    BOOL ok = save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn);
    std::string title;
    if (!ok) {
        title = save ? "Save cancelled" : "Open cancelled";
    } else {
        // Filter numbers start at 1. The dialog writes back the one in use, and storing it makes
        // the next dialog, Open or Save As, start with the same filter.
        st.filter_index = int(ofn.nFilterIndex);
        // The dialog returns a DOS path, which has to be mapped to a Linux path before fopen can
        // use it.
        if (save) {
            // Something to replace next time, so the overwrite prompt can be seen.
            if (FILE* f = fopen(kernel::dos_to_linux(file).c_str(), "wb")) {
                fputs("Sample\n", f);
                fclose(f);
            }
        }
        title = std::string(save ? "Saved " : "Opened ") + file_title + " " + std::to_string(ofn.nFilterIndex);
    }
    SetWindowText(hwnd, title.c_str());
}

// ---- Message boxes of each kind, each with every icon -----------------------------------------

void run_boxes(HWND hwnd, UINT kind) {
    static const struct {
        UINT icon;
        const char* text;
    } kIcons[] = {{MB_ICONSTOP, "A stop sign"},
                  {MB_ICONQUESTION, "A question"},
                  {MB_ICONEXCLAMATION, "An exclamation"},
                  {MB_ICONINFORMATION, "Some information"}};
    // The position of each word equals the value MessageBox returns for that button, from OK at 1
    // to No at 7, with 0 for failure. Answering Yes to all four boxes gives "Answers Yes Yes Yes
    // Yes".
    static const char* const kAnswers[] = {"0", "OK", "Cancel", "Abort", "Retry", "Ignore", "Yes", "No"};
    std::string title = "Answers";
    for (const auto& i : kIcons) {
        int r = MessageBox(hwnd, i.text, "Boxes", kind | i.icon);
        title += " ";
        title += r >= 0 && r <= 7 ? kAnswers[r] : "?";
    }
    SetWindowText(hwnd, title.c_str());
}

// ---- Printing ----------------------------------------------------------------------------------

// A page with a frame round the printable area, a filled square and a line of text.
class TSamplePrintout : public TPrintout {
public:
    TSamplePrintout() : TPrintout("Sample Page") {}
    void PrintPage(int, RECT&, WORD) override {
        // The null brush leaves the rectangle unfilled, so only the frame is drawn. The previous
        // brush is selected again afterwards.
        HGDIOBJ old = SelectObject(DC, GetStockObject(NULL_BRUSH));
        Rectangle(DC, 0, 0, int16_t(PageSize.x), int16_t(PageSize.y));
        SelectObject(DC, old);
        // Positions scale with the page but the square is always 300 units wide. On a page of 2400
        // by 3150 it runs from (240, 315) to (540, 615), and the text starts at (240, 715), 100
        // units below it.
        RECT square{int16_t(PageSize.x / 10), int16_t(PageSize.y / 10), int16_t(PageSize.x / 10 + 300),
                    int16_t(PageSize.y / 10 + 300)};
        FillRect(DC, &square, HBRUSH(GetStockObject(BLACK_BRUSH)));
        TextOut(DC, int16_t(PageSize.x / 10), int16_t(PageSize.y / 10 + 400), "Sample page", 11);
    }
};

void run_print(HWND hwnd, bool postscript) {
    TWindow owner(nullptr, "Sample");
    owner.HWindow = hwnd;
    BOOL ok;
    std::string device;
    {
        TPrinter printer;
        if (postscript)
            printer.SetDevice("PostScript Printer", "PSCRIPT", "FILE:");
        else
            printer.SetDevice("Monochrome Laser 300", "MONO300", "FILE:");
        // The name is copied because it is needed for the title after the printer object is gone.
        // A null device becomes an empty string.
        device = printer.Device ? printer.Device : "";
        TSamplePrintout page;
        ok = printer.Print(&owner, &page);
        // Only a successful job leaves its output file name here. A failed one clears the name of
        // the job before it.
        sample_settings().last_print = ok ? printer.OutputFile() : "";
    }
    // As in run_transfer, the borrowed handle is cleared before the owner's destructor runs.
    owner.HWindow = 0;
    SetWindowText(hwnd, ((ok ? "Printed on " : "Not printed on ") + device).c_str());
}

LRESULT sample_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    SampleCounts& c = sample_counts();
    switch (msg) {
    case WM_CREATE:
        ++g_windows;
        // The count has just been raised, so a window accepts dropped files only if it is the sole
        // one at its creation.
        DragAcceptFiles(hwnd, g_windows == 1);
        SetScrollRange(hwnd, SB_VERT, 0, 100, FALSE);
        SetScrollRange(hwnd, SB_HORZ, 0, 100, FALSE);
        return 0;
    case WM_PAINT: {
        ++c.paints;
        PAINTSTRUCT ps;
        // BeginPaint also validates the update region. Without it WM_PAINT would keep coming back.
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT r{10, 10, 60, 60};
        HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(hdc, &r, b);
        // FillRect takes the brush directly and never leaves it selected in the device context, so
        // it can be deleted at once.
        DeleteObject(b);
        TextOut(hdc, 70, 20, "Sample", 6);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_INITMENU:
        ++c.init_menu;
        return 0;
    case WM_COMMAND:
        switch (wp) {
        case CM_OPEN:
            MessageBox(hwnd, "Open what?", "Sample", MB_OKCANCEL | MB_ICONQUESTION);
            break;
        case CM_NEW:
            // The current window becomes the owner of the new one, so destroying it destroys the
            // new one too. No menu is passed, so the second window has none.
            CreateWindow("SampleWindow", "Sample 2", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 100, 300, 200, hwnd, 0,
                         g_inst, nullptr);
            break;
        case CM_EXIT:
            DestroyWindow(hwnd);
            break;
        case CM_PASTE: {
            // Paste makes Copy available, so menu enabling can be seen.
            EnableMenuItem(GetMenu(hwnd), CM_COPY, MF_BYCOMMAND | MF_ENABLED);
            break;
        }
        case CM_COPY:
            SetWindowText(hwnd, "Copied");
            break;
        case CM_ZOOMIN:
            SetWindowText(hwnd, "Zoomed in");
            break;
        case CM_ZOOMOUT:
            SetWindowText(hwnd, "Zoomed out");
            break;
        case CM_CONTROLS:
            run_controls(hwnd);
            break;
        case CM_TRANSFER:
            run_transfer(hwnd);
            break;
        case CM_OPENFILE:
            run_file_dialog(hwnd, false);
            break;
        case CM_SAVEFILE:
            run_file_dialog(hwnd, true);
            break;
        case CM_BOX_OK:
            run_boxes(hwnd, MB_OK);
            break;
        case CM_BOX_OKCANCEL:
            run_boxes(hwnd, MB_OKCANCEL);
            break;
        case CM_BOX_YESNO:
            run_boxes(hwnd, MB_YESNO);
            break;
        case CM_BOX_YESNOCANCEL:
            run_boxes(hwnd, MB_YESNOCANCEL);
            break;
        case CM_BOX_RETRYCANCEL:
            run_boxes(hwnd, MB_RETRYCANCEL);
            break;
        case CM_PRINT_PS:
            run_print(hwnd, true);
            break;
        case CM_PRINT_RASTER:
            run_print(hwnd, false);
            break;
        case CM_ABOUT:
            MessageBox(hwnd, "Sample application\r\nfor the window manager", "About Sample",
                       MB_OK | MB_ICONINFORMATION);
            break;
        default:
            break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        ++c.lbutton_down;
        // Capture brings the button release here even when the pointer has left the window by
        // then.
        SetCapture(hwnd);
        c.had_capture = GetCapture() == hwnd;
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd) ReleaseCapture();
        set_title(hwnd, "Clicked %d", c.lbutton_down);
        return 0;
    // A double click arrives as down, up, double, up. The title therefore goes from "Clicked 1" to
    // "Double 1" and back to "Clicked 1", since the double click does not raise lbutton_down.
    case WM_LBUTTONDBLCLK:
        ++c.lbutton_dblclk;
        set_title(hwnd, "Double %d", c.lbutton_dblclk);
        return 0;
    case WM_VSCROLL: {
        ++c.vscroll;
        int pos = GetScrollPos(hwnd, SB_VERT);
        switch (wp) {
        case SB_LINEDOWN:
            pos += 1;
            break;
        case SB_LINEUP:
            pos -= 1;
            break;
        case SB_PAGEDOWN:
            pos += 10;
            break;
        case SB_PAGEUP:
            pos -= 10;
            break;
        case SB_THUMBPOSITION:
            pos = int16_t(LOWORD(DWORD(lp)));
            break;
        // Thumb tracking ends up here, so dragging moves the position only when the thumb is
        // released.
        default:
            return 0;
        }
        SetScrollPos(hwnd, SB_VERT, int16_t(pos), TRUE);
        // The position is read back because SetScrollPos holds it within 0 to 100: a page down
        // from 95 asks for 105 and shows "Scroll 100".
        set_title(hwnd, "Scroll %d", GetScrollPos(hwnd, SB_VERT));
        return 0;
    }
    case WM_DROPFILES: {
        ++c.drops;
        HDROP drop = HDROP(wp);
        // The index 0xFFFF asks for the number of files instead of a name.
        UINT n = DragQueryFile(drop, 0xFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            char name[256], fmt[64], title[300];
            DragQueryFile(drop, i, name, sizeof name);
            // The string resource serves as the format and must take exactly one string. Each file
            // sets the title in turn, so the last name remains.
            LoadString(g_inst, IDS_DROPPED, fmt, sizeof fmt);
            snprintf(title, sizeof title, fmt, name);
            SetWindowText(hwnd, title);
        }
        // This frees the drop handle, so it has to follow the last query.
        DragFinish(drop);
        return 0;
    }
    case WM_DESTROY:
        // Closing one of several windows keeps the program running. Only the last one ends the
        // message loop.
        if (--g_windows == 0) PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

// The object is built on first use and is never moved. Resetting it assigns new values in place,
// so references held elsewhere stay valid.
SampleSettings& sample_settings() {
    static SampleSettings s;
    return s;
}

SampleCounts& sample_counts() {
    static SampleCounts c;
    return c;
}

int SampleWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int16_t show) {
    sample_resources();
    // Counters and settings outlive a run, so a further call in the same process would otherwise
    // start with the values of the last one.
    sample_counts() = SampleCounts{};
    sample_settings() = SampleSettings{};
    g_inst = instance;
    g_windows = 0;
    // A nonzero previous instance means a copy is already running. This one then shows a notice,
    // raises the other window if it was found, and returns without registering a class.
    if (previous) {
        HWND other = FindWindow("SampleWindow", nullptr);
        MessageBox(0, "The sample is already running", "Sample", MB_OK);
        if (other) BringWindowToTop(other);
        return 0;
    }
    WNDCLASS wc{};
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = sample_proc;
    wc.hInstance = instance;
    wc.hIcon = LoadIcon(instance, "SampleIcon");
    wc.hCursor = LoadCursor(0, IDC_ARROW);
    // A system colour index is passed plus one, so that index 0 is not mistaken for having no
    // brush.
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = "SampleWindow";
    if (!RegisterClass(&wc)) return 1;
    char title[64];
    LoadString(instance, IDS_TITLE, title, sizeof title);
    // The window is created hidden, because the caller's show value decides how it first appears.
    HWND hwnd = CreateWindow("SampleWindow", title, WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL, 40, 30, 400, 300, 0,
                             LoadMenu(instance, "SampleMenu"), instance, nullptr);
    if (!hwnd) return 1;
    ShowWindow(hwnd, show);
    // This paints the client area at once instead of waiting for the loop to deliver WM_PAINT.
    UpdateWindow(hwnd);
    MSG msg;
    // GetMessage returns 0 for WM_QUIT, whose wParam carries the value given to PostQuitMessage
    // and becomes the exit code.
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return int(msg.wParam);
}
