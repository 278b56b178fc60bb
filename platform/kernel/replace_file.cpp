#include "replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kernel {

namespace {

bool g_unnamed_allowed = true;

// The named temporary being written, for remove_unfinished() in a signal
// handler (the library writes one file at a time).
char g_unfinished[PATH_MAX];
volatile sig_atomic_t g_unfinished_set = 0;

void note_unfinished(const std::string& name) {
    g_unfinished_set = 0;
    if (name.empty() || name.size() >= sizeof g_unfinished) return;
    memcpy(g_unfinished, name.c_str(), name.size() + 1);
    g_unfinished_set = 1;
}

std::string dir_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The start of the names of process pid's temporaries beside the target.
std::string temp_prefix(const std::string& target, int pid) {
    return "." + base_of(target) + "." + std::to_string(pid) + "-";
}

// A hidden name beside the target that is not in use yet.
std::string free_name(const std::string& target) {
    static unsigned counter = 0;
    for (;;) {
        std::string name = dir_of(target) + "/" + temp_prefix(target, getpid()) + "r" + std::to_string(counter++);
        struct stat st;
        if (lstat(name.c_str(), &st) != 0 && errno == ENOENT) return name;
    }
}

}  // namespace

void ReplacementFile::allow_unnamed(bool allowed) { g_unnamed_allowed = allowed; }

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlink(temp_.c_str());
    temp_.clear();
    g_unfinished_set = 0;
}

void ReplacementFile::remove_left_by(int pid, const std::string& target) {
    const std::string dir = dir_of(target), prefix = temp_prefix(target, pid);
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) unlink((dir + "/" + e->d_name).c_str());
    closedir(d);
}

void ReplacementFile::remove_unfinished() {
    if (g_unfinished_set) unlink(g_unfinished);
}

bool ReplacementFile::open(const std::string& target, mode_t mode) {
    discard();
    target_ = target;
#ifdef O_TMPFILE
    fd_ = g_unnamed_allowed ? ::open(dir_of(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode) : -1;
    if (fd_ >= 0) {
        fchmod(fd_, mode);  // exactly these bits, whatever the umask
        return true;
    }
#endif
    // The file system has no unnamed files (or the kernel is older).
    std::string name = dir_of(target) + "/" + temp_prefix(target, getpid()) + "XXXXXX";
    fd_ = mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return false;
    temp_ = name;
    note_unfinished(temp_);
    fchmod(fd_, mode);
    return true;
}

// Gives the unnamed file a name; fails with EEXIST when the path is taken.
bool ReplacementFile::link_to(const std::string& path) {
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno == EEXIST) return false;
    return linkat(fd_, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Durability policy "sync before replacing": the data reach the disk before
// the new file takes the place of an existing one, since a crash after the
// rename would otherwise lose the old file's contents. A file that creates a
// new name has nothing to lose and is not synced (as cp and the other
// converters do): on this disk a sync of a large picture costs more than
// writing it, and the standard-output copy goes through such a file.
bool ReplacementFile::commit() {
    if (fd_ < 0) return false;
    bool synced = false;
    auto sync_if_replacing = [&] {
        struct stat st;
        if (synced || lstat(target_.c_str(), &st) != 0) return true;
        synced = true;
        return fsync(fd_) == 0;
    };
    bool ok = sync_if_replacing();
    if (ok && unnamed()) {
        // A new target takes the file's name at once; an existing one is
        // replaced in one rename from a name that lives only for that step.
        if (!link_to(target_)) {
            ok = errno == EEXIST && sync_if_replacing();
            if (ok) {
                std::string name = free_name(target_);
                ok = link_to(name);
                if (ok) {
                    temp_ = name;
                    note_unfinished(temp_);
                }
            }
        }
    }
    if (ok && !temp_.empty()) ok = sync_if_replacing();
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) ok = false;
    if (ok && !temp_.empty()) ok = rename(temp_.c_str(), target_.c_str()) == 0;
    if (ok) temp_.clear();
    const int saved = errno;
    discard();
    errno = saved;
    return ok;
}

bool ReplacementFile::commit_new() {
    if (fd_ < 0) return false;
    bool ok = unnamed() ? link_to(target_) : link(temp_.c_str(), target_.c_str()) == 0;
    int error = errno;
    if (close(fd_) != 0 && ok) ok = false, error = errno;
    fd_ = -1;
    discard();  // a named temporary's own name goes; the target keeps the file
    errno = error;
    return ok;
}

}  // namespace kernel
