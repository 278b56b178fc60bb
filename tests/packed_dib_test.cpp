// The packed-DIB layout every clipboard path reads other programs' DIBs with:
// sizes, colour tables, masks and rows, each bounded by the length given.
#include "packed_dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "wintypes.h"

namespace {

// Little-endian store of the low 16 bits. Higher bits of v are dropped, which lets put32 pass its
// whole value for the low half and lets header() pass negative sizes cast to unsigned. Both at and
// at + 1 must lie inside the vector.
void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    put16(b, at, v);
    put16(b, at + 2, v >> 16);
}

// A header of `size` bytes (12: the core form) followed by `tail` zero
// bytes; a shorter info header still gets room for the fields written.
std::vector<uint8_t> header(uint32_t size, int32_t w, int32_t h, uint16_t bits, uint32_t compression = BI_RGB,
                            uint32_t used = 0, size_t tail = 0) {
    // The tail holds whatever should follow the header. For example, size 40 with a tail of 8 + 12
    // gives 60 bytes: the header, two colour entries of 4 bytes and three rows of 4 bytes. Callers
    // that want a truncated DIB make the tail one byte too small.
    std::vector<uint8_t> b((size == 12 ? 12 : std::max<size_t>(size, 40)) + tail, 0);
    put32(b, 0, size);
    if (size == 12) {
        // The core form has 16-bit sides at offsets 4 and 6, so a larger value loses its high bits
        // here.
        put16(b, 4, uint32_t(w));
        put16(b, 6, uint32_t(h));
        put16(b, 8, 1);
        put16(b, 10, bits);
    } else {
        put32(b, 4, uint32_t(w));
        put32(b, 8, uint32_t(h));
        put16(b, 12, 1);
        put16(b, 14, bits);
        // Compression goes to offset 16 and biClrUsed to offset 32. The fields between them,
        // biSizeImage at offset 20 included, stay 0.
        put32(b, 16, compression);
        put32(b, 32, used);
    }
    return b;
}

// The uncompressed cases have a tail of exactly table plus rows, so parse() fails if it counts one
// byte too many. In the first case 9 pixels of 1 bit pad to a 4-byte row, three rows take 12
// bytes, and two entries after the 40-byte header put the bits at 48. The entries and colors
// values differ where the table holds more than the pixels can index: a 24-bit table of three
// entries still moves the bits to 52 but gives 0 colors.
TEST(PackedDib, LayoutOfEachHeaderForm) {
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
        uint32_t table_offset, entries, colors, entry_size;
        uint64_t stride, bits_offset, image_bytes;
        bool top_down;
    } cases[] = {
        {"1-bit, full table", header(40, 9, 3, 1, BI_RGB, 0, 8 + 12), 40, 2, 2, 4, 4, 48, 12, false},
        {"4-bit, short table", header(40, 3, 2, 4, BI_RGB, 5, 20 + 8), 40, 5, 5, 4, 4, 60, 8, false},
        {"8-bit, top-down", header(40, 5, -2, 8, BI_RGB, 0, 1024 + 16), 40, 256, 256, 4, 8, 1064, 16, true},
        {"24-bit, no table", header(40, 2, 2, 24, BI_RGB, 0, 16), 40, 0, 0, 4, 8, 40, 16, false},
        {"24-bit with a table", header(40, 1, 1, 24, BI_RGB, 3, 12 + 4), 40, 3, 0, 4, 4, 52, 4, false},
        {"2-bit", header(40, 16, 1, 2, BI_RGB, 0, 16 + 4), 40, 4, 4, 4, 4, 56, 4, false},
        {"core header, 8-bit", header(12, 4, 1, 8, BI_RGB, 0, 768 + 4), 12, 256, 256, 3, 4, 780, 4, false},
        {"core header, 24-bit", header(12, 1, 1, 24, BI_RGB, 0, 4), 12, 0, 0, 3, 4, 12, 4, false},
        {"more entries than indices", header(40, 1, 1, 1, BI_RGB, 4, 16 + 4), 40, 4, 2, 4, 4, 56, 4, false},
        {"bit fields after 40 bytes", header(40, 2, 1, 16, BI_BITFIELDS, 0, 12 + 4), 52, 0, 0, 4, 4, 52, 4, false},
        {"bit fields inside a 108-byte header", header(108, 1, 1, 32, BI_BITFIELDS, 0, 4), 108, 0, 0, 4, 4, 108, 4,
         false},
        {"RLE8 takes biSizeImage", header(40, 300, 2, 8, BI_RLE8, 0, 1024 + 6), 40, 256, 256, 4, 300, 1064, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        packed_dib::Layout d;
        ASSERT_TRUE(packed_dib::parse(c.dib.data(), c.dib.size(), &d));
        EXPECT_EQ(d.table_offset, c.table_offset);
        EXPECT_EQ(d.table_entries, c.entries);
        EXPECT_EQ(d.colors, c.colors);
        EXPECT_EQ(d.entry_size, c.entry_size);
        EXPECT_EQ(d.stride, c.stride);
        EXPECT_EQ(d.bits_offset, c.bits_offset);
        EXPECT_EQ(d.image_bytes, c.image_bytes);
        EXPECT_EQ(d.top_down, c.top_down);
        // The top-down case stores a height of -2. The layout must give the height as a positive
        // number and carry the direction in top_down alone.
        EXPECT_GT(d.height, 0);
    }
}

