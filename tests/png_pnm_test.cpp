// PNG and netpbm files: detection before the weak signatures, round trips at
// every depth, the peers' files read to their pixels and ours read by them,
// and hostile files that end in error codes.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {
const std::string kTool = TOOL_PATH;

uint32_t pattern(int x, int y) { return uint32_t((x * 37 + y * 91) ^ (x * y)) & 0xFFFFFF; }

const std::vector<uint32_t> kColors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF, 0xFF00FF, 0x808080,
                                       0x102030, 0xC0C0C0, 0x800000, 0x008000, 0x000080, 0x808000, 0x008080, 0xFFFFFF};

// Largest difference of two pictures of the same size; 256 when the sizes differ.
int max_difference(const Rgb& a, const Rgb& b) {
    // 256 is more than two bytes can differ by, so it exceeds every tolerance used below. Two
    // empty pictures count as different too; otherwise a file that neither reader could open would
    // pass as a perfect match.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.width == 0) return 256;
    int d = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return d;
}

// ImageMagick's decode of a file flattened on white, as RGB.
Rgb peer_flattened(const std::string& path) {
    // The white background has to be set before -flatten, which shows it wherever alpha lets it
    // through. A failed run gives an empty picture, which max_difference turns into 256 and so
    // into a failed test.
    const std::string flat = path + ".flat.ppm";
    if (run("convert '" + path + "' -background white -flatten -depth 8 '" + flat + "' 2>/dev/null") != 0) return {};
    return peer_decode(flat);
}

// Returns the path of a 45 x 29 BMP; the image handle is gone by then. The save is checked with
// EXPECT because a fatal ASSERT can stand only in a function that returns void.
std::string bmp_source(int bits, const std::vector<uint32_t>& palette = {}) {
    std::string path = temp_path("source" + std::to_string(bits) + (palette.empty() ? "" : "c") + ".bmp");
    int16_t img = make_image(45, 29, bits, pattern, palette);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    return path;
}
}  // namespace

// Netpbm headers start "P6\n": the line feed as the third byte once made
// every PPM a Targa file of image type 10.
TEST(PnmDetection, SignaturesComeBeforeTheTargaTest) {
    // The Targa header holds zero bytes, so its length of 18 is given; a plain literal would end
    // at the first one. Its leading 'P' is the ID length (80), its third byte the image type 2,
    // and its size is 1 x 1 at 24 bits.
    const struct {
        std::string bytes;
        int type;
    } cases[] = {
        {"P6\n2 1\n255\n\x01\x02\x03\x04\x05\x06", IMG_TYPE_PNM},
        {"P5\n2 1\n255\nab", IMG_TYPE_PNM},
        {"P4\n8 1\n\xF0", IMG_TYPE_PNM},
        {"P3 1 1 255 1 2 3\n", IMG_TYPE_PNM},
        {"P7\nWIDTH 1\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n\x01\x02\x03", IMG_TYPE_PNM},
        {std::string("\x89PNG\r\n\x1A\n", 8) + std::string(40, '\0'), IMG_TYPE_PNG},
        // Not netpbm: a Targa whose ID begins with 'P'.
        {std::string("P\x00\x02\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x00\x18\x00", 18) + "x", IMG_TYPE_TGA},
    };
    for (const auto& c : cases) {
        const std::string path = temp_path("probe");
        write_file(path, std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(IMGLOW_GET_FILETYPE(path.c_str()), c.type) << c.bytes.substr(0, 2);
    }
    const std::string ppm = temp_path("tiny.ppm");
    write_file(ppm, std::vector<uint8_t>(cases[0].bytes.begin(), cases[0].bytes.end()));
    Rgb rgb = load_rgb(ppm);
    EXPECT_EQ(rgb.width, 2);
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(PngPnm, RoundTripEveryDepthAndPeersReadOurFiles) {
    struct Source {
        int bits;
        std::vector<uint32_t> palette;
    };
    // The last source has white at index 0, so a writer or reader that takes index 0 for black
    // returns a negative.
    const Source sources[] = {{1, {}}, {4, {}}, {8, {}}, {24, {}}, {4, kColors}, {1, {0xFFFFFF, 0x000000}}};
    for (const Source& src : sources) {
        int16_t img = make_image(45, 29, src.bits, pattern, src.palette);
        // Taken as RGB from the image itself, so the files may order or widen their palettes
        // freely and still match.
        const Rgb want = image_rgb(img);
        for (int type : {IMG_TYPE_PNG, IMG_TYPE_PNM}) {
            const std::string path = temp_path("rt" + std::to_string(type));
            ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), int16_t(type)), 0) << type << " " << src.bits;
            const std::string tag = std::to_string(type) + " from " + std::to_string(src.bits) + " bits";
            EXPECT_EQ(load_rgb(path), want) << tag;
            EXPECT_EQ(peer_decode(path), want) << tag;
            // The depth read back is the depth saved.
            IMG_FILE_INFO info;
            ASSERT_EQ(IMGLOW_GET_FILE_INFO(path.c_str(), 0, &info), 0);
            EXPECT_EQ(info.type, type);
            // PNM holds black and white, gray or colour: 4-bit pictures widen.
            const int pnm_bits = src.bits == 1 ? 1 : src.palette.empty() && src.bits != 24 ? 8 : 24;
            // The PNM depth follows from the colours: 1 bit stays 1, the 4- and 8-bit pictures
            // without a palette read back as 8, the 4-bit kColors picture and the 24-bit one as
            // 24. PNG must give back 4 as 4.
            EXPECT_EQ(info.bits, type == IMG_TYPE_PNM ? pnm_bits : src.bits) << tag;
        }
        IMG_DELETE_BITMAP(img);
    }
}

