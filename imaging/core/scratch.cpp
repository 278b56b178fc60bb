/*
 * Hands out locked global blocks and records their addresses in a fixed table shared by all
 * callers. A block can be released singly or by the final sweep, which also takes blocks that
 * callers further up still hold.
 */
#include "scratch.h"

#include "kernel.h"

namespace velmrn {

namespace {
void* g_scratch[kScratchEntries];

// The table keeps only addresses, so the handle is looked up again from the pointer.
void release(void* p) {
    HGLOBAL h = GlobalHandle(p);
    if (!h) return;
    GlobalUnlock(h);
    GlobalFree(h);
}
}  // namespace

void* scratch_alloc(uint32_t bytes) {
    int slot = -1;
    for (int i = 0; i < kScratchEntries; ++i)
        if (!g_scratch[i]) {
            slot = i;
            break;
        }
    // A full table fails before allocating, since an unrecorded block would escape the sweep.
    if (slot < 0) return nullptr;
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DISCARDABLE, bytes);
    if (!h) return nullptr;
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return nullptr;
    }
    g_scratch[slot] = p;
    return p;
}

void* scratch_alloc_n(uint64_t count, uint64_t size, uint64_t extra) {
    uint64_t bytes;
    if (__builtin_mul_overflow(count, size, &bytes) || __builtin_add_overflow(bytes, extra, &bytes) ||
        bytes > UINT32_MAX)
        return nullptr;
    return scratch_alloc(uint32_t(bytes));
}

void scratch_free(void* p) {
    if (!p) return;
    for (void*& e : g_scratch)
        if (e == p) {
            release(p);
            e = nullptr;
            return;
        }
}

void scratch_free_all() {
    for (int i = kScratchEntries - 1; i >= 0; --i)
        if (g_scratch[i]) {
            release(g_scratch[i]);
            g_scratch[i] = nullptr;
        }
}

}  // namespace velmrn
