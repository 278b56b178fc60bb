/*
 * Prints codec diagnostics to stderr when the environment asks for them and no quiet object lives
 * on the calling thread. The variable is read again at each message, so tracing can change while
 * the program runs.
 */
#include "trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velmrn {

namespace {
thread_local int quiet_probes = 0;
}

QuietTrace::QuietTrace() { ++quiet_probes; }
QuietTrace::~QuietTrace() { --quiet_probes; }

bool codec_trace_on() {
    if (quiet_probes) return false;
    const char* v = getenv("VELMORAN_DEBUG");
    if (!v) return false;
    // Walks a comma-separated list and compares whole words: "io,codec" matches, "codecs" does
    // not.
    for (const char* p = v; *p;) {
        const char* end = strchr(p, ',');
        size_t n = end ? size_t(end - p) : strlen(p);
        if ((n == 5 && strncmp(p, "codec", 5) == 0) || (n == 3 && strncmp(p, "all", 3) == 0)) return true;
        if (!end) break;
        p = end + 1;
    }
    return false;
}

void trace_note(const char* format, ...) {
    if (!codec_trace_on()) return;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "velmrn: codec: %s\n", text);
}

// Returns the code unchanged, traced or not, so a caller can report and fail in one return
// statement.
int16_t reject(int16_t code, const char* format, ...) {
    if (!codec_trace_on()) return code;
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    fprintf(stderr, "velmrn: codec: %s (error %d)\n", text, int(code));
    return code;
}

}  // namespace velmrn
