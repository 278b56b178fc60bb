// The emulated clipboard on the CLIPBOARD selection of an X display (Xvfb,
// an X11 desktop, or XWayland, which passes it on to the Wayland desktop).
// A connection of its own and a hidden window own the selection; requests
// are served from the host's event loop, large data goes in INCR steps, and
// a picture is encoded only when a program asks for it. Files copied in a
// file manager (text/uri-list) are read as CF_HDROP.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <time.h>

#include <climits>
#include <cstring>
#include <set>

#include "host_clipboard.h"
#include "shell.h"

namespace host {

namespace {

// Data taken from another program beyond this is refused: the desktop's
// clipboard is not trusted to be sane.
constexpr size_t kMaxForeign = 256u << 20;
// How long another program may take to answer one step of a transfer.
constexpr int kAnswerMs = 10000;

// Xlib's default handler ends the process on any protocol error, e.g. when
// a requestor's window vanished before its answer was written. Errors on
// the clipboard's own connections are noted and ignored; others go on to
// whatever handler was there (SDL installs its own at times).
std::set<Display*>& own_displays() {
    static std::set<Display*> s;
    return s;
}
XErrorHandler g_previous_handler = nullptr;
bool g_handler_installed = false;

int on_x_error(Display* dpy, XErrorEvent* e) {
    if (own_displays().count(dpy)) return 0;
    return g_previous_handler ? g_previous_handler(dpy, e) : 0;
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

std::string utf8_from_latin1(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// ANSI text as Latin-1: the same bytes except the ANSI-only 0x80 to 0x9F.
std::string latin1_from_ansi(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size() && s[i]; ++i) {
        auto c = uint8_t(s[i]);
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
        out += c >= 0x80 && c < 0xA0 ? '?' : char(c);
    }
    return out;
}

}  // namespace

struct X11Clipboard::Impl {
    Display* dpy = nullptr;
    Window win = 0;
    bool xfixes = false;
    int xfixes_event = 0;
    size_t chunk = 0;  // largest property written at once; INCR beyond

    struct {
        Atom clipboard, targets, timestamp, multiple, incr, atom_pair, property, stamp;
        Atom png, bmp, x_bmp, x_ms_bmp, utf8, text_utf8, text_plain, text;
        Atom jpeg, manager, save_targets, uri_list;
    } a{};

    bool owned = false;
    Time owned_since = CurrentTime;
    bool news = false;           // another program set the clipboard since we last offered or took
    Window last_foreign = None;  // without XFixes: the owner seen when we last took
    bool serving = false;

    // What a request converts to, made once per offer.
    unsigned generation = 0;
    struct Cached {
        Atom target;
        unsigned generation;
        std::shared_ptr<const std::vector<uint8_t>> data;
        Atom type;
    };
    std::vector<Cached> cache;

    struct Transfer {  // an INCR answer under way
        Window requestor;
        Atom property, type;
        std::shared_ptr<const std::vector<uint8_t>> data;
        size_t sent;
    };
    std::vector<Transfer> transfers;

    // The desktop's targets chosen at the last take.
    Atom foreign_image = None, foreign_text = None, foreign_files = None;

    ~Impl() {
        if (!dpy) return;
        if (win) XDestroyWindow(dpy, win);
        XCloseDisplay(dpy);
        own_displays().erase(dpy);
    }

