// Small helpers every part of the viewer uses.
#pragma once
#include <cstdlib>
#include <cstring>

#include "user.h"

namespace viewer {

// The hourglass while a long command runs, the arrow afterwards.
inline void busy(bool on) { SetCursor(LoadCursor(0, on ? IDC_WAIT : IDC_ARROW)); }

// A heap copy of a text, released with free(); null when memory is short.
inline char* heap_string(const char* s) {
    size_t n = strlen(s) + 1;
    char* p = static_cast<char*>(malloc(n));
    if (p) memcpy(p, s, n);
    return p;
}

}  // namespace viewer
