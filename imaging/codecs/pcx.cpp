// PCX and DCX readers and the PCX writer.
//
// A PCX file is a 128-byte header, the run-length coded scan lines (each line
// holds its planes one after another, `bytes_per_line` bytes each) and, for
// 256-colour files, the byte 12 and 768 bytes of RGB at the end. A DCX file is
// a 4-byte signature and a table of page offsets, each page a PCX file.
#include <cstring>

#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "picture_limit.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

constexpr int kPcxHeaderBytes = 128;
constexpr uint8_t kPcxManufacturer = 10;
constexpr uint8_t kPaletteMarker = 12;
constexpr int kTrailingPaletteBytes = 768;
constexpr uint32_t kDcxSignature = 0x3ADE68B1;  // B1 68 DE 3A in the file
// The page table holds at most 1024 entries, the last a 0; reading entries
// beyond it would take image data for offsets.
constexpr int kDcxMaxPages = 1023;

// The on-disk header, little-endian throughout.
#pragma pack(push, 1)
struct PcxFileHeader {
    uint8_t manufacturer;  // 10
    uint8_t version;       // 0, 2, 3, 4, 5
    uint8_t encoding;      // 1 = run-length
    uint8_t bits;          // bits per pixel per plane
    uint16_t xmin, ymin, xmax, ymax;
    uint16_t hres, vres;
    uint8_t palette[48];  // 16 RGB triples
    uint8_t reserved;
    uint8_t planes;
    uint16_t bytes_per_line;  // per plane
    uint16_t palette_info;    // 1 colour or monochrome, 2 gray
    uint16_t hscreen, vscreen;
    uint8_t filler[54];
};
#pragma pack(pop)
static_assert(sizeof(PcxFileHeader) == kPcxHeaderBytes, "the PCX header is 128 bytes");

// How the planes of a scan line become one DIB row.
enum class Layout {
    copy,     // 1 plane of 1, 4 or 8 bits: the DIB layout already
    planes1,  // 2 to 4 planes of 1 bit, merged into 4-bit pixels
    two_bit,  // 1 plane of 2 bits, widened to 4-bit pixels
    rgb,      // 3 (or 4, the last dropped) planes of 8 bits: red, green, blue
};

struct PcxInfo {
    PcxFileHeader h;
    int32_t width = 0, height = 0;
    int32_t bits = 0, planes = 0;  // as read (4 planes of 4 bits become 4 of 1)
    int32_t bpl = 0;               // bytes per line per plane, as the header says
    int32_t need = 0;              // bytes of a plane line that hold the width's pixels
    int32_t out_bits = 0;
    Layout layout = Layout::copy;
    bool rle = true;
};

uint16_t le16(uint16_t v) {
    const auto* b = reinterpret_cast<const uint8_t*>(&v);
    return uint16_t(b[0] | (b[1] << 8));
}

