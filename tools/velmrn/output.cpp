#include "output.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "kernel.h"
#include "replace_file.h"
#include "save_types.h"
#include "velmrn.h"

namespace {

// The staging folder of the save under way, for the signal handler.
char g_staging[PATH_MAX];
volatile sig_atomic_t g_staging_set = 0;

// Empties and removes a folder with system calls alone, so that a signal
// handler may call it.
void remove_folder(const char* path) {
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buf[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
            for (long at = 0; at < n;) {
                struct Entry {
                    uint64_t ino;
                    int64_t off;
                    unsigned short reclen;
                    unsigned char type;
                    char name[1];
                };
                const auto* e = reinterpret_cast<const Entry*>(buf + at);
                if (strcmp(e->name, ".") != 0 && strcmp(e->name, "..") != 0) unlinkat(fd, e->name, 0);
                at += e->reclen;
            }
        }
        close(fd);
    }
    rmdir(path);
}

void on_signal(int sig) {
    if (g_staging_set) remove_folder(g_staging);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string error_cause(int error) { return strerror(error); }

// A private folder, in `where`, the library writes its file in under a name
// that exists nowhere else, so no save type ever appends to an old file.
class Staging {
public:
    bool make(const std::string& where) {
        std::string path = where + "/" + staging_prefix(getpid()) + "XXXXXX";
        if (!mkdtemp(path.data())) return false;
        path_ = path;
        if (path_.size() < sizeof g_staging) {
            g_staging_set = 0;
            memcpy(g_staging, path_.c_str(), path_.size() + 1);
            g_staging_set = 1;
        }
        return true;
    }
    std::string file() const { return path_ + "/out"; }
    ~Staging() {
        if (path_.empty()) return;
        remove_folder(path_.c_str());
        g_staging_set = 0;
    }

private:
    std::string path_;
};

bool sync_file(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// The first four bytes of a file; zeros where it has fewer.
std::array<unsigned char, 4> head_of(const std::string& path) {
    std::array<unsigned char, 4> head{};
    if (FILE* f = fopen(path.c_str(), "rb")) {
        if (fread(head.data(), 1, 4, f) != 4) head = {};
        fclose(f);
    }
    return head;
}

bool is_classic_intel_tiff(const std::string& path) {
    const auto head = head_of(path);
    return head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
}

// Whether the library's TIFF types keep this file instead of replacing it:
// they add a page to a classic Intel-order TIFF and refuse a BigTIFF.
bool library_keeps_for_tiff(const std::string& path) {
    const auto head = head_of(path);
    const bool big = (head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) ||
                     (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43);
    return big || is_classic_intel_tiff(path);
}

// Writes all of data to file descriptor fd; false with errno set otherwise.
bool write_all(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t w = write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        done += size_t(w);
    }
    return true;
}

// Copies an open file from its start to standard output: in the kernel
// where it can (sendfile), through a buffer where standard output refuses.
bool copy_to_stdout(int fd) {
    for (;;) {
        const ssize_t n = sendfile(1, fd, nullptr, size_t(1) << 30);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EINVAL || errno == ENOSYS) break;
        return false;
    }
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        if (!write_all(1, buf, size_t(n))) return false;
    return n == 0;
}

// The most memory a file for standard output is made in; a larger one goes
// through a temporary file, so that memory holds no more than the picture.
constexpr uint64_t kMostMemoryRoom = 64 << 20;

// Some writers seek back in their output, so a file for standard output (or
// for a file descriptor, `where` in messages) is made whole before it is
// written there.
//
// A file of up to kMostMemoryRoom bytes is made in memory, which touches no
// file system and waits for no disk. The room starts at twice the picture's
// uncompressed size, which every type stays under but for a compression
// that grows noise, and doubles when a file outgrows it; pages of it never
// written are never touched. False when the file does not fit.
bool save_from_memory(int16_t image, int16_t type, int fd, const std::string& where, int16_t* result,
                      std::string* cause) {
    alignas(4) uint8_t header[40 + 256 * 4];
    if ((*result = IMGLOW_GET_BITMAP_HEADER(image, header)) < 0) return true;
    BITMAPINFOHEADER h;
    memcpy(&h, header, sizeof h);
    const uint64_t row = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    for (uint64_t room = 2 * row * uint64_t(h.biHeight) + 65536; room <= kMostMemoryRoom; room *= 2) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
        if (!buffer) return false;
        uint32_t written = 0;
        *result = IMG_SAVE_BITMAP_BUFFER(image, buffer.get(), uint32_t(room), type, &written);
        if (*result == IMG_ERR_WRITE) continue;
        if (*result >= 0 && !write_all(fd, buffer.get(), written)) {
            *cause = where + ": " + error_cause(errno);
            *result = IMG_ERR_WRITE;
        }
        return true;
    }
    return false;
}