    bool open(const char* name) {
        dpy = XOpenDisplay(name);
        if (!dpy) return false;
        own_displays().insert(dpy);
        if (!g_handler_installed) {
            g_previous_handler = XSetErrorHandler(on_x_error);
            g_handler_installed = true;
        }
        win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
        XSelectInput(dpy, win, PropertyChangeMask);
        const char* names[] = {"CLIPBOARD",
                               "TARGETS",
                               "TIMESTAMP",
                               "MULTIPLE",
                               "INCR",
                               "ATOM_PAIR",
                               "VELMORAN_CLIPBOARD",
                               "VELMORAN_TIME",
                               "image/png",
                               "image/bmp",
                               "image/x-bmp",
                               "image/x-MS-bmp",
                               "UTF8_STRING",
                               "text/plain;charset=utf-8",
                               "text/plain",
                               "TEXT",
                               "image/jpeg",
                               "CLIPBOARD_MANAGER",
                               "SAVE_TARGETS",
                               "text/uri-list"};
        constexpr int kAtoms = sizeof names / sizeof names[0];
        Atom atoms[kAtoms];
        XInternAtoms(dpy, const_cast<char**>(names), kAtoms, False, atoms);
        Atom* fields[kAtoms] = {&a.clipboard, &a.targets,  &a.timestamp, &a.multiple,     &a.incr,
                                &a.atom_pair, &a.property, &a.stamp,     &a.png,          &a.bmp,
                                &a.x_bmp,     &a.x_ms_bmp, &a.utf8,      &a.text_utf8,    &a.text_plain,
                                &a.text,      &a.jpeg,     &a.manager,   &a.save_targets, &a.uri_list};
        for (int i = 0; i < kAtoms; ++i) *fields[i] = atoms[i];
        long max = XExtendedMaxRequestSize(dpy);
        if (max <= 0) max = XMaxRequestSize(dpy);
        chunk = size_t(max) * 4 - 256;
        if (chunk > (256u << 10)) chunk = 256u << 10;
        int error_base;
        xfixes = XFixesQueryExtension(dpy, &xfixes_event, &error_base);
        if (xfixes) XFixesSelectSelectionInput(dpy, win, a.clipboard, XFixesSetSelectionOwnerNotifyMask);
        Window owner = XGetSelectionOwner(dpy, a.clipboard);
        news = owner != None;  // what the desktop holds now is pasteable at once
        XSync(dpy, False);
        return true;
    }

    // A server timestamp for claiming the selection: the time of a
    // property change of our own.
    Time server_time() {
        XChangeProperty(dpy, win, a.stamp, XA_INTEGER, 8, PropModeAppend, nullptr, 0);
        XEvent e;
        auto is_stamp = [](Display*, XEvent* ev, XPointer arg) -> Bool {
            auto* self = reinterpret_cast<Impl*>(arg);
            return ev->type == PropertyNotify && ev->xproperty.window == self->win &&
                   ev->xproperty.atom == self->a.stamp;
        };
        XIfEvent(dpy, &e, is_stamp, reinterpret_cast<XPointer>(this));
        return e.xproperty.time;
    }

    // ---- Owner side --------------------------------------------------------------------------

    void offer() {
        ++generation;
        cache.clear();
        owned_since = server_time();
        XSetSelectionOwner(dpy, a.clipboard, win, owned_since);
        owned = XGetSelectionOwner(dpy, a.clipboard) == win;
        news = false;
        XFlush(dpy);
    }

    std::vector<Atom> offered_targets() {
        std::vector<Atom> t = {a.targets, a.timestamp, a.multiple};
        if (user::emulated_clipboard_has(CF_DIB)) t.insert(t.end(), {a.png, a.bmp});
        if (user::emulated_clipboard_has(CF_TEXT) || user::emulated_clipboard_has(CF_OEMTEXT))
            t.insert(t.end(), {a.utf8, a.text_utf8, a.text_plain, XA_STRING, a.text});
        return t;
    }

    // The data of a target, converted on the first request after an offer.
    std::shared_ptr<const std::vector<uint8_t>> content(Atom target, Atom* type) {
        for (const Cached& c : cache)
            if (c.target == target && c.generation == generation) return *type = c.type, c.data;
        auto out = std::make_shared<std::vector<uint8_t>>();
        std::vector<uint8_t> raw;
        bool ok = false;
        *type = target;
        if (target == a.png || target == a.bmp) {
            ok = user::emulated_clipboard_bytes(CF_DIB, &raw) &&
                 (target == a.png ? png_from_dib(raw.data(), raw.size(), out.get())
                                  : bmp_from_dib(raw.data(), raw.size(), out.get()));
        } else if (target == a.utf8 || target == a.text_utf8 || target == a.text_plain || target == XA_STRING ||
                   target == a.text) {
            ok = user::emulated_clipboard_bytes(CF_TEXT, &raw) || user::emulated_clipboard_bytes(CF_OEMTEXT, &raw);
            if (ok) {
                std::string ansi(raw.begin(), raw.end());
                std::string s = target == XA_STRING || target == a.text ? latin1_from_ansi(ansi)
                                                                        : utf8_from_ansi(ansi.data(), ansi.size());
                if (target == a.text) *type = XA_STRING;
                out->assign(s.begin(), s.end());
            }
        }
        if (!ok) return nullptr;
        cache.push_back({target, generation, out, *type});
        return out;
    }

