// The JPEG reader and writer, against the real files of the test data, files
// made by cjpeg in every coding variant, and djpeg's decodes.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

#include "codec.h"
#include "kernel.h"
#include "scratch.h"
#include "stream.h"
#include "testing.h"

using namespace testing_support;

namespace {

// A picture with smooth areas, edges and saturated colours.
uint32_t photo(int x, int y) {
    int r = int(128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0));
    // Green wraps at 256, which makes the hard edges: along the top row it climbs to 255 at x = 51
    // and falls to 4 at x = 52.
    int g = (x * 5 + y * 3) & 255;
    // Squares of eight pixels, alternating between strong and weak blue.
    int b = ((x / 8 + y / 8) & 1) ? 220 : 30;
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
}
// Smooth colour gradients, as most of a photo is.
uint32_t smooth(int x, int y) {
    // Each channel stays within 38 to 218, so nothing wraps or clips and the loss measured by psnr
    // comes from the coding alone.
    int r = int(128 + 90 * std::sin(x / 23.0 + y / 31.0));
    int g = int(128 + 90 * std::cos((x - y) / 19.0));
    int b = int(128 + 90 * std::sin(x * y / 700.0));
    return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16;
}
// Gives a table index rather than a colour; it wraps too, so (39, 9) gives 300 & 255 = 44.
uint32_t gray_ramp(int x, int y) { return uint32_t((x * 7 + y * 3) & 255); }

// Writes an RGB picture as a binary PPM (cjpeg's input).
std::string write_ppm(const Rgb& rgb, const std::string& name) {
    std::string path = temp_path(name);
    std::ofstream f(path, std::ios::binary);
    // The header is text and the samples after it are raw bytes in red, green, blue order, hence
    // the binary mode.
    f << "P6\n" << rgb.width << " " << rgb.height << "\n255\n";
    f.write(reinterpret_cast<const char*>(rgb.pixels.data()), std::streamsize(rgb.pixels.size()));
    return path;
}

// djpeg's decode (its defaults: integer DCT, smooth upsampling) as RGB.
Rgb djpeg_rgb(const std::string& path) {
    Rgb out;
    std::string pnm;
    // Exit status 2: decoded, with warnings about damage.
    const int status = run("djpeg -pnm '" + path + "' 2>/dev/null", &pnm);
    // Any other status returns the picture still without pixels, and callers notice by comparing
    // its dimensions.
    if (status != 0 && status != 2) return out;
    int maxval = 0, consumed = 0;
    char kind[3] = {};
    // %n stores the number of characters read so far but does not count as a conversion, so a
    // complete header returns 4.
    if (sscanf(pnm.c_str(), "%2s %d %d %d%n", kind, &out.width, &out.height, &maxval, &consumed) != 4) return {};
    // One whitespace byte separates the header from the samples; skipping more could swallow
    // samples that happen to look like spaces.
    const uint8_t* p = reinterpret_cast<const uint8_t*>(pnm.data()) + consumed + 1;
    const size_t n = size_t(out.width) * size_t(out.height);
    const bool gray = std::string(kind) == "P5";
    // A picture with fewer samples than its header declares is dropped here, before the loop below
    // would read past the end.
    if (pnm.size() < size_t(consumed + 1) + n * (gray ? 1 : 3)) return {};
    out.pixels.resize(n * 3);
    // Gray samples are written three times, so that a gray picture can be compared with the RGB
    // form our own images are turned into.
    for (size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) out.pixels[i * 3 + size_t(c)] = gray ? p[i] : p[i * 3 + size_t(c)];
    return out;
}

// The largest difference of any sample, over the length both pictures share. An empty picture
// therefore gives 0, the same as a perfect match, which is why callers assert the dimensions
// first.
int max_difference(const Rgb& a, const Rgb& b) {
    int m = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        m = std::max(m, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return m;
}

// Peak signal-to-noise ratio in decibels, higher being closer. A picture off by 1 in every sample
// gives 10 * log10(65025), about 48. The loop runs over the samples of a, so b must have at least
// as many.
double psnr(const Rgb& a, const Rgb& b) {
    double se = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        double d = double(a.pixels[i]) - double(b.pixels[i]);
        se += d * d;
    }
    // Equal pictures would divide by zero below.
    if (se == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 * double(a.pixels.size()) / se);
}

// Loads a file image from a global block through the memory stream.
Rgb load_bytes_rgb(const std::vector<uint8_t>& data, int16_t* error) {
    // The result is either a handle or a negative error code. 0 is a valid handle, so only the
    // sign tells them apart, and *error is always set to 0 or to a negative code. The image is
    // deleted before returning, which lets callers count global blocks afterwards.
    int16_t img = decompress_bytes(data);
    *error = img < 0 ? img : 0;
    if (img < 0) return {};
    Rgb rgb = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    return rgb;
}

int bit_count(int16_t img) {
    int16_t w, h, bits;
    IMG_BITMAP_INFO(img, &w, &h, &bits);
    return bits;
}

// Makes a JPEG of `picture` with cjpeg and the given options.
std::string cjpeg_file(const Rgb& picture, const std::string& options, const std::string& name) {
    // Both files take their names from `name`, so a second call with the same name overwrites the
    // first picture. A failing cjpeg gives an empty path.
    std::string ppm = write_ppm(picture, name + ".ppm");
    std::string out = temp_path(name + ".jpg");
    if (run("cjpeg " + options + " -outfile '" + out + "' '" + ppm + "' 2>&1") != 0) return "";
    return out;
}

// Draws through a 24-bit image and reads it back, so the picture handed to cjpeg has the same
// layout as the decoded ones.
Rgb picture_of(uint32_t (*pixel)(int, int), int w, int h) {
    int16_t img = make_image(w, h, 24, pixel);
    Rgb rgb = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    return rgb;
}

