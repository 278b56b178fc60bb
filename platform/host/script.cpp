// The script language of the hosts (commands, log lines) and the headless
// host, which runs one script step each time the desktop is idle.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "../user/user_internal.h"
#include "host_internal.h"
#include "shell.h"

namespace host {

namespace {

std::string* g_sink = nullptr;
bool g_echo = true;
bool g_scripted = false;
std::deque<int16_t>& box_answers() {
    static auto* d = new std::deque<int16_t>;
    return *d;
}
std::deque<FileAnswer>& file_answers() {
    static auto* d = new std::deque<FileAnswer>;
    return *d;
}
std::vector<DialogAction>& dialog_actions() {
    static auto* d = new std::vector<DialogAction>;
    return *d;
}
std::map<std::string, CommandHandler>& commands() {
    static auto* m = new std::map<std::string, CommandHandler>;
    return *m;
}
FieldProvider g_field = nullptr;

// Splits a line into words; "TEXT" in double quotes with \" and \\ inside.
bool split(const std::string& line, std::vector<std::string>* out, std::string* reason) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(BYTE(line[i]))) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    char n = line[i++];
                    w += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    w += c;
                }
            }
            if (!closed) {
                *reason = "unterminated text";
                return false;
            }
        } else {
            while (i < line.size() && !isspace(BYTE(line[i]))) w += line[i++];
        }
        out->push_back(w);
    }
    return true;
}

bool to_int(const std::string& s, int* v) {
    char* end = nullptr;
    long x = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end) return false;
    *v = int(x);
    return true;
}

int16_t answer_id(const std::string& s) {
    static const std::pair<const char*, int16_t> kNames[] = {{"OK", IDOK},       {"Cancel", IDCANCEL},
                                                            {"Abort", IDABORT},  {"Retry", IDRETRY},
                                                            {"Ignore", IDIGNORE}, {"Yes", IDYES},
                                                            {"No", IDNO}};
    for (auto& n : kNames)
        if (strcasecmp(n.first, s.c_str()) == 0) return n.second;
    return 0;
}

bool key_code(const std::string& name, UINT* vk) {
    static const std::pair<const char*, UINT> kKeys[] = {
        {"Enter", VK_RETURN}, {"Return", VK_RETURN}, {"Esc", VK_ESCAPE}, {"Escape", VK_ESCAPE}, {"Tab", VK_TAB},
        {"Space", VK_SPACE}, {"Left", VK_LEFT}, {"Right", VK_RIGHT}, {"Up", VK_UP}, {"Down", VK_DOWN},
        {"Home", VK_HOME}, {"End", VK_END}, {"PgUp", VK_PRIOR}, {"PageUp", VK_PRIOR}, {"PgDn", VK_NEXT},
        {"PageDown", VK_NEXT}, {"Ins", VK_INSERT}, {"Insert", VK_INSERT}, {"Del", VK_DELETE}, {"Delete", VK_DELETE},
        {"Backspace", VK_BACK}, {"Back", VK_BACK}, {"Alt", VK_MENU}, {"Ctrl", VK_CONTROL}, {"Shift", VK_SHIFT}};
    for (auto& k : kKeys)
        if (strcasecmp(k.first, name.c_str()) == 0) return *vk = k.second, true;
    if ((name[0] == 'F' || name[0] == 'f') && name.size() > 1) {
        int n = atoi(name.c_str() + 1);
        if (n >= 1 && n <= 12) return *vk = UINT(VK_F1 + n - 1), true;
    }
    if (name.size() == 1 && isalnum(BYTE(name[0]))) return *vk = UINT(toupper(BYTE(name[0]))), true;
    return false;
}

HWND window_named(const std::string& title, std::string* reason) {
    HWND h = user::find_top_level(title.c_str());
    if (!h) *reason = "no window \"" + title + "\"";
    return h;
}

POINT client_to_screen(HWND h, int x, int y) {
    POINT p{int16_t(x), int16_t(y)};
    ClientToScreen(h, &p);
    return p;
}

void log_menu_items(HMENU menu) {
    user::Menu* m = user::menu_of(menu);
    if (!m) return;
    for (const user::MenuItem& it : m->items) {
        if (it.flags & MF_SEPARATOR) continue;
        if (it.flags & MF_POPUP) {
            log_menu_items(it.popup);
            continue;
        }
        user::log_line("item %u %s %s", unsigned(it.id), (it.flags & (MF_GRAYED | MF_DISABLED)) ? "grey" : "enabled",
                       user::quoted(it.text.c_str()).c_str());
    }
}

