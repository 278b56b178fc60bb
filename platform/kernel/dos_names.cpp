// The DOS name space over the Linux file system. Drive Z: is the Linux root,
// a name without a drive is relative to the current directory. Each component
// is looked up case-insensitively, then by its 8.3 alias, so a program that
// only knows DOS names still opens "photo from holiday.jpeg" (as
// Z:\HOME\ANN\PHO~K3QA.JPG). Aliases are a function of the Linux name alone,
// so they stay the same whatever else is in the directory; only when two
// names of one directory hash to the same alias does the process give the
// later one another (see AliasBook).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kernel.h"

namespace {

bool dos_char(unsigned char c) { return std::isalnum(c) || std::strchr("!#$%&'()-@^_`{}~", c) != nullptr; }

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Extensions that keep their meaning when shortened.
std::string short_extension(const std::string& ext) {
    std::string e = upper(ext);
    if (e == "JPEG") return "JPG";
    if (e == "TIFF") return "TIF";
    if (e == "HTML") return "HTM";
    if (e == "MPEG") return "MPG";
    std::string out;
    for (char c : e)
        if (dos_char(static_cast<unsigned char>(c)) && out.size() < 3) out += c;
    return out;
}

bool is_valid_83(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return name == "." || name == "..";
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    for (char c : base + ext)
        if (!dos_char(static_cast<unsigned char>(c))) return false;
    return true;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : s) {
        if (c == '\\' || c == '/') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    return parts;
}

// The 8.3 alias of a long name: three letters of it, "~" and four characters
// of a hash of the whole name (a million values). A salt gives the same name
// further aliases for when its first is taken.
std::string alias_of(const std::string& name, uint32_t salt) {
    size_t dot = name.rfind('.');
    std::string base = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
    std::string b;
    for (char c : upper(base))
        if (dos_char(static_cast<unsigned char>(c)) && b.size() < 3) b += c;
    if (b.empty()) b = "_";
    uint32_t hash = 2166136261u ^ (salt * 0x9E3779B9u);
    for (unsigned char c : name) hash = (hash ^ c) * 16777619u;
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUV";
    std::string alias = b + "~";
    for (int i = 0; i < 4; ++i) alias += digits[(hash >> (5 * i)) & 31];
    std::string e = short_extension(ext);
    return e.empty() ? alias : alias + "." + e;
}

// The aliases this process has shown, per directory. Two long names of one
// directory whose aliases collide would otherwise both lead to whichever the
// directory lists first, so a save could replace the other file: here the
// name that asks second gets a salted alias, and a DOS name the process
// handed out leads back to the file it was made for.
class AliasBook {
public:
    std::string alias(const std::string& dir, const std::string& name) {
        std::lock_guard<std::mutex> hold(lock_);
        for (uint32_t salt = 0;; ++salt) {
            std::string a = alias_of(name, salt);
            auto [it, added] = names_.emplace(std::make_pair(dir, a), name);
            if (added || it->second == name) return a;
        }
    }
    // The long name an alias of this process stands for in dir; empty if none.
    std::string name(const std::string& dir, const std::string& alias) {
        std::lock_guard<std::mutex> hold(lock_);
        auto it = names_.find(std::make_pair(dir, upper(alias)));
        return it == names_.end() ? std::string() : it->second;
    }

private:
    std::mutex lock_;
    std::map<std::pair<std::string, std::string>, std::string> names_;
};

AliasBook& alias_book() {
    static AliasBook book;
    return book;
}

// Finds the entry of dir that the DOS component names: exact, then without
// case, then by alias. Empty when none matches.
std::string find_entry(const std::string& dir, const std::string& component) {
    struct stat st;
    std::string exact = (dir == "/" ? "" : dir) + "/" + component;
    if (lstat(exact.c_str(), &st) == 0) return component;
    DIR* d = opendir(dir.c_str());
    if (!d) return {};
    std::string want = upper(component), by_alias = alias_book().name(dir, component);
    std::string found;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (upper(name) == want) {
            found = name;
            break;
        }
        if (by_alias.empty() && kernel::dos_alias(name) == want) by_alias = name;
    }
    closedir(d);
    return found.empty() ? by_alias : found;
}

std::string cwd() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

}  // namespace

namespace kernel {

std::string dos_alias(const std::string& name) { return is_valid_83(name) ? upper(name) : alias_of(name, 0); }

std::string dos_alias_in(const std::string& dir, const std::string& name) {
    return is_valid_83(name) ? upper(name) : alias_book().alias(dir, name);
}

std::string dos_to_linux(const std::string& dos) {
    if (dos.find('/') != std::string::npos) return dos;  // a Linux path, as it stands
    std::string rest = dos;
    std::string path;
    if (rest.size() >= 2 && rest[1] == ':') {
        // Every drive letter reaches the Linux root; Z: is the one programs are shown.
        rest = rest.substr(2);
        if (rest.empty() || (rest[0] != '\\'))
            path = cwd();
        else
            path = "/";
    } else if (!rest.empty() && rest[0] == '\\') {
        path = "/";
    } else {
        path = cwd();
    }
    for (const std::string& comp : split(rest)) {
        if (comp == ".") continue;
        if (comp == "..") {
            size_t slash = path.rfind('/');
            path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
            continue;
        }
        std::string entry = find_entry(path, comp);
        // A name that does not exist yet (a file being created) keeps the
        // DOS spelling in lower case, as a Linux user would write it.
        if (entry.empty())
            entry = comp == upper(comp) ? [&] {
            std::string l = comp;
            for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
            return l;
        }() : comp;
        if (path == "/") path.clear();
        path += '/';
        path += entry;
    }
    return path.empty() ? "/" : path;
}

std::string linux_to_dos(const std::string& linux_path) {
    std::string abs = linux_path;
    if (abs.empty() || abs[0] != '/') abs = cwd() + "/" + abs;
    std::string out = "Z:", dir = "/";
    for (const std::string& comp : split(abs)) {
        out += "\\" + dos_alias_in(dir, comp);
        if (dir == "/") dir.clear();
        dir += '/';
        dir += comp;
    }
    if (out == "Z:") out += "\\";
    return out;
}

}  // namespace kernel
