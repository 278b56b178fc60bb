// CCITT fax coding (T.4 one-dimensional runs, T.6 two-dimensional modes).
//
// A row is first turned into its changing elements: the positions whose pixel
// differs from the one before it (the pixel before the row counting as
// white), found 64 pixels at a time from the row XORed with itself shifted by
// one, so that runs of all-white or all-black words cost one test each. The
// one-dimensional codings write the runs between changes; Group 4 compares the
// row's changes with those of the row above.
//
// Where the standard leaves a choice, the choice is libtiff's, whose output
// the files of this writer have always had: a run of 2624 pixels or more
// takes 2560-pixel make-up codes until less than 2624 is left; the data ends
// in zero padding to the byte (after the EOFB for Group 4), with no RTC.
#include "fax_encode.h"

#include <cstring>
#include <utility>

#include "bit_order.h"
#include "fax_codes.h"
#include "scratch.h"

namespace velmrn {

namespace {

struct Code {
    uint32_t bits;
    int len;
};

constexpr Code code(const char* s) {
    Code c{0, 0};
    for (; *s; ++s) {
        c.bits = c.bits << 1 | (*s == '1' ? 1u : 0u);
        ++c.len;
    }
    return c;
}

constexpr int kLongestMakeup = 40;  // 2560 pixels

// One colour's codes: term[r] for runs r < 64, makeup[k] for runs of 64 k.
struct RunCodes {
    Code term[64];
    Code makeup[kLongestMakeup + 1];
};

constexpr RunCodes run_codes(const char* const (&term)[64], const char* const (&makeup)[27]) {
    RunCodes t{};
    for (int r = 0; r < 64; ++r) t.term[r] = code(term[r]);
    for (int k = 1; k <= 27; ++k) t.makeup[k] = code(makeup[k - 1]);
    for (int k = 28; k <= kLongestMakeup; ++k) t.makeup[k] = code(kSharedMakeup[k - 28]);
    return t;
}

constexpr RunCodes kRuns[2] = {run_codes(kWhiteTerminating, kWhiteMakeup),
                               run_codes(kBlackTerminating, kBlackMakeup)};  // [0] white, [1] black

constexpr Code kEol = code("000000000001");
constexpr Code kPass = code("0001");
constexpr Code kHorizontal = code("001");
// Vertical modes by b1 - a1: a1 three to the right of b1 (VR3) up to three
// to the left (VL3).
constexpr Code kVertical[7] = {code("0000011"), code("000011"), code("011"),    code("1"),
                               code("010"),     code("000010"), code("0000010")};

// The buffer goes to the sink once it holds this much.
constexpr size_t kPiece = size_t(64) * 1024;
// The end of a change list: `width` this many times, so that the coders'
// look-ahead past the last change always finds the row's end. Before its
// first change a list has one entry of -1, before every position.
constexpr int kEnds = 4;

// Bits MSB-first into a byte buffer, 32 at a time; the caller makes sure
// the buffer has room for what it puts (at most the worst row's bytes).
struct BitWriter {
    uint8_t* out;
    uint64_t acc;  // the low n bits are pending
    int n;

