// Macintosh PICT pictures: the reader takes the raster records of version 1
// and version 2 pictures (vector opcodes are passed over by their lengths);
// the writer makes a version 2 picture of one raster record.
#include <cstring>

#include "byte_reader.h"
#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

constexpr int32_t kPictHeaderBytes = 512;
constexpr int32_t kPictBuffer = 4000;

enum : uint16_t {
    kClip = 0x0001,
    kVersion = 0x0011,
    kBkPixPat = 0x0012,
    kFillPixPat = 0x0014,
    kDefHilite = 0x001E,
    kBitsRect = 0x0090,
    kBitsRgn = 0x0091,
    kPackBitsRect = 0x0098,
    kPackBitsRgn = 0x0099,
    kDirectBitsRect = 0x009A,
    kDirectBitsRgn = 0x009B,
    kLongComment = 0x00A1,
    kEndPic = 0x00FF,
    kVersion2 = 0x02FF,
    kHeaderOp = 0x0C00,
};

struct Rect {
    int16_t top = 0, left = 0, bottom = 0, right = 0;
    int32_t height() const { return int32_t(bottom) - top; }
    int32_t width() const { return int32_t(right) - left; }
};

Rect read_rect(ByteReader& in) {
    Rect r;
    r.top = in.s16be();
    r.left = in.s16be();
    r.bottom = in.s16be();
    r.right = in.s16be();
    return r;
}

// How the data of an opcode is measured (the opcode table of the format).
enum class Data { fixed, word_length, long_length, region, polygon, pixpat, text, raster, comment, end };

struct OpData {
    Data kind;
    int32_t bytes;  // fixed: the data length; text: bytes before the count byte
};

OpData op_data(uint16_t op, bool v2) {
    if (op <= 0x00FF) {
        const uint8_t o = uint8_t(op);
        switch (o) {
        case 0x00:
            return {Data::fixed, 0};
        case 0x01:
            return {Data::region, 0};
        case 0x03:
        case 0x05:
        case 0x08:
        case 0x0D:
        case 0x15:
        case 0x16:
        case 0x23:
        case 0xA0:
            return {Data::fixed, 2};
        case 0x04:
            return {Data::fixed, 1};
        case 0x06:
        case 0x07:
        case 0x0B:
        case 0x0C:
        case 0x0E:
        case 0x0F:
        case 0x21:
            return {Data::fixed, 4};
        case 0x02:
        case 0x09:
        case 0x0A:
        case 0x10:
        case 0x20:
            return {Data::fixed, 8};
        case 0x11:
            return {Data::fixed, v2 ? 2 : 1};
        case 0x12:
        case 0x13:
        case 0x14:
            return {Data::pixpat, 0};
        case 0x1A:
        case 0x1B:
        case 0x1D:
        case 0x1F:
        case 0x22:
            return {Data::fixed, 6};
        case 0x28:
            return {Data::text, 4};
        case 0x29:
        case 0x2A:
            return {Data::text, 1};
        case 0x2B:
            return {Data::text, 2};
        case 0x90:
        case 0x91:
        case 0x98:
        case 0x99:
        case 0x9A:
        case 0x9B:
            return {Data::raster, 0};
        case 0xA1:
            return {Data::comment, 0};
        case 0xFF:
            return {Data::end, 0};
        default:
            break;
        }
        if (o >= 0x17 && o <= 0x1E) return {Data::fixed, 0};  // 17-19 reserved, 1C and 1E take nothing
        if ((o >= 0x24 && o <= 0x27) || (o >= 0x2C && o <= 0x2F)) return {Data::word_length, 0};
        if (o >= 0x30 && o <= 0x8F) {
            const int group =
                (o - 0x30) >> 3;  // rect, same rect, rrect, same, oval, same, arc, same arc, poly, same, rgn, same
            static const int8_t kGroup[12] = {8, 0, 8, 0, 8, 0, 12, 4, -1, 0, -2, 0};
            if (kGroup[group] == -1) return {Data::polygon, 0};
            if (kGroup[group] == -2) return {Data::region, 0};
            return {Data::fixed, kGroup[group]};
        }
        if ((o >= 0x92 && o <= 0x97) || (o >= 0x9C && o <= 0x9F) || (o >= 0xA2 && o <= 0xAF))
            return {Data::word_length, 0};
        if (o >= 0xB0 && o <= 0xCF) return {Data::fixed, 0};
        return {Data::long_length, 0};  // D0-FE
    }
    if (op == kVersion2) return {Data::fixed, 2};
    if (op <= 0x7FFF) return {Data::fixed, 2 * (op >> 8)};  // 0C00 (the version 2 header) takes 24
    if (op <= 0x80FF) return {Data::fixed, 0};
    return {Data::long_length, 0};  // among them the QuickTime opcodes 8200 and 8201
}