TEST(PackedDib, MasksOfDirectColour) {
    struct Case {
        std::vector<uint8_t> dib;
        uint32_t r, g, b;
    } cases[] = {
        {header(40, 1, 1, 16, BI_RGB, 0, 12 + 4), 0x7C00, 0x03E0, 0x001F},
        {header(40, 1, 1, 32, BI_RGB, 0, 12 + 4), 0xFF0000, 0x00FF00, 0x0000FF},
        {header(40, 1, 1, 16, BI_BITFIELDS, 0, 12 + 4), 0xF800, 0x07E0, 0x001F},
        {header(56, 1, 1, 16, BI_BITFIELDS, 0, 4), 0xF800, 0x07E0, 0x001F},
    };
    for (auto& c : cases) {
        // The same mask bytes go into every case. With BI_RGB they are only data behind the
        // header, so the fixed 5-5-5 or 8-8-8 masks must come back. With BI_BITFIELDS they count,
        // whether they follow a 40-byte header or lie inside a 56-byte one.
        put32(c.dib, 40, 0xF800);
        put32(c.dib, 44, 0x07E0);
        put32(c.dib, 48, 0x001F);
        packed_dib::Layout d;
        ASSERT_TRUE(packed_dib::parse(c.dib.data(), c.dib.size(), &d)) << c.dib.size();
        EXPECT_EQ(d.masks[0], c.r);
        EXPECT_EQ(d.masks[1], c.g);
        EXPECT_EQ(d.masks[2], c.b);
    }
}

TEST(PackedDib, RefusesWhatItCannotTrust) {
    auto with = [](std::vector<uint8_t> b, size_t at, uint32_t v) {
        put32(b, at, v);
        return b;
    };
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(n);
        return b;
    };
    // Where a size limit is tested, the bytes are chosen so that no other rule refuses first. The
    // 1025-byte header has 2040 bytes behind it, and the short rows miss by one: 3 pixels of 24
    // bits pad to 12 bytes, three rows need 36, and 35 are there. A biClrUsed of 0xFFFFFFFF times
    // 4 wraps in 32 bits, so the table size needs wider arithmetic.
    struct Case {
        const char* what;
        std::vector<uint8_t> dib;
    } cases[] = {
        {"shorter than a core header", std::vector<uint8_t>(11, 0)},
        {"unknown header size", header(20, 1, 1, 8)},
        {"header longer than the bytes", cut(header(108, 1, 1, 24), 60)},
        {"header beyond the largest", with(header(40, 1, 1, 24, BI_RGB, 0, 2000), 0, 1025)},
        {"zero width", header(40, 0, 1, 24, BI_RGB, 0, 4)},
        {"zero height", header(40, 1, 0, 24, BI_RGB, 0, 4)},
        {"negative width", header(40, -1, 1, 24, BI_RGB, 0, 4)},
        {"height of INT32_MIN", header(40, 1, INT32_MIN, 24, BI_RGB, 0, 4)},
        {"width beyond the largest side", header(40, packed_dib::kMaxSide + 1, 1, 1, BI_RGB, 0, 8 + 16384)},
        {"3 bits", header(40, 1, 1, 3, BI_RGB, 0, 32 + 4)},
        {"0 bits", header(40, 1, 1, 0, BI_RGB, 0, 4)},
        {"RLE8 of 4 bits", header(40, 1, 1, 4, BI_RLE8, 0, 64 + 4)},
        {"RLE4 top-down", header(40, 1, -1, 4, BI_RLE4, 0, 64 + 4)},
        {"bit fields of 24 bits", header(40, 1, 1, 24, BI_BITFIELDS, 0, 12 + 4)},
        {"bit fields in a header ending inside them", header(44, 1, 1, 16, BI_BITFIELDS, 0, 12 + 4)},
        {"bit fields cut short", header(40, 1, 1, 16, BI_BITFIELDS, 0, 8)},
        {"embedded JPEG", header(40, 1, 1, 24, 4, 0, 4)},
        {"colour table cut short", header(40, 1, 1, 8, BI_RGB, 0, 1023)},
        {"core colour table cut short", header(12, 1, 1, 4, BI_RGB, 0, 47)},
        {"rows cut short", header(40, 3, 3, 24, BI_RGB, 0, 35)},
        {"a huge biClrUsed past the end", header(40, 1, 1, 24, BI_RGB, 0xFFFFFFFF, 4)},
        {"run-length data starting at the end", header(40, 1, 1, 8, BI_RLE8, 0, 1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        packed_dib::Layout d;
        EXPECT_FALSE(packed_dib::parse(c.dib.data(), c.dib.size(), &d));
    }
    packed_dib::Layout d;
    // The length is plausible here, so the null pointer itself has to be the reason for refusal.
    EXPECT_FALSE(packed_dib::parse(nullptr, 100, &d));
}

// The header alone is enough where the rows live elsewhere (a BITMAPINFO
// with a separate bits pointer); what the header says about the rows is
// still there for fits() to check against a length.
TEST(PackedDib, HeaderAloneAndThenTheRows) {
    // Header 40, two colour entries 8 and four rows of 4 bytes make 64 bytes. The table therefore
    // ends at 48, which is the length parse_header() gets, and fits() turns true only at 64.
    const std::vector<uint8_t> dib = header(40, 4, 4, 8, BI_RGB, 2, 8 + 16);
    packed_dib::Layout d;
    ASSERT_TRUE(packed_dib::parse_header(dib.data(), 48, &d));
    EXPECT_FALSE(packed_dib::fits(d, 48));
    EXPECT_FALSE(packed_dib::fits(d, dib.size() - 1));
    EXPECT_TRUE(packed_dib::fits(d, dib.size()));
    // Colours the pixels index must be readable even then.
    EXPECT_FALSE(packed_dib::parse_header(dib.data(), 47, &d));
}

}  // namespace
