// TIFF writers, save types 0 (uncompressed), 7 (CCITT modified Huffman),
// 8 (CCITT Group 3, 1728-pixel rows), 9 (LZW) and 10 (CCITT Group 4).
//
// Every file is Intel order with one IFD per page: the IFD, then its value
// block, then the image data. The IFD and its values are written here; the fax
// types' single strip is coded by our own encoder (fax_encode.h), the LZW
// strips by libtiff (its encoder writes into our stream through a sink, and
// its own directory is dropped). Types 0, 7, 8 and 10 saved onto an existing
// Intel-order TIFF add a page to it.
#include <algorithm>
#include <cstring>
#include <vector>

#include "byte_reader.h"
#include "byte_writer.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "fax_encode.h"
#include "image_table.h"
#include "kernel.h"
#include "scratch.h"
#include "stream.h"
#include "tiff.h"
#include "tiff_io.h"
#include "trace.h"

namespace velmrn {

namespace {

enum class Coding { none, mh, g3, lzw, g4 };

constexpr int32_t kG3Width = 1728;
constexpr uint32_t kLzwStripBytes = 10000;
constexpr int32_t kDateBytes = 40, kNameBytes = 200;

enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };

// Everything the IFD says about the page, decided before a byte is written.
struct Plan {
    Coding coding;
    int32_t width, height, bits;
    int32_t file_width;  // ImageWidth: 1728 for Group 3
    uint32_t row_len;    // bytes of one uncompressed file row
    uint32_t rows_per_strip, strips;
    uint16_t compression, photometric, fill_order;
    bool invert_bits;  // 1-bit rows flipped so the file shows the picture
    // Positions in the stream.
    int64_t start;  // where the TIFF header is (all offsets count from here)
    int64_t ifd, values, xres, yres, colors, date, name, offsets_array, counts_array, data;
    int ntags;
};

int16_t make_plan(const BITMAPINFOHEADER* h, Coding coding, Plan& p) {
    p.coding = coding;
    p.width = h->biWidth;
    p.height = h->biHeight;
    p.bits = h->biBitCount;
    const bool ccitt = coding == Coding::mh || coding == Coding::g3 || coding == Coding::g4;
    if (ccitt ? p.bits != 1 : !supported_depth(p.bits))
        return reject(IMG_ERR_UNSUPPORTED, "tiff: cannot write %d-bit pictures%s", int(p.bits),
                      ccitt ? " with fax coding" : "");
    p.file_width = coding == Coding::g3 ? kG3Width : p.width;
    // Row length in 32 bits: a 16-bit length would wrap for 24-bit rows
    // wider than 2730 pixels.
    const uint64_t len = p.bits == 24 ? uint64_t(p.file_width) * 3 : (uint64_t(p.file_width) * p.bits + 7) / 8;
    if (len == 0 || len > INT32_MAX / 2)
        return reject(IMG_ERR_UNSUPPORTED, "tiff: rows of %llu bytes", (unsigned long long)len);
    p.row_len = uint32_t(len);
    p.compression = coding == Coding::none ? 1
                    : coding == Coding::mh ? 2
                    : coding == Coding::g3 ? 3
                    : coding == Coding::g4 ? 4
                                           : 5;
    p.photometric = p.bits == 24 ? 2 : p.bits != 1 ? 3 : ccitt ? 0 : 1;
    p.fill_order = coding == Coding::g3 || coding == Coding::g4 ? 2 : 1;
    if (coding == Coding::lzw) {
        // At least one row per strip, however long the row.
        uint32_t rps = kLzwStripBytes / p.row_len;
        if (rps < 1) rps = 1;
        p.rows_per_strip = rps < uint32_t(p.height) ? rps : uint32_t(p.height);
    } else {
        p.rows_per_strip = uint32_t(p.height);
    }
    p.strips = (uint32_t(p.height) + p.rows_per_strip - 1) / p.rows_per_strip;
    // A 1-bit picture is written so the file shows it as the image does: the
    // file's 0 is black (photometric 1) or white (photometric 0, the CCITT
    // types), whichever way round the image's two colours are.
    if (p.bits == 1) {
        const RGBQUAD* t = color_table(h);
        const bool zero_brighter = luminance(t[0]) > luminance(t[1]);
        p.invert_bits = p.photometric == 0 ? !zero_brighter : zero_brighter;
    } else {
        p.invert_bits = false;
    }
    p.ntags = (p.bits == 4 || p.bits == 8) ? 19 : 18;
    return 0;
}

// Places the IFD at `ifd` and its value block after it.
void lay_out(Plan& p, int64_t ifd) {
    p.ifd = ifd;
    p.values = ifd + 2 + int64_t(12) * p.ntags + 4;
    p.xres = p.values;
    p.yres = p.xres + 8;
    p.colors = p.yres + 8;
    int64_t colors_bytes = p.bits == 24 ? 6 : p.bits == 1 ? 0 : int64_t(3) * 2 * (int64_t(1) << p.bits);
    p.date = p.colors + colors_bytes;
    p.name = p.date + kDateBytes;
    int64_t after = p.name + kNameBytes;
    p.offsets_array = p.counts_array = 0;
    if (p.strips > 1) {
        p.offsets_array = after;
        p.counts_array = after + 4 * int64_t(p.strips);
        after = p.counts_array + 4 * int64_t(p.strips);
    }
    p.data = after;
}

// A text of a fixed buffer: its length without the terminator, at most cap-1.
int32_t text_length(const char* s, int32_t cap) { return int32_t(strnlen(s, size_t(cap - 1))); }

// Writes one IFD and its value block. The strip byte counts (and, for several
// strips, the offsets) are written as placeholders the data pass fills in.
void write_tiff_ifd(ByteWriter& w, const Plan& p, const BITMAPINFOHEADER* h, int64_t* count_entry) {
    auto rel = [&](int64_t pos) { return uint32_t(pos - p.start); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        w.u16le(tag);
        w.u16le(type);
        w.u32le(count);
        w.u32le(value);
    };
    auto short_entry = [&](uint16_t tag, uint32_t v) { entry(tag, kShort, 1, v & 0xFFFF); };
    // SHORT as the format asks for sizes, LONG when the value does not fit.
    auto size_entry = [&](uint16_t tag, uint32_t v) {
        if (v <= 0xFFFF)
            short_entry(tag, v);
        else
            entry(tag, kLong, 1, v);
    };
    // ASCII counts include the terminating zero; texts of up to 4 bytes
    // that way sit in the entry itself, as the format requires.
    auto text_entry = [&](uint16_t tag, const char* s, int32_t cap, int64_t pos) {
        const uint32_t count = uint32_t(text_length(s, cap)) + 1;
        if (count <= 4) {
            uint8_t inl[4] = {};
            memcpy(inl, s, count - 1);
            w.u16le(tag);
            w.u16le(kAscii);
            w.u32le(count);
            w.write(inl, 4);
        } else {
            entry(tag, kAscii, count, rel(pos));
        }
    };

    w.u16le(uint16_t(p.ntags));
    entry(254, kLong, 1, 0);  // NewSubfileType
    size_entry(256, uint32_t(p.file_width));
    size_entry(257, uint32_t(p.height));
    if (p.bits == 24)
        entry(258, kShort, 3, rel(p.colors));
    else
        short_entry(258, uint32_t(p.bits));
    short_entry(259, p.compression);
    short_entry(262, p.photometric);
    short_entry(266, p.fill_order);
    if (p.strips > 1)
        entry(273, kLong, p.strips, rel(p.offsets_array));
    else
        entry(273, kLong, 1, rel(p.data));
    short_entry(274, 1);  // Orientation: top-left
    short_entry(277, p.bits == 24 ? 3 : 1);
    size_entry(278, p.rows_per_strip);
    *count_entry = w.tell() + 8;
    if (p.strips > 1)
        entry(279, kLong, p.strips, rel(p.counts_array));
    else
        entry(279, kLong, 1, 0);
    entry(282, kRational, 1, rel(p.xres));
    entry(283, kRational, 1, rel(p.yres));
    short_entry(284, 1);  // PlanarConfiguration: contiguous
    short_entry(296, 2);  // ResolutionUnit: inch
    text_entry(306, date_string, kDateBytes, p.date);
    text_entry(315, name_string, kNameBytes, p.name);
    if (p.ntags == 19) entry(320, kShort, 3u << p.bits, rel(p.colors));
    w.u32le(0);  // next IFD

    // Resolution: the dots per inch the image carries, else the default of
    // a 640 x 480 screen picture.
    if (h->biXPelsPerMeter > 0 && h->biYPelsPerMeter > 0) {
        w.u32le(uint32_t(h->biXPelsPerMeter));
        w.u32le(1);
        w.u32le(uint32_t(h->biYPelsPerMeter));
        w.u32le(1);
    } else {
        w.u32le(640);
        w.u32le(9);
        w.u32le(480);
        w.u32le(7);
    }
    if (p.bits == 24) {
        w.u16le(8);
        w.u16le(8);
        w.u16le(8);
    } else if (p.bits != 1) {
        const RGBQUAD* t = color_table(h);
        const int n = 1 << p.bits;
        // Components scaled by 257, so 255 is the full 65535 every reader
        // expects; the high byte is still the component.
        for (int i = 0; i < n; ++i) w.u16le(uint16_t(t[i].rgbRed * 257));
        for (int i = 0; i < n; ++i) w.u16le(uint16_t(t[i].rgbGreen * 257));
        for (int i = 0; i < n; ++i) w.u16le(uint16_t(t[i].rgbBlue * 257));
    }
    // The texts in buffers of their full size, zero after the text so that
    // nothing left over from an earlier, longer text gets into the file.
    char date[kDateBytes] = {}, name[kNameBytes] = {};
    memcpy(date, date_string, size_t(text_length(date_string, kDateBytes)));
    memcpy(name, name_string, size_t(text_length(name_string, kNameBytes)));
    w.write(date, kDateBytes);
    w.write(name, kNameBytes);
    for (uint32_t i = 0; i < 2 * (p.strips > 1 ? p.strips : 0); ++i) w.u32le(0);
}

// Picture rows in the file's layout, made from the image's own rows where
// the save reads an image in place, else from fetched copies.
class RowMaker {
public:
    RowMaker(const Plan& p, IMG_FETCH_CB fetch, void* user) : p_(p), fetch_(fetch), user_(user) {}

