// WPG 1.0 graphics: the reader takes the last bitmap record of the file with
// the colour map in force there; the writer makes a file of one bitmap.
#include <cstring>

#include "byte_reader.h"
#include "byte_writer.h"
#include "codec.h"
#include "dib.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

constexpr int32_t kWpgHeaderBytes = 16;
constexpr uint8_t kProductWp = 1;
constexpr uint8_t kFileGraphics = 0x16;

enum : uint8_t {
    kBitmap1 = 0x0B,
    kColorMap = 0x0E,
    kStart = 0x0F,
    kEnd = 0x10,
    kBitmap2 = 0x14,
    kStart2 = 0x19,
};

// Record length: one byte; 0xFF then a 16-bit length; or, with the top bit
// of that word set, a 31-bit length in two words (high word first).
int64_t record_length(ByteReader& in) {
    uint32_t n = in.u8();
    if (n != 0xFF) return n;
    n = in.u16le();
    if (!(n & 0x8000)) return n;
    return int64_t(n & 0x7FFF) << 16 | in.u16le();
}

// The colour map in force: the entries that colour-map records have set.
struct Palette {
    RGBQUAD entries[256];
    bool set[256] = {};
};

struct BitmapFound {
    int64_t data_at = -1;  // first byte of the run-length data
    int64_t end = 0;       // end of the record
    int32_t width = 0, height = 0, depth = 0;
    Palette palette;  // the colour map in force at the record
};

// Decodes the run-length data of a bitmap record, delivering each row once.
// Rows are packed as in a DIB, without padding; a run may cross rows. Data
// that ends early leaves the remaining rows blank.
int16_t decode_rows(ByteReader& in, const BitmapFound& b, uint8_t* row, int32_t rb, IMG_ROW_CB row_cb, void* user) {
    const int32_t line = int32_t((int64_t(b.width) * b.depth + 7) / 8);
    int32_t x = 0, y = 0;
    memset(row, 0, size_t(rb));
    auto emit = [&]() {
        row_cb(row, user, y, rb);
        ++y;
        x = 0;
    };
    auto put = [&](uint8_t v) {
        row[x++] = v;
        if (x == line) emit();
    };
    while (y < b.height && in.tell() < b.end) {
        const uint8_t code = in.u8();
        const int count = code & 0x7F;
        if (code & 0x80) {
            // A run of one byte; count 0: a run of 0xFF bytes, counted by the next byte.
            const uint8_t value = count ? in.u8() : 0xFF;
            const int n = count ? count : in.u8();
            if (in.failed()) break;
            for (int i = 0; i < n && y < b.height; ++i) put(value);
        } else if (count) {
            for (int i = 0; i < count && y < b.height; ++i) {
                const uint8_t v = in.u8();
                if (in.failed()) break;
                put(v);
            }
        } else {
            // Repeat the previous scan line: only at the start of a row.
            const int n = in.u8();
            if (in.failed()) break;
            if (x != 0)
                return reject(IMG_ERR_FORMAT, "wpg: a repeat-scan-line code at pixel %d of row %d", int(x), int(y));
            for (int i = 0; i < n && y < b.height; ++i) emit();  // the buffer still holds that line
        }
        if (in.failed()) break;
    }
    if (y < b.height) {
        memset(row, 0, size_t(rb));
        while (y < b.height) emit();
    }
    return 1;
}

}  // namespace

