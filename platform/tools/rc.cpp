// The platform's resource compiler: reads a resource script (MENU, DIALOG,
// STRINGTABLE, ICON, with #define and #include of headers for the ids) and
// writes C++ that holds the resources as data and registers them with the
// window manager when the program starts.
//
//   velmrn_rc INPUT.rc OUTPUT.cpp SYMBOL
//
// SYMBOL names the registration function (`void SYMBOL()`), which the
// program may call; the output also registers itself at start-up.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Error {
    std::string what;
};

std::map<std::string, long> g_defines = {
    {"WS_OVERLAPPED", 0x00000000L},
    {"WS_POPUP", 0x80000000L},
    {"WS_CHILD", 0x40000000L},
    {"WS_MINIMIZE", 0x20000000L},
    {"WS_VISIBLE", 0x10000000L},
    {"WS_DISABLED", 0x08000000L},
    {"WS_CLIPSIBLINGS", 0x04000000L},
    {"WS_CLIPCHILDREN", 0x02000000L},
    {"WS_MAXIMIZE", 0x01000000L},
    {"WS_CAPTION", 0x00C00000L},
    {"WS_BORDER", 0x00800000L},
    {"WS_DLGFRAME", 0x00400000L},
    {"WS_VSCROLL", 0x00200000L},
    {"WS_HSCROLL", 0x00100000L},
    {"WS_SYSMENU", 0x00080000L},
    {"WS_THICKFRAME", 0x00040000L},
    {"WS_GROUP", 0x00020000L},
    {"WS_TABSTOP", 0x00010000L},
    {"WS_MINIMIZEBOX", 0x00020000L},
    {"WS_MAXIMIZEBOX", 0x00010000L},
    {"WS_OVERLAPPEDWINDOW", 0x00CF0000L},
    {"WS_POPUPWINDOW", 0x80880000L},
    {"DS_ABSALIGN", 0x01},
    {"DS_SYSMODAL", 0x02},
    {"DS_LOCALEDIT", 0x20},
    {"DS_SETFONT", 0x40},
    {"DS_MODALFRAME", 0x80},
    {"DS_NOIDLEMSG", 0x100},
    {"BS_PUSHBUTTON", 0},
    {"BS_DEFPUSHBUTTON", 1},
    {"BS_CHECKBOX", 2},
    {"BS_AUTOCHECKBOX", 3},
    {"BS_RADIOBUTTON", 4},
    {"BS_3STATE", 5},
    {"BS_AUTO3STATE", 6},
    {"BS_GROUPBOX", 7},
    {"BS_USERBUTTON", 8},
    {"BS_AUTORADIOBUTTON", 9},
    {"BS_OWNERDRAW", 0xB},
    {"BS_LEFTTEXT", 0x20},
    {"SS_LEFT", 0},
    {"SS_CENTER", 1},
    {"SS_RIGHT", 2},
    {"SS_ICON", 3},
    {"SS_BLACKRECT", 4},
    {"SS_GRAYRECT", 5},
    {"SS_WHITERECT", 6},
    {"SS_BLACKFRAME", 7},
    {"SS_GRAYFRAME", 8},
    {"SS_WHITEFRAME", 9},
    {"SS_SIMPLE", 0xB},
    {"SS_LEFTNOWORDWRAP", 0xC},
    {"SS_NOPREFIX", 0x80},
    {"ES_LEFT", 0},
    {"ES_CENTER", 1},
    {"ES_RIGHT", 2},
    {"ES_MULTILINE", 4},
    {"ES_UPPERCASE", 8},
    {"ES_LOWERCASE", 0x10},
    {"ES_PASSWORD", 0x20},
    {"ES_AUTOVSCROLL", 0x40},
    {"ES_AUTOHSCROLL", 0x80},
    {"ES_NOHIDESEL", 0x100},
    {"ES_OEMCONVERT", 0x400},
    {"ES_READONLY", 0x800},
    {"ES_WANTRETURN", 0x1000},
    {"SBS_HORZ", 0},
    {"SBS_VERT", 1},
    {"LBS_NOTIFY", 1},
    {"LBS_SORT", 2},
    {"LBS_STANDARD", 0xA00003},
    {"CBS_SIMPLE", 1},
    {"CBS_DROPDOWN", 2},
    {"CBS_DROPDOWNLIST", 3},
    {"CBS_AUTOHSCROLL", 0x40},
    {"CBS_SORT", 0x100},
    {"IDOK", 1},
    {"IDCANCEL", 2},
    {"IDABORT", 3},
    {"IDRETRY", 4},
    {"IDIGNORE", 5},
    {"IDYES", 6},
    {"IDNO", 7},
    {"IDC_STATIC", -1},
};

