// Decoder of CCITT fax data (modified Huffman, Group 3 one- and
// two-dimensional, Group 4) for the TIFF reader's strips.
//
// It is the fast path beside libtiff, not a second opinion: it accepts only
// data it decodes exactly as libtiff does, and answers false at the first
// thing out of the ordinary (an invalid or extension code, an EOL inside a
// row, a row of another length, a row that reaches past the data, ...), so
// that the caller hands that strip to libtiff, which decodes damaged data
// with its own recovery and messages.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmrn {

// Bytes of zeros the caller leaves after a strip's data: the bit reader loads
// eight bytes at a time, and reads a few codes between checks of its place.
constexpr size_t kFaxPadding = 16;

class FaxDecoder {
public:
    enum class Coding {
        modified_huffman,  // TIFF compression 2: one-dimensional rows, each byte-aligned, no EOL
        group3_1d,         // compression 3: an EOL before each one-dimensional row
        group3_2d,         // compression 3 with 2-D coding: an EOL and a tag bit before each row
        group4,            // compression 4: two-dimensional rows against the previous one
    };

    // Room the decoder needs for rows `width` pixels wide, in 32-bit words.
    static uint64_t scratch_words(uint32_t width);

    // `scratch` holds scratch_words(width) words and outlives the decoder.
    FaxDecoder(Coding coding, uint32_t width, uint32_t* scratch);

    // A strip of `rows` rows: `size` bytes at `data`, most significant bit
    // first, followed by kFaxPadding zero bytes.
    void start_strip(const uint8_t* data, size_t size, uint32_t rows);

    // The strip's next row into `out` ((width + 7) / 8 bytes: a set bit is
    // black, bits past the width are zero). False when it does not decode
    // cleanly; the strip then stays refused.
    bool next_row(uint8_t* out);

private:
    // Where one row's decoding stands, kept apart so that it stays in
    // registers: a window on the bits (its first bit at the top), where
    // the next changing element goes, and the row's pixel flips.
    struct Cursor {
        const uint8_t* next;   // the first byte not yet in the window
        const uint8_t* limit;  // the last place a refill may read from
        uint64_t window;
        uint32_t held;  // bits in the window
        uint32_t *out, *end;
        uint64_t* pixels;
        bool refill();
        void skip(uint32_t n);
        uint64_t pos(const uint8_t* data) const;
        void store(uint32_t x);
        template <int Bits>
        bool run(const uint16_t* table, uint32_t& a0, uint32_t width);
        bool sync_eol();
        bool row_1d(uint32_t width);
        bool row_2d(const uint32_t* reference, uint32_t width);
    };
    void align_row(uint64_t start);
    void fill(uint8_t* out) const;
    uint64_t peek_at(uint64_t pos) const;

    Coding coding_;
    uint32_t width_;
    uint32_t max_runs_;
    // Changing elements of the row being decoded and of the reference row.
    // Entry 0 is 0, entries 1..n are where each run ends (white first); after
    // a row come its end again and two poison marks for reads past it.
    uint32_t* cur_;
    uint32_t* ref_;
    uint64_t* pixels_;   // the row being filled
    uint32_t runs_ = 0;  // runs stored in cur_
    const uint8_t* data_ = nullptr;
    uint64_t bits_ = 0;  // bits of data
    uint64_t pos_ = 0;   // bits read
    uint32_t rows_ = 0, row_ = 0;
    // Modified Huffman: whether libtiff's window has been padded with zeros
    // past the data, and how many bits it then holds.
    bool padded_ = false;
    uint64_t window_ = 0;
    bool failed_ = true;
};

}  // namespace velmrn