int16_t read_wpg(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "wpg: cannot seek to offset %d", int(offset));
    ByteReader in(s);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "wpg: no memory for the input buffer");
    const int64_t size = stream_size(s);
    const int64_t file_end = size >= 0 ? size : INT64_MAX;

    uint8_t head[kWpgHeaderBytes];
    if (!in.read(head, kWpgHeaderBytes) || head[0] != 0xFF || memcmp(head + 1, "WPC", 3) != 0)
        return reject(IMG_ERR_FORMAT, "wpg: no 16-byte header with the signature FF 'WPC'");
    const uint32_t data_offset = uint32_t(head[4] | head[5] << 8 | head[6] << 16 | uint32_t(head[7]) << 24);
    // Version 2 files have records of another form.
    if (head[10] != 1) return reject(IMG_ERR_UNSUPPORTED, "wpg: version %u", unsigned(head[10]));
    if (data_offset < kWpgHeaderBytes || !in.seek(int64_t(offset) + data_offset))
        return reject(IMG_ERR_FORMAT, "wpg: records at offset %u", unsigned(data_offset));

    Palette current;
    BitmapFound found;
    bool have_bitmap = false;
    // Every record takes at least two bytes, so the walk ends with the data.
    while (in.tell() < file_end && !in.at_end()) {
        const uint8_t type = in.u8();
        const int64_t length = record_length(in);
        if (in.failed()) break;
        const int64_t start = in.tell();
        const int64_t end = start + length;
        if (end > file_end)
            return reject(IMG_ERR_FORMAT, "wpg: record 0x%02X at %lld ends at %lld, past the file's %lld bytes",
                          unsigned(type), (long long)start, (long long)end, (long long)file_end);
        if (type == kEnd) break;
        if (type == kColorMap) {
            const uint32_t first = in.u16le();
            const uint32_t n = in.u16le();
            for (uint32_t i = 0; i < n && in.tell() + 3 <= end && !in.failed(); ++i) {
                const uint8_t r = in.u8(), g = in.u8(), b = in.u8();
                if (first + i < 256) {
                    current.entries[first + i] = RGBQUAD{b, g, r, 0};
                    current.set[first + i] = true;
                }
            }
        } else if (type == kBitmap1 || type == kBitmap2) {
            if (type == kBitmap2) in.skip(10);  // rotation angle, lower-left and upper-right corners
            found.width = in.u16le();
            found.height = in.u16le();
            found.depth = in.u16le();
            in.u16le();  // horizontal and vertical resolution
            in.u16le();
            if (in.failed())
                return reject(IMG_ERR_FORMAT, "wpg: the file ends inside the bitmap record at %lld", (long long)start);
            found.data_at = in.tell();
            found.end = end;
            found.palette = current;
            have_bitmap = true;
        }
        if (!in.seek(end)) break;
    }
    if (!have_bitmap) return reject(IMG_ERR_OPEN, "wpg: no bitmap record");
    if (found.depth != 1 && found.depth != 4 && found.depth != 8)
        return reject(found.depth == 2 ? IMG_ERR_UNSUPPORTED : IMG_ERR_FORMAT, "wpg: bitmap of %d bits a pixel",
                      int(found.depth));
    if (found.width <= 0 || found.height <= 0)
        return reject(IMG_ERR_FORMAT, "wpg: bitmap of %d x %d pixels", int(found.width), int(found.height));

    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!header) return reject(IMG_ERR_MEMORY, "wpg: no memory for the header");
    if (!make_header(*header, found.width, found.height, found.depth))
        return reject(IMG_ERR_MEMORY, "wpg: %d x %d pixels of %d bits is too large", int(found.width),
                      int(found.height), int(found.depth));
    RGBQUAD* table = color_table(header);
    // 1-bit bitmaps are black and white; otherwise the colour map, with the
    // gray ramp for the entries it does not set.
    standard_palette(table, found.depth, PaletteKind::gray);
    if (found.depth > 1)
        for (int i = 0; i < (1 << found.depth); ++i)
            if (found.palette.set[i]) table[i] = found.palette.entries[i];
    if (!in.seek(found.data_at))
        return reject(IMG_ERR_FORMAT, "wpg: cannot seek to the bitmap's rows at %lld", (long long)found.data_at);
    if (int16_t r = header_cb(header, user); r < 0) return r;

    const int32_t rb = row_bytes(found.width, found.depth);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    if (!row) return reject(IMG_ERR_MEMORY, "wpg: no memory for a row of %d bytes", int(rb));
    return decode_rows(in, found, row, rb, row_cb, user);
}

namespace {

// WPG run-length coding of one scan line: runs of one byte (2 to 127) and
// literal groups (1 to 127 bytes).
void encode_line(ByteWriter& out, const uint8_t* p, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        int32_t run = 1;
        while (i + run < n && run < 127 && p[i + run] == p[i]) ++run;
        if (run >= 3) {
            out.u8(uint8_t(0x80 | run));
            out.u8(p[i]);
            i += run;
            continue;
        }
        int32_t lit = 0;
        while (i + lit < n && lit < 127) {
            if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
            ++lit;
        }
        out.u8(uint8_t(lit));
        out.write(p + i, lit);
        i += lit;
    }
}

void write_length(ByteWriter& out, uint32_t n) {
    if (n < 0xFF) {
        out.u8(uint8_t(n));
    } else if (n < 0x8000) {
        out.u8(0xFF);
        out.u16le(uint16_t(n));
    } else {
        out.u8(0xFF);
        out.u16le(uint16_t(0x8000 | (n >> 16)));
        out.u16le(uint16_t(n));
    }
}

}  // namespace

