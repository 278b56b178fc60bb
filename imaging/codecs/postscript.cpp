// PostScript writer: a program that draws the image 8 inches wide at the top
// left of a letter page (quarter-inch margins), rows as hexadecimal text.
#include <cstdio>
#include <cstring>

#include "byte_writer.h"
#include "codec.h"
#include "dib.h"
#include "scratch.h"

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

void hex_row(ByteWriter& out, const uint8_t* p, int32_t n, char* text) {
    static const HexPairs kHex;
    for (int32_t i = 0; i < n; ++i) memcpy(text + 2 * i, kHex.digits[p[i]], 2);
    text[2 * n] = '\r';
    text[2 * n + 1] = '\n';
    out.write(text, 2 * n + 2);
}

}  // namespace

int16_t write_postscript(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    const int32_t width = h->biWidth, height = h->biHeight, bits = h->biBitCount;
    if (!supported_depth(bits) || width <= 0 || height <= 0) return IMG_ERR_UNSUPPORTED;
    const int32_t rb = row_bytes(width, bits);
    // Bytes of one row of the program's data: packed bits for 1 bit, one
    // colour-table index a pixel for 4 and 8 bits, red-green-blue for 24.
    const int64_t length = bits == 1 ? (int64_t(width) + 7) / 8 : bits == 24 ? int64_t(width) * 3 : width;
    if (length > 0x7FFFFFF) return IMG_ERR_UNSUPPORTED;
    // The height in 300ths of an inch at 8 inches wide; at least one, as a
    // zero scale would make the page's transformation singular.
    int64_t scaled = int64_t(height) * kPageWidthPixels / width;
    if (scaled < 1) scaled = 1;
    if (scaled > 0x7FFFFFFF) return IMG_ERR_UNSUPPORTED;

    ByteWriter out(s);
    auto* row = static_cast<uint8_t*>(scratch_alloc(uint32_t(rb)));
    auto* data = static_cast<uint8_t*>(scratch_alloc(uint32_t(length)));
    auto* text = static_cast<char*>(scratch_alloc(uint32_t(2 * length + 2)));
    if (!row || !data || !text || !out.ok()) return IMG_ERR_MEMORY;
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
                snprintf(buf + 6 * k, 7, "%02X%02X%02X", table[i + k].rgbRed, table[i + k].rgbGreen,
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
    for (int32_t y = 0; y < height && out.ok(); ++y) {
        fetch(user, row, height - 1 - y, rb);
        switch (bits) {
        case 1:
            for (int64_t i = 0; i < length; ++i) data[i] = invert ? uint8_t(~row[i]) : row[i];
            break;
        case 4:
            for (int32_t x = 0; x < width; ++x) data[x] = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
            break;
        case 8:
            memcpy(data, row, size_t(width));
            break;
        default:
            swap_red_blue(row, data, uint32_t(width));
        }
        hex_row(out, data, int32_t(length), text);
    }
    line(out, "grestore");
    line(out, "showpage");
    return out.finish();
}

}  // namespace velmrn
