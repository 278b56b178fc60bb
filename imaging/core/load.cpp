// Loading: format detection from the data (never the name) and the loading
// entries that hand a stream to the reader of its format.
#include <cstring>

#include "codec.h"
#include "image_table.h"
#include "kernel.h"
#include "scratch.h"
#include "stream.h"

namespace velmrn {


// Readers by file-type code.
static Reader reader_for(int16_t type) {
    switch (type) {
    case IMG_TYPE_TIFF: return read_tiff;
    case IMG_TYPE_BMP: return read_bmp;
    case IMG_TYPE_PCX: return read_pcx;
    case IMG_TYPE_TGA: return read_tga;
    case IMG_TYPE_GIF: return read_gif;
    case IMG_TYPE_WPG: return read_wpg;
    case IMG_TYPE_WMF: return read_wmf;
    case IMG_TYPE_DCX: return read_dcx;
    case IMG_TYPE_JPEG: return read_jpeg;
    case IMG_TYPE_EPS: return read_eps;
    case IMG_TYPE_PICT: return read_pict;
    default: return nullptr;
    }
}

// A plain (not placeable) metafile header: type 1 (memory) or 2 (disk),
// header size 9 words, version 0x100 or 0x300. Its third byte (9) would
// otherwise make every plain metafile look like a run-length Targa file.
static bool plain_metafile(const uint8_t* b, int32_t n) {
    return n >= 6 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 9 && b[3] == 0 && b[4] == 0 &&
           (b[5] == 1 || b[5] == 3);
}

// A PICT picture without the 512-byte file header, as resource forks and the
// clipboard hold them: the version opcode right after the size and frame
// (00 11 02 FF for version 2, 11 01 for version 1).
static bool headerless_pict(int16_t s, int32_t start) {
    uint8_t v[4] = {};
    if (stream_seek(s, start + 10, 0) < 0 || stream_read(s, v, 4) < 2) return false;
    return (v[0] == 0x11 && v[1] == 0x01) || (v[0] == 0x00 && v[1] == 0x11 && v[2] == 0x02 && v[3] == 0xFF);
}

// The signature tests in the order that decides between look-alikes: strong
// signatures first, the weak one-byte tests of PCX, Targa and metafiles last,
// and PICT (which has no signature at the start) only when nothing else fits.
int16_t detect_type(int16_t s) {
    uint8_t b[10] = {};
    int32_t start = stream_tell(s);
    int32_t n = stream_read(s, b, 10);
    int16_t type = IMG_ERR_UNSUPPORTED;
    auto is = [&](int at, const char* sig, int len) { return n >= at + len && memcmp(b + at, sig, size_t(len)) == 0; };
    if (is(0, "MM", 2) || is(0, "II", 2)) type = IMG_TYPE_TIFF;
    else if (is(0, "GIF", 3)) type = IMG_TYPE_GIF;
    else if (is(0, "BM", 2)) type = IMG_TYPE_BMP;
    else if (is(0, "\xC5\xD0\xD3\xC6", 4)) type = IMG_TYPE_EPS;
    else if (is(0, "\xB1\x68\xDE\x3A", 4)) type = IMG_TYPE_DCX;
    else if (is(0, "\xFF\xD8", 2)) type = IMG_TYPE_JPEG;
    else if (is(1, "WPC", 3)) type = IMG_TYPE_WPG;
    else if (n >= 1 && b[0] == 0x0A) type = IMG_TYPE_PCX;
    else if (plain_metafile(b, n)) type = IMG_TYPE_WMF;
    else if (n >= 3 && (b[2] == 2 || b[2] == 10 || b[2] == 3 || b[2] == 1 || b[2] == 9 || b[2] == 11))
        type = IMG_TYPE_TGA;
    else if (is(0, "\xD7\xCD\xC6\x9A", 4) || (n >= 1 && b[0] == 1) || (n >= 2 && b[1] == 2))
        type = IMG_TYPE_WMF;
    else if (n == 10 && stream_seek(s, start + 522, 0) >= 0 && stream_read(s, b, 10) >= 2 &&
             (b[1] == 0x11 || b[0] == 0x11))
        type = IMG_TYPE_PICT;
    else if (n == 10 && headerless_pict(s, start))
        type = IMG_TYPE_PICT;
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

}  // namespace

extern "C" {

int16_t IMGLOW_DECOMPRESS_BITMAP(int16_t file, int32_t offset, int16_t page, IMG_ROW_CB row_cb, void* user,
                                 IMG_HEADER_CB header_cb) {
    if (stream_seek(file, offset, 0) < 0) return IMG_ERR_OPEN;
    if (page != 0) offset = page_offset(page);
    const int16_t type = detect_type(file);
    Reader reader = reader_for(type);
    if (!reader) {
        scratch_free_all();
        return IMG_ERR_UNSUPPORTED;
    }
    // Detection leaves the stream at 0; readers seek to their offset.
    const int16_t made = current_image;
    int16_t r = reader(file, header_cb, user, row_cb, offset);
    scratch_free_all();
    if (r < 0) return r;
    return made < 0 ? 0 : made;
}

int16_t IMGLOW_DECOMPRESS_BITMAP_MEM(const void* block, int16_t page, IMG_ROW_CB row_cb, void* user,
                                     IMG_HEADER_CB header_cb) {
    memory_stream_set(block);
    int16_t r = IMGLOW_DECOMPRESS_BITMAP(kMemoryStream, 0, page, row_cb, user, header_cb);
    current_image = r;
    return r;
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
    int16_t slot = alloc_slot();
    if (slot < 0) return slot;
    current_image = slot;
    void* user[2] = {};
    memory_stream_set(block);
    int16_t r = IMGLOW_DECOMPRESS_BITMAP(kMemoryStream, 0, page, store_row, user, attach_dib);
    return finish_load(slot, r);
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
