// A buffered, bounds-checked reader over a stream. Every read can fail: a
// short read sets the failed flag and yields zeros, so a codec checks once
// after a group of reads instead of at each byte.
#pragma once
#include <cstdint>
#include <cstring>
#include "stream.h"

namespace velmrn {

class ByteReader {
public:
    // buffer_bytes: the fixed input buffer of the format (10 000 for most).
    ByteReader(int16_t stream, int32_t buffer_bytes = 10000);
    // A reader whose caller knows the stream's position (it just sought
    // there), so that the file is not asked for it.
    ByteReader(int16_t stream, int32_t buffer_bytes, int64_t position);
    ~ByteReader();
    ByteReader(const ByteReader&) = delete;
    ByteReader& operator=(const ByteReader&) = delete;

    bool ok() const { return !failed_; }
    bool failed() const { return failed_; }
    bool at_end();  // no byte left to read

    uint8_t u8() {
        if (pos_ < len_) return buf_[pos_++];
        return slow_u8();
    }
    uint16_t u16le() {
        uint16_t a = u8();
        return uint16_t(a | (u8() << 8));
    }
    uint16_t u16be() {
        uint16_t a = u8();
        return uint16_t((a << 8) | u8());
    }
    uint32_t u32le() {
        uint32_t a = u16le();
        return a | (uint32_t(u16le()) << 16);
    }
    uint32_t u32be() {
        uint32_t a = u16be();
        return (a << 16) | u16be();
    }
    int16_t s16le() { return int16_t(u16le()); }
    int16_t s16be() { return int16_t(u16be()); }
    int32_t s32le() { return int32_t(u32le()); }
    int32_t s32be() { return int32_t(u32be()); }

    // Copies count bytes; false (and zero fill) on a short read.
    bool read(void* out, int32_t count);
    bool skip(int64_t count);
    // Absolute position in the stream.
    int64_t tell() const { return base_ + pos_; }
    bool seek(int64_t absolute);

private:
    uint8_t slow_u8();
    bool refill();

    int16_t stream_;
    uint8_t* buf_;
    int32_t cap_;
    int32_t pos_ = 0, len_ = 0;
    int64_t base_;  // stream position of buf_[0]
    bool failed_ = false;
    bool eof_ = false;
};

}  // namespace velmrn
