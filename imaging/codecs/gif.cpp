// GIF files through giflib: the reader (87a and 89a, one frame, the first
// unless a page is asked for, rows in sequential or interlaced order) and the writer of GIF87a files.
#include <gif_lib.h>

#include <cstring>

#include "byte_writer.h"
#include "codec.h"
#include "dib.h"
#include "on_demand.h"
#include "scratch.h"
#include "stream.h"
#include "trace.h"

namespace velmrn {

namespace {

// giflib's entries the codec calls, taken from the library when the first
// GIF is read or written.
#define GIFLIB_ENTRIES(X)   \
    X(DGifCloseFile)        \
    X(DGifGetCode)          \
    X(DGifGetCodeNext)      \
    X(DGifGetExtension)     \
    X(DGifGetExtensionNext) \
    X(DGifGetImageDesc)     \
    X(DGifGetLine)          \
    X(DGifGetRecordType)    \
    X(DGifOpen)             \
    X(EGifCloseFile)        \
    X(EGifOpen)             \
    X(EGifPutImageDesc)     \
    X(EGifPutLine)          \
    X(EGifPutScreenDesc)    \
    X(EGifSetGifVersion)    \
    X(GifErrorString)       \
    X(GifFreeMapObject)     \
    X(GifMakeMapObject)

struct GifLib {
    GIFLIB_ENTRIES(VELMRN_ENTRY_FIELD)
};

// nullptr when giflib or one of its entries is missing.
const GifLib* giflib() {
    static const GifLib* loaded = [] {
        static GifLib table;
        void* lib = open_on_demand("libgif.so.7");
        bool ok = lib != nullptr;
        GIFLIB_ENTRIES(VELMRN_TAKE_ENTRY)
        return ok ? &table : nullptr;
    }();
    return loaded;
}

constexpr int32_t kInputBuffer = 10000;

// Follows the LZW code stream of the image as giflib reads it, to catch what
// giflib lets through: a code beyond the next free code (giflib decodes it
// into arbitrary pixels). Needs no string table, only the code counts.
struct LzwCheck {
    bool active = false, done = false, invalid = false;
    int clear = 0, end = 0, next = 0, width = 0, min_width = 0, prev = -1;
    uint32_t bits = 0;
    int nbits = 0, block_left = 0;

