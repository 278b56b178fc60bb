// Files: OpenFile and the _l* functions over Linux descriptors, behind 16-bit
// DOS file handles (never 0x7FFF, which the imaging library reserves for its
// memory stream).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"

namespace {

constexpr int kFirstHandle = 5;  // 0..4 are DOS's standard devices
constexpr int kMaxHandles = 0x7FF0;

// What a handle holds: its descriptor, and whether that is a regular file,
// where a short read means the end of the file (unknown until it matters).
struct OpenFd {
    int fd;
    enum class Kind : uint8_t { unknown, regular, other } kind;
};

std::vector<OpenFd>& fds() {
    static std::vector<OpenFd> v;
    return v;
}

HFILE add_fd(int fd, OpenFd::Kind kind = OpenFd::Kind::unknown) {
    auto& v = fds();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].fd < 0) {
            v[i] = OpenFd{fd, kind};
            return HFILE(i + kFirstHandle);
        }
    if (v.size() + kFirstHandle >= kMaxHandles) return HFILE_ERROR;
    v.push_back(OpenFd{fd, kind});
    return HFILE(v.size() - 1 + kFirstHandle);
}

OpenFd* entry_of(HFILE f) {
    int i = f - kFirstHandle;
    if (i < 0 || size_t(i) >= fds().size() || fds()[size_t(i)].fd < 0) return nullptr;
    return &fds()[size_t(i)];
}

int fd_of(HFILE f) {
    const OpenFd* e = entry_of(f);
    return e ? e->fd : -1;
}

bool is_regular(OpenFd& e) {
    if (e.kind == OpenFd::Kind::unknown) {
        struct stat st;
        e.kind = fstat(e.fd, &st) == 0 && S_ISREG(st.st_mode) ? OpenFd::Kind::regular : OpenFd::Kind::other;
    }
    return e.kind == OpenFd::Kind::regular;
}

WORD dos_error(int err) {
    switch (err) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EMFILE:
        return 4;
    case EACCES:
    case EPERM:
    case EROFS:
        return 5;
    default:
        return 31;
    }
}

void fill_ofstruct(OFSTRUCT* of, const std::string& linux_path, WORD err) {
    if (!of) return;
    of->cBytes = sizeof(OFSTRUCT);
    of->fFixedDisk = 1;
    of->nErrCode = err;
    std::string dos = kernel::linux_to_dos(linux_path);
    snprintf(of->szPathName, sizeof of->szPathName, "%s", dos.c_str());
}

}  // namespace

HFILE OpenFile(LPCSTR name, OFSTRUCT* of, UINT style) {
    std::string path;
    if (style & OF_REOPEN)
        path = kernel::dos_to_linux(of ? of->szPathName : "");
    else
        path = kernel::dos_to_linux(name ? name : "");
    if (!name || !*name) {
        if (!(style & OF_REOPEN)) {
            if (of) of->nErrCode = 2;
            return HFILE_ERROR;
        }
    }
    if (style & OF_PARSE) {
        fill_ofstruct(of, path, 0);
        return 0;
    }
    if (style & OF_DELETE) {
        if (unlink(path.c_str()) != 0) {
            fill_ofstruct(of, path, dos_error(errno));
            return HFILE_ERROR;
        }
        fill_ofstruct(of, path, 0);
        return 1;
    }
    if (style & OF_EXIST) {
        struct stat st;
        bool exists = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        fill_ofstruct(of, path, exists ? 0 : 2);
        return exists ? 1 : HFILE_ERROR;
    }
    int flags = O_CLOEXEC;
    switch (style & 3) {
    case OF_WRITE:
        flags |= O_WRONLY;
        break;
    case OF_READWRITE:
        flags |= O_RDWR;
        break;
    default:
        flags |= O_RDONLY;
        break;
    }
    if (style & OF_CREATE) flags = O_CLOEXEC | O_CREAT | O_TRUNC | ((style & 3) == OF_READ ? O_RDWR : flags);
    int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
        fill_ofstruct(of, path, dos_error(errno));
        return HFILE_ERROR;
    }
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        close(fd);
        fill_ofstruct(of, path, 5);
        return HFILE_ERROR;
    }
    HFILE h = add_fd(fd, !known                ? OpenFd::Kind::unknown
                         : S_ISREG(st.st_mode) ? OpenFd::Kind::regular
                                               : OpenFd::Kind::other);
    if (h == HFILE_ERROR) {
        close(fd);
        fill_ofstruct(of, path, 4);
        return HFILE_ERROR;
    }
    fill_ofstruct(of, path, 0);
    return h;
}

HFILE _lopen(LPCSTR name, int16_t mode) {
    OFSTRUCT of;
    return OpenFile(name, &of, UINT(mode & 3));
}

HFILE _lcreat(LPCSTR name, int16_t) {
    OFSTRUCT of;
    return OpenFile(name, &of, OF_CREATE | OF_READWRITE);
}