// The segments of a JPEG file up to start-of-scan: marker and payload.
struct Segment {
    // The second byte of the marker, without its FF. The payload leaves out the two length bytes.
    int marker;
    std::vector<uint8_t> data;
};
std::vector<Segment> segments(const std::vector<uint8_t>& f) {
    std::vector<Segment> out;
    // Anything without a start-of-image marker gives an empty list, which the callers' size checks
    // catch.
    if (f.size() < 2 || f[0] != 0xFF || f[1] != 0xD8) return out;
    out.push_back({0xD8, {}});
    size_t i = 2;
    while (i + 4 <= f.size() && f[i] == 0xFF) {
        int marker = f[i + 1];
        // The length is big-endian and counts its own two bytes: a table segment with length 132
        // carries 130 bytes of payload.
        size_t len = size_t(f[i + 2]) << 8 | f[i + 3];
        // A length that is impossible or runs past the end stops the walk, and the segments found
        // so far are returned.
        if (len < 2 || i + 2 + len > f.size()) break;
        out.push_back({marker, std::vector<uint8_t>(f.begin() + long(i + 4), f.begin() + long(i + 2 + len))});
        i += 2 + len;
        // Coded data follows start-of-scan with no length of its own, so the walk cannot step over
        // it.
        if (marker == 0xDA) break;
    }
    return out;
}

// The two quantisation tables of a file we wrote, in natural order.
bool quant_tables(const std::vector<uint8_t>& f, int lum[64], int chrom[64]) {
    // Maps the order in the file to row * 8 + column: the third value in the file, k = 2, belongs
    // to index 8, which is row 1, column 0.
    static const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    for (const Segment& s : segments(f)) {
        // Accepts only a single segment holding both tables: an identifier byte and 64 values,
        // twice over, make 130 bytes. The identifiers at 0 and 65 also say that the values are 8
        // bits wide.
        if (s.marker != 0xDB || s.data.size() != 130 || s.data[0] != 0 || s.data[65] != 1) continue;
        for (int k = 0; k < 64; ++k) {
            lum[kZigzag[k]] = s.data[1 + size_t(k)];
            chrom[kZigzag[k]] = s.data[66 + size_t(k)];
        }
        return true;
    }
    return false;
}

// Saves to one fixed path and reads it back, so each call replaces the file of the last. A failed
// save gives an empty vector.
std::vector<uint8_t> save_jpeg_bytes(int16_t img) {
    std::string path = temp_path("saved.jpg");
    if (IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_JPEG) != 0) return {};
    return read_file(path);
}

// Sets the colour-conversion setting for one scope.
struct ColourSetting {
    // The environment belongs to the whole process, and some tests load or save both before and
    // after creating this object, so the setting has to take effect at the very next call. The
    // destructor removes the variable instead of putting back an earlier value, so scopes must not
    // be nested.
    explicit ColourSetting(const char* value) { setenv("VELMORAN_JPEG_COLORS", value, 1); }
    ~ColourSetting() { unsetenv("VELMORAN_JPEG_COLORS"); }
};

// Restores the quantisation tables of the default compression factor.
struct QualityScope {
    // The factor is process-wide and outlives the test. The destructor sets 50, whatever was in
    // force before; the tables a process starts with are different ones and do not come back,
    // which is why the test of those runs the tool as a new process.
    explicit QualityScope(int16_t q) { IMGLOW_SET_COMP_QUALITY(q); }
    ~QualityScope() { IMGLOW_SET_COMP_QUALITY(50); }
};

}  // namespace

TEST(JpegFiles, EveryTestFileMatchesTheReferenceAndDjpeg) {
    for (const char* name :
         {"jpeg/pil_hopper.jpg", "jpeg/pil_iptc_roundUp.jpg", "jpeg/pil_jfif_unit_cm.jpg", "jpeg/pil_rgb.jpg",
          "jpeg/ser_rgb24.jpg", "jpeg/tm_gray-sample.jpg", "jpeg/tm_jfif-ycbcr-no-subsampling-intel.jpg"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        ASSERT_EQ(err, 0);
        // The stored sum is checked everywhere; the sample by sample comparison with djpeg is
        // added only where it is installed.
        EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5(name));
        if (have_program("djpeg")) {
            Rgb peer = djpeg_rgb(testdata(name));
            ASSERT_EQ(peer.width, rgb.width);
            EXPECT_EQ(max_difference(rgb, peer), 0);
        }
    }
}

TEST(JpegReader, EveryCodingVariantMatchesDjpeg) {
    if (!have_program("cjpeg") || !have_program("djpeg")) GTEST_SKIP() << "cjpeg/djpeg not installed";
    const Rgb picture = picture_of(photo, 61, 37);  // partial units at both edges
    const char* variants[] = {"-baseline",
                              "-progressive",
                              "-arithmetic",
                              "-progressive -arithmetic",
                              "-restart 1",
                              "-restart 2B -sample 2x2",
                              "-sample 1x1",
                              "-sample 2x1",
                              "-sample 1x2",
                              "-sample 2x2 -progressive",
                              "-optimize",
                              "-rgb",
                              "-grayscale",
                              "-grayscale -progressive",
                              "-quality 100 -dct float"};
    int n = 0;
    for (const char* options : variants) {
        SCOPED_TRACE(options);
        // The counter gives every variant its own file, so a failing one can still be looked at
        // under its name.
        std::string path = cjpeg_file(picture, options, "variant" + std::to_string(n++));
        ASSERT_FALSE(path.empty());
        int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
        ASSERT_GE(img, 0);
        // One component decodes to an 8-bit image with a table, the others to 24 bits, including
        // the file stored as RGB.
        EXPECT_EQ(bit_count(img), strstr(options, "grayscale") ? 8 : 24);
        Rgb ours = image_rgb(img);
        IMG_DELETE_BITMAP(img);
        Rgb peer = djpeg_rgb(path);
        ASSERT_EQ(ours.width, peer.width);
        ASSERT_EQ(ours.height, peer.height);
        // Zero, not merely close: the inverse transform, the upsampling and the colour conversion
        // all have to round as djpeg's do.
        EXPECT_EQ(max_difference(ours, peer), 0);
    }
}

TEST(JpegReader, OneComponentGivesTheGrayRamp) {
    int16_t img = IMG_DECOMPRESS_BITMAP(testdata("jpeg/tm_gray-sample.jpg").c_str());
    ASSERT_GE(img, 0);
    uint8_t header[1064];
    ASSERT_EQ(IMGLOW_GET_BITMAP_HEADER(img, header), 0);
    IMG_DELETE_BITMAP(img);
    BITMAPINFOHEADER h;
    memcpy(&h, header, 40);
    EXPECT_EQ(h.biBitCount, 8);
    EXPECT_EQ(h.biWidth, 386);
    EXPECT_EQ(h.biHeight, 396);
    // The table follows the 40-byte header in entries of four bytes: blue, green, red and one that
    // is not checked here. Entry 100 starts at byte 440.
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(header[40 + 4 * i], i);
        EXPECT_EQ(header[41 + 4 * i], i);
        EXPECT_EQ(header[42 + 4 * i], i);
    }
}

