// Global and local memory. Blocks are ordinary heap memory behind 16-bit
// handles; "moveable" blocks never move, but lock counts are kept so that
// callers that rely on GlobalFlags and GlobalUnlock's result see Windows'
// answers. All blocks count against one memory limit, so that a file that
// declares a gigantic image fails its allocation instead of exhausting the
// machine.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "handle_table.h"
#include "kernel.h"

namespace {

struct Block {
    uint8_t* data = nullptr;
    DWORD size = 0;
    UINT flags = 0;
    uint16_t locks = 0;
};

struct Heap {
    platform::HandleTable<Block> table;
    explicit Heap(unsigned index_bits) : table(index_bits) {}
};

// Global handles get 13 index bits: images, their records and scratch
// buffers all take global blocks.
Heap& global_heap() {
    static Heap h(13);
    return h;
}
Heap& local_heap() {
    static Heap h(11);
    return h;
}

// Address -> handle of every global block, for GlobalHandle and extents,
// sorted by address. An array rather than a tree: few blocks are live at
// once, and the tree's code, out of line in the C++ runtime, is pages more
// that every program maps at its first allocation.
struct IndexEntry {
    uintptr_t at;
    HGLOBAL h;
};

std::vector<IndexEntry>& global_index() {
    static std::vector<IndexEntry> v;
    return v;
}

// The first entry at or above `at`.
std::vector<IndexEntry>::iterator index_find(uintptr_t at) {
    auto& v = global_index();
    return std::lower_bound(v.begin(), v.end(), at, [](const IndexEntry& e, uintptr_t a) { return e.at < a; });
}

void index_add(const void* data, HGLOBAL h) {
    const uintptr_t at = uintptr_t(data);
    auto it = index_find(at);
    if (it != global_index().end() && it->at == at)
        it->h = h;
    else
        global_index().insert(it, IndexEntry{at, h});
}

void index_remove(const void* data) {
    auto it = index_find(uintptr_t(data));
    if (it != global_index().end() && it->at == uintptr_t(data)) global_index().erase(it);
}

uint64_t g_in_use = 0;
uint64_t g_peak = 0;

void note_peak() {
    if (g_in_use > g_peak) g_peak = g_in_use;
}

uint64_t parse_size(const char* s) {
    char* end = nullptr;
    unsigned long long v = strtoull(s, &end, 10);
    if (end && (*end == 'k' || *end == 'K'))
        v <<= 10;
    else if (end && (*end == 'm' || *end == 'M'))
        v <<= 20;
    else if (end && (*end == 'g' || *end == 'G'))
        v <<= 30;
    return v;
}

uint64_t physical_memory() {
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
    return (pages > 0 && page > 0) ? uint64_t(pages) * uint64_t(page) : (uint64_t(4) << 30);
}

uint64_t& limit() {
    static uint64_t l = kernel::default_memory_limit(1);
    return l;
}

// Large blocks freed are kept for the next allocations of about their size:
// a picture window makes and frees a device bitmap of the picture's size on
// every paint, a batch worker a picture (and the results of its operations)
// for every file, and a fresh block of tens of megabytes costs a page fault
// for every 4 KB written. By default one block is kept. A large allocation
// that fits none of the kept blocks releases the oldest ones, so that with
// the new block memory never stays above what is in use plus the blocks that
// may be kept.
constexpr DWORD kReuseMin = 4u << 20;
constexpr int kMaxKept = 8;

// Plain data without destructors, so blocks freed by other objects'
// destructors at exit still find them.
struct SpareBlock {
    uint8_t* data;
    DWORD size;
};

struct Spares {
    SpareBlock blocks[kMaxKept];
    int count;  // blocks[0..count) are kept, oldest first
    int keep;   // how many may be kept
    uint64_t bytes;
};

Spares g_spares{{}, 0, 1, 0};

void drop_spare(int i) {
    Spares& s = g_spares;
    free(s.blocks[i].data);
    s.bytes -= s.blocks[i].size;
    for (int k = i; k + 1 < s.count; ++k) s.blocks[k] = s.blocks[k + 1];
    --s.count;
}

uint8_t* take_spare(DWORD bytes, bool zero) {
    Spares& s = g_spares;
    if (s.count == 0 || bytes < kReuseMin) return nullptr;
    int best = -1;
    for (int i = 0; i < s.count; ++i) {
        const SpareBlock& b = s.blocks[i];
        if (b.size >= bytes && b.size - bytes <= b.size / 8 && (best < 0 || b.size < s.blocks[best].size)) best = i;
    }
    if (best < 0) {
        // Room for the new block once it is freed: the oldest kept go.
        while (s.count && s.count >= s.keep) drop_spare(0);
        return nullptr;
    }
    uint8_t* p = s.blocks[best].data;
    s.blocks[best].data = nullptr;
    drop_spare(best);
    if (zero) memset(p, 0, bytes);
    return p;
}

// Frees a block, or keeps it when it is large (the oldest kept goes when
// as many are kept as allowed; nothing is kept beyond the memory limit).
void release(uint8_t* p, DWORD bytes) {
    Spares& s = g_spares;
    if (bytes < kReuseMin || s.keep < 1 || bytes > limit()) {
        free(p);
        return;
    }
    while (s.count && (s.count >= s.keep || s.bytes + bytes > limit())) drop_spare(0);
    s.blocks[s.count++] = SpareBlock{p, bytes};
    s.bytes += bytes;
}

uint8_t* allocate(DWORD bytes, bool zero) {
    if (uint64_t(bytes) > limit() || g_in_use > limit() - bytes) return nullptr;
    // Never hand out a zero-length block: callers take its address.
    uint8_t* p = take_spare(bytes, zero);
    if (!p) p = static_cast<uint8_t*>(zero ? calloc(1, bytes ? bytes : 1) : malloc(bytes ? bytes : 1));
    if (p) {
        g_in_use += bytes;
        note_peak();
    }
    return p;
}

HANDLE heap_alloc(Heap& heap, UINT flags, DWORD bytes, bool global) {
    auto b = std::make_unique<Block>();
    b->data = allocate(bytes, flags & GMEM_ZEROINIT);
    if (!b->data) return 0;
    b->size = bytes;
    b->flags = flags;
    uint8_t* data = b->data;
    HANDLE h = heap.table.add(std::move(b));
    if (!h) {
        free(data);
        g_in_use -= bytes;
        return 0;
    }
    if (global) index_add(data, h);
    return h;
}

HANDLE heap_realloc(Heap& heap, HANDLE h, DWORD bytes, UINT flags, bool global) {
    Block* b = heap.table.get(h);
    if (!b) return 0;
    if (flags & GMEM_MODIFY) {
        b->flags = (b->flags & ~GMEM_DISCARDABLE) | (flags & GMEM_DISCARDABLE);
        return h;
    }
    if (bytes > b->size && (bytes - b->size > limit() || g_in_use > limit() - (bytes - b->size))) return 0;
    uint8_t* p = static_cast<uint8_t*>(realloc(b->data, bytes ? bytes : 1));
    if (!p) return 0;
    if (bytes > b->size && (flags & GMEM_ZEROINIT)) memset(p + b->size, 0, bytes - b->size);
    g_in_use = g_in_use - b->size + bytes;
    note_peak();
    if (global) {
        index_remove(b->data);
        index_add(p, h);
    }
    b->data = p;
    b->size = bytes;
    return h;
}

HANDLE heap_free(Heap& heap, HANDLE h, bool global) {
    std::unique_ptr<Block> b = heap.table.remove(h);
    if (!b) return h;
    if (global) index_remove(b->data);
    g_in_use -= b->size;
    release(b->data, b->size);
    return 0;
}

void* heap_lock(Heap& heap, HANDLE h) {
    Block* b = heap.table.get(h);
    if (!b) return nullptr;
    if (b->locks < 0xFF) ++b->locks;
    return b->data;
}

BOOL heap_unlock(Heap& heap, HANDLE h) {
    Block* b = heap.table.get(h);
    if (!b || b->locks == 0) return FALSE;
    if (b->locks < 0xFF) --b->locks;
    return b->locks != 0;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT flags, DWORD bytes) { return heap_alloc(global_heap(), flags, bytes, true); }
HGLOBAL GlobalReAlloc(HGLOBAL h, DWORD bytes, UINT flags) { return heap_realloc(global_heap(), h, bytes, flags, true); }
HGLOBAL GlobalFree(HGLOBAL h) { return heap_free(global_heap(), h, true); }
void* GlobalLock(HGLOBAL h) { return heap_lock(global_heap(), h); }
BOOL GlobalUnlock(HGLOBAL h) { return heap_unlock(global_heap(), h); }

DWORD GlobalSize(HGLOBAL h) {
    Block* b = global_heap().table.get(h);
    return b ? b->size : 0;
}

UINT GlobalFlags(HGLOBAL h) {
    Block* b = global_heap().table.get(h);
    if (!b) return 0;
    return UINT((b->locks & 0xFF) | ((b->flags & GMEM_DISCARDABLE) ? 0x0100 : 0));
}

HGLOBAL GlobalHandle(const void* p) {
    const uint8_t* start;
    DWORD size;
    if (!kernel::global_block_extent(p, &start, &size)) return 0;
    return index_find(uintptr_t(start))->h;
}

HLOCAL LocalAlloc(UINT flags, UINT bytes) { return heap_alloc(local_heap(), flags, bytes, false); }
HLOCAL LocalReAlloc(HLOCAL h, UINT bytes, UINT flags) { return heap_realloc(local_heap(), h, bytes, flags, false); }
HLOCAL LocalFree(HLOCAL h) { return heap_free(local_heap(), h, false); }
void* LocalLock(HLOCAL h) { return heap_lock(local_heap(), h); }
BOOL LocalUnlock(HLOCAL h) { return heap_unlock(local_heap(), h); }

UINT LocalSize(HLOCAL h) {
    Block* b = local_heap().table.get(h);
    return b ? UINT(b->size) : 0;
}

namespace kernel {

bool global_block_extent(const void* p, const uint8_t** start, DWORD* size) {
    // The block starting last at or below p.
    auto& index = global_index();
    auto it = std::upper_bound(index.begin(), index.end(), uintptr_t(p),
                               [](uintptr_t a, const IndexEntry& e) { return a < e.at; });
    if (it == index.begin()) return false;
    --it;
    Block* b = global_heap().table.get(it->h);
    if (!b) return false;
    uintptr_t a = uintptr_t(p), s = uintptr_t(b->data);
    if (a < s || a >= s + (b->size ? b->size : 1)) return false;
    *start = b->data;
    *size = b->size;
    return true;
}

void set_memory_limit(uint64_t bytes) { limit() = bytes; }

void keep_large_blocks(int count) {
    Spares& s = g_spares;
    s.keep = count < 0 ? 0 : count > kMaxKept ? kMaxKept : count;
    while (s.count > s.keep) drop_spare(0);
}

// A decompression bomb or a runaway operation must fail its allocation
// before the machine swaps, also when the tool runs one process per core.
uint64_t default_memory_limit(int processes) {
    if (const char* env = getenv("VELMORAN_MEMORY_LIMIT"); env && *env) return parse_size(env);
    const uint64_t phys = physical_memory();
    const uint64_t share = phys / 4 * 3 / uint64_t(processes > 1 ? processes : 1);
    return share < phys / 4 ? share : phys / 4;
}
uint64_t memory_limit() { return limit(); }
uint64_t memory_in_use() { return g_in_use; }
uint64_t memory_peak() { return g_peak; }
void reset_memory_peak() { g_peak = g_in_use; }
size_t global_block_count() { return global_heap().table.live(); }

}  // namespace kernel

namespace {
// 3.10 unless $VELMORAN_WINVER says "3.0" (or a program sets it), so the
// refusal of Windows 3.0 can be tried.
int g_win_major = -1, g_win_minor = 10;
}  // namespace

namespace kernel {
void set_windows_version(int major, int minor) {
    g_win_major = major;
    g_win_minor = minor;
}
}  // namespace kernel

DWORD GetVersion() {
    if (g_win_major < 0) {
        const char* env = getenv("VELMORAN_WINVER");
        if (env && strcmp(env, "3.0") == 0) return 0x0003;
        return 0x0A03;  // Windows 3.10 (minor in the high byte of the low word)
    }
    return DWORD(g_win_major & 0xFF) | (DWORD(g_win_minor & 0xFF) << 8);
}