// Files as ImageMagick writes them, read to its own pixels: exact for 8-bit
// samples, within one level where 16-bit samples or alpha are rounded.
TEST(PngPnm, PeerFilesReadToThePeersPixels) {
    const std::string colour = bmp_source(24), gray = bmp_source(8);
    const struct {
        const std::string& src;
        const char* options;
        const char* out;
        int tolerance;
    } cases[] = {
        {colour, "", "c.png", 0},
        {colour, "-interlace PNG", "ci.png", 0},
        {colour, "-colors 13", "cp.png", 0},
        {colour, "-colors 3 -depth 2", "c2.png", 0},
        {colour, "-depth 16", "c16.png", 1},
        {colour, "-alpha set -channel A -fx 'i/w' +channel", "ca.png", 1},
        {gray, "", "g.png", 0},
        {gray, "-depth 16", "g16.png", 1},
        {gray, "-depth 4", "g4.png", 0},
        {gray, "-monochrome", "m.png", 0},
        {gray, "-alpha set -channel A -fx 'j/h' +channel", "ga.png", 1},
        {colour, "", "c.ppm", 0},
        {colour, "-compress none", "cplain.ppm", 0},
        {colour, "-depth 16", "c16.ppm", 1},
        {gray, "", "g.pgm", 0},
        {gray, "-compress none -depth 16", "g16plain.pgm", 1},
        {gray, "-monochrome", "m.pbm", 0},
        {gray, "-monochrome -compress none", "mplain.pbm", 0},
        {colour, "-alpha set -channel A -fx 'i/w' +channel", "ca.pam", 1},
        {gray, "-colorspace gray", "g.pam", 0},
    };
    for (const auto& c : cases) {
        const std::string path = temp_path(c.out);
        ASSERT_EQ(run("convert '" + c.src + "' " + c.options + " '" + path + "'"), 0) << c.out;
        int16_t err = 0;
        Rgb ours = load_rgb(path, &err);
        ASSERT_EQ(err, 0) << c.out;
        // The peer decodes the converted file, not the source, so what -colors or -monochrome lost
        // on the way does not count against our reader.
        EXPECT_LE(max_difference(ours, peer_flattened(path)), c.tolerance) << c.out;
    }
}

TEST(PngPnm, ToolChoosesByExtensionAndType) {
    const std::string src = bmp_source(8);
    for (const char* name : {"a.png", "a.PNG", "a.pnm", "a.pgm", "a.ppm", "a.pbm"}) {
        const std::string out = temp_path(name);
        ASSERT_EQ(run(kTool + " convert '" + src + "' '" + out + "'"), 0) << name;
        const int want = strstr(name, "png") || strstr(name, "PNG") ? IMG_TYPE_PNG : IMG_TYPE_PNM;
        EXPECT_EQ(IMGLOW_GET_FILETYPE(out.c_str()), want) << name;
    }
    const std::string out = temp_path("typed.out");
    ASSERT_EQ(run(kTool + " convert --type png '" + src + "' '" + out + "'"), 0);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(out.c_str()), IMG_TYPE_PNG);
    // The library's own choice by name knows the usual extensions.
    int16_t img = IMG_DECOMPRESS_BITMAP(src.c_str());
    ASSERT_GE(img, 0);
    const std::string byname = temp_path("byname.pnm");
    EXPECT_EQ(IMG_SAVE_BITMAP(img, byname.c_str(), IMG_TYPE_BY_NAME), 0);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(byname.c_str()), IMG_TYPE_PNM);
    IMG_DELETE_BITMAP(img);
}

