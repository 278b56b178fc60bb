#include "imports.h"

#include <cstddef>

namespace viewer {

namespace {

LibImports g_lib{};

// One row per entry: its ordinal in VELMRN and where its address goes.
struct ImportRow {
    WORD ordinal;
    size_t offset;
};

#define ROW(field, entry) {VELMRN_ORD_##entry, offsetof(LibImports, field)},
const ImportRow kRows[] = {VIEWER_IMPORTS(ROW)};
#undef ROW

}  // namespace

bool load_imports() {
    HINSTANCE h = LoadLibrary("VELMRN");
    if (h < 32) return false;
    LibImports t{};
    for (const ImportRow& r : kRows) {
        FARPROC p = GetProcAddress(h, MAKEINTRESOURCE(r.ordinal));
        if (!p) return false;
        *reinterpret_cast<FARPROC*>(reinterpret_cast<char*>(&t) + r.offset) = p;
    }
    g_lib = t;
    return true;
}

const LibImports& lib() { return g_lib; }

}  // namespace viewer
