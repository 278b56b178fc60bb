// WinHelp: the help window, one for the session. It shows one topic of the
// help file at a time, with its links to other topics; the button bar's
// Contents goes to the first topic and Back to the topic shown before.
// HELP_QUIT closes the window.
//
// The help file is text. A line "@topic ID Title" starts a topic (the first
// is the contents); in a topic's lines "{text|ID}" is a link to topic ID.
// Each line is a paragraph, wrapped to the window's width; a file without
// topic lines is a single topic.
#include <algorithm>
#include <fstream>
#include <sstream>

#include "user_dialogs.h"
#include "user_internal.h"

namespace {

// The ids share one number space, because button clicks and the menu item all arrive at help_proc
// as WM_COMMAND and are told apart by these values alone.
enum : WORD { kContents = 1, kBack = 2, kExit = 3 };
const int kBarHeight = 30;  // the button bar above the text

struct Topic {
    std::string id, title;
    std::vector<std::string> lines;
};

// A piece of laid-out text: a word or a link, at client coordinates.
struct Run {
    std::string text;
    int x = 0, y = 0, width = 0;
    // Stays -1 for plain words and for a link whose id matches no topic. Such a link is drawn as
    // ordinary text and does not react to the mouse.
    int link = -1;  // topic index the run leads to
};

struct Help {
    HWND hwnd = 0;
    std::vector<Topic> topics;
    // layout and help_topic index topics with this without a range check, so it must be reset
    // whenever topics is replaced.
    int topic = 0;
    // These are indices into topics, so they mean nothing once another file is loaded.
    std::vector<int> back;    // topics shown before, the last on top
    std::vector<Run> runs;    // the shown topic laid out, in document coordinates
    // Both are in pixels, while the scroll bar counts rows of line_height.
    int height = 0, top = 0;  // laid-out height; the first row shown
    // Scrolling divides by this, so layout keeps it above zero.
    int line_height = 16;
} g_help;

// The result has at least one topic, even for an empty file, so index 0 can be shown after a load.
std::vector<Topic> parse(std::istream& in) {
    std::vector<Topic> topics;
    std::string line;
    size_t total = 0;
    // Reading stops after 20000 lines, topic lines included; the rest of a longer file is dropped.
    while (std::getline(in, line) && ++total <= 20000) {
        // The stream is opened in binary mode, so lines ending in CR LF still carry the CR here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("@topic ", 0) == 0) {
            // 7 is the length of "@topic ". From "@topic intro Getting Started" come the id
            // "intro" and the title "Getting Started"; with an id alone the title stays empty and
            // the id takes its place.
            std::istringstream words(line.substr(7));
            Topic t;
            words >> t.id;
            std::getline(words >> std::ws, t.title);
            if (t.title.empty()) t.title = t.id;
            topics.push_back(std::move(t));
            continue;
        }
        // Text ahead of the first topic line gets a topic of its own, which then is index 0 and so
        // the contents.
        if (topics.empty()) topics.push_back(Topic{"contents", "Contents", {}});
        topics.back().lines.push_back(line);
    }
    if (topics.empty()) topics.push_back(Topic{"contents", "Contents", {}});
    return topics;
}

// The match is exact, including case, and the first of several topics with the same id wins.
int topic_index(const std::string& id) {
    for (size_t i = 0; i < g_help.topics.size(); ++i)
        if (g_help.topics[i].id == id) return int(i);
    return -1;
}

// Splits a line into words and links: {text|id} is one unbroken piece.
std::vector<Run> pieces(const std::string& line) {
    std::vector<Run> out;
    size_t i = 0;
    while (i < line.size()) {
        // Spaces only separate pieces, so several in a row count as one and a blank line yields no
        // pieces.
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        Run r;
        if (line[i] == '{') {
            size_t bar = line.find('|', i), end = line.find('}', i);
            // Without a '|' before the closing brace this is no link, and the text falls through
            // to be taken as an ordinary word.
            if (bar != std::string::npos && end != std::string::npos && bar < end) {
                r.text = line.substr(i + 1, bar - i - 1);
                // The id is looked up in g_help.topics, so the parsed topics must be stored there
                // before any layout.
                r.link = topic_index(line.substr(bar + 1, end - bar - 1));
                i = end + 1;
                out.push_back(r);
                continue;
            }
        }
        // A word runs to the next space, so a '{' inside it starts no link: "({a|b})" stays plain
        // text.
        size_t end = line.find(' ', i);
        if (end == std::string::npos) end = line.size();
        r.text = line.substr(i, end - i);
        i = end;
        out.push_back(r);
    }
    return out;
}