namespace {
// The CRC-32 that PNG chunks use, taken bit by bit from the low end. 0u - (c & 1) is all ones when
// the bit shifted out is 1 and zero when not, so the polynomial is applied without a branch.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

// Appends length, type, data and checksum, both numbers high byte first: 13 is written 00 00 00
// 0D. The length counts the data alone, while the checksum covers type and data, so start is taken
// after the length is in place.
void chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    const uint32_t n = uint32_t(data.size());
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(n >> (8 * i)));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    const uint32_t crc = crc32(out.data() + start, out.size() - start);
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(crc >> (8 * i)));
}

// A PNG that declares width x height RGB pixels and holds a few bytes of data.
std::vector<uint8_t> declared_png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> f = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {width, height})
        for (int i = 3; i >= 0; --i) ihdr.push_back(uint8_t(v >> (8 * i)));
    // Eight bits a sample, colour type 2 (RGB), then three zeros bring the header to its 13 bytes.
    // The chunks carry right checksums, so the declared size is what gets tested.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk(f, "IHDR", ihdr);
    chunk(f, "IDAT", {0x78, 0x9C, 0x63, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01});
    chunk(f, "IEND", {});
    return f;
}
}  // namespace

TEST(PngPnmHostile, BombsEndInOutOfMemoryAtOnce) {
    int16_t err = 0;
    // At 3 bytes a pixel, 30000 x 30000 needs 2.7 billion bytes, past a signed 32-bit count but
    // not an unsigned one. The two larger sides pass both, so a product kept in 32 bits would come
    // out wrong.
    for (uint32_t side : {30000u, 100000u, 2000000u}) {
        EXPECT_EQ(decompress_bytes_rgb(declared_png(side, side), &err).width, 0);
        EXPECT_EQ(err, IMG_ERR_MEMORY) << side;
    }
    for (const char* text : {"P6\n30000 30000\n255\n", "P5 100000 100000 65535\n", "P4\n99999 99999\n",
                             "P7\nWIDTH 40000\nHEIGHT 40000\nDEPTH 4\nMAXVAL 255\nENDHDR\n"}) {
        std::string s = text;
        s += std::string(64, 'x');
        decompress_bytes_rgb(std::vector<uint8_t>(s.begin(), s.end()), &err);
        EXPECT_TRUE(err == IMG_ERR_MEMORY || err == IMG_ERR_FORMAT) << text << " " << err;
    }
}

TEST(PngPnmHostile, DamagedHeadersAndEveryTruncationEndInCodes) {
    // In order: zero width, maxval 0, maxval above 65535, negative width, a width past 32 bits,
    // PAM depth 9, a PAM without most of its fields, a letter among the samples, a 2 among bits,
    // and a file that ends at its maxval. The check asks for an error code, not for a particular
    // one.
    for (const char* text : {"P6\n0 1\n255\n", "P6\n1 1\n0\n", "P6\n1 1\n70000\n", "P6\n-1 1\n255\n",
                             "P6\n99999999999 1\n255\n", "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 9\nMAXVAL 255\nENDHDR\n",
                             "P7\nWIDTH 1\nENDHDR\n", "P3 2 1 255 1 2 3 4 x 6", "P1 3 1 0 1 2", "P6 1 1 255"}) {
        int16_t err = 0;
        std::string s = text;
        decompress_bytes_rgb(std::vector<uint8_t>(s.begin(), s.end()), &err);
        EXPECT_LT(err, 0) << text;
    }
    // Every prefix of a good PNG and PPM fails cleanly or reads (the last
    // bytes of a PNG are its end chunk, which a reader may do without).
    int16_t img = make_image(19, 11, 24, pattern);
    for (int type : {IMG_TYPE_PNG, IMG_TYPE_PNM}) {
        const std::string path = temp_path("whole");
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), int16_t(type)), 0);
        const std::vector<uint8_t> whole = read_file(path);
        // Stops so that at least 13 bytes are cut. PNG's end chunk is 12 bytes (length, type and
        // checksum of four each), so every cut reaches into what comes before it; in the PPM the
        // cut takes samples. n = 0 tries the empty file.
        for (size_t n = 0; n + 12 < whole.size(); n += 3) {
            int16_t err = 0;
            decompress_bytes_rgb(std::vector<uint8_t>(whole.begin(), whole.begin() + long(n)), &err);
            EXPECT_LT(err, 0) << type << " cut at " << n;
        }
        // A damaged checksum is refused.
        std::vector<uint8_t> bad = whole;
        if (type == IMG_TYPE_PNG) {
            // 8 bytes of signature, 4 of length, 4 of type and 13 of data put the first chunk's
            // checksum at bytes 29 to 32; this alters its second byte and leaves the header itself
            // intact.
            bad[30] ^= 0x55;
            int16_t err = 0;
            decompress_bytes_rgb(bad, &err);
            EXPECT_EQ(err, IMG_ERR_FORMAT);
        }
    }
    IMG_DELETE_BITMAP(img);
}
