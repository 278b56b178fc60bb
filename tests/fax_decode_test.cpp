// The CCITT decoder against libtiff's: clean streams libtiff encodes, in every
// coding, option and fill order, decode to libtiff's rows; damaged streams
// load exactly as libtiff alone loads them (pixels, error code and the codec
// trace), whatever the damage.
#include <tiffio.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fax_decode.h"
#include "testing.h"
#include "tiff.h"

using namespace testing_support;
using velmrn::FaxDecoder;

namespace {

// A coding as TIFF stores it.
struct Coding {
    const char* name;
    uint16_t compression;
    uint32_t group3_options;
    FaxDecoder::Coding fax;
};

// The two fill-bit entries carry the same decoder coding as their plain counterparts, so the
// decoder has to accept fill before an EOL without being told of it.
const Coding kCodings[] = {
    {"mh", COMPRESSION_CCITTRLE, 0, FaxDecoder::Coding::modified_huffman},
    {"g3-1d", COMPRESSION_CCITTFAX3, 0, FaxDecoder::Coding::group3_1d},
    {"g3-1d-fill", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, FaxDecoder::Coding::group3_1d},
    {"g3-2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, FaxDecoder::Coding::group3_2d},
    {"g3-2d-fill", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, FaxDecoder::Coding::group3_2d},
    {"g4", COMPRESSION_CCITTFAX4, 0, FaxDecoder::Coding::group4},
};

// A one-bit picture, rows packed from the most significant bit, 1 = black.
struct Picture {
    std::string name;
    uint32_t width, height;
    // Holds line() * height bytes, top row first. The bits past the width stay 0, which lets whole
    // rows be compared byte for byte with those of libtiff_rows.
    std::vector<uint8_t> bits;
    uint32_t line() const { return (width + 7) / 8; }
};

// Paints the same picture each time for the same arguments, because the seed comes from the size
// alone. A kind with no branch below, such as "white", leaves every bit 0.
Picture picture(const std::string& kind, uint32_t width, uint32_t height) {
    Picture p{kind + " " + std::to_string(width) + "x" + std::to_string(height), width, height, {}};
    p.bits.assign(size_t(p.line()) * height, 0);
    uint32_t seed = width * 2654435761u + height;
    // The product wraps modulo 2^32. The low bits of such a generator repeat after short periods,
    // so the callers shift down and use the high ones.
    auto random = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t y = 0; y < height; ++y) {
        // Starting at 0 makes the first pixel of a row meet x >= word_end, so ink turns on at once
        // and a "text" row opens with a word.
        uint32_t word_end = 0;
        bool ink = false;
        for (uint32_t x = 0; x < width; ++x) {
            bool black = false;
            if (kind == "black") {
                black = true;
            } else if (kind == "alternating") {
                black = (x + y) % 2 == 1;
            } else if (kind == "columns") {
                black = x % 2 == 0;
            } else if (kind == "noise") {
                black = (random() >> 16) % 3 == 0;
            } else if (kind == "text") {
                // Words of strokes on lines with gaps, like a printed page.
                if (x >= word_end) {
                    ink = !ink;
                    // The flag has already been flipped, so a word lasts 1 to 40 pixels and a gap
                    // 1 to 12. A word begun at x = 0 with remainder 9 covers pixels 0 to 9.
                    word_end = x + 1 + (random() >> 24) % (ink ? 40 : 12);
                }
                black = ink && (y / 6) % 3 != 2 && (x * 7 + y * 3) % 11 < 6;
            }
            if (black) p.bits[size_t(y) * p.line() + x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }
    return p;
}

// libtiff's encoding of a picture, as a TIFF file.
std::string encode(const Picture& p, const Coding& c, uint16_t fill_order, uint32_t rows_per_strip) {
    const std::string path = temp_path("fax.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return "";
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, p.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, p.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    // Set before the Group 3 options, because libtiff knows that tag only once the codec has been
    // chosen.
    TIFFSetField(t, TIFFTAG_COMPRESSION, c.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, fill_order);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows_per_strip);
    if (c.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, c.group3_options);
    std::vector<uint8_t> row(p.line());
    // A failed row ends the loop, but the file is still closed; the caller then gets an empty path
    // instead of a partly written file.
    bool ok = true;
    for (uint32_t y = 0; y < p.height && ok; ++y) {
        memcpy(row.data(), &p.bits[size_t(y) * p.line()], row.size());
        ok = TIFFWriteScanline(t, row.data(), y, 0) >= 0;
    }
    TIFFClose(t);
    return ok ? path : "";
}

// Each strip's bytes as the file holds them.
std::vector<std::vector<uint8_t>> raw_strips(const std::string& path) {
    std::vector<std::vector<uint8_t>> strips;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return strips;
    for (uint32_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
        std::vector<uint8_t> data(TIFFGetStrileByteCount(t, s));
        // A raw read neither decodes nor reverses bits, so strips of an LSB-first file still need
        // reversing before our decoder gets them.
        TIFFReadRawStrip(t, s, data.data(), tmsize_t(data.size()));
        strips.push_back(std::move(data));
    }
    TIFFClose(t);
    return strips;
}

int libtiff_complaints = 0;
void complain(const char*, const char*, va_list) { ++libtiff_complaints; }

// Rows as libtiff decodes them, the bits past the width cleared; empty when
// libtiff warns or fails on any.
std::vector<uint8_t> libtiff_rows(const std::string& path, uint32_t width, uint32_t height) {
    std::vector<uint8_t> rows;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) return rows;
    libtiff_complaints = 0;
    // The handlers are process-wide, so the old ones are kept and put back below. Swapping them
    // before the first row is read makes complaints during decoding count.
    const TIFFErrorHandler error = TIFFSetErrorHandler(complain), warning = TIFFSetWarningHandler(complain);
    const uint32_t line = (width + 7) / 8;
    rows.assign(size_t(line) * height, 0);
    // The return values are not looked at; a row that fails is known by its complaint. Rows are
    // read in ascending order, as compressed scanlines have to be.
    for (uint32_t y = 0; y < height; ++y) TIFFReadScanline(t, &rows[size_t(y) * line], y, 0);
    TIFFClose(t);
    TIFFSetErrorHandler(error);
    TIFFSetWarningHandler(warning);
    if (libtiff_complaints) return {};
    // With width 9 the shift is 7, and 0xFF << 7 cut to a byte is 0x80, which keeps the one real
    // pixel of the last byte. A multiple of 8 has no spare bits.
    if (width % 8)
        for (uint32_t y = 0; y < height; ++y) rows[size_t(y) * line + line - 1] &= uint8_t(0xFF << (8 - width % 8));
    return rows;
}

// Rows as our decoder decodes the strips; empty when it refuses one.
std::vector<uint8_t> our_rows(const std::vector<std::vector<uint8_t>>& strips, const Coding& c, bool reversed,
                              uint32_t width, uint32_t height, uint32_t rows_per_strip) {
    std::vector<uint32_t> scratch(FaxDecoder::scratch_words(width));
    FaxDecoder decoder(c.fax, width, scratch.data());
    const uint32_t line = (width + 7) / 8;
    // The filler is neither all white nor all black, so a byte the decoder leaves unwritten is
    // likely to show in the comparison.
    std::vector<uint8_t> rows(size_t(line) * height, 0xA5);
    uint32_t y = 0;
    for (std::vector<uint8_t> data : strips) {
        if (reversed) TIFFReverseBits(data.data(), tmsize_t(data.size()));
        // The coded length is noted before the zero padding is added; start_strip gets this
        // length, with the padding readable behind it.
        const size_t size = data.size();
        data.resize(size + velmrn::kFaxPadding, 0);
        // The last strip may be short: with 7 rows and 3 rows a strip, y is 6 at the third strip
        // and 1 row is left.
        const uint32_t rows_here = std::min(rows_per_strip, height - y);
        decoder.start_strip(data.data(), size, rows_here);
        for (uint32_t r = 0; r < rows_here; ++r, ++y)
            if (!decoder.next_row(&rows[size_t(y) * line])) return {};
    }
    return rows;
}

// The TIFF file our reader loads, as BMP bytes (or the error code) and the
// codec trace, with our decoder on or off.
std::string load_result(const std::vector<uint8_t>& file, bool ours) {
    velmrn::tiff_fax_decoder = ours;
    testing::internal::CaptureStderr();
    const int16_t img = IMG_DECOMPRESS_BITMAP_BUFFER(file.data(), uint32_t(file.size()), 0);
    // The number goes into the text whether it is a handle or a negative error code, so two loads
    // compare equal only if both give the same one.
    std::string result = std::to_string(img) + "\n";
    if (img >= 0) {
        int16_t w = 0, h = 0, bits = 0;
        IMG_BITMAP_INFO(img, &w, &h, &bits);
        std::vector<uint8_t> out(size_t(w) * size_t(h) / 2 + 4096);
        uint32_t written = 0;
        const int16_t r = IMG_SAVE_BITMAP_BUFFER(img, out.data(), uint32_t(out.size()), IMG_TYPE_BMP, &written);
        result.append(std::to_string(r) + "\n").append(reinterpret_cast<const char*>(out.data()), written);
        IMG_DELETE_BITMAP(img);
    }
    result += testing::internal::GetCapturedStderr();
    velmrn::tiff_fax_decoder = true;
    return result;
}

// Turns the codec trace on for the lifetime of the object, so that load_result captures it from
// stderr and the comparison covers it too.
struct Trace {
    Trace() { setenv("VELMORAN_DEBUG", "codec", 1); }
    ~Trace() { unsetenv("VELMORAN_DEBUG"); }
};

std::vector<Picture> pictures() {
    std::vector<Picture> all;
    const char* kinds[] = {"white", "black", "alternating", "columns", "noise", "text"};
    // Seven rows split into strips of 3, 3 and 1, so the small widths also test a short last
    // strip. The kind follows the width: 1 is black, 6 is white.
    for (uint32_t w = 1; w <= 70; ++w) all.push_back(picture(kinds[w % 6], w, 7));
    for (uint32_t w : {1727u, 1728u, 1729u, 2480u, 4000u})
        for (const char* kind : kinds) all.push_back(picture(kind, w, 5));
    all.push_back(picture("text", 300, 400));  // tall
    all.push_back(picture("noise", 9, 300));
    return all;
}

TEST(FaxDecode, CleanStreamsDecodeAsLibtiffDecodesThem) {
    for (const Picture& p : pictures())
        for (const Coding& c : kCodings)
            for (uint16_t fill : {FILLORDER_MSB2LSB, FILLORDER_LSB2MSB})
                for (uint32_t rows_per_strip : {p.height, 3u}) {
                    SCOPED_TRACE(p.name + " " + c.name + " fill order " + std::to_string(fill) + ", " +
                                 std::to_string(rows_per_strip) + " rows a strip");
                    const std::string path = encode(p, c, fill, rows_per_strip);
                    ASSERT_FALSE(path.empty());
                    const std::vector<uint8_t> want = libtiff_rows(path, p.width, p.height);
                    const std::vector<uint8_t> got =
                        our_rows(raw_strips(path), c, fill == FILLORDER_LSB2MSB, p.width, p.height, rows_per_strip);
                    // What libtiff does not decode cleanly (a row of single
                    // pixels holds more runs than it has room for; a row it
                    // misreads at a strip's end) is left to it.
                    if (want.empty()) {
                        // Our decoder has to refuse these as well. Rows returned here would mean
                        // that it accepted a stream libtiff complained about.
                        ASSERT_TRUE(got.empty());
                        continue;
                    }
                    // Checks the reference itself: libtiff's round trip must give back the painted
                    // picture before its rows are used to judge ours.
                    ASSERT_EQ(want, p.bits);
                    ASSERT_FALSE(got.empty()) << "refused";
                    ASSERT_EQ(got, want);
                }
}

// Our writer's own fax files load through our decoder, and as with libtiff.
TEST(FaxDecode, PagesLoadAsLibtiffLoadsThem) {
    const Picture p = picture("text", 1728, 200);
    for (const Coding& c : kCodings) {
        SCOPED_TRACE(c.name);
        const std::string path = encode(p, c, FILLORDER_MSB2LSB, 50);
        const std::vector<uint8_t> file = read_file(path);
        EXPECT_EQ(load_result(file, true), load_result(file, false));
    }
}

// A little-endian TIFF of one-bit rows around the given strips.
std::vector<uint8_t> tiff_file(uint32_t width, uint32_t height, const Coding& c, uint32_t rows_per_strip,
                               const std::vector<std::vector<uint8_t>>& strips) {
    std::vector<uint8_t> f{'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&f](size_t at, uint32_t v) {
        f[at] = uint8_t(v);
        f[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&f](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[at + i] = uint8_t(v >> (8 * i));
    };
    std::vector<uint32_t> offsets, counts;
    for (const auto& s : strips) {
        offsets.push_back(uint32_t(f.size()));
        counts.push_back(uint32_t(s.size()));
        f.insert(f.end(), s.begin(), s.end());
    }
    // TIFF wants a directory to begin on an even offset. The arrays added below are multiples of 4
    // bytes, so they keep the size even.
    if (f.size() % 2) f.push_back(0);
    const uint32_t n = uint32_t(strips.size());
    // Gives the value for a directory entry. A single number sits in the entry itself; with three
    // strips, 12 bytes are appended to the file and their offset is returned.
    auto array = [&](const std::vector<uint32_t>& v) {
        if (n == 1) return v[0];
        const uint32_t at = uint32_t(f.size());
        f.resize(f.size() + size_t(n) * 4);
        for (uint32_t i = 0; i < n; ++i) put32(at + 4 * i, v[i]);
        return at;
    };
    // Both calls may lengthen the file, so they have to come before the directory's position is
    // taken from its size.
    const uint32_t offsets_at = array(offsets), counts_at = array(counts);
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // Each row is tag, type, count and value, in the ascending tag order TIFF requires. Type 3 is
    // a 16-bit number and type 4 a 32-bit one.
    std::vector<Entry> entries{
        {256, 4, 1, width},    {257, 4, 1, height},     {258, 3, 1, 1}, {259, 3, 1, c.compression},
        {262, 3, 1, 0},        {273, 4, n, offsets_at}, {277, 3, 1, 1}, {278, 4, 1, rows_per_strip},
        {279, 4, n, counts_at}};
    // Tag 292 is above all the others, so appending it keeps the order.
    if (c.compression == COMPRESSION_CCITTFAX3) entries.push_back({292, 4, 1, c.group3_options});
    const size_t ifd = f.size();
    put32(4, uint32_t(ifd));
    // Two bytes for the entry count, 12 for each entry and 4 for the offset of a next directory,
    // which stays 0 for none. Nine entries take 2 + 108 + 4 = 114 bytes.
    f.resize(ifd + 2 + 12 * entries.size() + 4, 0);
    put16(ifd, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t at = ifd + 2 + 12 * i;
        put16(at, entries[i].tag);
        put16(at + 2, entries[i].type);
        put32(at + 4, entries[i].count);
        if (entries[i].type == 3)
            put16(at + 8, entries[i].value);
        else
            put32(at + 8, entries[i].value);
    }
    return f;
}

// Every truncation of a small strip, every bit of it flipped, zeros put in
// and garbage written at every byte, alone and as the middle one of three
// strips: the load is libtiff's, byte for byte.
TEST(FaxDecode, DamagedStreamsLoadAsLibtiffLoadsThem) {
    Trace trace;
    const Picture p = picture("text", 40, 12);
    for (const Coding& c : kCodings)
        for (uint32_t rows_per_strip : {12u, 4u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows_per_strip) + " rows a strip");
            const std::vector<std::vector<uint8_t>> clean = raw_strips(encode(p, c, FILLORDER_MSB2LSB, rows_per_strip));
            // One strip gives index 0 and three give index 1, the middle one, which has intact
            // neighbours on both sides.
            const size_t target = clean.size() / 2;
            const std::vector<uint8_t>& strip = clean[target];
            std::vector<std::pair<std::string, std::vector<uint8_t>>> damaged;
            // Runs from an empty strip up to one byte short of the whole.
            for (size_t n = 0; n < strip.size(); ++n)
                damaged.push_back({"cut to " + std::to_string(n), {strip.begin(), strip.begin() + long(n)}});
            for (size_t bit = 0; bit < strip.size() * 8; ++bit) {
                std::vector<uint8_t> s = strip;
                s[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
                damaged.push_back({"bit " + std::to_string(bit) + " flipped", s});
            }
            // Eight zero bytes put in: before an EOL they are fill.
            for (size_t at = 0; at <= strip.size(); ++at) {
                std::vector<uint8_t> s = strip;
                s.insert(s.begin() + long(at), 8, 0);
                damaged.push_back({"zeros put in at " + std::to_string(at), s});
            }
            for (size_t at = 0; at < strip.size(); ++at)
                for (uint8_t garbage : {0x00, 0xFF, 0x5A}) {
                    std::vector<uint8_t> s = strip;
                    s[at] = garbage;
                    damaged.push_back({"byte " + std::to_string(at) + " = " + std::to_string(garbage), s});
                }
            for (const auto& [what, s] : damaged) {
                SCOPED_TRACE(what);
                std::vector<std::vector<uint8_t>> strips = clean;
                strips[target] = s;
                // The file is built by hand so that the damaged bytes go in as they are, with a
                // byte count that matches their new length.
                const std::vector<uint8_t> file = tiff_file(p.width, p.height, c, rows_per_strip, strips);
                ASSERT_EQ(load_result(file, true), load_result(file, false));
            }
        }
}

}  // namespace
