// libtiff's entries the TIFF codec calls, taken from the library when the
// first TIFF is read or its strips are first coded by it, so that a process
// that never touches a TIFF maps neither libtiff nor the dozen libraries
// it brings (its own codecs' dependencies).
#pragma once
#include <tiffio.h>

#include "on_demand.h"

namespace velmrn {

#define LIBTIFF_ENTRIES(X)                  \
    X(TIFFClientOpenExt)                    \
    X(TIFFClientdata)                       \
    X(TIFFClose)                            \
    X(TIFFFlushData)                        \
    X(TIFFGetField)                         \
    X(TIFFGetFieldDefaulted)                \
    X(TIFFGetSizeProc)                      \
    X(TIFFGetStrileByteCountWithErr)        \
    X(TIFFGetStrileOffsetWithErr)           \
    X(TIFFIsCODECConfigured)                \
    X(TIFFIsTiled)                          \
    X(TIFFNumberOfStrips)                   \
    X(TIFFOpenOptionsAlloc)                 \
    X(TIFFOpenOptionsFree)                  \
    X(TIFFOpenOptionsSetErrorHandlerExtR)   \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
    X(TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFFRGBAImageBegin)                   \
    X(TIFFRGBAImageEnd)                     \
    X(TIFFRGBAImageGet)                     \
    X(TIFFRGBAImageOK)                      \
    X(TIFFReadRawStrip)                     \
    X(TIFFReadScanline)                     \
    X(TIFFReadTile)                         \
    X(TIFFScanlineSize)                     \
    X(TIFFSetField)                         \
    X(TIFFSetSubDirectory)                  \
    X(TIFFTileRowSize)                      \
    X(TIFFTileSize)                         \
    X(TIFFWriteBufferSetup)                 \
    X(TIFFWriteScanline)

struct LibTiff {
    LIBTIFF_ENTRIES(VELMRN_ENTRY_FIELD)
};

// The library's name, for the reason given when it cannot be opened.
constexpr const char* kLibTiffName = "libtiff.so.6";

// nullptr when libtiff or one of its entries is missing; opened on the
// first call.
const LibTiff* libtiff();

}  // namespace velmrn