int16_t parse_header(const uint8_t* raw, PcxInfo& p) {
    memcpy(&p.h, raw, kPcxHeaderBytes);
    const PcxFileHeader& h = p.h;
    if (h.manufacturer != kPcxManufacturer)
        return reject(IMG_ERR_FORMAT, "pcx: manufacturer byte %u, not 10", unsigned(h.manufacturer));
    const int32_t xmin = le16(h.xmin), ymin = le16(h.ymin), xmax = le16(h.xmax), ymax = le16(h.ymax);
    if (xmax < xmin || ymax < ymin)
        return reject(IMG_ERR_FORMAT, "pcx: window (%d, %d) to (%d, %d) is empty", int(xmin), int(ymin), int(xmax),
                      int(ymax));
    p.width = xmax - xmin + 1;
    p.height = ymax - ymin + 1;
    p.bits = h.bits;
    p.planes = h.planes;
    p.bpl = le16(h.bytes_per_line);
    // Encoding 0 is the rare uncompressed form; every other value is taken
    // for run-length, the only coding in use.
    p.rle = h.encoding != 0;
    if (p.bits == 4 && p.planes == 4) p.bits = 1;  // written by a few programs for 4 planes of 1 bit
    if (p.bits == 1 && p.planes == 1) {
        p.out_bits = 1;
    } else if (p.bits == 1 && p.planes >= 2 && p.planes <= 4) {
        p.out_bits = 4;
        p.layout = Layout::planes1;
    } else if (p.bits == 2 && p.planes == 1) {
        p.out_bits = 4;
        p.layout = Layout::two_bit;
    } else if (p.bits == 4 && p.planes == 1) {
        p.out_bits = 4;
    } else if (p.bits == 8 && p.planes == 1) {
        p.out_bits = 8;
    } else if (p.bits == 8 && (p.planes == 3 || p.planes == 4)) {
        p.out_bits = 24;
        p.layout = Layout::rgb;
    } else if (p.bits == 0 || p.planes == 0) {
        return reject(IMG_ERR_FORMAT, "pcx: %d planes of %d bits", int(p.planes), int(p.bits));
    } else {  // 2 bits in several planes, 4 planes of 8 ...
        return reject(IMG_ERR_UNSUPPORTED, "pcx: %d planes of %d bits", int(p.planes), int(p.bits));
    }
    if (p.bpl == 0) return reject(IMG_ERR_FORMAT, "pcx: 0 bytes per line");
    p.need = int32_t((int64_t(p.width) * p.bits + 7) / 8);
    return 0;
}

// The run-length decoder over its own 10 000-byte input buffer, refilled as
// it goes. A run may cross plane and line ends, as several writers let it;
// its remainder carries over to the next call.
class PcxDecoder {
public:
    static constexpr int32_t kInputBytes = 10000;

    PcxDecoder(int16_t s, bool rle) : s_(s), rle_(rle) {
        buf_ = static_cast<uint8_t*>(scratch_alloc(kInputBytes));
        int32_t at = stream_tell(s);
        base_ = at < 0 ? 0 : at;
    }
    ~PcxDecoder() { scratch_free(buf_); }
    PcxDecoder(const PcxDecoder&) = delete;
    PcxDecoder& operator=(const PcxDecoder&) = delete;

    bool allocated() const { return buf_ != nullptr; }
    // Stream position of the next byte not yet decoded.
    int64_t tell() const { return base_ + pos_; }

    // The next n bytes of the data into out (null: skipped). False once the
    // data have run out; the bytes not decoded are zero.
    bool take(uint8_t* out, int32_t n) {
        int32_t i = 0;
        while (i < n) {
            if (run_ > 0) {
                const int32_t k = run_ < n - i ? run_ : n - i;
                if (out) fill(out + i, k);
                i += k;
                run_ -= k;
                continue;
            }
            if (pos_ == len_ && !refill()) break;
            if (!rle_) {
                const int32_t k = len_ - pos_ < n - i ? len_ - pos_ : n - i;
                if (out) memcpy(out + i, buf_ + pos_, size_t(k));
                i += k;
                pos_ += k;
                continue;
            }
            // Single bytes below 192 stand for themselves.
            const uint8_t* p = buf_ + pos_;
            const uint8_t* e = buf_ + len_;
            if (out) {
                while (i < n && p < e && *p < 0xC0) out[i++] = *p++;
            } else {
                while (i < n && p < e && *p < 0xC0) ++i, ++p;
            }
            pos_ = int32_t(p - buf_);
            if (i == n || p == e) continue;
            const int32_t count = buf_[pos_++] & 0x3F;
            if (pos_ == len_ && !refill()) break;
            value_ = buf_[pos_++];
            // The usual short run straight into the output.
            if (count <= n - i) {
                if (out) fill(out + i, count);
                i += count;
            } else {
                run_ = count;
            }
        }
        if (i < n) {
            if (out) memset(out + i, 0, size_t(n - i));
            run_ = 0;
            return false;
        }
        return true;
    }

private:
    void fill(uint8_t* o, int32_t k) const {
        if (k > 16) {
            memset(o, value_, size_t(k));
            return;
        }
        for (int32_t j = 0; j < k; ++j) o[j] = value_;
    }