    // Writes one target into the requestor's property; false to refuse.
    bool convert(Window requestor, Atom target, Atom property) {
        if (target == a.targets) {
            std::vector<Atom> t = offered_targets();
            XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(t.data()), int(t.size()));
            return true;
        }
        if (target == a.timestamp) {
            long t = long(owned_since);
            XChangeProperty(dpy, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&t), 1);
            return true;
        }
        Atom type;
        auto data = content(target, &type);
        if (!data) return false;
        if (data->size() <= chunk) {
            XChangeProperty(dpy, requestor, property, type, 8, PropModeReplace, data->data(), int(data->size()));
            return true;
        }
        // INCR: the size first; each chunk when the requestor has deleted the last.
        if (transfers.size() >= 32) end_transfer(0);  // a requestor that stopped reading long ago
        XSelectInput(dpy, requestor, PropertyChangeMask | StructureNotifyMask);
        long size = long(data->size());
        XChangeProperty(dpy, requestor, property, a.incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size),
                        1);
        transfers.push_back({requestor, property, type, data, 0});
        return true;
    }

    // The program is ending: what it owns goes to the desktop's clipboard
    // manager (the freedesktop SAVE_TARGETS convention), which asks for each
    // target here and owns the clipboard from then on. Without a manager the
    // contents end with the program, as with any X client.
    void hand_over() {
        if (!owned || XGetSelectionOwner(dpy, a.clipboard) != win || XGetSelectionOwner(dpy, a.manager) == None) return;
        std::vector<Atom> keep;
        for (Atom t : offered_targets())
            if (t != a.targets && t != a.timestamp && t != a.multiple) keep.push_back(t);
        if (keep.empty()) return;
        XChangeProperty(dpy, win, a.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(keep.data()), int(keep.size()));
        XConvertSelection(dpy, a.manager, a.save_targets, a.property, win, CurrentTime);
        XFlush(dpy);
        XEvent e;
        wait_for(&e, [&](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == win && ev.xselection.selection == a.manager;
        });
        XDeleteProperty(dpy, win, a.property);
        XFlush(dpy);
    }

    void answer(const XSelectionRequestEvent& r) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = dpy;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = None;
        Atom property = r.property != None ? r.property : r.target;  // what old clients expect
        bool current = owned && r.selection == a.clipboard &&
                       (r.time == CurrentTime || owned_since == CurrentTime || r.time >= owned_since);
        if (current && r.target == a.multiple && r.property != None) {
            Atom type;
            int format;
            unsigned long n, after;
            unsigned char* raw = nullptr;
            if (XGetWindowProperty(dpy, r.requestor, r.property, 0, 1 << 16, False, a.atom_pair, &type, &format, &n,
                                   &after, &raw) == Success &&
                type == a.atom_pair && format == 32) {
                auto* pairs = reinterpret_cast<long*>(raw);
                for (unsigned long i = 0; i + 1 < n; i += 2)
                    if (!convert(r.requestor, Atom(pairs[i]), Atom(pairs[i + 1]))) pairs[i + 1] = long(None);
                XChangeProperty(dpy, r.requestor, r.property, a.atom_pair, 32, PropModeReplace, raw, int(n));
                reply.xselection.property = r.property;
            }
            if (raw) XFree(raw);
        } else if (current && convert(r.requestor, r.target, property)) {
            reply.xselection.property = property;
        }
        XSendEvent(dpy, r.requestor, False, NoEventMask, &reply);
        XFlush(dpy);
    }

    void next_chunk(const XPropertyEvent& p) {
        for (size_t i = 0; i < transfers.size(); ++i) {
            Transfer& t = transfers[i];
            if (t.requestor != p.window || t.property != p.atom) continue;
            size_t n = t.data->size() - t.sent;
            if (n > chunk) n = chunk;
            XChangeProperty(dpy, t.requestor, t.property, t.type, 8, PropModeReplace, t.data->data() + t.sent, int(n));
            t.sent += n;
            if (n == 0) end_transfer(i);  // the empty chunk ends it
            XFlush(dpy);
            return;
        }
    }

    void end_transfer(size_t i) {
        Window w = transfers[i].requestor;
        transfers.erase(transfers.begin() + long(i));
        for (const Transfer& t : transfers)
            if (t.requestor == w) return;
        XSelectInput(dpy, w, NoEventMask);
    }

    void handle(XEvent& e) {
        if (e.type == SelectionRequest) {
            answer(e.xselectionrequest);
        } else if (e.type == SelectionClear && e.xselectionclear.selection == a.clipboard) {
            owned = false;
            news = true;
            cache.clear();
        } else if (e.type == PropertyNotify && e.xproperty.state == PropertyDelete && e.xproperty.window != win) {
            next_chunk(e.xproperty);
        } else if (e.type == DestroyNotify) {
            for (size_t i = transfers.size(); i-- > 0;)
                if (transfers[i].requestor == e.xdestroywindow.window) transfers.erase(transfers.begin() + long(i));
        } else if (xfixes && e.type == xfixes_event + XFixesSelectionNotify) {
            auto& n = reinterpret_cast<XFixesSelectionNotifyEvent&>(e);
            if (n.selection == a.clipboard && n.owner != None && n.owner != win) news = true;
        }
    }

    void pump() {
        if (serving) return;  // a request being served reached the event loop again
        serving = true;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            handle(e);
        }
        serving = false;
    }

    // ---- Requestor side ----------------------------------------------------------------------

    // Waits for an event that `want` accepts, handling the others; false
    // when no such event came within kAnswerMs.
    template <class Want>
    bool wait_for(XEvent* out, Want want) {
        const int64_t deadline = now_ms() + kAnswerMs;
        for (;;) {
            while (XPending(dpy)) {
                XNextEvent(dpy, out);
                if (want(*out)) return true;
                handle(*out);
            }
            int64_t left = deadline - now_ms();
            if (left <= 0) return false;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, int(left));
        }
    }

    // Reads and deletes our property: its type, format and bytes (32-bit
    // items as Xlib gives them, one long each). False when it is too big.
    bool take_property(Atom* type, int* format, std::vector<uint8_t>* out) {
        unsigned long n, after;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(dpy, win, a.property, 0, 0, False, AnyPropertyType, type, format, &n, &after, &raw) !=
            Success)
            return false;
        if (raw) XFree(raw);
        if (after > kMaxForeign) {
            XDeleteProperty(dpy, win, a.property);
            return false;
        }
        raw = nullptr;
        if (XGetWindowProperty(dpy, win, a.property, 0, long((after + 3) / 4), True, AnyPropertyType, type, format, &n,
                               &after, &raw) != Success)
            return false;
        size_t unit = *format == 32 ? sizeof(long) : *format == 16 ? sizeof(short) : 1;
        if (raw) out->insert(out->end(), raw, raw + n * unit);
        if (raw) XFree(raw);
        return true;
    }

    // Asks the clipboard's owner for a target and reads the answer, in INCR
    // steps when it sends them.
    bool request(Atom target, Atom* type, std::vector<uint8_t>* out) {
        out->clear();
        if (owned) return false;
        XDeleteProperty(dpy, win, a.property);
        XConvertSelection(dpy, a.clipboard, target, a.property, win, CurrentTime);
        XFlush(dpy);
        XEvent e;
        auto notified = [&](const XEvent& ev) {
            return ev.type == SelectionNotify && ev.xselection.requestor == win && ev.xselection.target == target;
        };
        if (!wait_for(&e, notified) || e.xselection.property == None) return false;
        int format;
        if (!take_property(type, &format, out)) return false;
        if (*type != a.incr) return true;
        out->clear();
        size_t total = 0;
        for (;;) {
            auto new_value = [&](const XEvent& ev) {
                return ev.type == PropertyNotify && ev.xproperty.window == win && ev.xproperty.atom == a.property &&
                       ev.xproperty.state == PropertyNewValue;
            };
            std::vector<uint8_t> piece;
            if (!wait_for(&e, new_value) || !take_property(type, &format, &piece)) return false;
            if (piece.empty()) return true;
            total += piece.size();
            if (total > kMaxForeign) return false;
            out->insert(out->end(), piece.begin(), piece.end());
        }
    }

    bool other_owner() {
        Window owner = XGetSelectionOwner(dpy, a.clipboard);
        if (!xfixes && owner != None && owner != win && owner != last_foreign) news = true;
        return news && !owned;
    }

    bool take_foreign(std::vector<UINT>* formats) {
        formats->clear();
        pump();
        if (!other_owner()) return false;
        news = false;
        last_foreign = XGetSelectionOwner(dpy, a.clipboard);
        foreign_image = foreign_text = foreign_files = None;
        Atom type;
        std::vector<uint8_t> raw;
        if (request(a.targets, &type, &raw) && type == XA_ATOM) {
            const long* t = reinterpret_cast<const long*>(raw.data());
            size_t n = raw.size() / sizeof(long);
            auto offered = [&](Atom want) {
                for (size_t i = 0; i < n; ++i)
                    if (Atom(t[i]) == want) return true;
                return false;
            };
            for (Atom want : {a.png, a.bmp, a.x_bmp, a.x_ms_bmp, a.jpeg})
                if (foreign_image == None && offered(want)) foreign_image = want;
            for (Atom want : {a.utf8, a.text_utf8, XA_STRING, a.text_plain})
                if (foreign_text == None && offered(want)) foreign_text = want;
            if (offered(a.uri_list)) foreign_files = a.uri_list;
        }
        if (foreign_image != None) formats->push_back(CF_DIB);
        if (foreign_text != None) formats->push_back(CF_TEXT);
        if (foreign_files != None) formats->push_back(CF_HDROP);
        return true;
    }

    HGLOBAL fetch(UINT format) {
        Atom target = format == CF_DIB     ? foreign_image
                      : format == CF_TEXT  ? foreign_text
                      : format == CF_HDROP ? foreign_files
                                           : None;
        Atom type;
        std::vector<uint8_t> raw;
        if (target == None || !request(target, &type, &raw)) return 0;
        if (format == CF_HDROP) {
            // Files copied in a file manager: the local ones, as a drop would bring them.
            std::vector<std::string> paths = paths_from_uri_list(reinterpret_cast<const char*>(raw.data()), raw.size());
            return paths.empty() ? 0 : shell::drop_handle(paths, POINT{-1, -1});
        }
        if (format == CF_DIB) {
            // By content: some programs send another kind than they name.
            HGLOBAL h = dib_from_png(raw.data(), raw.size());
            if (!h) h = dib_from_bmp(raw.data(), raw.size());
            if (!h) h = dib_from_jpeg(raw.data(), raw.size());
            return h;
        }
        std::string utf8(raw.begin(), raw.end());
        if (type == XA_STRING) utf8 = utf8_from_latin1(utf8);
        std::string ansi = ansi_from_utf8(utf8.data(), utf8.size());
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(ansi.size() + 1));
        if (!h) return 0;
        memcpy(GlobalLock(h), ansi.c_str(), ansi.size() + 1);
        GlobalUnlock(h);
        return h;
    }
};

