// The packed-DIB layout: see packed_dib.h.
#include "packed_dib.h"

#include "wintypes.h"

namespace packed_dib {

namespace {

// Builds the value one byte at a time, low byte first, so p needs no alignment and the host's byte
// order does not matter.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

bool depth_taken(uint16_t bits) {
    switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

// The run-length codings are accepted only at their own depth and with bottom-up rows, so bits and
// top_down must be set before this is called.
bool compression_taken(const Layout& d) {
    switch (d.compression) {
    case BI_RGB:
        return true;
    case BI_RLE8:
        return d.bits == 8 && !d.top_down;
    case BI_RLE4:
        return d.bits == 4 && !d.top_down;
    case BI_BITFIELDS:
        return d.bits == 16 || d.bits == 32;
    default:
        return false;  // JPEG, PNG and other embedded codings
    }
}

}  // namespace

bool Layout::run_length() const { return compression == BI_RLE8 || compression == BI_RLE4; }

// Works in a local Layout and writes *out only on success. The header and the usable colours are
// checked against length here; the pixels are left to fits().
bool parse_header(const void* data, size_t length, Layout* out) {
    const auto* p = static_cast<const uint8_t*>(data);
    if (!p || length < kCoreHeader) return false;
    Layout d;
    d.header_size = rd32(p);
    int64_t width, height;
    uint32_t used = 0;
    if (d.header_size == kCoreHeader) {
        width = rd16(p + 4);
        height = rd16(p + 6);
        d.bits = rd16(p + 10);
        d.entry_size = 3;
    } else if (d.header_size >= kInfoHeader && d.header_size <= kMaxHeader && length >= d.header_size) {
        width = int32_t(rd32(p + 4));
        height = int32_t(rd32(p + 8));
        d.bits = rd16(p + 14);
        d.compression = rd32(p + 16);
        d.size_image = rd32(p + 20);
        used = rd32(p + 32);
    } else {
        return false;
    }
    d.top_down = height < 0;
    // The 64-bit height lets even -2147483648 be negated without overflow before the range check.
    if (height < 0) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return false;
    d.width = int32_t(width);
    d.height = int32_t(height);
    if (!depth_taken(d.bits) || !compression_taken(d)) return false;

    d.table_offset = d.header_size;
    if (d.compression == BI_BITFIELDS) {
        // The masks follow a 40-byte header; the longer headers hold them
        // at the same place. A header that ends inside them has none.
        if (d.header_size != kInfoHeader && d.header_size < kInfoHeader + 12) return false;
        // Until now only the header's own 40 bytes are known to be present; the three masks reach
        // to byte 52.
        if (length < kInfoHeader + 12) return false;
        for (int i = 0; i < 3; ++i) d.masks[i] = rd32(p + kInfoHeader + size_t(i) * 4);
        if (d.header_size == kInfoHeader) d.table_offset += 12;
    } else if (d.bits == 16) {
        d.masks[0] = 0x7C00, d.masks[1] = 0x03E0, d.masks[2] = 0x001F;
    } else if (d.bits == 32) {
        d.masks[0] = 0xFF0000, d.masks[1] = 0x00FF00, d.masks[2] = 0x0000FF;
    }

    const uint32_t full = d.bits <= 8 ? 1u << d.bits : 0;
    // table_entries counts what is stored, colors what a pixel can select. An 8-bit image with
    // used = 300 gets 300 and 256; a 24-bit one with used = 16 gets 16 and 0, yet its pixels still
    // start after those 16 entries.
    d.table_entries = used ? used : full;
    d.colors = d.table_entries < full ? d.table_entries : full;
    if (uint64_t(d.table_offset) + uint64_t(d.colors) * d.entry_size > length) return false;

    // Rows are padded to 32 bits: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
    // bytes.
    d.stride = (uint64_t(d.width) * d.bits + 31) / 32 * 4;
    d.bits_offset = uint64_t(d.table_offset) + uint64_t(d.table_entries) * d.entry_size;
    d.image_bytes = d.run_length() ? d.size_image : d.stride * uint64_t(d.height);
    *out = d;
    return true;
}

bool fits(const Layout& d, size_t length) {
    if (d.bits_offset > length) return false;
    // Run-length data has no size known beforehand, so one byte after the table is enough and
    // size_image is not compared with length.
    if (d.run_length()) return d.bits_offset < length;
    // The first test keeps this subtraction from wrapping below zero.
    return d.image_bytes <= length - d.bits_offset;
}

bool parse(const void* p, size_t length, Layout* out) {
    Layout d;
    if (!parse_header(p, length, &d) || !fits(d, length)) return false;
    *out = d;
    return true;
}

}  // namespace packed_dib