    bool refill() {
        if (!buf_ || eof_) return false;
        base_ += len_;
        pos_ = len_ = 0;
        const int32_t got = stream_read(s_, buf_, kInputBytes);
        if (got <= 0) {
            eof_ = true;
            return false;
        }
        len_ = got;
        return true;
    }

    int16_t s_;
    bool rle_;
    uint8_t* buf_ = nullptr;
    int32_t pos_ = 0, len_ = 0;
    int64_t base_ = 0;  // stream position of buf_[0]
    bool eof_ = false;
    int32_t run_ = 0;
    uint8_t value_ = 0;
};

void rgb_triples(RGBQUAD* t, const uint8_t* rgb, int n) {
    for (int i = 0; i < n; ++i) {
        t[i].rgbRed = rgb[size_t(i) * 3];
        t[i].rgbGreen = rgb[size_t(i) * 3 + 1];
        t[i].rgbBlue = rgb[size_t(i) * 3 + 2];
        t[i].rgbReserved = 0;
    }
}

// The marker byte 12 and 256 RGB triples at `at`, read straight from the
// stream so that a failed probe leaves no reader in a failed state.
bool marked_palette_at(int16_t s, int64_t at, RGBQUAD* t) {
    if (at < 0 || at > INT32_MAX - 1 - kTrailingPaletteBytes) return false;
    uint8_t buf[1 + kTrailingPaletteBytes];
    if (stream_seek(s, int32_t(at), 0) < 0 || stream_read(s, buf, sizeof buf) != int32_t(sizeof buf)) return false;
    if (buf[0] != kPaletteMarker) return false;
    rgb_triples(t, buf + 1, 256);
    return true;
}

// Where the pixel data end: found by decoding them without output, for a
// stream whose end is unknown or holds something after the palette.
int64_t data_end(int16_t s, const PcxInfo& p, int64_t data_start) {
    if (!p.rle) return data_start + int64_t(p.height) * p.planes * p.bpl;
    if (stream_seek(s, int32_t(data_start), 0) < 0) return -1;
    PcxDecoder dec(s, true);
    if (!dec.allocated()) return -1;
    const int32_t line = p.planes * p.bpl;
    for (int32_t y = 0; y < p.height; ++y)
        if (!dec.take(nullptr, line)) return -1;
    return dec.tell();
}

// The 256-colour table of an 8-bit file. It sits in the last 768 bytes of the
// file (of the page, in a DCX), after the marker 12; when the marker is not
// there (a stream of unknown length, a memory block longer than the file,
// bytes appended), it is looked for right after the pixel data. With neither,
// the last 768 bytes are taken as they are (unless only a marked table will
// do). False when there is no table.
bool trailing_palette(int16_t s, const PcxInfo& p, int64_t data_start, int64_t end, bool marked_only, RGBQUAD* t) {
    if (end >= 0 && end - 1 - kTrailingPaletteBytes >= data_start &&
        marked_palette_at(s, end - 1 - kTrailingPaletteBytes, t))
        return true;
    int64_t after = data_end(s, p, data_start);
    if (after >= 0 && marked_palette_at(s, after, t)) return true;
    if (!marked_only && end >= 0 && end - kTrailingPaletteBytes >= data_start && end <= INT32_MAX) {
        uint8_t rgb[kTrailingPaletteBytes];
        if (stream_seek(s, int32_t(end - kTrailingPaletteBytes), 0) >= 0 &&
            stream_read(s, rgb, kTrailingPaletteBytes) == kTrailingPaletteBytes) {
            rgb_triples(t, rgb, 256);
            return true;
        }
    }
    return false;
}

