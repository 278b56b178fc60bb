// Device-independent bitmaps: StretchDIBits, SetDIBitsToDevice, SetDIBits,
// GetDIBits and CreateDIBitmap. Sources of 1, 4, 8, 16, 24 and 32 bits with
// 40-byte or 12-byte headers, colour tables shorter than 2^n, RLE4 and RLE8;
// colours as RGB or as indices into the DC's palette.
#include <cstring>
#include <limits>

#include "gdi_internal.h"
#include "kernel.h"
#include "packed_dib.h"

namespace gdi {

namespace {

// Built a byte at a time, so p needs no alignment and the value is little-endian.
uint32_t rd32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }

// How many bytes are known to be readable at p: the rest of its global
// block, or "unknown".
size_t known_extent(const void* p) {
    const uint8_t* start = nullptr;
    DWORD size = 0;
    // What remains is the block size less p's offset into it: p 40 bytes into a 100-byte block
    // gives 60.
    if (p && kernel::global_block_extent(p, &start, &size))
        return size_t(size) - size_t(static_cast<const uint8_t*>(p) - start);
    // The largest size_t stands for "unknown" and must be compared before any arithmetic on it. A
    // null p ends up here too, so callers test for null themselves.
    return std::numeric_limits<size_t>::max();
}

// One colour field of a 16- or 32-bit pixel. set() derives the field's position and length from
// its mask, and get() scales the field to 8 bits. Mask 0x7C00 gives shift 10 and width 5.
struct Channel {
    uint32_t mask = 0;
    int shift = 0, width = 0;
    void set(uint32_t m) {
        mask = m;
        shift = 0;
        width = 0;
        // With no bit set the search for the lowest one below would never end. Width 0 then makes
        // get() return 0 for this channel.
        if (!m) return;
        while (!((m >> shift) & 1)) ++shift;
        while (shift + width < 32 && ((m >> (shift + width)) & 1)) ++width;
    }
    BYTE get(uint32_t v) const {
        if (!width) return 0;
        uint32_t c = (v & mask) >> shift;
        // A field wider than 8 bits keeps its top 8: a 10-bit 1023 becomes 255.
        if (width >= 8) return BYTE(c >> (width - 8));
        uint32_t out = 0;
        // The field is repeated until at least 8 bits are filled, so full intensity reaches 255
        // and not 248. A 5-bit 10110 becomes 1011010110 after two rounds.
        for (int got = 0; got < 8; got += width) out = (out << width) | c;
        // Drops the surplus low bits. For width 5 two rounds made 10 bits, so the shift is 2 and
        // 10110 ends as 10110101, or 181.
        return BYTE(out >> ((8 + width - 1) / width * width - 8));
    }
};

}  // namespace

// A parsed DIB: header, colour table and where its rows are.
struct DibView {
    int32_t width = 0, height = 0;  // height: rows of the whole DIB
    bool top_down = false;
    int bits = 0;
    uint32_t compression = BI_RGB;
    int ncolors = 0;
    const uint8_t* table = nullptr;
    int entry_size = 4;
    Channel ch[3];  // red, green, blue of 16/32-bit pixels
    size_t stride = 0;
    uint32_t size_image = 0;
    const uint8_t* bits_ptr = nullptr;
    // Bytes readable from bits_ptr on; the largest size_t means the extent is unknown and row()
    // makes no size check.
    size_t avail = std::numeric_limits<size_t>::max();
    int32_t rows = 0;                       // rows present at bits_ptr
    int32_t first_row = 0;                  // bottom-up number of the first present row
    const uint8_t* mask = nullptr;          // RLE: 1 where a pixel was written (bottom-up, width per row)
    const uint8_t* rows_written = nullptr;  // RLE: 1 for each row (bottom-up) with a pixel written

    // Takes a row number counted from the bottom of the whole DIB, whatever the order in memory,
    // and returns null when that row can't be read. Callers must test the result.
    const uint8_t* row(int32_t bu) const {
        int32_t r = bu - first_row;
        if (r < 0 || r >= rows) return nullptr;
        // Top-down data hold the highest row first: with 10 rows present, bottom-up row 0 is the
        // tenth in memory.
        size_t mem = top_down ? size_t(rows - 1 - r) : size_t(r);
        // The whole row has to fit. With stride 12 and 30 bytes available, rows 0 and 1 pass,
        // while row 2 would need 36 bytes and is refused.
        if (avail != std::numeric_limits<size_t>::max() && (mem + 1) * stride > avail) return nullptr;
        return bits_ptr + mem * stride;
    }
};

// The header and colour table of a BITMAPINFO, read no further than its
// global block (a caller's own buffer is trusted as the header describes
// it). The GDI draws the Windows depths; 2-bit DIBs are refused.
bool parse_dib(const BITMAPINFO* info, DibView& v) {
    const uint8_t* h = reinterpret_cast<const uint8_t*>(info);
    packed_dib::Layout d;
    if (!h || !packed_dib::parse_header(h, known_extent(h), &d) || d.bits == 2) return false;
    v.width = d.width;
    v.height = d.height;
    v.top_down = d.top_down;
    v.bits = d.bits;
    v.compression = d.compression;
    v.size_image = d.size_image;
    v.ncolors = int(d.colors);
    v.table = h + d.table_offset;
    v.entry_size = int(d.entry_size);
    // The masks are turned into shifts and widths once here, so that reading a pixel needs no
    // search.
    for (int i = 0; i < 3; ++i) v.ch[i].set(d.masks[i]);
    v.stride = size_t(d.stride);
    // At first every row counts as present; SetDIBitsToDevice and SetDIBits narrow this to a band
    // afterwards.
    v.rows = v.height;
    return true;
}

