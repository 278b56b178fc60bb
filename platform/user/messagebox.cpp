// Message boxes drawn on the desktop: caption, icon, text and buttons, modal
// to their owner, answered by the user (mouse, Enter, Esc, letters) or by
// the host (a headless host answers at once). Without a host nobody can be
// asked, so the box answers its default button at once; a test may install
// an answerer instead.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "user_internal.h"

namespace {

// Answers a message box call with the id of one button. MessageBox gives an installed hook the
// first say; otherwise, with a host, run_box lays out the box, creates its window and pumps
// messages in a nested loop until an answer appears, and with no host the default comes from a
// table. The window procedure and the loop meet in a Box record: box_proc looks it up by window
// handle and stores the chosen id, and the loop watches for it. Zero means "not answered yet", so
// a button id must be nonzero.
user::MessageBoxHook g_hook = nullptr;

// One open box. It lives on the stack of run_box while boxes() holds a pointer to it, so it has to
// leave that list before run_box returns. The entries of buttons and rects match by index.
struct Box {
    HWND hwnd = 0;
    std::string text;
    UINT type = 0;
    std::vector<int16_t> buttons;
    std::vector<RECT> rects;  // client coordinates
    // Index into buttons of the one with the double frame, which Enter and Space choose.
    int def = 0;
    // Index of the button held down with the mouse, or -1 when there is none.
    int pressed = -1;
    int16_t answer = 0;
    RECT text_rect{};
    HICON icon = 0;
};
// Boxes can nest, since a message dispatched by one box's loop may open another, hence a list. It
// is allocated once and never freed, so no destructor runs on it at exit.
std::vector<Box*>& boxes() {
    static auto* v = new std::vector<Box*>;
    return *v;
}
// Gives null while CreateWindowEx is still running and again once run_box has removed the entry,
// so box_proc must cope with messages that have no Box.
Box* box_of(HWND h) {
    for (Box* b : boxes())
        if (b->hwnd == h) return b;
    return nullptr;
}

// The character after '&' is also the key that WM_CHAR matches. OK and Cancel carry no mark and so
// have no letter.
const char* button_text(int16_t id) {
    switch (id) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "&Abort";
    case IDRETRY:
        return "&Retry";
    case IDIGNORE:
        return "&Ignore";
    case IDYES:
        return "&Yes";
    case IDNO:
        return "&No";
    default:
        return "";
    }
}

const char* answer_name(int16_t id) {
    switch (id) {
    case IDOK:
        return "OK";
    case IDCANCEL:
        return "Cancel";
    case IDABORT:
        return "Abort";
    case IDRETRY:
        return "Retry";
    case IDIGNORE:
        return "Ignore";
    case IDYES:
        return "Yes";
    case IDNO:
        return "No";
    default:
        return "0";
    }
}

// The order is both the order on screen from left to right and the numbering that def and pressed
// use. An unknown type gets a lone OK.
std::vector<int16_t> buttons_of(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
        return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL:
        return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO:
        return {IDYES, IDNO};
    case MB_RETRYCANCEL:
        return {IDRETRY, IDCANCEL};
    default:
        return {IDOK};
    }
}

std::string style_name(UINT type) {
    static const char* kinds[] = {"MB_OK",          "MB_OKCANCEL", "MB_ABORTRETRYIGNORE",
                                  "MB_YESNOCANCEL", "MB_YESNO",    "MB_RETRYCANCEL"};
    UINT k = type & MB_TYPEMASK;
    // The names stand in the order of the type values 0 to 5; the test keeps a larger value from
    // reading past the array.
    std::string s = k <= 5 ? kinds[k] : "MB_OK";
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        s += "|MB_ICONSTOP";
        break;
    case MB_ICONQUESTION:
        s += "|MB_ICONQUESTION";
        break;
    case MB_ICONEXCLAMATION:
        s += "|MB_ICONEXCLAMATION";
        break;
    case MB_ICONASTERISK:
        s += "|MB_ICONINFORMATION";
        break;
    default:
        break;
    }
    if ((type & MB_DEFMASK) == MB_DEFBUTTON2) s += "|MB_DEFBUTTON2";
    if ((type & MB_DEFMASK) == MB_DEFBUTTON3) s += "|MB_DEFBUTTON3";
    if (type & MB_SYSTEMMODAL) s += "|MB_SYSTEMMODAL";
    if (type & MB_TASKMODAL) s += "|MB_TASKMODAL";
    return s;
}

