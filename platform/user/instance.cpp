// One instance per program and user: a lock file held with flock and a
// local socket beside it, through which a later instance finds the running
// one's windows, asks it to come to the top, or hands it files to open. The
// socket lives in a directory only the user may enter, and the running
// instance answers only peers of its own user.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "shell.h"

#include "user_internal.h"

namespace user {

namespace {

struct InstanceState {
    std::string name;
    int lock_fd = -1;
    int listen_fd = -1;
    std::string sock_path;
};
InstanceState& I() {
    static auto* s = new InstanceState;
    return *s;
}

std::string runtime_dir() {
    if (const char* x = getenv("XDG_RUNTIME_DIR"); x && *x) {
        std::string d = std::string(x) + "/velmoran";
        mkdir(d.c_str(), 0700);
        return d;
    }
    std::string d = "/tmp/velmoran-" + std::to_string(getuid());
    mkdir(d.c_str(), 0700);
    struct stat st;
    // A directory someone else made is not ours to trust.
    if (lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
    return d;
}

std::string safe_name(const char* name) {
    std::string out;
    for (const char* p = name ? name : ""; *p && out.size() < 64; ++p)
        out += (isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_') ? *p : '_';
    return out.empty() ? "program" : out;
}

sockaddr_un address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
    return a;
}

// The most a request may hold (an OPEN of many files).
constexpr size_t kMaxRequest = 1u << 20;

// One request to the running instance; its one-line answer, or "".
std::string ask(const std::string& request) {
    InstanceState& st = I();
    if (st.name.empty()) return {};
    std::string dir = runtime_dir();
    if (dir.empty()) return {};
    std::string path = dir + "/" + st.name + ".sock";
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return {};
    sockaddr_un a = address(path);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
        write(fd, request.data(), request.size()) == ssize_t(request.size())) {
        shutdown(fd, SHUT_WR);  // the request is whole
        char buf[256];
        for (int tries = 0; tries < 20 && reply.find('\n') == std::string::npos; ++tries) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) break;
            reply.append(buf, size_t(n));
        }
    }
    close(fd);
    size_t nl = reply.find('\n');
    return nl == std::string::npos ? std::string() : reply.substr(0, nl);
}

LRESULT remote_proc(HWND, UINT, WPARAM, LPARAM) { return 0; }

// The files of an OPEN request: absolute Linux paths, each ended by a zero.
std::vector<std::string> request_paths(const std::string& body) {
    std::vector<std::string> paths;
    for (size_t at = 0; at < body.size();) {
        size_t end = body.find('\0', at);
        if (end == std::string::npos) break;
        if (end > at && body[at] == '/') paths.push_back(body.substr(at, end - at));
        at = end + 1;
    }
    return paths;
}

bool same_user(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && len == sizeof peer && peer.uid == getuid();
}

void serve(int fd) {
    if (!same_user(fd)) return;
    std::string req;
    char buf[4096];
    // Until the asker's end of the request (a second at most), or the first
    // line of a one-line request from an asker that does not end it.
    for (int idle = 0; idle < 20 && req.size() <= kMaxRequest;) {
        if (req.find('\n') != std::string::npos && req.rfind("OPEN\n", 0) != 0) break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            ++idle;
            continue;
        }
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n <= 0) break;
        req.append(buf, size_t(n));
    }
    std::string answer = "0\n";
    if (req.rfind("FIND ", 0) == 0) {
        std::string rest = req.substr(5, req.find('\n') - 5);
        size_t tab = rest.find('\t');
        std::string cls = rest.substr(0, tab), title = tab == std::string::npos ? "" : rest.substr(tab + 1);
        bool any_cls = cls == "\x01", any_title = title == "\x01";
        HWND h = find_local_window(any_cls ? nullptr : cls.c_str(), any_title ? nullptr : title.c_str());
        answer = std::to_string(h) + "\n";
    } else if (req.rfind("RAISE ", 0) == 0) {
        HWND h = HWND(atoi(req.c_str() + 6));
        if (window_of(h)) BringWindowToTop(h);
        answer = "OK\n";
    } else if (req.rfind("OPEN\n", 0) == 0 && req.size() <= kMaxRequest) {
        // Opened as if dropped on the program's window that takes files.
        std::vector<std::string> paths = request_paths(req.substr(5));
        if (!paths.empty() && shell::drop_files(paths, POINT{-1, -1})) {
            if (Host* h = host()) h->raise();
            answer = "OK\n";
        }
    }
    ssize_t ignored = write(fd, answer.data(), answer.size());
    (void)ignored;
}

}  // namespace

