// Netpbm files: PBM, PGM and PPM (plain and raw) and PAM, read and written.
//
// Bilevel pictures stay 1 bit, gray ones become 8-bit gray, colour ones 24
// bits; samples above 8 bits are scaled to 8 (16-bit samples give their high
// byte), PAM alpha is flattened on white. The writer picks the plainest raw
// form that holds the picture: PBM for black and white, PGM for gray tables,
// PPM otherwise.
#include <cstdio>
#include <cstring>

#include "byte_reader.h"
#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "picture_limit.h"
#include "raster.h"
#include "scratch.h"
#include "stream.h"
#include "trace.h"

namespace velmrn {

namespace {

// The header's tokens: numbers and words between blanks, '#' comments to the
// end of the line skipped.
class Lexer {
public:
    explicit Lexer(ByteReader& in) : in_(in) {}

    int next() {
        if (have_) {
            have_ = false;
            return c_;
        }
        return in_.at_end() ? -1 : in_.u8();
    }
    void push(int c) {
        c_ = c;
        have_ = true;
    }
    static bool blank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

    // Skips blanks and comments; the first character after them.
    int skip_space() {
        for (;;) {
            int c = next();
            if (c == '#') {
                while (c != '\n' && c != '\r' && c != -1) c = next();
                continue;
            }
            if (!blank(c)) return c;
        }
    }
    // A decimal number below 2^31; false when there is none.
    bool number(uint32_t& out) {
        int c = skip_space();
        if (c < '0' || c > '9') return false;
        uint64_t v = 0;
        while (c >= '0' && c <= '9') {
            v = v * 10 + uint32_t(c - '0');
            if (v > INT32_MAX) return false;
            c = next();
        }
        push(c);
        out = uint32_t(v);
        return true;
    }
    // A word of up to `cap - 1` characters.
    bool word(char* out, size_t cap) {
        int c = skip_space();
        size_t n = 0;
        while (c != -1 && !blank(c)) {
            if (n + 1 < cap) out[n++] = char(c);
            c = next();
        }
        push(c);
        out[n] = 0;
        return n > 0;
    }

private:
    ByteReader& in_;
    int c_ = 0;
    bool have_ = false;
};

struct PnmInfo {
    int kind = 0;  // the digit after 'P'
    uint32_t width = 0, height = 0, maxval = 1, depth = 1;
    bool plain = false, bilevel = false, alpha = false;
};

// PAM: "WIDTH w", "HEIGHT h", "DEPTH d", "MAXVAL m", "TUPLTYPE t" lines up
// to "ENDHDR".
int16_t read_pam_header(Lexer& lex, PnmInfo& p) {
    bool w = false, h = false, d = false, m = false;
    char key[32];
    for (;;) {
        if (!lex.word(key, sizeof key)) return reject(IMG_ERR_FORMAT, "pnm: PAM header ends before ENDHDR");
        if (strcmp(key, "ENDHDR") == 0) break;
        if (strcmp(key, "TUPLTYPE") == 0) {
            char value[64];
            lex.word(value, sizeof value);
            continue;
        }
        uint32_t v;
        if (!lex.number(v)) return reject(IMG_ERR_FORMAT, "pnm: PAM %s without a number", key);
        if (strcmp(key, "WIDTH") == 0)
            p.width = v, w = true;
        else if (strcmp(key, "HEIGHT") == 0)
            p.height = v, h = true;
        else if (strcmp(key, "DEPTH") == 0)
            p.depth = v, d = true;
        else if (strcmp(key, "MAXVAL") == 0)
            p.maxval = v, m = true;
        else
            return reject(IMG_ERR_FORMAT, "pnm: unknown PAM header line %s", key);
    }
    if (!w || !h || !d || !m) return reject(IMG_ERR_FORMAT, "pnm: PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL");
    if (p.depth < 1 || p.depth > 4)
        return reject(IMG_ERR_UNSUPPORTED, "pnm: PAM depth %u (1 to 4 are read)", unsigned(p.depth));
    p.alpha = p.depth == 2 || p.depth == 4;
    // The line break after ENDHDR.
    int c = lex.next();
    if (c == '\r') c = lex.next();
    if (c != '\n') return reject(IMG_ERR_FORMAT, "pnm: no line break after ENDHDR");
    return 0;
}

int16_t read_header(Lexer& lex, PnmInfo& p) {
    if (lex.next() != 'P') return reject(IMG_ERR_FORMAT, "pnm: no 'P' signature");
    p.kind = lex.next() - '0';
    if (p.kind < 1 || p.kind > 7) return reject(IMG_ERR_FORMAT, "pnm: unknown kind P%d", p.kind);
    if (p.kind == 7) {
        if (int16_t r = read_pam_header(lex, p); r < 0) return r;
    } else {
        p.plain = p.kind <= 3;
        p.bilevel = p.kind == 1 || p.kind == 4;
        p.depth = p.kind == 3 || p.kind == 6 ? 3 : 1;
        if (!lex.number(p.width) || !lex.number(p.height))
            return reject(IMG_ERR_FORMAT, "pnm: the size is not two numbers");
        if (!p.bilevel && !lex.number(p.maxval)) return reject(IMG_ERR_FORMAT, "pnm: no maximum sample value");
        // One blank separates the header from raw data.
        if (!Lexer::blank(lex.next())) return reject(IMG_ERR_FORMAT, "pnm: no blank after the header");
    }
    if (p.width == 0 || p.height == 0)
        return reject(IMG_ERR_FORMAT, "pnm: picture of %ux%u pixels", unsigned(p.width), unsigned(p.height));
    if (p.maxval == 0 || p.maxval > 65535)
        return reject(IMG_ERR_FORMAT, "pnm: maximum sample value %u", unsigned(p.maxval));
    return 0;
}

// One sample as 8 bits: values scaled from the file's range, 16-bit samples
// by their high byte, values above the maximum taken as the maximum.
class Samples {
public:
    Samples(Lexer& lex, ByteReader& in, const PnmInfo& p) : lex_(lex), in_(in), p_(p) {}