// The pixel map fields that follow rowBytes and the bounds.
struct PixMap {
    uint16_t pack_type = 0;
    uint32_t h_res = 72 << 16, v_res = 72 << 16;
    uint16_t pixel_size = 1;
    uint16_t cmp_count = 1;
};

PixMap read_pixmap(ByteReader& in) {
    PixMap p;
    in.u16be();  // version
    p.pack_type = in.u16be();
    in.u32be();  // packSize
    p.h_res = in.u32be();
    p.v_res = in.u32be();
    in.u16be();  // pixelType
    p.pixel_size = in.u16be();
    p.cmp_count = in.u16be();
    in.u16be();   // cmpSize
    in.skip(12);  // planeBytes, pmTable, pmReserved
    return p;
}

// One raster record as the row decoder needs it.
struct Raster {
    bool pixmap = false;
    bool direct = false;
    bool packed = false;
    int32_t row_bytes = 0;  // from the record's rowBytes field
    int32_t width = 0, height = 0;
    PixMap pm;
    int32_t out_bits() const {
        if (!pixmap) return 1;
        if (direct) return 24;
        return pm.pixel_size == 2 ? 4 : pm.pixel_size;
    }
    // Bytes of one row once unpacked.
    int32_t unpacked_bytes() const {
        if (direct && pm.pixel_size == 32 && pm.pack_type == 2) return width * 3;
        if (direct && pm.pixel_size == 32 && (pm.pack_type == 0 || pm.pack_type == 4) && row_bytes >= 8)
            return width * (pm.cmp_count == 4 ? 4 : 3);
        return row_bytes;
    }
};

// Unpacks one PackBits row of `count` bytes into out (cap bytes), in units of
// one byte or (16-bit pixels) one word. Runs past the row are clipped; the
// count bounds the input, so every row takes exactly its bytes.
void unpack_row(ByteReader& in, int32_t count, uint8_t* out, int32_t cap, int unit) {
    int32_t used = 0, o = 0;
    while (used < count && !in.failed()) {
        const int8_t n = int8_t(in.u8());
        ++used;
        if (n == -128) continue;
        if (n >= 0) {  // n + 1 units as they stand
            const int32_t want = (n + 1) * unit;
            const int32_t bytes = want <= count - used ? want : (count - used) / unit * unit;
            const int32_t fit = o >= cap ? 0 : (bytes < cap - o ? bytes : cap - o);
            if (fit > 0) in.read(out + o, fit);
            in.skip(bytes - fit);
            o += bytes;
            used += bytes;
            if (bytes < want) break;
        } else {  // one unit repeated 1 - n times
            if (used + unit > count) break;
            uint8_t value[2];
            for (int b = 0; b < unit; ++b) value[b] = in.u8();
            used += unit;
            const int32_t units = 1 - n;
            if (unit == 1) {
                const int32_t fit = o >= cap ? 0 : (units < cap - o ? units : cap - o);
                if (fit > 0) memset(out + o, value[0], size_t(fit));
            } else {
                for (int32_t i = 0; i < units && o + (i + 1) * unit <= cap; ++i)
                    memcpy(out + o + ptrdiff_t(i) * unit, value, 2);
            }
            o += units * unit;
        }
    }
    if (used < count) in.skip(count - used);
}

// 5-bit components as the peers that read these files widen them (a plain
// shift, so 31 gives 248), so that pictures read here match theirs.
uint8_t widen5(uint32_t v) { return uint8_t(v << 3); }

