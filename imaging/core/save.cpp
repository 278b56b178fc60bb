// Saving: the save types, the row callback over an image's crop rectangle,
// and safe replacement of the output file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "error_text.h"
#include "formats.h"
#include "image_table.h"
#include "kernel.h"
#include "replace_file.h"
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
    IMG_CROP crop;
};

void crop_row(const IMG_CROP& c, const uint8_t* row, uint8_t* out, int32_t bytes) {
    // A crop edge off a byte boundary can ask for bytes past the row's end:
    // those come out as zeros instead of bytes of the next row.
    const int32_t avail = c.row_bytes - c.left_bytes;
    const int32_t n = bytes < avail ? bytes : avail;
    if (n > 0) memcpy(out, row + c.left_bytes, size_t(n));
    if (bytes > n) memset(out + (n > 0 ? n : 0), 0, size_t(bytes - (n > 0 ? n : 0)));
}

int16_t fetch_row(void* user, void* buf, int32_t row, int32_t bytes) {
    const auto* f = static_cast<const FetchBlock*>(user);
    crop_row(f->crop, f->bits + int64_t(f->crop.first_row + row) * f->crop.row_bytes, static_cast<uint8_t*>(buf),
             bytes);
    return 0;
}

}  // namespace

const uint8_t* save_row(IMG_FETCH_CB fetch, void* user, int32_t row, int32_t bytes, uint8_t* buffer) {
    if (fetch == IMGLOW_FETCH_ROW_SOURCE) {
        const auto* source = static_cast<const IMG_ROW_SOURCE*>(user);
        if (const void* p = source->row_at(source->user, row, bytes)) return static_cast<const uint8_t*>(p);
        if (bytes > 0) memset(buffer, 0, size_t(bytes));
        return buffer;
    }
    if (fetch == fetch_row) {
        const auto* f = static_cast<const FetchBlock*>(user);
        if (bytes <= f->crop.row_bytes - f->crop.left_bytes)
            return f->bits + int64_t(f->crop.first_row + row) * f->crop.row_bytes + f->crop.left_bytes;
    }
    fetch(user, buffer, row, bytes);
    return buffer;
}

namespace {

int32_t left_edge_bytes(int32_t x, int32_t bits) {
    switch (bits) {
    case 1:
        return (x + 7) / 8;
    case 4:
        return (x + 1) / 2;
    case 8:
        return x;
    default:
        return 3 * x;
    }
}

// The header block of the part of a picture a save writes, and where its
// rows lie, the crop rectangle clipped to the picture (an unchecked
// rectangle must not reach outside it).
int16_t crop_part(const BITMAPINFOHEADER* picture, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* header_block,
                  IMG_CROP* crop) {
    const int32_t width = picture->biWidth, height = picture->biHeight, bits = picture->biBitCount;
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    if (x + w > width) w = width - x;
    if (y + h > height) h = height - y;
    if (w <= 0 || h <= 0) return IMG_ERR_UNSUPPORTED;
    memcpy(header_block, picture, size_t(kHeaderBytes) + color_table_bytes(bits));
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(header_block);
    hdr->biWidth = w;
    hdr->biHeight = h;
    hdr->biSizeImage = DWORD(int64_t(row_bytes(w, bits)) * h);
    crop->row_bytes = row_bytes(width, bits);
    crop->left_bytes = left_edge_bytes(x, bits);
    crop->first_row = height - y - h;
    return 0;
}

// Builds the header block and fetch block for an image's crop rectangle.
int16_t prepare(const LockedImage& img, uint8_t* header_block, FetchBlock& fetch) {
    const ImageSlot& s = img.slot();
    fetch.bits = img.pixels();
    return crop_part(reinterpret_cast<const BITMAPINFOHEADER*>(s.dib), s.crop_x, s.crop_y, s.crop_w, s.crop_h,
                     header_block, &fetch.crop);
}

// A save of an image into memory: `save(header, fetch, user)` with the
// image's header and rows.
template <class Save>
int16_t save_image(int16_t handle, Save&& save) {
    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    uint8_t header[kMaxHeaderAndColors];
    FetchBlock fetch;
    if (int16_t r = prepare(img, header, fetch); r < 0) return r;
    return save(header, fetch_row, &fetch);
}

// What an existing file is to a TIFF save that appends pages.
enum class TiffKind { classic, big, other };

TiffKind tiff_kind(const std::string& path) {
    uint8_t head[4] = {};
    FILE* f = fopen(path.c_str(), "rb");
    const size_t n = f ? fread(head, 1, 4, f) : 0;
    if (f) fclose(f);
    if (n < 4) return TiffKind::other;
    const bool intel = head[0] == 'I' && head[1] == 'I', motorola = head[0] == 'M' && head[1] == 'M';
    const int version = intel ? head[2] | head[3] << 8 : motorola ? head[2] << 8 | head[3] : 0;
    if (intel && version == 42) return TiffKind::classic;
    return version == 43 ? TiffKind::big : TiffKind::other;
}

// Whether a writer that seeks back can write onto the file: a regular file
// or a device (/dev/null) whose position moves, not opened for appending
// (every write would go to the end, wherever the writer had seeked), at a
// position the streams' 32-bit offsets reach.
bool takes_seeking_writer(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND)) return false;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && at <= INT32_MAX;
}

}  // namespace
}  // namespace velmrn