bool write_bmp(const std::string& path, int w, int h, const std::function<uint32_t(int, int)>& rgb) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, size = stride * uint32_t(h);
    BITMAPFILEHEADER fh{0x4D42, 54 + size, 0, 0, 54};
    BITMAPINFOHEADER ih{40, w, h, 1, 24, BI_RGB, size, 3780, 3780, 0, 0};
    bool ok = fwrite(&fh, 14, 1, f) == 1 && fwrite(&ih, 40, 1, f) == 1;
    std::vector<uint8_t> row(stride, 0);
    for (int y = h - 1; ok && y >= 0; --y) {
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb(x, y);
            row[size_t(x) * 3] = uint8_t(c);
            row[size_t(x) * 3 + 1] = uint8_t(c >> 8);
            row[size_t(x) * 3 + 2] = uint8_t(c >> 16);
        }
        ok = fwrite(row.data(), 1, stride, f) == stride;
    }
    return fclose(f) == 0 && ok;
}

bool clipboard_put(const std::string& path, std::string* reason) {
    std::vector<uint8_t> dib;
    if (!user::load_bmp_file(path, &dib)) return *reason = "cannot read BMP " + path, false;
    if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(dib.size()));
    if (void* p = GlobalLock(h)) {
        memcpy(p, dib.data(), dib.size());
        GlobalUnlock(h);
        SetClipboardData(CF_DIB, h);
    }
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    if (bih->biBitCount <= 8) {
        int n = 1 << bih->biBitCount;
        std::vector<uint8_t> lp(sizeof(LOGPALETTE) + size_t(n) * sizeof(PALETTEENTRY));
        auto* pal = reinterpret_cast<LOGPALETTE*>(lp.data());
        pal->palVersion = 0x300;
        pal->palNumEntries = WORD(n);
        const auto* q = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
        for (int i = 0; i < n; ++i) pal->palPalEntry[i] = PALETTEENTRY{q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue, 0};
        if (HPALETTE hp = CreatePalette(pal)) SetClipboardData(CF_PALETTE, hp);
    }
    CloseClipboard();
    return true;
}

// A file's bytes as CF_DIB exactly as they are (after the 14-byte file
// header of a BMP file), whatever header form, colour table or compression
// they hold: the packed DIBs other programs put on the clipboard.
bool clipboard_put_dib(const std::string& path, std::string* reason) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return *reason = "cannot read " + path, false;
    size_t skip = bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M' ? 14 : 0;
    if (bytes.size() <= skip) return *reason = "no DIB in " + path, false;
    if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(bytes.size() - skip));
    if (void* p = h ? GlobalLock(h) : nullptr) {
        memcpy(p, bytes.data() + skip, bytes.size() - skip);
        GlobalUnlock(h);
        SetClipboardData(CF_DIB, h);
    }
    CloseClipboard();
    return true;
}

bool clipboard_save(const std::string& path, std::string* reason) {
    if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
    HANDLE h = GetClipboardData(CF_DIB);
    const auto* p = static_cast<const uint8_t*>(h ? GlobalLock(h) : nullptr);
    bool ok = false;
    if (p) {
        DWORD size = GlobalSize(h);
        BITMAPINFOHEADER bih;
        if (size >= 40) {
            memcpy(&bih, p, 40);
            uint32_t colors = bih.biBitCount <= 8 ? (bih.biClrUsed ? bih.biClrUsed : (1u << bih.biBitCount)) : 0;
            if (bih.biCompression == BI_BITFIELDS) colors = 3;
            uint64_t off = 14ull + bih.biSize + colors * 4ull;
            FILE* f = fopen(path.c_str(), "wb");
            if (f && bih.biSize >= 40 && bih.biSize + colors * 4ull <= size) {
                BITMAPFILEHEADER fh{0x4D42, DWORD(14 + size), 0, 0, DWORD(off)};
                ok = fwrite(&fh, 14, 1, f) == 1 && fwrite(p, 1, size, f) == size;
            }
            if (f) ok = (fclose(f) == 0) && ok;
        }
        GlobalUnlock(h);
    }
    CloseClipboard();
    if (!ok) *reason = p ? "cannot write " + path : "no picture on the clipboard";
    return ok;
}