// The colour table by the rules in their order; true when the 1-bit pixels
// are to be inverted.
bool pcx_colors(int16_t s, const PcxInfo& p, int64_t data_start, int64_t end, RGBQUAD* t) {
    const int32_t bits = p.out_bits;
    if (bits == 24) return false;
    memset(t, 0, size_t(color_table_bytes(bits)));
    const uint8_t version = p.h.version;
    if (le16(p.h.palette_info) == 2) {
        standard_palette(t, bits, PaletteKind::gray);
        return false;
    }
    if (version == 3 || version == 0) {
        // Files of these versions carry no palette, except that an 8-bit file
        // with a marked table at its end shows its own colours.
        if (bits == 8 && trailing_palette(s, p, data_start, end, true, t)) return false;
        standard_palette(t, bits, PaletteKind::colors16);
        return false;
    }
    if (bits == 8) {
        if (!trailing_palette(s, p, data_start, end, false, t)) standard_palette(t, 8, PaletteKind::gray);
        return false;
    }
    rgb_triples(t, p.h.palette, bits == 1 ? 2 : 16);
    if (bits != 1) return false;
    auto black = [](const RGBQUAD& q) { return q.rgbRed == 0 && q.rgbGreen == 0 && q.rgbBlue == 0; };
    auto lit = [](const RGBQUAD& q) { return q.rgbRed != 0 && q.rgbGreen != 0 && q.rgbBlue != 0; };
    const bool invert = black(t[1]) && lit(t[0]);
    if (invert || (black(t[0]) && black(t[1]))) standard_palette(t, 1, PaletteKind::gray);
    return invert;
}

// Bit spreading tables: a plane byte's 8 pixels as bit 0 of 8 nibbles (4
// output bytes, leftmost pixel in the high nibble of the first), and a byte
// of four 2-bit pixels as four nibbles.
struct SpreadTables {
    uint8_t planes[256][4] = {};
    uint8_t two_bit[256][2] = {};
    constexpr SpreadTables() {
        for (int b = 0; b < 256; ++b) {
            for (int i = 0; i < 4; ++i)
                planes[b][i] = uint8_t((((b >> (7 - 2 * i)) & 1) << 4) | ((b >> (6 - 2 * i)) & 1));
            for (int i = 0; i < 2; ++i)
                two_bit[b][i] = uint8_t((((b >> (6 - 4 * i)) & 3) << 4) | ((b >> (4 - 4 * i)) & 3));
        }
    }
};
// Made by the compiler: read-only data, nothing to run at start.
constexpr SpreadTables kSpread;

// One scan line (planes at `stride` bytes from each other) into a DIB row.
void to_dib_row(const PcxInfo& p, const uint8_t* line, int32_t stride, uint8_t* row, int32_t rb, bool invert) {
    switch (p.layout) {
    case Layout::copy: {
        const int32_t n = p.need < rb ? p.need : rb;
        memcpy(row, line, size_t(n));
        if (invert)
            for (int32_t i = 0; i < n; ++i) row[i] = uint8_t(~row[i]);
        break;
    }
    case Layout::planes1: {
        memset(row, 0, size_t(rb));
        for (int32_t k = 0; k < p.planes; ++k) {
            const uint8_t* plane = line + int64_t(k) * stride;
            for (int32_t j = 0; j < p.need; ++j) {
                const uint8_t* spread = kSpread.planes[plane[j]];
                uint8_t* o = row + size_t(j) * 4;
                const int32_t left = rb - 4 * j;
                for (int32_t i = 0; i < 4 && i < left; ++i) o[i] |= uint8_t(spread[i] << k);
            }
        }
        break;
    }
    case Layout::two_bit:
        for (int32_t j = 0; j < p.need; ++j) {
            const uint8_t* spread = kSpread.two_bit[line[j]];
            if (2 * j < rb) row[size_t(j) * 2] = spread[0];
            if (2 * j + 1 < rb) row[size_t(j) * 2 + 1] = spread[1];
        }
        break;
    case Layout::rgb: {
        const uint8_t* r = line;
        const uint8_t* g = line + stride;
        const uint8_t* b = line + 2 * int64_t(stride);
        for (int32_t x = 0; x < p.width; ++x) {
            row[size_t(x) * 3] = b[x];
            row[size_t(x) * 3 + 1] = g[x];
            row[size_t(x) * 3 + 2] = r[x];
        }
        break;
    }
    }
}