    void put(uint32_t bits, int len) {
        acc = acc << len | bits;
        n += len;
        if (n >= 32) {
            n -= 32;
            const uint32_t word = __builtin_bswap32(uint32_t(acc >> n));
            memcpy(out, &word, 4);
            out += 4;
        }
    }
    void put(Code c) { put(c.bits, c.len); }
    void pad_to_byte() { put(0, (8 - n % 8) % 8); }
    // The pending whole bytes into the buffer (after pad_to_byte: all of them).
    void drain() {
        for (; n >= 8; n -= 8) *out++ = uint8_t(acc >> (n - 8));
    }
};

// A run of one colour: make-up codes, then the terminating code.
inline void put_run(BitWriter& w, const RunCodes& t, int32_t run) {
    while (run >= 2624) {
        w.put(t.makeup[kLongestMakeup]);
        run -= 2560;
    }
    const Code term = t.term[run & 63];
    if (run >= 64) {
        const Code m = t.makeup[run >> 6];
        w.put(m.bits << term.len | term.bits, m.len + term.len);  // at most 25 bits
    } else {
        w.put(term);
    }
}

uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// The changing elements of a row, ascending, then kEnds times `width`;
// returns how many changes there are.
int32_t find_changes(const uint8_t* row, int32_t width, int32_t* out) {
    int32_t* o = out;
    uint64_t before = 0;  // the previous pixel, in the top bit
    auto take = [&](uint64_t pixels, uint64_t valid, int32_t first) {
        uint64_t d = (pixels ^ (pixels >> 1 | before)) & valid;
        before = pixels << 63;
        while (d) {
            const int at = __builtin_clzll(d);
            *o++ = first + at;
            d ^= uint64_t(1) << (63 - at);
        }
    };
    const int32_t words = width / 64, rest = width % 64;
    for (int32_t i = 0; i < words; ++i) take(load_be64(row + size_t(i) * 8), ~uint64_t(0), i * 64);
    if (rest) {
        const uint8_t* tail = row + size_t(words) * 8;
        uint64_t pixels = 0;
        for (int k = 0; k < (rest + 7) / 8; ++k) pixels |= uint64_t(tail[k]) << (56 - 8 * k);
        take(pixels, ~uint64_t(0) << (64 - rest), words * 64);
    }
    const auto count = int32_t(o - out);
    for (int k = 0; k < kEnds; ++k) *o++ = width;
    return count;
}

// One-dimensional: white and black runs by turns, from a white one (of 0
// pixels when the row starts black) to the row's end.
void code_runs(BitWriter& w, const int32_t* change, int32_t width) {
    int32_t at = 0;
    for (int colour = 0;; colour ^= 1, ++change) {
        put_run(w, kRuns[colour], *change - at);
        at = *change;
        if (at >= width) break;
    }
}

// Two-dimensional, against the changes of the row above (`ref`). a0 is the
// position coded up to, a1 the next change on this row, b1 the first change
// on the row above past a0 that goes to the colour opposite a0's, b2 the
// change after b1. Changes at even places in a list go to black; ref[-1]
// is the list's leading -1.
void code_against(BitWriter& w, const int32_t* cur, const int32_t* ref, int32_t width) {
    int32_t a0 = 0;  // the start of the row: an imaginary white pixel
    int colour = 0;  // a0's colour
    const int32_t* a1 = cur;
    int32_t ib = 0;  // b1 = ref[ib]; at the start the row above's first change to black
    for (;;) {
        const int32_t b1 = ref[ib], b2 = ref[ib + 1];
        if (b2 < *a1) {  // pass: a0 moves under b2, keeping its colour
            w.put(kPass);
            a0 = b2;
            ib += 2;
            continue;
        }
        // b1 for the new a0 is the first change past it at ib (the colour
        // kept) or from ib - 1 on (the colour changed): every change before
        // ib - 1 lies at or before the old a0.
        const int32_t d = b1 - *a1;
        if (d >= -3 && d <= 3) {
            w.put(kVertical[d + 3]);
            a0 = *a1++;
            if (a0 >= width) break;
            colour ^= 1;
            ib = ref[ib - 1] > a0 ? ib - 1 : ib + 1;
        } else {
            const int32_t a2 = a1[1];
            w.put(kHorizontal);
            put_run(w, kRuns[colour], *a1 - a0);
            put_run(w, kRuns[colour ^ 1], a2 - *a1);
            a0 = a2;
            a1 += 2;
            if (a0 >= width) break;
        }
        while (ref[ib] <= a0) ib += 2;
    }
}

}  // namespace

uint64_t FaxEncoder::worst_row_bytes(int32_t width) {
    // A run of r pixels codes to at most 12 (r + 1) bits; a Group 4 mode
    // to at most 39 bits for each pixel it moves a0 on (a horizontal mode
    // of two runs: 27 + 12 (r1 + r2)), and every mode but a first vertical
    // one moves it. Both below 5 bytes a pixel, with the EOL and padding.
    return uint64_t(width < 1 ? 1 : width) * 5 + 16;
}

FaxEncoder::FaxEncoder(FaxCoding coding, int32_t width, bool lsb_first, FaxSink sink, void* user)
    : coding_(coding), width_(width), lsb_first_(lsb_first), sink_(sink), user_(user) {
    if (width < 1) return;
    const uint64_t list = uint64_t(width) + kEnds + 4;  // with the leading -1
    const uint64_t lists_bytes = 2 * list * sizeof(int32_t);
    block_ = scratch_alloc_n(lists_bytes + kPiece + worst_row_bytes(width) + 8, 1);
    if (!block_) return;
    changes_ = static_cast<int32_t*>(block_) + 1;
    above_ = changes_ + list;
    changes_[-1] = above_[-1] = -1;
    out_ = static_cast<uint8_t*>(block_) + lists_bytes;
    // The row above the first is white.
    for (int k = 0; k < kEnds; ++k) above_[k] = width;
}

FaxEncoder::~FaxEncoder() { scratch_free(block_); }

bool FaxEncoder::row(const uint8_t* pixels) {
    if (failed_ || !block_) return false;
    find_changes(pixels, width_, changes_);
    BitWriter w{out_ + fill_, acc_, pending_};
    switch (coding_) {
    case FaxCoding::mh:
        code_runs(w, changes_, width_);
        w.pad_to_byte();
        break;
    case FaxCoding::g3:
        w.put(kEol);
        code_runs(w, changes_, width_);
        break;
    case FaxCoding::g4:
        code_against(w, changes_, above_, width_);
        std::swap(changes_, above_);
        break;
    }
    fill_ = size_t(w.out - out_);
    acc_ = w.acc;
    pending_ = w.n;
    return fill_ < kPiece || flush();
}

bool FaxEncoder::finish() {
    if (failed_ || !block_) return false;
    BitWriter w{out_ + fill_, acc_, pending_};
    if (coding_ == FaxCoding::g4) {  // EOFB
        w.put(kEol);
        w.put(kEol);
    }
    w.pad_to_byte();
    w.drain();
    fill_ = size_t(w.out - out_);
    acc_ = 0;
    pending_ = 0;
    return flush();
}

bool FaxEncoder::flush() {
    if (lsb_first_) reverse_bits(out_, fill_);
    if (fill_ > 0 && !sink_(user_, out_, uint32_t(fill_))) failed_ = true;
    if (!failed_) sent_ += fill_;
    fill_ = 0;
    return !failed_;
}

}  // namespace velmrn