// The types written front to back go straight to standard output. Other
// files go from memory (above) or, when larger, from a private temporary in
// $TMPDIR; the temporary's name is gone before the first byte is written,
// so no end of the process (a closed pipe included) leaves it behind.
int16_t save_to_stdout(int16_t image, int16_t type, std::string* cause) {
    const int out = dup(1);
    const HFILE f = out < 0 ? HFILE_ERROR : kernel::adopt_fd(out);
    if (f == HFILE_ERROR) {
        if (out >= 0) close(out);
        *cause = "standard output: " + error_cause(errno);
        return IMG_ERR_WRITE;
    }
    int16_t streamed = IMG_SAVE_BITMAP_STREAM(image, f, type);
    int error = errno;
    if (_lclose(f) != 0 && streamed == 0) streamed = IMG_ERR_WRITE, error = errno;
    if (streamed <= 0) {
        if (streamed == IMG_ERR_WRITE) *cause = "standard output: " + error_cause(error);
        return streamed;
    }
    if (int16_t r; save_from_memory(image, type, 1, "standard output", &r, cause)) return r;
    const char* tmp = getenv("TMPDIR");
    Staging stage;
    if (!stage.make(tmp && *tmp ? tmp : "/tmp")) {
        *cause = "temporary folder: " + error_cause(errno);
        return IMG_ERR_CREATE;
    }
    int16_t r = IMG_SAVE_BITMAP(image, stage.file().c_str(), type);
    if (r < 0) return r;
    int fd = open(stage.file().c_str(), O_RDONLY | O_CLOEXEC);
    unlink(stage.file().c_str());
    if (fd < 0) return IMG_ERR_WRITE;
    const bool ok = copy_to_stdout(fd);
    if (!ok) *cause = "standard output: " + error_cause(errno);
    close(fd);
    return ok ? 0 : IMG_ERR_WRITE;
}

}  // namespace

std::string staging_prefix(int pid) { return ".velmrn-" + std::to_string(pid) + "-"; }

void remove_staging_of(int pid, const std::string& output) {
    const std::string folder = folder_of(link_target(output)), prefix = staging_prefix(pid);
    DIR* d = opendir(folder.c_str());
    if (!d) return;
    while (dirent* e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) remove_folder((folder + "/" + e->d_name).c_str());
    closedir(d);
}

std::string link_target(const std::string& name) {
    std::string path = name;
    for (int hops = 0; hops < 40; ++hops) {
        char buf[PATH_MAX];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf - 1);
        if (n < 0) return path;
        buf[n] = 0;
        path = buf[0] == '/' ? std::string(buf) : folder_of(path) + "/" + buf;
    }
    return path;
}

void install_cleanup_handlers() {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(sig, &sa, nullptr);
}

