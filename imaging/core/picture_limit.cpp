/*
 * Keeps one process-wide limit on a picture's area and sides and tests declared sizes against it.
 * The limit starts from the environment or the default and can be replaced at run time; both
 * routes use the same text parser, which writes its result only on success, so bad text leaves the
 * earlier limit standing. A counter of live header-only reads switches the tests off.
 */
#include "picture_limit.h"

#include <cstdio>
#include <cstdlib>

#include "error_text.h"
#include "velmrn.h"

namespace velmrn {

namespace {

// Stops after the digits and one optional suffix and hands back that place in *end, so the caller
// decides what may follow. "16K" gives 16384; a count of zero is refused.
bool parse_count(const char* s, const char** end, uint64_t* out) {
    char* e = nullptr;
    // strtoull itself would skip blanks and accept a sign, turning "-1" into a huge count.
    if (*s < '0' || *s > '9') return false;
    unsigned long long v = strtoull(s, &e, 10);
    int shift = 0;
    switch (*e) {
    case 'k':
    case 'K':
        shift = 10;
        break;
    case 'm':
    case 'M':
        shift = 20;
        break;
    case 'g':
    case 'G':
        shift = 30;
        break;
    default:
        break;
    }
    if (shift) {
        // Refuses a count whose high bits the shift would drop.
        if (v > (UINT64_MAX >> shift)) return false;
        v <<= shift;
        ++e;
    }
    *out = v;
    *end = e;
    return v > 0;
}

PictureLimit initial_limit() {
    PictureLimit l = kDefaultPictureLimit;
    if (const char* env = getenv("VELMORAN_MAX_PIXELS"); env && *env) parse_picture_limit(env, &l);
    return l;
}

// A count, not a flag, so that nested header-only reads end only with the outermost one.
int g_header_only = 0;

// The environment is read once, at the first use; later changes to the variable have no effect.
PictureLimit& current() {
    static PictureLimit l = initial_limit();
    return l;
}

// "256M" for whole powers of 1024, else the plain number.
void format_pixels(uint64_t n, char* out, size_t size) {
    if (n % (uint64_t(1) << 30) == 0)
        snprintf(out, size, "%lluG", (unsigned long long)(n >> 30));
    else if (n % (uint64_t(1) << 20) == 0)
        snprintf(out, size, "%lluM", (unsigned long long)(n >> 20));
    else
        snprintf(out, size, "%llu", (unsigned long long)n);
}

}  // namespace

PictureLimit picture_limit() { return current(); }
void set_picture_limit(PictureLimit limit) { current() = limit; }

// *out is input as well: the "N" form keeps the side already in it, so the caller must fill it
// first.
bool parse_picture_limit(const char* text, PictureLimit* out) {
    if (!text) return false;
    const char* end = nullptr;
    uint64_t first = 0;
    if (!parse_count(text, &end, &first)) return false;
    if (*end == 0) {
        *out = PictureLimit{first, out->side};
        return true;
    }
    uint64_t second = 0;
    if ((*end != 'x' && *end != 'X') || !parse_count(end + 1, &end, &second) || *end) return false;
    // With both factors below 2^31 the product stays below 2^62 and cannot wrap. "1920x1080" gives
    // 2073600 pixels and a side of 1920, so a 1080x1920 picture passes too.
    if (first > INT32_MAX || second > INT32_MAX) return false;
    *out = PictureLimit{first * second, int64_t(first > second ? first : second)};
    return true;
}

HeaderOnlyRead::HeaderOnlyRead() { ++g_header_only; }
HeaderOnlyRead::~HeaderOnlyRead() { --g_header_only; }

int16_t check_picture_size(int64_t width, int64_t height) {
    const PictureLimit l = current();
    if (g_header_only || (width <= l.side && height <= l.side && uint64_t(width) * uint64_t(height) <= l.pixels))
        return 0;
    char pixels[32];
    format_pixels(l.pixels, pixels, sizeof pixels);
    return fail_with(IMG_ERR_MEMORY,
                     "picture of %lldx%lld exceeds the size limit of %s pixels and %lld pixels a side; "
                     "raise it with VELMORAN_MAX_PIXELS (e.g. VELMORAN_MAX_PIXELS=%lldx%lld) or velmrn's --limit",
                     (long long)width, (long long)height, pixels, (long long)l.side, (long long)width,
                     (long long)height);
}

int16_t check_uncompressed(const char* format, int64_t width, int64_t height, int64_t declared, int64_t available) {
    if (int16_t r = check_picture_size(width, height); r < 0) return r;
    // Small pictures cost nothing to make: a truncated one still loads, its
    // missing rows black.
    constexpr int64_t kAlwaysAllowed = int64_t(1) << 20;
    // For example, 20000000 declared bytes need at least 2000000 in the file.
    if (g_header_only || available < 0 || declared <= kAlwaysAllowed || available >= declared / 10) return 0;
    return fail_with(IMG_ERR_FORMAT, "%s: the pixel data needs %lld bytes, the file holds %lld", format,
                     (long long)declared, (long long)available);
}

}  // namespace velmrn

extern "C" int16_t IMGLOW_SET_PICTURE_LIMIT(const char* limit) {
    // Starts from the limit in force so that a plain pixel count keeps the current side.
    velmrn::PictureLimit l = velmrn::picture_limit();
    if (!velmrn::parse_picture_limit(limit, &l)) return IMG_ERR_UNSUPPORTED;
    velmrn::set_picture_limit(l);
    return 0;
}
