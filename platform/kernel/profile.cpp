// Profile files (WIN.INI and private INI files): sections of key=value lines,
// names compared without case. A file is parsed once and reused while it is
// the same file of the same size and time. A write holds a lock on the
// file's directory across its read-modify-write (so two programs never lose
// each other's keys), re-reads the file, and puts a new file in place only
// when something changed, through a replacement that is complete and synced
// before it takes the old one's place; comments and the order of lines are
// kept. A file that exists but cannot be read is never rewritten: its
// content would be lost.
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <algorithm>
#include <climits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <dirent.h>

#include "kernel.h"
#include "replace_file.h"

namespace {

constexpr const char* kWinIni = "WIN.INI";

std::string_view trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// "[name]" -> name; otherwise empty and false.
bool section_name(std::string_view line, std::string* name) {
    std::string_view t = trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = trim(t.substr(1, close - 1));
    return true;
}

bool key_value(std::string_view line, std::string* key, std::string* value) {
    std::string_view t = trim(line);
    if (t.empty() || t[0] == ';' || t[0] == '[') return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *key = trim(t.substr(0, eq));
    *value = trim(t.substr(eq + 1));
    return !key->empty();
}

std::string unquote(const std::string& v) {
    if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
        return v.substr(1, v.size() - 2);
    return v;
}

bool make_dirs(const std::string& dir) {
    if (dir.empty()) return true;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(dir.substr(0, slash))) return false;
    return mkdir(dir.c_str(), 0755) == 0 || errno == EEXIST;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

// A parsed profile: its text, its lines (without line ends) as they stand,
// and where each section's header lines are, by lower-case name.
struct Profile {
    std::string text;
    std::vector<std::string_view> lines;
    std::unordered_map<std::string, std::vector<size_t>> sections;
};

std::shared_ptr<const Profile> parse(std::string text) {
    auto p = std::make_shared<Profile>();
    p->text = std::move(text);
    const std::string_view all = p->text;
    std::string name;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        if (end == std::string::npos) end = all.size();
        std::string_view line = all.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view t = trim(line);
        if (!t.empty() && t[0] == '[' && section_name(t, &name)) p->sections[lower(name)].push_back(p->lines.size());
        p->lines.push_back(line);
        at = end + 1;
    }
    return p;
}

// What identifies a file's content without reading it.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const Stamp& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Stamp stamp_of(const struct stat& st) { return Stamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim}; }

// A parse is reused without reading the file again only when the file's
// time was some seconds old when it was read: file times are coarse, so a
// file changed again within the same tick may keep its time and size. A
// younger file is read again and its parse reused if the bytes are the same.
struct Cached {
    Stamp stamp;
    std::shared_ptr<const Profile> profile;
    bool settled = false;
};

bool settled(const Stamp& s) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec - s.mtime.tv_sec > 2;
}

std::map<std::string, Cached>& cache() {
    static std::map<std::string, Cached> c;
    return c;
}

const std::shared_ptr<const Profile>& empty_profile() {
    static const std::shared_ptr<const Profile> p = std::make_shared<Profile>();
    return p;
}

// The profile at `path`: parsed anew only when the file changed. A missing
// file is an empty profile; null (errno set) when the file exists but
// cannot be read.
std::shared_ptr<const Profile> load(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT && errno != ENOTDIR) return nullptr;
        cache().erase(path);
        return empty_profile();
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    auto it = cache().find(path);
    const bool same_file = it != cache().end() && it->second.stamp == stamp_of(st);
    if (same_file && it->second.settled) {
        close(fd);
        return it->second.profile;
    }
    std::string text(size_t(st.st_size), '\0');
    size_t done = 0;
    for (;;) {
        if (done == text.size()) text.resize(done + 4096);
        const ssize_t n = read(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return nullptr;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    close(fd);
    text.resize(done);
    if (same_file && it->second.profile->text == text) return it->second.profile;
    auto p = parse(std::move(text));
    cache()[path] = Cached{stamp_of(st), p, settled(stamp_of(st))};
    return p;
}

// Reads never fail: an unreadable profile gives the defaults.
std::shared_ptr<const Profile> load_for_reading(const std::string& path) {
    auto p = load(path);
    return p ? p : empty_profile();
}

// The file a write changes: a symbolic link is written through, not replaced.
std::string write_target(const std::string& path) {
    std::string target = path;
    for (int hops = 0; hops < 16; ++hops) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char buf[PATH_MAX];
        const ssize_t n = readlink(target.c_str(), buf, sizeof buf - 1);
        if (n <= 0) break;
        std::string link(buf, size_t(n));
        const size_t slash = target.find_last_of('/');
        if (link[0] == '/' || slash == std::string::npos)
            target = link;
        else
            target.erase(slash + 1) += link;
    }
    return target;
}