bool claim_instance(const char* name) {
    InstanceState& st = I();
    release_instance();
    st.name = safe_name(name);
    std::string dir = runtime_dir();
    if (dir.empty()) return false;
    std::string lock = dir + "/" + st.name + ".lock";
    int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return true;  // another instance holds it
    }
    st.lock_fd = fd;
    st.sock_path = dir + "/" + st.name + ".sock";
    unlink(st.sock_path.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un a = address(st.sock_path);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 && listen(s, 4) == 0) {
        st.listen_fd = s;
    } else if (s >= 0) {
        close(s);
    }
    return false;
}

void release_instance() {
    InstanceState& st = I();
    if (st.listen_fd >= 0) {
        close(st.listen_fd);
        unlink(st.sock_path.c_str());
    }
    if (st.lock_fd >= 0) close(st.lock_fd);
    st.listen_fd = st.lock_fd = -1;
}

void instance_reset() {}

void instance_poll() {
    InstanceState& st = I();
    if (st.listen_fd < 0) return;
    for (int i = 0; i < 4; ++i) {
        int c = accept4(st.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        serve(c);
        close(c);
    }
}

HWND find_remote_window(LPCSTR cls, LPCSTR title) {
    InstanceState& st = I();
    if (st.name.empty() || st.lock_fd >= 0) return 0;  // we are the running instance
    auto text = [](LPCSTR s) -> std::string {
        if (!s) return "\x01";
        if (uintptr_t(s) < 0x10000) return "#" + std::to_string(unsigned(uintptr_t(s)));
        std::string t = s;
        for (char& c : t)
            if (c == '\n' || c == '\t') c = ' ';
        return t;
    };
    std::string reply = ask("FIND " + text(cls) + "\t" + text(title) + "\n");
    int id = atoi(reply.c_str());
    if (id <= 0) return 0;
    WNDCLASS wc{};
    if (!GetClassInfo(0, "#remote", &wc)) {
        wc.lpfnWndProc = remote_proc;
        wc.lpszClassName = "#remote";
        RegisterClass(&wc);
    }
    // A stand-in that is never shown: its extra bytes hold the other instance's handle.
    for (auto& c : wm().classes)
        if (c->name == "#remote") {
            auto w = std::make_unique<Window>();
            Window* raw = w.get();
            raw->cls = c.get();
            raw->proc = remote_proc;
            raw->style = WS_POPUP;
            raw->title = title && uintptr_t(title) >= 0x10000 ? title : "";
            raw->id = WORD(id);
            HWND h = wm().windows.add(std::move(w));
            raw->self = h;
            return h;
        }
    return 0;
}

bool is_remote_window(HWND h) {
    Window* w = window_of(h);
    return w && w->cls && w->cls->name == "#remote";
}

bool open_in_running_instance(const std::vector<std::string>& linux_paths) {
    InstanceState& st = I();
    if (st.name.empty() || st.lock_fd >= 0 || linux_paths.empty()) return false;  // we are the running one
    std::string request = "OPEN\n";
    char cwd[4096];
    const std::string here = getcwd(cwd, sizeof cwd) ? cwd : "";
    for (const std::string& p : linux_paths) {
        if (p.empty() || p.find('\0') != std::string::npos) continue;
        if (p[0] != '/') request.append(here).append(1, '/');
        request += p;
        request += '\0';
    }
    return request.size() <= kMaxRequest && ask(request) == "OK";
}

BOOL raise_remote_window(HWND h) {
    Window* w = window_of(h);
    if (!w) return FALSE;
    return ask("RAISE " + std::to_string(w->id) + "\n") == "OK" ? TRUE : FALSE;
}

}  // namespace user
