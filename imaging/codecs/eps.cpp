// EPS reader: the TIFF preview of a file with the 30-byte DOS EPS header,
// read in place by the TIFF reader. The PostScript and metafile sections are
// not used.
#include "byte_reader.h"
#include "codec.h"
#include "stream.h"
#include "tiff.h"
#include "trace.h"

namespace velmrn {

namespace {

// The DOS EPS header: signature C5 D0 D3 C6, then offset and length of the
// PostScript, metafile and TIFF sections, then a checksum (30 bytes).
struct EpsHeader {
    uint32_t ps_offset, ps_length, wmf_offset, wmf_length, tiff_offset, tiff_length;
};
constexpr int32_t kEpsHeaderBytes = 30;

}  // namespace

int16_t read_eps(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    // The header is where detection found it: at the offset, or at the start
    // of the stream for a page request (pages are those of the preview).
    const bool paged = is_page_offset(offset);
    const int64_t base = paged ? 0 : offset;
    if (stream_seek(s, int32_t(base), 0) < 0)
        return reject(IMG_ERR_OPEN, "eps: cannot seek to offset %lld", (long long)base);
    EpsHeader h;
    {
        ByteReader in(s, kEpsHeaderBytes);
        if (in.failed()) return reject(IMG_ERR_MEMORY, "eps: no memory for the input buffer");
        if (const uint32_t magic = in.u32be(); magic != 0xC5D0D3C6u)
            return reject(IMG_ERR_FORMAT, "eps: signature %08X, not C5D0D3C6", unsigned(magic));
        h.ps_offset = in.u32le();
        h.ps_length = in.u32le();
        h.wmf_offset = in.u32le();
        h.wmf_length = in.u32le();
        h.tiff_offset = in.u32le();
        h.tiff_length = in.u32le();
        in.u16le();  // checksum, 0xFFFF when unused
        if (in.failed()) return reject(IMG_ERR_FORMAT, "eps: the file ends inside the 30-byte header");
    }
    // No preview section: nothing this reader can show.
    if (h.tiff_offset == 0 || h.tiff_length == 0)
        return reject(IMG_ERR_UNSUPPORTED, "eps: no TIFF preview (offset %u, length %u)", unsigned(h.tiff_offset),
                      unsigned(h.tiff_length));
    if (h.tiff_offset < uint32_t(kEpsHeaderBytes))
        return reject(IMG_ERR_FORMAT, "eps: the TIFF preview at %u lies inside the header", unsigned(h.tiff_offset));
    const int64_t page = paged ? uint16_t(page_of_offset(offset)) : 0;
    return read_tiff_at(s, header_cb, user, row_cb, base + h.tiff_offset, h.tiff_length, int32_t(page));
}

}  // namespace velmrn
