// PostScript writer: a program that draws the image 8 inches wide at the top
// left of a letter page (quarter-inch margins), rows as hexadecimal text.
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_writer.h"
#include "codec.h"
#include "dib.h"
#include "image_table.h"
#include "scratch.h"
#include "trace.h"

namespace velmrn {

namespace {

constexpr int32_t kPageWidthPixels = 2400;  // 8 inches at 300 pixels per inch

void line(ByteWriter& out, const char* text) {
    out.text(text);
    out.text("\r\n");
}

template <typename... Args>
void linef(ByteWriter& out, const char* format, Args... args) {
    char buf[200];
    snprintf(buf, sizeof buf, format, args...);
    line(out, buf);
}

// The frame every program shares: the header line, the units, the image's
// place on the page and its row string.
void frame(ByteWriter& out, const char* first, int32_t scaled_height, int32_t row_length) {
    line(out, first);
    line(out, "gsave");
    line(out, "/inch { 72 mul } def");
    linef(out, "/pixel { 72 mul %d div } def", 300);
    linef(out, "/imagetop { 10.75 inch %d pixel sub } def", 0);
    linef(out, "/imagebottom { imagetop %d pixel sub } def", scaled_height);
    linef(out, "/imageleft { 0.25 inch %d pixel add } def", 0);
    linef(out, "/picstr %d string def", row_length);
    line(out, "imageleft imagebottom translate");
    linef(out, "%d pixel %d pixel scale", kPageWidthPixels, scaled_height);
}

// The two hexadecimal digits of every byte value, high digit first.
struct HexPairs {
    char digits[256][2];
    HexPairs() {
        static const char kDigits[] = "0123456789ABCDEF";
        for (int v = 0; v < 256; ++v) {
            digits[v][0] = kDigits[v >> 4];
            digits[v][1] = kDigits[v & 15];
        }
    }
};

// The eight hexadecimal digits of four bytes (the first in the low byte of
// b), in the order they are written, as a little-endian word: each byte is
// spread to its own 16 bits, its two halves set apart, and every half made
// a digit at once.
inline uint64_t hex_of_four(uint32_t b) {
    uint64_t y = b;
    y = (y | y << 16) & 0x0000FFFF0000FFFFull;
    y = (y | y << 8) & 0x00FF00FF00FF00FFull;
    const uint64_t halves = (y >> 4 & 0x000F000F000F000Full) | (y & 0x000F000F000F000Full) << 8;
    // 1 in each byte whose half is 10 or more: those become 'A' to 'F'.
    const uint64_t letters = (halves + 0x0606060606060606ull) >> 4 & 0x0101010101010101ull;
    return halves + 0x3030303030303030ull + letters * ('A' - '9' - 1);
}

#if defined(__SSE2__)
// The 32 hexadecimal digits of 16 bytes, each xored with flip first: the
// high and low halves of all of them made digits at once, then interleaved.
inline void hex_of_sixteen(const uint8_t* p, __m128i flips, char* text) {
    const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), flips);
    const __m128i low4 = _mm_set1_epi8(0x0F);
    auto digits = [](__m128i halves) {
        // 'A' follows '9' after 7 other characters.
        const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(halves, _mm_set1_epi8(9)), _mm_set1_epi8(7));
        return _mm_add_epi8(_mm_add_epi8(halves, _mm_set1_epi8('0')), letters);
    };
    const __m128i high = digits(_mm_and_si128(_mm_srli_epi16(v, 4), low4)), low = digits(_mm_and_si128(v, low4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(text + 16), _mm_unpackhi_epi8(high, low));
}
#endif

// n bytes as 2n hexadecimal digits at text, each byte xored with flip first.
void hex_digits(const uint8_t* p, int32_t n, uint8_t flip, char* text) {
    static const HexPairs kHex;
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i flips = _mm_set1_epi8(char(flip));
    for (; i + 16 <= n; i += 16) hex_of_sixteen(p + i, flips, text + 2 * size_t(i));
#endif
    if constexpr (std::endian::native == std::endian::little) {
        const uint32_t flips = flip * 0x01010101u;
        for (; i + 4 <= n; i += 4) {
            uint32_t b;
            memcpy(&b, p + i, 4);
            const uint64_t digits = hex_of_four(b ^ flips);
            memcpy(text + 2 * size_t(i), &digits, 8);
        }
    }
    for (; i < n; ++i) memcpy(text + 2 * size_t(i), kHex.digits[uint8_t(p[i] ^ flip)], 2);
}

// Rows of hexadecimal text gathered into one block, so that the stream takes
// them in large writes; `flip` is xored into every byte before it is written.
class HexText {
public:
    HexText(ByteWriter& out, int32_t row_length) : out_(out), row_text_(2 * row_length + 2) {
        cap_ = row_text_ > kBlock ? row_text_ : kBlock;
        text_ = static_cast<char*>(scratch_alloc(uint32_t(cap_)));
    }
    ~HexText() { scratch_free(text_); }
    bool ok() const { return text_ != nullptr; }
    void row(const uint8_t* p, int32_t n, uint8_t flip) {
        if (len_ + row_text_ > cap_) flush();
        char* t = text_ + len_;
        hex_digits(p, n, flip, t);
        t[2 * size_t(n)] = '\r';
        t[2 * size_t(n) + 1] = '\n';
        len_ += 2 * n + 2;
    }
    void flush() {
        out_.write(text_, len_);
        len_ = 0;
    }

private:
    // Twice the byte writer's buffer, so that each flush goes to the stream
    // as it is rather than through that buffer.
    static constexpr int32_t kBlock = 1 << 17;
    ByteWriter& out_;
    int32_t row_text_, cap_, len_ = 0;
    char* text_;
};

}  // namespace

