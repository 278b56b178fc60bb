#include "dib.h"

#include <cstring>

#include "checked.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <tmmintrin.h>
#define VELMRN_BYTE_SHUFFLES 1
#if __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#endif
#endif

namespace velmrn {

namespace {

void swap_pixels(const uint8_t* src, uint8_t* dst, uint32_t pixels, uint32_t step) {
    for (uint32_t x = 0; x < pixels; ++x, src += step, dst += 3) {
        const uint8_t a = src[0], b = src[1], c = src[2];
        dst[0] = c;
        dst[1] = b;
        dst[2] = a;
    }
}

#ifdef VELMRN_BYTE_SHUFFLES
// Five three-byte pixels a 16-byte load and store. The 16th byte, the next
// pixel's first, is stored as it was loaded (and turned with that pixel
// next), so a row may be its own destination; loads and stores stay inside
// the row while a sixth pixel follows. Each block is loaded before the one
// ahead of it is stored: a load that overlapped a store just made would wait
// for it. The pixels done.
__attribute__((target("ssse3"))) uint32_t swap_shuffled(const uint8_t* src, uint8_t* dst, uint32_t pixels) {
    if (pixels < 6) return 0;
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    auto load = [&](uint32_t x) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + size_t(x) * 3)); };
    __m128i v = load(0);
    uint32_t x = 0;
    for (; x + 11 <= pixels; x += 5) {
        const __m128i next = load(x + 5);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 3), _mm_shuffle_epi8(v, order));
        v = next;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + size_t(x) * 3), _mm_shuffle_epi8(v, order));
    return x + 5;
}

// Asked on first use, never at start: the compiler's own feature test
// links a constructor into every program that runs a dozen CPUID
// instructions, each a trap to the hypervisor on a virtual machine (about
// 90 us of every start there). The C library has asked the processor
// already; where it does not say, one CPUID.
bool have_byte_shuffles() {
    static const bool yes = [] {
#ifdef CPU_FEATURE_ACTIVE
        return bool(CPU_FEATURE_ACTIVE(SSSE3));
#else
        unsigned a, b, c, d;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3);
#endif
    }();
    return yes;
}
#endif

}  // namespace

void swap_red_blue(const uint8_t* src, uint8_t* dst, uint32_t pixels, uint32_t step) {
    uint32_t done = 0;
#ifdef VELMRN_BYTE_SHUFFLES
    if (step == 3 && have_byte_shuffles()) done = swap_shuffled(src, dst, pixels);
#endif
    swap_pixels(src + size_t(done) * step, dst + size_t(done) * 3, pixels - done, step);
}

void invert_bytes(uint8_t* p, uint64_t n) {
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        w = ~w;
        memcpy(p + i, &w, 8);
    }
    for (; i < n; ++i) p[i] = uint8_t(~p[i]);
}

bool make_header(BITMAPINFOHEADER& h, int32_t width, int32_t height, int32_t bits) {
    if (width <= 0 || height <= 0 || !supported_depth(bits)) return false;
    int32_t rb = row_bytes(width, bits);
    auto image = checked_mul(uint64_t(rb), uint64_t(height));
    if (rb < 0 || !image || *image > UINT32_MAX) return false;
    memset(&h, 0, sizeof h);
    h.biSize = kHeaderBytes;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    h.biSizeImage = DWORD(*image);
    return true;
}

uint64_t dib_block_bytes(int32_t width, int32_t height, int32_t bits) {
    if (width <= 0 || height <= 0) return 0;
    int32_t rb = row_bytes(width, bits);
    if (rb < 0) return 0;
    uint64_t rows = (uint64_t(height) + 3) & ~uint64_t(3);
    auto pixels = checked_mul(uint64_t(rb), rows);
    if (!pixels || *pixels > UINT32_MAX - 2000) return 0;
    return *pixels + uint64_t(color_table_bytes(bits)) + kHeaderBytes;
}

}  // namespace velmrn