// Reads the PCX file at `offset`; `end` is where its bytes end (the next
// page of a DCX, the stream's end), -1 when not known.
int16_t read_pcx_at(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int64_t offset, int64_t end) {
    if (offset < 0 || offset > INT32_MAX - kPcxHeaderBytes)
        return reject(IMG_ERR_OPEN, "pcx: offset %lld", (long long)offset);
    uint8_t raw[kPcxHeaderBytes];
    if (stream_seek(s, int32_t(offset), 0) < 0 || stream_read(s, raw, kPcxHeaderBytes) != kPcxHeaderBytes)
        return reject(IMG_ERR_OPEN, "pcx: no 128-byte header at offset %lld", (long long)offset);
    PcxInfo p;
    if (int16_t r = parse_header(raw, p); r < 0) return r;
    const int64_t data_start = offset + kPcxHeaderBytes;

    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!header) return reject(IMG_ERR_MEMORY, "pcx: no memory for the header");
    if (!make_header(*header, p.width, p.height, p.out_bits))
        return reject(IMG_ERR_MEMORY, "pcx: %d x %d pixels of %d bits is too large", int(p.width), int(p.height),
                      int(p.out_bits));
    const bool invert = pcx_colors(s, p, data_start, end, color_table(header));

    // Each plane gets room for the width's pixels even when the header's
    // bytes per line fall short of it; the shortfall stays zero.
    const int32_t stride = p.bpl > p.need ? p.bpl : p.need;
    const int32_t rb = row_bytes(p.width, p.out_bits);
    auto line_bytes = checked_mul(uint64_t(stride), uint64_t(p.planes));
    if (!line_bytes || *line_bytes > UINT32_MAX - 16 || rb < 0)
        return reject(IMG_ERR_MEMORY, "pcx: lines of %d planes of %d bytes are too long", int(p.planes), int(stride));
    auto* line = static_cast<uint8_t*>(scratch_alloc_n(uint64_t(stride), uint64_t(p.planes)));
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    if (!line || !row)
        return reject(IMG_ERR_MEMORY, "pcx: no memory for a line of %llu bytes", (unsigned long long)*line_bytes);
    memset(line, 0, size_t(*line_bytes));
    memset(row, 0, size_t(rb) + 4);

    if (stream_seek(s, int32_t(data_start), 0) < 0)
        return reject(IMG_ERR_OPEN, "pcx: cannot seek to the data at %lld", (long long)data_start);
    if (!p.rle)
        if (int16_t r = check_uncompressed("pcx", p.width, p.height, int64_t(p.height) * p.planes * p.bpl,
                                           end < 0 ? -1 : end - data_start);
            r < 0)
            return r;
    PcxDecoder dec(s, p.rle);
    if (!dec.allocated()) return reject(IMG_ERR_MEMORY, "pcx: no memory for the input buffer");
    note_file_depth(p.h.bits * p.h.planes);
    if (int16_t r = header_cb(header, user); r < 0) return r;

    bool more = true;
    for (int32_t y = 0; y < p.height; ++y) {
        if (more) {
            for (int32_t k = 0; k < p.planes && more; ++k) more = dec.take(line + int64_t(k) * stride, p.bpl);
            if (!more) memset(line, 0, size_t(*line_bytes));  // a damaged line is delivered blank
            to_dib_row(p, line, stride, row, rb, invert);
        }
        row_cb(row, user, y, rb);
    }
    return 1;
}

}  // namespace

int16_t read_pcx(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    // A PCX file is a document of one page.
    if (is_page_offset(offset)) {
        if (page_of_offset(offset) != 0)
            return reject(IMG_ERR_OPEN, "pcx: page %d asked for, a PCX file has one", int(page_of_offset(offset)));
        offset = 0;
    }
    return read_pcx_at(s, header_cb, user, row_cb, offset, stream_size(s));
}