class PictReader {
public:
    PictReader(ByteReader& in, bool v2, int64_t start, Rect frame, IMG_HEADER_CB header_cb, void* user,
               IMG_ROW_CB row_cb)
        : in_(in), v2_(v2), start_(start), frame_(frame), header_cb_(header_cb), user_(user), row_cb_(row_cb) {}

    int16_t run() {
        for (;;) {
            if (v2_ && ((in_.tell() - start_) & 1)) in_.skip(1);
            const uint16_t op = v2_ ? in_.u16be() : in_.u8();
            if (in_.failed()) break;
            const OpData d = op_data(op, v2_);
            int16_t r = 0;
            switch (d.kind) {
            case Data::end:
                return finish(1);
            case Data::fixed:
                in_.skip(d.bytes);
                break;
            case Data::word_length:
                in_.skip(in_.u16be());
                break;
            case Data::long_length:
                in_.skip(in_.u32be());
                break;
            case Data::region:
                r = skip_region();
                break;
            case Data::polygon:
                r = skip_region();
                break;  // measured the same way: size word first
            case Data::text:
                in_.skip(d.bytes);
                in_.skip(in_.u8());
                break;
            case Data::comment:
                in_.u16be();
                in_.skip(in_.u16be());
                break;  // kind, length, data
            case Data::pixpat:
                r = skip_pixpat();
                break;
            case Data::raster:
                r = raster(op);
                break;
            }
            if (r < 0) {
                // A damaged picture after its first raster record keeps what was read.
                if (!started_ || r == IMG_ERR_MEMORY) return r;
                break;
            }
            if (in_.failed()) break;
        }
        return finish(1);
    }

private:
    int16_t skip_region() {
        const uint16_t size = in_.u16be();  // counts itself
        if (in_.failed() || size < 10)
            return reject(IMG_ERR_FORMAT, "pict: region of %u bytes at %lld", unsigned(size), (long long)in_.tell());
        in_.skip(size - 2);
        return 0;
    }

    int16_t skip_pixpat() {
        const uint16_t type = in_.u16be();
        in_.skip(8);  // the 1-bit pattern
        if (type == 2) {
            in_.skip(6);  // dither pattern: its colour
        } else if (type == 1) {
            Raster r;
            r.row_bytes = in_.u16be() & 0x3FFF;
            const Rect bounds = read_rect(in_);
            r.pixmap = true;
            r.pm = read_pixmap(in_);
            r.width = bounds.width();
            r.height = bounds.height();
            if (in_.failed() || r.width < 0 || r.height < 0)
                return reject(IMG_ERR_FORMAT, "pict: pattern of %d x %d pixels at %lld", int(r.width), int(r.height),
                              (long long)in_.tell());
            skip_color_table();
            return rows(r, false, false);
        }
        return 0;
    }

    void skip_color_table() {
        in_.u32be();
        in_.u16be();
        in_.skip((int64_t(in_.u16be()) + 1) * 8);
    }

    // Reads the colour table into the output header (the first record's) or passes it over.
    void read_color_table(RGBQUAD* table, int32_t entries) {
        in_.u32be();  // seed
        const bool device = in_.u16be() & 0x8000;
        const int32_t n = int32_t(in_.u16be()) + 1;
        for (int32_t i = 0; i < n && !in_.failed(); ++i) {
            const uint16_t value = in_.u16be();
            const uint8_t r = uint8_t(in_.u16be() >> 8), g = uint8_t(in_.u16be() >> 8), b = uint8_t(in_.u16be() >> 8);
            const int32_t index = device ? i : value;
            if (table && index < entries) table[index] = RGBQUAD{b, g, r, 0};
        }
    }

