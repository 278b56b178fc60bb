// Saving: the save types, the row callback over an image's crop rectangle,
// and safe replacement of the output file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "formats.h"
#include "image_table.h"
#include "kernel.h"
#include "scratch.h"
#include "stream.h"
#include "trace.h"

namespace velmrn {

static Writer writer_for(int16_t type) {
    const Format* f = format_of(type);
    return f ? f->writer : nullptr;
}

// Save type -1: the last three characters of the name, without case, against
// the usual extension of each format that is both read and written.
int16_t save_type_by_name(const char* name) {
    size_t n = strlen(name);
    if (n < 3) return IMG_ERR_UNSUPPORTED;
    const char last[3] = {char(tolower(name[n - 3])), char(tolower(name[n - 2])), char(tolower(name[n - 1]))};
    for (const Format& f : formats())
        if (f.reader && f.writer && strncmp(f.extensions, last, 3) == 0 &&
            (f.extensions[3] == ' ' || f.extensions[3] == 0))
            return f.type;
    return IMG_ERR_UNSUPPORTED;
}

// Pages of these types are appended to an existing Intel-order TIFF.
static bool appends(int16_t type) {
    const Format* f = format_of(type);
    return f && f->appends_pages;
}

namespace {

// What the row callback needs to read an image's crop rectangle.
struct FetchBlock {
    const uint8_t* bits;
    int16_t handle;
    int32_t row_bytes;
    int32_t left_bytes;  // crop left edge, moved right to a byte boundary
    int32_t first_row;   // first stored row of the crop rectangle
};

int16_t fetch_row(void* user, void* buf, int32_t row, int32_t bytes) {
    const auto* f = static_cast<const FetchBlock*>(user);
    auto* out = static_cast<uint8_t*>(buf);
    const uint8_t* src = f->bits + int64_t(f->first_row + row) * f->row_bytes + f->left_bytes;
    // A crop edge off a byte boundary can ask for bytes past the row's end:
    // those come out as zeros instead of bytes of the next row.
    int32_t avail = f->row_bytes - f->left_bytes;
    int32_t n = bytes < avail ? bytes : avail;
    if (n > 0) memcpy(out, src, size_t(n));
    if (bytes > n) memset(out + (n > 0 ? n : 0), 0, size_t(bytes - (n > 0 ? n : 0)));
    return 0;
}

int32_t left_edge_bytes(int32_t x, int32_t bits) {
    switch (bits) {
    case 1: return (x + 7) / 8;
    case 4: return (x + 1) / 2;
    case 8: return x;
    default: return 3 * x;
    }
}

// Builds the header block and fetch block for an image, the crop rectangle
// clipped to the picture (an unchecked rectangle must not reach outside it).
int16_t prepare(const LockedImage& img, uint8_t* header_block, FetchBlock& fetch, int16_t handle) {
    const ImageSlot& s = img.slot();
    int32_t x = s.crop_x, y = s.crop_y, w = s.crop_w, h = s.crop_h;
    if (x < 0) { w += x; x = 0; }
    if (y < 0) { h += y; y = 0; }
    if (x + w > s.width) w = s.width - x;
    if (y + h > s.height) h = s.height - y;
    if (w <= 0 || h <= 0) return IMG_ERR_UNSUPPORTED;
    memcpy(header_block, s.dib, size_t(kHeaderBytes + color_table_bytes(img.bits())));
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(header_block);
    hdr->biWidth = w;
    hdr->biHeight = h;
    hdr->biSizeImage = DWORD(int64_t(row_bytes(w, img.bits())) * h);
    fetch.bits = img.pixels();
    fetch.handle = handle;
    fetch.row_bytes = s.row_bytes;
    fetch.left_bytes = left_edge_bytes(x, img.bits());
    fetch.first_row = s.height - y - h;
    return 0;
}

std::string linux_dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace
}  // namespace velmrn

using namespace velmrn;

extern "C" {

int16_t IMGLOW_SAVE_BITMAP(int16_t file, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user) {
    const Format* format = format_of(type);
    if (!format || !format->writer) return IMG_ERR_UNSUPPORTED;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(header);
    int16_t r = IMG_ERR_UNSUPPORTED;
    if (!h || !supported_depth(h->biBitCount) || !(format->written_depths & (1u << h->biBitCount)))
        r = reject(IMG_ERR_UNSUPPORTED, "%s: cannot write %d-bit pictures", format->save_name,
                   h ? int(h->biBitCount) : 0);
    else if (h->biWidth > 0 && h->biHeight > 0 && row_bytes(h->biWidth, h->biBitCount) > 0)
        r = format->writer(file, h, fetch, user);
    scratch_free_all();
    return r;
}

int16_t IMGLOW_SAVE_BITMAP_MEM(void* block, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user) {
    memory_stream_set_writable(block);
    int16_t r = IMGLOW_SAVE_BITMAP(kMemoryStream, header, type, fetch, user);
    return r < 0 ? r : 0;
}

int16_t IMG_SAVE_BITMAP_MEM(int16_t handle, void* block, int16_t type) {
    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    uint8_t header[kMaxHeaderAndColors];
    FetchBlock fetch;
    if (int16_t r = prepare(img, header, fetch, handle); r < 0) return r;
    return IMGLOW_SAVE_BITMAP_MEM(block, header, type, fetch_row, &fetch);
}

// The file is written beside the target under a temporary name and renamed
// over it only when the writer succeeds, so a failed save never leaves a
// damaged file where a good one was, and a failed save to a new name leaves
// none. TIFF pages appended to an existing TIFF go into the file itself;
// the TIFF writer restores the file when such an append fails.
int16_t IMG_SAVE_BITMAP(int16_t handle, const char* name, int16_t type) {
    if (!slot_of(handle)) return IMG_ERR_HANDLE;
    if (!name || !*name) return IMG_ERR_CREATE;
    if (type == IMG_TYPE_BY_NAME) type = save_type_by_name(name);
    if (!writer_for(type)) return IMG_ERR_UNSUPPORTED;

    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    uint8_t header[kMaxHeaderAndColors];
    FetchBlock fetch;
    if (int16_t r = prepare(img, header, fetch, handle); r < 0) return r;

    const std::string target = kernel::dos_to_linux(name);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return IMG_ERR_CREATE;
    if (exists && appends(type)) {
        OFSTRUCT of;
        HFILE f = OpenFile(target.c_str(), &of, OF_READWRITE);
        if (f == HFILE_ERROR) return IMG_ERR_CREATE;
        int16_t r = IMGLOW_SAVE_BITMAP(f, header, type, fetch_row, &fetch);
        _lclose(f);
        return r;
    }

    std::string temp = linux_dir_of(target) + "/.velmrn-save-XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return IMG_ERR_CREATE;
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    HFILE f = kernel::adopt_fd(fd);
    if (f == HFILE_ERROR) {
        close(fd);
        unlink(temp.c_str());
        return IMG_ERR_CREATE;
    }
    int16_t r = IMGLOW_SAVE_BITMAP(f, header, type, fetch_row, &fetch);
    if (_lclose(f) != 0 && r >= 0) r = IMG_ERR_WRITE;
    if (r >= 0 && rename(temp.c_str(), target.c_str()) != 0) r = IMG_ERR_CREATE;
    if (r < 0) unlink(temp.c_str());
    return r;
}

}  // extern "C"
