// Loading: format detection from the data (never the name) and the loading
// entries that hand a stream to the reader of its format.
#include <cstring>

#include "error_text.h"
#include "formats.h"
#include "image_table.h"
#include "kernel.h"
#include "picture_limit.h"
#include "scratch.h"
#include "stream.h"

namespace velmrn {

// Tests the signatures of the formats table in its order, then its weak
// signatures; in every case the stream is left at offset 0.
int16_t detect_type(int16_t s) { return detect_type(s, stream_tell(s)); }

int16_t detect_type(int16_t s, int32_t start) {
    uint8_t head[16] = {};
    const Probe probe{head, stream_read(s, head, sizeof head), s, start};
    int16_t type = IMG_ERR_UNSUPPORTED;
    for (auto pass : {&Format::sniff, &Format::weak_sniff}) {
        for (const Format& f : formats())
            if (f.*pass && (f.*pass)(probe)) {
                type = f.type;
                break;
            }
        if (type >= 0) break;
    }
    stream_seek(s, 0, 0);
    return type;
}

}  // namespace velmrn

using namespace velmrn;

namespace {

// Gives back the table position of a load that failed, so failed loads do
// not leave dead entries behind.
int16_t finish_load(int16_t slot, int16_t result) {
    if (result < 0) {
        free_slot(slot);
        current_image = result;
        return result;
    }
    current_image = slot;
    if (ImageSlot* s = slot_of(slot); s && s->h_dib) {
        GlobalUnlock(s->h_dib);
        s->dib = nullptr;
    }
    return slot;
}

// The caller's header callback of the load in progress. Every reader's
// header passes the picture-size limit on its way there, before the caller
// allocates anything for it; saved and restored around each load, so a
// callback that loads another picture does not lose the outer one's.
IMG_HEADER_CB g_caller_header = nullptr;

int16_t limited_header(BITMAPINFOHEADER* header, void* user) {
    const int64_t height = header->biHeight < 0 ? -int64_t(header->biHeight) : header->biHeight;
    if (int16_t r = check_picture_size(header->biWidth, height); r < 0) return r;
    return g_caller_header(header, user);
}

// A memory load from an address in no global block: nothing tells how far
// the caller's bytes go, so none are read.
int16_t unknown_block() {
    return fail_with(IMG_ERR_OPEN,
                     "the address is in no global memory block; "
                     "IMG_DECOMPRESS_BITMAP_BUFFER takes the data's length");
}

// Hands the stream to the reader of `type`, found by detection, which left
// the stream at 0; readers seek to their offset.
int16_t load_typed(int16_t file, int16_t type, int32_t offset, IMG_ROW_CB row_cb, void* user, IMG_HEADER_CB header_cb) {
    const Format* format = format_of(type);
    Reader reader = format ? format->reader : nullptr;
    if (!reader) {
        scratch_free_all();
        return IMG_ERR_UNSUPPORTED;
    }
    const int16_t made = current_image;
    clear_error_text();
    const IMG_HEADER_CB outer = g_caller_header;
    g_caller_header = header_cb;
    int16_t r = reader(file, limited_header, user, row_cb, offset);
    g_caller_header = outer;
    scratch_free_all();
    if (r < 0) return r;
    return made < 0 ? 0 : made;
}

// Loads from the memory stream once it is set.
int16_t low_load_memory(int16_t page, IMG_ROW_CB row_cb, void* user, IMG_HEADER_CB header_cb) {
    int16_t r = IMGLOW_DECOMPRESS_BITMAP(kMemoryStream, 0, page, row_cb, user, header_cb);
    current_image = r;
    return r;
}

int16_t load_memory(int16_t page) {
    int16_t slot = alloc_slot();
    if (slot < 0) return slot;
    current_image = slot;
    void* user[2] = {};
    int16_t r = IMGLOW_DECOMPRESS_BITMAP(kMemoryStream, 0, page, store_row, user, attach_dib);
    return finish_load(slot, r);
}

}  // namespace

