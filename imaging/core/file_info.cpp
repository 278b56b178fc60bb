// What a file holds without decoding it: the reader runs up to its header
// callback, which stops it, and multi-page formats count their pages from
// their page tables. Also the formats table as the C API hands it out.
#include <cstring>

#include "formats.h"
#include "image_table.h"
#include "kernel.h"
#include "picture_limit.h"
#include "stream.h"

namespace velmrn {

namespace {

int32_t g_file_depth = 0;
bool g_pages_cut = false;

// The header callback's result that ends a read once the header is known.
constexpr int16_t kHeaderSeen = -0x7000;

struct HeaderCapture {
    bool seen = false;
    BITMAPINFOHEADER header{};
};

int16_t capture_header(BITMAPINFOHEADER* header, void* user) {
    auto* c = static_cast<HeaderCapture*>(user);
    c->seen = true;
    c->header = *header;
    return kHeaderSeen;
}

int16_t ignore_row(void*, void*, int32_t, int32_t) { return 0; }

// `f` is freshly opened, at offset 0: one detection serves both the answer
// and the reader.
int16_t file_info(HFILE f, int16_t page, IMG_FILE_INFO* info) {
    const int16_t type = detect_type(f, 0);
    if (type < 0) return type;
    const Format* format = format_of(type);
    g_file_depth = 0;
    HeaderCapture capture;
    HeaderOnlyRead header_only;
    const int16_t r = decompress_detected(f, type, page, ignore_row, &capture, capture_header);
    if (!capture.seen) return r < 0 ? r : IMG_ERR_FORMAT;
    *info = IMG_FILE_INFO{};
    info->type = type;
    info->bits = int16_t(capture.header.biBitCount);
    info->file_bits = int16_t(g_file_depth);
    info->width = capture.header.biWidth;
    info->height = capture.header.biHeight;
    info->pages = 1;
    if (format && format->pages) {
        g_pages_cut = false;
        const int32_t pages = format->pages(f);
        if (pages < 0) return pages;
        info->pages = pages;
        // Pages past the 16-bit page number cannot be asked for.
        if (g_pages_cut)
            info->pages_cut = IMG_PAGES_DAMAGED;
        else if (pages > INT16_MAX + 1)
            info->pages_cut = IMG_PAGES_BEYOND_REACH;
    }
    return 0;
}

}  // namespace

void note_file_depth(int32_t bits_per_pixel) { g_file_depth = bits_per_pixel; }
void note_page_count_cut() { g_pages_cut = true; }

}  // namespace velmrn

using namespace velmrn;

extern "C" {

int16_t IMGLOW_GET_FILE_INFO(const char* name, int16_t page, IMG_FILE_INFO* info) {
    if (!name || !*name) return IMG_ERR_OPEN;
    if (!info || page < 0) return IMG_ERR_PAGE;
    // No OFSTRUCT: its full DOS path (a getcwd) is not needed here.
    HFILE f = OpenFile(name, nullptr, OF_READ);
    if (f == HFILE_ERROR) return IMG_ERR_OPEN;
    const int16_t r = file_info(f, page, info);
    _lclose(f);
    return r;
}

int16_t IMGLOW_GET_FORMAT(int16_t index, IMG_FORMAT_INFO* info) {
    const auto all = formats();
    if (index < 0 || size_t(index) >= all.size() || !info) return IMG_ERR_UNSUPPORTED;
    const Format& f = all[size_t(index)];
    *info = IMG_FORMAT_INFO{
        f.type, int16_t(f.reader ? 1 : 0), f.writer ? f.written_depths : 0u, f.name, f.save_name, f.extensions};
    return 0;
}

int16_t IMGLOW_SAVE_TYPE_STREAMS(int16_t type) {
    for (const Format& f : formats())
        if (f.type == type && f.writer) return f.streams ? 1 : 0;
    return IMG_ERR_UNSUPPORTED;
}

}  // extern "C"