bool write_lines(const std::string& path, const std::vector<std::string>& lines, mode_t mode) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    kernel::ReplacementFile out;
    if (!out.open(path, mode)) return false;
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(out.fd(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    if (!out.commit()) return false;
    // The new content is known: the next read need not parse it again.
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        cache()[path] = Cached{stamp_of(st), parse(std::move(text)), settled(stamp_of(st))};
    return true;
}

// Holds an exclusive lock on a directory for one read-modify-write.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::string& dir) : fd_(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (fd_ >= 0)
            while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~DirectoryLock() {
        if (fd_ >= 0) close(fd_);
    }
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;

private:
    int fd_;
};

int16_t copy_out(const std::string& s, LPSTR out, int16_t size) {
    if (!out || size <= 0) return 0;
    size_t n = s.size() < size_t(size - 1) ? s.size() : size_t(size - 1);
    memcpy(out, s.data(), n);
    out[n] = 0;
    return int16_t(n);
}

// A list of names, each ended by a zero and the list by another; cut to fit.
int16_t copy_list(const std::vector<std::string>& names, LPSTR out, int16_t size) {
    if (!out || size <= 0) return 0;
    if (size == 1) {
        out[0] = 0;
        return 0;
    }
    size_t pos = 0, limit = size_t(size) - 2;
    for (const std::string& n : names) {
        for (char c : n) {
            if (pos >= limit) break;
            out[pos++] = c;
        }
        if (pos >= limit) break;
        out[pos++] = 0;
    }
    out[pos] = 0;
    if (pos + 1 < size_t(size)) out[pos + 1] = 0;
    return int16_t(pos >= limit ? size - 2 : int16_t(pos));
}

bool find_value(const Profile& p, const char* section, const char* key, std::string* value) {
    auto it = p.sections.find(lower(section));
    if (it == p.sections.end()) return false;
    std::string name, k, v;
    for (size_t header : it->second)
        for (size_t i = header + 1; i < p.lines.size() && !section_name(p.lines[i], &name); ++i)
            if (key_value(p.lines[i], &k, &v) && same(k, key)) {
                *value = unquote(v);
                return true;
            }
    return false;
}

int16_t get_string(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int16_t size, const std::string& path) {
    const auto profile = load_for_reading(path);
    const std::vector<std::string_view>& lines = profile->lines;
    std::string name, k, v;
    if (!section) {
        std::vector<std::string> names;
        for (std::string_view l : lines)
            if (section_name(l, &name)) names.push_back(name);
        return copy_list(names, out, size);
    }
    if (!key) {
        std::vector<std::string> keys;
        bool in = false;
        for (std::string_view l : lines) {
            if (section_name(l, &name)) {
                in = same(name, section);
                continue;
            }
            if (in && key_value(l, &k, &v)) keys.push_back(k);
        }
        return copy_list(keys, out, size);
    }
    std::string value;
    if (!find_value(*profile, section, key, &value)) value = def ? def : "";
    return copy_out(value, out, size);
}

UINT get_int(LPCSTR section, LPCSTR key, int16_t def, const std::string& path) {
    if (!section || !key) return UINT(def);
    std::string value;
    if (!find_value(*load_for_reading(path), section, key, &value)) return UINT(def);
    const char* p = value.c_str();
    bool neg = *p == '-';
    if (neg || *p == '+') ++p;
    long v = 0;
    while (*p >= '0' && *p <= '9' && v < 1000000) v = v * 10 + (*p++ - '0');
    return UINT(neg ? -v : v);
}