struct Headless : user::Host {
    Script* script = nullptr;
    int idles_after_end = 0;
    void pump(bool wait) override {
        if (!wait) return;
        if (!script->done()) {
            script->run_next();
            return;
        }
        // The script has ended (or said quit): the program closes as the user would.
        if (idles_after_end++ == 0 && !script->quit_requested()) close_program();
        else PostQuitMessage(0);
    }
    int16_t answer_message_box(HWND, LPCSTR, LPCSTR, UINT type) override { return script->answer_box(type); }
    void log(const char* line) override { emit(line); }
};

}  // namespace

void emit(const std::string& line) {
    if (g_sink) *g_sink += line + "\n";
    if (g_echo) {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

void set_log_sink(std::string* sink, bool echo) {
    g_sink = sink;
    g_echo = echo;
}

void close_program() {
    using namespace user;
    HWND target = 0;
    for (HWND h : S().top)
        if (Window* w = win(h); w && (w->ex_style & WS_EX_ACCEPTFILES) && w->cls->name[0] != '#') {
            target = h;
            break;
        }
    if (!target) target = S().active;
    if (!target)
        for (HWND h : S().top)
            if (Window* w = win(h); w && w->cls->name[0] != '#') {
                target = h;
                break;
            }
    if (target) PostMessage(target, WM_SYSCOMMAND, SC_CLOSE, 0);
    else PostQuitMessage(0);
}

bool write_screen_bmp(const std::string& path) {
    user::flush_screen();
    gdi::SurfaceView s = gdi::screen_surface();
    return write_bmp(path, s.width, s.height, [](int x, int y) {
        COLORREF c = gdi::screen_pixel_rgb(x, y);
        return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
    });
}

bool write_client_bmp(HWND hwnd, const std::string& path) {
    using namespace user;
    flush_screen();
    Window* w = win(hwnd);
    if (!w) return false;
    Window* t = root_of(w);
    if (!t->backing) return false;
    RECT tr = screen_rect(t), cr = client_screen(w);
    gdi::Surface& b = *t->backing;
    int ox = cr.left - tr.left, oy = cr.top - tr.top;
    return write_bmp(path, std::max(0, cr.right - cr.left), std::max(0, cr.bottom - cr.top), [&](int x, int y) {
        int bx = ox + x, by = oy + y;
        if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) return uint32_t(0);
        uint32_t v;
        b.ops->read(b.row(by), bx, 1, &v);
        return gdi::pixel_rgb(b.bits, v);
    });
}

void Script::load(const std::string& text) {
    steps_.clear();
    quit_ = false;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        parse_line(n, line);
    }
}

void Script::run_next() {
    if (steps_.empty()) return;
    Step s = std::move(steps_.front());
    steps_.pop_front();
    std::string reason;
    if (!s.run(&reason)) user::log_line("error %d %s", s.line, user::quoted(reason.c_str()).c_str());
}

bool Script::has_box_answer() const { return !box_answers().empty(); }

int16_t Script::answer_box(UINT type) {
    if (!box_answers().empty()) {
        int16_t a = box_answers().front();
        box_answers().pop_front();
        return a;
    }
    return user::message_box_default_answer(type);
}