    bool init() {
        dib_row_ = row_bytes(p_.width, p_.bits);
        const uint32_t widest = uint32_t(dib_row_) > p_.row_len ? uint32_t(dib_row_) : p_.row_len;
        dib_ = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(dib_row_), 1, 8));
        out_ = static_cast<uint8_t*>(scratch_alloc_n(widest, 1, 8));
        return dib_ && out_;
    }

    // Row i from the top, in a buffer of the maker's.
    const uint8_t* row(int32_t i) {
        make(i, out_);
        return out_;
    }

    // Row i from the top into out, exactly the file row's bytes.
    void make(int32_t i, uint8_t* out) {
        const uint8_t* dib = save_row(fetch_, user_, p_.height - 1 - i, dib_row_, dib_);
        if (p_.bits == 24) {
            swap_red_blue(dib, out, uint32_t(p_.width));
            return;
        }
        if (p_.bits != 1) {
            memcpy(out, dib, p_.row_len);
            if (p_.bits == 4 && (p_.width & 1)) out[p_.row_len - 1] &= 0xF0;  // no stray pixel past the edge
            return;
        }
        // 1 bit: the picture's pixels (at most the file's width), flipped as
        // planned; bits beyond the picture are the file's 0 (white padding
        // for Group 3, where 0 is white).
        const int32_t pixels = p_.width < p_.file_width ? p_.width : p_.file_width;
        const int32_t full = pixels / 8, rest = pixels % 8;
        memset(out + full, 0, p_.row_len - uint32_t(full));
        if (p_.invert_bits)
            for (int32_t b = 0; b < full; ++b) out[b] = uint8_t(~dib[b]);
        else
            memcpy(out, dib, size_t(full));
        if (rest) {
            uint8_t v = p_.invert_bits ? uint8_t(~dib[full]) : dib[full];
            out[full] = uint8_t(v & (0xFF00 >> rest));
        }
    }