// Rebuilds all runs for the shown topic at the current window width. It must run again after a
// change of topic or size, and it invalidates pointers from link_at.
void layout() {
    Help& h = g_help;
    h.runs.clear();
    if (!h.hwnd || h.topics.empty()) return;
    RECT c;
    GetClientRect(h.hwnd, &c);
    // A memory DC is enough for measuring. It selects the same font as paint, so the widths match
    // what is drawn.
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    TEXTMETRIC tm{};
    GetTextMetrics(dc, &tm);
    h.line_height = tm.tmHeight > 0 ? tm.tmHeight : 16;
    auto width = [dc](const std::string& s) {
        return s.empty() ? 0 : int(LOWORD(GetTextExtent(dc, s.c_str(), int16_t(s.size()))));
    };
    // The right edge stays at least 40 pixels from the left one, however narrow the window: a
    // client width of 30 gives 48, not 22.
    int space = width(" "), left = 8, right = std::max(left + 40, int(c.right) - 8);
    int y = 6;
    const Topic& t = h.topics[size_t(h.topic)];
    // The topic's title first, as a heading.
    h.runs.push_back(Run{t.title, left, y, width(t.title), -1});
    y += h.line_height * 3 / 2;
    for (const std::string& line : t.lines) {
        int x = left;
        for (Run& r : pieces(line)) {
            r.width = width(r.text);
            // A piece that starts a row stays there even if it is too wide, since wrapping it
            // would only leave an empty row. With right at 292, a piece 60 wide at x 250 would end
            // at 310 and moves down.
            if (x > left && x + r.width > right) {
                x = left;
                y += h.line_height;
            }
            r.x = x;
            r.y = y;
            x += r.width + space;
            h.runs.push_back(r);
        }
        y += h.line_height;
    }
    DeleteDC(dc);
    h.height = y + 6;
    int view = std::max(1, c.bottom - kBarHeight);
    int max_top = std::max(0, h.height - view);
    // A wider window needs fewer rows, so the old position may lie past the new end.
    h.top = std::min(h.top, max_top);
    // The range is rounded up so that the last partial row can be reached: a max_top of 100 with
    // rows of 16 gives 7, and scroll_to(7) clamps 112 back to 100.
    SetScrollRange(h.hwnd, SB_VERT, 0, int16_t(max_top / h.line_height + (max_top % h.line_height ? 1 : 0)), FALSE);
    SetScrollPos(h.hwnd, SB_VERT, int16_t(h.top / h.line_height), TRUE);
}

// An index out of range is ignored. With remember set, the topic being left goes on the back
// stack, unless it is the same one, so Contents pressed on the contents adds no step.
void show_topic(int index, bool remember) {
    Help& h = g_help;
    if (index < 0 || index >= int(h.topics.size())) return;
    if (remember && index != h.topic) h.back.push_back(h.topic);
    h.topic = index;
    h.top = 0;
    layout();
    EnableWindow(GetDlgItem(h.hwnd, kBack), !h.back.empty());
    InvalidateRect(h.hwnd, nullptr, TRUE);
}