void Script::parse_line(int line, const std::string& text) {
    using namespace user;
    std::vector<std::string> w;
    std::string reason;
    auto fail = [&](const std::string& why) { add(line, [why](std::string* r) { return *r = why, false; }); };
    if (!split(text, &w, &reason)) return fail(reason);
    if (w.empty()) return;
    const std::string cmd = w[0];
    auto button_of = [](const std::string& s) { return strcasecmp(s.c_str(), "right") == 0 ? 1 : 0; };
    auto need = [&](size_t n) {
        if (w.size() >= n) return true;
        fail("too few arguments for " + cmd);
        return false;
    };
    int x = 0, y = 0, x2 = 0, y2 = 0;
    if (cmd == "drop") {
        std::vector<std::string> files(w.begin() + 1, w.end());
        add(line, [files](std::string* r) {
            std::vector<std::string> abs;
            for (const std::string& f : files) {
                char buf[4096];
                abs.push_back(f[0] == '/' || !realpath(f.c_str(), buf) ? f : std::string(buf));
            }
            if (!shell::drop_files(abs, POINT{-1, -1})) return *r = "no window accepts dropped files", false;
            return true;
        });
    } else if (cmd == "menu" || cmd == "sysmenu") {
        if (!need(3)) return;
        int id;
        if (!to_int(w[2], &id)) return fail("bad menu id " + w[2]);
        std::string title = w[1];
        bool sys = cmd == "sysmenu";
        add(line, [title, id, sys](std::string* r) {
            HWND h = window_named(title, r);
            if (!h) return false;
            int res = menu_command(h, sys, UINT(id));
            if (res < 0) return *r = "no menu item " + std::to_string(id), false;
            if (res == 0) log_line("menu-grey %s %d", quoted(win(h) ? win(h)->title.c_str() : title.c_str()).c_str(), id);
            return true;
        });
    } else if (cmd == "click" || cmd == "press" || cmd == "release" || cmd == "move" || cmd == "dblclick") {
        if (!need(3) || !to_int(w[1], &x) || !to_int(w[2], &y)) {
            if (w.size() >= 3) fail("bad coordinates");
            return;
        }
        int b = w.size() > 3 ? button_of(w[3]) : 0;
        int16_t px = int16_t(x), py = int16_t(y);
        add(line, [px, py](std::string*) { input_mouse_move(px, py); return true; });
        if (cmd == "move") return;
        int presses = cmd == "dblclick" ? 2 : 1;
        for (int i = 0; i < presses; ++i) {
            if (cmd != "release") add(line, [px, py, b](std::string*) { input_mouse_button(px, py, b, true); return true; });
            if (cmd != "press") add(line, [px, py, b](std::string*) { input_mouse_button(px, py, b, false); return true; });
        }
    } else if (cmd == "clientclick" || cmd == "clientdblclick" || cmd == "clientdrag") {
        bool drag = cmd == "clientdrag";
        if (!need(drag ? 6 : 4)) return;
        if (!to_int(w[2], &x) || !to_int(w[3], &y) || (drag && (!to_int(w[4], &x2) || !to_int(w[5], &y2))))
            return fail("bad coordinates");
        std::string title = w[1];
        int b = w.size() > size_t(drag ? 6 : 4) ? button_of(w[drag ? 6 : 4]) : 0;
        auto at = [title](int cx, int cy, std::function<void(POINT)> f) {
            return [title, cx, cy, f](std::string* r) {
                HWND h = window_named(title, r);
                if (!h) return false;
                f(client_to_screen(h, cx, cy));
                return true;
            };
        };
        add(line, at(x, y, [](POINT p) { input_mouse_move(p.x, p.y); }));
        int presses = cmd == "clientdblclick" ? 2 : 1;
        for (int i = 0; i < presses; ++i) {
            add(line, at(x, y, [b](POINT p) { input_mouse_button(p.x, p.y, b, true); }));
            if (!drag) add(line, at(x, y, [b](POINT p) { input_mouse_button(p.x, p.y, b, false); }));
        }
        if (drag) {
            for (int k = 1; k <= 4; ++k) {
                int mx = x + (x2 - x) * k / 4, my = y + (y2 - y) * k / 4;
                add(line, at(mx, my, [](POINT p) { input_mouse_move(p.x, p.y); }));
            }
            add(line, at(x2, y2, [b](POINT p) { input_mouse_button(p.x, p.y, b, false); }));
        }
    } else if (cmd == "key") {
        if (!need(2)) return;
        std::vector<std::string> parts;
        std::string s = w[1];
        for (size_t p = 0;;) {
            size_t q = s.find('+', p);
            parts.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
            if (q == std::string::npos) break;
            p = q + 1;
        }
        std::vector<UINT> vks;
        for (const std::string& p : parts) {
            UINT vk;
            if (p.empty() || !key_code(p, &vk)) return fail("unknown key " + w[1]);
            vks.push_back(vk);
        }
        for (UINT vk : vks) add(line, [vk](std::string*) { input_key(vk, true); return true; });
        for (auto it = vks.rbegin(); it != vks.rend(); ++it) {
            UINT vk = *it;
            add(line, [vk](std::string*) { input_key(vk, false); return true; });
        }
    } else if (cmd == "type") {
        if (!need(2)) return;
        std::string t = w[1];
        add(line, [t](std::string*) {
            for (char c : t) input_char(c);
            return true;
        });
    } else if (cmd == "answer") {
        if (!need(2)) return;
        int16_t id = answer_id(w[1]);
        if (!id) return fail("unknown answer " + w[1]);
        add(line, [id](std::string*) { box_answers().push_back(id); return true; });
    } else if (cmd == "file") {
        if (!need(2)) return;
        FileAnswer a;
        if (w[1] == "cancel") a.cancel = true;
        else {
            a.name = w[1];
            if (w.size() > 2 && !to_int(w[2], &a.filter_index)) return fail("bad filter index " + w[2]);
        }
        add(line, [a](std::string*) { file_answers().push_back(a); return true; });
    } else if (cmd == "dialog") {
        if (!need(3)) return;
        DialogAction a;
        if (!to_int(w[2], &a.id)) return fail("bad control id " + w[2]);
        if (w[1] == "set" && w.size() >= 4) a.kind = DialogAction::Set, a.text = w[3];
        else if (w[1] == "scroll" && w.size() >= 4 && to_int(w[3], &a.pos)) a.kind = DialogAction::Scroll;
        else if (w[1] == "press") a.kind = DialogAction::Press;
        else if (w[1] == "text") a.kind = DialogAction::Text;
        else return fail("bad dialog action");
        add(line, [a](std::string*) { dialog_actions().push_back(a); return true; });
    } else if (cmd == "clipboard") {
        if (!need(2)) return;
        std::string what = w[1], file = w.size() > 2 ? w[2] : "";
        if ((what == "put" || what == "putdib" || what == "save") && file.empty())
            return fail("clipboard " + what + " needs a file");
        add(line, [what, file](std::string* r) {
            if (what == "put") return clipboard_put(file, r);
            if (what == "putdib") return clipboard_put_dib(file, r);
            if (what == "save") return clipboard_save(file, r);
            // Another program holding the clipboard open, until "release".
            if (what == "hold") return OpenClipboard(0) ? true : (*r = "clipboard busy", false);
            if (what == "release") return CloseClipboard() ? true : (*r = "clipboard not held", false);
            if (what == "clear") {
                if (!OpenClipboard(0)) return *r = "clipboard busy", false;
                EmptyClipboard();
                CloseClipboard();
                return true;
            }
            return *r = "unknown clipboard command " + what, false;
        });
    } else if (cmd == "screenshot") {
        if (!need(2)) return;
        std::string file = w[1];
        add(line, [file](std::string* r) { return write_screen_bmp(file) ? true : (*r = "cannot write " + file, false); });
    } else if (cmd == "clientshot") {
        if (!need(3)) return;
        std::string title = w[1], file = w[2];
        add(line, [title, file](std::string* r) {
            HWND h = window_named(title, r);
            if (!h) return false;
            return write_client_bmp(h, file) ? true : (*r = "cannot write " + file, false);
        });
    } else if (cmd == "windows") {
        add(line, [](std::string*) {
            std::vector<WindowInfo> v(256);
            int16_t n = list_windows(v.data(), 256);
            for (int i = 0; i < n && i < 256; ++i) {
                const WindowInfo& wi = v[size_t(i)];
                log_line("window %s %d %d %d %d client=%d %d iconic=%d class=%s", quoted(wi.title).c_str(),
                         wi.rect.left, wi.rect.top, wi.rect.right - wi.rect.left, wi.rect.bottom - wi.rect.top,
                         wi.client_w, wi.client_h, wi.iconic ? 1 : 0, wi.class_name);
            }
            return true;
        });
    } else if (cmd == "menustate") {
        if (!need(2)) return;
        std::string title = w[1];
        add(line, [title](std::string* r) {
            HWND h = window_named(title, r);
            if (!h) return false;
            HMENU m = GetMenu(h);
            if (!m) return *r = "window \"" + title + "\" has no menu", false;
            log_menu_items(m);
            return true;
        });
    } else if (cmd == "field") {
        if (!need(3)) return;
        std::string title = w[1], name = w[2];
        add(line, [title, name](std::string* r) {
            HWND h = window_named(title, r);
            if (!h) return false;
            std::string value;
            if (!g_field || !g_field(h, name.c_str(), &value)) return *r = "no field " + name, false;
            log_line("field %s %s %s", quoted(win(h)->title.c_str()).c_str(), name.c_str(), value.c_str());
            return true;
        });
    } else if (cmd == "idle") {
        add(line, [](std::string*) { return true; });
    } else if (cmd == "quit") {
        add(line, [this](std::string*) {
            close_program();
            quit_ = true;
            steps_.clear();
            return true;
        });
    } else if (auto it = commands().find(cmd); it != commands().end()) {
        CommandHandler hnd = it->second;
        add(line, [hnd, w](std::string* r) { return hnd(w, r); });
    } else {
        fail("unknown command " + cmd);
    }
}

