// Targa reader and writer.
//
// A Targa file is an 18-byte header, the image ID, the colour map and the
// pixels, raw or in run-length packets. Pixels are 8-bit indices or gray
// values, or 15/16-, 24- or 32-bit colours stored blue first.
#include <cstring>

#include "byte_reader.h"
#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "picture_limit.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

#pragma pack(push, 1)
struct TgaHeader {
    uint8_t id_length;
    uint8_t color_map_type;  // 0 none, 1 present
    uint8_t image_type;      // 1, 2, 3 raw; 9, 10, 11 run-length
    uint16_t map_first, map_length;
    uint8_t map_entry_bits;  // 15, 16, 24, 32
    uint16_t x_origin, y_origin;
    uint16_t width, height;
    uint8_t pixel_bits;
    uint8_t descriptor;  // bits 0-3 alpha bits, bit 4 right to left, bit 5 top to bottom
};
#pragma pack(pop)
static_assert(sizeof(TgaHeader) == 18, "the Targa header is 18 bytes");

constexpr uint8_t kRightToLeft = 0x10;
constexpr uint8_t kTopToBottom = 0x20;

uint16_t le16(uint16_t v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    return uint16_t(b[0] | (b[1] << 8));
}

// A 15/16-bit colour (x-red5-green5-blue5): each channel shifted up to 8 bits.
void put_555(uint8_t* bgr, uint32_t v) {
    bgr[0] = uint8_t((v & 0x1F) << 3);
    bgr[1] = uint8_t(((v >> 5) & 0x1F) << 3);
    bgr[2] = uint8_t(((v >> 10) & 0x1F) << 3);
}

// Pixels raw or in packets: a packet byte with the top bit set repeats the
// next pixel (low 7 bits + 1) times, otherwise that many raw pixels follow.
// Packets may cross row ends; the remainder carries over to the next row.
class TgaDecoder {
public:
    TgaDecoder(ByteReader& in, bool rle, int32_t pixel_bytes) : in_(in), rle_(rle), pb_(pixel_bytes) {}

    // n pixels into out; false once the data run out (the rest zero).
    bool take(uint8_t* out, int32_t n) {
        if (!rle_) return in_.read(out, n * pb_);
        int32_t i = 0;
        while (i < n) {
            if (left_ == 0) {
                const uint8_t b = in_.u8();
                left_ = (b & 0x7F) + 1;
                repeat_ = (b & 0x80) != 0;
                if (repeat_) in_.read(value_, pb_);
                if (in_.failed()) break;
            }
            const int32_t k = left_ < n - i ? left_ : n - i;
            uint8_t* o = out + int64_t(i) * pb_;
            if (repeat_) {
                for (int32_t j = 0; j < k; ++j) memcpy(o + ptrdiff_t(j) * pb_, value_, size_t(pb_));
            } else if (!in_.read(o, k * pb_)) {
                break;
            }
            i += k;
            left_ -= k;
        }
        if (i < n) {
            memset(out + int64_t(i) * pb_, 0, size_t(n - i) * size_t(pb_));
            left_ = 0;
            return false;
        }
        return true;
    }

private:
    ByteReader& in_;
    bool rle_;
    int32_t pb_;
    int32_t left_ = 0;
    bool repeat_ = false;
    uint8_t value_[4] = {};
};

// A colour-map entry of 15/16, 24 or 32 bits.
void map_entry(const uint8_t* e, int32_t entry_bytes, RGBQUAD& q) {
    uint8_t bgr[3];
    if (entry_bytes == 2) {
        put_555(bgr, uint32_t(e[0] | (e[1] << 8)));
    } else {
        bgr[0] = e[0];
        bgr[1] = e[1];
        bgr[2] = e[2];
    }
    q.rgbBlue = bgr[0];
    q.rgbGreen = bgr[1];
    q.rgbRed = bgr[2];
    q.rgbReserved = 0;
}

}  // namespace