    int16_t raster(uint16_t op) {
        Raster r;
        r.direct = op == kDirectBitsRect || op == kDirectBitsRgn;
        r.packed = op != kBitsRect && op != kBitsRgn;
        const bool region = op & 1;
        if (r.direct) in_.u32be();  // baseAddr
        const uint16_t rb = in_.u16be();
        r.pixmap = r.direct || (rb & 0x8000);
        r.row_bytes = r.pixmap ? rb & 0x3FFF : rb & 0x7FFF;
        const Rect bounds = read_rect(in_);
        r.width = bounds.width();
        r.height = bounds.height();
        if (r.pixmap) r.pm = read_pixmap(in_);
        if (in_.failed())
            return reject(IMG_ERR_FORMAT, "pict: the file ends inside raster opcode 0x%04X", unsigned(op));
        if (r.width <= 0 || r.height <= 0)
            return reject(IMG_ERR_FORMAT, "pict: raster of %d x %d pixels", int(r.width), int(r.height));
        // The depths the record can hold, and rows long enough for its width.
        const int32_t bits = r.pixmap ? r.pm.pixel_size : 1;
        if (r.direct ? (bits != 16 && bits != 32) : (bits != 1 && bits != 2 && bits != 4 && bits != 8))
            return reject(IMG_ERR_FORMAT, "pict: %s of %d bits a pixel", r.direct ? "direct pixmap" : "pixmap",
                          int(bits));
        const bool chunky24 = r.direct && bits == 32 && r.pm.pack_type == 2;  // rows of 3 bytes a pixel
        if (!chunky24 && r.row_bytes < (int64_t(r.width) * bits + 7) / 8)
            return reject(IMG_ERR_FORMAT, "pict: rows of %d bytes for %d pixels of %d bits", int(r.row_bytes),
                          int(r.width), int(bits));
        if (r.direct && r.pm.pack_type > 4)
            return reject(IMG_ERR_UNSUPPORTED, "pict: pack type %d", int(r.pm.pack_type));

        const bool first = !started_;
        if (first) {
            if (int16_t e = start(r); e < 0) return e;
        }
        if (r.pixmap && !r.direct) read_color_table(first ? color_table(header_) : nullptr, 1 << out_bits_);
        read_rect(in_);  // source and destination rectangles, transfer mode
        read_rect(in_);
        in_.u16be();
        if (region)
            if (int16_t e = skip_region(); e < 0) return e;
        if (in_.failed())
            return reject(IMG_ERR_FORMAT, "pict: the file ends inside raster opcode 0x%04X", unsigned(op));
        if (first) {
            if (int16_t e = header_cb_(header_, user_); e < 0) return e;
            started_ = true;  // rows may be delivered only after the header
        }
        return rows(r, true, r.out_bits() == out_bits_);
    }

