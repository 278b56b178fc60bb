/*
 * Collects output in a scratch buffer and passes it to the stream when the buffer fills, on
 * request or on destruction. Failures set flags that stay set, and finish turns them into an error
 * code. Call it after the last write, because the destructor's own flush reports nothing.
 */
#include "byte_writer.h"

#include "scratch.h"
#include "trace.h"
#include "velmrn.h"

namespace velmrn {

ByteWriter::ByteWriter(int16_t stream, int32_t buffer_bytes) : stream_(stream), cap_(buffer_bytes) {
    buf_ = static_cast<uint8_t*>(scratch_alloc(uint32_t(cap_)));
    if (!buf_) {
        // With no capacity, u8 and write drop their bytes instead of storing through the null
        // buffer.
        cap_ = 0;
        failed_ = no_memory_ = true;
    }
    int32_t at = stream_tell(stream);
    base_ = at < 0 ? 0 : at;
}

ByteWriter::~ByteWriter() {
    flush();
    scratch_free(buf_);
}

bool ByteWriter::flush() {
    if (len_ == 0) return !failed_;
    int32_t n = stream_write(stream_, buf_, len_);
    if (n != len_) failed_ = true;
    // Counts the whole block even after a short write, so tell() still follows what the caller
    // wrote.
    base_ += len_;
    len_ = 0;
    return !failed_;
}

void ByteWriter::write(const void* p, int32_t n) {
    auto* src = static_cast<const uint8_t*>(p);
    // Whole rows at least a buffer long go to the stream as they are, one
    // copy fewer than through the buffer.
    if (n >= cap_ && cap_ > 0 && flush()) {
        if (stream_write(stream_, src, n) != n) failed_ = true;
        base_ += n;
        return;
    }
    while (n > 0 && cap_ > 0) {
        if (len_ == cap_) flush();
        int32_t k = cap_ - len_ < n ? cap_ - len_ : n;
        memcpy(buf_ + len_, src, size_t(k));
        len_ += k;
        src += k;
        n -= k;
    }
}

void ByteWriter::patch_u32le(int64_t position, uint32_t v) {
    // The bytes to patch may still be buffered; flushing sends them out and makes base_ the end to
    // return to.
    if (!flush()) return;
    const int64_t end = base_;
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    if (stream_seek(stream_, int32_t(position), 0) < 0 || stream_write(stream_, b, 4) != 4 ||
        stream_seek(stream_, int32_t(end), 0) < 0)
        failed_ = true;
}

int16_t ByteWriter::finish(const char* format) {
    flush();
    // Tested first because a failed allocation sets failed_ too.
    if (no_memory_) return reject(IMG_ERR_MEMORY, "%s: no memory for the output buffer", format);
    if (failed_)
        return reject(IMG_ERR_WRITE, "%s: the output took fewer bytes than written, near byte %lld", format,
                      (long long)base_);
    return 0;
}

}  // namespace velmrn
