// Windows and OS/2 bitmaps: the reader (every header size in use, 1 to 32
// bits, RLE4 and RLE8) and the writers of plain and run-length BMP files.
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "bmp_dib.h"
#include "byte_writer.h"
#include "codec.h"
#include "dib.h"
#include "image_table.h"
#include "picture_limit.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

// What a BMP file declares, whatever its header form.
struct BmpInfo {
    uint32_t off_bits = 0;
    uint32_t header_size = 0;
    int32_t width = 0, height = 0;
    bool top_down = false;
    int32_t bits = 0;
    uint32_t compression = BI_RGB;
    uint32_t colors_used = 0;
    int32_t xppm = 0, yppm = 0;
    uint32_t masks[3] = {0, 0, 0};  // red, green, blue for BI_BITFIELDS
    bool core = false;              // 12-byte OS/2 1.x header: 3-byte colour entries
};

struct Channel {
    uint32_t mask;
    int shift;
    int width;
};

Channel channel_of(uint32_t mask) {
    Channel c{mask, 0, 0};
    if (!mask) return c;
    while (!((mask >> c.shift) & 1)) ++c.shift;
    while (c.shift + c.width < 32 && ((mask >> (c.shift + c.width)) & 1)) ++c.width;
    return c;
}

// Scales an n-bit channel value to 0..255 exactly, v x 255 / max, so that
// every channel's maximum is 255 whatever its width and place (a 4-bit
// channel shifted left would top out at 240).
uint8_t widen(uint32_t v, int width) {
    if (width <= 0) return 0;
    const uint64_t max = (uint64_t(1) << width) - 1;
    return uint8_t(uint64_t(v) * 255 / max);
}

// The header of the bitmap itself, from biSize on (a BMP file's header
// follows the 14-byte file header; a packed DIB starts with it).
int16_t read_dib_info(ByteReader& in, BmpInfo& b) {
    b.header_size = in.u32le();
    if (in.failed()) return reject(IMG_ERR_FORMAT, "bmp: the file ends before the bitmap header");
    if (b.header_size == 12) {
        b.core = true;
        b.width = in.u16le();
        b.height = in.s16le();
        in.u16le();
        b.bits = in.u16le();
    } else if (b.header_size >= 16 && b.header_size <= 4096) {
        // 40-byte Windows headers and their longer successors (52, 56, 108,
        // 124 bytes) and OS/2 2.x headers (16 to 64 bytes) share the first
        // fields; fields beyond a short header are taken as zero.
        uint8_t h[124] = {};
        uint32_t take = b.header_size - 4 < sizeof h ? b.header_size - 4 : uint32_t(sizeof h);
        if (!in.read(h, int32_t(take)))
            return reject(IMG_ERR_FORMAT, "bmp: the file ends inside the %u-byte bitmap header",
                          unsigned(b.header_size));
        in.skip(int64_t(b.header_size - 4) - take);
        auto u16 = [&](int at) { return uint32_t(h[at] | (h[at + 1] << 8)); };
        auto u32 = [&](int at) { return u16(at) | (u16(at + 2) << 16); };
        b.width = int32_t(u32(0));
        b.height = int32_t(u32(4));
        b.bits = int32_t(u16(10));
        b.compression = u32(12);
        b.xppm = int32_t(u32(20));
        b.yppm = int32_t(u32(24));
        b.colors_used = u32(28);
        if (b.header_size >= 52) {
            b.masks[0] = u32(36);
            b.masks[1] = u32(40);
            b.masks[2] = u32(44);
        }
        // OS/2 2.x reuses compression 3 and 4 for Huffman and 24-bit RLE.
        if (b.header_size == 64 && b.compression >= 3)
            return reject(IMG_ERR_UNSUPPORTED, "bmp: OS/2 compression %u", unsigned(b.compression));
    } else {
        return reject(IMG_ERR_FORMAT, "bmp: bitmap header of %u bytes", unsigned(b.header_size));
    }
    if (in.failed()) return reject(IMG_ERR_FORMAT, "bmp: the file ends inside the bitmap header");
    if (b.height < 0) {
        if (b.height == INT32_MIN) return reject(IMG_ERR_FORMAT, "bmp: height %d", int(b.height));
        b.top_down = true;
        b.height = -b.height;
    }
    if (b.width <= 0 || b.height <= 0)
        return reject(IMG_ERR_FORMAT, "bmp: picture of %d x %d pixels", int(b.width), int(b.height));
    switch (b.compression) {
    case BI_RGB:
        if (b.bits != 1 && b.bits != 2 && b.bits != 4 && b.bits != 8 && b.bits != 16 && b.bits != 24 && b.bits != 32)
            return reject(IMG_ERR_UNSUPPORTED, "bmp: %d bits per pixel", int(b.bits));
        break;
    case BI_RLE8:
    case BI_RLE4:
        if (b.bits != (b.compression == BI_RLE8 ? 8 : 4) || b.top_down)
            return reject(IMG_ERR_FORMAT, "bmp: RLE%d data for a %d-bit %s picture", b.compression == BI_RLE8 ? 8 : 4,
                          int(b.bits), b.top_down ? "top-down" : "bottom-up");
        break;
    case BI_BITFIELDS:
        if (b.bits != 16 && b.bits != 32)
            return reject(IMG_ERR_FORMAT, "bmp: bit fields of %d-bit pixels", int(b.bits));
        if (b.header_size == 40) {
            b.masks[0] = in.u32le();
            b.masks[1] = in.u32le();
            b.masks[2] = in.u32le();
        }
        break;
    default:  // JPEG, PNG and other embedded codings
        return reject(IMG_ERR_UNSUPPORTED, "bmp: compression %u", unsigned(b.compression));
    }
    if (b.compression == BI_RGB && b.bits == 16) {
        b.masks[0] = 0x7C00;
        b.masks[1] = 0x03E0;
        b.masks[2] = 0x001F;
    } else if (b.compression == BI_RGB && b.bits == 32) {
        b.masks[0] = 0x00FF0000;
        b.masks[1] = 0x0000FF00;
        b.masks[2] = 0x000000FF;
    }
    return in.failed() ? reject(IMG_ERR_FORMAT, "bmp: the file ends inside the bit-field masks") : 0;
}