    // The first raster record gives the image its width and depth; the
    // picture frame gives its height (pixmaps: at their own resolution).
    int16_t start(const Raster& r) {
        out_bits_ = r.out_bits();
        out_w_ = r.width;
        int64_t h = frame_.height();
        if (r.pixmap) {
            const int64_t res = r.pm.v_res >> 16;
            if (res > 0 && res != 72) h = (h * res + 36) / 72;
        }
        if (h <= 0) h = r.height;
        if (h > kMaxDimension) return reject(IMG_ERR_FORMAT, "pict: picture height %lld", (long long)h);
        out_h_ = int32_t(h);
        header_ = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
        if (!header_) return reject(IMG_ERR_MEMORY, "pict: no memory for the header");
        if (!make_header(*header_, out_w_, out_h_, out_bits_))
            return reject(IMG_ERR_MEMORY, "pict: %d x %d pixels of %d bits is too large", int(out_w_), int(out_h_),
                          int(out_bits_));
        RGBQUAD* table = color_table(header_);
        memset(table, 0, size_t(color_table_bytes(out_bits_)));
        if (!r.pixmap) {  // a bitmap: 0 white, 1 black
            table[0] = RGBQUAD{255, 255, 255, 0};
            table[1] = RGBQUAD{0, 0, 0, 0};
        }
        out_rb_ = row_bytes(out_w_, out_bits_);
        out_row_ = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(out_rb_), 1));
        if (!out_row_) return reject(IMG_ERR_MEMORY, "pict: no memory for a row of %d bytes", int(out_rb_));
        return 0;
    }

    // Reads every row of a record. The rows of a raster record are delivered
    // at the next free rows of the picture (rows past its height are read
    // and dropped), converted to the image's layout, or blank for a record of
    // another depth; the rows of a pattern are only passed over.
    int16_t rows(const Raster& r, bool raster_record, bool same_depth) {
        const int32_t len = r.unpacked_bytes();
        auto* buf = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(len), 1, 4));
        if (!buf) return reject(IMG_ERR_MEMORY, "pict: no memory for a row of %d bytes", int(len));
        const int bits = r.pixmap ? r.pm.pixel_size : 1;
        for (int32_t y = 0; y < r.height && !in_.failed(); ++y) {
            memset(buf, 0, size_t(len) + 4);
            if (r.direct && bits == 32 && r.pm.pack_type == 2) {
                in_.read(buf, len);
            } else if (r.row_bytes < 8 || !r.packed || r.pm.pack_type == 1) {
                in_.read(buf, r.row_bytes < len ? r.row_bytes : len);
                if (r.row_bytes > len) in_.skip(r.row_bytes - len);
            } else {
                const int32_t count = r.row_bytes > 250 ? in_.u16be() : in_.u8();
                unpack_row(in_, count, buf, len, bits == 16 ? 2 : 1);
            }
            if (in_.failed()) break;
            if (!raster_record || next_row_ >= out_h_) continue;
            memset(out_row_, 0, size_t(out_rb_));
            if (same_depth) convert(r, buf);
            row_cb_(out_row_, user_, next_row_++, out_rb_);
        }
        scratch_free(buf);
        return 0;
    }

    void convert(const Raster& r, const uint8_t* p) {
        const int32_t w = r.width < out_w_ ? r.width : out_w_;
        const int bits = r.pixmap ? r.pm.pixel_size : 1;
        uint8_t* o = out_row_;
        if (!r.direct && bits != 2) {
            memcpy(o, p, size_t((int64_t(w) * bits + 7) / 8));
            return;
        }
        if (bits == 2) {
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t v = (p[x >> 2] >> (6 - 2 * (x & 3))) & 3;
                o[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
            }
            return;
        }
        for (int32_t x = 0; x < w; ++x) {
            uint8_t red, green, blue;
            if (bits == 16) {
                const uint32_t v = uint32_t(p[size_t(x) * 2] << 8 | p[size_t(x) * 2 + 1]);
                red = widen5((v >> 10) & 31);
                green = widen5((v >> 5) & 31);
                blue = widen5(v & 31);
            } else if (r.pm.pack_type == 2) {
                red = p[size_t(x) * 3];
                green = p[size_t(x) * 3 + 1];
                blue = p[size_t(x) * 3 + 2];
            } else if (r.row_bytes >= 8 && r.packed && r.pm.pack_type != 1) {
                // Component planes, alpha first when there are four.
                const int32_t skip = r.pm.cmp_count == 4 ? r.width : 0;
                red = p[skip + x];
                green = p[skip + r.width + x];
                blue = p[skip + 2 * r.width + x];
            } else {
                red = p[4 * x + 1];
                green = p[4 * x + 2];
                blue = p[4 * x + 3];
            }
            o[size_t(x) * 3] = blue;
            o[size_t(x) * 3 + 1] = green;
            o[size_t(x) * 3 + 2] = red;
        }
    }

    // Rows that no raster record reached are delivered blank.
    int16_t finish(int16_t result) {
        if (!started_) return reject(IMG_ERR_FORMAT, "pict: no raster opcode before the end of the picture");
        memset(out_row_, 0, size_t(out_rb_));
        while (next_row_ < out_h_) row_cb_(out_row_, user_, next_row_++, out_rb_);
        return result;
    }

    ByteReader& in_;
    bool v2_;
    int64_t start_;
    Rect frame_;
    IMG_HEADER_CB header_cb_;
    void* user_;
    IMG_ROW_CB row_cb_;
    bool started_ = false;
    BITMAPINFOHEADER* header_ = nullptr;
    uint8_t* out_row_ = nullptr;
    int32_t out_bits_ = 0, out_w_ = 0, out_h_ = 0, out_rb_ = 0;
    int32_t next_row_ = 0;
};