int16_t write_postscript(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t width = h->biWidth, height = h->biHeight, bits = h->biBitCount;
    if (!supported_depth(bits) || width <= 0 || height <= 0)
        return reject(IMG_ERR_UNSUPPORTED, "postscript: cannot write %d x %d pixels of %d bits", int(width),
                      int(height), int(bits));
    const int32_t rb = row_bytes(width, bits);
    // Bytes of one row of the program's data: packed bits for 1 bit, one
    // colour-table index a pixel for 4 and 8 bits, red-green-blue for 24.
    const int64_t length = bits == 1 ? (int64_t(width) + 7) / 8 : bits == 24 ? int64_t(width) * 3 : width;
    if (length > 0x7FFFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "postscript: rows of %lld bytes are too long", (long long)length);
    // The height in 300ths of an inch at 8 inches wide; at least one, as a
    // zero scale would make the page's transformation singular.
    int64_t scaled = int64_t(height) * kPageWidthPixels / width;
    if (scaled < 1) scaled = 1;
    if (scaled > 0x7FFFFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "postscript: %d x %d pixels cannot be scaled to the page", int(width),
                      int(height));

    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    auto* data = static_cast<uint8_t*>(scratch_alloc_n(uint64_t(length), 1));
    HexText hex(out, int32_t(length));
    if (!row || !data || !hex.ok() || !out.ok())
        return reject(IMG_ERR_MEMORY, "postscript: no memory for a row of %lld bytes", (long long)length);
    const RGBQUAD* table = color_table(h);
    const int32_t sh = int32_t(scaled);

    if (bits == 1) {
        frame(out, "%!PS-Adobe-2.0", sh, int32_t(length));
        linef(out, "%d %d %d [%d 0 0 %d 0 %d] {currentfile picstr readhexstring pop} image", width, height, 1, width,
              -height, height);
    } else if (bits == 24) {
        frame(out, "%!PS-Adobe-3.0", sh, int32_t(length));
        linef(out, "%d %d %d [%d 0 0 %d 0 %d] {currentfile picstr readhexstring pop} false 3 colorimage", width, height,
              8, width, -height, height);
    } else {
        // Palette images: indices looked up in the colour table by the
        // program itself, 8 bits a component.
        frame(out, "%!PS-Adobe-3.0", sh, int32_t(length));
        line(out, "/pal <");
        const int colors = 1 << bits;
        for (int i = 0; i < colors; i += 16) {
            char buf[16 * 6 + 1];
            for (int k = 0; k < 16 && i + k < colors; ++k)
                snprintf(buf + size_t(k) * 6, 7, "%02X%02X%02X", table[i + k].rgbRed, table[i + k].rgbGreen,
                         table[i + k].rgbBlue);
            line(out, buf);
        }
        line(out, "> def");
        linef(out, "/rgbstr %d string def", int32_t(length * 3));
        line(out, "/read_raw {currentfile picstr readhexstring pop} def");
        line(out, "/read8_24 {");
        line(out, "  read_raw");
        line(out, "  /rgb_ndx 0 def");
        line(out, "  {");
        line(out, "     3 mul pal exch 3 getinterval rgbstr exch rgb_ndx exch putinterval");
        line(out, "     /rgb_ndx rgb_ndx 3 add def");
        line(out, "  } forall rgbstr");
        line(out, "} def");
        linef(out, "%d %d %d [%d 0 0 %d 0 %d] {read8_24} false 3 colorimage", width, height, 8, width, -height, height);
    }

    // The image operator takes 1 as white: a 1-bit image whose first colour
    // is the light one has its bits inverted, so the page shows its picture.
    const bool invert = bits == 1 && luminance(table[0]) > luminance(table[1]);
    const uint8_t flip = invert ? 0xFF : 0;
    for (int32_t y = 0; y < height && out.ok(); ++y) {
        const uint8_t* stored = save_row(fetch, user, height - 1 - y, rb, row);
        const uint8_t* bytes = stored;  // 1 and 8 bits: the row as it is
        if (bits == 4) {
            for (int32_t x = 0; x < width; ++x) data[x] = (x & 1) ? (stored[x >> 1] & 15) : (stored[x >> 1] >> 4);
            bytes = data;
        } else if (bits == 24) {
            swap_red_blue(stored, data, uint32_t(width));
            bytes = data;
        }
        hex.row(bytes, int32_t(length), flip);
    }
    hex.flush();
    line(out, "grestore");
    line(out, "showpage");
    return out.finish("postscript");
}

}  // namespace velmrn