private:
    const Plan& p_;
    IMG_FETCH_CB fetch_;
    void* user_;
    int32_t dib_row_ = 0;
    uint8_t* dib_ = nullptr;
    uint8_t* out_ = nullptr;
};

bool put_u32(int16_t s, int64_t pos, uint32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    return pos <= INT32_MAX && stream_seek(s, int32_t(pos), 0) >= 0 && stream_write(s, b, 4) == 4;
}

// Cuts a file at `pos`: writing no bytes truncates, as in DOS.
bool truncate_at(int16_t s, int64_t pos) {
    if (s == kMemoryStream) return true;
    if (stream_seek(s, int32_t(pos), 0) < 0) return false;
    char none = 0;
    return _lwrite(s, &none, 0) == 0;
}

// The fax encoder's output, written to the stream from where the strip
// starts; the stream's offsets stay within 32 bits.
struct FaxOutput {
    int16_t stream;
    int64_t at;
};

bool write_fax_bytes(void* user, const uint8_t* bytes, uint32_t count) {
    auto& o = *static_cast<FaxOutput*>(user);
    if (o.at + int64_t(count) > INT32_MAX || stream_write(o.stream, bytes, int32_t(count)) != int32_t(count))
        return false;
    o.at += count;
    return true;
}

// The one strip of a fax type, from p.data on: its offset (from p.start) and
// byte count.
int16_t encode_fax_strip(int16_t s, const Plan& p, RowMaker& rows, std::vector<uint32_t>& offsets,
                         std::vector<uint32_t>& counts) {
    const FaxCoding coding = p.coding == Coding::mh   ? FaxCoding::mh
                             : p.coding == Coding::g3 ? FaxCoding::g3
                                                      : FaxCoding::g4;
    FaxOutput out{s, p.data};
    FaxEncoder enc(coding, p.file_width, p.fill_order == 2, write_fax_bytes, &out);
    if (!enc.ready()) return reject(IMG_ERR_MEMORY, "tiff: no memory for the fax coder of %d-pixel rows", p.file_width);
    if (p.data > INT32_MAX || stream_seek(s, int32_t(p.data), 0) < 0)
        return reject(IMG_ERR_WRITE, "tiff: cannot seek to the strip at %lld", (long long)p.data);
    bool ok = true;
    for (int32_t i = 0; i < p.height && ok; ++i) ok = enc.row(rows.row(i));
    if (!ok || !enc.finish()) return reject(IMG_ERR_WRITE, "tiff: the strips could not be written");
    offsets.assign(1, uint32_t(p.data - p.start));
    counts.assign(1, uint32_t(enc.bytes()));
    return 0;
}

