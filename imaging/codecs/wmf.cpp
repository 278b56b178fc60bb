// Windows metafiles: the reader takes the raster content (the bitmap of the
// first record that carries one; vector records are never drawn), the writer
// makes a placeable metafile holding one StretchDIB record.
#include <cstring>

#include "bmp_dib.h"
#include "byte_reader.h"
#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr int32_t kPlaceableBytes = 22;
constexpr int32_t kRecordHeaderBytes = 6;  // size in words (32 bits), function (16 bits)
constexpr uint32_t kSrcCopy = 0x00CC0020;

enum : uint16_t {
    META_EOF = 0x0000,
    META_SETMAPMODE = 0x0103,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_BITBLT = 0x0922,
    META_DIBBITBLT = 0x0940,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};
constexpr uint16_t kAnisotropic = 8;  // MM_ANISOTROPIC
constexpr uint16_t kDibRgbColors = 0;

// Where a bitmap-carrying record keeps its bitmap: the bytes of parameters
// before it, and whether the bitmap is a DIB or a device-dependent bitmap.
struct BitmapRecord {
    uint16_t function;
    int32_t params_before;  // bytes of parameters before the bitmap
    int32_t usage_at;       // offset of the colour-usage word in the parameters, or -1
    bool device_dependent;  // META_BITBLT: a Windows 2.x bitmap, not a DIB
};

constexpr BitmapRecord kBitmapRecords[] = {
    {META_DIBBITBLT, 16, -1, false},      // rop, ySrc, xSrc, height, width, yDst, xDst
    {META_DIBSTRETCHBLT, 20, -1, false},  // rop, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst
    {META_SETDIBTODEV, 18, 0, false},     // usage, scans, start scan, ySrc, xSrc, h, w, yDst, xDst
    {META_STRETCHDIB, 22, 4, false},      // rop, usage, srcH, srcW, ySrc, xSrc, dstH, dstW, yDst, xDst
    {META_BITBLT, 16, -1, true},          // rop, ySrc, xSrc, height, width, yDst, xDst
};

const BitmapRecord* bitmap_record(uint16_t function, int64_t record_bytes) {
    for (const auto& r : kBitmapRecords) {
        if (r.function != function) continue;
        // The blit records have a form without a bitmap (a pattern blit),
        // whose size in words is the function's high byte plus 3.
        if (!(function == META_SETDIBTODEV || function == META_STRETCHDIB) &&
            record_bytes == int64_t((function >> 8) + 3) * 2)
            return nullptr;
        return &r;
    }
    return nullptr;
}

// A Windows 2.x device-dependent bitmap (META_BITBLT): type, size, bytes per
// row, planes and bits per pixel, then rows top-down, each padded to a whole
// number of 16-bit words. Some writers keep the structure's 4-byte bits
// pointer (meaningless on disk) before the rows: the record's size tells.
// Only monochrome bitmaps have colours without a device; others are refused.
int16_t read_device_bitmap(ByteReader& in, int64_t end, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb) {
    in.u16le();  // bmType
    const int32_t width = in.s16le();
    const int32_t height = in.s16le();
    const int32_t width_bytes = in.u16le();
    const int planes = in.u8();
    const int bits = in.u8();
    if (in.failed()) return reject(IMG_ERR_FORMAT, "wmf: the file ends inside a device bitmap's header");
    if (planes != 1 || bits != 1)
        return reject(IMG_ERR_UNSUPPORTED, "wmf: a device bitmap of %d planes of %d bits", planes, bits);
    if (width <= 0 || height <= 0 || width_bytes < (width + 7) / 8)
        return reject(IMG_ERR_FORMAT, "wmf: a device bitmap of %d x %d pixels in rows of %d bytes", int(width),
                      int(height), int(width_bytes));
    const int64_t rows_bytes = int64_t(width_bytes) * height;
    if (end - in.tell() >= rows_bytes + 4) in.skip(4);
    if (in.tell() + rows_bytes > end)
        return reject(IMG_ERR_FORMAT, "wmf: %lld bytes of rows at %lld pass the record's end at %lld",
                      (long long)rows_bytes, (long long)in.tell(), (long long)end);

    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!header) return reject(IMG_ERR_MEMORY, "wmf: no memory for the header");
    if (!make_header(*header, width, height, 1))
        return reject(IMG_ERR_MEMORY, "wmf: %d x %d pixels is too large", int(width), int(height));
    RGBQUAD* table = color_table(header);
    table[0] = RGBQUAD{0, 0, 0, 0};  // a monochrome device bitmap: 0 black, 1 white
    table[1] = RGBQUAD{255, 255, 255, 0};
    if (int16_t r = header_cb(header, user); r < 0) return r;

    const int32_t rb = row_bytes(width, 1);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb > width_bytes ? rb : width_bytes), 1));
    if (!row) return reject(IMG_ERR_MEMORY, "wmf: no memory for a row of %d bytes", int(rb));
    for (int32_t y = 0; y < height; ++y) {
        memset(row, 0, size_t(rb));
        if (!in.read(row, width_bytes)) return reject(IMG_ERR_FORMAT, "wmf: the file ends inside row %d", int(y));
        row_cb(row, user, y, rb);
    }
    return 1;
}

}  // namespace