TEST(JpegReader, FindsStartOfImageAtAnyBytePosition) {
    const std::vector<uint8_t> file = read_file(testdata("jpeg/pil_hopper.jpg"));
    const Rgb expected = load_rgb(testdata("jpeg/pil_hopper.jpg"));
    // Junk before the marker, with FF bytes in it; 3999 puts the marker's FF
    // at the end of the first 4000-byte input block.
    for (size_t junk : {size_t(1), size_t(2), size_t(3998), size_t(3999), size_t(4000), size_t(9000)}) {
        SCOPED_TRACE(junk);
        std::vector<uint8_t> data(junk, 0xFF);
        // The loop stops before the last byte, so the junk always ends in FF and touches the
        // marker. With two bytes of junk the stream starts 17 FF FF D8, and the reader must not
        // take the first FF for the marker's own and then miss D8.
        for (size_t i = 0; i + 1 < junk; i += 3) data[i] = 0x17;
        data.insert(data.end(), file.begin(), file.end());
        // Filled by the two callbacks below through their user pointer. The header callback sizes
        // the pixels, so it has to run before the first row arrives.
        struct Collect {
            Rgb rgb;
            int bits = 0;
        } got;
        velmrn::memory_stream_set(data.data(), data.size());
        // Calls the reader directly instead of through an image: the first callback receives the
        // header, the second one row at a time. Rows are placed by their number y, and their
        // samples turned from blue, green, red to the order of Rgb.
        int16_t r = velmrn::read_jpeg(
            velmrn::kMemoryStream,
            [](BITMAPINFOHEADER* h, void* u) -> int16_t {
                auto* c = static_cast<Collect*>(u);
                c->rgb.width = h->biWidth;
                c->rgb.height = h->biHeight;
                c->rgb.pixels.resize(size_t(h->biWidth) * size_t(h->biHeight) * 3);
                c->bits = h->biBitCount;
                return 1;
            },
            &got,
            [](void* row, void* u, int32_t y, int32_t) -> int16_t {
                auto* c = static_cast<Collect*>(u);
                const auto* p = static_cast<const uint8_t*>(row);
                for (int x = 0; x < c->rgb.width; ++x)
                    for (int k = 0; k < 3; ++k)
                        c->rgb.pixels[(size_t(y) * size_t(c->rgb.width) + size_t(x)) * 3 + size_t(k)] =
                            p[3 * x + 2 - k];
                return 0;
            },
            0);
        // Empties the scratch table after each round, so that entries of one read cannot use up
        // the room of the next.
        velmrn::scratch_free_all();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(got.bits, 24);
        EXPECT_EQ(got.rgb, expected);
    }
}

TEST(JpegReader, ReadsAFileSectionAtAnOffset) {
    // A JPEG stored 1000 bytes into a file, read through an open handle.
    std::vector<uint8_t> data(1000, 0x55);
    const std::vector<uint8_t> jpeg = read_file(testdata("jpeg/ser_rgb24.jpg"));
    data.insert(data.end(), jpeg.begin(), jpeg.end());
    std::string path = temp_path("section.bin");
    write_file(path, data);
    OFSTRUCT of;
    HFILE f = OpenFile(path.c_str(), &of, OF_READ);
    ASSERT_NE(f, HFILE_ERROR);
    // Takes the handle and the offset of the JPEG within the file. The handle stays the caller's,
    // and the test closes it itself.
    int16_t img = IMG_DECOMPRESS_BITMAP_FD(f, 1000, 0);
    _lclose(f);
    ASSERT_GE(img, 0);
    EXPECT_EQ(md5_hex(image_rgb(img).pixels), manifest_md5("jpeg/ser_rgb24.jpg"));
    IMG_DELETE_BITMAP(img);
}

TEST(JpegReader, RefusesWhatItDoesNotRead) {
    // CMYK (Adobe) files, and a frame of 12-bit samples.
    if (have_program("convert")) {
        std::string cmyk = temp_path("cmyk.jpg");
        ASSERT_EQ(run("convert '" + testdata("jpeg/pil_hopper.jpg") + "' -colorspace CMYK '" + cmyk + "'"), 0);
        EXPECT_EQ(IMG_DECOMPRESS_BITMAP(cmyk.c_str()), IMG_ERR_UNSUPPORTED);
    }
    std::vector<uint8_t> f = read_file(testdata("jpeg/pil_hopper.jpg"));
    // Steps from segment to segment: two marker bytes plus the length, which counts itself. In a
    // frame header the byte after the length, at i + 4, is the sample precision.
    for (size_t i = 2; i + 4 < f.size(); i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3])) {
        if (f[i + 1] == 0xC0) {
            f[i + 4] = 12;
            break;
        }
    }
    int16_t err = 0;
    load_bytes_rgb(f, &err);
    EXPECT_EQ(err, IMG_ERR_UNSUPPORTED);
}

