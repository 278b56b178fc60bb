// The Task List (Ctrl+Esc, or "Switch To..." in a system menu): the
// programs' top-level windows in a list, and the buttons to switch to one,
// end it, or cascade, tile and arrange the windows on the desktop. Like
// Windows' Task List it goes away when another window is activated.
#include <algorithm>
#include <cmath>

#include "user_dialogs.h"
#include "user_internal.h"

namespace user {

namespace {

enum : int16_t { kList = 100, kSwitch = IDOK, kCancel = IDCANCEL, kEndTask = 3, kCascade = 4, kTile = 5, kArrange = 6 };

const DialogItemTemplate kItems[] = {
    {"LISTBOX", "", kList, LBS_NOTIFY | WS_VSCROLL | WS_BORDER | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 6, 6, 168, 52},
    {"BUTTON", "&Switch To", kSwitch, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 6, 62, 52, 14},
    {"BUTTON", "&End Task", kEndTask, BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 64, 62, 52, 14},
    {"BUTTON", "Cancel", kCancel, BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 122, 62, 52, 14},
    {"BUTTON", "&Cascade", kCascade, BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 6, 80, 52, 14},
    {"BUTTON", "&Tile", kTile, BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 64, 80, 52, 14},
    {"BUTTON", "&Arrange Icons", kArrange, BS_PUSHBUTTON | WS_TABSTOP | WS_CHILD | WS_VISIBLE, 122, 80, 52, 14},
};
const DialogTemplate kTemplate = {DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                  0,
                                  0,
                                  180,
                                  100,
                                  "Task List",
                                  nullptr,
                                  nullptr,
                                  0,
                                  nullptr,
                                  int16_t(std::size(kItems)),
                                  kItems};

bool g_open = false;

// What the list holds: the programs' visible top-level windows, icons
// included, that no other window owns; top of the z-order first.
std::vector<HWND> tasks(HWND except) {
    std::vector<HWND> out;
    for (HWND h : wm().top) {
        Window* w = window_of(h);
        if (!w || h == except || w->owner || w->title.empty() || w->cls->name[0] == '#' || !really_visible(w)) continue;
        out.push_back(h);
    }
    return out;
}

// The windows cascaded and tiled: open (not iconic) tasks, bottom of the
// z-order first, so the one in front stays in front.
std::vector<HWND> open_tasks() {
    std::vector<HWND> out;
    for (HWND h : tasks(0))
        if (!window_of(h)->iconic) out.insert(out.begin(), h);
    return out;
}

// The desktop less the row of icons at its bottom, when there are icons.
RECT arrange_area() {
    RECT a = screen_bounds();
    for (HWND h : wm().top)
        if (Window* w = window_of(h); w && w->iconic && really_visible(w)) {
            a.bottom = int16_t(a.bottom - GetSystemMetrics(SM_CYICONSPACING));
            break;
        }
    return a;
}

void place(HWND h, int x, int y, int cx, int cy) {
    Window* w = window_of(h);
    if (w->maximized) ShowWindow(h, SW_RESTORE);
    UINT flags = SWP_NOACTIVATE | SWP_NOZORDER;            // the windows keep their order
    if (!(w->style & WS_THICKFRAME)) flags |= SWP_NOSIZE;  // a fixed-size window is only moved
    SetWindowPos(h, 0, int16_t(x), int16_t(y), int16_t(cx), int16_t(cy), flags);
}

void cascade() {
    std::vector<HWND> v = open_tasks();
    if (v.empty()) return;
    RECT a = arrange_area();
    int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
    int aw = a.right - a.left, ah = a.bottom - a.top;
    // Each window keeps at least half the area; more windows start over at the top-left.
    int per_run = std::max(1, std::min(aw, ah) / 2 / step + 1);
    int n = std::min<int>(int(v.size()), per_run);
    int cx = aw - step * (n - 1), cy = ah - step * (n - 1);
    for (size_t i = 0; i < v.size(); ++i) {
        int k = int(i) % per_run;
        place(v[i], a.left + k * step, a.top + k * step, cx, cy);
    }
}

void tile() {
    std::vector<HWND> v = open_tasks();
    if (v.empty()) return;
    RECT a = arrange_area();
    int n = int(v.size());
    int rows = std::max(1, int(std::sqrt(double(n))));
    int cols = (n + rows - 1) / rows;
    // Columns from the left; the last columns take the windows left over, one more each.
    int extra = rows * cols - n, at = 0;
    int aw = a.right - a.left, ah = a.bottom - a.top;
    for (int c = 0; c < cols; ++c) {
        int in_col = rows - (c < extra ? 1 : 0);
        int x0 = a.left + aw * c / cols, x1 = a.left + aw * (c + 1) / cols;
        for (int r = 0; r < in_col && at < n; ++r, ++at) {
            int y0 = a.top + ah * r / in_col, y1 = a.top + ah * (r + 1) / in_col;
            place(v[size_t(n - 1 - at)], x0, y0, x1 - x0, y1 - y0);
        }
    }
}

struct Choice {
    int16_t button = kCancel;
    HWND target = 0;
    bool made = false;  // a button ended the list; its going away deactivates it after
} g_choice;

HWND selected(HWND dlg) {
    HWND list = GetDlgItem(dlg, kList);
    LRESULT i = SendMessage(list, LB_GETCURSEL, 0, 0);
    if (i == LB_ERR) return 0;
    return HWND(SendMessage(list, LB_GETITEMDATA, WPARAM(i), 0));
}

BOOL task_list_proc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        HWND list = GetDlgItem(dlg, kList);
        for (HWND h : tasks(dlg)) {
            LRESULT i = SendMessage(list, LB_ADDSTRING, 0, pointer_lparam(window_of(h)->title.c_str()));
            SendMessage(list, LB_SETITEMDATA, WPARAM(i), LPARAM(h));
        }
        SendMessage(list, LB_SETCURSEL, 0, 0);
        RECT r, s = screen_bounds();
        GetWindowRect(dlg, &r);
        int w = r.right - r.left, h = r.bottom - r.top;
        SetWindowPos(dlg, 0, int16_t((s.right - w) / 2), int16_t((s.bottom - h) / 2), 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
    }
    case WM_COMMAND: {
        int16_t id = int16_t(wp);
        if (id == kList && HIWORD(DWORD(lp)) == LBN_DBLCLK) id = kSwitch;
        if (id == kList) return TRUE;
        if ((id == kSwitch || id == kEndTask) && !selected(dlg)) return TRUE;
        g_choice = Choice{id, selected(dlg), true};
        EndDialog(dlg, id);
        return TRUE;
    }
    case WM_ACTIVATE:
        // Another window activated (clicked) closes the list, as Cancel would.
        if (LOWORD(wp) == WA_INACTIVE && !g_choice.made) {
            g_choice = Choice{kCancel, 0, true};
            EndDialog(dlg, kCancel);
        }
        return FALSE;
    default:
        return FALSE;
    }
}

}  // namespace

void task_list_show() {
    if (g_open) return;
    g_open = true;
    g_choice = Choice{};
    DialogBoxIndirectParam(0, &kTemplate, 0, task_list_proc, 0);
    g_open = false;
    Choice c = g_choice;
    switch (c.button) {
    case kSwitch:
        if (!IsWindow(c.target)) break;
        if (IsIconic(c.target)) ShowWindow(c.target, SW_RESTORE);
        SetActiveWindow(c.target);
        break;
    case kEndTask:
        if (IsWindow(c.target)) PostMessage(c.target, WM_CLOSE, 0, 0);
        break;
    case kCascade:
        cascade();
        break;
    case kTile:
        tile();
        break;
    case kArrange:
        arrange_icons();
        break;
    default:
        break;
    }
}

bool task_list_open() { return g_open; }

}  // namespace user
