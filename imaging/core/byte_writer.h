// A buffered writer over a stream. A short write sets the failed flag; the
// writer reports IMG_ERR_WRITE once at the end instead of at each call.
#pragma once
#include <cstdint>
#include <cstring>
#include "stream.h"

namespace velmrn {

class ByteWriter {
public:
    ByteWriter(int16_t stream, int32_t buffer_bytes = 64 * 1024);
    ~ByteWriter();  // flushes
    ByteWriter(const ByteWriter&) = delete;
    ByteWriter& operator=(const ByteWriter&) = delete;

    bool ok() const { return !failed_; }
    void u8(uint8_t v) {
        if (len_ == cap_) flush();
        if (len_ < cap_) buf_[len_++] = v;
    }
    void u16le(uint16_t v) {
        u8(uint8_t(v));
        u8(uint8_t(v >> 8));
    }
    void u32le(uint32_t v) {
        u16le(uint16_t(v));
        u16le(uint16_t(v >> 16));
    }
    void u16be(uint16_t v) {
        u8(uint8_t(v >> 8));
        u8(uint8_t(v));
    }
    void u32be(uint32_t v) {
        u16be(uint16_t(v >> 16));
        u16be(uint16_t(v));
    }
    void write(const void* p, int32_t n);
    // Room for the next n bytes in the buffer, which is written out first
    // when it lacks them, for a caller that makes its bytes in place
    // instead of copying them in; the caller fills all n. Null when n is
    // more than the buffer holds (write() those).
    uint8_t* place(int32_t n) {
        if (n > cap_) return nullptr;
        if (cap_ - len_ < n) flush();
        uint8_t* p = buf_ + len_;
        len_ += n;
        return p;
    }
    void text(const char* s) { write(s, int32_t(strlen(s))); }
    // Writes out the buffer; false when the stream took fewer bytes.
    bool flush();
    // Overwrites 4 bytes written earlier (a size known only at the end) and
    // comes back to the end.
    void patch_u32le(int64_t position, uint32_t v);
    // Stream position of the next byte written.
    int64_t tell() const { return base_ + len_; }
    // 0 when everything was written, IMG_ERR_MEMORY or IMG_ERR_WRITE with
    // a reason that names the format.
    int16_t finish(const char* format);

private:
    int16_t stream_;
    uint8_t* buf_;
    int32_t cap_;
    int32_t len_ = 0;
    int64_t base_;
    bool failed_ = false;
    bool no_memory_ = false;
};

}  // namespace velmrn
