// The formats the library knows, as one table: detection, load and save
// dispatch, save-by-name and the tool's names all read it. Adding a format is
// one row here plus its codec.
#pragma once
#include <cstdint>
#include <span>

#include "codec.h"

namespace velmrn {

// The first bytes of a stream, and the stream itself for signatures that lie
// further in (PICT's version opcode after its 512-byte header).
struct Probe {
    const uint8_t* head;
    int32_t n;  // bytes in head (up to 16)
    int16_t stream;
    int32_t start;  // stream position of head[0]

    bool is(int at, const char* sig, int len) const;
};
using Sniff = bool (*)(const Probe&);

// Bit b of a depth set stands for b bits per pixel.
constexpr uint32_t depths(std::initializer_list<int> bits) {
    uint32_t m = 0;
    for (int b : bits) m |= 1u << b;
    return m;
}

struct Format {
    int16_t type;            // the file-type and save-type code
    const char* name;        // as reports show it: "TIFF"
    const char* save_name;   // the tool's --type name: "tif-lzw"; null when not written
    const char* extensions;  // blank-separated, the usual one first: "tif tiff"
    Sniff sniff;             // tested in table order; null for save-only variants
    Sniff weak_sniff;        // tested after every row's sniff failed
    Reader reader;
    Writer writer;
    uint32_t written_depths;
    bool appends_pages;  // saved onto an existing file of its format as a new page
    PageCounter pages;   // null: one picture per file
    // The writer writes the file front to back and never seeks, so it may
    // write onto a pipe.
    bool streams = false;
};

std::span<const Format> formats();
// The type of the stream's data from its current position, by the table's
// signatures; IMG_ERR_UNSUPPORTED when none fits. Leaves the stream at 0.
int16_t detect_type(int16_t stream);
// The same from `start`, the stream's position as the caller knows it.
int16_t detect_type(int16_t stream, int32_t start);
// Loads as IMGLOW_DECOMPRESS_BITMAP does, from a stream whose type
// detect_type has just found at offset 0 (and left it there).
int16_t decompress_detected(int16_t stream, int16_t type, int16_t page, IMG_ROW_CB row_cb, void* user,
                            IMG_HEADER_CB header_cb);
// The row that reads (or, for save-only variants, writes) `type`; null when none.
const Format* format_of(int16_t type);

}  // namespace velmrn
