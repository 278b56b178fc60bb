// The run and mode codes are looked up in tables indexed by the next 12
// (white), 13 (black) or 7 (modes) bits of a 64-bit window on the data. Rows
// are decoded into their changing elements, which then are the reference for
// the next row; each flips a bit in the row's pixel words, which a running
// exclusive or turns into pixels 64 at a time.
//
// Where libtiff gives an odd stream a meaning of its own (zero-length runs,
// a reference row read past its end, a run array overflowing), the decoder
// follows libtiff where that is fixed by the data alone and refuses the rest.
#include "fax_decode.h"

#include <array>
#include <cstring>
#include <type_traits>

#include "fax_codes.h"

namespace velmrn {

namespace {

constexpr int length_of(const char* bits) {
    int n = 0;
    while (bits[n]) ++n;
    return n;
}

constexpr uint32_t value_of(const char* bits) {
    uint32_t v = 0;
    for (int i = 0; bits[i]; ++i) v = v << 1 | uint32_t(bits[i] == '1');
    return v;
}

// Entry of a run table: run << 4 | code length; 0 for no code (EOL, invalid).
template <int Bits>
constexpr std::array<uint16_t, size_t(1) << Bits> run_table(const char* const (&terminating)[64],
                                                            const char* const (&makeup)[27]) {
    std::array<uint16_t, size_t(1) << Bits> t{};
    auto add = [&t](uint32_t run, const char* bits) {
        const int len = length_of(bits);
        const uint32_t first = value_of(bits) << (Bits - len);
        for (uint32_t i = 0; i < (uint32_t(1) << (Bits - len)); ++i) t[first + i] = uint16_t(run << 4 | len);
    };
    for (uint32_t r = 0; r < 64; ++r) add(r, terminating[r]);
    for (uint32_t k = 0; k < 27; ++k) add(64 * (k + 1), makeup[k]);
    for (uint32_t k = 0; k < 13; ++k) add(1792 + 64 * k, kSharedMakeup[k]);
    return t;
}

constexpr int kWhiteBits = 12, kBlackBits = 13;
constexpr auto kWhite = run_table<kWhiteBits>(kWhiteTerminating, kWhiteMakeup);
constexpr auto kBlack = run_table<kBlackBits>(kBlackTerminating, kBlackMakeup);

// The two-dimensional modes, looked up by 7 bits: vertical modes carry
// a1 - b1 and the step of b1's place after them (V0 and right: on to the
// next changing element; left: back to the one before).
enum Kind : uint8_t { kBad, kVertical, kHorizontal, kPass };

struct ModeEntry {
    Kind kind;
    uint8_t length;
    int8_t delta;
    int8_t step;
};

constexpr std::array<ModeEntry, 128> mode_table() {
    struct M {
        const char* bits;
        Kind kind;
        int8_t delta;
    };
    constexpr M modes[] = {{"1", kVertical, 0},        {"011", kVertical, 1},   {"000011", kVertical, 2},
                           {"0000011", kVertical, 3},  {"010", kVertical, -1},  {"000010", kVertical, -2},
                           {"0000010", kVertical, -3}, {"001", kHorizontal, 0}, {"0001", kPass, 0}};
    std::array<ModeEntry, 128> t{};
    for (const M& m : modes) {
        const int len = length_of(m.bits);
        const uint32_t first = value_of(m.bits) << (7 - len);
        for (uint32_t i = 0; i < (uint32_t(1) << (7 - len)); ++i)
            t[first + i] = ModeEntry{m.kind, uint8_t(len), m.delta, int8_t(m.delta < 0 ? -1 : 1)};
    }
    return t;
}

constexpr auto kModes = mode_table();

// Marks the reference row past its end: libtiff reads whatever its run
// array held there, so no decision may depend on it.
constexpr uint32_t kPoison = uint32_t(1) << 30;

constexpr uint64_t kTopBit = uint64_t(1) << 63;

// Entries of a list of changing elements: the row's start, room for the
// most runs libtiff takes in a row, two more a check may let in, the row's
// end and two poison marks, and one to spare.
uint64_t list_entries(uint32_t width) { return (uint64_t(width) + 31) / 32 * 32 + 8; }

// 64-bit words of a row's pixels, with the word the row's end flips.
uint32_t pixel_words(uint32_t width) { return width / 64 + 1; }

}  // namespace

// Two lists of changing elements, then the row's pixels as 64-bit words.
uint64_t FaxDecoder::scratch_words(uint32_t width) {
    return 2 * list_entries(width) + uint64_t(pixel_words(width)) * 2 + 1;
}

FaxDecoder::FaxDecoder(Coding coding, uint32_t width, uint32_t* scratch)
    : coding_(coding),
      width_(width),
      // libtiff holds at most a multiple of 32 runs a row, twice as many
      // for two-dimensional codings, and refuses a row with more.
      max_runs_(coding == Coding::modified_huffman || coding == Coding::group3_1d ? (width + 31) / 32 * 32 : width + 3),
      cur_(scratch),
      ref_(scratch + list_entries(width)) {
    uint32_t* words = ref_ + list_entries(width);
    if (reinterpret_cast<uintptr_t>(words) % 8) ++words;
    pixels_ = reinterpret_cast<uint64_t*>(words);
}

void FaxDecoder::start_strip(const uint8_t* data, size_t size, uint32_t rows) {
    data_ = data;
    bits_ = uint64_t(size) * 8;
    pos_ = 0;
    rows_ = rows;
    row_ = 0;
    padded_ = false;
    failed_ = false;
    // The reference above a strip's first row is white, one run.
    ref_[0] = 0;
    ref_[1] = ref_[2] = width_;
    ref_[3] = ref_[4] = kPoison;
}

inline uint64_t FaxDecoder::peek_at(uint64_t pos) const {
    uint64_t w;
    memcpy(&w, data_ + (pos >> 3), 8);
    return __builtin_bswap64(w) << (pos & 7);
}

// At least 56 bits in the window, unless the reading has gone more than
// eight bytes past the data (only zeros come from there: nothing clean).
[[gnu::always_inline]] inline bool FaxDecoder::Cursor::refill() {
    if (next > limit) return false;
    uint64_t w;
    memcpy(&w, next, 8);
    window |= __builtin_bswap64(w) >> held;
    next += (63 - held) >> 3;
    held |= 56;
    return true;
}

[[gnu::always_inline]] inline void FaxDecoder::Cursor::skip(uint32_t n) {
    window <<= n;
    held -= n;
}

inline uint64_t FaxDecoder::Cursor::pos(const uint8_t* data) const { return uint64_t(next - data) * 8 - held; }

[[gnu::always_inline]] inline void FaxDecoder::Cursor::store(uint32_t x) {
    *out++ = x;
    pixels[x >> 6] ^= kTopBit >> (x & 63);
}

// Make-up codes and a terminating code of one colour, added to a0. A run
// past the row's end is refused at once: nothing makes it clean again.
template <int Bits>
[[gnu::always_inline]] inline bool FaxDecoder::Cursor::run(const uint16_t* table, uint32_t& a0, uint32_t w) {
    for (;;) {
        if (held < 16 && !refill()) return false;
        const uint16_t e = table[window >> (64 - Bits)];
        if (e == 0) return false;
        skip(e & 15);
        const uint32_t v = e >> 4;
        a0 += v;
        if (a0 > w) return false;
        if (v < 64) return true;
    }
}

// The EOL before a Group 3 row: at least 11 zeros, any fill zeros, a one.
bool FaxDecoder::Cursor::sync_eol() {
    uint32_t zeros = 0;
    for (;;) {
        if (!refill()) return false;
        // Only the first `held` bits count: those after them are read again
        // by the next refill.
        const uint32_t lead = window ? uint32_t(__builtin_clzll(window)) : 64;
        if (lead < held) {
            zeros += lead;
            skip(lead + 1);
            return zeros >= 11;
        }
        zeros += held;
        skip(held);
    }
}

// The row functions decode on a copy of the cursor, which the compiler
// keeps in registers: the pixel words they write cannot alias it.

// The room for runs is checked once a pair of runs: the lists hold two
// entries more than that room.
bool FaxDecoder::Cursor::row_1d(uint32_t w) {
    Cursor c = *this;
    uint32_t a0 = 0;
    bool ok = false;
    for (;;) {
        if (c.out > c.end || !c.run<kWhiteBits>(kWhite.data(), a0, w)) break;
        c.store(a0);
        if (a0 >= w) {
            ok = c.out <= c.end;
            break;
        }
        if (!c.run<kBlackBits>(kBlack.data(), a0, w)) break;
        c.store(a0);
        if (a0 >= w) {
            ok = c.out <= c.end;
            break;
        }
        // A white and a black run both empty leave no trace, as in libtiff,
        // once they have been counted against the room (the entry before
        // the row's first is its start, 0); their two flips cancel.
        if (c.out > c.end) break;
        if (c.out[-1] == c.out[-2] && c.out[-2] == c.out[-3]) c.out -= 2;
    }
    *this = c;
    return ok;
}

// The room for runs is checked before each mode (which stores at most two)
// and at the end: the lists hold two entries more than that room.
bool FaxDecoder::Cursor::row_2d(const uint32_t* b, uint32_t w) {
    Cursor c = *this;
    const uint32_t* const first = c.out;
    uint32_t a0 = 0;
    uint32_t j = 1;  // b1, the first changing element of the reference past
                     // a0 with the colour opposite to a0's, is b[j]
    // One mode; false when it is not clean. Until the row's first changing
    // element is coded libtiff leaves b1 where it stands (`started` false).
    // a0 < w, and the reference's last changing element is w: the walk
    // stops there at the latest, so b1 is never a poison mark (only b2 of a
    // pass may be).
    auto mode = [&](auto started) __attribute__((always_inline)) {
        if (c.out > c.end || (c.held < 8 && !c.refill())) return false;
        const ModeEntry m = kModes[c.window >> 57];
        c.skip(m.length);
        if constexpr (decltype(started)::value)
            while (b[j] <= a0) j += 2;
        if (m.kind == kVertical) {
            // a0 <= a1 <= w, in one comparison.
            const uint32_t a1 = b[j] + uint32_t(int32_t(m.delta));
            if (a1 - a0 > w - a0) return false;
            a0 = a1;
            c.store(a1);
            j += uint32_t(int32_t(m.step));
            return true;
        }
        if (m.kind == kHorizontal) {
            const bool black = (c.out - first) & 1;
            if (!(black ? c.run<kBlackBits>(kBlack.data(), a0, w) : c.run<kWhiteBits>(kWhite.data(), a0, w)))
                return false;
            c.store(a0);
            if (!(black ? c.run<kWhiteBits>(kWhite.data(), a0, w) : c.run<kBlackBits>(kBlack.data(), a0, w)))
                return false;
            c.store(a0);
            return true;
        }
        if (m.kind == kPass) {
            if (b[j + 1] >= kPoison) return false;
            a0 = b[j + 1];
            j += 2;
            return true;
        }
        return false;  // EOL, uncompressed mode, no code
    };
    bool ok = true;
    while (ok && a0 < w && c.out == first) ok = mode(std::false_type{});
    while (ok && a0 < w) ok = mode(std::true_type{});
    if (ok) {
        // A row that ends in pass mode ends with that run.
        if (c.out[-1] != a0) c.store(a0);
        ok = c.out <= c.end;
    }
    *this = c;
    return ok;
}

// The byte alignment after a modified Huffman row, as libtiff makes it.
// libtiff aligns by the bits its window holds; once a lookup asked for
// more bits than the data had left (12 for a white code, 13 for black), the
// window was padded with zeros and those count too. Rows that end near the
// data's end are walked again to follow that window.
void FaxDecoder::align_row(uint64_t start) {
    constexpr uint64_t kMostLookedAhead = kBlackBits;
    if (!padded_ && pos_ + kMostLookedAhead <= bits_) {
        pos_ = (pos_ + 7) & ~uint64_t(7);
        return;
    }
    bool black = false;
    for (uint64_t p = start; p < pos_;) {
        const uint64_t want = black ? kBlackBits : kWhiteBits;
        if (!padded_ && p + want > bits_) {
            padded_ = true;
            window_ = want;
        } else if (padded_ && window_ < want) {
            window_ = want;
        }
        const uint64_t word = peek_at(p);
        const uint16_t e = black ? kBlack[word >> (64 - kBlackBits)] : kWhite[word >> (64 - kWhiteBits)];
        p += e & 15;
        if (padded_) window_ -= e & 15;
        if ((e >> 4) < 64) black = !black;
    }
    if (!padded_) {
        pos_ = (pos_ + 7) & ~uint64_t(7);
        return;
    }
    const uint64_t drop = window_ % 8, left = bits_ - pos_;
    window_ -= drop;
    pos_ += drop < left ? drop : left;
}

// The row's pixels from the flips its changing elements made (a bit set
// at each, which turns the colour from there on): a running exclusive or
// along the row, 64 pixels at a time. The row's end flips a bit past it.
void FaxDecoder::fill(uint8_t* out) const {
    const uint32_t w = width_;
    const size_t bytes = (size_t(w) + 7) / 8;
    if (runs_ == 1) {  // white
        memset(out, 0, bytes);
        return;
    }
    uint64_t* const p = pixels_;
    const uint32_t words = pixel_words(w);
    uint64_t carry = 0;
    for (uint32_t i = 0; i < words; ++i) {
        uint64_t v = p[i];
        v ^= v >> 1;
        v ^= v >> 2;
        v ^= v >> 4;
        v ^= v >> 8;
        v ^= v >> 16;
        v ^= v >> 32;
        v ^= carry;
        carry = uint64_t(0) - (v & 1);
        p[i] = __builtin_bswap64(v);
    }
    memcpy(out, p, bytes);
    if (w % 8) out[bytes - 1] &= uint8_t(0xFF << (8 - w % 8));
}

bool FaxDecoder::next_row(uint8_t* out) {
    if (failed_ || row_ >= rows_) return false;
    failed_ = true;
    cur_[0] = 0;
    memset(pixels_, 0, size_t(pixel_words(width_)) * 8);
    // The window starts at the byte of pos_; reads stop eight bytes past the data.
    Cursor c{data_ + (pos_ >> 3), data_ + bits_ / 8 + 8, 0, 0, cur_ + 1, cur_ + 1 + max_runs_, pixels_};
    c.refill();
    c.skip(uint32_t(pos_ & 7));
    bool ok = false;
    switch (coding_) {
    case Coding::modified_huffman:
        ok = c.row_1d(width_);
        break;
    case Coding::group3_1d:
        ok = c.sync_eol() && c.row_1d(width_);
        break;
    case Coding::group3_2d:
        if (c.sync_eol() && c.refill()) {
            const bool one_d = (c.window >> 63) != 0;
            c.skip(1);
            ok = one_d ? c.row_1d(width_) : c.row_2d(ref_, width_);
        }
        break;
    case Coding::group4:
        ok = c.row_2d(ref_, width_);
        break;
    }
    const uint64_t start = pos_;
    pos_ = c.pos(data_);
    if (!ok || pos_ > bits_) return false;
    runs_ = uint32_t(c.out - (cur_ + 1));
    if (coding_ == Coding::modified_huffman) align_row(start);
    fill(out);
    // The row's end once more, as libtiff's closing empty run, then marks
    // for reads past it.
    cur_[runs_ + 1] = width_;
    cur_[runs_ + 2] = cur_[runs_ + 3] = kPoison;
    uint32_t* t = cur_;
    cur_ = ref_;
    ref_ = t;
    ++row_;
    failed_ = false;
    return true;
}

}  // namespace velmrn