    void start(int code_size) {
        active = code_size >= 1 && code_size <= 11;
        clear = 1 << code_size;
        end = clear + 1;
        min_width = code_size + 1;
        reset();
    }
    void reset() {
        next = end + 1;
        width = min_width;
        prev = -1;
    }
    void code(int c) {
        if (c == clear) return reset();
        if (c == end) {
            done = true;
            return;
        }
        if (prev < 0 ? c >= clear : c > next) {
            invalid = done = true;
            return;
        }
        if (prev >= 0 && next < 4096) ++next;
        if (next >= (1 << width) && width < 12) ++width;
        prev = c;
    }
    // One byte of the data sub-blocks (their size bytes included).
    void byte(uint8_t b) {
        if (!active || done) return;
        if (block_left == 0) {
            if (b == 0) done = true;
            block_left = b;
            return;
        }
        --block_left;
        bits |= uint32_t(b) << nbits;
        nbits += 8;
        while (nbits >= width && !done) {
            int c = int(bits & ((1u << width) - 1));
            bits >>= width;
            nbits -= width;
            code(c);
        }
    }
};

// giflib's input: our stream through a fixed buffer.
struct GifSource {
    int16_t stream;
    uint8_t* buffer;
    int32_t pos, len;
    bool at_end;        // the stream has no more bytes
    uint8_t last_byte;  // the last byte handed to giflib
    LzwCheck lzw;       // fed every byte once the image data begin
};

int gif_input(GifFileType* gif, GifByteType* out, int count) {
    auto* src = static_cast<GifSource*>(gif->UserData);
    int done = 0;
    while (done < count) {
        if (src->pos == src->len) {
            if (src->at_end) break;
            int32_t n = stream_read(src->stream, src->buffer, kInputBuffer);
            if (n <= 0) {
                src->at_end = true;
                break;
            }
            src->pos = 0;
            src->len = n;
        }
        int n = src->len - src->pos < count - done ? src->len - src->pos : count - done;
        memcpy(out + done, src->buffer + src->pos, size_t(n));
        if (src->lzw.active)
            for (int i = 0; i < n; ++i) src->lzw.byte(out[done + i]);
        src->pos += n;
        done += n;
    }
    if (done > 0) src->last_byte = out[done - 1];
    return done;
}

// Closes giflib's decoder on every way out of the reader.
struct DecoderCloser {
    GifFileType* gif;
    ~DecoderCloser() {
        int err;
        if (gif) giflib()->DGifCloseFile(gif, &err);
    }
};

int16_t read_error(const GifFileType* gif) {
    const char* why = giflib()->GifErrorString(gif->Error);
    return reject(gif->Error == D_GIF_ERR_NOT_ENOUGH_MEM ? IMG_ERR_MEMORY : IMG_ERR_FORMAT, "gif: %s",
                  why ? why : "decoder error");
}

// What DGifOpen's failure means: no memory, or no valid screen descriptor.
int16_t open_error(int err) {
    if (err == D_GIF_ERR_NOT_ENOUGH_MEM) return reject(IMG_ERR_MEMORY, "gif: no memory for the decoder");
    return reject(IMG_ERR_FORMAT, "gif: no valid screen descriptor");
}

// The depth that holds a colour table of this many entries.
int32_t depth_for(int entries) { return entries <= 2 ? 1 : entries <= 16 ? 4 : 8; }

// Packs a line of pixel indices into a DIB row; indices beyond the depth
// (the code size can exceed the table) become 0.
void pack_row(const uint8_t* line, uint8_t* row, int32_t width, int32_t bits) {
    const int limit = 1 << bits;
    switch (bits) {
    case 1:
        for (int32_t x = 0; x < width; ++x)
            if (line[x] == 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
        break;
    case 4:
        for (int32_t x = 0; x < width; ++x) {
            uint8_t v = line[x] < limit ? line[x] : 0;
            row[x >> 1] |= (x & 1) ? v : uint8_t(v << 4);
        }
        break;
    default:
        memcpy(row, line, size_t(width));
    }
}

// Moves to the next image descriptor, skipping extensions (comments, graphic
// control, applications) on the way: 1 when one was read, 0 at the trailer.
int next_image(GifFileType* gif, int16_t* error) {
    for (;;) {
        GifRecordType type;
        if (giflib()->DGifGetRecordType(gif, &type) == GIF_ERROR) return *error = read_error(gif), -1;
        switch (type) {
        case EXTENSION_RECORD_TYPE: {
            int code;
            GifByteType* block;
            if (giflib()->DGifGetExtension(gif, &code, &block) == GIF_ERROR) return *error = read_error(gif), -1;
            while (block)
                if (giflib()->DGifGetExtensionNext(gif, &block) == GIF_ERROR) return *error = read_error(gif), -1;
            break;
        }
        case IMAGE_DESC_RECORD_TYPE:
            if (giflib()->DGifGetImageDesc(gif) == GIF_ERROR) return *error = read_error(gif), -1;
            return 1;
        case TERMINATE_RECORD_TYPE:
            return 0;
        default:  // a byte that starts no record
            *error = reject(IMG_ERR_FORMAT, "gif: a byte that starts no record before the image");
            return -1;
        }
    }
}

// Passes over an image's code stream without decoding it.
bool skip_image_data(GifFileType* gif) {
    int code_size;
    GifByteType* block;
    if (giflib()->DGifGetCode(gif, &code_size, &block) == GIF_ERROR) return false;
    while (block)
        if (giflib()->DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

}  // namespace

// Frames of a GIF file, counted by walking its records without decoding.
int32_t count_gif_frames(int16_t s) {
    if (!giflib()) return reject(IMG_ERR_UNSUPPORTED, "gif: libgif.so.7 cannot be loaded");
    if (stream_seek(s, 0, 0) < 0) return reject(IMG_ERR_OPEN, "gif: cannot seek to the start");
    GifSource src{s, static_cast<uint8_t*>(scratch_alloc(kInputBuffer)), 0, 0, false, 0, {}};
    if (!src.buffer) return reject(IMG_ERR_MEMORY, "gif: no memory for the input buffer");
    int err = 0;
    DecoderCloser closer{giflib()->DGifOpen(&src, gif_input, &err)};
    if (!closer.gif) return open_error(err);
    int32_t frames = 0;
    int16_t error = 0;
    // A file cut inside a later frame still has the frames before it.
    while (next_image(closer.gif, &error) == 1 && skip_image_data(closer.gif)) ++frames;
    scratch_free(src.buffer);
    return frames > 0 ? frames : error < 0 ? error : reject(IMG_ERR_FORMAT, "gif: no whole frame");
}

// The page form of the offset picks frame N (0 = the first), read as a
// picture of its own size; frames are not composed over each other.
int16_t read_gif(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (!giflib()) return reject(IMG_ERR_UNSUPPORTED, "gif: libgif.so.7 cannot be loaded");
    int32_t frame = 0;
    if (is_page_offset(offset)) {
        frame = uint16_t(page_of_offset(offset));
        offset = 0;
    }
    if (stream_seek(s, offset, 0) < 0) return reject(IMG_ERR_OPEN, "gif: cannot seek to offset %d", int(offset));
    GifSource src{s, static_cast<uint8_t*>(scratch_alloc(kInputBuffer)), 0, 0, false, 0, {}};
    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!src.buffer || !header) return reject(IMG_ERR_MEMORY, "gif: no memory for the input buffer");
    int err = 0;
    DecoderCloser closer{giflib()->DGifOpen(&src, gif_input, &err)};
    GifFileType* gif = closer.gif;
    if (!gif) return open_error(err);

    // A file without an image is not a picture.
    for (int32_t i = 0;; ++i) {
        int16_t error = 0;
        const int found = next_image(gif, &error);
        if (found < 0) return error;
        if (found == 0)
            return i == 0 ? reject(IMG_ERR_FORMAT, "gif: the trailer comes before any image")
                          : reject(IMG_ERR_PAGE, "gif: frame %d asked for, the file has %d", int(frame), int(i));
        if (i == frame) break;
        if (!skip_image_data(gif)) return read_error(gif);
    }
    // The descriptor's last byte read is the LZW minimum code size; the code
    // stream follows.
    src.lzw.start(src.last_byte);

    const int32_t width = gif->Image.Width, height = gif->Image.Height;
    if (width <= 0 || height <= 0) return reject(IMG_ERR_FORMAT, "gif: image of %dx%d pixels", int(width), int(height));
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    // Without any colour table the pixels are taken as gray levels.
    const int32_t bits = map ? depth_for(map->ColorCount) : 8;
    if (!make_header(*header, width, height, bits))
        return reject(IMG_ERR_MEMORY, "gif: %d x %d pixels is too large", int(width), int(height));
    RGBQUAD* table = color_table(header);
    if (map) {
        // The file's entries; entries it does not define are black.
        memset(table, 0, size_t(color_table_bytes(bits)));
        const int n = map->ColorCount < (1 << bits) ? map->ColorCount : (1 << bits);
        for (int i = 0; i < n; ++i) {
            table[i].rgbRed = map->Colors[i].Red;
            table[i].rgbGreen = map->Colors[i].Green;
            table[i].rgbBlue = map->Colors[i].Blue;
        }
    } else {
        standard_palette(table, bits, PaletteKind::gray);
    }
    note_file_depth(map ? map->BitsPerPixel : 8);
    if (int16_t r = header_cb(header, user); r < 0) return r;

    const int32_t rb = row_bytes(width, bits);
    auto* line = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(width), 1));
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    if (!line || !row) return reject(IMG_ERR_MEMORY, "gif: no memory for a row of %d pixels", int(width));