// MF_ values of the window manager's menu templates.
constexpr unsigned kGrayed = 0x0001, kDisabled = 0x0002, kChecked = 0x0008, kPopup = 0x0010, kMenuBarBreak = 0x0020,
                   kMenuBreak = 0x0040, kEnd = 0x0080, kSeparator = 0x0800, kHelp = 0x4000;

struct Token {
    enum Kind { Word, Number, String, Punct, End } kind = End;
    std::string text;
    long value = 0;
    int line = 0;
};

class Lexer {
public:
    Lexer(std::string text, std::string dir) : s_(std::move(text)), dir_(std::move(dir)) {}
    Token next() {
        if (has_peek_) {
            has_peek_ = false;
            return peek_;
        }
        return scan();
    }
    Token peek() {
        if (!has_peek_) {
            peek_ = scan();
            has_peek_ = true;
        }
        return peek_;
    }
    int line() const { return line_; }

private:
    Token scan() {
        for (;;) {
            while (i_ < s_.size() && isspace(static_cast<unsigned char>(s_[i_]))) {
                if (s_[i_] == '\n') ++line_;
                ++i_;
            }
            if (i_ >= s_.size()) return Token{Token::End, "", 0, line_};
            if (s_.compare(i_, 2, "//") == 0) {
                while (i_ < s_.size() && s_[i_] != '\n') ++i_;
                continue;
            }
            if (s_.compare(i_, 2, "/*") == 0) {
                size_t e = s_.find("*/", i_ + 2);
                for (size_t k = i_; k < (e == std::string::npos ? s_.size() : e); ++k)
                    if (s_[k] == '\n') ++line_;
                i_ = e == std::string::npos ? s_.size() : e + 2;
                continue;
            }
            if (s_[i_] == '#') {
                directive();
                continue;
            }
            break;
        }
        Token t;
        t.line = line_;
        char c = s_[i_];
        if (c == '"') {
            ++i_;
            t.kind = Token::String;
            while (i_ < s_.size()) {
                char d = s_[i_++];
                if (d == '"') {
                    if (i_ < s_.size() && s_[i_] == '"') {
                        t.text += '"';
                        ++i_;
                        continue;
                    }
                    return t;
                }
                if (d == '\\' && i_ < s_.size()) {
                    char e = s_[i_++];
                    t.text += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e == 'a' ? '\b' : e;
                    continue;
                }
                if (d == '\n') throw Error{"line " + std::to_string(line_) + ": unterminated string"};
                t.text += d;
            }
            throw Error{"unterminated string"};
        }
        if (isdigit(static_cast<unsigned char>(c)) ||
            (c == '-' && i_ + 1 < s_.size() && isdigit(static_cast<unsigned char>(s_[i_ + 1])))) {
            size_t e = i_;
            if (s_[e] == '-') ++e;
            while (e < s_.size() && isalnum(static_cast<unsigned char>(s_[e]))) ++e;
            std::string num = s_.substr(i_, e - i_);
            while (!num.empty() && (num.back() == 'L' || num.back() == 'l' || num.back() == 'U' || num.back() == 'u'))
                num.pop_back();
            t.kind = Token::Number;
            t.text = num;
            t.value = strtol(num.c_str(), nullptr, 0);
            i_ = e;
            return t;
        }
        if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
            size_t e = i_;
            while (e < s_.size() && (isalnum(static_cast<unsigned char>(s_[e])) || s_[e] == '_' || s_[e] == '.')) ++e;
            t.kind = Token::Word;
            t.text = s_.substr(i_, e - i_);
            i_ = e;
            return t;
        }
        t.kind = Token::Punct;
        t.text = std::string(1, c);
        ++i_;
        return t;
    }

    void directive() {
        size_t e = s_.find('\n', i_);
        std::string d = s_.substr(i_, (e == std::string::npos ? s_.size() : e) - i_);
        i_ = e == std::string::npos ? s_.size() : e;
        std::istringstream in(d);
        std::string kw;
        in >> kw;
        if (kw == "#define") {
            std::string name, value;
            in >> name;
            std::getline(in, value);
            long v = 0;
            size_t p = value.find_first_not_of(" \t(");
            if (p != std::string::npos) {
                std::string num = value.substr(p);
                if (g_defines.count(num))
                    v = g_defines[num];
                else
                    v = strtol(num.c_str(), nullptr, 0);
            }
            if (!name.empty()) g_defines[name] = v;
        } else if (kw == "#include") {
            std::string f;
            std::getline(in, f);
            size_t a = f.find_first_of("\"<"), b = f.find_last_of("\">");
            if (a == std::string::npos || b <= a) return;
            std::string name = f.substr(a + 1, b - a - 1);
            std::ifstream h(dir_ + "/" + name);
            if (!h) return;  // system headers: their names are known already
            std::stringstream ss;
            ss << h.rdbuf();
            Lexer sub(ss.str(), dir_);
            while (sub.next().kind != Token::End) {
            }
        }
    }

    std::string s_, dir_;
    size_t i_ = 0;
    int line_ = 1;
    Token peek_;
    bool has_peek_ = false;
};