// What Esc and closing mean: Cancel if there is such a button, else the sole button. A Yes/No box
// yields 0, which leaves it unanswered and therefore open.
int16_t cancel_answer(const Box& b) {
    for (int16_t id : b.buttons)
        if (id == IDCANCEL) return IDCANCEL;
    if (b.buttons.size() == 1) return b.buttons[0];
    return 0;
}

void paint_box(Box& b, HDC hdc) {
    RECT c;
    GetClientRect(b.hwnd, &c);
    user::fill(hdc, c, user::sys_color(COLOR_WINDOW));
    if (b.icon) DrawIcon(hdc, 16, 16, b.icon);
    user::draw_text_in(hdc, b.text, b.text_rect, DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS,
                       user::sys_color(COLOR_WINDOWTEXT), false);
    for (size_t i = 0; i < b.buttons.size(); ++i) {
        // Drawn from outside in: a black line, a second one for the default button, then the face
        // in what is left. A 64 pixel wide button thus has a face of 62, or 60 when it is the
        // default.
        RECT r = b.rects[i];
        HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
        FrameRect(hdc, &r, black);
        RECT in = user::rect_of(r.left + 1, r.top + 1, r.right - 1, r.bottom - 1);
        if (int(i) == b.def) {
            FrameRect(hdc, &in, black);
            in = user::rect_of(in.left + 1, in.top + 1, in.right - 1, in.bottom - 1);
        }
        DeleteObject(black);
        user::frame3d(hdc, in, int(i) == b.pressed);
        RECT t = int(i) == b.pressed ? user::offset_rect(in, 1, 1) : in;
        user::draw_text_in(hdc, button_text(b.buttons[i]), t, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                           user::sys_color(COLOR_BTNTEXT), false);
    }
}

int button_at(const Box& b, int x, int y) {
    for (size_t i = 0; i < b.rects.size(); ++i)
        if (user::contains(b.rects[i], POINT{int16_t(x), int16_t(y)})) return int(i);
    return -1;
}

