// TIFF variants beyond the reader's own conversions, as the peers write
// them: every codec libtiff carries, odd, 16-bit, signed and floating-point
// samples, YCbCr and the colour spaces of libtiff's RGBA interface, each read
// to ImageMagick's pixels of the same file.
#include <tiffio.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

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
    std::string path = temp_path("src" + std::to_string(bits) + ".bmp");
    int16_t img = make_image(
        53, 37, bits, bits == 24 ? photo : [](int x, int y) { return uint32_t((x * 4 + y * 3) & 255); });
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    return path;
}

// The fields of a one-strip TIFF written through libtiff.
struct Fields {
    uint16_t bps, spp, photometric;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT;
    uint16_t extra = 0;  // ExtraSamples type of the last sample; 0 = no tag
    uint16_t compression = COMPRESSION_NONE;
};

// Writes `name` with sample s of pixel (x, y) = value(x, y, s), stored as
// the fields say (floats for floating-point samples, bits packed from the
// most significant for widths below 8).
std::string libtiff_file(const std::string& name, uint32_t w, uint32_t h, const Fields& f,
                         const std::function<double(int, int, int)>& value) {
    std::string path = temp_path(name + ".tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return path;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bps);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.format);
    TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
    if (f.compression == COMPRESSION_SGILOG) TIFFSetField(t, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_FLOAT);
    if (f.extra) {
        const uint16_t types[1] = {f.extra};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, types);
    }
    const bool separate = f.planar == PLANARCONFIG_SEPARATE;
    const int per_row = separate ? 1 : f.spp;
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)) + 8);
    for (int plane = 0; plane < (separate ? f.spp : 1); ++plane)
        for (uint32_t y = 0; y < h; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (uint32_t x = 0; x < w; ++x)
                for (int k = 0; k < per_row; ++k) {
                    const double v = value(int(x), int(y), separate ? plane : k);
                    const size_t i = size_t(x) * per_row + k;
                    if (f.format == SAMPLEFORMAT_IEEEFP) {
                        const float fv = float(v);
                        memcpy(&row[4 * i], &fv, 4);
                    } else if (f.bps == 16) {
                        const uint16_t u = uint16_t(int32_t(v));
                        memcpy(&row[2 * i], &u, 2);
                    } else if (f.bps == 8) {
                        row[i] = uint8_t(int32_t(v));
                    } else {
                        for (int b = 0; b < f.bps; ++b)
                            if ((uint32_t(v) >> (f.bps - 1 - b)) & 1) {
                                const size_t bit = i * f.bps + b;
                                row[bit >> 3] |= uint8_t(0x80 >> (bit & 7));
                            }
                    }
                }
            TIFFWriteScanline(t, row.data(), y, uint16_t(plane));
        }
    TIFFClose(t);
    return path;
}

// ImageMagick's pixels of the picture over white.
Rgb flattened_decode(const std::string& path) {
    Rgb out = peer_decode(path);
    std::string raw;
    if (run("convert '" + path + "' -background white -alpha remove -depth 8 rgb:- 2>/dev/null", &raw) != 0) return {};
    out.pixels.assign(raw.begin(), raw.end());
    return out;
}

// The picture as libtiff's own converter gives it (tiff2rgba), over white.
Rgb tiff2rgba_decode(const std::string& path) {
    const std::string out = path + ".rgba.tif";
    if (run("tiff2rgba '" + path + "' '" + out + "' 2>/dev/null") != 0) return {};
    return flattened_decode(out);
}

}  // namespace