void register_command(const char* name, CommandHandler handler) {
    if (name && handler) commands()[name] = handler;
}

bool next_file_answer(FileAnswer* out) {
    if (file_answers().empty()) return false;
    if (out) *out = file_answers().front();
    file_answers().pop_front();
    return true;
}

std::vector<DialogAction> take_dialog_actions() {
    std::vector<DialogAction> v;
    v.swap(dialog_actions());
    return v;
}

void set_field_provider(FieldProvider provider) { g_field = provider; }

bool scripted() { return g_scripted; }

namespace {

bool parse_screen(const char* s, int* w, int* h, int* b) {
    return s && sscanf(s, "%dx%dx%d", w, h, b) == 3 && *w > 0 && *h > 0;
}

std::string join(const std::vector<std::string>& args) {
    std::string out;
    for (const std::string& a : args) {
        if (!out.empty()) out += ' ';
        out += a;
    }
    return out;
}

void clear_queues() {
    box_answers().clear();
    file_answers().clear();
    dialog_actions().clear();
}

}  // namespace

RunResult run_headless(const std::string& script_text, WinMainProc winmain, const std::vector<std::string>& args,
                       const char* screen) {
    RunResult result;
    gdi::SurfaceView before = gdi::screen_surface();
    int sw, sh, sb;
    if (parse_screen(screen, &sw, &sh, &sb)) gdi::screen_init(sw, sh, sb);
    user::reset();
    clear_queues();
    Script script;
    script.load(script_text);
    Headless h;
    h.script = &script;
    set_log_sink(&result.log, false);
    user::set_host(&h);
    g_scripted = true;
    std::string cmd = join(args);
    result.exit_code = winmain(1, 0, cmd.data(), SW_SHOWNORMAL);
    user::log_line("exit %d", result.exit_code);
    user::reset();
    user::set_host(nullptr);
    g_scripted = false;
    set_log_sink(nullptr, true);
    clear_queues();
    if (screen && (before.width != gdi::screen_surface().width || before.height != gdi::screen_surface().height ||
                   before.bits != gdi::screen_surface().bits))
        gdi::screen_init(before.width, before.height, before.bits);
    return result;
}

