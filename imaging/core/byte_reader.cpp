/*
 * Serves small reads from one block of stream data held in memory and fetches the next block when
 * that runs out. The stream itself is expected to stand at base_ + len_, the end of the block,
 * while the caller's position is base_ + pos_. The refills, direct reads and seeks below keep
 * these in step.
 */
#include "byte_reader.h"

#include "scratch.h"

namespace velmrn {

ByteReader::ByteReader(int16_t stream, int32_t buffer_bytes) : ByteReader(stream, buffer_bytes, stream_tell(stream)) {}

ByteReader::ByteReader(int16_t stream, int32_t buffer_bytes, int64_t position)
    : stream_(stream), cap_(buffer_bytes), base_(position < 0 ? 0 : position) {
    buf_ = static_cast<uint8_t*>(scratch_alloc(uint32_t(cap_)));
    if (!buf_) failed_ = true;
}

ByteReader::~ByteReader() { scratch_free(buf_); }

bool ByteReader::refill() {
    if (!buf_ || eof_) return false;
    // Must come before len_ is cleared: base_ moves past the old block, so tell() stays right even
    // when nothing more arrives.
    base_ += len_;
    pos_ = len_ = 0;
    int32_t n = stream_read(stream_, buf_, cap_);
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    len_ = n;
    return true;
}

uint8_t ByteReader::slow_u8() {
    if (refill()) return buf_[pos_++];
    failed_ = true;
    return 0;
}

// Running out here leaves failed_ alone, unlike slow_u8, so a loop can test for the end and still
// pass ok().
bool ByteReader::at_end() {
    if (pos_ < len_) return false;
    return !refill();
}

bool ByteReader::read(void* out, int32_t count) {
    auto* dst = static_cast<uint8_t*>(out);
    while (count > 0) {
        // A read at least a buffer long, with the buffer used up, goes from
        // the stream straight into its destination (a picture's row), one
        // copy fewer than through the buffer.
        if (pos_ >= len_ && count >= cap_ && buf_ && !eof_) {
            base_ += len_;
            pos_ = len_ = 0;
            const int32_t n = stream_read(stream_, dst, count);
            if (n <= 0) {
                eof_ = true;
                // Goes round again with eof_ set, so the refill below fails and the rest is
                // zeroed.
                continue;
            }
            base_ += n;
            dst += n;
            count -= n;
            continue;
        }
        if (pos_ >= len_ && !refill()) {
            memset(dst, 0, size_t(count));
            failed_ = true;
            return false;
        }
        int32_t n = len_ - pos_ < count ? len_ - pos_ : count;
        memcpy(dst, buf_ + pos_, size_t(n));
        pos_ += n;
        dst += n;
        count -= n;
    }
    return true;
}

bool ByteReader::skip(int64_t count) {
    if (count < 0) return seek(tell() + count);
    if (count <= len_ - pos_) {
        pos_ += int32_t(count);
        return true;
    }
    return seek(tell() + count);
}

bool ByteReader::seek(int64_t absolute) {
    if (absolute < 0 || absolute > INT32_MAX) {
        failed_ = true;
        return false;
    }
    // With base_ 10000 and len_ 10000, a seek to 12000 only sets pos_ to 2000; 20000 also passes
    // and leaves the block used up.
    if (absolute >= base_ && absolute <= base_ + len_) {
        pos_ = int32_t(absolute - base_);
        return true;
    }
    if (stream_seek(stream_, int32_t(absolute), 0) < 0) {
        failed_ = true;
        return false;
    }
    base_ = absolute;
    pos_ = len_ = 0;
    eof_ = false;
    return true;
}

}  // namespace velmrn