namespace {

// Colours of a DIB's indices: device pixel values and RGB.
void index_tables(const DibView& v, UINT usage, const ColorMapper& cm, uint32_t* lut, uint32_t* rgb) {
    // The tables are filled for all 256 byte values, so a pixel lookup needs no range check. With
    // a 16-colour table, index 200 draws as index 0 does.
    for (int i = 0; i < 256; ++i) {
        uint32_t c = 0;
        uint32_t px;
        if (i < v.ncolors && usage == DIB_PAL_COLORS) {
            // With DIB_PAL_COLORS the table holds 16-bit palette indices in place of colours, two
            // bytes each whatever entry_size says.
            unsigned idx = rd16(v.table + size_t(i) * 2);
            const Palette* p = cm.pal;
            // An index beyond the palette leaves the RGB value black; the device pixel still comes
            // from from_pal_index.
            if (p && idx < p->entries.size()) {
                const PALETTEENTRY& e = p->entries[idx];
                c = rgb_of(e.peRed, e.peGreen, e.peBlue);
            }
            px = cm.from_pal_index(idx);
        } else if (i < v.ncolors) {
            const uint8_t* e = v.table + size_t(i) * size_t(v.entry_size);
            // Table entries are stored blue, green, red. The step of entry_size covers both the
            // 3-byte and the 4-byte form.
            c = rgb_of(e[2], e[1], e[0]);
            px = cm.from_rgb(c);
        } else {
            px = lut[0];
            c = rgb[0];
            if (i == 0) px = cm.from_rgb(0);
        }
        lut[i] = px;
        rgb[i] = c;
    }
}

// For depths above 8 only, since indexed pixels go through dib_index and a table. The default case
// reads 32-bit pixels.
inline uint32_t direct_rgb(const DibView& v, const uint8_t* row, int32_t x) {
    switch (v.bits) {
    case 16: {
        uint32_t p = rd16(row + size_t(x) * 2);
        return rgb_of(v.ch[0].get(p), v.ch[1].get(p), v.ch[2].get(p));
    }
    case 24: {
        const uint8_t* p = row + size_t(x) * 3;
        return rgb_of(p[2], p[1], p[0]);
    }
    default: {
        uint32_t p = rd32(row + size_t(x) * 4);
        return rgb_of(v.ch[0].get(p), v.ch[1].get(p), v.ch[2].get(p));
    }
    }
}

inline uint32_t dib_index(const DibView& v, const uint8_t* row, int32_t x) {
    switch (v.bits) {
    case 1:
        // The leftmost pixel is the high bit of its byte: x = 10 is bit 5 of byte 1.
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        // An even column is the high nibble, an odd one the low nibble.
        return (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
    default:
        return row[x];
    }
}

// One row of source pixels at the columns xs, as device pixel values (or
// RGB when `as_rgb`).
void fetch_row(const DibView& v, const uint8_t* row, const int32_t* xs, int n, const uint32_t* lut,
               const ColorMapper& cm, const uint32_t* t555, uint32_t* out) {
    // Indexed sources need one lookup a pixel, as lut already holds values for this device. The
    // 8-bit loop is kept apart to spare the switch in dib_index.
    if (v.bits <= 8) {
        if (v.bits == 8)
            for (int i = 0; i < n; ++i) out[i] = lut[row[xs[i]]];
        else
            for (int i = 0; i < n; ++i) out[i] = lut[dib_index(v, row, xs[i])];
        return;
    }
    // Source and device agree on the byte order here, so the three bytes are packed without any
    // colour conversion.
    if (v.bits == 24 && (cm.bits == 24 || cm.bits == 32)) {
        for (int i = 0; i < n; ++i) {
            const uint8_t* p = row + size_t(xs[i]) * 3;
            out[i] = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        uint32_t c = direct_rgb(v, row, xs[i]);
        switch (cm.bits) {
        case 1:
            out[i] = nearest_mono(c);
            break;
        case 4:
            // When the table exists the nearest colour is looked up by the 15-bit colour; without
            // it each pixel goes through from_rgb.
            out[i] = t555 ? t555[rgb_to_555(c)] : cm.from_rgb(c);
            break;
        case 8:
            // The table serves only as a flag here: its presence selects from_rgb_fast, which does
            // the lookup itself.
            out[i] = t555 ? cm.from_rgb_fast(c) : cm.from_rgb(c);
            break;
        case 16:
            out[i] = rgb_to_555(c);
            break;
        default:
            out[i] = c;
            break;
        }
    }
}

// Reads n neighbouring columns from x0 on as RGB, for the printer path, which scales later. The
// caller must already have clipped x0 and n to the DIB.
void fetch_rgb(const DibView& v, const uint8_t* row, int32_t x0, int n, const uint32_t* rgb, uint32_t* out) {
    for (int i = 0; i < n; ++i) out[i] = v.bits <= 8 ? rgb[dib_index(v, row, x0 + i)] : direct_rgb(v, row, x0 + i);
}

// A global block for decoded pixels, so the memory limit applies.
struct Scratch {
    HGLOBAL h = 0;
    uint8_t* p = nullptr;
    explicit Scratch(size_t bytes) {
        // GlobalAlloc takes a 32-bit size, so a larger request would be cut short by the cast. It
        // leaves p null instead, which draw_dib tests.
        if (bytes > 0xFFFFFFF0u) return;
        // GHND asks for zeroed memory, and decode_rle relies on it: a mask byte of 0 means the
        // pixel was not written.
        h = GlobalAlloc(GHND, DWORD(bytes));
        if (h) p = static_cast<uint8_t*>(GlobalLock(h));
    }
    ~Scratch() {
        if (h) {
            GlobalUnlock(h);
            GlobalFree(h);
        }
    }
};

// Decodes RLE8/RLE4 into 8-bit indices with a mask of the pixels written
// and a flag for each row that got any; pixels skipped by deltas or line
// ends keep what the destination holds. Run-length data have no end a reader
// can trust: they are read no further than their global block or
// biSizeImage, and not at all (false) when neither says where they end.
bool decode_rle(const DibView& v, Scratch& pix, Scratch& mask, std::vector<uint8_t>& rows_written) {
    // Both scratch blocks must hold w * h bytes, one for each pixel, with no padding at the row
    // ends.
    const size_t w = size_t(v.width), h = size_t(v.height);
    size_t in_len = v.avail;
    // biSizeImage can only shorten the limit; it never extends reading past the known end of the
    // block.
    if (v.size_image && v.size_image < in_len) in_len = v.size_image;
    if (in_len == std::numeric_limits<size_t>::max()) return false;
    rows_written.assign(h, 0);
    const uint8_t* in = v.bits_ptr;
    size_t pos = 0;
    size_t x = 0, y = 0;
    // x moves on even when the pixel falls outside, so an overlong literal run is cut at the right
    // edge and doesn't wrap into the next row.
    auto put = [&](uint8_t val) {
        if (x < w && y < h) {
            pix.p[y * w + x] = val;
            mask.p[y * w + x] = 1;
            rows_written[y] = 1;
        }
        ++x;
    };
    // Each step needs a pair of bytes, so an odd byte at the end is ignored. Data that stop
    // without an end code still give the rows decoded so far.
    while (pos + 1 < in_len && y < h) {
        uint8_t count = in[pos], code = in[pos + 1];
        pos += 2;
        if (count) {
            // An RLE4 run alternates the two nibbles: count 5 with code 0x12 writes 1, 2, 1, 2, 1.
            // The test on x stops long runs at the row's end.
            for (unsigned i = 0; i < count && x < w; ++i)
                put(v.bits == 8 ? code : ((i & 1) ? (code & 15) : (code >> 4)));
            continue;
        }
        // A count of 0 makes the second byte an escape: 0 ends the line, 1 ends the bitmap, 2 is a
        // move, and 3 or more is a literal run of that many pixels.
        if (code == 0) {
            x = 0;
            ++y;
            continue;
        }
        if (code == 1) break;
        if (code == 2) {
            if (pos + 1 >= in_len) break;
            // The move is relative to the current position, so x is not reset. The pixels jumped
            // over keep mask 0.
            x += in[pos];
            y += in[pos + 1];
            pos += 2;
            continue;
        }
        // RLE4 packs two literal pixels in a byte, rounded up: 5 pixels take 3 bytes.
        size_t bytes = v.bits == 8 ? code : (size_t(code) + 1) / 2;
        // A literal run that would pass the end of the data is dropped whole.
        if (pos + bytes > in_len) break;
        for (unsigned i = 0; i < code; ++i) {
            uint8_t b = in[pos + (v.bits == 8 ? i : i / 2)];
            put(v.bits == 8 ? b : ((i & 1) ? (b & 15) : (b >> 4)));
        }
        // Literal runs are padded to an even length, so those 3 bytes advance the position by 4.
        // Without this the next pair would be read one byte off.
        pos += bytes + (bytes & 1);
    }
    return true;
}

RealBrush dc_brush(const DC& dc, const ColorMapper& cm) { return realize_brush(dc, dc.st.brush, cm); }

}  // namespace

// Draws the source rectangle (xs, ys, ws, hs; rows counted from the
// bottom) of a DIB onto the surface rectangle with corners (X0, Y0) and
// (X1, Y1). Opposite signs of the extents mirror.
int draw_dib(DC& dc, int32_t X0, int32_t Y0, int32_t X1, int32_t Y1, int32_t xs, int32_t ys, int32_t ws, int32_t hs,
             DibView v, UINT usage, DWORD rop_code) {
    // Taken in 64 bits, since the products formed from these extents below can exceed 32 bits.
    const int64_t wd = int64_t(X1) - X0, hd = int64_t(Y1) - Y0;
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return 0;
    // The raster operation is in bits 16 to 23 of the code: SRCCOPY, 0x00CC0020, gives 0xCC.
    const uint8_t rop = uint8_t(rop_code >> 16);
    ColorMapper cm(dc);

    Scratch rle_pix(v.compression == BI_RLE8 || v.compression == BI_RLE4 ? size_t(v.width) * size_t(v.height) : 0);
    Scratch rle_mask(rle_pix.h ? size_t(v.width) * size_t(v.height) : 0);
    std::vector<uint8_t> rle_rows;
    uint32_t lut[256], rgb[256];
    if (v.bits <= 8) index_tables(v, usage, cm, lut, rgb);
    if (v.compression == BI_RLE8 || v.compression == BI_RLE4) {
        if (!rle_pix.p || !rle_mask.p || !decode_rle(v, rle_pix, rle_mask, rle_rows)) return 0;
        // From here on the decoded pixels pass for a plain 8-bit DIB with unpadded rows, so the
        // drawing code needs no RLE case apart from the mask and the row flags.
        v.bits = 8;
        v.compression = BI_RGB;
        v.stride = size_t(v.width);
        v.bits_ptr = rle_pix.p;
        v.avail = size_t(v.width) * size_t(v.height);
        v.mask = rle_mask.p;
        v.rows_written = rle_rows.data();
        v.first_row = 0;
        v.rows = v.height;
    }

    if (dc.dev == DevKind::PostScript && !dc.memory) {
        // The printer gets the source pixels and scales them itself.
        int32_t sx0 = xs < xs + ws ? xs : xs + ws, sx1 = xs < xs + ws ? xs + ws : xs;
        int32_t sy0 = ys < ys + hs ? ys : ys + hs, sy1 = ys < ys + hs ? ys + hs : ys;
        if (sx0 < 0) sx0 = 0;
        if (sx1 > v.width) sx1 = v.width;
        // The source is clipped to the rows present, not to the whole height, so a band sends only
        // its own rows to the printer.
        if (sy0 < v.first_row) sy0 = v.first_row;
        if (sy1 > v.first_row + v.rows) sy1 = v.first_row + v.rows;
        if (sx1 <= sx0 || sy1 <= sy0) return abs(hs);
        const int sw = sx1 - sx0, sh = sy1 - sy0;
        // The vector starts at zero, so a row that v.row() can't supply goes out as 0.
        std::vector<uint32_t> rows(size_t(sw) * size_t(sh));
        for (int k = 0; k < sh; ++k) {
            // Rows are handed over top first, while row() counts from the bottom.
            const uint8_t* r = v.row(sy1 - 1 - k);
            if (r) fetch_rgb(v, r, sx0, sw, rgb, &rows[size_t(k) * size_t(sw)]);
        }
        // The image is mirrored only when source and destination extents differ in sign; two
        // negative extents cancel out.
        const bool mx = (wd < 0) != (ws < 0), my = (hd < 0) != (hs < 0);
        // Where the kept part of the source lands on the page.
        auto dest_x = [&](double sx) { return X0 + (sx - xs) * double(wd) / ws; };
        // Source rows count upwards and page rows downwards. With ys 0, hs 10, Y0 100 and hd 20,
        // sy = 10 lands on 100 and sy = 0 on 120.
        auto dest_y = [&](double sy) { return Y0 + (double(ys) + hs - sy) * double(hd) / hs; };
        double xa = dest_x(sx0), xb = dest_x(sx1), ya = dest_y(sy0), yb = dest_y(sy1);
        double ax = xa < xb ? xa : xb, ay = ya < yb ? ya : yb;
        double dw = xa < xb ? xb - xa : xa - xb, dh = ya < yb ? yb - ya : ya - yb;
        ps_image(dc, ax, ay, dw, dh, sw, sh, mx, my, rows.data(), rop);
        return abs(hs);
    }

    Surface* s = dc.surface();
    if (!s || !s->pixels) return 0;
    IRect dest{int32_t(X0 < X1 ? X0 : X1), int32_t(Y0 < Y1 ? Y0 : Y1), int32_t(X0 < X1 ? X1 : X0),
               int32_t(Y0 < Y1 ? Y1 : Y0)};
    IRect clip = intersect(dest, device_clip(dc));
    // A drawing wholly clipped away still counts as done and returns the row count, unlike the
    // failures above, which return 0.
    if (clip.empty()) return abs(hs);
    mark_dirty(s, clip);

    // Source column of each destination column, trimmed to the DIB.
    // The column of dx is floor(num / den) with num growing by 2 ws a
    // column; quotient and remainder are stepped instead of dividing for
    // every column, as band painting calls this for every few rows.
    std::vector<int32_t> xs_of(size_t(clip.r - clip.l));
    int32_t first = clip.l, last = clip.r;
    {
        // Samples at the centre of each destination pixel: xs + (dx + 1/2 - X0) * ws / wd, with
        // both sides doubled to stay in integers. Stretching 2 columns to 4 gives num 2, 6, 10, 14
        // over den 8, so columns 0, 0, 1, 1.
        int64_t num = 2 * int64_t(xs) * wd + (2 * int64_t(clip.l) + 1 - 2 * int64_t(X0)) * ws, den = 2 * wd,
                step = 2 * int64_t(ws);
        // The remainder stepping below needs a positive divisor. Changing all three signs leaves
        // the quotients as they were.
        if (den < 0) {
            num = -num;
            den = -den;
            step = -step;
        }
        int64_t q = floor_div(num, den), r = num - q * den;
        const int64_t step_q = floor_div(step, den), step_r = step - step_q * den;
        for (int32_t dx = clip.l; dx < clip.r; ++dx) {
            xs_of[size_t(dx - clip.l)] = int32_t(q);
            q += step_q;
            r += step_r;
            // Both r and step_r lie in 0 to den - 1, so their sum is below 2 * den and one
            // correction a column is enough.
            if (r >= den) {
                r -= den;
                ++q;
            }
        }
    }
    while (first < last && (xs_of[size_t(first - clip.l)] < 0 || xs_of[size_t(first - clip.l)] >= v.width)) ++first;
    // The columns only rise or only fall, so those outside the DIB lie at the two ends and
    // trimming there is enough.
    while (last > first && (xs_of[size_t(last - 1 - clip.l)] < 0 || xs_of[size_t(last - 1 - clip.l)] >= v.width))
        --last;
    if (first >= last) return abs(hs);
    const int n = last - first;
    // cols[i] is the source column for destination column first + i, and after the trimming it is
    // always inside the DIB.
    const int32_t* cols = xs_of.data() + (first - clip.l);

    const uint32_t* t555 = (v.bits > 8) ? cm.rgb555_table() : nullptr;
    // A plain copy doesn't depend on the destination, so it needs no read back. A mask rules that
    // out, because unwritten pixels have to keep their old value.
    const bool plain = rop == 0xCC && !v.mask;
    const bool need_pat = rop_uses_pat(rop);
    RealBrush brush;
    if (need_pat) brush = dc_brush(dc, cm);
    const POINT org{int16_t(dc.origin.x + dc.st.brush_org.x), int16_t(dc.origin.y + dc.st.brush_org.y)};
    std::vector<uint32_t> S(static_cast<size_t>(n)), D(static_cast<size_t>(n)), P(static_cast<size_t>(n));
    // Neighbouring columns differ by step_q or step_q + 1, so a total of n - 1 over n - 1 steps
    // means that each step is exactly 1. The row can then be copied as one run.
    const bool forward = cols[n - 1] - cols[0] == n - 1;
    // The mapper's depth has to match the surface's, or the values in lut would not be in the
    // surface's pixel format.
    const bool fused = cm.bits == s->bits && ((v.bits == 24 && (s->bits == 24 || s->bits == 16)) ||
                                              (v.bits == 8 && (s->bits == 24 || s->bits == 8 || s->bits == 4)));
    // An 8-bit source whose indices are the device's own copies rows whole.
    bool same_indices = v.bits == 8 && s->bits == 8;
    // All 256 entries must map to themselves, as a single difference would make a straight copy of
    // the bytes wrong.
    for (int i = 0; same_indices && i < 256; ++i) same_indices = lut[i] == uint32_t(i);

    for (int32_t dy = clip.t; dy < clip.b; ++dy) {
        // The same centre sampling for rows, turned over because source rows count from the
        // bottom. Stretching 2 rows to 4 from ys 0 and Y0 0 gives 14, 10, 6, 2 over 8, so rows 1,
        // 1, 0, 0.
        int64_t bu = floor_div(2 * (int64_t(ys) + hs) * hd - (2 * int64_t(dy) + 1 - 2 * int64_t(Y0)) * hs, 2 * hd);
        if (bu < 0 || bu >= v.height) continue;
        // Rows the run-length data never reached keep the destination: the
        // work follows what the data wrote, not the size they declare.
        if (v.rows_written && !v.rows_written[bu]) continue;
        const uint8_t* src = v.row(int32_t(bu));
        // A row outside the band, or beyond the readable bytes, leaves the destination as it is.
        if (!src) continue;
        uint8_t* drow = s->row(dy);
        if (plain && fused) {
            // The common pairs straight from DIB row to surface row.
            uint8_t* o = drow + size_t(first) * size_t(s->bits / 8);
            if (v.bits == 24 && s->bits == 24 && forward) {
                memcpy(o, src + size_t(cols[0]) * 3, size_t(n) * 3);
            } else if (v.bits == 24 && s->bits == 24) {
                for (int i = 0; i < n; ++i, o += 3) memcpy(o, src + size_t(cols[i]) * 3, 3);
            } else if (v.bits == 24) {
                // 5-5-5 pixels, low byte first, as fetch_row and write16 make them.
                const uint8_t* run = forward ? src + size_t(cols[0]) * 3 : nullptr;
                for (int i = 0; i < n; ++i, o += 2) {
                    const uint8_t* p = run ? run + size_t(i) * 3 : src + size_t(cols[i]) * 3;
                    // Pure red, bytes 0, 0, 255, becomes 31 << 10, or 0x7C00, stored as 00 7C.
                    const uint32_t c = (uint32_t(p[2] >> 3) << 10) | (uint32_t(p[1] >> 3) << 5) | (p[0] >> 3);
                    o[0] = uint8_t(c);
                    o[1] = uint8_t(c >> 8);
                }
            } else if (s->bits == 4) {
                // Two pixels a byte, the left one in the high nibble; a
                // first or last pixel alone keeps its neighbour.
                int x = first, i = 0;
                uint8_t* row4 = drow;
                // With first = 3 and n = 4, pixel 3 goes alone into the low nibble of byte 1,
                // pixels 4 and 5 fill byte 2, and pixel 6 goes alone into the high nibble of byte
                // 3.
                if (x & 1) {
                    row4[x >> 1] = uint8_t((row4[x >> 1] & 0xF0) | (lut[src[cols[0]]] & 15));
                    ++x;
                    ++i;
                }
                for (; i + 1 < n; i += 2, x += 2)
                    row4[x >> 1] = uint8_t(((lut[src[cols[i]]] & 15) << 4) | (lut[src[cols[i + 1]]] & 15));
                if (i < n) row4[x >> 1] = uint8_t((row4[x >> 1] & 0x0F) | ((lut[src[cols[i]]] & 15) << 4));
            } else if (same_indices && forward) {
                memcpy(o, src + cols[0], size_t(n));
            } else if (s->bits == 24) {
                for (int i = 0; i < n; ++i, o += 3) {
                    uint32_t c = lut[src[cols[i]]];
                    o[0] = uint8_t(c);
                    o[1] = uint8_t(c >> 8);
                    o[2] = uint8_t(c >> 16);
                }
            } else {
                for (int i = 0; i < n; ++i) o[i] = uint8_t(lut[src[cols[i]]]);
            }
            continue;
        }
        fetch_row(v, src, cols, n, lut, cm, t555, S.data());
        if (plain) {
            s->ops->write(drow, first, n, S.data());
            continue;
        }
        // The old pixels are needed both as an operand of the raster operation and for putting
        // back what the mask excludes.
        s->ops->read(drow, first, n, D.data());
        if (need_pat) brush.row(dy, first, n, P.data(), org);
        if (v.mask) {
            // The mask has one byte a pixel and counts rows from the bottom, so it is indexed by
            // bu and the source columns, not by destination positions.
            const uint8_t* m = v.mask + size_t(bu) * size_t(v.width);
            // rop3_row writes its result over D, so the old pixels are copied first.
            std::vector<uint32_t> keep(D);
            rop3_row(rop, P.data(), S.data(), D.data(), n, s->ops->mask);
            for (int i = 0; i < n; ++i)
                if (!m[cols[i]]) D[size_t(i)] = keep[size_t(i)];
        } else {
            rop3_row(rop, P.data(), S.data(), D.data(), n, s->ops->mask);
        }
        s->ops->write(drow, first, n, D.data());
    }
    return abs(hs);
}

namespace {

// Fills v for the whole DIB. A caller with a band sets first_row and rows afterwards.
bool view_with_bits(const BITMAPINFO* info, const void* bits, DibView& v) {
    if (!parse_dib(info, v) || !bits) return false;
    v.bits_ptr = static_cast<const uint8_t*>(bits);
    v.avail = known_extent(bits);
    return true;
}

// A DC borrowed for drawing into a bitmap with another DC's palette.
struct BitmapTarget {
    DC dc;
    BitmapTarget(HBITMAP bm, const DC* like) {
        // Marks a memory DC, which also keeps draw_dib out of its printer branch.
        dc.memory = true;
        dc.st.bitmap = bm;
        if (like) {
            dc.st.palette = like->st.palette;
            // Anything but a display becomes a raster device, so a bitmap set through a printer DC
            // is still drawn as pixels.
            dc.dev = like->dev == DevKind::Display ? DevKind::Display : DevKind::Raster;
        }
        if (Object* o = get_object(dc.st.bitmap)) ++o->select_count;
        if (Object* o = get_object(dc.st.palette)) ++o->select_count;
    }
};

// The colour table GetDIBits gives for `bits` (1, 4 or 8) on this DC.
std::vector<uint32_t> output_table(const DC& dc, int bits, const Surface& s) {
    // The table always has 2^bits entries; those not filled in below stay black.
    std::vector<uint32_t> t(size_t(1) << bits, 0);
    if (bits == 1) {
        t[1] = 0xFFFFFF;
        return t;
    }
    if (bits == 4) {
        memcpy(t.data(), kVgaColors, sizeof kVgaColors);
        return t;
    }
    Palette* pal = get_palette(dc.st.palette);
    // A stock palette is passed over, and the table then comes from the system or default colours.
    if (pal && !pal->stock) {
        for (size_t i = 0; i < pal->entries.size() && i < 256; ++i) {
            const PALETTEENTRY& e = pal->entries[i];
            t[i] = rgb_of(e.peRed, e.peGreen, e.peBlue);
        }
        return t;
    }
    // The system palette applies when the bitmap or the screen has 8 bits; otherwise the fixed
    // default colours are given.
    const uint32_t* src = (s.bits == 8 || screen_bits() == 8) ? system_palette() : default_256_colors();
    memcpy(t.data(), src, 256 * sizeof(uint32_t));
    return t;
}

}  // namespace

}  // namespace gdi

using namespace gdi;

int16_t StretchDIBits(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t dest_width, int16_t dest_height, int16_t x_src,
                      int16_t y_src, int16_t src_width, int16_t src_height, const void* bits, const BITMAPINFO* info,
                      UINT usage, DWORD rop) {
    DC* dc = get_dc(hdc);
    DibView v;
    if (!dc || dc->info_only || !view_with_bits(info, bits, v)) return 0;
    // The far corner is summed in 32 bits: 32000 + 2000 would not fit in 16.
    int32_t x0 = x_dest, y0 = y_dest, x1 = int32_t(x_dest) + dest_width, y1 = int32_t(y_dest) + dest_height;
    lp_to_dp(*dc, x0, y0);
    // Both corners are converted, not the extents, so a mapping that flips an axis changes the
    // sign of the extent and draw_dib mirrors the image.
    lp_to_dp(*dc, x1, y1);
    x0 += dc->origin.x;
    x1 += dc->origin.x;
    y0 += dc->origin.y;
    y1 += dc->origin.y;
    return int16_t(draw_dib(*dc, x0, y0, x1, y1, x_src, y_src, src_width, src_height, v, usage, rop));
}

int16_t SetDIBitsToDevice(HDC hdc, int16_t x_dest, int16_t y_dest, int16_t width, int16_t height, int16_t x_src,
                          int16_t y_src, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    DC* dc = get_dc(hdc);
    DibView v;
    if (!dc || dc->info_only || !view_with_bits(info, bits, v)) return 0;
    // Run-length rows have no fixed place in the data, so start and lines are ignored for them and
    // the whole bitmap is decoded.
    if (v.compression == BI_RGB || v.compression == BI_BITFIELDS) {
        if (int64_t(start) >= v.height) return 0;
        v.first_row = int32_t(start);
        v.rows = int32_t(lines < UINT(v.height - int32_t(start)) ? lines : UINT(v.height - int32_t(start)));
        // For top-down data the band is set aside and all rows count as present.
        if (v.top_down) {
            v.first_row = 0;
            v.rows = v.height;
        }
    }
    int32_t x0 = x_dest, y0 = y_dest;
    // Only the corner is converted. Width and height are already device pixels and serve as source
    // and destination extents alike, so nothing is scaled.
    lp_to_dp(*dc, x0, y0);
    x0 += dc->origin.x;
    y0 += dc->origin.y;
    int32_t w = width, h = height;
    if (w <= 0 || h <= 0) return 0;
    draw_dib(*dc, x0, y0, x0 + w, y0 + h, x_src, y_src, w, h, v, usage, SRCCOPY);
    // Reports the rows present in the band, not what draw_dib returned or how many were visible.
    return int16_t(v.rows);
}

int16_t SetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    DC* like = hdc ? get_dc(hdc) : nullptr;
    Bitmap* bm = get_bitmap(hbm);
    DibView v;
    if (!bm || bm->stock || !view_with_bits(info, bits, v)) return 0;
    if (int64_t(start) >= v.height) return 0;
    bitmap_pixels(*bm);
    BitmapTarget t(hbm, like);
    // The DIB is aligned with the bitmap's bottom edge: BH 100 and H 80 draw onto rows 20 to 99. A
    // taller DIB gives a negative top, and the clip cuts its upper rows.
    const int32_t W = v.width, H = v.height, BH = bm->s.height;
    if (v.compression == BI_RGB || v.compression == BI_BITFIELDS) {
        v.first_row = int32_t(start);
        v.rows = int32_t(lines < UINT(H - int32_t(start)) ? lines : UINT(H - int32_t(start)));
        if (v.top_down) {
            v.first_row = 0;
            v.rows = H;
        }
    }
    // DIB row j (from the bottom) lands on bitmap row BH - 1 - j.
    draw_dib(t.dc, 0, BH - H, W, BH, 0, 0, W, H, v, usage, SRCCOPY);
    return int16_t(v.rows);
}

