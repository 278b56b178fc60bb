// Byte streams of the readers and writers: a DOS file handle, or the memory
// stream (handle 0x7FFF) over a caller's block.
#pragma once
#include <cstdint>
#include "wintypes.h"

namespace velmrn {

constexpr int16_t kMemoryStream = 0x7FFF;

// Memory stream: base address, length and position; reads and writes stop
// at the end. A base inside a global block ends no later than the block.
void memory_stream_set(const void* base, uint64_t length);
void memory_stream_set_writable(void* base, uint64_t length);
// The memory stream over the rest of the global block that holds `base`;
// false, with the stream left unset, for an address in no global block.
bool memory_stream_set_block(const void* base);
bool memory_stream_set_block_writable(void* base);
// The end of the furthest write since the stream was set.
uint64_t memory_stream_written();

int32_t stream_seek(int16_t s, int32_t offset, int origin);  // new position, or -1
int32_t stream_tell(int16_t s);
int32_t stream_read(int16_t s, void* buf, int32_t count);         // bytes read
int32_t stream_write(int16_t s, const void* buf, int32_t count);  // bytes written
// Size of the stream from its start, or -1 when it is not known.
int64_t stream_size(int16_t s);

}  // namespace velmrn