int16_t read_info(ByteReader& in, BmpInfo& b) {
    if (const uint16_t magic = in.u16le(); magic != 0x4D42)
        return reject(IMG_ERR_FORMAT, "bmp: signature 0x%04X, not BM", unsigned(magic));
    in.u32le();  // bfSize: often wrong in real files, never needed
    in.u32le();
    b.off_bits = in.u32le();
    if (in.failed()) return reject(IMG_ERR_FORMAT, "bmp: the file ends inside the 14-byte file header");
    return read_dib_info(in, b);
}

// Decodes RLE8 or RLE4 data row by row from the bottom, delivering each row
// once; pixels that deltas skip or that the data never reach stay index 0.
// Codes that would reach `end` (the end of the bitmap's container) are not
// read: the data ends there.
int16_t decode_rle(ByteReader& in, const BmpInfo& b, int64_t end, uint8_t* row, int32_t rb, IMG_ROW_CB row_cb,
                   void* user) {
    const bool four = b.bits == 4;
    int32_t x = 0, y = 0;  // y counts rows from the bottom
    memset(row, 0, size_t(rb));
    auto put = [&](uint8_t v) {
        if (x < b.width) {
            if (four)
                row[x >> 1] |= (x & 1) ? (v & 0x0F) : uint8_t(v << 4);
            else
                row[x] = v;
        }
        ++x;
    };
    auto next_row = [&]() {
        row_cb(row, user, b.height - 1 - y, rb);
        memset(row, 0, size_t(rb));
        ++y;
        x = 0;
    };
    while (y < b.height) {
        if (in.tell() + 2 > end) break;
        uint8_t count = in.u8();
        uint8_t value = in.u8();
        if (in.failed()) break;
        if (count > 0) {
            for (int i = 0; i < count; ++i) put(four ? uint8_t((i & 1) ? (value & 0x0F) : (value >> 4)) : value);
            continue;
        }
        if (value == 0) {  // end of line
            next_row();
        } else if (value == 1) {  // end of bitmap
            break;
        } else if (value == 2) {  // delta
            if (in.tell() + 2 > end) break;
            uint8_t dx = in.u8(), dy = in.u8();
            if (in.failed()) break;
            int32_t nx = x + dx;
            for (int i = 0; i < dy && y < b.height; ++i) {
                next_row();
            }
            x = nx;
        } else {  // absolute run of `value` pixels, padded to a whole word
            int32_t n = value;
            int32_t bytes = four ? (n + 1) / 2 : n;
            if (in.tell() + bytes + (bytes & 1) > end) break;
            uint8_t pair = 0;
            for (int32_t i = 0; i < n; ++i) {
                if (!four) {
                    put(in.u8());
                    continue;
                }
                if (!(i & 1)) pair = in.u8();
                put((i & 1) ? (pair & 0x0F) : uint8_t(pair >> 4));
            }
            if (bytes & 1) in.u8();
            if (in.failed()) break;
        }
    }
    // Rows the data never reached are delivered blank.
    while (y < b.height) next_row();
    return 1;
}

