// Temporary buffers of readers, writers and drawing code, recorded so that a
// load or save that stops early releases them all in one sweep.
#pragma once
#include <cstdint>

namespace velmrn {

constexpr int kScratchEntries = 20;

void* scratch_alloc(uint32_t bytes);  // null when memory is short or the table is full
void scratch_free(void* p);           // an unrecorded address is left alone
void scratch_free_all();

}  // namespace velmrn
