// Resources compiled into the program, found by name or id; LoadString;
// the session's host, log and reset.
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "user_internal.h"

namespace user {

namespace {
// Keeps a list of resource tables, each an array closed by a ResourceType::End entry, and searches
// them in the order they were registered, so the first match wins. Dialogs are found through one
// text key made from a name or a number, strings by id inside string tables. The rest works on the
// window manager's shared state from wm(): the host that takes log lines, the message spy, and the
// reset between sessions, which leaves the registered tables in place.
std::vector<const Resource*>& tables() {
    static auto* t = new std::vector<const Resource*>;
    return *t;
}

// A pointer value below 0x10000 is a number, not an address: 5 gives "#5", so a numbered resource
// is stored under that name.
std::string resource_key(LPCSTR name) {
    if (!name) return {};
    if (uintptr_t(name) < 0x10000) return "#" + std::to_string(unsigned(uintptr_t(name)));
    return name;
}
}  // namespace

// Keeps the pointer, not a copy, so the table must outlive later lookups. A second registration
// changes nothing.
void register_resources(const Resource* table) {
    if (!table) return;
    for (const Resource* t : tables())
        if (t == table) return;
    tables().push_back(table);
}

const Resource* find_resource(ResourceType type, LPCSTR name) {
    std::string key = resource_key(name);
    if (key.empty()) return nullptr;
    for (const Resource* t : tables())
        for (const Resource* r = t; r->type != ResourceType::End; ++r)
            if (r->type == type && strcasecmp(r->name, key.c_str()) == 0) return r;
    return nullptr;
}

const DialogTemplate* find_dialog(LPCSTR name) {
    const Resource* r = find_resource(ResourceType::Dialog, name);
    return r ? static_cast<const DialogTemplate*>(r->data) : nullptr;
}

void set_host(Host* host) { wm().host = host; }
Host* host() { return wm().host; }
void set_message_spy(MessageSpy spy) { wm().spy = spy; }

void log_line(const char* fmt, ...) {
    if (!wm().host) return;
    char buf[2048];
    va_list ap;
    va_start(ap, fmt);
    // Longer text is cut to 2047 characters and still ends in a zero.
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    wm().host->log(buf);
}

std::string quoted(const char* text) {
    std::string out = "\"";
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p == '\r')
            out += "\\r";
        else if (*p == '\n')
            out += "\\n";
        else {
            if (*p == '"' || *p == '\\') out += '\\';
            out += *p;
        }
    }
    out += '"';
    return out;
}

void reset() {
    WindowManager& s = wm();
    menu_close();
    menu_destroy_all();
    track_cancel();
    destroy_all_windows();
    // Cleared after the windows are destroyed, so messages posted meanwhile go too.
    s.queue.clear();
    timers_reset();
    std::vector<HMENU> menus;
    // Handles are collected first so that the table doesn't change while for_each walks it.
    s.menus.for_each([&](HMENU h, const Menu&) { menus.push_back(h); });
    for (HMENU h : menus) s.menus.remove(h);
    desktop_reset();
    std::vector<HWND> rest;  // stand-ins and anything outside the tree
    s.windows.for_each([&](HWND h, const Window&) { rest.push_back(h); });
    for (HWND h : rest) bury(s.windows.remove(h));
    empty_graveyard();
    s.classes.clear();
    s.top.clear();
    s.active = s.focus = s.capture = 0;
    s.quit = false;
    s.quit_code = 0;
    s.last_click = {};
    memset(s.keys, 0, sizeof(s.keys));
    s.cursor = 0;
    s.cursor_show = 0;
    s.dblclk_time = 500;
    s.blink_time = 530;
    icons_reset();
    instance_reset();
    clipboard_reset();
}

}  // namespace user

using namespace user;

int16_t LoadString(HINSTANCE, UINT id, LPSTR out, int16_t size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    for (const Resource* t : tables())
        for (const Resource* r = t; r->type != ResourceType::End; ++r) {
            if (r->type != ResourceType::StringTable) continue;
            const auto* s = static_cast<const StringTemplate*>(r->data);
            // For a string table, size counts strings, not bytes.
            for (uint32_t i = 0; i < r->size; ++i)
                if (s[i].id == id) {
                    // Leaves room for the final zero: "Hello World" with size 6 gives "Hello" and
                    // returns 5.
                    size_t n = std::min<size_t>(strlen(s[i].text), size_t(size - 1));
                    memcpy(out, s[i].text, n);
                    out[n] = 0;
                    return int16_t(n);
                }
        }
    return 0;
}

namespace user {
void set_windows_version(int major, int minor) { kernel::set_windows_version(major, minor); }
}  // namespace user