int16_t read_wmf(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "wmf: cannot seek to offset %d", int(offset));
    ByteReader in(s);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "wmf: no memory for the input buffer");
    const int64_t size = stream_size(s);
    const int64_t file_end = size >= 0 ? size : INT64_MAX;

    if (in.u32le() == kPlaceableKey)
        in.skip(kPlaceableBytes - 4);
    else
        in.seek(offset);
    // The metafile header: type (1 memory, 2 disk), header size in words,
    // version, file size, object count, largest record, parameter count.
    const uint16_t type = in.u16le();
    const uint16_t header_words = in.u16le();
    if (in.failed() || (type != 1 && type != 2) || header_words < 9)
        return reject(IMG_ERR_FORMAT, "wmf: metafile header of type %u and %u words", unsigned(type),
                      unsigned(header_words));
    if (!in.skip(int64_t(header_words) * 2 - 4))
        return reject(IMG_ERR_FORMAT, "wmf: the file ends inside the metafile header of %u words",
                      unsigned(header_words));

    // Records, walked by their sizes. Each takes at least its 6-byte header,
    // so the walk ends at the end of the data.
    for (;;) {
        const int64_t at = in.tell();
        if (at >= file_end || in.at_end())
            return reject(IMG_ERR_UNSUPPORTED, "wmf: the records end at %lld without a bitmap", (long long)at);
        const uint32_t words = in.u32le();
        const uint16_t function = in.u16le();
        if (in.failed())
            return reject(IMG_ERR_FORMAT, "wmf: the file ends inside the record header at %lld", (long long)at);
        if (function == META_EOF)
            return reject(IMG_ERR_UNSUPPORTED, "wmf: the end record at %lld comes before any bitmap", (long long)at);
        const int64_t bytes = int64_t(words) * 2;
        if (bytes < kRecordHeaderBytes)
            return reject(IMG_ERR_FORMAT, "wmf: record 0x%04X at %lld of %u words", unsigned(function), (long long)at,
                          unsigned(words));
        const int64_t record_end = at + bytes;
        if (record_end > file_end)
            return reject(IMG_ERR_FORMAT, "wmf: record 0x%04X at %lld ends at %lld, past the file's %lld bytes",
                          unsigned(function), (long long)at, (long long)record_end, (long long)file_end);
        if (const BitmapRecord* r = bitmap_record(function, bytes)) {
            if (bytes < kRecordHeaderBytes + r->params_before)
                return reject(IMG_ERR_FORMAT, "wmf: bitmap record 0x%04X at %lld of %lld bytes is too short",
                              unsigned(function), (long long)at, (long long)bytes);
            // The whole record must be there before anything is delivered
            // (a stream of unknown length shows its end only to a read).
            const bool whole = in.seek(record_end - 1);
            in.u8();
            if (!whole || in.failed())
                return reject(IMG_ERR_FORMAT, "wmf: the data end before the bitmap record at %lld ends at %lld",
                              (long long)at, (long long)record_end);
            in.seek(at + kRecordHeaderBytes);
            if (r->usage_at >= 0) {
                in.skip(r->usage_at);
                // Colours as indices into the metafile's palette, which is
                // not played: no colours to give the image.
                if (in.u16le() != kDibRgbColors)
                    return reject(IMG_ERR_UNSUPPORTED, "wmf: the bitmap at %lld takes its colours from the palette",
                                  (long long)at);
            }
            in.seek(at + kRecordHeaderBytes + r->params_before);
            if (in.failed())
                return reject(IMG_ERR_FORMAT, "wmf: the bitmap record at %lld cannot be read", (long long)at);
            if (r->device_dependent) return read_device_bitmap(in, record_end, header_cb, user, row_cb);
            return read_packed_dib(in, record_end, header_cb, user, row_cb);
        }
        if (!in.seek(record_end))
            return reject(IMG_ERR_FORMAT, "wmf: cannot seek to the record end at %lld", (long long)record_end);
    }
}