// A file cut short, or one that is no JPEG, ends in a format error; damage
// that libjpeg only warns about (stray bytes before a marker, a bad code, a
// marker inside a scan, a stretch of the scan lost) is decoded past, as
// djpeg shows it.
TEST(JpegReader, DamagedFilesEndInFormatErrorOrDecodeAsDjpeg) {
    const std::vector<uint8_t> good = read_file(testdata("jpeg/pil_iptc_roundUp.jpg"));
    size_t sos = 0;
    for (size_t i = 2; i + 4 < good.size(); i += 2 + (size_t(good[i + 2]) << 8 | good[i + 3]))
        if (good[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    // The search starts at 2, so 0 can only mean that no start-of-scan was found.
    ASSERT_GT(sos, 0u);
    // The first byte of coded data, just past the start-of-scan segment.
    const size_t scan = sos + 2 + (size_t(good[sos + 2]) << 8 | good[sos + 3]);

    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        int16_t expected;
    };
    std::vector<Case> cases;
    // Keeps all the headers and half of the coded data.
    cases.push_back(
        {"cut inside the scan", {good.begin(), good.begin() + long(scan + (good.size() - scan) / 2)}, IMG_ERR_FORMAT});
    cases.push_back({"cut before start-of-scan", {good.begin(), good.begin() + long(sos)}, IMG_ERR_FORMAT});
    cases.push_back({"only the marker", {0xFF, 0xD8}, IMG_ERR_FORMAT});
    std::vector<uint8_t> bad_code(good.begin(), good.begin() + long(scan));
    // Each FF needs a stuffed 00 after it to count as data, so this makes 3200 one-bits in a row.
    for (int i = 0; i < 400; ++i) {  // all-ones bits: no code of the tables
        bad_code.push_back(0xFF);
        bad_code.push_back(0x00);
    }
    // The file is closed properly, so that the bad codes alone are tested and not also a missing
    // end.
    bad_code.push_back(0xFF);
    bad_code.push_back(0xD9);
    cases.push_back({"bad Huffman code", bad_code, 0});
    // A file that lacks only its end-of-image marker still has every pixel.
    cases.push_back({"no end-of-image marker", {good.begin(), good.end() - 2}, 0});
    // Returns a copy of the good file with the junk placed just before position `at`; `good`
    // itself stays whole for the next case.
    auto inserted = [&](size_t at, std::vector<uint8_t> junk) {
        std::vector<uint8_t> f(good.begin(), good.begin() + long(at));
        f.insert(f.end(), junk.begin(), junk.end());
        f.insert(f.end(), good.begin() + long(at), good.end());
        return f;
    };
    // Moves on until neither this byte nor the one before it is FF, so that a cut or an insertion
    // here does not split a stuffed FF 00 pair.
    size_t middle = scan + (good.size() - scan) / 2;
    while (good[middle] == 0xFF || good[middle - 1] == 0xFF) ++middle;
    cases.push_back({"stray bytes before start-of-scan", inserted(sos, {0x12, 0x34, 0x56}), 0});
    cases.push_back({"stray bytes before end-of-image", inserted(good.size() - 2, {0x00, 0x12, 0x34, 0x56}), 0});
    // D3 is a restart marker, out of place at this point of the scan.
    cases.push_back({"marker inside the scan", inserted(middle, {0xFF, 0xD3}), 0});
    std::vector<uint8_t> lost(good.begin(), good.begin() + long(middle));
    // Drops 200 bytes; what follows is decoded out of step with the picture.
    lost.insert(lost.end(), good.begin() + long(middle + 200), good.end());
    cases.push_back({"a stretch of the scan lost", lost, 0});
    cases.push_back({"fuzzer file", read_file(testdata("bad/jpeg/ser_oss-fuzz-testcase-59785.jpg")), IMG_ERR_FORMAT});
    if (have_program("cjpeg")) {
        // A progressive file cut between two scans has lost its later scans.
        std::vector<uint8_t> prog = read_file(cjpeg_file(picture_of(photo, 64, 48), "-progressive", "prog"));
        // Ends on the last scan header or Huffman table. Inside coded data an FF is followed by 00
        // or a restart code, so neither value matches there.
        size_t last_sos = 0;
        for (size_t i = 2; i + 1 < prog.size(); ++i)
            if (prog[i] == 0xFF && (prog[i + 1] == 0xDA || prog[i + 1] == 0xC4)) last_sos = i;
        cases.push_back(
            {"progressive cut between scans", {prog.begin(), prog.begin() + long(last_sos)}, IMG_ERR_FORMAT});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 1 is a value load_bytes_rgb never stores, so a result left unset cannot pass for
        // success.
        int16_t err = 1;
        Rgb rgb = load_bytes_rgb(c.data, &err);
        EXPECT_EQ(err, c.expected);
        // A refused file has no pixels to compare.
        if (c.expected != 0 || !have_program("djpeg")) continue;
        const std::string path = temp_path("damaged.jpg");
        write_file(path, c.data);
        Rgb peer = djpeg_rgb(path);
        ASSERT_EQ(rgb.width, peer.width);
        ASSERT_EQ(rgb.height, peer.height);
        EXPECT_EQ(max_difference(rgb, peer), 0);
    }
}

TEST(JpegReader, TruncationSweepEndsInCodesWithoutLeaks) {
    std::vector<std::vector<uint8_t>> files = {read_file(testdata("jpeg/pil_rgb.jpg")),
                                               read_file(testdata("jpeg/ser_rgb24.jpg"))};
    if (have_program("cjpeg")) {
        files.push_back(read_file(cjpeg_file(picture_of(photo, 40, 24), "-progressive", "p")));
        files.push_back(read_file(cjpeg_file(picture_of(photo, 40, 24), "-arithmetic -restart 1", "a")));
    }
    // Counted once the input files exist; every load after this must give back all its global
    // blocks, whether it succeeds or fails.
    const size_t blocks = kernel::global_block_count();
    for (const auto& f : files) {
        // About 150 cuts for the coded data; the + 1 keeps the step from being 0 for a short file.
        const size_t step = f.size() / 150 + 1;
        // The first 700 bytes, where the headers are, are cut every 7 bytes. A file of 15000 bytes
        // gets 100 cuts there and then one every 101 bytes.
        for (size_t cut = 0; cut < f.size(); cut += (cut < 700 ? 7 : step)) {
            int16_t err = 1;
            load_bytes_rgb({f.begin(), f.begin() + long(cut)}, &err);
            // Either outcome is allowed, since a cut near the end may still decode. What counts is
            // that the call returns.
            EXPECT_LE(err, 0) << "cut " << cut;
        }
    }
    EXPECT_EQ(kernel::global_block_count(), blocks);
}

TEST(JpegReader, GiganticDeclaredSizeIsOutOfMemory) {
    std::vector<std::vector<uint8_t>> files = {read_file(testdata("jpeg/ser_rgb24.jpg"))};
    if (have_program("cjpeg")) files.push_back(read_file(cjpeg_file(picture_of(photo, 16, 16), "-progressive", "p")));
    const uint64_t old = kernel::memory_limit();
    // The limit is relative to what is already in use, which leaves 64 MiB for the read whatever
    // earlier tests hold.
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    // Each file is copied, because its header is changed below.
    for (auto f : files) {
        for (size_t i = 2; i + 8 < f.size(); i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3])) {
            if (f[i + 1] == 0xC0 || f[i + 1] == 0xC2) {
                // Height and width are two big-endian bytes each, after the precision. The pixels
                // alone would take 65021 * 65021 * 3 bytes, over 12 GB, so the size must be
                // calculated in more than 32 bits.
                f[i + 5] = f[i + 6] = f[i + 7] = f[i + 8] = 0xFD;  // 65021 x 65021
                break;
            }
        }
        int16_t err = 0;
        load_bytes_rgb(f, &err);
        EXPECT_EQ(err, IMG_ERR_MEMORY);
    }
    // The limit holds for the whole process, so it is put back for the tests that follow.
    kernel::set_memory_limit(old);
}

