// CCITT fax coding of 1-bit rows, as the TIFF writer's fax types store them:
// modified Huffman (one-dimensional runs, each row ending on a byte), Group 3
// one-dimensional (an EOL before each row, no alignment) and Group 4 (each
// row coded against the row above it, an EOFB after the last). The bytes are
// exactly those libtiff's encoder makes for the same settings, so files saved
// before and after the change of encoder are the same.
//
// Rows are MSB-first with 0 white (TIFF's photometric 0); bits past the width
// are ignored. Coded bytes collect in a buffer that goes to the sink whenever
// it holds 64 KB or more, and at the end.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velmrn {

enum class FaxCoding { mh, g3, g4 };

// Takes `count` coded bytes; false when they could not be written.
using FaxSink = bool (*)(void* user, const uint8_t* bytes, uint32_t count);

class FaxEncoder {
public:
    // `lsb_first`: each byte's bits reversed (TIFF fill order 2).
    FaxEncoder(FaxCoding coding, int32_t width, bool lsb_first, FaxSink sink, void* user);
    ~FaxEncoder();
    FaxEncoder(const FaxEncoder&) = delete;
    FaxEncoder& operator=(const FaxEncoder&) = delete;

    // False when the buffers could not be had (memory, or a width below 1).
    bool ready() const { return block_ != nullptr; }
    // Codes the next row; false once the sink has failed.
    bool row(const uint8_t* pixels);
    // Ends the data (the EOFB of Group 4, the last byte's padding) and hands
    // the rest to the sink; false when the sink failed.
    bool finish();
    // Bytes given to the sink so far.
    uint64_t bytes() const { return sent_; }

    // The most bytes one row of `width` pixels can code to, however its
    // pixels lie (EOL and alignment included).
    static uint64_t worst_row_bytes(int32_t width);

private:
    bool flush();

    FaxCoding coding_;
    int32_t width_;
    bool lsb_first_;
    FaxSink sink_;
    void* user_;
    void* block_ = nullptr;
    // Changing elements of the row being coded and of the row above it.
    int32_t *changes_ = nullptr, *above_ = nullptr;
    uint8_t* out_ = nullptr;
    size_t fill_ = 0;   // whole bytes in out_
    uint64_t acc_ = 0;  // bits not yet in out_: the low `pending_` of them
    int pending_ = 0;
    uint64_t sent_ = 0;
    bool failed_ = false;
};

}  // namespace velmrn
