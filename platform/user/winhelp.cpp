// WinHelp: a help window that shows the help file's text, one window for
// the session; HELP_QUIT closes it.
#include <fstream>
#include <sstream>

#include "user_internal.h"

namespace {

struct Help {
    HWND hwnd = 0;
    std::vector<std::string> lines;
    int top = 0;
} g_help;

LRESULT help_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        RECT c;
        GetClientRect(hwnd, &c);
        SelectObject(hdc, GetStockObject(SYSTEM_FONT));
        SetBkMode(hdc, TRANSPARENT);
        TEXTMETRIC tm{};
        GetTextMetrics(hdc, &tm);
        int lh = tm.tmHeight > 0 ? tm.tmHeight : 16;
        int y = 4;
        for (size_t i = size_t(g_help.top); i < g_help.lines.size() && y < c.bottom; ++i, y += lh)
            TextOut(hdc, 6, int16_t(y), g_help.lines[i].c_str(), int16_t(g_help.lines[i].size()));
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_VSCROLL: {
        int n = int(g_help.lines.size());
        int t = g_help.top;
        switch (wp) {
        case SB_LINEUP: --t; break;
        case SB_LINEDOWN: ++t; break;
        case SB_PAGEUP: t -= 10; break;
        case SB_PAGEDOWN: t += 10; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: t = int16_t(LOWORD(DWORD(lp))); break;
        default: break;
        }
        t = std::max(0, std::min(t, std::max(0, n - 1)));
        if (t != g_help.top) {
            g_help.top = t;
            SetScrollPos(hwnd, SB_VERT, int16_t(t), TRUE);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    }
    case WM_DESTROY: g_help.hwnd = 0; return 0;
    default: return DefWindowProc(hwnd, msg, wp, lp);
    }
}

}  // namespace

BOOL WinHelp(HWND owner, LPCSTR file, UINT command, DWORD) {
    using namespace user;
    if (command == HELP_QUIT) {
        if (g_help.hwnd) DestroyWindow(g_help.hwnd);
        return TRUE;
    }
    if (!file) return FALSE;
    std::ifstream in(kernel::dos_to_linux(file), std::ios::binary);
    if (!in) return FALSE;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line) && lines.size() < 20000) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    g_help.lines = std::move(lines);
    g_help.top = 0;
    if (!g_help.hwnd || !IsWindow(g_help.hwnd)) {
        WNDCLASS wc{};
        if (!GetClassInfo(0, "MS_WINHELP", &wc)) {
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = help_proc;
            wc.hbrBackground = COLOR_WINDOW + 1;
            wc.hCursor = LoadCursor(0, IDC_ARROW);
            wc.lpszClassName = "MS_WINHELP";
            RegisterClass(&wc);
        }
        (void)owner;
        g_help.hwnd = CreateWindow("MS_WINHELP", "Help", WS_OVERLAPPEDWINDOW | WS_VSCROLL, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, 0, nullptr);
    }
    if (!g_help.hwnd) return FALSE;
    SetScrollRange(g_help.hwnd, SB_VERT, 0, int16_t(std::max<size_t>(1, g_help.lines.size()) - 1), FALSE);
    SetScrollPos(g_help.hwnd, SB_VERT, 0, TRUE);
    std::string title = std::string("Help - ") + file;
    SetWindowText(g_help.hwnd, title.c_str());
    ShowWindow(g_help.hwnd, SW_SHOWNORMAL);
    InvalidateRect(g_help.hwnd, nullptr, TRUE);
    return TRUE;
}
