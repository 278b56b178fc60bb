// The sample application. Its main window "Sample" (class SampleWindow, with
// CS_DBLCLKS, a class icon, a menu and both scroll bars) accepts dropped
// files, shows what it is told through its title (so a script's log shows
// it), and paints a blue square at (10, 10) of its client area.
#include "sample_app.h"

#include <cstdio>
#include <cstring>

#include "sample_ids.h"
#include "shell.h"

namespace {

HINSTANCE g_inst = 0;
int g_windows = 0;

void set_title(HWND hwnd, const char* fmt, int n) {
    char buf[128];
    snprintf(buf, sizeof buf, fmt, n);
    SetWindowText(hwnd, buf);
}

LRESULT sample_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    SampleCounts& c = sample_counts();
    switch (msg) {
    case WM_CREATE:
        ++g_windows;
        DragAcceptFiles(hwnd, g_windows == 1);
        SetScrollRange(hwnd, SB_VERT, 0, 100, FALSE);
        SetScrollRange(hwnd, SB_HORZ, 0, 100, FALSE);
        return 0;
    case WM_PAINT: {
        ++c.paints;
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT r{10, 10, 60, 60};
        HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
        FillRect(hdc, &r, b);
        DeleteObject(b);
        TextOut(hdc, 70, 20, "Sample", 6);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_INITMENU: ++c.init_menu; return 0;
    case WM_COMMAND:
        switch (wp) {
        case CM_OPEN: MessageBox(hwnd, "Open what?", "Sample", MB_OKCANCEL | MB_ICONQUESTION); break;
        case CM_NEW:
            CreateWindow("SampleWindow", "Sample 2", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 100, 300, 200, hwnd,
                         0, g_inst, nullptr);
            break;
        case CM_EXIT: DestroyWindow(hwnd); break;
        case CM_PASTE: {
            // Paste makes Copy available, so menu enabling can be seen.
            EnableMenuItem(GetMenu(hwnd), CM_COPY, MF_BYCOMMAND | MF_ENABLED);
            break;
        }
        case CM_COPY: SetWindowText(hwnd, "Copied"); break;
        case CM_ZOOMIN: SetWindowText(hwnd, "Zoomed in"); break;
        case CM_ZOOMOUT: SetWindowText(hwnd, "Zoomed out"); break;
        case CM_ABOUT:
            MessageBox(hwnd, "Sample application\r\nfor the window manager", "About Sample", MB_OK | MB_ICONINFORMATION);
            break;
        default: break;
        }
        return 0;
    case WM_LBUTTONDOWN:
        ++c.lbutton_down;
        SetCapture(hwnd);
        c.had_capture = GetCapture() == hwnd;
        return 0;
    case WM_LBUTTONUP:
        if (GetCapture() == hwnd) ReleaseCapture();
        set_title(hwnd, "Clicked %d", c.lbutton_down);
        return 0;
    case WM_LBUTTONDBLCLK:
        ++c.lbutton_dblclk;
        set_title(hwnd, "Double %d", c.lbutton_dblclk);
        return 0;
    case WM_VSCROLL: {
        ++c.vscroll;
        int pos = GetScrollPos(hwnd, SB_VERT);
        switch (wp) {
        case SB_LINEDOWN: pos += 1; break;
        case SB_LINEUP: pos -= 1; break;
        case SB_PAGEDOWN: pos += 10; break;
        case SB_PAGEUP: pos -= 10; break;
        case SB_THUMBPOSITION: pos = int16_t(LOWORD(DWORD(lp))); break;
        default: return 0;
        }
        SetScrollPos(hwnd, SB_VERT, int16_t(pos), TRUE);
        set_title(hwnd, "Scroll %d", GetScrollPos(hwnd, SB_VERT));
        return 0;
    }
    case WM_DROPFILES: {
        ++c.drops;
        HDROP drop = HDROP(wp);
        UINT n = DragQueryFile(drop, 0xFFFF, nullptr, 0);
        for (UINT i = 0; i < n; ++i) {
            char name[256], fmt[64], title[300];
            DragQueryFile(drop, i, name, sizeof name);
            LoadString(g_inst, IDS_DROPPED, fmt, sizeof fmt);
            snprintf(title, sizeof title, fmt, name);
            SetWindowText(hwnd, title);
        }
        DragFinish(drop);
        return 0;
    }
    case WM_DESTROY:
        if (--g_windows == 0) PostQuitMessage(0);
        return 0;
    default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

SampleCounts& sample_counts() {
    static SampleCounts c;
    return c;
}

int SampleWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR, int16_t show) {
    sample_resources();
    sample_counts() = SampleCounts{};
    g_inst = instance;
    g_windows = 0;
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
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = "SampleWindow";
    if (!RegisterClass(&wc)) return 1;
    char title[64];
    LoadString(instance, IDS_TITLE, title, sizeof title);
    HWND hwnd = CreateWindow("SampleWindow", title, WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL, 40, 30, 400, 300, 0,
                             LoadMenu(instance, "SampleMenu"), instance, nullptr);
    if (!hwnd) return 1;
    ShowWindow(hwnd, show);
    UpdateWindow(hwnd);
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return int(msg.wParam);
}
