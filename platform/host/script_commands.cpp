// The commands of the script language, one table entry each: its name, how
// many arguments it needs at least, and the parser that reads its arguments
// into the steps it runs. Commands of input queue one step per event, so
// that the program takes each one before the next, as it would from a person.
#include <strings.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <map>

#include "bmp_writer.h"
#include "host_internal.h"
#include "script_clipboard.h"
#include "shell.h"

namespace host {

namespace {

using Steps = std::vector<Action>;

// Null until set_field_provider is called. The `field` step reads it when it runs, so the provider
// may be set after the script has been parsed.
FieldProvider g_field = nullptr;

// The map is made on first use, so a registration made during static initialisation finds it
// ready. It is not freed, so it outlives static destructors too.
std::map<std::string, CommandHandler>& registered() {
    static auto* m = new std::map<std::string, CommandHandler>;
    return *m;
}

// Accepts a decimal number that fills the whole word: "12x" stops at the x and fails, and so does
// "0x10". On failure *v keeps its value, so a caller's default survives.
bool to_int(const std::string& s, int* v) {
    char* end = nullptr;
    long x = strtol(s.c_str(), &end, 10);
    // strtol leaves end at the terminator for an empty word, which would pass as 0 without the
    // first test.
    if (s.empty() || *end) return false;
    *v = int(x);
    return true;
}

// Gives the Windows button id for a button's name in any case, or 0 for an unknown name. No button
// in the table has id 0, so parse_answer can take 0 as the failure.
int16_t answer_id(const std::string& s) {
    static const std::pair<const char*, int16_t> kNames[] = {
        {"OK", IDOK},         {"Cancel", IDCANCEL}, {"Abort", IDABORT}, {"Retry", IDRETRY},
        {"Ignore", IDIGNORE}, {"Yes", IDYES},       {"No", IDNO}};
    for (auto& n : kNames)
        if (strcasecmp(n.first, s.c_str()) == 0) return n.second;
    return 0;
}

// Tries the named keys first, then F1 to F12, then a single letter or digit. *vk is written only
// when the name is known.
bool key_code(const std::string& name, UINT* vk) {
    static const std::pair<const char*, UINT> kKeys[] = {
        {"Enter", VK_RETURN},   {"Return", VK_RETURN}, {"Esc", VK_ESCAPE}, {"Escape", VK_ESCAPE},
        {"Tab", VK_TAB},        {"Space", VK_SPACE},   {"Left", VK_LEFT},  {"Right", VK_RIGHT},
        {"Up", VK_UP},          {"Down", VK_DOWN},     {"Home", VK_HOME},  {"End", VK_END},
        {"PgUp", VK_PRIOR},     {"PageUp", VK_PRIOR},  {"PgDn", VK_NEXT},  {"PageDown", VK_NEXT},
        {"Ins", VK_INSERT},     {"Insert", VK_INSERT}, {"Del", VK_DELETE}, {"Delete", VK_DELETE},
        {"Backspace", VK_BACK}, {"Back", VK_BACK},     {"Alt", VK_MENU},   {"Ctrl", VK_CONTROL},
        {"Shift", VK_SHIFT}};
    for (auto& k : kKeys)
        if (strcasecmp(k.first, name.c_str()) == 0) return *vk = k.second, true;
    // A lone "F" has to fall through to the letter rule below, hence the length test. "F10" gives
    // VK_F1 + 9, while "F13" is out of range and ends as unknown.
    if ((name[0] == 'F' || name[0] == 'f') && name.size() > 1) {
        int n = atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12) return *vk = UINT(VK_F1 + n - 1), true;
    }
    // Virtual key codes of letters and digits are their upper-case ASCII codes, so "f" and "F"
    // both give 0x46. The BYTE cast keeps characters above 127 from reaching isalnum as negative
    // values.
    if (name.size() == 1 && isalnum(BYTE(name[0]))) return *vk = UINT(toupper(BYTE(name[0]))), true;
    return false;
}

// Button numbers are those of user::input_mouse_button: 0 left, 1 right. Any word other than
// "right" counts as left.
int button_of(const std::string& s) { return strcasecmp(s.c_str(), "right") == 0 ? 1 : 0; }

// Steps call this when they run, not when the script is parsed, so a window may be opened by an
// earlier step. *reason is touched only when the window is missing.
HWND window_named(const std::string& title, std::string* reason) {
    HWND h = user::find_top_level(title.c_str());
    if (!h) *reason = "no window \"" + title + "\"";
    return h;
}

// The items of a menu and its popups, in order: `item ID enabled|grey "TEXT"`.
void log_menu_items(HMENU menu) {
    int16_t n = GetMenuItemCount(menu);
    for (int16_t i = 0; i < n; ++i) {
        // A popup's state carries its item count in the high byte: test MF_POPUP first.
        UINT state = GetMenuState(menu, UINT(i), MF_BYPOSITION);
        if (state & MF_POPUP) {
            log_menu_items(GetSubMenu(menu, i));
            continue;
        }
        // Separators have no command to report. Popups are not logged either, only the items
        // inside them.
        if (state & MF_SEPARATOR) continue;
        char text[1024];
        GetMenuString(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
        user::log_line("item %u %s %s", unsigned(GetMenuItemID(menu, i)),
                       (state & (MF_GRAYED | MF_DISABLED)) ? "grey" : "enabled", user::quoted(text).c_str());
    }
}

bool write_screen_bmp(const std::string& path) {
    // The flush comes before the surface is measured and read, so that the image holds what has
    // been drawn up to this step.
    user::flush_screen();
    gdi::SurfaceView s = gdi::screen_surface();
    user::RgbImage image;
    image.width = s.width;
    image.height = s.height;
    image.pixels.resize(size_t(s.width) * size_t(s.height));
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            // A COLORREF keeps red in its low byte, while the image wants red in the high one:
            // 0x00332211 is stored as 0x00112233.
            COLORREF c = gdi::screen_pixel_rgb(x, y);
            image.pixels[size_t(y) * size_t(s.width) + size_t(x)] =
                (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
        }
    return write_bmp(path, image);
}

// ---- The commands ---------------------------------------------------------------------------

bool parse_drop(const Words& w, Steps* steps, std::string*) {
    // The first word is the command's name. With no files given the list is empty, which the table
    // allows.
    std::vector<std::string> files(w.begin() + 1, w.end());
    steps->push_back([files](Script&, std::string* r) {
        std::vector<std::string> abs;
        for (const std::string& f : files) {
            char buf[PATH_MAX];
            // A relative path is resolved against the directory current when the step runs. A path
            // that realpath cannot resolve, such as that of a missing file, is passed on as
            // written.
            abs.push_back(f[0] == '/' || !realpath(f.c_str(), buf) ? f : std::string(buf));
        }
        if (!shell::drop_files(abs, POINT{-1, -1})) return *r = "no window accepts dropped files", false;
        return true;
    });
    return true;
}

// `menu` and `sysmenu`.
bool parse_menu(const Words& w, Steps* steps, std::string* reason) {
    int id;
    if (!to_int(w[2], &id)) return *reason = "bad menu id " + w[2], false;
    const std::string& title = w[1];
    bool sys = w[0] == "sysmenu";
    // The captures are copies, the title included: the step runs after the words it was parsed
    // from may be gone.
    steps->push_back([title, id, sys](Script&, std::string* r) {
        HWND h = window_named(title, r);
        if (!h) return false;
        // A negative result means there is no such item and fails the step. Zero is a greyed item:
        // it is logged as `menu-grey` and the script goes on, so a script can test for it.
        int res = user::menu_command(h, sys, UINT(id));
        if (res < 0) return *r = "no menu item " + std::to_string(id), false;
        if (res == 0) {
            // The title is read afresh because it may have changed since the lookup. If the window
            // is gone by now, the script's own wording stands in.
            std::string shown = IsWindow(h) ? user::window_title(h) : title;
            user::log_line("menu-grey %s %d", user::quoted(shown.c_str()).c_str(), id);
        }
        return true;
    });
    return true;
}

// `move`, `click`, `dblclick`, `press` and `release` at screen coordinates.
bool parse_mouse(const Words& w, Steps* steps, std::string* reason) {
    int x, y;
    if (!to_int(w[1], &x) || !to_int(w[2], &y)) return *reason = "bad coordinates", false;
    const std::string& cmd = w[0];
    int b = w.size() > 3 ? button_of(w[3]) : 0;
    int16_t px = int16_t(x), py = int16_t(y);
    // A click's press and release arrive together, as a touchpad tap or the
    // X server's synthetic clicks bring them: the release waits in the input
    // queue until the press has been handled.
    bool with_press = cmd != "release", with_release = cmd != "press";
    // Builds one step holding a press, a release or both. `dblclick` calls it twice, giving two
    // full clicks in two steps.
    auto button = [px, py, b, with_press, with_release]() -> Action {
        return [px, py, b, with_press, with_release](Script&, std::string*) {
            if (with_press) user::input_mouse_button(px, py, b, true);
            if (with_release) user::input_mouse_button(px, py, b, false);
            return true;
        };
    };
    // The pointer moves in a step of its own, so the program sees it arrive before any button
    // changes. `move` ends after this step.
    steps->push_back([px, py](Script&, std::string*) {
        user::input_mouse_move(px, py);
        return true;
    });
    if (cmd == "move") return true;
    int presses = cmd == "dblclick" ? 2 : 1;
    for (int i = 0; i < presses; ++i) steps->push_back(button());
    return true;
}

// `clientclick`, `clientdblclick` and `clientdrag` in a window's client
// coordinates, turned into screen coordinates when each step runs (the
// window may move in between).
bool parse_client_mouse(const Words& w, Steps* steps, std::string* reason) {
    const std::string& cmd = w[0];
    bool drag = cmd == "clientdrag";
    int x, y, x2 = 0, y2 = 0;
    // The second point is read only for `clientdrag`, whose table entry guarantees five arguments.
    // For the clicks, w[4] is the optional button and w[5] may not exist.
    if (!to_int(w[2], &x) || !to_int(w[3], &y) || (drag && (!to_int(w[4], &x2) || !to_int(w[5], &y2))))
        return *reason = "bad coordinates", false;
    std::string title = w[1];
    size_t button_at = drag ? 6 : 4;
    int b = w.size() > button_at ? button_of(w[button_at]) : 0;
    // Wraps an input function into a step that finds the window, converts the client point to the
    // screen and passes it on. The step holds its own copy of the title, as the reference to the
    // local ends with this parser.
    auto at = [&title](int cx, int cy, const std::function<void(POINT)>& f) -> Action {
        return [title, cx, cy, f](Script&, std::string* r) {
            HWND h = window_named(title, r);
            if (!h) return false;
            POINT p{int16_t(cx), int16_t(cy)};
            ClientToScreen(h, &p);
            f(p);
            return true;
        };
    };
    auto move = [](POINT p) { user::input_mouse_move(p.x, p.y); };
    auto down = [b](POINT p) { user::input_mouse_button(p.x, p.y, b, true); };
    auto up = [b](POINT p) { user::input_mouse_button(p.x, p.y, b, false); };
    auto click = [b](POINT p) {
        user::input_mouse_button(p.x, p.y, b, true);
        user::input_mouse_button(p.x, p.y, b, false);
    };
    steps->push_back(at(x, y, move));
    int presses = cmd == "clientdblclick" ? 2 : 1;
    // A drag puts down the button here and leaves it down; a click presses and releases within the
    // step. The two lambdas have different types, so one is converted to std::function to let the
    // conditional compile.
    for (int i = 0; i < presses; ++i) steps->push_back(at(x, y, drag ? std::function<void(POINT)>(down) : click));
    if (drag) {
        // Four moves in equal parts let the program follow the drag. Multiplying before dividing
        // makes the last one land exactly on the end: from 10 to 31 the x values are 15, 20, 25
        // and 31.
        for (int k = 1; k <= 4; ++k) steps->push_back(at(x + (x2 - x) * k / 4, y + (y2 - y) * k / 4, move));
        steps->push_back(at(x2, y2, up));
    }
    return true;
}

// `key Alt+F`: the keys go down in order and come up in reverse.
bool parse_key(const Words& w, Steps* steps, std::string* reason) {
    std::vector<UINT> vks;
    const std::string& s = w[1];
    // Splits at each plus sign. An empty part, as in "Ctrl+", is an error, so the plus key itself
    // cannot be named. The whole word is checked before any step is queued, so a bad name leaves
    // no key held down.
    for (size_t p = 0;;) {
        size_t q = s.find('+', p);
        std::string part = s.substr(p, q == std::string::npos ? std::string::npos : q - p);
        UINT vk;
        if (part.empty() || !key_code(part, &vk)) return *reason = "unknown key " + s, false;
        vks.push_back(vk);
        if (q == std::string::npos) break;
        p = q + 1;
    }
    // One step per key event: Alt+F gives Alt down, F down, F up, Alt up. The modifier must still
    // be down when the letter arrives.
    for (UINT vk : vks)
        steps->push_back([vk](Script&, std::string*) {
            user::input_key(vk, true);
            return true;
        });
    for (auto it = vks.rbegin(); it != vks.rend(); ++it)
        steps->push_back([vk = *it](Script&, std::string*) {
            user::input_key(vk, false);
            return true;
        });
    return true;
}

// The whole text goes in as characters within a single step, byte by byte, without key presses or
// releases. `key` is the command for those.
bool parse_type(const Words& w, Steps* steps, std::string*) {
    steps->push_back([t = w[1]](Script&, std::string*) {
        for (char c : t) user::input_char(c);
        return true;
    });
    return true;
}

bool parse_answer(const Words& w, Steps* steps, std::string* reason) {
    int16_t id = answer_id(w[1]);
    if (!id) return *reason = "unknown answer " + w[1], false;
    // The step only queues the answer, and the host takes it when a message box asks. So `answer`
    // belongs before the command that opens the box.
    steps->push_back([id](Script& s, std::string*) {
        s.queue_box_answer(id);
        return true;
    });
    return true;
}

// Queues the reply to a file dialog: `file cancel`, or a name with an optional filter index.
// Without an index, the default of FileAnswer stays.
bool parse_file(const Words& w, Steps* steps, std::string* reason) {
    user::FileAnswer a;
    if (w[1] == "cancel") {
        a.cancel = true;
    } else {
        a.name = w[1];
        if (w.size() > 2 && !to_int(w[2], &a.filter_index)) return *reason = "bad filter index " + w[2], false;
    }
    steps->push_back([a](Script& s, std::string*) {
        s.queue_file_answer(a);
        return true;
    });
    return true;
}

// Reads `dialog ACTION ID [VALUE]` and queues it for a dialog to carry out. `set` needs a text and
// `scroll` a number.
bool parse_dialog(const Words& w, Steps* steps, std::string* reason) {
    user::DialogAction a;
    if (!to_int(w[2], &a.id)) return *reason = "bad control id " + w[2], false;
    // An action whose value is missing or malformed fails its own test and falls through to the
    // last branch, so `scroll` with a word for a position is reported as a bad action.
    if (w[1] == "set" && w.size() >= 4)
        a.kind = user::DialogAction::Set, a.text = w[3];
    else if (w[1] == "scroll" && w.size() >= 4 && to_int(w[3], &a.pos))
        a.kind = user::DialogAction::Scroll;
    else if (w[1] == "press")
        a.kind = user::DialogAction::Press;
    else if (w[1] == "text")
        a.kind = user::DialogAction::Text;
    else
        return *reason = "bad dialog action", false;
    steps->push_back([a](Script& s, std::string*) {
        s.queue_dialog_action(a);
        return true;
    });
    return true;
}

bool parse_clipboard(const Words& w, Steps* steps, std::string* reason) {
    const std::string& what = w[1];
    std::vector<std::string> files(w.begin() + 2, w.end());
    // Only the words that need a file are checked here. Others, even unknown ones, are left to
    // clipboard_command, which reports them when the step runs.
    if ((what == "put" || what == "putdib" || what == "save" || what == "files") && files.empty())
        return *reason = "clipboard " + what + " needs a file", false;
    steps->push_back([what, files](Script&, std::string* r) { return clipboard_command(what, files, r); });
    return true;
}

bool parse_screenshot(const Words& w, Steps* steps, std::string*) {
    steps->push_back([file = w[1]](Script&, std::string* r) {
        return write_screen_bmp(file) ? true : (*r = "cannot write " + file, false);
    });
    return true;
}

bool parse_clientshot(const Words& w, Steps* steps, std::string*) {
    steps->push_back([title = w[1], file = w[2]](Script&, std::string* r) {
        HWND h = window_named(title, r);
        if (!h) return false;
        user::RgbImage image;
        // The file is written only if the client area could be read.
        return user::client_pixels(h, &image) && write_bmp(file, image) ? true : (*r = "cannot write " + file, false);
    });
    return true;
}

bool parse_windows(const Words&, Steps* steps, std::string*) {
    steps->push_back([](Script&, std::string*) {
        std::vector<user::WindowInfo> v(256);
        int16_t n = user::list_windows(v.data(), 256);
        // The second bound keeps the loop inside the buffer should the returned count exceed its
        // 256 entries.
        for (int i = 0; i < n && i < 256; ++i) {
            const user::WindowInfo& wi = v[size_t(i)];
            // The rectangle is logged as position and size, not as two corners: 10, 20, 110, 70
            // appears as `10 20 100 50`.
            user::log_line("window %s %d %d %d %d client=%d %d iconic=%d class=%s", user::quoted(wi.title).c_str(),
                           wi.rect.left, wi.rect.top, wi.rect.right - wi.rect.left, wi.rect.bottom - wi.rect.top,
                           wi.client_w, wi.client_h, wi.iconic ? 1 : 0, wi.class_name);
        }
        return true;
    });
    return true;
}

bool parse_menustate(const Words& w, Steps* steps, std::string*) {
    steps->push_back([title = w[1]](Script&, std::string* r) {
        HWND h = window_named(title, r);
        if (!h) return false;
        // The menu is fetched when the step runs, so the log shows the items' state at that
        // moment.
        HMENU m = GetMenu(h);
        if (!m) return *r = "window \"" + title + "\" has no menu", false;
        log_menu_items(m);
        return true;
    });
    return true;
}

bool parse_field(const Words& w, Steps* steps, std::string*) {
    steps->push_back([title = w[1], name = w[2]](Script&, std::string* r) {
        HWND h = window_named(title, r);
        if (!h) return false;
        std::string value;
        // A missing provider and a field it does not know give the same reason. The value is
        // logged as the provider wrote it, without quotes.
        if (!g_field || !g_field(h, name.c_str(), &value)) return *r = "no field " + name, false;
        user::log_line("field %s %s %s", user::quoted(user::window_title(h).c_str()).c_str(), name.c_str(),
                       value.c_str());
        return true;
    });
    return true;
}

// Every step is followed by the host's wait for an idle desktop: `idle` is
// that wait alone.
bool parse_idle(const Words&, Steps* steps, std::string*) {
    steps->push_back([](Script&, std::string*) { return true; });
    return true;
}

bool parse_quit(const Words&, Steps* steps, std::string*) {
    steps->push_back([](Script& s, std::string*) {
        // The close is posted, not sent: the program handles it after this step has returned, and
        // may still put up a question about unsaved work.
        close_program();
        s.quit();
        return true;
    });
    return true;
}

// The parser runs while the script is read and must not act on the program itself; it only appends
// steps. Each one here checks its arguments first, so a failed parse appends nothing.
struct Command {
    const char* name;
    size_t min_args;  // words after the name
    bool (*parse)(const Words& words, Steps* steps, std::string* reason);
};

// min_args is what makes the parsers' fixed indexes valid: parse_client_mouse reads w[5] for
// `clientdrag` because five arguments are required. Raise it when a parser starts to read a
// further mandatory word.
const Command kCommands[] = {
    {"drop", 0, parse_drop},
    {"menu", 2, parse_menu},
    {"sysmenu", 2, parse_menu},
    {"click", 2, parse_mouse},
    {"press", 2, parse_mouse},
    {"release", 2, parse_mouse},
    {"move", 2, parse_mouse},
    {"dblclick", 2, parse_mouse},
    {"clientclick", 3, parse_client_mouse},
    {"clientdblclick", 3, parse_client_mouse},
    {"clientdrag", 5, parse_client_mouse},
    {"key", 1, parse_key},
    {"type", 1, parse_type},
    {"answer", 1, parse_answer},
    {"file", 1, parse_file},
    {"dialog", 2, parse_dialog},
    {"clipboard", 1, parse_clipboard},
    {"screenshot", 1, parse_screenshot},
    {"clientshot", 2, parse_clientshot},
    {"windows", 0, parse_windows},
    {"menustate", 1, parse_menustate},
    {"field", 2, parse_field},
    {"idle", 0, parse_idle},
    {"quit", 0, parse_quit},
};

}  // namespace

// Needs at least one word in w. The table is searched before the registered commands, so a
// registered handler cannot replace a built-in command of the same name.
bool parse_command(const Words& w, std::vector<Action>* steps, std::string* reason) {
    const std::string& cmd = w[0];
    for (const Command& c : kCommands) {
        if (cmd != c.name) continue;
        // The command's name counts as a word, hence the one added: `clientdrag` needs six words
        // in all.
        if (w.size() < c.min_args + 1) return *reason = "too few arguments for " + cmd, false;
        return c.parse(w, steps, reason);
    }
    // The lookup happens at parsing, so a command must be registered before the script line that
    // uses it is parsed.
    auto it = registered().find(cmd);
    if (it == registered().end()) return *reason = "unknown command " + cmd, false;
    // The handler gets all the words, its own name first, and has to check their number itself.
    // Both are copied into the step.
    steps->push_back([handler = it->second, w](Script&, std::string* r) { return handler(w, r); });
    return true;
}

// A second registration under the same name replaces the first. A null name or an empty handler is
// ignored.
void register_command(const char* name, CommandHandler handler) {
    if (name && handler) registered()[name] = handler;
}

// One provider serves all windows; a later call replaces it, and null removes it.
void set_field_provider(FieldProvider provider) { g_field = provider; }

void close_program() {
    // The drop target, else the active window, else the first program window
    // (windows of the system's own classes, named "#...", do not count).
    struct Search {
        HWND drop_target = 0, first = 0;
    } found;
    // EnumWindows returns only after the last callback, so the callback may fill the local `found`
    // through a pointer. pointer_lparam and lparam_pointer belong together in carrying it.
    EnumWindows(
        [](HWND h, LPARAM lp) -> BOOL {
            auto* f = static_cast<Search*>(user::lparam_pointer(lp));
            char cls[64];
            // Returning TRUE skips the window and continues the search.
            if (GetClassName(h, cls, sizeof cls) > 0 && cls[0] == '#') return TRUE;
            if (!f->first) f->first = h;
            // The first window that accepts files settles the choice, so the search stops. Until
            // then, `first` keeps the earliest program window as a fallback.
            if (DWORD(GetWindowLong(h, GWL_EXSTYLE)) & WS_EX_ACCEPTFILES) {
                f->drop_target = h;
                return FALSE;
            }
            return TRUE;
        },
        user::pointer_lparam(&found));
    // The close goes through WM_SYSCOMMAND, as from the system menu, so the window's own close
    // handling runs. With no window at all, the message loop is told to quit directly.
    HWND target = found.drop_target ? found.drop_target : GetActiveWindow() ? GetActiveWindow() : found.first;
    if (target)
        PostMessage(target, WM_SYSCOMMAND, SC_CLOSE, 0);
    else
        PostQuitMessage(0);
}

}  // namespace host