// The picture header at `at`: size, frame, and the version opcode.
// 1 = version 1, 2 = version 2, 0 = neither.
int version_at(int16_t s, int64_t at, Rect* frame) {
    uint8_t b[14];
    if (at > INT32_MAX || stream_seek(s, int32_t(at), 0) < 0 || stream_read(s, b, 14) < 12) return 0;
    frame->top = int16_t(b[2] << 8 | b[3]);
    frame->left = int16_t(b[4] << 8 | b[5]);
    frame->bottom = int16_t(b[6] << 8 | b[7]);
    frame->right = int16_t(b[8] << 8 | b[9]);
    if (b[10] == 0x11 && b[11] == 0x01) return 1;
    if (b[10] == 0x00 && b[11] == 0x11 && b[12] == 0x02 && b[13] == 0xFF) return 2;
    return 0;
}

}  // namespace

int16_t read_pict(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    // Files carry a 512-byte header before the picture; pictures taken from
    // resource forks and the clipboard start with the picture itself.
    Rect frame;
    int64_t start = int64_t(offset) + kPictHeaderBytes;
    int version = version_at(s, start, &frame);
    if (!version) {
        start = offset;
        version = version_at(s, start, &frame);
    }
    if (!version)
        return reject(IMG_ERR_FORMAT, "pict: no version 1 or 2 opcode after the picture header at %d or %lld",
                      int(offset), (long long)offset + kPictHeaderBytes);
    const int64_t ops = start + (version == 2 ? 14 : 12);
    if (stream_seek(s, int32_t(ops), 0) < 0)
        return reject(IMG_ERR_FORMAT, "pict: cannot seek to the opcodes at %lld", (long long)ops);
    ByteReader in(s, kPictBuffer);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "pict: no memory for the input buffer");
    PictReader reader(in, version == 2, start, frame, header_cb, user, row_cb);
    return reader.run();
}

namespace {

// PackBits: runs of 3 to 128 equal bytes, literal groups of 1 to 128 bytes.
// Returns the bytes written to out (room for n + n / 128 + 1).
int32_t pack_bits(const uint8_t* p, int32_t n, uint8_t* out) {
    int32_t i = 0, o = 0;
    while (i < n) {
        int32_t run = 1;
        while (i + run < n && run < 128 && p[i + run] == p[i]) ++run;
        if (run >= 3) {
            out[o++] = uint8_t(1 - run);
            out[o++] = p[i];
            i += run;
            continue;
        }
        int32_t lit = 0;
        while (i + lit < n && lit < 128) {
            if (i + lit + 2 < n && p[i + lit] == p[i + lit + 1] && p[i + lit] == p[i + lit + 2]) break;
            ++lit;
        }
        out[o++] = uint8_t(lit - 1);
        memcpy(out + o, p + i, size_t(lit));
        o += lit;
        i += lit;
    }
    return o;
}

void write_rect(ByteWriter& out, int32_t h, int32_t w) {
    out.u16be(0);
    out.u16be(0);
    out.u16be(uint16_t(h));
    out.u16be(uint16_t(w));
}

constexpr uint32_t k72Dpi = 72u << 16;

}  // namespace

