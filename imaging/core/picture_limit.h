// The largest picture a file may declare before anything is allocated for
// it: a tiny file that claims a gigantic picture (a decompression bomb) ends
// in IMG_ERR_MEMORY with a reason that names the limit and how to raise it.
#pragma once
#include <cstdint>

namespace velmrn {

struct PictureLimit {
    uint64_t pixels;  // width x height
    int64_t side;     // width and height each
};

// 256 megapixels (16384 x 16384) and 65 535 pixels a side, unless
// $VELMORAN_MAX_PIXELS says otherwise.
constexpr PictureLimit kDefaultPictureLimit{uint64_t(1) << 28, 65535};

PictureLimit picture_limit();
void set_picture_limit(PictureLimit limit);

// "N" (pixels, with an optional K, M or G suffix of powers of 1024) limits
// the area and keeps the side; "WxH" allows W x H pixels and sides up to the
// larger of W and H.
bool parse_picture_limit(const char* text, PictureLimit* out);

// 0 when a picture of this size may be made, else IMG_ERR_MEMORY with the
// reason recorded.
int16_t check_picture_size(int64_t width, int64_t height);

// For readers of uncompressed pixel data, before they allocate: the picture
// size as above, then the data: a file that cannot hold even a tenth of the
// `declared` bytes is a bomb or garbage, never a picture worth a gigantic
// black image (IMG_ERR_FORMAT). `available` < 0 (size unknown) and pixel
// data of up to a megabyte pass.
int16_t check_uncompressed(const char* format, int64_t width, int64_t height, int64_t declared, int64_t available);

// While one lives, the checks above pass: a read that stops at the header
// (file information) allocates nothing for the pixels and reports what the
// file declares.
class HeaderOnlyRead {
public:
    HeaderOnlyRead();
    ~HeaderOnlyRead();
    HeaderOnlyRead(const HeaderOnlyRead&) = delete;
    HeaderOnlyRead& operator=(const HeaderOnlyRead&) = delete;
};

}  // namespace velmrn
