// Streams over DOS file handles and over the memory stream.
#include "stream.h"

#include <sys/stat.h>

#include <cstring>

#include "kernel.h"

namespace velmrn {

namespace {
// There is a single memory stream, so setting it again replaces the one in use. A null write base
// marks it as read-only.
const uint8_t* g_mem_base = nullptr;
uint8_t* g_mem_write_base = nullptr;
uint64_t g_mem_length = 0;
int64_t g_mem_pos = 0;
uint64_t g_mem_written = 0;

// What is left of the global block that holds base from base on; false when
// base lies in no global block.
bool block_rest(const void* base, uint64_t* rest) {
    const uint8_t* start;
    DWORD size;
    // A base 100 bytes into a block of 4096 leaves 3996.
    if (!kernel::global_block_extent(base, &start, &size)) return false;
    *rest = size - uint64_t(static_cast<const uint8_t*>(base) - start);
    return true;
}

// A seek may have put the position past the end; testing for that first keeps the unsigned
// subtraction from wrapping. With length 100 and position 90, a request for 20 gives 10.
uint64_t avail(int32_t count) {
    const uint64_t left = uint64_t(g_mem_pos) >= g_mem_length ? 0 : g_mem_length - uint64_t(g_mem_pos);
    return left < uint64_t(count) ? left : uint64_t(count);
}
}  // namespace

void memory_stream_set(const void* base, uint64_t length) {
    uint64_t rest;
    g_mem_base = static_cast<const uint8_t*>(base);
    g_mem_write_base = nullptr;
    // Inside a global block the smaller of the two lengths counts; elsewhere the caller's length
    // is taken as given, and a null base gives an empty stream.
    g_mem_length = base && block_rest(base, &rest) && rest < length ? rest : base ? length : 0;
    g_mem_pos = 0;
    g_mem_written = 0;
}

void memory_stream_set_writable(void* base, uint64_t length) {
    memory_stream_set(base, length);
    // Must follow the call above, which clears the write base.
    g_mem_write_base = static_cast<uint8_t*>(base);
}

bool memory_stream_set_block(const void* base) {
    uint64_t rest;
    // On failure the stream keeps whatever it was set to before.
    if (!base || !block_rest(base, &rest)) return false;
    memory_stream_set(base, rest);
    return true;
}

bool memory_stream_set_block_writable(void* base) {
    if (!memory_stream_set_block(base)) return false;
    g_mem_write_base = static_cast<uint8_t*>(base);
    return true;
}

uint64_t memory_stream_written() { return g_mem_written; }

int32_t stream_seek(int16_t s, int32_t offset, int origin) {
    if (s != kMemoryStream) return _llseek(s, offset, int16_t(origin));
    // Any origin other than 0 and 1 counts from the end. The sum is made in 64 bits, and a refused
    // seek leaves the position alone.
    int64_t pos = origin == 0 ? offset : origin == 1 ? g_mem_pos + offset : int64_t(g_mem_length) + offset;
    if (pos < 0 || pos > INT32_MAX) return -1;
    g_mem_pos = pos;
    return int32_t(pos);
}

int32_t stream_tell(int16_t s) {
    if (s != kMemoryStream) return _llseek(s, 0, 1);
    return int32_t(g_mem_pos);
}

int32_t stream_read(int16_t s, void* buf, int32_t count) {
    if (count <= 0) return 0;
    if (s != kMemoryStream) {
        DWORD n = kernel::read_file(s, buf, DWORD(count));
        // A failed read looks like the end of the file: both return 0.
        return n == DWORD(-1) ? 0 : int32_t(n);
    }
    if (!g_mem_base) return 0;
    const int32_t n = int32_t(avail(count));
    memcpy(buf, g_mem_base + g_mem_pos, size_t(n));
    g_mem_pos += n;
    return n;
}

int32_t stream_write(int16_t s, const void* buf, int32_t count) {
    if (count <= 0) return 0;
    if (s != kMemoryStream) {
        DWORD n = kernel::write_file(s, buf, DWORD(count));
        return n == DWORD(-1) ? 0 : int32_t(n);
    }
    if (!g_mem_write_base) return 0;
    const int32_t n = int32_t(avail(count));
    memcpy(g_mem_write_base + g_mem_pos, buf, size_t(n));
    g_mem_pos += n;
    // Keeps the furthest end, not the sum: 100 bytes written, then 4 patched at offset 10, still
    // count as 100.
    if (uint64_t(g_mem_pos) > g_mem_written) g_mem_written = uint64_t(g_mem_pos);
    return n;
}

int64_t stream_size(int16_t s) {
    if (s == kMemoryStream) return int64_t(g_mem_length);
    // A regular file's size in one call; other files (devices) by seeking.
    struct stat st;
    const int fd = kernel::file_fd(s);
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    // Measuring by seeking moves the file position, so it is noted here and put back afterwards.
    LONG here = _llseek(s, 0, 1);
    if (here < 0) return -1;
    LONG end = _llseek(s, 0, 2);
    _llseek(s, here, 0);
    return end;
}

}  // namespace velmrn