struct MenuItem {
    unsigned flags;
    long id;
    std::string text;
};
struct DlgItem {
    std::string cls, text;
    long id, style, x, y, cx, cy;
};
struct Dialog {
    std::string name;
    long x = 0, y = 0, cx = 0, cy = 0, style = 0x80880000L;
    std::string caption, menu, cls, font;
    long font_size = 0;
    std::vector<DlgItem> items;
};

struct Output {
    std::vector<std::pair<std::string, std::vector<MenuItem>>> menus;
    std::vector<Dialog> dialogs;
    std::vector<std::pair<long, std::string>> strings;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> icons;
};

class Parser {
public:
    Parser(Lexer& lx, std::string dir) : lx_(lx), dir_(std::move(dir)) {}

    void run(Output& out) {
        for (;;) {
            Token t = lx_.next();
            if (t.kind == Token::End) return;
            if (t.kind == Token::Word && upper(t.text) == "STRINGTABLE") {
                options();
                strings(out);
                continue;
            }
            if (t.kind != Token::Word && t.kind != Token::Number && t.kind != Token::String) fail(t, "a resource name");
            std::string name = resource_name(t);
            Token type = lx_.next();
            std::string kw = upper(type.text);
            if (kw == "MENU") {
                options();
                std::vector<MenuItem> items;
                menu_body(items);
                out.menus.emplace_back(name, items);
            } else if (kw == "DIALOG") {
                out.dialogs.push_back(dialog(name));
            } else if (kw == "ICON") {
                options();
                Token f = lx_.next();
                if (f.kind != Token::String && f.kind != Token::Word) fail(f, "an icon file name");
                std::ifstream in(dir_ + "/" + f.text, std::ios::binary);
                if (!in) throw Error{"cannot read icon file " + f.text};
                std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                out.icons.emplace_back(name, bytes);
            } else {
                fail(type, "MENU, DIALOG or ICON");
            }
        }
    }

private:
    static std::string upper(std::string s) {
        for (char& c : s) c = char(toupper(static_cast<unsigned char>(c)));
        return s;
    }
    [[noreturn]] void fail(const Token& t, const std::string& want) {
        throw Error{"line " + std::to_string(t.line) + ": expected " + want + ", found '" + t.text + "'"};
    }
    std::string resource_name(const Token& t) {
        if (t.kind == Token::Number) return "#" + std::to_string(t.value);
        if (t.kind == Token::Word && g_defines.count(t.text)) return "#" + std::to_string(g_defines[t.text]);
        return upper(t.text);
    }
    void options() {
        static const char* kOpts[] = {"DISCARDABLE", "MOVEABLE", "FIXED", "PURE", "IMPURE", "PRELOAD", "LOADONCALL"};
        for (;;) {
            Token p = lx_.peek();
            bool opt = false;
            for (const char* o : kOpts) opt |= p.kind == Token::Word && upper(p.text) == o;
            if (!opt) return;
            lx_.next();
        }
    }
    bool is_begin(const Token& t) { return (t.kind == Token::Word && upper(t.text) == "BEGIN") || t.text == "{"; }
    bool is_end(const Token& t) { return (t.kind == Token::Word && upper(t.text) == "END") || t.text == "}"; }
    void expect_begin() {
        Token t = lx_.next();
        if (!is_begin(t)) fail(t, "BEGIN");
    }
    void comma() {
        if (lx_.peek().text == ",") lx_.next();
    }
    long term() {
        Token t = lx_.next();
        if (t.text == "(") {
            long v = expr();
            Token c = lx_.next();
            if (c.text != ")") fail(c, ")");
            return v;
        }
        if (t.kind == Token::Word && upper(t.text) == "NOT") return ~term();
        if (t.text == "-") return -term();
        if (t.kind == Token::Number) return t.value;
        if (t.kind == Token::Word && g_defines.count(t.text)) return g_defines[t.text];
        fail(t, "a number or a known name");
    }
    // A | B | NOT C ...: NOT clears bits from what came before.
    long expr() {
        long v = term_or_not(0);
        for (;;) {
            std::string p = lx_.peek().text;
            if (p != "|" && p != "+") return v;
            lx_.next();
            v = term_or_not(v);
        }
    }
    long term_or_not(long acc) {
        Token p = lx_.peek();
        if (p.kind == Token::Word && upper(p.text) == "NOT") {
            lx_.next();
            return acc & ~term();
        }
        return acc | term();
    }
    long number() { return expr(); }