int16_t GetDIBits(HDC hdc, HBITMAP hbm, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    DC* dc = get_dc(hdc);
    Bitmap* bm = get_bitmap(hbm);
    if (!dc || !bm || !info) return 0;
    uint8_t* h = reinterpret_cast<uint8_t*>(info);
    // 12 bytes is the smaller header, so the size field and the core fields may be read after this
    // test.
    if (known_extent(h) < 12) return 0;
    uint32_t size = rd32(h);
    const Surface& s = bitmap_pixels(*bm);
    const bool core = size == 12;
    if (!core && (size < 40 || known_extent(h) < size)) return 0;
    int bitcount = core ? rd16(h + 10) : rd16(h + 14);
    if (!core && bitcount == 0) {
        // Only the header is asked for: the bitmap's own format, no table.
        info->bmiHeader.biWidth = s.width;
        info->bmiHeader.biHeight = s.height;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = WORD(s.bits);
        info->bmiHeader.biCompression = BI_RGB;
        // Rows are rounded up to 4 bytes: 10 pixels of 1 bit take 4 bytes, not 2.
        info->bmiHeader.biSizeImage = DWORD(((size_t(s.width) * size_t(s.bits) + 31) / 32) * 4 * size_t(s.height));
        return int16_t(s.height);
    }
    if (bitcount != 1 && bitcount != 4 && bitcount != 8 && bitcount != 16 && bitcount != 24 && bitcount != 32) return 0;
    if (!core && info->bmiHeader.biCompression != BI_RGB) return 0;
    const size_t stride = ((size_t(s.width) * size_t(bitcount) + 31) / 32) * 4;
    bool top_down = false;
    if (core) {
        memcpy(h + 4, &s.width, 2);
        memcpy(h + 6, &s.height, 2);
        WORD one = 1;
        memcpy(h + 8, &one, 2);
    } else {
        // The caller's sign picks the row order, so it must be read before biHeight is overwritten
        // below.
        top_down = info->bmiHeader.biHeight < 0;
        info->bmiHeader.biWidth = s.width;
        info->bmiHeader.biHeight = top_down ? -s.height : s.height;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biSizeImage = DWORD(stride * size_t(s.height));
        // 0 means the full table of 2^n colours, which is what is written below.
        info->bmiHeader.biClrUsed = 0;
        info->bmiHeader.biClrImportant = 0;
    }
    uint8_t* table = h + size;
    const size_t entry = core ? 3 : 4;
    std::vector<uint32_t> out_table;
    if (bitcount <= 8) {
        out_table = output_table(*dc, bitcount, s);
        const size_t n = out_table.size();
        const size_t bytes = usage == DIB_PAL_COLORS ? n * 2 : n * entry;
        // The table's size is checked before the first entry is written, so a block too small for
        // it fails here.
        if (known_extent(table) < bytes) return 0;
        for (size_t i = 0; i < n; ++i) {
            if (usage == DIB_PAL_COLORS) {
                // With DIB_PAL_COLORS the table is simply 0, 1, 2 and so on, each entry naming the
                // palette entry of the same number.
                WORD w = WORD(i);
                memcpy(table + i * 2, &w, 2);
            } else {
                uint8_t* e = table + i * entry;
                e[0] = blue_of(out_table[i]);
                e[1] = green_of(out_table[i]);
                e[2] = red_of(out_table[i]);
                if (entry == 4) e[3] = 0;
            }
        }
    }
    // Without a pixel buffer only the header and colour table are filled in, and the result is the
    // bitmap's full height.
    if (!bits) return int16_t(s.height);
    if (start >= UINT(s.height)) return 0;
    UINT count = lines < UINT(s.height) - start ? lines : UINT(s.height) - start;
    size_t room = known_extent(bits);
    // Only whole rows that fit are written: 100 bytes of room at stride 40 give 2 rows. The
    // returned count shrinks with it.
    if (room != std::numeric_limits<size_t>::max() && room / stride < count) count = UINT(room / stride);

    // Device pixel -> output value. Indexed bitmaps map through a table of
    // their indices; deeper ones through the nearest-colour table.
    std::vector<uint32_t> index_map;
    std::unique_ptr<uint16_t[]> near555;
    auto nearest_out = [&](uint32_t rgb) -> uint32_t {
        uint32_t best = 0;
        int best_d = 1 << 30;
        for (size_t k = 0; k < out_table.size(); ++k) {
            int d = color_distance(rgb, out_table[k]);
            // Only a strictly smaller distance replaces the best, so among equal colours the
            // lowest index wins.
            if (d < best_d) {
                best_d = d;
                best = uint32_t(k);
                if (!d) break;
            }
        }
        return best;
    };
    if (bitcount <= 8 && s.bits <= 8) {
        size_t ns = size_t(1) << s.bits;
        index_map.resize(ns);
        Palette* pal = get_palette(dc->st.palette);
        const uint8_t* map = (pal && !pal->stock && bitcount == 8) ? palette_map(*dc, pal) : nullptr;
        for (size_t k = 0; k < ns; ++k) {
            uint32_t c = pixel_rgb(s.bits, uint32_t(k));
            uint32_t o = nearest_out(c);
            // The palette map gives a device pixel for each palette index, and this searches it
            // backwards. The first index that maps to pixel k takes precedence over the nearest
            // colour, which ties pixels to the DC's own palette entries.
            if (map && s.bits == 8)
                for (size_t i = 0; i < pal->entries.size() && i < 256; ++i)
                    if (map[i] == k) {
                        o = uint32_t(i);
                        break;
                    }
            index_map[k] = o;
        }
    } else if (bitcount <= 8) {
        // The search is done once for each of the 32768 15-bit colours, so the loop over the
        // pixels needs just a lookup.
        near555.reset(new uint16_t[32768]);
        for (uint32_t c = 0; c < 32768; ++c) near555[c] = uint16_t(nearest_out(expand_555(c)));
    }
    const PixelOps* out_ops = pixel_ops(bitcount);
    std::vector<uint32_t> px(size_t(s.width)), val(size_t(s.width));
    uint8_t* out = static_cast<uint8_t*>(bits);
    for (UINT j = 0; j < count; ++j) {
        const int32_t dib_row = int32_t(start + j);  // from the bottom
        // Row 0 of the DIB is the bitmap's last row: at height 100 it reads surface row 99.
        const int32_t src_y = s.height - 1 - dib_row;
        // For a top-down result the order is reversed within the rows returned, so the highest of
        // them comes first in the buffer.
        uint8_t* o = out + size_t(top_down ? count - 1 - j : j) * stride;
        s.ops->read(s.row(src_y), 0, s.width, px.data());
        for (int x = 0; x < s.width; ++x) {
            uint32_t p = px[size_t(x)];
            if (bitcount <= 8) {
                val[size_t(x)] = !index_map.empty() ? index_map[p & 0xFF] : near555[rgb_to_555(pixel_rgb(s.bits, p))];
            } else {
                uint32_t c = pixel_rgb(s.bits, p);
                val[size_t(x)] = bitcount == 16 ? rgb_to_555(c) : c;
            }
        }
        // Clears the row first, so the padding after the last pixel is zero and holds nothing left
        // over from the caller's buffer.
        memset(o, 0, stride);
        out_ops->write(o, 0, s.width, val.data());
    }
    return int16_t(count);
}