using namespace velmrn;

namespace {

// Writes a file onto an open handle from its position: `rows(save)` calls
// save(header, fetch, user) with the picture's header and row callback.
// 1, writing nothing, when the type's writer seeks and the handle cannot.
template <class Rows>
int16_t save_onto_handle(int16_t file, int16_t type, Rows&& rows) {
    const Format* f = format_of(type);
    if (!f || !f->writer) return IMG_ERR_UNSUPPORTED;
    const int fd = kernel::file_fd(file);
    const bool seeks = !f->streams, seekable = takes_seeking_writer(fd);
    if (seeks && !seekable) return 1;
    clear_error_text();
    // A new file from the position on: nothing old stays past its end, and
    // a TIFF type finds no old TIFF there to add its page to.
    off_t start = 0;
    struct stat st;
    if (seekable && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (start = lseek(fd, 0, SEEK_CUR)) < st.st_size &&
        ftruncate(fd, start) != 0)
        return fail_with(IMG_ERR_WRITE, "cannot drop the old data from byte %lld: %s", (long long)start,
                         strerror(errno));
    return rows([&](const void* header, IMG_FETCH_CB fetch, void* user) {
        const int16_t r = IMGLOW_SAVE_BITMAP(file, header, type, fetch, user);
        if (r < 0) return r;
        // The handle is left at the file's end, as a writer that never
        // seeks leaves it.
        if (seeks && lseek(fd, 0, SEEK_END) < 0) return fail_with(IMG_ERR_WRITE, "%s", strerror(errno));
        return int16_t(0);
    });
}

// Writes a named file, replacing an existing one safely (see IMG_SAVE_BITMAP).
int16_t save_named(const char* name, int16_t type, const void* header, IMG_FETCH_CB fetch, void* user) {
    const std::string target = kernel::dos_to_linux(name);
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return fail_with(IMG_ERR_CREATE, "%s: not a regular file", target.c_str());
    if (exists && access(target.c_str(), W_OK) != 0)
        return fail_with(IMG_ERR_CREATE, "%s: %s", target.c_str(), strerror(errno));
    const TiffKind kind = exists && appends(type) ? tiff_kind(target) : TiffKind::other;
    if (kind == TiffKind::big)
        return fail_with(IMG_ERR_FORMAT, "%s: pages cannot be appended to a BigTIFF; the file is left as it was",
                         target.c_str());
    if (kind == TiffKind::classic) {
        OFSTRUCT of;
        HFILE f = OpenFile(target.c_str(), &of, OF_READWRITE);
        if (f == HFILE_ERROR) return fail_with(IMG_ERR_CREATE, "%s: %s", target.c_str(), strerror(errno));
        int16_t r = IMGLOW_SAVE_BITMAP(f, header, type, fetch, user);
        if (r >= 0 && fsync(kernel::file_fd(f)) != 0) r = IMG_ERR_WRITE;
        _lclose(f);
        return r;
    }

    mode_t mask = umask(0);
    umask(mask);
    kernel::ReplacementFile out;
    if (!out.open(target, exists ? (st.st_mode & 07777) : (0666 & ~mask)))
        return fail_with(IMG_ERR_CREATE, "%s: %s", target.c_str(), strerror(errno));
    const int fd = dup(out.fd());
    HFILE f = fd < 0 ? HFILE_ERROR : kernel::adopt_fd(fd);
    if (f == HFILE_ERROR) {
        if (fd >= 0) close(fd);
        return IMG_ERR_CREATE;
    }
    int16_t r = IMGLOW_SAVE_BITMAP(f, header, type, fetch, user);
    if (_lclose(f) != 0 && r >= 0) r = IMG_ERR_WRITE;
    if (r >= 0 && !out.commit()) r = fail_with(IMG_ERR_WRITE, "%s: %s", target.c_str(), strerror(errno));
    return r;
}

}  // namespace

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
    // An address in no global block has no room the library can prove.
    if (!memory_stream_set_block_writable(block))
        return fail_with(IMG_ERR_WRITE,
                         "the address is in no global memory block; "
                         "IMG_SAVE_BITMAP_BUFFER takes the room there is");
    int16_t r = IMGLOW_SAVE_BITMAP(kMemoryStream, header, type, fetch, user);
    return r < 0 ? r : 0;
}