// Codes the strips into the stream from p.data on (libtiff for LZW, our own
// encoder for the fax types); fills the strips' offsets (from p.start) and
// byte counts.
int16_t encode_strips(int16_t s, const Plan& p, RowMaker& rows, std::vector<uint32_t>& offsets,
                      std::vector<uint32_t>& counts) {
    if (p.coding != Coding::lzw) return encode_fax_strip(s, p, rows, offsets, counts);
    TiffWriteSink sink;
    sink.stream = s;
    sink.real_start = p.data;
    TIFF* t = tiff_open_encoder(sink);
    if (!t) return reject(IMG_ERR_MEMORY, "tiff: no memory for the encoder");
    int16_t result = 0;
    libtiff()->TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.file_width));
    libtiff()->TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    libtiff()->TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(p.bits == 24 ? 8 : p.bits));
    libtiff()->TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(p.bits == 24 ? 3 : 1));
    libtiff()->TIFFSetField(t, TIFFTAG_COMPRESSION, p.compression);
    libtiff()->TIFFSetField(t, TIFFTAG_PHOTOMETRIC, p.photometric);
    libtiff()->TIFFSetField(t, TIFFTAG_FILLORDER, p.fill_order);
    libtiff()->TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, p.rows_per_strip);
    libtiff()->TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
    // A small coding buffer that libtiff empties into the stream as it
    // fills, rather than one the size of the whole strip.
    if (!libtiff()->TIFFWriteBufferSetup(t, nullptr, tmsize_t(64) * 1024)) result = IMG_ERR_MEMORY;
    for (int32_t i = 0; i < p.height && result == 0; ++i)
        if (libtiff()->TIFFWriteScanline(t, const_cast<uint8_t*>(rows.row(i)), uint32_t(i), 0) < 0)
            result = sink.failed ? IMG_ERR_WRITE : IMG_ERR_MEMORY;
    if (result == 0 && !libtiff()->TIFFFlushData(t)) result = sink.failed ? IMG_ERR_WRITE : IMG_ERR_MEMORY;
    if (result == 0) {
        uint64_t *off = nullptr, *cnt = nullptr;
        if (!libtiff()->TIFFGetField(t, TIFFTAG_STRIPOFFSETS, &off) ||
            !libtiff()->TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &cnt) || !off || !cnt ||
            libtiff()->TIFFNumberOfStrips(t) != p.strips) {
            result = IMG_ERR_MEMORY;
        } else {
            offsets.resize(p.strips);
            counts.resize(p.strips);
            for (uint32_t k = 0; k < p.strips; ++k) {
                const int64_t real = p.data + int64_t(off[k]) - sink.origin;
                if (real < p.data || real - p.start > INT32_MAX || cnt[k] > INT32_MAX) result = IMG_ERR_WRITE;
                offsets[k] = uint32_t(real - p.start);
                counts[k] = uint32_t(cnt[k]);
            }
        }
    }
    if (sink.failed) result = IMG_ERR_WRITE;
    sink.discard = true;  // libtiff's own directory is not written
    libtiff()->TIFFClose(t);
    if (result < 0)
        return reject(result, "tiff: the strips %s",
                      result == IMG_ERR_WRITE ? "could not be written" : "could not be coded");
    return result;
}

