// libtiff over the library's streams: a read window that starts at the
// reader's offset (so a TIFF inside an EPS file is read in place), and a write
// sink that lets libtiff's encoders code strip data straight into our output
// while the directory is written by our own code.
#pragma once
#include <cstdint>

#include "libtiff_entries.h"

namespace velmrn {

// What libtiff reported through its handlers; nothing reaches stderr.
struct TiffDiagnostics {
    bool error = false;
    bool warning = false;
};

// Stream window seen by libtiff as a whole file: offset 0 is `base` in the
// stream, and the window ends at `base + length`, which the caller has
// bounded by the stream's end (a length of -1: at the stream's end).
// libtiff reads a strip at a time; strips of a few rows come out of a
// read-ahead buffer, so a picture of a thousand small strips costs a read of
// the stream for every few strips instead of a seek and a read each.
struct TiffReadWindow {
    int16_t stream;
    int64_t base;
    int64_t length;  // -1: up to the stream's end (or unbounded)
    TiffDiagnostics diag;
    // Set by tiff_open_read: where the window ends and libtiff's position,
    // both as stream offsets, and the stream's position when it differs.
    int64_t end = 0, pos = 0, stream_pos = -1;
    // Bytes of the stream from `ahead_at` on, `ahead_len` of them.
    uint8_t* ahead = nullptr;
    int64_t ahead_at = 0;
    int32_t ahead_len = 0;
    int32_t ahead_cap = 0;  // its size: the read-ahead, or the whole window when shorter
    ~TiffReadWindow();
};

// Opens the window for reading without reading any directory; null on failure.
TIFF* tiff_open_read(TiffReadWindow& w);

// Output of an encoder: every byte libtiff places at or after `origin` in its
// virtual file goes to the stream at `real_start + (offset - origin)`.
struct TiffWriteSink {
    int16_t stream;
    int64_t real_start = 0;
    int64_t origin = 0;
    int64_t vsize = 0;  // size of the virtual file
    int64_t vpos = 0;   // libtiff's position in it
    int64_t real_pos = -1;
    bool discard = false;  // once the strips are coded, libtiff's own directory is dropped
    bool failed = false;
    TiffDiagnostics diag;
};

TIFF* tiff_open_encoder(TiffWriteSink& sink);

// Largest single allocation libtiff may make for one file.
constexpr int64_t kTiffMaxSingleAlloc = int64_t(256) << 20;

}  // namespace velmrn
