#include "output.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
#include "temp_file.h"
#include "velmrn.h"

namespace {

void on_signal(int sig) {
    kernel::ReplacementFile::remove_unfinished();
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string error_cause(int error) { return strerror(error); }

bool is_classic_intel_tiff(const std::string& path) {
    unsigned char head[4] = {};
    if (FILE* f = fopen(path.c_str(), "rb")) {
        if (fread(head, 1, 4, f) != 4) head[0] = 0;
        fclose(f);
    }
    return head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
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
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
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

// True when the source could not make all its rows: the file written is
// not to be put in place.
bool source_failed(const SaveSource& source) { return source.failure && !source.failure->empty(); }

int16_t failure_of(const SaveSource& source, std::string* cause) {
    *cause = *source.failure;
    return IMG_ERR_OPEN;
}

// IMG_SAVE_BITMAP of either kind of source.
int16_t save_named(const SaveSource& source, const std::string& name, int16_t type) {
    return source.image >= 0 ? IMG_SAVE_BITMAP(source.image, name.c_str(), type)
                             : IMGLOW_SAVE_BITMAP_FILE(name.c_str(), source.header, type, source.fetch, source.user);
}

// "where: cause", or the cause alone where the message names the file.
std::string cause_at(const std::string& where, int error) {
    return where.empty() ? error_cause(error) : where + ": " + error_cause(error);
}

// Saves onto the open file descriptor fd (IMG_SAVE_BITMAP_STREAM): 0, an
// error code, or 1 when the type's writer seeks and fd cannot (a pipe), and
// nothing was written.
int16_t save_onto(const SaveSource& source, int16_t type, int fd, const std::string& where, std::string* cause) {
    const int copy = dup(fd);
    const HFILE f = copy < 0 ? HFILE_ERROR : kernel::adopt_fd(copy);
    if (f == HFILE_ERROR) {
        if (copy >= 0) close(copy);
        *cause = cause_at(where, errno);
        return IMG_ERR_WRITE;
    }
    int16_t r = source.image >= 0 ? IMG_SAVE_BITMAP_STREAM(source.image, f, type)
                                  : IMGLOW_SAVE_BITMAP_STREAM(f, source.header, type, source.fetch, source.user);
    int error = errno;
    if (_lclose(f) != 0 && r == 0) r = IMG_ERR_WRITE, error = errno;
    if (r == IMG_ERR_WRITE) *cause = cause_at(where, error);
    return r;
}

// The most memory a file for a standard output that cannot seek is made
// in; a larger one goes through a temporary file.
constexpr uint64_t kMostMemoryRoom = 64 << 20;

// A file for a standard output that cannot seek (a pipe, a terminal) is
// made whole before it is written there, since some writers seek back.
//
// A file of up to kMostMemoryRoom bytes, and no more than the memory limit
// leaves, is made in memory, which touches no file system and waits for no
// disk. The room starts at twice the picture's uncompressed size, which
// every type stays under but for a compression that grows noise, and
// doubles when a file outgrows it; pages of it never written are never
// touched. False when the file does not fit. `put` readies standard output
// for the file (an error code, or 0).
template <class Put>
bool save_from_memory(const SaveSource& source, int16_t type, const Put& put, int16_t* result, std::string* cause) {
    alignas(4) uint8_t header[40 + 256 * 4];
    if (source.image < 0)
        memcpy(header, source.header, sizeof(BITMAPINFOHEADER));
    else if ((*result = IMGLOW_GET_BITMAP_HEADER(source.image, header)) < 0)
        return true;
    BITMAPINFOHEADER h;
    memcpy(&h, header, sizeof h);
    const uint64_t row = (uint64_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    const uint64_t limit = kernel::memory_limit(), used = kernel::memory_in_use();
    const uint64_t most = std::min(kMostMemoryRoom, limit > used ? limit - used : 0);
    for (uint64_t room = 2 * row * uint64_t(h.biHeight) + 65536; room <= most; room *= 2) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[room]);
        if (!buffer) return false;
        uint32_t written = 0;
        *result = source.image >= 0 ? IMG_SAVE_BITMAP_BUFFER(source.image, buffer.get(), uint32_t(room), type, &written)
                                    : IMGLOW_SAVE_BITMAP_BUFFER(buffer.get(), uint32_t(room), source.header, type,
                                                                source.fetch, source.user, &written);
        if (*result == IMG_ERR_WRITE) continue;
        if (*result >= 0) *result = put();
        if (*result >= 0 && !write_all(1, buffer.get(), written)) {
            *cause = cause_at("standard output", errno);
            *result = IMG_ERR_WRITE;
        }
        return true;
    }
    return false;
}

// Every type goes straight onto a standard output that can take it (any
// output for the types written front to back; a regular file or /dev/null
// for the others). For a pipe the others are made in memory (above) or,
// when larger, in an unnamed temporary file, and then copied.
//
// A source that fails leaves a file on standard output as it was before,
// as a load that fails before any save would: rows that went onto it are
// cut off again, and where a save would first drop the file's bytes past
// the position ("<>"; a file open for appending keeps them), the file is
// made whole elsewhere and put there only when the source did not fail. A
// pipe keeps what it took.
int16_t save_to_stdout(const SaveSource& source, int16_t type, std::string* cause) {
    struct stat st;
    const bool regular = fstat(1, &st) == 0 && S_ISREG(st.st_mode);
    const int flags = regular ? fcntl(1, F_GETFL) : -1;
    const bool appends = flags >= 0 && (flags & O_APPEND);
    // Where the save's bytes begin in a file (-1: no file).
    const off_t at = !regular ? -1 : appends ? st.st_size : lseek(1, 0, SEEK_CUR);
    const bool whole_first = source.failure && !appends && at >= 0 && st.st_size > at;
    if (!whole_first) {
        const int16_t r = save_onto(source, type, 1, "standard output", cause);
        if (source_failed(source)) {
            if (at >= 0 && ftruncate(1, at) == 0) lseek(1, at, SEEK_SET);
            return failure_of(source, cause);
        }
        if (r <= 0) return r;
    }
    // A file made whole goes on from the position, as a save straight onto
    // standard output writes it, once the source is known to be good.
    auto put = [&]() -> int16_t {
        if (source_failed(source)) return failure_of(source, cause);
        if (whole_first && ftruncate(1, at) != 0) {
            *cause = cause_at("standard output", errno);
            return IMG_ERR_WRITE;
        }
        return 0;
    };
    if (int16_t r; save_from_memory(source, type, put, &r, cause)) return r;
    const int fd = unnamed_temporary();
    if (fd < 0) {
        *cause = cause_at("temporary file", errno);
        return IMG_ERR_CREATE;
    }
    int16_t r = save_onto(source, type, fd, "temporary file", cause);
    if (r > 0) r = IMG_ERR_WRITE;  // cannot be: a temporary file seeks
    if (r == 0) r = put();
    if (r == 0 && !copy_to_stdout(fd)) {
        *cause = cause_at("standard output", errno);
        r = IMG_ERR_WRITE;
    }
    close(fd);
    return r;
}

// Writes the file as an unnamed temporary beside the target
// (kernel::ReplacementFile) and puts it in place once complete, so that a
// save that fails or is killed leaves the old file (or no file) as it was
// and nothing beside it: over the target, or, with only_new, only where no
// file has taken the name meanwhile. Neither when the source failed.
int16_t save_in_place(const SaveSource& source, int16_t type, const std::string& target, mode_t mode, bool only_new,
                      std::string* cause) {
    kernel::ReplacementFile out;
    if (!out.open(target, mode)) {
        *cause = error_cause(errno);
        return IMG_ERR_CREATE;
    }
    int16_t r = save_onto(source, type, out.fd(), "", cause);
    if (r > 0) r = IMG_ERR_WRITE;  // cannot be: a file beside the target seeks
    if (source_failed(source)) return failure_of(source, cause);
    if (r < 0) return r;
    if (only_new ? out.commit_new() : out.commit()) return 0;
    if (only_new && errno == EEXIST) {
        *cause = error_cause(EEXIST) + " (not overwritten: --no-clobber)";
        return IMG_ERR_CREATE;
    }
    *cause = error_cause(errno);
    return IMG_ERR_WRITE;
}

}  // namespace

void remove_leftovers_of(int pid, const std::string& output) {
    kernel::ReplacementFile::remove_left_by(pid, link_target(output));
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

int16_t save_output(const SaveSource& source, const std::string& output, int16_t type, const OutputPolicy& policy,
                    std::string* cause) {
    cause->clear();
    if (output == "-") return save_to_stdout(source, type, cause);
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
    const mode_t mask = umask(0);
    umask(mask);
    // --no-clobber: the check above and the placing are apart in time; the
    // placing refuses a name that came to exist meanwhile.
    if (policy.overwrite == Overwrite::no_clobber)
        return save_in_place(source, type, target, 0666 & ~mask, true, cause);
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
        const int16_t r = save_named(source, target, type);
        if (unlock) chmod(target.c_str(), st.st_mode & 07777);
        return r;
    }
    // Like cp, a file the user may not write is not replaced unless forced.
    if (exists && !policy.force && access(target.c_str(), W_OK) != 0) {
        *cause = error_cause(errno) + " (--force replaces it)";
        return IMG_ERR_CREATE;
    }
    // The library's TIFF types would add a page to an existing TIFF (or
    // refuse a BigTIFF), and the library would put in place a file whose
    // source failed: the tool replaces the file whole itself.
    if (appends_pages(type) || source.failure)
        return save_in_place(source, type, target, exists ? st.st_mode & 07777 : 0666 & ~mask, false, cause);
    // The library replaces every other file itself, through an unnamed
    // temporary too. --force: the library would refuse a read-only file; it
    // is made writable for the save and the new file gets the old mode back.
    const bool unlock =
        exists && policy.force && access(target.c_str(), W_OK) != 0 && chmod(target.c_str(), st.st_mode | S_IWUSR) == 0;
    const int16_t r = save_named(source, target, type);
    if (unlock) chmod(target.c_str(), st.st_mode & 07777);
    return r;
}