int16_t save_output(int16_t image, const std::string& output, int16_t type, const OutputPolicy& policy,
                    std::string* cause) {
    cause->clear();
    if (output == "-") return save_to_stdout(image, type, cause);
    // A symbolic link stays: the file it points at is written.
    const std::string target = link_target(output);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    struct stat lst;
    if (policy.overwrite == Overwrite::no_clobber && (exists || lstat(output.c_str(), &lst) == 0)) {
        *cause = error_cause(EEXIST) + " (not overwritten: --no-clobber)";
        return IMG_ERR_CREATE;
    }
    if (exists && S_ISDIR(st.st_mode)) {
        *cause = error_cause(EISDIR);
        return IMG_ERR_CREATE;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        *cause = "not a regular file";
        return IMG_ERR_CREATE;
    }
    if (policy.overwrite == Overwrite::append) {
        if (!appends_pages(type)) {
            *cause = "--append adds pages only with the types tif, tif-mh, tif-g3 and tif-g4";
            return IMG_ERR_UNSUPPORTED;
        }
        if (exists && !is_classic_intel_tiff(target)) {
            *cause = "--append adds pages only to an Intel-order TIFF file; the file is left as it was";
            return IMG_ERR_FORMAT;
        }
        // --force makes a read-only file writable for the append, as cp -f
        // would remove it; the file keeps its mode.
        const bool unlock = exists && policy.force && access(target.c_str(), W_OK) != 0 &&
                            chmod(target.c_str(), st.st_mode | S_IWUSR) == 0;
        if (exists && access(target.c_str(), W_OK) != 0) {
            *cause = error_cause(errno) + (policy.force ? "" : " (--force appends to it)");
            return IMG_ERR_CREATE;
        }
        // The library's append keeps the old pages when the new one fails.
        const int16_t r = IMG_SAVE_BITMAP(image, target.c_str(), type);
        if (unlock) chmod(target.c_str(), st.st_mode & 07777);
        return r;
    }
    // Like cp, a file the user may not write is not replaced unless forced.
    if (exists && !policy.force && access(target.c_str(), W_OK) != 0) {
        *cause = error_cause(errno) + " (--force replaces it)";
        return IMG_ERR_CREATE;
    }
    // The library replaces a file itself (through an unnamed temporary that a
    // killed save leaves nothing of, a Motorola-order TIFF too) except where
    // its TIFF types would add a page to it or refuse it; those, and
    // --no-clobber's check-free placing, go through a private folder.
    if (policy.overwrite == Overwrite::replace && !(exists && appends_pages(type) && library_keeps_for_tiff(target))) {
        // --force: the library would refuse a read-only file; it is made
        // writable for the save and the new file gets the old mode back.
        const bool unlock = exists && policy.force && access(target.c_str(), W_OK) != 0 &&
                            chmod(target.c_str(), st.st_mode | S_IWUSR) == 0;
        const int16_t r = IMG_SAVE_BITMAP(image, target.c_str(), type);
        if (unlock) chmod(target.c_str(), st.st_mode & 07777);
        return r;
    }
    // A TIFF type onto a file it would add a page to or refuse: the file is
    // made in memory and replaces the target through an unnamed temporary,
    // so a killed save leaves nothing; a file too large for memory takes the
    // private folder.
    if (policy.overwrite == Overwrite::replace) {
        kernel::ReplacementFile out;
        if (!out.open(target, st.st_mode & 07777)) {
            *cause = error_cause(errno);
            return IMG_ERR_CREATE;
        }
        if (int16_t r; save_from_memory(image, type, out.fd(), target, &r, cause)) {
            if (r >= 0 && !out.commit()) {
                *cause = error_cause(errno);
                r = IMG_ERR_WRITE;
            }
            return r;
        }
    }
    Staging stage;
    if (!stage.make(folder_of(target))) {
        *cause = error_cause(errno);
        return IMG_ERR_CREATE;
    }
    int16_t r = IMG_SAVE_BITMAP(image, stage.file().c_str(), type);
    if (r < 0) return r;
    if (exists) {
        chmod(stage.file().c_str(), st.st_mode & 07777);
        // The library syncs only a file that replaces another; this one
        // replaces the target through the rename below.
        if (!sync_file(stage.file())) {
            *cause = error_cause(errno);
            return IMG_ERR_WRITE;
        }
    }
    // --no-clobber puts the file in place with link(), which refuses a name
    // that came to exist meanwhile.
    const bool placed = policy.overwrite == Overwrite::no_clobber ? link(stage.file().c_str(), target.c_str()) == 0
                                                                  : rename(stage.file().c_str(), target.c_str()) == 0;
    if (!placed) {
        *cause = error_cause(errno);
        return IMG_ERR_CREATE;
    }
    return r;
}