void paint(HDC hdc) {
    Help& h = g_help;
    RECT c;
    GetClientRect(h.hwnd, &c);
    user::fill(hdc, user::rect_of(0, 0, c.right, kBarHeight - 1), user::sys_color(COLOR_BTNFACE));
    user::fill(hdc, user::rect_of(0, kBarHeight - 1, c.right, kBarHeight), user::sys_color(COLOR_WINDOWFRAME));
    // Rows scrolled partly under the button bar would otherwise draw over it.
    IntersectClipRect(hdc, 0, kBarHeight, c.right, c.bottom);
    SelectObject(hdc, GetStockObject(SYSTEM_FONT));
    SetBkMode(hdc, TRANSPARENT);
    // Links in green with a line under them, as help links are shown.
    const COLORREF link = RGB(0, 128, 0);
    for (size_t i = 0; i < h.runs.size(); ++i) {
        const Run& r = h.runs[i];
        // From document to client coordinates: a run at y 6 with top 0 is drawn at 36. link_at
        // does the reverse.
        int y = r.y - h.top + kBarHeight;
        if (y + h.line_height < kBarHeight || y > c.bottom) continue;
        SetTextColor(hdc, r.link >= 0 ? link : user::sys_color(COLOR_WINDOWTEXT));
        TextOut(hdc, int16_t(r.x), int16_t(y), r.text.c_str(), int16_t(r.text.size()));
        if (i == 0) TextOut(hdc, int16_t(r.x + 1), int16_t(y), r.text.c_str(), int16_t(r.text.size()));  // bold heading
        if (r.link >= 0)
            user::fill(hdc, user::rect_of(r.x, y + h.line_height - 2, r.x + r.width, y + h.line_height - 1), link);
    }
}

// The pointer leads into g_help.runs and holds only until the next layout.
const Run* link_at(int x, int y) {
    Help& h = g_help;
    int dy = y - kBarHeight + h.top;
    if (y < kBarHeight) return nullptr;
    for (const Run& r : h.runs)
        if (r.link >= 0 && x >= r.x && x < r.x + r.width && dy >= r.y && dy < r.y + h.line_height) return &r;
    return nullptr;
}

void scroll_to(int row) {
    Help& h = g_help;
    RECT c;
    GetClientRect(h.hwnd, &c);
    int max_top = std::max(0, h.height - std::max(1, c.bottom - kBarHeight));
    // Callers may pass a row before the start or past the end; the clamp turns it into the nearest
    // valid position.
    int t = std::clamp(row * h.line_height, 0, max_top);
    if (t == h.top) return;
    h.top = t;
    SetScrollPos(h.hwnd, SB_VERT, int16_t(t / h.line_height), TRUE);
    InvalidateRect(h.hwnd, nullptr, TRUE);
}

LRESULT help_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    Help& h = g_help;
    switch (msg) {
    case WM_CREATE: {
        // WM_CREATE arrives before CreateWindow returns, and layout needs the handle for messages
        // sent during creation.
        h.hwnd = hwnd;
        user::register_dialog_classes();  // the buttons' class
        CreateWindow("BUTTON", "&Contents", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 4, 4, 72, 22, hwnd, kContents, 0,
                     nullptr);
        CreateWindow("BUTTON", "&Back", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 80, 4, 72, 22, hwnd, kBack, 0, nullptr);
        return 0;
    }
    case WM_SIZE:
        // Line breaks depend on the width, so a new size needs a new layout.
        if (!h.topics.empty()) layout();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        paint(hdc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_COMMAND:
        switch (WORD(wp)) {
        case kContents:
            show_topic(0, true);
            break;
        case kBack:
            if (!h.back.empty()) {
                int t = h.back.back();
                // Popped before show_topic, which enables or disables the Back button by what is
                // left on the stack. Passing false keeps the topic being left off it; otherwise
                // Back would swap between two topics.
                h.back.pop_back();
                show_topic(t, false);
            }
            break;
        case kExit:
            DestroyWindow(hwnd);
            break;
        default:
            break;
        }
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(DWORD(lp)) == HTCLIENT) {
            POINT p = user::wm().cursor_pos;
            ScreenToClient(hwnd, &p);
            SetCursor(LoadCursor(0, link_at(p.x, p.y) ? IDC_CROSS : IDC_ARROW));
            // TRUE ends the handling here, so the class cursor does not replace the one just set.
            return TRUE;
        }
        return DefWindowProc(hwnd, msg, wp, lp);
    case WM_LBUTTONDOWN:
        // The link index is passed by value, because show_topic lays out anew and destroys the run
        // that r points to.
        if (const Run* r = link_at(int16_t(LOWORD(DWORD(lp))), int16_t(HIWORD(DWORD(lp))))) show_topic(r->link, true);
        return 0;
    case WM_CHAR:
        // C and B as the buttons' letters; Backspace goes back too.
        if (wp == 'c' || wp == 'C')
            SendMessage(hwnd, WM_COMMAND, kContents, 0);
        else if (wp == 'b' || wp == 'B' || wp == '\b')
            SendMessage(hwnd, WM_COMMAND, kBack, 0);
        return 0;
    case WM_KEYDOWN: {
        int row = h.top / h.line_height;
        if (wp == VK_DOWN)
            scroll_to(row + 1);
        else if (wp == VK_UP)
            scroll_to(row - 1);
        else if (wp == VK_NEXT)
            scroll_to(row + 10);
        else if (wp == VK_PRIOR)
            scroll_to(row - 10);
        else if (wp == VK_HOME)
            scroll_to(0);
        return 0;
    }
    case WM_VSCROLL: {
        int row = h.top / h.line_height;
        switch (wp) {
        case SB_LINEUP:
            scroll_to(row - 1);
            break;
        case SB_LINEDOWN:
            scroll_to(row + 1);
            break;
        case SB_PAGEUP:
            scroll_to(row - 10);
            break;
        case SB_PAGEDOWN:
            scroll_to(row + 10);
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            // The thumb position is in rows, the unit layout gave the scroll range in, so it needs
            // no conversion.
            scroll_to(int16_t(LOWORD(DWORD(lp))));
            break;
        default:
            break;
        }
        return 0;
    }
    case WM_DESTROY:
        // A zero handle makes the next WinHelp call create a new window, and makes help_topic
        // return an empty string.
        h.hwnd = 0;
        h.back.clear();
        return 0;
    default:
        return DefWindowProc(hwnd, msg, wp, lp);
    }
}

