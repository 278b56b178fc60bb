// Small helpers every part of the viewer uses.
#pragma once
#include <cstdlib>
#include <cstring>

#include "kernel.h"
#include "packed_dib.h"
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

// The layout of the packed DIB in a global block, read no further than the
// block: clipboard DIBs are other programs'. With `whole` its colour table
// and rows must lie in the block too, so that drawing it reads nothing
// beyond (run-length data are bounded by the GDI as it decodes them).
inline bool block_dib(HGLOBAL block, packed_dib::Layout* d, bool whole = true) {
    const void* p = block ? GlobalLock(block) : nullptr;
    if (!p) return false;
    const size_t size = GlobalSize(block);
    const bool ok = whole ? packed_dib::parse(p, size, d) : packed_dib::parse_header(p, size, d);
    GlobalUnlock(block);
    return ok;
}

// Bits per pixel of the packed DIB in a global block; 0 when its header
// cannot be read.
inline int dib_bits(HGLOBAL block) {
    packed_dib::Layout d;
    return block_dib(block, &d, false) ? d.bits : 0;
}

}  // namespace viewer