// Positions of the markers outside entropy-coded data, up to and with EOI.
std::vector<size_t> marker_positions(const std::vector<uint8_t>& f) {
    // Start-of-image is skipped and not listed. In a complete file the last entry is the
    // end-of-image marker, on which EndlessProgressionIsRefused relies.
    std::vector<size_t> at;
    size_t i = 2;
    while (i + 1 < f.size() && f[i] == 0xFF) {
        at.push_back(i);
        const int m = f[i + 1];
        // End-of-image has no length to read, and near the end of the data there may be none
        // either.
        if (m == 0xD9 || i + 3 >= f.size()) break;
        i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3]);
        // After a scan header comes coded data, which is searched byte by byte. FF 00 is a stuffed
        // FF and FF D0 to FF D7 are restart markers; both belong to the data, and any other FF
        // pair ends it.
        if (m != 0xDA) continue;
        while (i + 1 < f.size() && !(f[i] == 0xFF && f[i + 1] != 0 && (f[i + 1] < 0xD0 || f[i + 1] > 0xD7))) ++i;
    }
    return at;
}

TEST(JpegReader, LibjpegWorkingMemoryIsBoundedToo) {
    // A progressive file keeps every coefficient of the image (6 bytes a
    // pixel here) beside the 3-byte pixels of the image itself: with room for
    // the image but not for both, the read ends in IMG_ERR_MEMORY.
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
    std::vector<uint8_t> f = read_file(cjpeg_file(picture_of(photo, 16, 16), "-progressive -sample 1x1", "p"));
    for (size_t i = 2; i + 8 < f.size(); i += 2 + (size_t(f[i + 2]) << 8 | f[i + 3])) {
        if (f[i + 1] == 0xC2) {
            f[i + 5] = f[i + 7] = 0x07;  // 2000 x 2000
            f[i + 6] = f[i + 8] = 0xD0;
            break;
        }
    }
    const uint64_t old = kernel::memory_limit();
    // Room for the 12,000,000 bytes of pixels and 4 MiB more. The 24,000,000 bytes of coefficients
    // do not fit, so the read can succeed only if libjpeg's own memory escapes the limit.
    kernel::set_memory_limit(kernel::memory_in_use() + uint64_t(2000) * 2000 * 3 + (uint64_t(4) << 20));
    int16_t err = 0;
    load_bytes_rgb(f, &err);
    kernel::set_memory_limit(old);
    EXPECT_EQ(err, IMG_ERR_MEMORY);
}

TEST(JpegReader, EndlessProgressionIsRefused) {
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
    // A progressive file whose last scan (with its tables) is repeated: a
    // repeated first scan of the same coefficients is a valid progression,
    // each copy decoded again over the whole image.
    std::string script = temp_path("scans.txt");
    // Four scans: one with the first coefficient of all three components, then the remaining 63 of
    // each component on its own. The stream is a temporary, so the file is closed at the end of
    // the statement, before cjpeg reads it.
    std::ofstream(script) << "0,1,2: 0 0 0 0;\n0: 1 63 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";
    std::vector<uint8_t> f = read_file(cjpeg_file(picture_of(photo, 32, 32), "-scans '" + script + "'", "scans"));
    std::vector<size_t> at = marker_positions(f);
    ASSERT_GE(at.size(), 3u);
    ASSERT_EQ(f[at.back() + 1], 0xD9);
    // The last entry is the end-of-image marker, so the one before it is the last scan. The loop
    // steps back over its Huffman tables, which have to be repeated with it.
    size_t first = at.size() - 2;  // the last SOS, and the tables just before it
    while (first > 0 && f[at[first - 1] + 1] == 0xC4) --first;
    const std::vector<uint8_t> last_scan(f.begin() + long(at[first]), f.begin() + long(at.back()));
    // Puts the copies after the complete original scans and closes the file again, so a file has 4
    // scans plus the number of copies.
    auto repeated = [&](int copies) {
        std::vector<uint8_t> out(f.begin(), f.begin() + long(at.back()));
        for (int i = 0; i < copies; ++i) out.insert(out.end(), last_scan.begin(), last_scan.end());
        out.push_back(0xFF);
        out.push_back(0xD9);
        return out;
    };
    int16_t err = 0;
    Rgb once = load_bytes_rgb(f, &err);
    ASSERT_EQ(err, 0);
    // Repeating a scan stores the same coefficients again, so the picture must not change.
    EXPECT_EQ(load_bytes_rgb(repeated(50), &err), once);  // 54 scans: read
    EXPECT_EQ(err, 0);
    load_bytes_rgb(repeated(200), &err);  // 204 scans: refused
    EXPECT_EQ(err, IMG_ERR_FORMAT);
}

TEST(JpegReader, JfifColoursByDefaultAndTheOldOnesBehindTheSetting) {
    // Pure red, written by cjpeg at the finest quantisation.
    if (!have_program("cjpeg")) GTEST_SKIP() << "cjpeg not installed";
    // Red is the top byte of the pixel value. With a single flat colour, subsampling and block
    // edges cannot disturb the result, only the colour conversion can.
    std::string path = cjpeg_file(picture_of([](int, int) { return 0xFF0000u; }, 16, 16), "-quality 100", "red");
    Rgb jfif = load_rgb(path);
    ASSERT_EQ(jfif.width, 16);
    EXPECT_NEAR(jfif.pixels[0], 255, 2);
    EXPECT_NEAR(jfif.pixels[1], 0, 2);
    EXPECT_NEAR(jfif.pixels[2], 0, 2);
    // The old fixed-point coefficients, kept for those who need their colours.
    ColourSetting legacy("legacy");
    Rgb old = load_rgb(path);
    ASSERT_EQ(old.width, 16);
    EXPECT_NEAR(old.pixels[0], 214, 2);
    EXPECT_NEAR(old.pixels[1], 22, 2);
    EXPECT_NEAR(old.pixels[2], 0, 2);
}