HMENU help_menu() {
    HMENU bar = CreateMenu(), file = CreatePopupMenu();
    AppendMenu(file, MF_STRING, kExit, "E&xit");
    // With MF_POPUP the id parameter carries the popup menu's handle.
    AppendMenu(bar, MF_POPUP, UINT(file), "&File");
    return bar;
}

}  // namespace

namespace user {
std::string help_topic() {
    if (!g_help.hwnd || g_help.topics.empty()) return {};
    return g_help.topics[size_t(g_help.topic)].title;
}
}  // namespace user

BOOL WinHelp(HWND owner, LPCSTR file, UINT command, DWORD) {
    using namespace user;
    if (command == HELP_QUIT) {
        if (g_help.hwnd) DestroyWindow(g_help.hwnd);
        return TRUE;
    }
    if (!file) return FALSE;
    std::ifstream in(kernel::dos_to_linux(file), std::ios::binary);
    // Nothing has been changed yet, so a file that can't be opened leaves an open help window as
    // it was.
    if (!in) return FALSE;
    // The topics are stored before the window exists, since its creation can already trigger a
    // layout. The back stack and the current index refer to the old list and are reset with it.
    g_help.topics = parse(in);
    g_help.back.clear();
    g_help.topic = 0;
    g_help.top = 0;
    if (!g_help.hwnd || !IsWindow(g_help.hwnd)) {
        WNDCLASS wc{};
        // The class outlives the window, so it is registered only the first time.
        if (!GetClassInfo(0, "MS_WINHELP", &wc)) {
            wc.style = CS_HREDRAW | CS_VREDRAW;
            wc.lpfnWndProc = help_proc;
            // A system color index plus one stands for that color's brush.
            wc.hbrBackground = COLOR_WINDOW + 1;
            wc.hCursor = LoadCursor(0, IDC_ARROW);
            wc.lpszClassName = "MS_WINHELP";
            RegisterClass(&wc);
        }
        (void)owner;
        g_help.hwnd = CreateWindow("MS_WINHELP", "Help", WS_OVERLAPPEDWINDOW | WS_VSCROLL, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, 0, help_menu(), 0, nullptr);
    }
    if (!g_help.hwnd) return FALSE;
    std::string title = std::string("Help - ") + file;
    SetWindowText(g_help.hwnd, title.c_str());
    show_topic(0, false);
    ShowWindow(g_help.hwnd, SW_SHOWNORMAL);
    return TRUE;
}
