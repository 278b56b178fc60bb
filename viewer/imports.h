// The imaging library's entries the viewer uses, imported by ordinal from
// VELMRN at start-up (LoadLibrary + GetProcAddress), as the program has no
// link-time dependency on the library.
#pragma once
#include <cstdint>

#include "user.h"

namespace viewer {

struct LibImports {
    int16_t (*DisplayBitmap)(int16_t h, HDC dc, int16_t x, int16_t y, int16_t w, int16_t hgt);   // 2
    int16_t (*DeleteBitmap)(int16_t h);                                                          // 4
    int16_t (*DecompressBitmap)(const char* name);                                               // 5
    int16_t (*BitmapInfo)(int16_t h, int16_t* w, int16_t* hgt, int16_t* bits);                   // 6
    int16_t (*BitmapPalette)(int16_t h, HDC dc);                                                 // 10
    int16_t (*SaveBitmap)(int16_t h, const char* name, int16_t type);                            // 11
    int16_t (*CreateHandle)(const void* packed_dib);                                             // 13
    int16_t (*DibToDdb)(int16_t h, int16_t w, int16_t hgt);                                      // 19
    int16_t (*DisplayDdb)(HBITMAP bm, HDC dc, int16_t x, int16_t y);                             // 20
    int16_t (*RotateBitmap)(int16_t h, int16_t degrees);                                         // 21
    int16_t (*FlipBitmapX)(int16_t h);                                                           // 22
    int16_t (*FlipBitmapY)(int16_t h);                                                           // 23
    int16_t (*ResizeBitmap)(int16_t h, int16_t w, int16_t hgt);                                  // 25
    int16_t (*SetLut)(int16_t h, int16_t contrast, int16_t brightness);                          // 27
    int16_t (*BayerMono)(int16_t h);                                                             // 28
    int16_t (*DiffusionMono)(int16_t h);                                                         // 30
    int16_t (*BayerColor)(int16_t h);                                                            // 31
    int16_t (*DiffusionColor)(int16_t h);                                                        // 32
    int16_t (*ColorGray)(int16_t h);                                                             // 34
    int16_t (*MediancutColor)(int16_t h);                                                        // 35
    int16_t (*SetCompQuality)(int16_t quality);                                                  // 40
    int16_t (*LightGrey)(HGLOBAL dib);                                                           // 45
    HGLOBAL (*CopyClipHandle)(HGLOBAL block);                                                    // 47
    int16_t (*SaveClipboard)(const char* name, HWND owner);                                     // 7
    int16_t (*GetCropRect)(int16_t h, int16_t* x, int16_t* y, int16_t* w, int16_t* hgt);         // 8
    int16_t (*SetCropRect)(int16_t h, int16_t x, int16_t y, int16_t w, int16_t hgt);             // 9
    int16_t (*PopularityColor)(int16_t h);                                                       // 33
    int16_t (*CreateHandleDdb)(HBITMAP bitmap, HPALETTE palette);                                // 42
    int16_t (*CopyClip)(HWND owner, int16_t h, int16_t left, int16_t right, int16_t top, int16_t bottom);  // 44
    uint32_t (*GetClipXY)(HANDLE object, int16_t kind);                                         // 46
    int16_t (*MergeDibs)(HWND window, HGLOBAL base, HGLOBAL overlay, int16_t x, int16_t y);      // 49
    HPALETTE (*MergeClipPalette)(HGLOBAL dib, HGLOBAL unused, HPALETTE unused_palette);          // 50
    HGLOBAL (*SaveClipDib)(HGLOBAL dib, int16_t left, int16_t right, int16_t top, int16_t bottom);  // 51
    HGLOBAL (*CopyClipBmp)(HBITMAP bitmap, HPALETTE palette);                                   // 52
    int16_t (*StretchDib)(HDC dc, int16_t x, int16_t y, int16_t w, int16_t hgt, HGLOBAL dib, int16_t sx,
                          int16_t sy, int16_t sw, int16_t sh, uint32_t rop);                // 48
    int16_t (*DecompressBitmapMem)(const void* file_image, int16_t page);                       // 36
};

// Loads VELMRN and fills the table; false (with nothing filled) when the
// library or one of its entries is missing.
bool load_imports();
const LibImports& lib();

}  // namespace viewer