int16_t read_tga(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    // A Targa file is a document of one page.
    if (is_page_offset(offset)) {
        if (page_of_offset(offset) != 0)
            return reject(IMG_ERR_OPEN, "tga: page %d asked for, a Targa file has one", int(page_of_offset(offset)));
        offset = 0;
    }
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "tga: cannot seek to offset %d", int(offset));
    ByteReader in(s);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "tga: no memory for the input buffer");
    TgaHeader th;
    if (!in.read(&th, sizeof th)) return reject(IMG_ERR_FORMAT, "tga: the file ends inside the 18-byte header");
    const int32_t type = th.image_type;
    const bool rle = type >= 9;
    const int32_t kind = rle ? type - 8 : type;  // 1 colour-mapped, 2 true-colour, 3 gray
    if (kind < 1 || kind > 3 || th.color_map_type > 1)
        return reject(IMG_ERR_FORMAT, "tga: image type %d with colour map type %u", int(type),
                      unsigned(th.color_map_type));
    const int32_t width = le16(th.width), height = le16(th.height);
    if (width == 0 || height == 0)
        return reject(IMG_ERR_FORMAT, "tga: picture of %d x %d pixels", int(width), int(height));
    const int32_t depth = th.pixel_bits;
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
        return reject(IMG_ERR_UNSUPPORTED, "tga: %d bits per pixel", int(depth));
    // Indices wider than a byte and gray values of 16 bits are not read.
    if (kind != 2 && depth != 8)
        return reject(IMG_ERR_UNSUPPORTED, "tga: %d-bit %s pixels", int(depth), kind == 1 ? "colour-mapped" : "gray");
    const int32_t pb = (depth + 7) / 8;
    const int32_t out_bits = depth == 8 ? 8 : 24;

    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!header) return reject(IMG_ERR_MEMORY, "tga: no memory for the header");
    if (!make_header(*header, width, height, out_bits))
        return reject(IMG_ERR_MEMORY, "tga: %d x %d pixels of %d bits is too large", int(width), int(height),
                      int(out_bits));
    RGBQUAD* table = color_table(header);

    in.skip(th.id_length);
    const int32_t map_first = le16(th.map_first), map_length = le16(th.map_length);
    if (th.color_map_type == 1 && map_length > 0) {
        const int32_t eb = th.map_entry_bits;
        if (eb != 15 && eb != 16 && eb != 24 && eb != 32)
            return reject(IMG_ERR_FORMAT, "tga: colour map entries of %d bits", int(eb));
        const int32_t entry_bytes = (eb + 7) / 8;
        if (kind == 1 && depth == 8) {
            // Entry i of the map is colour map_first + i; indices the map does
            // not cover stay black.
            memset(table, 0, 256 * sizeof(RGBQUAD));
            uint8_t e[4];
            for (int32_t i = 0; i < map_length; ++i) {
                in.read(e, entry_bytes);
                if (map_first + i < 256) map_entry(e, entry_bytes, table[map_first + i]);
            }
        } else {
            in.skip(int64_t(map_length) * entry_bytes);
        }
        if (in.failed())
            return reject(IMG_ERR_FORMAT, "tga: the file ends inside the colour map of %d entries", int(map_length));
    } else if (out_bits == 8) {
        standard_palette(table, 8, PaletteKind::gray);
    }
    if (out_bits == 8 && kind != 1) standard_palette(table, 8, PaletteKind::gray);
    if (in.failed()) return reject(IMG_ERR_FORMAT, "tga: the file ends inside the image ID of %u bytes", th.id_length);

    const int32_t rb = row_bytes(width, out_bits);
    auto* raw = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(width), uint32_t(pb), 4));
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    if (!raw || !row) return reject(IMG_ERR_MEMORY, "tga: no memory for a row of %d pixels", int(width));
    memset(row, 0, size_t(rb) + 4);
    note_file_depth(depth);
    if (const int64_t size = stream_size(s); !rle)
        if (int16_t r = check_uncompressed("tga", width, height, int64_t(width) * height * pb,
                                           size < 0 ? -1 : size - in.tell());
            r < 0)
            return r;
    if (int16_t r = header_cb(header, user); r < 0) return r;

    const bool top_down = (th.descriptor & kTopToBottom) != 0;
    const bool mirrored = (th.descriptor & kRightToLeft) != 0;
    TgaDecoder dec(in, rle, pb);
    bool more = true;
    for (int32_t i = 0; i < height; ++i) {
        if (more) {
            more = dec.take(raw, width);
            if (!more) memset(raw, 0, size_t(width) * size_t(pb));  // a damaged row is delivered blank
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* px = raw + int64_t(mirrored ? width - 1 - x : x) * pb;
                switch (pb) {
                case 1:
                    row[x] = px[0];
                    break;
                case 2:
                    put_555(row + size_t(x) * 3, uint32_t(px[0] | (px[1] << 8)));
                    break;
                default:
                    memcpy(row + size_t(x) * 3, px, 3);
                    break;  // blue, green, red; a fourth byte is dropped
                }
            }
        }
        row_cb(row, user, top_down ? i : height - 1 - i, rb);
    }
    return 1;
}

int16_t write_tga(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t bits = h->biBitCount, w = h->biWidth, height = h->biHeight;
    if (bits != 8 && bits != 24) return reject(IMG_ERR_UNSUPPORTED, "tga: cannot write %d-bit pictures", int(bits));
    if (w <= 0 || height <= 0 || w > 0xFFFF || height > 0xFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "tga: %d x %d pixels: Targa holds at most 65535 a side", w, height);
    const RGBQUAD* colors = color_table(h);
    bool gray = bits == 8;
    for (int i = 0; i < 256 && gray; ++i)
        gray = colors[i].rgbRed == colors[i].rgbGreen && colors[i].rgbGreen == colors[i].rgbBlue;
    // A gray table is written as gray values: each pixel becomes its entry's
    // level, which is the index itself for the usual ramp.
    uint8_t level[256];
    if (gray)
        for (int i = 0; i < 256; ++i) level[i] = colors[i].rgbRed;
    const bool mapped = bits == 8 && !gray;

    uint8_t fh[18] = {};
    fh[1] = mapped ? 1 : 0;
    fh[2] = bits == 24 ? 2 : mapped ? 1 : 3;
    if (mapped) {
        fh[5] = 0;  // 256 entries from index 0
        fh[6] = 1;
        fh[7] = 24;
    }
    fh[12] = uint8_t(w);
    fh[13] = uint8_t(w >> 8);
    fh[14] = uint8_t(height);
    fh[15] = uint8_t(height >> 8);
    fh[16] = uint8_t(bits);
    fh[17] = 0;  // rows bottom-up

    const int32_t rb = row_bytes(w, bits);
    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    if (!row || !out.ok()) return reject(IMG_ERR_MEMORY, "tga: no memory for a row of %d bytes", int(rb));
    out.write(fh, sizeof fh);
    if (mapped)
        for (int i = 0; i < 256; ++i) {
            out.u8(colors[i].rgbBlue);
            out.u8(colors[i].rgbGreen);
            out.u8(colors[i].rgbRed);
        }
    const int32_t n = bits == 24 ? 3 * w : w;
    for (int32_t i = 0; i < height && out.ok(); ++i) {
        fetch(user, row, i, rb);
        if (gray)
            for (int32_t x = 0; x < w; ++x) row[x] = level[row[x]];
        out.write(row, n);
    }
    return out.finish("tga");
}

}  // namespace velmrn