TEST(JpegWriter, SegmentsOfAColourFile) {
    QualityScope q(50);
    int16_t img = make_image(37, 19, 24, photo);
    std::vector<uint8_t> f = save_jpeg_bytes(img);
    IMG_DELETE_BITMAP(img);
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[f.size() - 2], 0xFF);
    EXPECT_EQ(f[f.size() - 1], 0xD9);
    std::vector<Segment> s = segments(f);
    std::vector<int> markers;
    for (const Segment& g : s) markers.push_back(g.marker);
    // Start of image, JFIF header, quantisation tables, baseline frame, four Huffman tables and
    // start of scan. The order is checked along with the content.
    EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));
    ASSERT_EQ(s.size(), 9u);
    // JFIF 1.00, dots per inch, 96 x 96, no thumbnail.
    EXPECT_EQ(s[1].data, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 0, 1, 0, 96, 0, 96, 0, 0}));
    EXPECT_EQ(s[2].data.size(), 130u);
    // 8-bit samples, 19 rows, 37 columns, three components. 0x21 gives the first component two
    // samples across for one of each of the others, and it uses table 0 while they share table 1.
    EXPECT_EQ(s[3].data, (std::vector<uint8_t>{8, 0, 19, 0, 37, 3, 1, 0x21, 0, 2, 0x11, 1, 3, 0x11, 1}));
    const uint8_t classes[4] = {0x00, 0x10, 0x01, 0x11};
    const size_t sizes[4] = {29, 179, 29, 179};  // Tables K.3, K.5, K.4, K.6
    // Each segment is one byte of class and number, 16 counts and the values: 1 + 16 + 12 = 29 for
    // the first coefficients and 1 + 16 + 162 = 179 for the rest.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s[4 + size_t(i)].data[0], classes[i]);
        EXPECT_EQ(s[4 + size_t(i)].data.size(), sizes[i]);
    }
    // The first component takes the Huffman tables numbered 0 and the other two those numbered 1;
    // one scan covers coefficients 0 to 63 at full precision.
    EXPECT_EQ(s[8].data, (std::vector<uint8_t>{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
}

TEST(JpegWriter, GrayTableGivesOneComponentAndAnyColourThree) {
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = i * 0x010101u;
    int16_t gray = make_image(21, 10, 8, gray_ramp, table);
    std::vector<uint8_t> f = save_jpeg_bytes(gray);
    IMG_DELETE_BITMAP(gray);
    std::vector<Segment> s = segments(f);
    std::vector<int> markers;
    for (const Segment& g : s) markers.push_back(g.marker);
    // With a single component only the first pair of Huffman tables is written.
    EXPECT_EQ(markers, (std::vector<int>{0xD8, 0xE0, 0xDB, 0xC0, 0xC4, 0xC4, 0xDA}));
    ASSERT_EQ(s.size(), 7u);
    EXPECT_EQ(s[2].data.size(), 130u);  // both tables, always
    EXPECT_EQ(s[3].data, (std::vector<uint8_t>{8, 0, 10, 0, 21, 1, 1, 0x11, 0}));
    EXPECT_EQ(s[6].data, (std::vector<uint8_t>{1, 1, 0x00, 0, 63, 0}));

    // One entry with unequal channels is enough to make the file three components. The picture
    // does use it, at (11, 0).
    table[77] = 0x102030;
    int16_t colour = make_image(21, 10, 8, gray_ramp, table);
    f = save_jpeg_bytes(colour);
    IMG_DELETE_BITMAP(colour);
    s = segments(f);
    ASSERT_GE(s.size(), 4u);
    // Byte 5 of the frame header is the number of components.
    EXPECT_EQ(s[3].data[5], 3);
}

TEST(JpegWriter, CompressionFactorSetsBothTables) {
    struct Case {
        int16_t q;
        int lum00, lum01, chrom00, chrom01, rest;
    };
    // 150 must act as 100 and -5 as 0. A luminance entry is (1 + row + column) * factor + 1, at
    // most 255: at 100 that is 101, 201 and then 255, as 301 does not fit a byte. At 0 every entry
    // is 1.
    for (Case c : {Case{150, 101, 201, 101, 201, 255}, Case{100, 101, 201, 101, 201, 255}, Case{0, 1, 1, 1, 1, 1},
                   Case{-5, 1, 1, 1, 1, 1}}) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(IMGLOW_SET_COMP_QUALITY(c.q), 0);
        int16_t img = make_image(16, 8, 24, photo);
        std::vector<uint8_t> f = save_jpeg_bytes(img);
        IMG_DELETE_BITMAP(img);
        int lum[64], chrom[64];
        ASSERT_TRUE(quant_tables(f, lum, chrom));
        EXPECT_EQ(lum[0], c.lum00);
        EXPECT_EQ(lum[1], c.lum01);
        EXPECT_EQ(lum[8], c.lum01);
        EXPECT_EQ(chrom[0], c.chrom00);
        EXPECT_EQ(chrom[1], c.chrom01);
        EXPECT_EQ(chrom[8], c.chrom01);
        // Places with row + column of 2 or more, where the factor 100 has already reached the
        // limit.
        for (int i : {2, 9, 16, 27, 63}) {
            EXPECT_EQ(lum[i], c.rest);
            EXPECT_EQ(chrom[i], c.rest);
        }
    }
    // The default factor 50: luminance 51 at the top left and 255 from
    // r + c = 5 on; chrominance 255 but for 101 and 201.
    IMGLOW_SET_COMP_QUALITY(50);
    int16_t img = make_image(16, 8, 24, photo);
    std::vector<uint8_t> f = save_jpeg_bytes(img);
    IMG_DELETE_BITMAP(img);
    int lum[64], chrom[64];
    ASSERT_TRUE(quant_tables(f, lum, chrom));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            EXPECT_EQ(lum[r * 8 + c], std::min((1 + r + c) * 50 + 1, 255));
            // Chrominance climbs by 100 a step at factor 50, as it does at 100.
            EXPECT_EQ(chrom[r * 8 + c], std::min((1 + r + c) * 100 + 1, 255));
        }
}

