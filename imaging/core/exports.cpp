// The export table: every entry of the library under its ordinal and its
// upper-case name, the one source that LoadLibrary/GetProcAddress read, made
// from the list in velmrn_exports.h. Each entry's definition must match its
// declaration in velmrn.h (C linkage allows no other), so the table holds
// the types the header promises.
#include "kernel.h"
#include "velmrn.h"

extern "C" int16_t WEP(int16_t) { return 1; }

#define EXPORT(ordinal, fn) {ordinal, #fn, reinterpret_cast<FARPROC>(&fn)},

extern "C" __attribute__((visibility("default"))) const kernel::ExportEntry platform_export_table[] = {
    VELMRN_EXPORTS(EXPORT){0, nullptr, nullptr},
};
#undef EXPORT

namespace {

#define ORDINAL(ordinal, fn) ordinal,
constexpr int kOrdinals[] = {VELMRN_EXPORTS(ORDINAL)};
#undef ORDINAL

constexpr bool ordinals_distinct() {
    for (int a : kOrdinals) {
        if (a <= 0 || a > 0xFFFF) return false;
        int same = 0;
        for (int b : kOrdinals) same += a == b;
        if (same != 1) return false;
    }
    return true;
}
static_assert(ordinals_distinct(), "every entry needs an ordinal of its own, from 1 to 65535");

}  // namespace