    // One level between BEGIN and END; its last item gets the end flag.
    void menu_body(std::vector<MenuItem>& items) {
        expect_begin();
        size_t last = std::string::npos;
        for (;;) {
            Token t = lx_.next();
            if (is_end(t)) break;
            std::string kw = upper(t.text);
            if (kw == "MENUITEM") {
                Token x = lx_.peek();
                if (x.kind == Token::Word && upper(x.text) == "SEPARATOR") {
                    lx_.next();
                    items.push_back(MenuItem{kSeparator, 0, ""});
                    last = items.size() - 1;
                    continue;
                }
                Token text = lx_.next();
                if (text.kind != Token::String) fail(text, "the item's text");
                comma();
                long id = number();
                unsigned flags = item_options();
                items.push_back(MenuItem{flags, id, text.text});
                last = items.size() - 1;
            } else if (kw == "POPUP") {
                Token text = lx_.next();
                if (text.kind != Token::String) fail(text, "the popup's text");
                unsigned flags = item_options() | kPopup;
                items.push_back(MenuItem{flags, 0, text.text});
                size_t at = items.size() - 1;
                menu_body(items);
                if (items.size() == at + 1) throw Error{"empty popup \"" + text.text + "\""};
                last = at;
            } else {
                fail(t, "MENUITEM, POPUP or END");
            }
        }
        if (last != std::string::npos) items[last].flags |= kEnd;
    }
    unsigned item_options() {
        unsigned f = 0;
        for (;;) {
            Token p = lx_.peek();
            if (p.text == ",") {
                lx_.next();
                continue;
            }
            std::string u = upper(p.text);
            if (u == "GRAYED")
                f |= kGrayed;
            else if (u == "INACTIVE")
                f |= kDisabled;
            else if (u == "CHECKED")
                f |= kChecked;
            else if (u == "MENUBREAK")
                f |= kMenuBreak;
            else if (u == "MENUBARBREAK")
                f |= kMenuBarBreak;
            else if (u == "HELP")
                f |= kHelp;
            else
                return f;
            lx_.next();
        }
    }

    Dialog dialog(const std::string& name) {
        Dialog d;
        d.name = name;
        options();
        d.x = number();
        comma();
        d.y = number();
        comma();
        d.cx = number();
        comma();
        d.cy = number();
        for (;;) {
            Token p = lx_.peek();
            if (is_begin(p)) break;
            lx_.next();
            std::string u = upper(p.text);
            if (u == "STYLE")
                d.style = number();
            else if (u == "CAPTION")
                d.caption = lx_.next().text;
            else if (u == "MENU")
                d.menu = upper(lx_.next().text);
            else if (u == "CLASS")
                d.cls = lx_.next().text;
            else if (u == "FONT") {
                d.font_size = number();
                comma();
                d.font = lx_.next().text;
            } else
                fail(p, "STYLE, CAPTION, MENU, CLASS, FONT or BEGIN");
        }
        expect_begin();
        for (;;) {
            Token t = lx_.next();
            if (is_end(t)) break;
            d.items.push_back(control(t));
        }
        return d;
    }

