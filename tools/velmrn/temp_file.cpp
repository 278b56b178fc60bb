/*
 * Prefers a file that never has a name, and otherwise unlinks a named one at once, so that closing
 * the descriptor frees it.
 */
#include "temp_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

int unnamed_temporary() {
    const char* tmp = getenv("TMPDIR");
    const std::string dir = tmp && *tmp ? tmp : "/tmp";
#ifdef O_TMPFILE
    const int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // Other errors return here with errno intact.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
#endif
    std::string name = dir + "/velmrn-XXXXXX";
    const int named = mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) unlink(name.c_str());
    return named;
}
