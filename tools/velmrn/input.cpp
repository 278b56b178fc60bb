#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel.h"
#include "temp_file.h"
#include "velmrn.h"

namespace {

constexpr uint64_t kReadChunk = 1 << 16;

// Reads all of standard input into a global block for the memory stream,
// growing it in chunks against the memory limit. 0 with *error and the
// reason set when the input is empty (IMG_ERR_FORMAT) or does not fit
// (IMG_ERR_MEMORY).
HGLOBAL read_stdin(int16_t* error, std::string* why) {
    // The memory stream addresses at most 2 GiB.
    const uint64_t cap = std::min<uint64_t>(kernel::memory_limit(), INT32_MAX);
    HGLOBAL h = 0;
    uint64_t size = 0, have = 0;
    for (;;) {
        if (size == have) {
            const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(have * 2, 1 << 16), cap);
            HGLOBAL g = grown > have ? (h ? GlobalReAlloc(h, DWORD(grown), GMEM_MOVEABLE)
                                          : GlobalAlloc(GMEM_MOVEABLE, DWORD(grown)))
                                     : 0;
            if (!g) {
                if (h) GlobalFree(h);
                *error = IMG_ERR_MEMORY;
                *why = "standard input is larger than the memory limit of " + std::to_string(cap) +
                       " bytes (set VELMORAN_MEMORY_LIMIT to raise it, or name a file)";
                return 0;
            }
            h = g;
            have = grown;
        }
        // A pipe's worth a call: a pipe gives no more a read whatever is
        // asked, and valgrind checks the whole room asked for on every read,
        // which for a block of gigabytes takes hours.
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        const size_t n = fread(p + size, 1, size_t(std::min<uint64_t>(have - size, kReadChunk)), stdin);
        GlobalUnlock(h);
        size += n;
        if (n == 0) break;
    }
    if (size == 0) {
        if (h) GlobalFree(h);
        *error = IMG_ERR_FORMAT;
        *why = "standard input is empty";
        return 0;
    }
    // Trimmed to the data, so the memory stream ends where the input did.
    if (HGLOBAL t = GlobalReAlloc(h, DWORD(size), GMEM_MOVEABLE)) h = t;
    return h;
}

}  // namespace

std::string linux_name(const std::string& s) { return s.find('/') == std::string::npos ? "./" + s : s; }

std::string unreadable_cause(const std::string& name) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return strerror(errno);
    struct stat st;
    const bool dir = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    close(fd);
    return dir ? strerror(EISDIR) : "";
}

int16_t load_input(const std::string& input, int page, std::string* cause) {
    cause->clear();
    if (input == "-") {
        int16_t error = 0;
        HGLOBAL h = read_stdin(&error, cause);
        if (!h) return error;
        int16_t r = IMG_DECOMPRESS_BITMAP_BUFFER(GlobalLock(h), GlobalSize(h), int16_t(page));
        GlobalUnlock(h);
        GlobalFree(h);
        return r;
    }
    if (std::string why = unreadable_cause(input); !why.empty()) {
        *cause = why;
        return IMG_ERR_OPEN;
    }
    if (page == 0) return IMG_DECOMPRESS_BITMAP(linux_name(input).c_str());
    OFSTRUCT of;
    HFILE f = OpenFile(linux_name(input).c_str(), &of, OF_READ);
    if (f == HFILE_ERROR) return IMG_ERR_OPEN;
    int16_t r = IMG_DECOMPRESS_BITMAP_FD(f, 0, int16_t(page));
    _lclose(f);
    return r;
}

bool StdinCopy::make(std::string* cause) {
    fd_ = unnamed_temporary();
    if (fd_ < 0) {
        *cause = std::string("temporary file: ") + strerror(errno);
        return false;
    }
    // The library opens the file anew through its descriptor's name.
    name_ = "/proc/self/fd/" + std::to_string(fd_);
    char buf[65536];
    size_t n;
    bool ok = true;
    while (ok && (n = fread(buf, 1, sizeof buf, stdin)) > 0)
        for (size_t done = 0; ok && done < n;) {
            const ssize_t w = write(fd_, buf + done, n - done);
            ok = w > 0 || (w < 0 && errno == EINTR);
            if (w > 0) done += size_t(w);
        }
    if (!ok) *cause = std::string("temporary file: ") + strerror(errno);
    if (ok && ferror(stdin)) {
        *cause = std::string("standard input: ") + strerror(errno);
        ok = false;
    }
    return ok;
}

StdinCopy::~StdinCopy() {
    if (fd_ >= 0) close(fd_);
}