    DlgItem control(const Token& t) {
        std::string kw = upper(t.text);
        const long child = 0x40000000L | 0x10000000L, tab = 0x00010000L, group = 0x00020000L, border = 0x00800000L;
        struct Kind {
            const char* kw;
            const char* cls;
            long style;
            bool text;
        };
        static const Kind kKinds[] = {
            {"LTEXT", "STATIC", 0x0 | 0x00020000L, true},
            {"RTEXT", "STATIC", 0x2 | 0x00020000L, true},
            {"CTEXT", "STATIC", 0x1 | 0x00020000L, true},
            {"PUSHBUTTON", "BUTTON", 0x0 | 0x00010000L, true},
            {"DEFPUSHBUTTON", "BUTTON", 0x1 | 0x00010000L, true},
            {"CHECKBOX", "BUTTON", 0x2 | 0x00010000L, true},
            {"AUTOCHECKBOX", "BUTTON", 0x3 | 0x00010000L, true},
            {"RADIOBUTTON", "BUTTON", 0x4, true},
            {"AUTORADIOBUTTON", "BUTTON", 0x9, true},
            {"GROUPBOX", "BUTTON", 0x7, true},
            {"EDITTEXT", "EDIT", 0x00800000L | 0x00010000L, false},
            {"LISTBOX", "LISTBOX", 0x1 | 0x00800000L, false},
            {"COMBOBOX", "COMBOBOX", 0x0, false},
            {"SCROLLBAR", "SCROLLBAR", 0x0, false},
            {"ICON", "STATIC", 0x3, true},
        };
        (void)tab;
        (void)group;
        (void)border;
        DlgItem it{};
        if (kw == "CONTROL") {
            it.text = text_or_id(lx_.next());
            comma();
            it.id = number();
            comma();
            Token c = lx_.next();
            it.cls = upper(c.text);
            comma();
            it.style = number() | child;
            comma();
            it.x = number();
            comma();
            it.y = number();
            comma();
            it.cx = number();
            comma();
            it.cy = number();
            return it;
        }
        for (const Kind& k : kKinds) {
            if (kw != k.kw) continue;
            it.cls = k.cls;
            it.style = k.style | child;
            if (k.text) {
                it.text = text_or_id(lx_.next());
                comma();
            }
            it.id = number();
            comma();
            it.x = number();
            comma();
            it.y = number();
            if (kw == "ICON" && lx_.peek().text != ",") return it;
            comma();
            if (kw == "ICON") {
                it.cx = number();
                comma();
                it.cy = number();
            } else {
                it.cx = number();
                comma();
                it.cy = number();
            }
            if (lx_.peek().text == ",") {
                lx_.next();
                long extra = number();
                it.style = (it.style & ~0xFFFFL) | extra | (it.style & 0xFFFF0000L) | child;
                if (extra & 0xFFFF) it.style = (it.style & ~0xFFFFL) | (extra & 0xFFFF);
            }
            return it;
        }
        fail(t, "a control statement");
    }
    std::string text_or_id(const Token& t) {
        if (t.kind == Token::String) return t.text;
        if (t.kind == Token::Number) return "#" + std::to_string(t.value);
        if (t.kind == Token::Word)
            return g_defines.count(t.text) ? "#" + std::to_string(g_defines[t.text]) : upper(t.text);
        fail(t, "a text");
    }

    void strings(Output& out) {
        expect_begin();
        for (;;) {
            Token p = lx_.peek();
            if (is_end(p)) {
                lx_.next();
                return;
            }
            long id = number();
            comma();
            Token s = lx_.next();
            if (s.kind != Token::String) fail(s, "a string");
            out.strings.emplace_back(id, s.text);
        }
    }

    Lexer& lx_;
    std::string dir_;
};

std::string cstr(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            o += '\\', o += char(c);
        else if (c < 32 || c >= 127) {
            char b[8];
            snprintf(b, sizeof b, "\\%03o", c);
            o += b;
        } else
            o += char(c);
    }
    return o + "\"";
}

