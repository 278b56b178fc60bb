// Streams over DOS file handles and over the memory stream.
#include "stream.h"

#include <cstring>

#include "kernel.h"

namespace velmrn {

namespace {
const uint8_t* g_mem_base = nullptr;
uint8_t* g_mem_write_base = nullptr;
uint64_t g_mem_length = UINT64_MAX;
int64_t g_mem_pos = 0;

// The block's end, when the platform knows the global block that holds base.
uint64_t block_length(const void* base, uint64_t given) {
    const uint8_t* start;
    DWORD size;
    if (kernel::global_block_extent(base, &start, &size)) {
        uint64_t rest = size - uint64_t(static_cast<const uint8_t*>(base) - start);
        return rest < given ? rest : given;
    }
    return given;
}
}  // namespace

void memory_stream_set(const void* base, uint64_t length) {
    g_mem_base = static_cast<const uint8_t*>(base);
    g_mem_write_base = nullptr;
    g_mem_length = block_length(base, length);
    g_mem_pos = 0;
}

void memory_stream_set_writable(void* base, uint64_t length) {
    memory_stream_set(base, length);
    g_mem_write_base = static_cast<uint8_t*>(base);
}

int32_t stream_seek(int16_t s, int32_t offset, int origin) {
    if (s != kMemoryStream) return _llseek(s, offset, int16_t(origin));
    int64_t pos = origin == 0 ? offset : origin == 1 ? g_mem_pos + offset : 0;
    // Seeking from the end gives 0 when the length is unknown; with a known
    // length it goes where a file seek would.
    if (origin == 2 && g_mem_length != UINT64_MAX) pos = int64_t(g_mem_length) + offset;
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
        return n == DWORD(-1) ? 0 : int32_t(n);
    }
    if (!g_mem_base) return 0;
    uint64_t avail = g_mem_length == UINT64_MAX ? uint64_t(count)
                     : uint64_t(g_mem_pos) >= g_mem_length ? 0 : g_mem_length - uint64_t(g_mem_pos);
    int32_t n = int32_t(avail < uint64_t(count) ? avail : uint64_t(count));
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
    uint64_t avail = g_mem_length == UINT64_MAX ? uint64_t(count)
                     : uint64_t(g_mem_pos) >= g_mem_length ? 0 : g_mem_length - uint64_t(g_mem_pos);
    int32_t n = int32_t(avail < uint64_t(count) ? avail : uint64_t(count));
    memcpy(g_mem_write_base + g_mem_pos, buf, size_t(n));
    g_mem_pos += n;
    return n;
}

int64_t stream_size(int16_t s) {
    if (s == kMemoryStream) return g_mem_length == UINT64_MAX ? -1 : int64_t(g_mem_length);
    LONG here = _llseek(s, 0, 1);
    if (here < 0) return -1;
    LONG end = _llseek(s, 0, 2);
    _llseek(s, here, 0);
    return end;
}

}  // namespace velmrn