X11Clipboard::X11Clipboard(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
X11Clipboard::~X11Clipboard() {
    if (user::clipboard_bridge() == this) user::set_clipboard_bridge(nullptr);
}

std::unique_ptr<X11Clipboard> X11Clipboard::open(const char* display_name) {
    auto impl = std::make_unique<Impl>();
    if (!impl->open(display_name)) return nullptr;
    return std::unique_ptr<X11Clipboard>(new X11Clipboard(std::move(impl)));
}

void X11Clipboard::offer() { d_->offer(); }
void X11Clipboard::hand_over() { d_->hand_over(); }
bool X11Clipboard::take_foreign(std::vector<UINT>* formats) { return d_->take_foreign(formats); }
HGLOBAL X11Clipboard::fetch(UINT format) { return d_->fetch(format); }
void X11Clipboard::pump() { d_->pump(); }
int X11Clipboard::fd() const { return ConnectionNumber(d_->dpy); }
bool X11Clipboard::owns_selection() const { return d_->owned; }

bool X11Clipboard::wait_for_other_owner(int timeout_ms) {
    const int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        d_->pump();
        if (d_->other_owner()) return true;
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p{fd(), POLLIN, 0};
        poll(&p, 1, int(left < 100 ? left : 100));
    }
}

}  // namespace host