HBITMAP CreateDIBitmap(HDC hdc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    if (!header) return 0;
    int64_t w, h;
    if (header->biSize == 12) {
        const auto* core = reinterpret_cast<const BITMAPCOREHEADER*>(header);
        w = core->bcWidth;
        h = core->bcHeight;
    } else {
        w = header->biWidth;
        // Negated in 64 bits, as the lowest 32-bit value has no positive counterpart.
        h = header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight;
    }
    // Sizes are passed on as int16_t, so anything above 0x7FFF is refused before the casts.
    if (w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return 0;
    // Without a DC the bitmap takes the screen's format.
    HBITMAP bm = 0;
    if (get_dc(hdc)) {
        bm = CreateCompatibleBitmap(hdc, int16_t(w), int16_t(h));
    } else {
        auto b = std::make_unique<Bitmap>();
        if (b->s.allocate(w, h, screen_bits())) bm = add_object(std::move(b));
    }
    // The size comes from header and the pixel layout from info; SetDIBits works from info alone.
    if (bm && (init & CBM_INIT) && bits && info) {
        // When no rows could be set the new bitmap is deleted, so the caller gets 0 and not a
        // bitmap without its pixels.
        if (!SetDIBits(hdc, bm, 0, UINT(h), bits, info, usage)) {
            DeleteObject(bm);
            bm = 0;
        }
    }
    return bm;
}