int16_t IMGLOW_SAVE_BITMAP_BUFFER(void* buffer, uint32_t capacity, const void* header, int16_t type, IMG_FETCH_CB fetch,
                                  void* user, uint32_t* written) {
    if (written) *written = 0;
    if (!buffer) return IMG_ERR_WRITE;
    memory_stream_set_writable(buffer, capacity);
    int16_t r = IMGLOW_SAVE_BITMAP(kMemoryStream, header, type, fetch, user);
    if (r < 0) return r;
    if (written) *written = uint32_t(memory_stream_written());
    return 0;
}

int16_t IMG_SAVE_BITMAP_MEM(int16_t handle, void* block, int16_t type) {
    return save_image(handle, [&](const uint8_t* header, IMG_FETCH_CB fetch, void* user) {
        return IMGLOW_SAVE_BITMAP_MEM(block, header, type, fetch, user);
    });
}

int16_t IMG_SAVE_BITMAP_BUFFER(int16_t handle, void* buffer, uint32_t capacity, int16_t type, uint32_t* written) {
    if (written) *written = 0;
    return save_image(handle, [&](const uint8_t* header, IMG_FETCH_CB fetch, void* user) {
        return IMGLOW_SAVE_BITMAP_BUFFER(buffer, capacity, header, type, fetch, user, written);
    });
}

int16_t IMG_SAVE_BITMAP_STREAM(int16_t handle, int16_t file, int16_t type) {
    if (!slot_of(handle)) return IMG_ERR_HANDLE;
    return save_onto_handle(file, type, [&](auto&& save) { return save_image(handle, save); });
}

int16_t IMGLOW_SAVE_BITMAP_STREAM(int16_t file, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user) {
    return save_onto_handle(file, type, [&](auto&& save) { return save(header, fetch, user); });
}

// The file is written beside the target as an unnamed temporary and put in
// place only when the writer succeeded and the data are on disk, so a
// failed or killed save never leaves a damaged file where a good one was,
// nor a stray temporary. TIFF pages appended to an existing classic TIFF go
// into the file itself; the TIFF writer restores the file when such an
// append fails. A file the user may not write is not replaced, as DOS
// refuses a read-only file and cp refuses an unwritable one.
int16_t IMG_SAVE_BITMAP(int16_t handle, const char* name, int16_t type) {
    if (!slot_of(handle)) return IMG_ERR_HANDLE;
    if (!name || !*name) return IMG_ERR_CREATE;
    if (type == IMG_TYPE_BY_NAME) type = save_type_by_name(name);
    if (!writer_for(type)) return IMG_ERR_UNSUPPORTED;
    clear_error_text();

    LockedImage img(handle);
    if (!img) return IMG_ERR_HANDLE;
    uint8_t header[kMaxHeaderAndColors];
    FetchBlock fetch;
    if (int16_t r = prepare(img, header, fetch); r < 0) return r;
    return save_named(name, type, header, fetch_row, &fetch);
}

int16_t IMGLOW_SAVE_BITMAP_FILE(const char* name, const void* header, int16_t type, IMG_FETCH_CB fetch, void* user) {
    if (!name || !*name) return IMG_ERR_CREATE;
    if (type == IMG_TYPE_BY_NAME) type = save_type_by_name(name);
    if (!writer_for(type)) return IMG_ERR_UNSUPPORTED;
    clear_error_text();
    return save_named(name, type, header, fetch, user);
}

int16_t IMGLOW_CROP_HEADER(const void* header, int16_t x, int16_t y, int16_t w, int16_t h, void* part_header,
                           IMG_CROP* crop) {
    const auto* picture = static_cast<const BITMAPINFOHEADER*>(header);
    if (!picture || !part_header || !crop || !supported_depth(picture->biBitCount)) return IMG_ERR_UNSUPPORTED;
    return crop_part(picture, x, y, w, h, static_cast<uint8_t*>(part_header), crop);
}

void IMGLOW_CROP_ROW(const IMG_CROP* crop, const void* row, void* part_row, int32_t bytes) {
    crop_row(*crop, static_cast<const uint8_t*>(row), static_cast<uint8_t*>(part_row), bytes);
}

// A row the source cannot give is written as zeros.
int16_t IMGLOW_FETCH_ROW_SOURCE(void* source, void* buf, int32_t row, int32_t bytes) {
    const auto* s = static_cast<const IMG_ROW_SOURCE*>(source);
    if (bytes <= 0) return 0;
    if (const void* p = s->row_at(s->user, row, bytes))
        memcpy(buf, p, size_t(bytes));
    else
        memset(buf, 0, size_t(bytes));
    return 0;
}

}  // extern "C"