UINT _lread(HFILE f, void* buf, UINT count) {
    DWORD n = kernel::read_file(f, buf, count);
    return n == DWORD(-1) ? UINT(-1) : UINT(n);
}

UINT _lwrite(HFILE f, const void* buf, UINT count) {
    // As in DOS, writing zero bytes truncates the file at the current position.
    if (count == 0) {
        int fd = fd_of(f);
        if (fd < 0) return UINT(-1);
        off_t at = lseek(fd, 0, SEEK_CUR);
        return at >= 0 && ftruncate(fd, at) == 0 ? 0 : UINT(-1);
    }
    DWORD n = kernel::write_file(f, buf, count);
    return n == DWORD(-1) ? UINT(-1) : UINT(n);
}

LONG _llseek(HFILE f, LONG offset, int16_t origin) {
    int fd = fd_of(f);
    if (fd < 0) return -1;
    int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
    off_t r = lseek(fd, offset, whence);
    if (r < 0 || r > INT32_MAX) return -1;
    return LONG(r);
}

HFILE _lclose(HFILE f) {
    int fd = fd_of(f);
    if (fd < 0) return HFILE_ERROR;
    fds()[size_t(f - kFirstHandle)].fd = -1;
    return close(fd) == 0 ? 0 : HFILE_ERROR;
}

namespace {

// Whether the DOS name of `path` is bound to always lead back to it. A DOS
// component is looked up exactly first, then without case, then by alias,
// so in a directory that someone else may write to, another entry (named
// as the alias, or differing only in case) could take the name over;
// there a component is safe only when its Linux name is its DOS spelling.
bool dos_name_stays_bound(const std::string& path) {
    if (path.empty() || path[0] != '/') return false;
    std::string dir = "/";
    size_t pos = 1;
    while (pos < path.size()) {
        size_t slash = path.find('/', pos);
        std::string comp = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (!comp.empty()) {
            struct stat st;
            if (stat(dir.c_str(), &st) != 0) return false;
            const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) || (st.st_uid != geteuid() && st.st_uid != 0);
            if (shared && kernel::dos_alias(comp) != comp) return false;
            if (dir == "/") dir.clear();
            dir += '/';
            dir += comp;
        }
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    return kernel::dos_to_linux(kernel::linux_to_dos(path)) == path;
}

}  // namespace

// The file is made exclusively (no other process or user can take the name
// first, nor have a link there) with only the user's permissions. Its name
// is the DOS name when that stays bound to the file, else the Linux path,
// which every file function takes as it stands.
int16_t GetTempFileName(BYTE, LPCSTR prefix, UINT unique, LPSTR out) {
    const char* tmp = getenv("TMPDIR");
    std::string dir = tmp && *tmp ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string pre = prefix ? std::string(prefix).substr(0, 3) : "TMP";
    for (char& c : pre) c = char(toupper(static_cast<unsigned char>(c)));
    if (unique != 0) {
        char name[32];
        snprintf(name, sizeof name, "%s%04X.TMP", pre.c_str(), unique & 0xFFFF);
        std::string dos = kernel::linux_to_dos(dir) + "\\" + name;
        snprintf(out, OFS_MAXPATHNAME, "%s", dos.c_str());
        return int16_t(unique);
    }
    for (unsigned n = unsigned(getpid()) & 0xFFFF, tries = 0; tries < 0x10000; ++tries, n = (n + 1) & 0xFFFF) {
        if (n == 0) continue;
        char name[32];
        snprintf(name, sizeof name, "%s%04X.TMP", pre.c_str(), n);
        std::string path = dir + "/" + name;
        int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return 0;
        }
        close(fd);
        const std::string given = dos_name_stays_bound(path) ? kernel::linux_to_dos(path) : path;
        // A name cut short would name another file: none is given then.
        if (given.size() >= OFS_MAXPATHNAME) {
            unlink(path.c_str());
            return 0;
        }
        snprintf(out, OFS_MAXPATHNAME, "%s", given.c_str());
        return int16_t(n);
    }
    return 0;
}

namespace kernel {

DWORD read_file(HFILE f, void* buf, DWORD count) {
    OpenFd* e = entry_of(f);
    if (!e) return DWORD(-1);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = read(e->fd, static_cast<uint8_t*>(buf) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return done ? done : DWORD(-1);
        if (n == 0) break;
        done += DWORD(n);
        // A regular file reads short only at its end: asking again would
        // only be told so. Pipes and terminals give what they have.
        if (done < count && is_regular(*e)) break;
    }
    return done;
}

DWORD write_file(HFILE f, const void* buf, DWORD count) {
    int fd = fd_of(f);
    if (fd < 0) return DWORD(-1);
    DWORD done = 0;
    while (done < count) {
        ssize_t n = write(fd, static_cast<const uint8_t*>(buf) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done ? done : DWORD(-1);
        done += DWORD(n);
    }
    return done;
}

HFILE adopt_fd(int fd) { return add_fd(fd); }
int file_fd(HFILE f) { return fd_of(f); }

}  // namespace kernel