    // Interlaced images store every 8th row from 0, every 8th from 4, every
    // 4th from 2, then every 2nd from 1.
    static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const bool interlaced = gif->Image.Interlace;
    int32_t done = 0;
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
        for (int32_t y = interlaced ? kStart[pass] : 0; y < height; y += interlaced ? kStep[pass] : 1) {
            memset(line, 0, size_t(width));
            if (++done < height) {
                if (giflib()->DGifGetLine(gif, line, width) == GIF_ERROR) return read_error(gif);
            } else {
                // giflib reads on to the block terminator after the last pixel;
                // a file that ends there instead lacks only its terminator and
                // trailer and is taken whole. The last pixel is asked for on
                // its own so that a file cut before it still fails.
                if (width > 1 && giflib()->DGifGetLine(gif, line, width - 1) == GIF_ERROR) return read_error(gif);
                if (giflib()->DGifGetLine(gif, line + width - 1, 1) == GIF_ERROR &&
                    !(gif->Error == D_GIF_ERR_READ_FAILED && src.at_end))
                    return read_error(gif);
            }
            if (src.lzw.invalid)
                return reject(IMG_ERR_FORMAT, "gif: LZW code beyond the next free code in row %d", int(y));
            memset(row, 0, size_t(rb));
            pack_row(line, row, width, bits);
            row_cb(row, user, y, rb);
        }
    }
    return 1;
}

