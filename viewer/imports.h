// The imaging library's entries the viewer uses, imported by ordinal from
// VELMRN at start-up (LoadLibrary + GetProcAddress), as the program has no
// link-time dependency on the library. Each entry's ordinal and type come
// from the library's own header, so an import cannot disagree with the
// export it names.
#pragma once
#include <cstdint>

#include "user.h"
#include "velmrn.h"

namespace viewer {

// X(FIELD, ENTRY): the table's field and the library entry it holds.
#define VIEWER_IMPORTS(X)                             \
    X(DisplayBitmap, IMG_DISPLAY_BITMAP)              \
    X(DeleteBitmap, IMG_DELETE_BITMAP)                \
    X(DecompressBitmap, IMG_DECOMPRESS_BITMAP)        \
    X(DecompressBitmapMem, IMG_DECOMPRESS_BITMAP_MEM) \
    X(BitmapInfo, IMG_BITMAP_INFO)                    \
    X(BitmapPalette, IMG_BITMAP_PALETTE)              \
    X(SaveBitmap, IMG_SAVE_BITMAP)                    \
    X(CreateHandle, IMG_CREATE_HANDLE)                \
    X(GetCropRect, IMG_GET_CROPRECT)                  \
    X(SetCropRect, IMG_SET_CROPRECT)                  \
    X(DibToDdb, IMG_DIB_TO_DDB)                       \
    X(DisplayDdb, IMG_DISPLAY_DDB)                    \
    X(CreateHandleDdb, IMG_CREATE_HANDLE_DDB)         \
    X(SaveClipboard, IMG_SAVE_CLIPBOARD)              \
    X(RotateBitmap, IMG_ROTATE_BITMAP)                \
    X(FlipBitmapX, IMG_FLIP_BITMAPX)                  \
    X(FlipBitmapY, IMG_FLIP_BITMAPY)                  \
    X(ResizeBitmap, IMG_RESIZE_BITMAP)                \
    X(SetLut, IMG_SET_LUT)                            \
    X(ColorGray, IMG_COLOR_GRAY)                      \
    X(BayerMono, IMG_BAYER_MONO)                      \
    X(DiffusionMono, IMG_DIFFUSION_MONO)              \
    X(BayerColor, IMG_BAYER_COLOR)                    \
    X(DiffusionColor, IMG_DIFFUSION_COLOR)            \
    X(PopularityColor, IMG_POPULARITY_COLOR)          \
    X(MediancutColor, IMG_MEDIANCUT_COLOR)            \
    X(SetCompQuality, IMGLOW_SET_COMP_QUALITY)        \
    X(CopyClip, COPYCLIP)                             \
    X(LightGrey, LIGHT_GREY)                          \
    X(GetClipXY, GETCLIPXY)                           \
    X(CopyClipHandle, COPYCLIPHANDLE)                 \
    X(StretchDib, STRETCHDIB)                         \
    X(MergeDibs, MERGE_DIBS)                          \
    X(MergeClipPalette, MERGE_CLIP_PALETTE)           \
    X(SaveClipDib, SAVE_CLIP_DIB)                     \
    X(CopyClipBmp, COPYCLIPBMP)

struct LibImports {
#define VIEWER_IMPORT_FIELD(field, entry) decltype(&::entry) field;
    VIEWER_IMPORTS(VIEWER_IMPORT_FIELD)
#undef VIEWER_IMPORT_FIELD
};

// Loads VELMRN and fills the table; false (with nothing filled) when the
// library or one of its entries is missing.
bool load_imports();
const LibImports& lib();

}  // namespace viewer