// Where the rows of a bitmap lie and what bounds it.
struct DibPlacement {
    int64_t rows_at;  // stream position of the first row; -1: right after the colour table
    bool packed;      // a packed DIB: an optional table of a 16- to 32-bit bitmap precedes the rows
    int64_t end;      // stream position where the bitmap's container ends
    int64_t size;     // the stream's size when known (-1 not), against bombs
};

// Where a bitmap's rows lie once its header and colour table are read.
struct DibRows {
    int64_t at;       // stream position of the first row in the file
    int64_t file_rb;  // bytes of a row in the file
};

// Reads the colour table that follows the header into `header` (room for
// kMaxHeaderAndColors bytes, the header in the library's form) and finds the
// rows, with every check made before anything is allocated for the pixels.
int16_t dib_header(ByteReader& in, const BmpInfo& b, const DibPlacement& at, BITMAPINFOHEADER* header, DibRows* rows) {
    // 2-bit pictures (Windows CE) are read as 4 bits.
    const int32_t out_bits = b.bits > 8 ? 24 : b.bits == 2 ? 4 : b.bits;
    if (!make_header(*header, b.width, b.height, out_bits))
        return reject(IMG_ERR_MEMORY, "bmp: %d x %d pixels of %d bits is too large", int(b.width), int(b.height),
                      int(out_bits));
    header->biXPelsPerMeter = dpi_of_ppm(b.xppm);
    header->biYPelsPerMeter = dpi_of_ppm(b.yppm);
    RGBQUAD* table = color_table(header);
    if (out_bits <= 8) {
        // The file's table as it stands: a short table (biClrUsed) gives only
        // its own entries; the rest stay black rather than taking pixel bytes.
        const uint32_t full = 1u << out_bits, stored = 1u << b.bits;
        uint32_t n = (!b.core && b.colors_used > 0 && b.colors_used < stored) ? b.colors_used : stored;
        memset(table, 0, size_t(full) * 4);
        if (in.tell() + int64_t(n) * (b.core ? 3 : 4) > at.end)
            return reject(IMG_ERR_FORMAT, "bmp: the colour table of %u entries at %lld passes the bitmap's end at %lld",
                          unsigned(n), (long long)in.tell(), (long long)at.end);
        for (uint32_t i = 0; i < n; ++i) {
            table[i].rgbBlue = in.u8();
            table[i].rgbGreen = in.u8();
            table[i].rgbRed = in.u8();
            if (!b.core) in.u8();
        }
        if (in.failed()) return reject(IMG_ERR_FORMAT, "bmp: the file ends inside the colour table of %u entries", n);
    } else if (at.packed && !b.core && b.colors_used > 0) {
        // A palette offered for display on palette devices; not part of the pixels.
        if (b.colors_used > 0x10000 || !in.skip(int64_t(b.colors_used) * 4))
            return reject(IMG_ERR_FORMAT, "bmp: a display palette of %u entries passes the data's end",
                          unsigned(b.colors_used));
    }
    const int64_t rows_at = at.rows_at >= 0 ? at.rows_at : in.tell();
    if (rows_at > at.end || !in.seek(rows_at))
        return reject(IMG_ERR_FORMAT, "bmp: the rows at %lld lie past the data's end", (long long)rows_at);
    const bool rle = b.compression == BI_RLE8 || b.compression == BI_RLE4;
    const int64_t file_rb = ((int64_t(b.width) * b.bits + 31) / 32) * 4;
    if (file_rb > INT32_MAX / 2)
        return reject(IMG_ERR_MEMORY, "bmp: rows of %lld bytes are too long", (long long)file_rb);
    if (!rle && rows_at + file_rb * b.height > at.end)
        return reject(IMG_ERR_FORMAT, "bmp: %d rows of %lld bytes from %lld pass the bitmap's end at %lld",
                      int(b.height), (long long)file_rb, (long long)rows_at, (long long)at.end);
    if (!rle)
        if (int16_t r =
                check_uncompressed("bmp", b.width, b.height, file_rb * b.height, at.size < 0 ? -1 : at.size - rows_at);
            r < 0)
            return r;
    *rows = DibRows{rows_at, file_rb};
    return 0;
}