namespace velmrn {

int16_t decompress_detected(int16_t stream, int16_t type, int16_t page, IMG_ROW_CB row_cb, void* user,
                            IMG_HEADER_CB header_cb) {
    return load_typed(stream, type, page != 0 ? page_offset(page) : 0, row_cb, user, header_cb);
}

}  // namespace velmrn

extern "C" {

int16_t IMGLOW_DECOMPRESS_BITMAP(int16_t file, int32_t offset, int16_t page, IMG_ROW_CB row_cb, void* user,
                                 IMG_HEADER_CB header_cb) {
    const int32_t start = stream_seek(file, offset, 0);
    if (start < 0) return IMG_ERR_OPEN;
    if (page != 0) offset = page_offset(page);
    return load_typed(file, detect_type(file, start), offset, row_cb, user, header_cb);
}

int16_t IMGLOW_DECOMPRESS_BITMAP_MEM(const void* block, int16_t page, IMG_ROW_CB row_cb, void* user,
                                     IMG_HEADER_CB header_cb) {
    if (!memory_stream_set_block(block)) return unknown_block();
    return low_load_memory(page, row_cb, user, header_cb);
}

int16_t IMGLOW_DECOMPRESS_BITMAP_BUFFER(const void* data, uint32_t size, int16_t page, IMG_ROW_CB row_cb, void* user,
                                        IMG_HEADER_CB header_cb) {
    if (!data) return IMG_ERR_OPEN;
    memory_stream_set(data, size);
    return low_load_memory(page, row_cb, user, header_cb);
}

int16_t IMG_DECOMPRESS_BITMAP_FD(int16_t file, int32_t offset, int16_t page) {
    int16_t slot = alloc_slot();
    if (slot < 0) return slot;
    current_image = slot;
    void* user[2] = {};
    int16_t r = IMGLOW_DECOMPRESS_BITMAP(file, offset, page, store_row, user, attach_dib);
    return finish_load(slot, r);
}

int16_t IMG_DECOMPRESS_BITMAP_MEM(const void* block, int16_t page) {
    if (!memory_stream_set_block(block)) return unknown_block();
    return load_memory(page);
}

int16_t IMG_DECOMPRESS_BITMAP_BUFFER(const void* data, uint32_t size, int16_t page) {
    if (!data) return IMG_ERR_OPEN;
    memory_stream_set(data, size);
    return load_memory(page);
}

int16_t IMG_DECOMPRESS_BITMAP(const char* name) {
    if (!name || !*name) return IMG_ERR_OPEN;
    OFSTRUCT of;
    HFILE f = OpenFile(name, &of, OF_READ);
    if (f == HFILE_ERROR) return IMG_ERR_OPEN;
    int16_t r = IMG_DECOMPRESS_BITMAP_FD(f, 0, 0);
    _lclose(f);
    current_image = r;
    return r;
}

int16_t IMGLOW_GET_ROW_LAYOUT(int16_t file, void* header, IMG_ROW_LAYOUT* layout) {
    if (!header || !layout || stream_seek(file, 0, 0) < 0 || detect_type(file) != IMG_TYPE_BMP) return 1;
    const QuietTrace quiet;
    const int16_t r = bmp_row_layout(file, static_cast<BITMAPINFOHEADER*>(header), &layout->bottom_row, &layout->step);
    scratch_free_all();
    // What a refused file lacks is for its load to say.
    if (r != 0) clear_error_text();
    return r;
}

int16_t IMGLOW_GET_FILETYPE(const char* name) {
    if (!name || !*name) return IMG_ERR_OPEN;
    OFSTRUCT of;
    HFILE f = OpenFile(name, &of, OF_READ);
    if (f == HFILE_ERROR) return IMG_ERR_OPEN;
    int16_t t = detect_type(f);
    _lclose(f);
    return t;
}

}  // extern "C"