int16_t read_dcx(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    const int32_t page = uint16_t(offset & 0xFFFF);
    if (stream_seek(s, 0, 0) < 0) return reject(IMG_ERR_FORMAT, "dcx: cannot seek to the signature");
    uint8_t sig[4];
    if (stream_read(s, sig, 4) != 4 ||
        uint32_t(sig[0] | sig[1] << 8 | sig[2] << 16 | uint32_t(sig[3]) << 24) != kDcxSignature)
        return reject(IMG_ERR_FORMAT, "dcx: no DCX signature at offset 0");
    if (page >= kDcxMaxPages)
        return reject(IMG_ERR_OPEN, "dcx: page %d asked for, DCX holds at most %d", int(page), int(kDcxMaxPages));
    // The entries up to the page's own, and the next one for the page's end.
    uint8_t table[4 * (kDcxMaxPages + 1)];
    const int32_t want = 4 * (page + 2);
    const int32_t got = stream_read(s, table, want);
    auto entry = [&](int32_t i) {
        const uint8_t* e = table + size_t(i) * 4;
        return uint32_t(e[0] | e[1] << 8 | e[2] << 16 | uint32_t(e[3]) << 24);
    };
    if (got < 4 * (page + 1))
        return reject(IMG_ERR_OPEN, "dcx: the page table ends before the entry of page %d", int(page));
    for (int32_t i = 0; i <= page; ++i)
        if (entry(i) == 0) return reject(IMG_ERR_OPEN, "dcx: page %d asked for, the file has %d", int(page), int(i));
    const int64_t at = entry(page);
    int64_t end = stream_size(s);
    if (got == want && entry(page + 1) > at && (end < 0 || int64_t(entry(page + 1)) <= end)) end = entry(page + 1);
    return read_pcx_at(s, header_cb, user, row_cb, at, end);
}

// Pages of a DCX file: the entries of its offset table before the first 0.
int32_t count_dcx_pages(int16_t s) {
    uint8_t table[4 * (kDcxMaxPages + 1)];
    if (stream_seek(s, 0, 0) < 0) return reject(IMG_ERR_OPEN, "dcx: cannot seek to the page table");
    const int32_t got = stream_read(s, table, sizeof table);
    int32_t pages = 0;
    for (int32_t i = 1; 4 * i + 4 <= got && i <= kDcxMaxPages; ++i, ++pages) {
        const uint8_t* e = table + size_t(i) * 4;
        if ((e[0] | e[1] | e[2] | e[3]) == 0) break;
    }
    return pages;
}

namespace {

// One plane line in PCX run-length: runs of up to 63, a single byte below
// 192 as it is.
void encode_line(ByteWriter& out, const uint8_t* p, int32_t n) {
    int32_t i = 0;
    while (i < n) {
        const uint8_t v = p[i];
        int32_t run = 1;
        while (i + run < n && run < 63 && p[i + run] == v) ++run;
        if (run > 1 || v >= 0xC0) out.u8(uint8_t(0xC0 | run));
        out.u8(v);
        i += run;
    }
}

}  // namespace