// Reads the colour table that follows the header, then delivers the image.
int16_t deliver_dib(ByteReader& in, const BmpInfo& b, const DibPlacement& at, IMG_HEADER_CB header_cb, void* user,
                    IMG_ROW_CB row_cb) {
    // Header with its full colour table, built in a scratch block that stays
    // in place until the last row is stored.
    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!header) return reject(IMG_ERR_MEMORY, "bmp: no memory for the header");
    DibRows rows;
    if (int16_t r = dib_header(in, b, at, header, &rows); r < 0) return r;
    const int32_t out_bits = header->biBitCount;
    const int64_t file_rb = rows.file_rb;
    const bool rle = b.compression == BI_RLE8 || b.compression == BI_RLE4;

    note_file_depth(b.bits);
    if (int16_t r = header_cb(header, user); r < 0) return r;

    const int32_t rb = row_bytes(b.width, out_bits);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 8));
    if (!row) return reject(IMG_ERR_MEMORY, "bmp: no memory for a row of %d bytes", int(rb));
    if (rle) return decode_rle(in, b, at.end, row, rb, row_cb, user);

    // 16- and 32-bit rows are read whole, then widened to 24 bits.
    uint8_t* raw = row;
    if (b.bits == 2 || b.bits == 16 || b.bits == 32) {
        raw = static_cast<uint8_t*>(scratch_alloc_n(uint64_t(file_rb), 1));
        if (!raw) return reject(IMG_ERR_MEMORY, "bmp: no memory for a file row of %lld bytes", (long long)file_rb);
    }
    const Channel ch[3] = {channel_of(b.masks[0]), channel_of(b.masks[1]), channel_of(b.masks[2])};
    bool truncated = false;
    for (int32_t i = 0; i < b.height; ++i) {
        const int32_t picture_row = b.top_down ? i : b.height - 1 - i;
        if (truncated) {
            memset(row, 0, size_t(rb));
        } else if (b.bits <= 24) {
            if (b.bits == 2) {
                truncated = !in.read(raw, int32_t(file_rb));
                memset(row, 0, size_t(rb));
                for (int32_t x = 0; x < b.width; ++x) {
                    const uint8_t v = (raw[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                    row[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
                }
            } else if (b.bits == 16) {
                truncated = !in.read(raw, int32_t(file_rb));
                for (int32_t x = 0; x < b.width; ++x) {
                    uint32_t px = uint32_t(raw[size_t(x) * 2] | (raw[size_t(x) * 2 + 1] << 8));
                    for (int c = 0; c < 3; ++c)
                        row[3 * x + 2 - c] = widen((px & ch[c].mask) >> ch[c].shift, ch[c].width);
                }
            } else if (uint8_t* dib_row = file_rb == rb ? stored_row_target(row_cb, picture_row, rb) : nullptr) {
                truncated = !in.read(dib_row, int32_t(file_rb));  // the file's row is the DIB's row
                continue;
            } else {
                truncated = !in.read(row, int32_t(file_rb));
            }
        } else {
            truncated = !in.read(raw, int32_t(file_rb));
            for (int32_t x = 0; x < b.width; ++x) {
                const uint8_t* p = raw + size_t(x) * 4;
                uint32_t px = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
                for (int c = 0; c < 3; ++c) row[3 * x + 2 - c] = widen((px & ch[c].mask) >> ch[c].shift, ch[c].width);
            }
        }
        row_cb(row, user, picture_row, rb);
    }
    return 1;
}

}  // namespace

int16_t read_bmp(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "bmp: cannot seek to offset %d", int(offset));
    ByteReader in(s);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "bmp: no memory for the input buffer");
    BmpInfo b;
    if (int16_t r = read_info(in, b); r < 0) return r;
    // Rows start at bfOffBits from the start of the file, unless that points
    // inside the headers (a broken writer); then right after the table.
    DibPlacement at{-1, false, INT64_MAX, stream_size(s)};
    if (b.off_bits >= 14 + b.header_size) at.rows_at = int64_t(offset) + b.off_bits;
    return deliver_dib(in, b, at, header_cb, user, row_cb);
}

