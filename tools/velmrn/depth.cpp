#include "depth.h"

#include <cstring>
#include <vector>

#include "save_types.h"
#include "velmrn.h"

namespace {

int picture_depth(int16_t image) {
    int16_t w = 0, h = 0, bits = 0;
    return IMG_BITMAP_INFO(image, &w, &h, &bits) < 0 ? 0 : bits;
}

// The depth a save type takes that loses least: the smallest one above the
// picture's (nothing lost), else the largest below it.
int nearest_depth(int bits, uint32_t depths) {
    for (int d : {1, 4, 8, 24})
        if (d > bits && (depths & (1u << d))) return d;
    for (int d : {24, 8, 4, 1})
        if (d < bits && (depths & (1u << d))) return d;
    return 0;
}

int32_t row_bytes(int32_t width, int bits) { return (width * bits + 31) / 32 * 4; }

// A deeper copy of a 1-, 4- or 8-bit picture: the same pixels, the colour
// table widened with unused entries, or each pixel replaced by its colour
// for 24 bits. The picture is taken from a BMP the library writes in memory,
// whose size the header gives exactly.
int16_t expand(int16_t* image, int to) {
    int16_t w = 0, h = 0, bits = 0;
    if (int16_t r = IMG_BITMAP_INFO(*image, &w, &h, &bits); r < 0) return r;
    const int colors = 1 << bits;
    const size_t from_row = size_t(row_bytes(w, bits)), header = 40 + 4 * size_t(colors);
    std::vector<uint8_t> bmp(14 + header + from_row * size_t(h) + 1024);
    if (int16_t r = IMG_SAVE_BITMAP_BUFFER(*image, bmp.data(), uint32_t(bmp.size()), IMG_TYPE_BMP, nullptr); r < 0)
        return r;
    // The colour table and the rows where the BMP's own header places them.
    uint32_t offset = 0, used = 0;
    memcpy(&offset, bmp.data() + 10, 4);
    memcpy(&used, bmp.data() + 14 + 32, 4);
    if (used == 0 || used > uint32_t(colors)) used = uint32_t(colors);
    if (offset < 14 + 40 + 4 * used || offset + from_row * size_t(h) > bmp.size()) return IMG_ERR_FORMAT;
    const uint8_t* table = bmp.data() + 14 + 40;
    const uint8_t* pixels = bmp.data() + offset;

    const size_t to_colors = to == 24 ? 0 : size_t(1) << to, to_row = size_t(row_bytes(w, to));
    std::vector<uint8_t> dib(40 + 4 * to_colors + to_row * size_t(h), 0);
    memcpy(dib.data(), bmp.data() + 14, 40);
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    hdr->biBitCount = uint16_t(to);
    hdr->biClrUsed = 0;
    hdr->biClrImportant = 0;
    hdr->biSizeImage = uint32_t(to_row * size_t(h));
    if (to_colors) memcpy(dib.data() + 40, table, 4 * size_t(used));
    uint8_t* out = dib.data() + 40 + 4 * to_colors;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = pixels + size_t(y) * from_row;
        uint8_t* dst = out + size_t(y) * to_row;
        for (int32_t x = 0; x < w; ++x) {
            const int shift = 8 - bits - (x * bits) % 8;
            const int index = (src[x * bits / 8] >> shift) & (colors - 1);
            if (to == 24) {
                memcpy(dst + size_t(x) * 3, table + size_t(index) * 4, 3);
            } else {
                const int to_shift = 8 - to - (x * to) % 8;
                dst[x * to / 8] = uint8_t(dst[x * to / 8] | index << to_shift);
            }
        }
    }
    int16_t deeper = IMG_CREATE_HANDLE(dib.data());
    if (deeper < 0) return deeper;
    IMG_DELETE_BITMAP(*image);
    *image = deeper;
    return 0;
}

// The library's own conversions: 24 -> 8 by median cut, -> 4 by the
// 16-colour diffusion, -> 1 by the mono diffusion; up by expanding.
int16_t convert(int16_t* image, int from, int to) {
    if (to > from) return expand(image, to);
    if (to == 8) return IMG_MEDIANCUT_COLOR(*image);
    if (to == 4) return IMG_DIFFUSION_COLOR(*image);
    return IMG_DIFFUSION_MONO(*image);
}

}  // namespace

int16_t fit_depth(int16_t* image, uint32_t type_depths, const std::string& type_name, const DepthRequest& request,
                  std::string* note, std::string* why) {
    const int bits = picture_depth(*image);
    if (!bits) return IMG_ERR_HANDLE;
    int to = request.depth;
    if (to && !(type_depths & (1u << to))) {
        *why = type_name + " cannot hold " + std::to_string(to) + "-bit pictures (it takes " + depth_list(type_depths) +
               " bits)";
        return IMG_ERR_UNSUPPORTED;
    }
    if (!to) {
        if (type_depths & (1u << bits)) return 0;
        to = nearest_depth(bits, type_depths);
        if (request.strict || !to) {
            *why = "the picture is " + std::to_string(bits) + "-bit; " + type_name + " takes " +
                   depth_list(type_depths) + " bits (--depth converts)";
            return IMG_ERR_UNSUPPORTED;
        }
        *note = "converted the " + std::to_string(bits) + "-bit picture to " + std::to_string(to) + " bits for " +
                type_name + " (--depth chooses, --strict refuses)";
    }
    if (to == bits) return 0;
    return convert(image, bits, to);
}