// LogLuv and CIELab come through libtiff's RGBA interface: libtiff's own
// converter is the reference.
TEST(TiffVariants, LogLuvAndCieLabReadAsLibtiffConvertsThem) {
    if (!have_program("tiff2rgba") || !have_program("convert")) GTEST_SKIP() << "libtiff tools or ImageMagick missing";
    // XYZ of an RGB ramp, as LogLuv stores light.
    auto xyz = [](int x, int y, int s) {
        const double r = x / 15.0, g = y / 7.0, b = 0.5;
        const double m[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
        return m[s][0] * r + m[s][1] * g + m[s][2] * b;
    };
    // L* over the whole range, a* and b* from -64 to +64 (signed bytes).
    auto lab = [](int x, int y, int s) { return s == 0 ? x * 16 + 8 : int8_t(s == 1 ? y * 16 - 64 : x * 8 - 64); };
    const struct {
        const char* name;
        Fields fields;
        std::function<double(int, int, int)> value;
    } cases[] = {
        {"logluv", {32, 3, PHOTOMETRIC_LOGLUV, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, 0, COMPRESSION_SGILOG}, xyz},
        {"cielab", {8, 3, PHOTOMETRIC_CIELAB}, lab},
    };
    for (const auto& c : cases) {
        const std::string path = libtiff_file(c.name, 16, 8, c.fields, c.value);
        int16_t err = 0;
        const Rgb ours = load_rgb(path, &err);
        EXPECT_EQ(err, 0) << c.name;
        EXPECT_LE(max_difference(ours, tiff2rgba_decode(path)), 1) << c.name;
    }
}

// Signed samples of up to 8 bits show as their two's-complement bit
// patterns, as ImageMagick and libtiff's converter both show them; 16-bit
// ones are shifted by half the range (-32768 black, 32767 white), as
// ImageMagick shows them.
TEST(TiffVariants, SignedSamplesAsThePeersShowThem) {
    const struct {
        uint16_t bps;
        std::vector<int> stored;
        std::vector<uint8_t> shown;
    } cases[] = {
        {8, {-128, -1, 0, 127, -64, 1, 64, 100}, {128, 255, 0, 127, 192, 1, 64, 100}},
        {16, {-32768, -1, 0, 32767, -16384, 256, 16384, 25600}, {0, 127, 128, 255, 64, 128, 191, 227}},
    };
    for (const auto& c : cases) {
        const std::string name = "signed" + std::to_string(c.bps);
        const std::string path =
            libtiff_file(name, 4, 2, {c.bps, 1, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_INT},
                         [&](int x, int y, int) { return c.stored[size_t(y) * 4 + x]; });
        int16_t err = 0;
        const Rgb ours = load_rgb(path, &err);
        ASSERT_EQ(err, 0) << name;
        std::vector<uint8_t> gray;
        for (size_t i = 0; i < ours.pixels.size(); i += 3) gray.push_back(ours.pixels[i]);
        EXPECT_EQ(gray, c.shown) << name;
        if (have_program("convert")) {
            EXPECT_LE(max_difference(ours, peer_decode(path)), 1) << name;
        }
    }
}

// Alpha read by the row reader is flattened on white as the RGBA interface
// flattens it: associated alpha adds what it leaves of white, unassociated
// alpha mixes the colour with white.
TEST(TiffVariants, AlphaIsFlattenedOnWhite) {
    if (!have_program("convert")) GTEST_SKIP() << "ImageMagick missing";
    // Colours and alpha over the picture; associated samples are scaled by alpha.
    auto rgba = [](bool associated, int max) {
        return [=](int x, int y, int s) -> double {
            const int a = (x * 37 + y * 11) % (max + 1);
            if (s == 3) return a;
            const int c = ((x * 53 + y * 29 + s * 97) % (max + 1));
            return associated ? c * a / max : c;
        };
    };
    auto gray_alpha = [](bool associated) {
        return [=](int x, int y, int s) -> double {
            const int a = (x * 37 + y * 11) % 256, c = (x * 23 + y * 41) % 256;
            return s == 1 ? a : associated ? c * a / 255 : c;
        };
    };
    const struct {
        const char* name;
        Fields fields;
        std::function<double(int, int, int)> value;
    } cases[] = {
        {"rgba-associated",
         {8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, EXTRASAMPLE_ASSOCALPHA},
         rgba(true, 255)},
        {"rgba-unassociated",
         {8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA},
         rgba(false, 255)},
        {"rgba-16",
         {16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA},
         [](int x, int y, int s) { return 257.0 * ((x * 37 + y * 11 + (s == 3 ? 0 : s * 50 + 9)) % 256); }},
        {"rgba-planes",
         {8, 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA},
         rgba(false, 255)},
        {"rgba-4",
         {4, 4, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA},
         rgba(false, 15)},
        {"gray-alpha",
         {8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, EXTRASAMPLE_UNASSALPHA},
         gray_alpha(false)},
        {"gray-alpha-associated",
         {8, 2, PHOTOMETRIC_MINISBLACK, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, EXTRASAMPLE_ASSOCALPHA},
         gray_alpha(true)},
    };
    for (const auto& c : cases) {
        const std::string path = libtiff_file(c.name, 23, 9, c.fields, c.value);
        int16_t err = 0;
        const Rgb ours = load_rgb(path, &err);
        EXPECT_EQ(err, 0) << c.name;
        EXPECT_LE(max_difference(ours, flattened_decode(path)), 2) << c.name;
        // libtiff's converter takes gray alpha as associated whatever the
        // tag says, so only its RGB results are a reference.
        if (c.fields.bps == 8 && c.fields.spp == 4 && have_program("tiff2rgba")) {
            EXPECT_LE(max_difference(ours, tiff2rgba_decode(path)), 1) << c.name;
        }
    }
}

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