int main(int argc, char** argv, const char* program_name, WinMainProc winmain) {
    bool headless = false;
    const char* screen = nullptr;
    const char* script_file = nullptr;
    int scale = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--headless") headless = true;
        else if (a == "--screen" && i + 1 < argc) screen = argv[++i];
        else if (a == "--script" && i + 1 < argc) script_file = argv[++i];
        else if (a == "--scale" && i + 1 < argc) scale = atoi(argv[++i]);
        else args.push_back(a);
    }
    int sw, sh, sb;
    if (screen && (!parse_screen(screen, &sw, &sh, &sb) || !gdi::screen_init(sw, sh, sb))) {
        fprintf(stderr, "%s: bad screen %s (WxHxBITS, bits 1, 4, 8, 16 or 24)\n", argv[0], screen);
        return 2;
    }
    std::string text;
    if (script_file) {
        std::ifstream in(script_file, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot read script %s\n", argv[0], script_file);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (headless) {
        fprintf(stderr, "%s: --headless needs --script FILE\n", argv[0]);
        return 2;
    }
    Script script;
    Headless hl;
    hl.script = &script;
    user::Host* host = &hl;
    if (!headless) {
        std::string why;
        host = make_sdl_host(scale, &script, &why);
        if (!host) {
            fprintf(stderr, "%s: no display (%s); use --headless --script FILE\n", argv[0], why.c_str());
            return 2;
        }
    }
    script.load(text);   // after the host, which may add commands
    g_scripted = script_file != nullptr;
    set_log_sink(nullptr, true);
    user::set_host(host);
    bool previous = user::claim_instance(program_name);
    std::string cmd = join(args);
    int code = winmain(1, previous ? 1 : 0, cmd.data(), SW_SHOWNORMAL);
    user::log_line("exit %d", code);
    user::reset();
    user::set_host(nullptr);
    user::release_instance();
    if (host != &hl) destroy_sdl_host(host);
    return code;
}

}  // namespace host
