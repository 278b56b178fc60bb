// Byte streams of the readers and writers: a DOS file handle, or the memory
// stream (handle 0x7FFF) over a caller's block.
#pragma once
#include <cstdint>
#include "wintypes.h"

namespace velmrn {

constexpr int16_t kMemoryStream = 0x7FFF;

// Memory stream: base address and position. The end is known when the base
// lies in a global block (reads past it are short reads) or when the caller
// gives a length; otherwise the stream is unbounded, as its callers demand.
void memory_stream_set(const void* base, uint64_t length = UINT64_MAX);
void memory_stream_set_writable(void* base, uint64_t length = UINT64_MAX);

int32_t stream_seek(int16_t s, int32_t offset, int origin);  // new position, or -1
int32_t stream_tell(int16_t s);
int32_t stream_read(int16_t s, void* buf, int32_t count);    // bytes read
int32_t stream_write(int16_t s, const void* buf, int32_t count);  // bytes written
// Size of the stream from its start, or -1 when it is not known.
int64_t stream_size(int16_t s);

}  // namespace velmrn
