// A library preloaded into a program under test (LD_PRELOAD) that makes its
// reads of one file fail past a given byte, as a disk error or a file cut
// short while it is read would, deterministically:
//   FAILING_PREAD_FILE   the file (any name of it: it is matched by device and inode)
//   FAILING_PREAD_AFTER  the bytes before the failure, read as usual
//   FAILING_PREAD_ERRNO  the error a read past them fails with; 0: the file ends there
// Without FAILING_PREAD_FILE every read goes through untouched.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);

static ssize_t faulty_pread(const char* real_name, int fd, void* buf, size_t count, off_t offset) {
    static pread_fn real[2];
    const int which = real_name[5] != 0;  // "pread" or "pread64"
    if (!real[which]) real[which] = (pread_fn)dlsym(RTLD_NEXT, real_name);
    const char* file = getenv("FAILING_PREAD_FILE");
    struct stat named, opened;
    if (!file || stat(file, &named) != 0 || fstat(fd, &opened) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino)
        return real[which](fd, buf, count, offset);
    const char* after = getenv("FAILING_PREAD_AFTER");
    const char* error = getenv("FAILING_PREAD_ERRNO");
    const off_t good = after ? (off_t)strtoll(after, NULL, 10) : 0;
    if (offset < good)
        return real[which](fd, buf, (size_t)(good - offset) < count ? (size_t)(good - offset) : count, offset);
    const int code = error ? atoi(error) : EIO;
    if (code == 0) return 0;
    errno = code;
    return -1;
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return faulty_pread("pread", fd, buf, count, offset); }

ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
    return faulty_pread("pread64", fd, buf, count, offset);
}