int16_t count_lost() { return reject(IMG_ERR_WRITE, "tiff: the strip table could not be written"); }

// Writes the page with the plan's layout: IFD, values, data, then the strip
// table. 0 or an error code.
int16_t write_page(int16_t s, Plan& p, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    RowMaker rows(p, fetch, user);
    if (!rows.init()) return reject(IMG_ERR_MEMORY, "tiff: no memory for a row of %u bytes", unsigned(p.row_len));
    if (stream_seek(s, int32_t(p.ifd), 0) < 0)
        return reject(IMG_ERR_WRITE, "tiff: cannot seek to the IFD at %lld", (long long)p.ifd);
    int64_t count_entry = 0;
    {
        // Uncompressed rows are made in the writer's buffer, which goes out
        // whole.
        ByteWriter w(s);
        write_tiff_ifd(w, p, h, &count_entry);
        if (p.coding == Coding::none)
            for (int32_t i = 0; i < p.height; ++i) {
                if (uint8_t* room = w.place(int32_t(p.row_len)))
                    rows.make(i, room);
                else
                    w.write(rows.row(i), int32_t(p.row_len));
            }
        if (int16_t r = w.finish("tiff"); r < 0) return r;
    }
    if (p.coding == Coding::none)
        return put_u32(s, count_entry, uint32_t(uint64_t(p.row_len) * uint64_t(p.height))) ? 0 : count_lost();

    std::vector<uint32_t> offsets, counts;
    if (int16_t r = encode_strips(s, p, rows, offsets, counts); r < 0) return r;
    if (p.strips == 1) return put_u32(s, count_entry, counts[0]) ? 0 : count_lost();
    if (stream_seek(s, int32_t(p.offsets_array), 0) < 0) return count_lost();
    ByteWriter w(s);
    for (uint32_t v : offsets) w.u32le(v);
    for (uint32_t v : counts) w.u32le(v);
    return w.finish("tiff");
}