int16_t write_wpg(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t width = h->biWidth, height = h->biHeight, bits = h->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8)
        return reject(IMG_ERR_UNSUPPORTED, "wpg: cannot write %d-bit pictures", int(bits));
    if (width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "wpg: %d x %d pixels: WPG holds at most 65535 a side", width, height);
    const int32_t rb = row_bytes(width, bits);
    const int32_t line = int32_t((int64_t(width) * bits + 7) / 8);
    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    auto* prev = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    if (!row || !prev || !out.ok()) return reject(IMG_ERR_MEMORY, "wpg: no memory for two rows of %d bytes", int(rb));

    const uint8_t head[kWpgHeaderBytes] = {
        0xFF, 'W', 'P', 'C', kWpgHeaderBytes, 0, 0, 0, kProductWp, kFileGraphics, 1, 0, 0, 0, 0, 0};
    out.write(head, kWpgHeaderBytes);

    out.u8(kStart);  // version, flags, picture size in 1200ths of an inch
    write_length(out, 6);
    out.u8(1);
    out.u8(0);
    out.u16le(9600);
    out.u16le(13200);
    out.u8(kStart2);
    write_length(out, 0);

    // Colour map. A 1-bit bitmap is black and white to readers, so its map
    // is black, white and its bits are inverted when the image's first entry
    // is the light one: the file shows the image's picture either way.
    const RGBQUAD* table = color_table(h);
    const int colors = 1 << bits;
    const bool invert = bits == 1 && luminance(table[0]) > luminance(table[1]);
    out.u8(kColorMap);
    write_length(out, uint32_t(4 + 3 * colors));
    out.u16le(0);
    out.u16le(uint16_t(colors));
    for (int i = 0; i < colors; ++i) {
        if (bits == 1) {
            const uint8_t v = i ? 255 : 0;
            out.u8(v);
            out.u8(v);
            out.u8(v);
        } else {
            out.u8(table[i].rgbRed);
            out.u8(table[i].rgbGreen);
            out.u8(table[i].rgbBlue);
        }
    }

    // Bitmap record: its length is known only at the end, so it takes the
    // long form and is filled in then. The frame is 16 WPG units a pixel,
    // fewer when that would not fit the 16-bit coordinates.
    const int32_t larger = width > height ? width : height;
    const int32_t unit = larger * 16 <= 0xFFFF ? 16 : (0xFFFF / larger > 0 ? 0xFFFF / larger : 1);
    out.u8(kBitmap2);
    out.u8(0xFF);
    const int64_t length_at = out.tell();
    out.u32le(0);
    const int64_t data_start = out.tell();
    out.u16le(0);  // rotation
    out.u16le(0);  // lower left
    out.u16le(0);
    out.u16le(uint16_t(width * unit));  // upper right
    out.u16le(uint16_t(height * unit));
    out.u16le(uint16_t(width));
    out.u16le(uint16_t(height));
    out.u16le(uint16_t(bits));
    out.u16le(9600);
    out.u16le(13200);

    // Rows top-down; a row equal to the one before it is counted into a
    // repeat-scan-line code instead of being coded again.
    int repeats = 0;
    for (int32_t i = 0; i < height && out.ok(); ++i) {
        fetch(user, row, height - 1 - i, rb);
        if (invert)
            for (int32_t k = 0; k < line; ++k) row[k] = uint8_t(~row[k]);
        if (bits == 1 && (width & 7)) row[line - 1] &= uint8_t(0xFF << (8 - (width & 7)));
        if (i > 0 && memcmp(row, prev, size_t(line)) == 0) {
            if (++repeats == 255) {
                out.u8(0);
                out.u8(255);
                repeats = 0;
            }
            continue;
        }
        if (repeats) {
            out.u8(0);
            out.u8(uint8_t(repeats));
            repeats = 0;
        }
        encode_line(out, row, line);
        memcpy(prev, row, size_t(line));
    }
    if (repeats) {
        out.u8(0);
        out.u8(uint8_t(repeats));
    }
    const int64_t length = out.tell() - data_start;
    if (length > 0x7FFFFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "wpg: %lld bytes of bitmap data, more than a WPG record holds",
                      (long long)length);
    out.patch_u32le(length_at, uint32_t(0x8000 | (length >> 16)) | uint32_t(length & 0xFFFF) << 16);

    out.u8(kEnd);
    write_length(out, 0);
    return out.finish("wpg");
}

}  // namespace velmrn