int16_t read_packed_dib(ByteReader& in, int64_t end, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb) {
    BmpInfo b;
    if (int16_t r = read_dib_info(in, b); r < 0) return r;
    if (in.tell() > end)
        return reject(IMG_ERR_FORMAT, "bmp: the bitmap header ends at %lld, past the data's end at %lld",
                      (long long)in.tell(), (long long)end);
    return deliver_dib(in, b, DibPlacement{-1, true, end, -1}, header_cb, user, row_cb);
}

int16_t bmp_row_layout(int16_t s, BITMAPINFOHEADER* header, int64_t* bottom_row, int64_t* step) {
    if (stream_seek(s, 0, 0) < 0) return 1;
    ByteReader in(s);
    BmpInfo b;
    if (in.failed() || read_info(in, b) < 0) return 1;
    // Rows that are the DIB's rows byte for byte; the others are decoded or
    // widened by the reader.
    if (b.compression != BI_RGB || !supported_depth(b.bits)) return 1;
    DibPlacement at{-1, false, INT64_MAX, stream_size(s)};
    if (b.off_bits >= 14 + b.header_size) at.rows_at = b.off_bits;
    DibRows rows;
    if (dib_header(in, b, at, header, &rows) < 0) return 1;
    // A file that ends before its last row is left to the reader, which
    // makes its missing rows black.
    if (at.size < rows.at + rows.file_rb * b.height) return 1;
    *bottom_row = b.top_down ? rows.at + rows.file_rb * (b.height - 1) : rows.at;
    *step = b.top_down ? -rows.file_rb : rows.file_rb;
    return 0;
}