TEST(JpegWriter, TablesStartAsTheAnnexKExamplesAndTheToolSetsThem) {
    // A fresh process: nothing has set a compression factor yet.
    std::string in = temp_path("in.bmp"), out = temp_path("out.jpg"), typed = temp_path("typed.bin");
    int16_t img = make_image(16, 8, 24, photo);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, in.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    // The tool runs as a process of its own. In this one, earlier tests may already have replaced
    // the starting tables.
    ASSERT_EQ(run(std::string(TOOL_PATH) + " convert '" + in + "' '" + out + "'"), 0);
    int lum[64], chrom[64];
    ASSERT_TRUE(quant_tables(read_file(out), lum, chrom));
    EXPECT_EQ(lum[0], 16);
    EXPECT_EQ(lum[1], 11);
    EXPECT_EQ(lum[63], 99);
    EXPECT_EQ(chrom[0], 17);
    EXPECT_EQ(chrom[3], 47);
    EXPECT_EQ(chrom[63], 99);
    // The name ends in .bin, so the format has to come from --type.
    ASSERT_EQ(run(std::string(TOOL_PATH) + " convert --compression 100 --type jpg '" + in + "' '" + typed + "'"), 0);
    ASSERT_TRUE(quant_tables(read_file(typed), lum, chrom));
    EXPECT_EQ(lum[0], 101);
    EXPECT_EQ(chrom[8], 201);
    EXPECT_EQ(lum[63], 255);
}

TEST(JpegWriter, RefusesOneAndFourBitImages) {
    for (int bits : {1, 4}) {
        int16_t img = make_image(8, 8, bits, gray_ramp);
        std::string path = temp_path("refused.jpg");
        EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_JPEG), IMG_ERR_UNSUPPORTED);
        // A refusal must leave no file behind, not even an empty one.
        EXPECT_NE(access(path.c_str(), F_OK), 0);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(JpegWriter, PeersReadOurFilesAsWeDo) {
    struct Size {
        int w, h;
    };
    for (int16_t q : {0, 50}) {
        QualityScope scope(q);
        // One pixel, one pixel past a coding unit of 16 x 8 in both directions, one column past
        // two units, and a size made of whole units.
        for (Size sz : {Size{1, 1}, Size{17, 9}, Size{33, 8}, Size{128, 96}}) {
            SCOPED_TRACE(std::to_string(q) + ": " + std::to_string(sz.w) + "x" + std::to_string(sz.h));
            int16_t img = make_image(sz.w, sz.h, 24, smooth);
            const Rgb original = image_rgb(img);
            std::string path = temp_path("ours.jpg");
            ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_JPEG), 0);
            IMG_DELETE_BITMAP(img);
            int16_t err = 0;
            Rgb ours = load_rgb(path, &err);
            ASSERT_EQ(err, 0);
            if (have_program("djpeg")) {
                Rgb peer = djpeg_rgb(path);
                ASSERT_EQ(peer.width, sz.w);
                EXPECT_EQ(max_difference(ours, peer), 0);
            }
            if (have_program("convert")) {
                // Exact equality again, here with ImageMagick's decode.
                EXPECT_EQ(peer_decode(path), ours);
            }
            const double p = psnr(original, ours);
            // At factor 0 every divisor is 1, so what is lost comes from rounding and the halved
            // chrominance. At 50 the tables are coarse, and the floor only catches a picture that
            // is plainly wrong.
            if (q == 0)
                EXPECT_GT(p, 38.0);
            else
                EXPECT_GT(p, 15.0);
            RecordProperty("psnr_q" + std::to_string(q) + "_" + std::to_string(sz.w) + "x" + std::to_string(sz.h),
                           std::to_string(p));
        }
    }
}

TEST(JpegWriter, GrayLevelsComeFromTheTable) {
    // An inverted gray table: each index is written as its own gray level.
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = (255 - i) * 0x010101u;
    QualityScope q(0);
    // The change falls at x = 8, on a block edge, so each block is flat and its level survives to
    // within 1.
    int16_t img = make_image(
        16, 16, 8, [](int x, int) { return uint32_t(x < 8 ? 0 : 255); }, table);
    std::vector<uint8_t> f = save_jpeg_bytes(img);
    int16_t err = 0;
    Rgb back = load_bytes_rgb(f, &err);
    ASSERT_EQ(err, 0);
    EXPECT_NEAR(back.pixels[0], 255, 1);             // index 0 is white
    EXPECT_NEAR(back.pixels[size_t(15) * 3], 0, 1);  // index 255 is black
    // The old conversion took every gray table for a ramp and wrote index 0 as 1.
    ColourSetting legacy("legacy");
    f = save_jpeg_bytes(img);
    IMG_DELETE_BITMAP(img);
    // The setting is still on, so this file is both written and read under it.
    back = load_bytes_rgb(f, &err);
    ASSERT_EQ(err, 0);
    EXPECT_NEAR(back.pixels[0], 1, 1);
    EXPECT_NEAR(back.pixels[size_t(15) * 3], 255, 1);
}

TEST(JpegWriter, OldForwardConversionDarkensBehindTheSetting) {
    QualityScope q(0);
    int16_t img = make_image(16, 8, 24, [](int, int) { return 0xFFFFFFu; });
    std::vector<uint8_t> jfif = save_jpeg_bytes(img);
    std::vector<uint8_t> old;
    {
        // The inner scope ends the setting before either file is read: both are decoded the same
        // way, and a difference can only come from the writer.
        ColourSetting legacy("legacy");
        old = save_jpeg_bytes(img);
    }
    IMG_DELETE_BITMAP(img);
    int16_t err = 0;
    Rgb a = load_bytes_rgb(jfif, &err);
    ASSERT_EQ(err, 0);
    Rgb b = load_bytes_rgb(old, &err);
    ASSERT_EQ(err, 0);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GE(a.pixels[size_t(c)], 254);
        EXPECT_LE(b.pixels[size_t(c)], 250);  // white comes out as a tinted gray
    }
}