namespace {

int gif_output(GifFileType* gif, const GifByteType* data, int count) {
    auto* out = static_cast<ByteWriter*>(gif->UserData);
    out->write(data, count);
    return out->ok() ? count : 0;
}

int16_t write_error(int code) {
    const char* why = giflib()->GifErrorString(code);
    return reject(code == E_GIF_ERR_NOT_ENOUGH_MEM ? IMG_ERR_MEMORY : IMG_ERR_WRITE, "gif: %s",
                  why ? why : "encoder error");
}

}  // namespace

// GIF87a: a screen of the image's size with the global colour table of 16 or
// 256 entries, one image at (0, 0), not interlaced, rows top-down.
int16_t write_gif(int16_t s, const BITMAPINFOHEADER* h, IMG_FETCH_CB fetch, void* user) {
    if (!giflib()) return reject(IMG_ERR_UNSUPPORTED, "gif: libgif.so.7 cannot be loaded");
    const int32_t bits = h->biBitCount;
    if (bits != 4 && bits != 8) return reject(IMG_ERR_UNSUPPORTED, "gif: cannot write %d-bit pictures", int(bits));
    const int32_t width = h->biWidth, height = h->biHeight;
    if (width > 0xFFFF || height > 0xFFFF)
        return reject(IMG_ERR_UNSUPPORTED, "gif: %d x %d pixels: GIF holds at most 65535 a side", width, height);
    const int32_t rb = row_bytes(width, bits);
    auto* row = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1));
    auto* line = static_cast<GifPixelType*>(scratch_alloc_n(uint32_t(width), sizeof(GifPixelType)));
    ByteWriter out(s);
    if (!row || !line || !out.ok()) return reject(IMG_ERR_MEMORY, "gif: no memory for a row of %d pixels", int(width));

    const int colors = 1 << bits;
    ColorMapObject* map = giflib()->GifMakeMapObject(colors, nullptr);
    if (!map) return reject(IMG_ERR_MEMORY, "gif: no memory for the colour table");
    const RGBQUAD* table = color_table(h);
    for (int i = 0; i < colors; ++i) map->Colors[i] = {table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue};

    int err = 0;
    GifFileType* gif = giflib()->EGifOpen(&out, gif_output, &err);
    if (!gif) {
        giflib()->GifFreeMapObject(map);
        return write_error(err);
    }
    giflib()->EGifSetGifVersion(gif, false);
    int16_t result = 0;
    // Colour resolution field 0, background 0, aspect 0; LZW minimum code
    // size = bits, as giflib derives it from the table.
    if (giflib()->EGifPutScreenDesc(gif, width, height, 1, 0, map) == GIF_ERROR ||
        giflib()->EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) == GIF_ERROR)
        result = write_error(gif->Error);
    giflib()->GifFreeMapObject(map);
    for (int32_t y = 0; y < height && result == 0; ++y) {
        fetch(user, row, height - 1 - y, rb);
        if (bits == 4)
            for (int32_t x = 0; x < width; ++x) line[x] = (x & 1) ? (row[x >> 1] & 0x0F) : (row[x >> 1] >> 4);
        else
            memcpy(line, row, size_t(width));
        if (giflib()->EGifPutLine(gif, line, width) == GIF_ERROR) result = write_error(gif->Error);
    }
    if (giflib()->EGifCloseFile(gif, &err) == GIF_ERROR && result == 0) result = write_error(err);
    int16_t flushed = out.finish("gif");
    return result < 0 ? result : flushed;
}

}  // namespace velmrn