BOOL write_string(LPCSTR section, LPCSTR key, LPCSTR value, const std::string& given) {
    if (!section) return TRUE;  // a request to flush: every write is on disk when it returns
    const std::string path = write_target(given);
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (!make_dirs(dir)) return FALSE;
    DirectoryLock lock(dir);
    const auto profile = load(path);
    if (!profile) {
        static std::set<std::string> reported;  // once per file, not at every write
        if (reported.insert(path).second)
            fprintf(stderr, "%s: cannot be read (%s); not rewritten, so that nothing in it is lost\n", path.c_str(),
                    strerror(errno));
        return FALSE;
    }
    // The same value again (programs write their settings at every start):
    // nothing to do, and nothing to copy.
    std::string current;
    if (key && value && find_value(*profile, section, key, &current) && current == value) return TRUE;
    const std::vector<std::string_view>& lines = profile->lines;
    std::vector<std::string> out;
    bool in = false, found_section = false, done = false;
    std::string name, k, v;
    size_t section_end = 0;  // where a new key goes: after the section's last key line
    for (std::string_view view : lines) {
        const std::string l(view);
        if (section_name(l, &name)) {
            in = same(name, section);
            if (in) {
                found_section = true;
                if (!key) continue;  // the whole section goes
                out.push_back(l);
                section_end = out.size();
                continue;
            }
            out.push_back(l);
            continue;
        }
        if (in) {
            if (!key) continue;
            if (key_value(l, &k, &v) && same(k, key)) {
                if (!done && value) out.push_back(k + "=" + value);
                done = true;
                section_end = out.size();
                continue;
            }
            out.push_back(l);
            if (!trim(l).empty()) section_end = out.size();
            continue;
        }
        out.push_back(l);
    }
    if (key && value && !done) {
        if (found_section) {
            out.insert(out.begin() + ptrdiff_t(section_end), std::string(key) + "=" + value);
        } else {
            if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
            out.push_back(std::string("[") + section + "]");
            out.push_back(std::string(key) + "=" + value);
        }
    }
    if (std::equal(out.begin(), out.end(), lines.begin(), lines.end())) return TRUE;  // nothing changes: left alone
    struct stat st;
    const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    return write_lines(path, out, mode) ? TRUE : FALSE;
}

}  // namespace

namespace kernel {

std::string windows_dir() {
    if (const char* w = getenv("VELMORAN_WINDIR"); w && *w) return w;
    if (const char* x = getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/velmoran";
    const char* home = getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/velmoran";
}

std::string profile_path(const char* file) {
    std::string f = file ? file : kWinIni;
    if (f.find('/') != std::string::npos) return f;
    if (f.find('\\') != std::string::npos || f.find(':') != std::string::npos) return dos_to_linux(f);
    // A plain name: the Windows directory, matching an existing file's case.
    std::string dir = windows_dir();
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (strcasecmp(e->d_name, f.c_str()) == 0) {
                std::string found = dir + "/" + e->d_name;
                closedir(d);
                return found;
            }
        }
        closedir(d);
    }
    for (char& c : f) c = char(toupper(static_cast<unsigned char>(c)));
    return dir + "/" + f;
}

}  // namespace kernel

UINT GetProfileInt(LPCSTR section, LPCSTR key, int16_t def) {
    return get_int(section, key, def, kernel::profile_path(kWinIni));
}

int16_t GetProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int16_t size) {
    return get_string(section, key, def, out, size, kernel::profile_path(kWinIni));
}

BOOL WriteProfileString(LPCSTR section, LPCSTR key, LPCSTR value) {
    return write_string(section, key, value, kernel::profile_path(kWinIni));
}

UINT GetPrivateProfileInt(LPCSTR section, LPCSTR key, int16_t def, LPCSTR file) {
    return get_int(section, key, def, kernel::profile_path(file));
}

int16_t GetPrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int16_t size, LPCSTR file) {
    return get_string(section, key, def, out, size, kernel::profile_path(file));
}

BOOL WritePrivateProfileString(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
    return write_string(section, key, value, kernel::profile_path(file));
}

UINT GetWindowsDirectory(LPSTR out, UINT size) {
    std::string dos = kernel::linux_to_dos(kernel::windows_dir());
    if (!out || size == 0) return UINT(dos.size() + 1);
    if (dos.size() + 1 > size) return UINT(dos.size() + 1);
    memcpy(out, dos.c_str(), dos.size() + 1);
    return UINT(dos.size());
}
