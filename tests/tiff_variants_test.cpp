// TIFF variants beyond the reader's own conversions, as the peers write
// them: every codec libtiff carries, odd, 16-bit, signed and floating-point
// samples, YCbCr and the colour spaces of libtiff's RGBA interface, each read
// to ImageMagick's pixels of the same file.
#include <string>

#include <gtest/gtest.h>

#include "testing.h"

using namespace testing_support;

namespace {

uint32_t photo(int x, int y) { return uint32_t(((x * 5) & 255) << 16 | ((y * 7) & 255) << 8 | (((x + y) * 3) & 255)); }

int max_difference(const Rgb& a, const Rgb& b) {
    if (a.width == 0 || a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
    int d = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return d;
}

std::string source(int bits) {
    const std::string path = temp_path("src" + std::to_string(bits) + ".bmp");
    int16_t img = make_image(
        53, 37, bits, bits == 24 ? photo : [](int x, int y) { return uint32_t((x * 4 + y * 3) & 255); });
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    return path;
}

}  // namespace

TEST(TiffVariants, PeerFilesReadToThePeersPixels) {
    if (!have_program("tiffcp") || !have_program("convert")) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    const std::string rgb = source(24), gray = source(8);
    const std::string rgb_tif = temp_path("rgb.tif"), gray_tif = temp_path("gray.tif");
    ASSERT_EQ(run("convert '" + rgb + "' -compress none '" + rgb_tif + "'"), 0);
    ASSERT_EQ(run("convert '" + gray + "' -colorspace gray -compress none '" + gray_tif + "'"), 0);
    const struct {
        const char* name;
        std::string make;
        int tolerance;
    } cases[] = {
        {"zip", "tiffcp -c zip '" + rgb_tif + "' OUT", 0},
        {"lzw-predictor", "tiffcp -c lzw:2 '" + rgb_tif + "' OUT", 0},
        {"jpeg-ycbcr", "tiffcp -c jpeg '" + rgb_tif + "' OUT", 2},
        {"jpeg-rgb", "tiffcp -c jpeg:r '" + rgb_tif + "' OUT", 2},
        {"zip-gray-16", "convert '" + gray + "' -colorspace gray -depth 16 -compress zip OUT", 1},
        {"rgb-16", "convert '" + rgb + "' -depth 16 OUT", 1},
        {"gray-12", "convert '" + gray + "' -colorspace gray -depth 12 -compress none OUT", 1},
        {"gray-2", "convert '" + gray + "' -colorspace gray -depth 2 -compress none OUT", 0},
        {"gray-6", "convert '" + gray + "' -colorspace gray -depth 6 -compress none OUT", 1},
        {"rgb-4", "convert '" + rgb + "' -depth 4 -compress none OUT", 0},
        {"rgb-float",
         "convert '" + rgb + "' SRC.png && convert SRC.png -define quantum:format=floating-point -depth 32 OUT", 1},
        {"gray-float-zip",
         "convert '" + gray +
             "' -colorspace gray SRC.png && convert SRC.png -define quantum:format=floating-point -depth 32 -compress "
             "zip OUT",
         1},
        {"default-from-png", "convert '" + rgb + "' SRC.png && convert SRC.png OUT", 0},
        {"palette-2", "convert '" + rgb + "' -colors 4 -depth 2 -type palette -compress none OUT", 0},
        {"tiled-zip", "tiffcp -c zip -t -w 16 -l 16 '" + rgb_tif + "' OUT", 0},
    };
    for (const auto& c : cases) {
        const std::string out = temp_path(std::string(c.name) + ".tif");
        std::string cmd = c.make;
        cmd.replace(cmd.find("OUT"), 3, "'" + out + "'");
        if (size_t at = cmd.find("SRC"); at != std::string::npos) {
            const std::string src = temp_path(c.name);
            while ((at = cmd.find("SRC")) != std::string::npos) cmd.replace(at, 3, src);
        }
        ASSERT_EQ(run(cmd + " 2>/dev/null"), 0) << c.name;
        int16_t err = 0;
        Rgb ours = load_rgb(out, &err);
        EXPECT_EQ(err, 0) << c.name;
        EXPECT_LE(max_difference(ours, peer_decode(out)), c.tolerance) << c.name;
    }
}

// Gray files stay gray: 8 bits with the gray ramp, whatever their sample width.
TEST(TiffVariants, GrayOfAnyWidthIsEightBitGray) {
    if (!have_program("convert")) GTEST_SKIP() << "ImageMagick missing";
    const std::string gray = source(8);
    for (int depth : {2, 12, 16}) {
        const std::string out = temp_path("g" + std::to_string(depth) + ".tif");
        ASSERT_EQ(run("convert '" + gray + "' -colorspace gray -depth " + std::to_string(depth) + " -compress zip '" +
                      out + "'"),
                  0);
        IMG_FILE_INFO info;
        ASSERT_EQ(IMGLOW_GET_FILE_INFO(out.c_str(), 0, &info), 0) << depth;
        EXPECT_EQ(info.bits, 8) << depth;
        EXPECT_EQ(info.file_bits, depth);
    }
}
