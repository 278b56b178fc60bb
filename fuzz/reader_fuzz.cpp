// libFuzzer harness over every reader: the input goes through the memory
// stream, so format detection picks the reader as it would for a file.
#include <cstdint>
#include <cstring>

#include "kernel.h"
#include "velmrn.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A small limit, so a declared gigantic image ends in IMG_ERR_MEMORY
    // quickly instead of touching the fuzzer's own memory limit.
    kernel::set_memory_limit(uint64_t(256) << 20);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, DWORD(size));
    if (!block) return 0;
    void* p = GlobalLock(block);
    memcpy(p, data, size);
    for (int16_t page : {0, 1}) {
        int16_t image = IMG_DECOMPRESS_BITMAP_MEM(p, page);
        if (image >= 0) IMG_DELETE_BITMAP(image);
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return 0;
}