int16_t write_tiff_file(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user, Coding coding) {
    Plan p;
    if (int16_t r = make_plan(h, coding, p); r < 0) return r;
    // Only LZW strips are coded by libtiff; nothing is written without it.
    if (coding == Coding::lzw && !libtiff())
        return reject(IMG_ERR_UNSUPPORTED, "tiff: %s cannot be loaded", kLibTiffName);
    const int32_t start = stream_tell(s);
    if (start < 0) return reject(IMG_ERR_WRITE, "tiff: the output's position is not known");
    p.start = start;

    // What is there already: an Intel-order TIFF gets a page appended (not
    // for LZW, and never in a memory block, which is a fresh destination);
    // anything else is replaced.
    uint8_t head[8] = {};
    int32_t have = s == kMemoryStream ? 0 : stream_read(s, head, 8);
    const bool tiff = have == 8 && head[0] == 'I' && head[1] == 'I' && head[2] == 42 && head[3] == 0;
    const bool big = have == 8 && ((head[0] == 'I' && head[1] == 'I' && head[2] == 43 && head[3] == 0) ||
                                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == 43));
    if (big && coding != Coding::lzw)  // a BigTIFF is not replaced by one page
        return reject(IMG_ERR_FORMAT, "tiff: pages cannot be appended to a BigTIFF");
    if (tiff && coding != Coding::lzw) {
        const int64_t file_end = stream_size(s);
        int64_t link = 0, end = 0;
        if (file_end < 0) return reject(IMG_ERR_FORMAT, "tiff: the size of the TIFF to append to is not known");
        if (int16_t r = tiff_append_point(s, start, file_end, &link, &end); r < 0) return r;
        // A tail that no page uses (what an append killed midway left) is
        // cut off before the new page goes in its place.
        if (end < file_end && !truncate_at(s, end))
            return reject(IMG_ERR_WRITE, "tiff: cannot cut the unused tail at %lld", (long long)end);
        // The new page goes at the end (on a word boundary); the old chain
        // is linked to it only once it is complete, and a failure cuts the
        // file back to what it was.
        const int64_t ifd = (end + 1) & ~int64_t(1);
        lay_out(p, ifd);
        int16_t r = 0;
        if (ifd != end) {
            const uint8_t pad = 0;
            if (stream_seek(s, int32_t(end), 0) < 0 || stream_write(s, &pad, 1) != 1) r = IMG_ERR_WRITE;
        }
        if (r == 0) r = write_page(s, p, h, fetch, user);
        if (r == 0 && !put_u32(s, link, uint32_t(ifd - start))) r = IMG_ERR_WRITE;
        if (r < 0) {
            reject(r, "tiff: the appended page failed; the file is cut back to its %lld bytes", (long long)end);
            put_u32(s, link, 0);
            truncate_at(s, end);
            return r;
        }
        stream_seek(s, int32_t(end), 0);
        return 0;
    }
    if ((have > 0 && !truncate_at(s, start)) || stream_seek(s, start, 0) < 0)
        return reject(IMG_ERR_WRITE, "tiff: cannot start the file at %d", int(start));
    {
        ByteWriter w(s, 8);
        w.u8('I');
        w.u8('I');
        w.u16le(42);
        w.u32le(8);
        if (int16_t r = w.finish("tiff"); r < 0) return r;
    }
    lay_out(p, p.start + 8);
    return write_page(s, p, h, fetch, user);
}

}  // namespace

namespace {

// Tags whose values hold no offsets but their own (or, for the strip and
// tile tables, offsets this walk follows): in a file of only these tags
// every byte in use is known, so bytes after them belong to nothing.
bool offsets_known(uint16_t tag) {
    static const uint16_t kTags[] = {254, 255, 256, 257, 258, 259, 262, 263, 266, 269, 270, 271, 272,
                                     273, 274, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287,
                                     290, 291, 292, 293, 296, 297, 305, 306, 315, 316, 317, 318, 319,
                                     320, 321, 322, 323, 324, 325, 338, 339, 529, 530, 531, 532};
    for (uint16_t t : kTags)
        if (t == tag) return true;
    return false;
}

int64_t type_bytes(uint16_t type) {
    switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
        return 1;
    case 3:
    case 8:
        return 2;
    case 4:
    case 9:
    case 11:
        return 4;
    case 5:
    case 10:
    case 12:
        return 8;
    default:
        return 0;
    }
}

// The end of an offset table (strips or tiles): the largest offset + count.
bool table_end(ByteReader& in, int64_t start, uint16_t type, uint64_t n, uint32_t offsets_at, uint32_t counts_at,
               int64_t* end) {
    const int64_t size = type_bytes(type);
    if (n == 0 || (size != 2 && size != 4) || n > (1u << 24)) return false;
    std::vector<uint32_t> off(n), cnt(n);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<uint32_t>& v = pass ? cnt : off;
        const uint32_t at = pass ? counts_at : offsets_at;
        if (n * size > 4 && !in.seek(start + int64_t(at))) return false;
        for (uint64_t i = 0; i < n; ++i) {
            if (n * size <= 4)
                v[i] = size == 2 ? uint16_t(at >> (16 * i)) : at;
            else
                v[i] = size == 2 ? in.u16le() : in.u32le();
        }
    }
    if (in.failed()) return false;
    for (uint64_t i = 0; i < n; ++i) *end = std::max(*end, int64_t(off[i]) + int64_t(cnt[i]));
    return true;
}

}  // namespace