LRESULT box_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Box* b = box_of(hwnd);
    switch (msg) {
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        if (b) paint_box(*b, hdc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    // Claims the background as erased, because paint_box fills the whole client area itself.
    case WM_ERASEBKGND:
        return 1;
    case WM_LBUTTONDOWN:
        if (b) {
            b->pressed = button_at(*b, int16_t(LOWORD(DWORD(lp))), int16_t(HIWORD(DWORD(lp))));
            if (b->pressed >= 0) {
                // The pressed button becomes the default and stays so even if the mouse is
                // released elsewhere.
                b->def = b->pressed;
                // With the capture, the release arrives here even when the pointer has left the
                // window.
                SetCapture(hwnd);
            }
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP:
        if (b && b->pressed >= 0) {
            ReleaseCapture();
            // Under capture the coordinates can be negative, so each word has to be read as signed
            // before it is tested.
            int i = button_at(*b, int16_t(LOWORD(DWORD(lp))), int16_t(HIWORD(DWORD(lp))));
            // Letting go anywhere but on the button first pressed cancels the click.
            if (i == b->pressed) b->answer = b->buttons[size_t(i)];
            b->pressed = -1;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_KEYDOWN:
        if (!b) return 0;
        if (wp == VK_RETURN || wp == VK_SPACE)
            b->answer = b->buttons[size_t(b->def)];
        else if (wp == VK_ESCAPE)
            b->answer = cancel_answer(*b);
        else if (wp == VK_TAB || wp == VK_RIGHT || wp == VK_LEFT) {
            int n = int(b->buttons.size());
            // Going left adds n - 1 instead of subtracting 1, so the remainder never turns
            // negative: with three buttons and def 0, (0 + 2) % 3 selects button 2.
            b->def = (b->def + (wp == VK_LEFT ? n - 1 : 1)) % n;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    case WM_CHAR:
        if (b)
            for (size_t i = 0; i < b->buttons.size(); ++i) {
                const char* t = strchr(button_text(b->buttons[i]), '&');
                if (t && tolower(BYTE(t[1])) == tolower(BYTE(wp))) b->answer = b->buttons[i];
            }
        return 0;
    // Closing just records an answer; the window is destroyed by run_box after its loop ends.
    case WM_CLOSE:
        if (b) b->answer = cancel_answer(*b);
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wp, lp);
    }
}

// Measures with the same font and tab handling that painting uses, or the text would not fit its
// rectangle. Without DT_WORDBREAK the 600 is no wrapping width. An empty text is measured as one
// space to keep the height of a line.
int text_extent(const std::string& s, int* h) {
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    RECT r = user::rect_of(0, 0, 600, 0);
    DrawText(dc, s.empty() ? " " : s.c_str(), int16_t(s.empty() ? 1 : s.size()), &r,
             DT_CALCRECT | DT_LEFT | DT_NOPREFIX | DT_EXPANDTABS);
    DeleteDC(dc);
    *h = r.bottom - r.top;
    return r.right - r.left;
}

int16_t run_box(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    using namespace user;
    desktop_init();
    WNDCLASS wc{};
    if (!GetClassInfo(0, "#msgbox", &wc)) {
        wc.lpfnWndProc = box_proc;
        wc.lpszClassName = "#msgbox";
        wc.hCursor = LoadCursor(0, IDC_ARROW);
        RegisterClass(&wc);
    }
    Box b;
    b.text = text ? text : "";
    b.type = type;
    b.buttons = buttons_of(type);
    // MB_DEFBUTTON2 is 0x100, which gives index 1. The limit keeps def inside buttons, which the
    // key handler indexes without a check.
    b.def = std::min<int>(int((type & MB_DEFMASK) >> 8), int(b.buttons.size()) - 1);
    static const LPCSTR icons[] = {nullptr, IDI_HAND, IDI_QUESTION, IDI_EXCLAMATION, IDI_ASTERISK};
    // The icon flags 0x10 to 0x40 become 1 to 4; other values leave the box without an icon and
    // its column.
    UINT ic = (type & MB_ICONMASK) >> 4;
    if (ic >= 1 && ic <= 4) b.icon = LoadIcon(0, icons[ic]);
    int th = 0, tw = text_extent(b.text, &th);
    int bw = 64, bh = 24, gap = 12;
    int left = b.icon ? 16 + 32 + 16 : 16;
    int buttons_w = int(b.buttons.size()) * bw + (int(b.buttons.size()) - 1) * gap;
    // Wide enough for the text or the button row, whichever needs more. Three buttons take 3 * 64
    // + 2 * 12 = 216, so such a box is at least 248 wide.
    int cw = std::max(left + tw + 16, buttons_w + 32);
    int text_h = std::max(th, b.icon ? 32 : 0);
    int ch = 16 + text_h + 16 + bh + 12;
    // Centres a text shorter than the icon beside it: a 16 pixel line next to a 32 pixel icon
    // starts at 16 + 8 = 24.
    b.text_rect = rect_of(left, 16 + (text_h - th) / 2, left + tw + 2, 16 + (text_h - th) / 2 + th);
    int bx = (cw - buttons_w) / 2, by = 16 + text_h + 16;
    for (size_t i = 0; i < b.buttons.size(); ++i)
        b.rects.push_back(rect_of(bx + int(i) * (bw + gap), by, bx + int(i) * (bw + gap) + bw, by + bh));
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT wr = rect_of(0, 0, cw, ch);
    AdjustWindowRectEx(&wr, style, FALSE, WS_EX_DLGMODALFRAME);
    int ww = wr.right - wr.left, wh = wr.bottom - wr.top;
    RECT sb = screen_bounds();
    HWND owner_top = 0;
    // The owner may be a child window; it is its top-level window that gets disabled and later
    // reactivated.
    if (Window* o = window_of(owner)) owner_top = root_of(o)->self;
    HWND h =
        CreateWindowEx(WS_EX_DLGMODALFRAME, "#msgbox", caption ? caption : "Error", style, int16_t((sb.right - ww) / 2),
                       int16_t((sb.bottom - wh) / 2), int16_t(ww), int16_t(wh), owner_top, 0, 0, nullptr);
    // Nothing has been registered or disabled yet, so there is nothing to undo here.
    if (!h) return message_box_default_answer(type);
    b.hwnd = h;
    boxes().push_back(&b);
    // An owner that was already disabled, say by an outer box, must not be enabled when this one
    // closes.
    bool owner_was_enabled = owner_top && IsWindowEnabled(owner_top);
    if (owner_was_enabled) EnableWindow(owner_top, FALSE);
    HWND old_focus = GetFocus();
    ShowWindow(h, SW_SHOW);
    SetFocus(h);
    flush_screen();
    // A nonzero answer skips the loop below; zero leaves the box to the user.
    if (Host* host = wm().host) b.answer = host->answer_message_box(h, text, caption, type);
    MSG msg;
    bool quit = false;
    while (!b.answer && IsWindow(h)) {
        if (!GetMessage(&msg, 0, 0, 0)) {
            quit = true;
            // WM_QUIT ends the loop too. Where cancelling has no meaning, as with Yes/No, the
            // default button stands in.
            b.answer = cancel_answer(b) ? cancel_answer(b) : b.buttons[size_t(b.def)];
            break;
        }
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    // Reached with no answer when the window was destroyed by someone else during the loop.
    if (!b.answer) b.answer = message_box_default_answer(type);
    boxes().erase(std::remove(boxes().begin(), boxes().end(), &b), boxes().end());
    // Enabled before the box is destroyed, since a disabled owner could not take the activation
    // and another window might come to the front.
    if (owner_was_enabled) EnableWindow(owner_top, TRUE);
    DestroyWindow(h);
    if (owner_top && IsWindow(owner_top)) {
        SetActiveWindow(owner_top);
        if (old_focus && IsWindow(old_focus)) SetFocus(old_focus);
    }
    // This loop swallowed the quit message, so it is posted again with its exit code for the loop
    // outside.
    if (quit) PostQuitMessage(int16_t(msg.wParam));
    return b.answer;
}

}  // namespace

namespace user {

void set_message_box_hook(MessageBoxHook hook) { g_hook = hook; }

// Row by button set, column by default flag: MB_YESNOCANCEL with MB_DEFBUTTON3 gives row 3, column
// 2, IDCANCEL. Values beyond the table fall back to MB_OK and to the first button.
int16_t message_box_default_answer(UINT type) {
    static const int16_t kButtons[6][3] = {
        {IDOK, IDOK, IDOK},            // MB_OK
        {IDOK, IDCANCEL, IDOK},        // MB_OKCANCEL (a missing third button: the first)
        {IDABORT, IDRETRY, IDIGNORE},  // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},       // MB_YESNOCANCEL
        {IDYES, IDNO, IDYES},          // MB_YESNO
        {IDRETRY, IDCANCEL, IDRETRY},  // MB_RETRYCANCEL
    };
    UINT kind = type & MB_TYPEMASK;
    if (kind > MB_RETRYCANCEL) kind = MB_OK;
    UINT def = (type & MB_DEFMASK) >> 8;
    if (def > 2) def = 0;
    return kButtons[kind][def];
}

}  // namespace user

int16_t MessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    // A hooked call returns here and leaves no log line.
    if (g_hook) return g_hook(owner, text, caption, type);
    int16_t answer = user::wm().host ? run_box(owner, text, caption, type) : user::message_box_default_answer(type);
    user::log_line("box %s %s %s -> %s", user::quoted(caption ? caption : "Error").c_str(), user::quoted(text).c_str(),
                   style_name(type).c_str(), answer_name(answer));
    return answer;
}