int16_t write_pcx(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t bits = h->biBitCount, w = h->biWidth, height = h->biHeight;
    if (!supported_depth(bits)) return reject(IMG_ERR_UNSUPPORTED, "pcx: cannot write %d-bit pictures", int(bits));
    // The header's window and bytes per line are 16-bit.
    if (w <= 0 || height <= 0 || w > 0xFFFF || height > 0xFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "pcx: %d x %d pixels: PCX holds at most 65535 a side", w, height);
    const int32_t planes = bits == 24 ? 3 : bits == 4 ? 4 : 1;
    const int32_t bpl = bits == 8 || bits == 24 ? w : (w + 7) / 8;
    const RGBQUAD* colors = color_table(h);

    PcxFileHeader fh;
    memset(&fh, 0, sizeof fh);
    // le16 swaps the bytes on a big-endian host only, so it also turns a
    // value into the file's order.
    fh.manufacturer = kPcxManufacturer;
    // Version 5 for 8 and 24 bits: version 3 means "no palette", which
    // readers refuse for 24-bit files.
    fh.version = bits == 8 || bits == 24 ? 5 : 2;
    fh.encoding = 1;
    fh.bits = bits == 8 || bits == 24 ? 8 : 1;
    fh.xmax = le16(uint16_t(w - 1));
    fh.ymax = le16(uint16_t(height - 1));
    // The resolution fields carry the image size, as files of this library
    // always have; readers that take them for dots per inch see the size.
    fh.hres = le16(uint16_t(w));
    fh.vres = le16(uint16_t(height));
    // Several readers show a 1-bit file's 0 bits black and its 1 bits white
    // whatever the header palette says: an image whose colour 0 is the light
    // one is written with its bits inverted and its two colours swapped (a
    // white, black image becomes black, white), so every reader shows its
    // picture and the readers that take the palette its colours too.
    const bool invert = bits == 1 && luminance(colors[0]) > luminance(colors[1]);
    const RGBQUAD swapped[2] = {colors[1], colors[0]};
    const RGBQUAD* header_colors = invert ? swapped : colors;
    if (bits <= 4)
        for (int i = 0; i < (1 << bits) && i < 16; ++i) {
            fh.palette[size_t(i) * 3] = header_colors[i].rgbRed;
            fh.palette[size_t(i) * 3 + 1] = header_colors[i].rgbGreen;
            fh.palette[size_t(i) * 3 + 2] = header_colors[i].rgbBlue;
        }
    fh.planes = uint8_t(planes);
    fh.bytes_per_line = le16(uint16_t(bpl));
    fh.palette_info = le16(bits == 24 ? 0 : 1);

    const int32_t rb = row_bytes(w, bits);
    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 4));
    auto* plane = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(bpl), uint32_t(planes), 4));
    if (!row || !plane || !out.ok()) return reject(IMG_ERR_MEMORY, "pcx: no memory for a row of %d bytes", int(rb));
    out.write(&fh, kPcxHeaderBytes);

    // Bit k of a 4-bit pixel pair: two bits, the left pixel's first.
    uint8_t pair_bits[4][256];
    if (bits == 4)
        for (int k = 0; k < 4; ++k)
            for (int b = 0; b < 256; ++b) pair_bits[k][b] = uint8_t((((b >> (4 + k)) & 1) << 1) | ((b >> k) & 1));
    // Pixels past the width in a row's last byte are written as 0.
    const uint8_t last_mask = uint8_t(0xFF << ((8 - w % 8) % 8));

    for (int32_t i = 0; i < height && out.ok(); ++i) {
        fetch(user, row, height - 1 - i, rb);
        switch (bits) {
        case 1:
            if (invert)
                for (int32_t j = 0; j < bpl; ++j) row[j] = uint8_t(~row[j]);
            row[bpl - 1] &= last_mask;
            encode_line(out, row, bpl);
            break;
        case 8:
            encode_line(out, row, bpl);
            break;
        case 4: {
            const int32_t used = (w + 1) / 2;
            if (w & 1) row[used - 1] &= 0xF0;
            for (int32_t k = 0; k < 4; ++k) {
                uint8_t* pl = plane + int64_t(k) * bpl;
                for (int32_t j = 0; j < bpl; ++j) {
                    uint8_t v = 0;
                    for (int32_t q = 0; q < 4; ++q) {
                        const int32_t at = 4 * j + q;
                        v = uint8_t(v << 2 | (at < used ? pair_bits[k][row[at]] : 0));
                    }
                    pl[j] = v;
                }
                encode_line(out, pl, bpl);
            }
            break;
        }
        default:
            for (int32_t c = 0; c < 3; ++c) {
                uint8_t* pl = plane + int64_t(c) * bpl;
                const uint8_t* src = row + (2 - c);  // red, green, blue from blue-green-red
                for (int32_t x = 0; x < w; ++x) pl[x] = src[size_t(x) * 3];
                encode_line(out, pl, bpl);
            }
            break;
        }
    }
    if (bits == 8) {
        out.u8(kPaletteMarker);
        for (int i = 0; i < 256; ++i) {
            out.u8(colors[i].rgbRed);
            out.u8(colors[i].rgbGreen);
            out.u8(colors[i].rgbBlue);
        }
    }
    return out.finish("pcx");
}

}  // namespace velmrn
