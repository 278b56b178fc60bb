// The layout of a packed DIB: a 40-byte (or longer) BITMAPINFOHEADER or a
// 12-byte BITMAPCOREHEADER, the colour table, the rows, one after another in
// one block. Packed DIBs come from other programs through the clipboard, so
// these are pure functions of the bytes and a length that bounds every read:
// a header that says more than the bytes hold is refused, never followed.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <cstddef>
#include <cstdint>

namespace packed_dib {

// Largest width or height taken: what the imaging library's table can
// describe, and what the GDI draws.
constexpr int32_t kMaxSide = 0x7FFF * 4;
// Header sizes: the core header, and the range of the info header's
// versions taken (40 and the longer ones with masks and colour spaces).
constexpr uint32_t kCoreHeader = 12;
constexpr uint32_t kInfoHeader = 40;
constexpr uint32_t kMaxHeader = 1024;

struct Layout {
    uint32_t header_size = 0;       // kCoreHeader, or kInfoHeader to kMaxHeader
    int32_t width = 0, height = 0;  // 1 to kMaxSide; height counts the rows in either order
    bool top_down = false;          // a negative height: the first row stored is the top one
    uint16_t bits = 0;              // 1, 2, 4, 8, 16, 24 or 32
    uint32_t compression = 0;       // BI_RGB; BI_RLE8 for 8, BI_RLE4 for 4 bits (bottom-up); BI_BITFIELDS for 16, 32
    uint32_t size_image = 0;        // biSizeImage as stored (0 for a core header)
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue of 16- and 32-bit pixels: the header's, or 5-5-5 and 8-8-8
    uint32_t table_offset = 0;      // the colour table: after the header, and after the masks of a 40-byte header
    uint32_t table_entries = 0;     // entries stored: biClrUsed when set (any depth), else 2^bits up to 8 bits
    uint32_t colors = 0;            // entries pixel values index: table_entries up to 2^bits; none above 8 bits
    uint32_t entry_size = 4;        // RGBQUAD; RGBTRIPLE (3) for a core header
    uint64_t stride = 0;            // bytes of an uncompressed row, padded to a multiple of 4
    uint64_t bits_offset = 0;       // where the rows start: after the whole colour table
    uint64_t image_bytes = 0;       // stride x height; for run-length data biSizeImage (0: not given)

    bool run_length() const;
};

// Reads the header at `p`, of which `length` bytes are readable, into
// `out`: true when it describes a DIB of the sizes, depths and compressions
// above whose header, masks and indexed colours lie inside `length`. The
// rest of the colour table and the rows are not looked at (a BITMAPINFO may
// keep its rows elsewhere): fits() tells whether they are there too.
bool parse_header(const void* p, size_t length, Layout* out);

// Whether a packed DIB of this layout lies inside `length` bytes: its whole
// colour table and its rows. Run-length data carry no size of their own
// that can be trusted; they must start inside, and whoever decodes them
// stops at the end.
bool fits(const Layout& dib, size_t length);

// parse_header() and fits() together: a whole packed DIB in `length` bytes.
bool parse(const void* p, size_t length, Layout* out);

}  // namespace packed_dib
#pragma GCC visibility pop
