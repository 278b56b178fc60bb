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

#define ROW(n, field) {n, offsetof(LibImports, field)}
const ImportRow kRows[] = {
    ROW(2, DisplayBitmap),   ROW(4, DeleteBitmap),   ROW(5, DecompressBitmap), ROW(6, BitmapInfo),
    ROW(10, BitmapPalette),  ROW(11, SaveBitmap),    ROW(13, CreateHandle),    ROW(19, DibToDdb),
    ROW(20, DisplayDdb),     ROW(21, RotateBitmap),  ROW(22, FlipBitmapX),     ROW(23, FlipBitmapY),
    ROW(25, ResizeBitmap),   ROW(27, SetLut),        ROW(28, BayerMono),       ROW(30, DiffusionMono),
    ROW(31, BayerColor),     ROW(32, DiffusionColor), ROW(34, ColorGray),      ROW(35, MediancutColor),
    ROW(40, SetCompQuality), ROW(45, LightGrey),     ROW(47, CopyClipHandle),  ROW(7, SaveClipboard),
    ROW(8, GetCropRect),     ROW(9, SetCropRect),    ROW(33, PopularityColor), ROW(42, CreateHandleDdb),
    ROW(44, CopyClip),       ROW(46, GetClipXY),     ROW(49, MergeDibs),       ROW(50, MergeClipPalette),
    ROW(51, SaveClipDib),    ROW(52, CopyClipBmp),     ROW(48, StretchDib),     ROW(36, DecompressBitmapMem),
};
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