int16_t tiff_append_point(int16_t s, int64_t start, int64_t file_end, int64_t* link_position, int64_t* data_end) {
    if (stream_seek(s, int32_t(start), 0) < 0)
        return reject(IMG_ERR_FORMAT, "tiff: cannot seek to the TIFF at %lld", (long long)start);
    ByteReader in(s, 4096);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "tiff: no memory for the input buffer");
    if (in.u16le() != 0x4949 || in.u16le() != 42) return reject(IMG_ERR_FORMAT, "tiff: not an Intel-order TIFF");
    uint64_t off = in.u32le();
    if (in.failed()) return reject(IMG_ERR_FORMAT, "tiff: the file ends inside the header");
    const uint64_t size = uint64_t(file_end - start);
    int64_t link = start + 4;
    // The end of the bytes the pages use, from the TIFF's start; -1 once a
    // tag may point at bytes this walk cannot see.
    int64_t used = 8;
    std::vector<uint64_t> seen;
    while (off != 0) {
        if (off < 8 || off + 6 > size || !in.seek(start + int64_t(off)))
            return reject(IMG_ERR_FORMAT, "tiff: IFD %zu at %llu lies outside the file's %llu bytes", seen.size(),
                          (unsigned long long)off, (unsigned long long)size);
        for (uint64_t v : seen)
            if (v == off)
                return reject(IMG_ERR_FORMAT, "tiff: the IFD chain loops back to %llu", (unsigned long long)off);
        seen.push_back(off);
        if (seen.size() > 65535) return reject(IMG_ERR_FORMAT, "tiff: more than 65535 IFDs");
        const uint64_t count = in.u16le();
        const uint64_t next_at = off + 2 + 12 * count;
        if (in.failed() || next_at + 4 > size)
            return reject(IMG_ERR_FORMAT, "tiff: the IFD at %llu of %llu entries passes the file's end",
                          (unsigned long long)off, (unsigned long long)count);
        struct Table {
            uint16_t type = 0;
            uint64_t n = 0;
            uint32_t at = 0;
        } tables[4];  // strip offsets, strip counts, tile offsets, tile counts
        for (uint64_t e = 0; e < count && used >= 0; ++e) {
            const uint16_t tag = in.u16le(), type = in.u16le();
            const uint32_t n = in.u32le(), value = in.u32le();
            if (!offsets_known(tag) || type_bytes(type) == 0) {
                used = -1;
                break;
            }
            if (uint64_t(n) * uint64_t(type_bytes(type)) > 4)
                used = std::max(used, int64_t(value) + int64_t(n) * type_bytes(type));
            const int which = tag == 273 ? 0 : tag == 279 ? 1 : tag == 324 ? 2 : tag == 325 ? 3 : -1;
            if (which >= 0) tables[which] = Table{type, n, value};
        }
        if (in.failed()) return reject(IMG_ERR_FORMAT, "tiff: the IFD at %llu cannot be read", (unsigned long long)off);
        if (used >= 0) used = std::max(used, int64_t(next_at) + 4);
        for (int k = 0; k < 4 && used >= 0; k += 2)
            if (tables[k].n != 0 &&
                (tables[k].n != tables[k + 1].n || tables[k].type != tables[k + 1].type ||
                 !table_end(in, start, tables[k].type, tables[k].n, tables[k].at, tables[k + 1].at, &used)))
                used = -1;
        link = start + int64_t(next_at);
        if (!in.seek(link) || (off = in.u32le(), in.failed()))
            return reject(IMG_ERR_FORMAT, "tiff: the next-IFD offset at %llu cannot be read",
                          (unsigned long long)next_at);
    }
    *link_position = link;
    *data_end = used >= 0 && start + used < file_end ? start + used : file_end;
    return 0;
}

int16_t write_tiff(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB f, void* u) {
    return write_tiff_file(s, h, f, u, Coding::none);
}
int16_t write_tiff_mh(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB f, void* u) {
    return write_tiff_file(s, h, f, u, Coding::mh);
}
int16_t write_tiff_g3(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB f, void* u) {
    return write_tiff_file(s, h, f, u, Coding::g3);
}
int16_t write_tiff_lzw(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB f, void* u) {
    return write_tiff_file(s, h, f, u, Coding::lzw);
}
int16_t write_tiff_g4(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB f, void* u) {
    return write_tiff_file(s, h, f, u, Coding::g4);
}

}  // namespace velmrn