TEST(JpegWriter, MemoryBlocksAndShortWrites) {
    int16_t img = make_image(64, 40, 24, photo);
    HGLOBAL big = GlobalAlloc(GMEM_MOVEABLE, 200000);
    void* p = GlobalLock(big);
    // The call gets a pointer and no size; the room there is comes from the global block itself.
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(img, p, IMG_TYPE_JPEG), 0);
    int16_t back = IMG_DECOMPRESS_BITMAP_MEM(p, 0);
    EXPECT_GE(back, 0);
    EXPECT_EQ(bit_count(back), 24);
    IMG_DELETE_BITMAP(back);
    GlobalUnlock(big);
    GlobalFree(big);
    // A block too small for the file: the write comes up short.
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 300);
    // The headers of a colour file already take 619 bytes, so 300 run out before the first coded
    // pixel.
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(img, GlobalLock(small), IMG_TYPE_JPEG), IMG_ERR_WRITE);
    GlobalUnlock(small);
    GlobalFree(small);
    IMG_DELETE_BITMAP(img);
}

TEST(JpegWriter, OutputBytesStayAsTheyWere) {
    // The md5 of every file below as the writer made it before its rows were
    // handed to libjpeg in blocks: any change of the coded samples shows.
    std::vector<uint32_t> gray(256), inverted(256), colours(256);
    for (uint32_t i = 0; i < 256; ++i) {
        gray[i] = i * 0x010101u;
        inverted[i] = (255 - i) * 0x010101u;
        // 37 and 91 are odd, so over the 256 entries each channel takes every value once, in a
        // different order. Entry 1 is 0x255BFE.
        colours[i] = (i * 37 & 255) << 16 | (i * 91 & 255) << 8 | (255 - i);
    }
    struct Case {
        const char* name;
        int w, h, bits;
        uint32_t (*pixel)(int, int);
        const std::vector<uint32_t>* table;
        int16_t quality;
        bool legacy;
        int crop_x, crop_y, crop_w, crop_h;  // crop_w 0: the whole picture
        const char* md5;
    };
    const Case cases[] = {
        {"photo 37x19", 37, 19, 24, photo, nullptr, 10, false, 0, 0, 0, 0, "62693062cd7ba1ab2601e2fca7232f35"},
        {"photo 37x19 q0", 37, 19, 24, photo, nullptr, 0, false, 0, 0, 0, 0, "7469756a69297e887faf18f0db822c29"},
        {"photo 37x19 q100", 37, 19, 24, photo, nullptr, 100, false, 0, 0, 0, 0, "be10d59afc88819c47bae35889ffc4b4"},
        {"photo 37x19 legacy", 37, 19, 24, photo, nullptr, 10, true, 0, 0, 0, 0, "ebbb336ec7af63e5b655c9138a73736b"},
        {"smooth 1x1", 1, 1, 24, smooth, nullptr, 10, false, 0, 0, 0, 0, "dc36a4fe6ceec3d55e469260e232d1b3"},
        {"smooth 1x1 legacy", 1, 1, 24, smooth, nullptr, 10, true, 0, 0, 0, 0, "d6eeebc60ba74cd2bb3bf516c67eb639"},
        {"smooth 130x41", 130, 41, 24, smooth, nullptr, 50, false, 0, 0, 0, 0, "1bf0cd0e551880ffe38c1db6086f67fe"},
        {"smooth 130x41 legacy", 130, 41, 24, smooth, nullptr, 50, true, 0, 0, 0, 0,
         "ecdd66069fa16beac7fc1df87e0aaee3"},
        {"smooth 130x41 cropped", 130, 41, 24, smooth, nullptr, 10, false, 3, 5, 101, 30,
         "2a59fcd98cc9b3780fe371c344a9d662"},
        {"smooth 130x41 cropped legacy", 130, 41, 24, smooth, nullptr, 10, true, 3, 5, 101, 30,
         "7a3cd49dc247557e486897e41323bdc7"},
        {"gray 21x10", 21, 10, 8, gray_ramp, &gray, 0, false, 0, 0, 0, 0, "44bafc50b3ba9c9ae7e592f55a6da187"},
        {"gray 21x10 legacy", 21, 10, 8, gray_ramp, &gray, 0, true, 0, 0, 0, 0, "3c59afac00c59f75847aca2d06ae8112"},
        {"inverted gray 67x33", 67, 33, 8, gray_ramp, &inverted, 0, false, 0, 0, 0, 0,
         "19b1806013bde401f19da31969a31b6e"},
        {"inverted gray 67x33 legacy", 67, 33, 8, gray_ramp, &inverted, 0, true, 0, 0, 0, 0,
         "130daf44357b318e460f7d0f383b413a"},
        {"palette 67x33", 67, 33, 8, gray_ramp, &colours, 10, false, 0, 0, 0, 0, "9eb0b8f28b9cb7756e8115685dd706b7"},
        {"palette 67x33 legacy", 67, 33, 8, gray_ramp, &colours, 10, true, 0, 0, 0, 0,
         "5ff32add8f5964f4116c1cc1f3e8d849"},
        {"palette 67x33 cropped", 67, 33, 8, gray_ramp, &colours, 50, false, 1, 2, 40, 17,
         "5e02293652af087678e7a98e3b0066f4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QualityScope q(c.quality);
        // Exists only in the legacy cases and is destroyed at the end of the round, so the setting
        // does not reach the next case.
        std::optional<ColourSetting> legacy;
        if (c.legacy) legacy.emplace("legacy");
        int16_t img = make_image(c.w, c.h, c.bits, c.pixel, c.table ? *c.table : std::vector<uint32_t>{});
        // The crop rectangle limits what is saved. The cropped cases start off the block grid and
        // lie wholly inside the picture.
        if (c.crop_w) {
            ASSERT_EQ(IMG_SET_CROPRECT(img, int16_t(c.crop_x), int16_t(c.crop_y), int16_t(c.crop_w), int16_t(c.crop_h)),
                      0);
        }
        std::vector<uint8_t> f = save_jpeg_bytes(img);
        IMG_DELETE_BITMAP(img);
        // A failed save gives an empty vector, which has an md5 as well; stopping here shows the
        // real cause.
        ASSERT_FALSE(f.empty());
        EXPECT_EQ(md5_hex(f), c.md5);
    }
}
