// Temporary buffers of readers, writers and drawing code, recorded so that a
// load or save that stops early releases them all in one sweep.
#pragma once
#include <cstdint>

namespace velmrn {

constexpr int kScratchEntries = 20;

void* scratch_alloc(uint32_t bytes);  // null when memory is short or the table is full
// count x size + extra bytes, computed without overflow: null when the size
// does not fit a scratch buffer, as when memory is short.
void* scratch_alloc_n(uint64_t count, uint64_t size, uint64_t extra = 0);
void scratch_free(void* p);  // an unrecorded address is left alone
void scratch_free_all();

}  // namespace velmrn