    bool ok() const { return ok_ && in_.ok(); }

    uint8_t next() {
        uint32_t v;
        if (p_.plain) {
            if (!lex_.number(v)) ok_ = false, v = 0;
        } else {
            v = p_.maxval > 255 ? in_.u16be() : in_.u8();
        }
        if (v > p_.maxval) v = p_.maxval;
        if (p_.maxval == 255) return uint8_t(v);
        if (p_.maxval == 65535) return uint8_t(v >> 8);
        return uint8_t((v * 255 + p_.maxval / 2) / p_.maxval);
    }
    // A plain PBM pixel: one '0' or '1', blanks between them optional.
    uint8_t bit() {
        int c = lex_.skip_space();
        if (c != '0' && c != '1') {
            ok_ = false;
            return 0;
        }
        return uint8_t(c - '0');
    }

private:
    Lexer& lex_;
    ByteReader& in_;
    const PnmInfo& p_;
    bool ok_ = true;
};

// A PBM row: 1 is black, so the DIB's bits (entry 0 black) are its inverse.
void bilevel_row(Samples& in, ByteReader& raw, const PnmInfo& p, uint8_t* row) {
    const int32_t bytes = int32_t((p.width + 7) / 8);
    if (p.plain) {
        memset(row, 0, size_t(bytes));
        for (uint32_t x = 0; x < p.width; ++x)
            if (!in.bit()) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        return;
    }
    raw.read(row, bytes);
    for (int32_t i = 0; i < bytes; ++i) row[i] = uint8_t(~row[i]);
    if (p.width & 7) row[bytes - 1] &= uint8_t(0xFF << (8 - (p.width & 7)));
}

}  // namespace

int16_t read_pnm(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (int16_t r = seek_single_page(s, offset, "pnm"); r < 0) return r;
    ByteReader in(s);
    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (in.failed() || !header) return reject(IMG_ERR_MEMORY, "pnm: no memory for the input buffer");
    Lexer lex(in);
    PnmInfo p;
    if (int16_t r = read_header(lex, p); r < 0) return r;

    // Data far too short for the declared size are refused before the
    // picture is made: raw samples are 1 or 2 bytes, plain ones at least a
    // character.
    const int64_t samples = int64_t(p.width) * p.height * p.depth;
    const int64_t need = p.bilevel ? (p.plain ? samples : int64_t((p.width + 7) / 8) * p.height)
                                   : (p.plain ? samples : samples * (p.maxval > 255 ? 2 : 1));
    const int64_t size = stream_size(s);
    if (int16_t r = check_uncompressed("pnm", p.width, p.height, need, size < 0 ? -1 : size - in.tell()); r < 0)
        return r;
    const bool color = p.depth >= 3;
    const int32_t bits = p.bilevel ? 1 : color ? 24 : 8;
    const int32_t width = int32_t(p.width), height = int32_t(p.height);
    if (!make_header(*header, width, height, bits))
        return reject(IMG_ERR_MEMORY, "pnm: %d x %d pixels is too large", int(width), int(height));
    if (bits <= 8) standard_palette(color_table(header), bits, PaletteKind::gray);
    const int32_t rb = row_bytes(width, bits);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    if (!row) return reject(IMG_ERR_MEMORY, "pnm: no memory for a row of %d bytes", int(rb));
    memset(row, 0, size_t(rb) + 4);
    note_file_depth(p.bilevel ? 1 : int32_t(p.depth) * (p.maxval > 255 ? 16 : 8));
    if (int16_t r = header_cb(header, user); r < 0) return r;

    Samples sample(lex, in, p);
    for (int32_t y = 0; y < height; ++y) {
        if (p.bilevel) {
            bilevel_row(sample, in, p, row);
        } else {
            for (int32_t x = 0; x < width; ++x) {
                uint8_t c[4];
                for (uint32_t i = 0; i < p.depth; ++i) c[i] = sample.next();
                if (!color) {
                    row[x] = p.alpha ? over_white(c[0], c[1]) : c[0];
                    continue;
                }
                for (int i = 0; i < 3; ++i) row[3 * x + 2 - i] = p.alpha ? over_white(c[i], c[3]) : c[i];
            }
        }
        if (!sample.ok()) return reject(IMG_ERR_FORMAT, "pnm: the data end in row %d of %d", int(y), int(height));
        row_cb(row, user, y, rb);
    }
    return 1;
}

namespace {

enum class PnmOut { pbm, pgm, ppm };

// Black and white tables (in either order) as PBM, gray tables as PGM.
PnmOut choose_form(const BITMAPINFOHEADER* h) {
    if (h->biBitCount == 24) return PnmOut::ppm;
    const RGBQUAD* t = color_table(h);
    const int32_t n = color_table_entries(h->biBitCount);
    if (!gray_table(t, n)) return PnmOut::ppm;
    if (n == 2 && ((t[0].rgbRed == 0 && t[1].rgbRed == 255) || (t[0].rgbRed == 255 && t[1].rgbRed == 0)))
        return PnmOut::pbm;
    return PnmOut::pgm;
}

}  // namespace

int16_t write_pnm(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t bits = h->biBitCount, width = h->biWidth, height = h->biHeight;
    const int32_t rb = row_bytes(width, bits);
    const PnmOut form = choose_form(h);
    const int32_t out_bytes = form == PnmOut::pbm ? (width + 7) / 8 : form == PnmOut::pgm ? width : 3 * width;
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    auto* out = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(out_bytes), 1, 4));
    ByteWriter w(s);
    if (!row || !out || !w.ok()) return reject(IMG_ERR_MEMORY, "pnm: no memory for a row of %d bytes", int(rb));
    char text[64];
    snprintf(text, sizeof text, "P%c\n%d %d\n%s",
             form == PnmOut::pbm   ? '4'
             : form == PnmOut::pgm ? '5'
                                   : '6',
             int(width), int(height), form == PnmOut::pbm ? "" : "255\n");
    w.text(text);
    const RGBQUAD* table = bits <= 8 ? color_table(h) : nullptr;
    for (int32_t i = 0; i < height && w.ok(); ++i) {
        if (fetch(user, row, height - 1 - i, rb) < 0) return reject(IMG_ERR_WRITE, "pnm: row %d not given", int(i));
        if (form == PnmOut::pbm) {
            // PBM's 1 is black, whichever entry of the table is black.
            memset(out, 0, size_t(out_bytes));
            for (int32_t x = 0; x < width; ++x)
                if (table[index_at(row, x, 1)].rgbRed == 0) out[x >> 3] |= uint8_t(0x80 >> (x & 7));
        } else if (form == PnmOut::pgm) {
            for (int32_t x = 0; x < width; ++x) out[x] = table[index_at(row, x, bits)].rgbRed;
        } else if (table) {
            for (int32_t x = 0; x < width; ++x) {
                const RGBQUAD& c = table[index_at(row, x, bits)];
                out[size_t(x) * 3] = c.rgbRed;
                out[size_t(x) * 3 + 1] = c.rgbGreen;
                out[size_t(x) * 3 + 2] = c.rgbBlue;
            }
        } else {
            for (int32_t x = 0; x < width; ++x) {
                out[size_t(x) * 3] = row[size_t(x) * 3 + 2];
                out[size_t(x) * 3 + 1] = row[size_t(x) * 3 + 1];
                out[size_t(x) * 3 + 2] = row[size_t(x) * 3];
            }
        }
        w.write(out, out_bytes);
    }
    return w.finish("pnm");
}

}  // namespace velmrn