int16_t write_pict(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t width = h->biWidth, height = h->biHeight, bits = h->biBitCount;
    if (!supported_depth(bits)) return reject(IMG_ERR_UNSUPPORTED, "pict: cannot write %d-bit pictures", int(bits));
    const bool direct = bits == 24;
    // rowBytes keeps 14 bits; coordinates are signed 16-bit.
    const int64_t pict_rb = direct ? int64_t(width) * 4 : (int64_t(width) * bits + 15) / 16 * 2;
    if (width <= 0 || height <= 0 || width > 0x7FFF || height > 0x7FFF || pict_rb >= 0x4000)
        return reject(IMG_ERR_UNSUPPORTED,
                      "pict: %d x %d pixels at %d bits: beyond PICT's 32767 a side or 16383 bytes a row", width, height,
                      bits);
    const int32_t rb = row_bytes(width, bits);
    // Rows of fewer than 8 bytes are stored unpacked; a 24-bit picture one
    // pixel wide then takes pack type 1 (pixels of 0, red, green, blue).
    const bool packed = pict_rb >= 8;
    const int32_t data = direct ? (packed ? width * 3 : 4 * width) : int32_t(pict_rb);
    ByteWriter out(s, kPictBuffer);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    auto* planes = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(data), 1));
    auto* coded = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(data), 1, uint32_t(data / 128 + 2)));
    if (!row || !planes || !coded || !out.ok())
        return reject(IMG_ERR_MEMORY, "pict: no memory for a row of %d bytes", int(data));

    for (int i = 0; i < kPictHeaderBytes; ++i) out.u8(0);
    const int64_t start = out.tell();
    out.u16be(0);  // picture size, filled in at the end
    write_rect(out, height, width);
    out.u16be(kVersion);
    out.u16be(kVersion2);
    out.u16be(kHeaderOp);  // version 2 header: version -1, bounds in fixed point, reserved
    out.u32be(0xFFFFFFFF);
    out.u32be(0);
    out.u32be(0);
    out.u32be(uint32_t(width) << 16);
    out.u32be(uint32_t(height) << 16);
    out.u32be(0);
    out.u16be(kDefHilite);
    out.u16be(kClip);
    out.u16be(10);
    write_rect(out, height, width);

    out.u16be(direct ? kDirectBitsRect : kPackBitsRect);
    if (direct) out.u32be(0x000000FF);  // baseAddr
    out.u16be(uint16_t(0x8000 | pict_rb));
    write_rect(out, height, width);
    out.u16be(0);                              // pmVersion
    out.u16be(direct ? (packed ? 4 : 1) : 0);  // packType
    out.u32be(0);                              // packSize
    out.u32be(k72Dpi);
    out.u32be(k72Dpi);
    out.u16be(direct ? 16 : 0);               // pixelType: RGB direct or indexed
    out.u16be(uint16_t(direct ? 32 : bits));  // pixelSize
    out.u16be(direct ? 3 : 1);                // cmpCount
    out.u16be(uint16_t(direct ? 8 : bits));   // cmpSize
    out.u32be(0);                             // planeBytes, pmTable, pmReserved
    out.u32be(0);
    out.u32be(0);
    if (!direct) {
        const RGBQUAD* table = color_table(h);
        out.u32be(0);       // seed
        out.u16be(0x8000);  // entries in index order
        out.u16be(uint16_t((1 << bits) - 1));
        for (int i = 0; i < (1 << bits); ++i) {
            out.u16be(uint16_t(i));
            out.u16be(uint16_t(table[i].rgbRed * 257));
            out.u16be(uint16_t(table[i].rgbGreen * 257));
            out.u16be(uint16_t(table[i].rgbBlue * 257));
        }
    }
    write_rect(out, height, width);  // source
    write_rect(out, height, width);  // destination
    out.u16be(0);                    // srcCopy

    for (int32_t y = 0; y < height && out.ok(); ++y) {
        fetch(user, row, height - 1 - y, rb);
        const uint8_t* p = row;
        if (direct) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* px = row + size_t(x) * 3;
                if (packed) {  // component planes: red, green, blue
                    planes[x] = px[2];
                    planes[width + x] = px[1];
                    planes[2 * width + x] = px[0];
                } else {
                    planes[size_t(x) * 4] = 0;
                    planes[size_t(x) * 4 + 1] = px[2];
                    planes[size_t(x) * 4 + 2] = px[1];
                    planes[size_t(x) * 4 + 3] = px[0];
                }
            }
            p = planes;
        }
        if (!packed) {
            out.write(p, data);
            continue;
        }
        const int32_t n = pack_bits(p, data, coded);
        if (pict_rb > 250)
            out.u16be(uint16_t(n));
        else
            out.u8(uint8_t(n));
        out.write(coded, n);
    }
    if ((out.tell() - start) & 1) out.u8(0);
    out.u16be(kEndPic);
    // The size field keeps the low 16 bits of the picture's length; it
    // shares the patched word with the frame's top, which is 0.
    const uint32_t size = uint32_t(out.tell() - start) & 0xFFFF;
    out.patch_u32le(start, (size >> 8) | (size & 0xFF) << 8);
    return out.finish("pict");
}

}  // namespace velmrn