int16_t write_wmf(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t width = h->biWidth, height = h->biHeight, bits = h->biBitCount;
    if (!supported_depth(bits)) return reject(IMG_ERR_UNSUPPORTED, "wmf: cannot write %d-bit pictures", int(bits));
    // The placeable header and the records keep sizes in 16-bit coordinates.
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF)
        return reject(IMG_ERR_UNSUPPORTED, "wmf: %d x %d pixels: a metafile holds at most 32767 a side", width, height);
    const int32_t rb = row_bytes(width, bits);
    const int32_t table = color_table_bytes(bits);
    const uint64_t dib = uint64_t(kHeaderBytes) + uint64_t(table) + uint64_t(rb) * uint64_t(height);
    const uint64_t stretch_words = (kRecordHeaderBytes + 22 + dib) / 2;
    const uint64_t total_words = 9 + 5 + 5 + 4 + stretch_words + 3;
    if (total_words > UINT32_MAX)
        return reject(IMG_ERR_UNSUPPORTED, "wmf: a bitmap of %llu bytes is more than a metafile holds",
                      (unsigned long long)dib);

    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    if (!row || !out.ok()) return reject(IMG_ERR_MEMORY, "wmf: no memory for a row of %d bytes", int(rb));

    // Placeable header: key, handle, bounding box, units per inch, reserved,
    // and the checksum (exclusive or of the ten words before it).
    const uint16_t words[10] = {
        uint16_t(kPlaceableKey), uint16_t(kPlaceableKey >> 16), 0, 0, 0, uint16_t(width), uint16_t(height), 907, 0, 0};
    uint16_t checksum = 0;
    for (uint16_t w : words) {
        out.u16le(w);
        checksum ^= w;
    }
    out.u16le(checksum);

    out.u16le(1);  // memory metafile
    out.u16le(9);  // header words
    out.u16le(0x0300);
    out.u32le(uint32_t(total_words));
    out.u16le(0);                        // objects
    out.u32le(uint32_t(stretch_words));  // the largest record
    out.u16le(0);

    out.u32le(5);
    out.u16le(META_SETWINDOWORG);
    out.u16le(0);  // y
    out.u16le(0);  // x
    out.u32le(5);
    out.u16le(META_SETWINDOWEXT);
    out.u16le(uint16_t(height));
    out.u16le(uint16_t(width));
    out.u32le(4);
    out.u16le(META_SETMAPMODE);
    out.u16le(kAnisotropic);

    out.u32le(uint32_t(stretch_words));
    out.u16le(META_STRETCHDIB);
    out.u32le(kSrcCopy);
    out.u16le(kDibRgbColors);
    for (int pass = 0; pass < 2; ++pass) {  // source, then destination rectangle
        out.u16le(uint16_t(height));
        out.u16le(uint16_t(width));
        out.u16le(0);  // y
        out.u16le(0);  // x
    }
    BITMAPINFOHEADER info = *h;
    info.biSize = kHeaderBytes;
    info.biCompression = BI_RGB;
    info.biSizeImage = DWORD(uint64_t(rb) * uint64_t(height));
    info.biClrUsed = 0;
    info.biXPelsPerMeter = ppm_of_dpi(h->biXPelsPerMeter);
    info.biYPelsPerMeter = ppm_of_dpi(h->biYPelsPerMeter);
    out.write(&info, kHeaderBytes);
    out.write(color_table(h), table);
    for (int32_t i = 0; i < height && out.ok(); ++i) {
        fetch(user, row, i, rb);
        out.write(row, rb);
    }

    out.u32le(3);
    out.u16le(META_EOF);
    return out.finish("wmf");
}

}  // namespace velmrn