namespace {

void file_header(ByteWriter& out, const BITMAPINFOHEADER* h, uint32_t image_bytes, uint32_t compression) {
    const uint32_t table = uint32_t(color_table_bytes(h->biBitCount));
    out.u16le(0x4D42);
    out.u32le(image_bytes + 54 + table);
    out.u32le(0);
    out.u32le(54 + table);
    BITMAPINFOHEADER info = *h;
    info.biSize = kHeaderBytes;
    info.biCompression = compression;
    info.biSizeImage = image_bytes;
    info.biClrUsed = 0;
    info.biXPelsPerMeter = ppm_of_dpi(h->biXPelsPerMeter);
    info.biYPelsPerMeter = ppm_of_dpi(h->biYPelsPerMeter);
    out.write(&info, kHeaderBytes);
    out.write(color_table(h), int32_t(table));
}

// Encodes one row of 8-bit pixels (or 4-bit pixels, one per byte in px).
void encode_rle_row(ByteWriter& out, const uint8_t* px, int32_t w, bool four) {
    const int32_t max_run = four ? 254 : 255;
    int32_t i = 0;
    while (i < w) {
        int32_t run = 1;
        while (i + run < w && run < max_run && px[i + run] == px[i]) ++run;
        if (run >= 3 || w - i < 3) {
            // An encoded run (a run of one or two at the row's end is encoded too).
            out.u8(uint8_t(run));
            out.u8(four ? uint8_t(px[i] << 4 | px[i]) : px[i]);
            i += run;
            continue;
        }
        // An absolute run: up to the next run of three or more equal pixels.
        int32_t n = 0;
        while (i + n < w && n < max_run) {
            if (i + n + 2 < w && px[i + n] == px[i + n + 1] && px[i + n] == px[i + n + 2]) break;
            ++n;
        }
        if (n < 3) {
            for (int32_t k = 0; k < n; ++k) {
                out.u8(1);
                out.u8(four ? uint8_t(px[i + k] << 4 | px[i + k]) : px[i + k]);
            }
            i += n;
            continue;
        }
        out.u8(0);
        out.u8(uint8_t(n));
        int32_t bytes = 0;
        if (four) {
            for (int32_t k = 0; k < n; k += 2, ++bytes)
                out.u8(uint8_t(px[i + k] << 4 | (k + 1 < n ? px[i + k + 1] : 0)));
        } else {
            out.write(px + i, n);
            bytes = n;
        }
        if (bytes & 1) out.u8(0);
        i += n;
    }
    out.u8(0);
    out.u8(0);
}

}  // namespace

// A BMP's size fields are 32 bits: pictures whose rows need more are refused.
int16_t check_bmp_size(const BITMAPINFOHEADER* h, int32_t rb, uint64_t* image) {
    *image = uint64_t(rb) * uint64_t(h->biHeight);
    if (*image <= UINT32_MAX - 2000) return 0;
    return reject(IMG_ERR_UNSUPPORTED, "bmp: %d x %d pixels of %d bits need %llu bytes, more than BMP holds",
                  int(h->biWidth), int(h->biHeight), int(h->biBitCount), (unsigned long long)*image);
}

int16_t write_bmp(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t rb = row_bytes(h->biWidth, h->biBitCount);
    uint64_t image;
    if (int16_t r = check_bmp_size(h, rb, &image); r < 0) return r;
    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    if (!row || !out.ok()) return reject(IMG_ERR_MEMORY, "bmp: no memory for a row of %d bytes", int(rb));
    file_header(out, h, uint32_t(image), BI_RGB);
    for (int32_t i = 0; i < h->biHeight && out.ok(); ++i) {
        fetch(user, row, i, rb);
        out.write(row, rb);
    }
    return out.finish("bmp");
}

int16_t write_bmp_rle(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    if (h->biBitCount != 4 && h->biBitCount != 8)
        return reject(IMG_ERR_UNSUPPORTED, "bmp: run-length coding takes 4 and 8 bits, not %d", int(h->biBitCount));
    const bool four = h->biBitCount == 4;
    const int32_t rb = row_bytes(h->biWidth, h->biBitCount);
    uint64_t image;
    if (int16_t r = check_bmp_size(h, rb, &image); r < 0) return r;
    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    auto* px = static_cast<uint8_t*>(four ? scratch_alloc_n(uint32_t(h->biWidth), 1) : row);
    if (!row || !px || !out.ok())
        return reject(IMG_ERR_MEMORY, "bmp: no memory for a row of %d pixels", int(h->biWidth));
    const int64_t start = out.tell();
    file_header(out, h, uint32_t(image), four ? BI_RLE4 : BI_RLE8);
    const int64_t data_start = out.tell();
    for (int32_t i = 0; i < h->biHeight && out.ok(); ++i) {
        fetch(user, row, i, rb);
        if (four)
            for (int32_t x = 0; x < h->biWidth; ++x) px[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        encode_rle_row(out, px, h->biWidth, four);
    }
    out.u8(0);
    out.u8(1);
    // The headers carry the coded sizes, as readers check them against the
    // file (the uncompressed size there makes peers refuse the file).
    const int64_t end = out.tell();
    out.patch_u32le(start + 2, uint32_t(end - start));
    out.patch_u32le(start + 14 + 20, uint32_t(end - data_start));
    return out.finish("bmp");
}

}  // namespace velmrn
