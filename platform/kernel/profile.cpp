// Profile files (WIN.INI and private INI files): sections of key=value lines,
// names compared without case. A write reads the whole file, changes it and
// puts a new file in place with rename, so a crash never leaves a
// half-written profile; comments and the order of lines are kept.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>

#include "kernel.h"

namespace {

constexpr const char* kWinIni = "WIN.INI";

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
    while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
    return s.substr(a, b - a);
}

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "[name]" -> name; otherwise empty and false.
bool section_name(const std::string& line, std::string* name) {
    std::string t = trim(line);
    if (t.size() < 2 || t[0] != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = trim(t.substr(1, close - 1));
    return true;
}

bool key_value(const std::string& line, std::string* key, std::string* value) {
    std::string t = trim(line);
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

bool write_lines(const std::string& path, const std::vector<std::string>& lines) {
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    if (!make_dirs(dir)) return false;
    std::string tmpl = path + ".XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back(0);
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) { ok = false; break; }
        done += size_t(n);
    }
    struct stat st;
    if (ok && stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    else if (ok) fchmod(fd, 0644);
    if (fsync(fd) != 0) ok = false;
    if (close(fd) != 0) ok = false;
    if (ok && rename(name.data(), path.c_str()) != 0) ok = false;
    if (!ok) unlink(name.data());
    return ok;
}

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
    if (size == 1) { out[0] = 0; return 0; }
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

bool find_value(const std::vector<std::string>& lines, const char* section, const char* key, std::string* value) {
    bool in = false;
    std::string name, k, v;
    for (const std::string& l : lines) {
        if (section_name(l, &name)) { in = same(name, section); continue; }
        if (in && key_value(l, &k, &v) && same(k, key)) {
            *value = unquote(v);
            return true;
        }
    }
    return false;
}

int16_t get_string(LPCSTR section, LPCSTR key, LPCSTR def, LPSTR out, int16_t size, const std::string& path) {
    std::vector<std::string> lines = read_lines(path);
    std::string name, k, v;
    if (!section) {
        std::vector<std::string> names;
        for (const std::string& l : lines)
            if (section_name(l, &name)) names.push_back(name);
        return copy_list(names, out, size);
    }
    if (!key) {
        std::vector<std::string> keys;
        bool in = false;
        for (const std::string& l : lines) {
            if (section_name(l, &name)) { in = same(name, section); continue; }
            if (in && key_value(l, &k, &v)) keys.push_back(k);
        }
        return copy_list(keys, out, size);
    }
    std::string value;
    if (!find_value(lines, section, key, &value)) value = def ? def : "";
    return copy_out(value, out, size);
}

UINT get_int(LPCSTR section, LPCSTR key, int16_t def, const std::string& path) {
    if (!section || !key) return UINT(def);
    std::string value;
    if (!find_value(read_lines(path), section, key, &value)) return UINT(def);
    const char* p = value.c_str();
    bool neg = *p == '-';
    if (neg || *p == '+') ++p;
    long v = 0;
    while (*p >= '0' && *p <= '9' && v < 1000000) v = v * 10 + (*p++ - '0');
    return UINT(neg ? -v : v);
}

BOOL write_string(LPCSTR section, LPCSTR key, LPCSTR value, const std::string& path) {
    if (!section) return TRUE;   // a request to flush: nothing is cached
    std::vector<std::string> lines = read_lines(path);
    std::vector<std::string> out;
    bool in = false, found_section = false, done = false;
    std::string name, k, v;
    size_t section_end = 0;   // where a new key goes: after the section's last key line
    for (const std::string& l : lines) {
        if (section_name(l, &name)) {
            in = same(name, section);
            if (in) {
                found_section = true;
                if (!key) continue;   // the whole section goes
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
    if (!found_section && (!key || !value)) return TRUE;   // nothing to delete
    return write_lines(path, out) ? TRUE : FALSE;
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