std::string emit(const Output& out, const std::string& symbol) {
    std::ostringstream o;
    o << "// Generated by the resource compiler; do not edit.\n#include \"user.h\"\n\nnamespace {\n";
    for (size_t i = 0; i < out.menus.size(); ++i) {
        o << "const user::MenuItemTemplate menu" << i << "[] = {\n";
        for (const MenuItem& m : out.menus[i].second)
            o << "    {0x" << std::hex << m.flags << std::dec << ", " << m.id << ", " << cstr(m.text) << "},\n";
        o << "};\n";
    }
    for (size_t i = 0; i < out.dialogs.size(); ++i) {
        const Dialog& d = out.dialogs[i];
        o << "const user::DialogItemTemplate items" << i << "[] = {\n";
        for (const DlgItem& it : d.items)
            o << "    {" << cstr(it.cls) << ", " << cstr(it.text) << ", " << it.id << ", 0x" << std::hex
              << (unsigned long)(uint32_t)it.style << std::dec << "u, " << it.x << ", " << it.y << ", " << it.cx << ", "
              << it.cy << "},\n";
        if (d.items.empty()) o << "    {\"STATIC\", \"\", 0, 0, 0, 0, 0, 0},\n";
        o << "};\n";
        o << "const user::DialogTemplate dialog" << i << " = {0x" << std::hex << (unsigned long)(uint32_t)d.style
          << std::dec << "u, " << d.x << ", " << d.y << ", " << d.cx << ", " << d.cy << ", " << cstr(d.caption) << ", "
          << (d.menu.empty() ? "nullptr" : cstr(d.menu)) << ", " << (d.cls.empty() ? "nullptr" : cstr(d.cls)) << ", "
          << d.font_size << ", " << (d.font.empty() ? "nullptr" : cstr(d.font)) << ", " << d.items.size() << ", items"
          << i << "};\n";
    }
    if (!out.strings.empty()) {
        o << "const user::StringTemplate strings[] = {\n";
        for (auto& s : out.strings) o << "    {" << s.first << ", " << cstr(s.second) << "},\n";
        o << "};\n";
    }
    for (size_t i = 0; i < out.icons.size(); ++i) {
        o << "const unsigned char icon" << i << "[] = {";
        const auto& b = out.icons[i].second;
        for (size_t k = 0; k < b.size(); ++k) o << (k % 16 ? "" : "\n    ") << unsigned(b[k]) << ",";
        if (b.empty()) o << "0";
        o << "\n};\n";
    }
    o << "const user::Resource table[] = {\n";
    for (size_t i = 0; i < out.menus.size(); ++i)
        o << "    {user::ResourceType::Menu, " << cstr(out.menus[i].first) << ", menu" << i << ", "
          << out.menus[i].second.size() << "},\n";
    for (size_t i = 0; i < out.dialogs.size(); ++i)
        o << "    {user::ResourceType::Dialog, " << cstr(out.dialogs[i].name) << ", &dialog" << i << ", 1},\n";
    if (!out.strings.empty())
        o << "    {user::ResourceType::StringTable, \"#STRINGS\", strings, " << out.strings.size() << "},\n";
    for (size_t i = 0; i < out.icons.size(); ++i)
        o << "    {user::ResourceType::Icon, " << cstr(out.icons[i].first) << ", icon" << i << ", "
          << out.icons[i].second.size() << "},\n";
    o << "    {user::ResourceType::End, nullptr, nullptr, 0},\n};\n";
    o << "struct Registration {\n    Registration() { user::register_resources(table); }\n} registration;\n";
    o << "}  // namespace\n\nvoid " << symbol << "() { user::register_resources(table); }\n";
    return o.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s INPUT.rc OUTPUT.cpp SYMBOL\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
        return 1;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    std::string path = argv[1];
    std::string dir = path.find('/') == std::string::npos ? "." : path.substr(0, path.rfind('/'));
    try {
        Lexer lx(ss.str(), dir);
        Parser p(lx, dir);
        Output out;
        p.run(out);
        std::string text = emit(out, argv[3]);
        std::ofstream o(argv[2], std::ios::binary);
        o << text;
        if (!o) throw Error{std::string("cannot write ") + argv[2]};
    } catch (const Error& e) {
        fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], e.what.c_str());
        return 1;
    }
    return 0;
}
