// The BMP reader and writers, against the real files of the test data and
// against ImageMagick.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

uint32_t pattern(int x, int y) { return uint32_t(x * 7 + y * 13 + (x * y) % 5); }
uint32_t rgb_pattern(int x, int y) {
    return uint32_t((x * 37) & 255) | uint32_t((y * 53) & 255) << 8 | uint32_t((x ^ y) * 11 & 255) << 16;
}
uint32_t runs(int x, int y) { return uint32_t((x / 5 + y / 3) % 3 == 0 ? 9 : (x % 7 < 2 ? x : 4)); }

// A BMP file image built in the test: header fields, a table and raw bits.
std::vector<uint8_t> bmp_file(int32_t w, int32_t h, int bits, uint32_t compression,
                              const std::vector<uint8_t>& bits_data, int colors = -1) {
    int n = colors >= 0 ? colors : (bits <= 8 ? 1 << bits : 0);
    std::vector<uint8_t> f(54 + size_t(n) * 4);
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&f[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&f[at], &v, 2); };
    f[0] = 'B';
    f[1] = 'M';
    put32(10, uint32_t(54 + n * 4));
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    put16(26, 1);
    put16(28, uint16_t(bits));
    put32(30, compression);
    put32(46, uint32_t(colors >= 0 ? colors : 0));
    for (int i = 0; i < n; ++i) {
        f[54 + size_t(i) * 4] = uint8_t(i * 3);
        f[55 + size_t(i) * 4] = uint8_t(i * 5);
        f[56 + size_t(i) * 4] = uint8_t(i * 7);
    }
    f.insert(f.end(), bits_data.begin(), bits_data.end());
    put32(2, uint32_t(f.size()));
    return f;
}

}  // namespace

TEST(BmpFiles, EveryTestFileMatchesTheReferenceDecode) {
    // (gm_input_565.bmp is checked against exact channel scaling below: the
    // reference decoder widens 5- and 6-bit channels by bit replication.)
    for (const char* name : {"bmp/gm_input.bmp", "bmp/irs_Info_R8_G8_B8.bmp", "bmp/irs_Info_R8_G8_B8_Top_Down.bmp",
                             "bmp/ljt_vgl_6548_0026a.bmp", "bmp/tm_blauesglas_4.bmp", "bmp/tm_blauesglas_8-rle8.bmp",
                             "bmp/tm_blauesglas_mono.bmp", "bmp/tm_os2_money-256.bmp", "bmp/zig_simple_v4.bmp"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5(name));
    }
}

TEST(BmpFiles, MalformedFilesEndInErrorCodesOrDefinedPictures) {
    for (const char* name : {"bad/bmp/irs_Bad_width.bmp", "bad/bmp/pil_mmap_error.bmp"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        if (err == 0)
            EXPECT_GT(rgb.width, 0);
        else
            EXPECT_LT(err, 0);
    }
}

TEST(BmpRoundTrip, EveryDepthAndBothWritersReadBackIdentically) {
    struct Case {
        int bits;
        int16_t type;
    };
    for (Case c : {Case{1, 1}, Case{4, 1}, Case{8, 1}, Case{24, 1}, Case{4, 12}, Case{8, 12}}) {
        for (int w : {1, 3, 17, 33}) {
            SCOPED_TRACE("bits " + std::to_string(c.bits) + " type " + std::to_string(c.type) + " width " +
                         std::to_string(w));
            int16_t img = make_image(w, 7, c.bits, c.bits == 24 ? rgb_pattern : c.type == 12 ? runs : pattern);
            ASSERT_GE(img, 0);
            Rgb before = image_rgb(img);
            std::string path = temp_path("rt.bmp");
            ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), c.type), 0);
            IMG_DELETE_BITMAP(img);
            int16_t err = 0;
            EXPECT_EQ(load_rgb(path, &err), before);
            EXPECT_EQ(err, 0);
            if (have_program("convert")) {
                EXPECT_EQ(peer_decode(path), before);
            }
        }
    }
}

TEST(BmpWriter, RunLengthStreamIsCodedAsDescribed) {
    // One row 8 pixels: four equal, then three different, then one.
    static const uint8_t row[] = {5, 5, 5, 5, 1, 2, 3, 9};
    int16_t img = make_image(8, 1, 8, [](int x, int) { return uint32_t(row[x]); });
    std::string path = temp_path("rle8.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 12), 0);
    IMG_DELETE_BITMAP(img);
    std::vector<uint8_t> f = read_file(path);
    ASSERT_GT(f.size(), 54u + 1024u);
    uint32_t compression, size_image, file_size;
    memcpy(&compression, &f[30], 4);
    memcpy(&size_image, &f[34], 4);
    memcpy(&file_size, &f[2], 4);
    EXPECT_EQ(compression, 1u);
    EXPECT_EQ(size_image, 12u);  // the coded size, which peers check
    EXPECT_EQ(file_size, f.size());
    std::vector<uint8_t> data(f.begin() + 54 + 1024, f.end());
    EXPECT_EQ(data, (std::vector<uint8_t>{4, 5, 0, 4, 1, 2, 3, 9, 0, 0, 0, 1}));
}

TEST(BmpWriter, RefusesDepthsItDoesNotWrite) {
    for (int bits : {1, 24}) {
        int16_t img = make_image(4, 4, bits, pattern);
        std::string path = temp_path("no.bmp");
        EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 12), IMG_ERR_UNSUPPORTED);
        struct stat st;
        EXPECT_NE(stat(path.c_str(), &st), 0) << "a failed save to a new name leaves no file";
        IMG_DELETE_BITMAP(img);
    }
}

TEST(BmpReader, VariantsOfModernWritersAreRead) {
    // 32-bit BI_RGB (BGRX) and 16-bit 5-5-5 rows, each one row of 2 pixels.
    std::vector<uint8_t> px32 = {10, 20, 30, 0, 200, 100, 50, 0};
    int16_t a = decompress_bytes(bmp_file(2, 1, 32, BI_RGB, px32));
    ASSERT_GE(a, 0);
    EXPECT_EQ(image_rgb(a).pixels, (std::vector<uint8_t>{30, 20, 10, 50, 100, 200}));
    IMG_DELETE_BITMAP(a);
    std::vector<uint8_t> px16 = {0x00, 0x7C, 0x1F, 0x00};  // pure red, pure blue
    int16_t b = decompress_bytes(bmp_file(2, 1, 16, BI_RGB, px16));
    ASSERT_GE(b, 0);
    EXPECT_EQ(image_rgb(b).pixels, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
    IMG_DELETE_BITMAP(b);
    // Top-down: the first row in the file is the top of the picture.
    std::vector<uint8_t> rows = {1, 0, 0, 0, 2, 0, 0, 0};
    int16_t c = decompress_bytes(bmp_file(1, -2, 8, BI_RGB, rows));
    ASSERT_GE(c, 0);
    Rgb rgb = image_rgb(c);
    EXPECT_EQ(rgb.pixels[0], 7);   // index 1: red 7
    EXPECT_EQ(rgb.pixels[3], 14);  // index 2
    IMG_DELETE_BITMAP(c);
}

TEST(BmpReader, ShortColourTableIsNotFilledFromPixelBytes) {
    // biClrUsed 2 on an 8-bit image: entries 2..255 are not in the file.
    std::vector<uint8_t> rows = {1, 0, 0, 0};
    int16_t img = decompress_bytes(bmp_file(1, 1, 8, BI_RGB, rows, 2));
    ASSERT_GE(img, 0);
    uint8_t header[1064];
    IMGLOW_GET_BITMAP_HEADER(img, header);
    EXPECT_EQ(header[40 + 4 + 2], 7);  // entry 1 red from the file
    for (int i = 2; i < 256; ++i) EXPECT_EQ(header[40 + i * 4 + 2], 0) << i;
    IMG_DELETE_BITMAP(img);
}

TEST(BmpReader, HostileInputsEndInCodesOrDefinedRows) {
    // Truncated rows: the rows present are kept, the missing ones are black.
    std::vector<uint8_t> rows(size_t(4) * 3, 0x11);
    std::vector<uint8_t> f = bmp_file(3, 4, 8, BI_RGB, rows);
    f.resize(f.size() - rows.size() + 5);
    int16_t t = decompress_bytes(f);
    ASSERT_GE(t, 0);
    Rgb rgb = image_rgb(t);
    EXPECT_EQ(rgb.pixels[0], 0);                    // top row: never delivered, black
    EXPECT_EQ(rgb.pixels[size_t(3 * 3 * 3)], 119);  // bottom row: read (index 0x11, red 7 x 17)
    IMG_DELETE_BITMAP(t);

    // RLE8: a run past the row's end, a delta past the right and top edges.
    std::vector<uint8_t> rle = {200, 3, 0, 2, 250, 1, 5, 4, 0, 2, 0, 200, 7, 7, 0, 1};
    int16_t r = decompress_bytes(bmp_file(4, 3, 8, BI_RLE8, rle));
    ASSERT_GE(r, 0);
    IMG_DELETE_BITMAP(r);
    // RLE4 absolute run longer than the data.
    std::vector<uint8_t> rle4 = {0, 255, 0x12};
    int16_t r4 = decompress_bytes(bmp_file(5, 2, 4, BI_RLE4, rle4));
    EXPECT_GE(r4, 0);
    if (r4 >= 0) IMG_DELETE_BITMAP(r4);

    // Bad fields: zero width, unknown compression, RLE at the wrong depth.
    EXPECT_EQ(decompress_bytes(bmp_file(0, 3, 8, BI_RGB, rows)), IMG_ERR_FORMAT);
    EXPECT_EQ(decompress_bytes(bmp_file(3, 3, 8, 7, rows)), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(decompress_bytes(bmp_file(3, 3, 4, BI_RLE8, rows)), IMG_ERR_FORMAT);
    EXPECT_EQ(decompress_bytes(bmp_file(3, 3, 3, BI_RGB, rows)), IMG_ERR_UNSUPPORTED);
    std::vector<uint8_t> header_only = bmp_file(3, 3, 8, BI_RGB, {});
    header_only.resize(20);
    EXPECT_EQ(decompress_bytes(header_only), IMG_ERR_FORMAT);
}

TEST(BmpReader, GiganticDeclaredSizeIsOutOfMemory) {
    uint64_t old = kernel::memory_limit();
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    size_t blocks = kernel::global_block_count();
    EXPECT_EQ(decompress_bytes(bmp_file(30000, 30000, 24, BI_RGB, {1, 2, 3})), IMG_ERR_MEMORY);
    EXPECT_EQ(decompress_bytes(bmp_file(0x7FFFFFFF, 0x7FFFFFFF, 24, BI_RGB, {1, 2, 3})), IMG_ERR_MEMORY);
    EXPECT_EQ(kernel::global_block_count(), blocks) << "a failed load frees what it took";
    kernel::set_memory_limit(old);
}

// The table holds dots per inch, as TIFF does; BMP files carry pixels per
// metre. A 96-dpi BMP is a 96-dpi TIFF, a 300-dpi TIFF an 11811-ppm BMP.
TEST(BmpResolution, PixelsPerMetreBecomeDotsPerInchAndBack) {
    struct Case {
        uint32_t ppm;
        int32_t dpi;
    };
    for (Case c : {Case{3780, 96}, Case{11811, 300}, Case{2835, 72}}) {
        SCOPED_TRACE(c.ppm);
        std::vector<uint8_t> f = bmp_file(2, 2, 24, BI_RGB, std::vector<uint8_t>(16, 0));
        memcpy(&f[38], &c.ppm, 4);
        memcpy(&f[42], &c.ppm, 4);
        int16_t img = decompress_bytes(f);
        ASSERT_GE(img, 0);
        BITMAPINFOHEADER h[27];
        IMGLOW_GET_BITMAP_HEADER(img, h);
        EXPECT_EQ(h->biXPelsPerMeter, c.dpi);
        EXPECT_EQ(h->biYPelsPerMeter, c.dpi);

        const std::string tif = temp_path("res.tif"), bmp = temp_path("res.bmp");
        unlink(tif.c_str());
        ASSERT_EQ(IMG_SAVE_BITMAP(img, tif.c_str(), IMG_TYPE_TIFF), 0);
        IMG_DELETE_BITMAP(img);
        std::string info;
        if (have_program("tiffinfo")) {
            run("tiffinfo '" + tif + "'", &info);
            EXPECT_NE(info.find("Resolution: " + std::to_string(c.dpi) + ", " + std::to_string(c.dpi) + " pixels/inch"),
                      std::string::npos)
                << info;
        }
        img = IMG_DECOMPRESS_BITMAP(tif.c_str());
        ASSERT_GE(img, 0);
        ASSERT_EQ(IMG_SAVE_BITMAP(img, bmp.c_str(), IMG_TYPE_BMP), 0);
        // A metafile's bitmap carries pixels per metre too.
        const std::string wmf = temp_path("res.wmf");
        ASSERT_EQ(IMG_SAVE_BITMAP(img, wmf.c_str(), IMG_TYPE_WMF), 0);
        IMG_DELETE_BITMAP(img);
        img = IMG_DECOMPRESS_BITMAP(wmf.c_str());
        ASSERT_GE(img, 0);
        IMGLOW_GET_BITMAP_HEADER(img, h);
        EXPECT_EQ(h->biXPelsPerMeter, c.dpi);
        IMG_DELETE_BITMAP(img);
        std::vector<uint8_t> out = read_file(bmp);
        ASSERT_GE(out.size(), 46u);
        uint32_t x, y;
        memcpy(&x, &out[38], 4);
        memcpy(&y, &out[42], 4);
        EXPECT_EQ(x, c.ppm);
        EXPECT_EQ(y, c.ppm);
    }
}

// RLE4 rows coded as whole bytes carry, on a picture of odd width, one pixel
// past the row's end. It is padding: rows that start with a delta keep
// their skipped pixels blank (index 0), as the same picture stored
// uncompressed shows. (Decoders that write runs into one linear buffer move
// that padding pixel into column 0 of the next row.)
TEST(BmpReader, Rle4DeltasAndRowPaddingKeepEveryRowInPlace) {
    struct Case {
        const char* what;
        std::vector<uint8_t> data;
        std::vector<int> bottom, top;
    };
    const Case cases[] = {
        {"padding pixel past the row's end", {4, 0x12, 0, 0, 0, 2, 1, 0, 2, 0x33, 0, 0, 0, 1}, {1, 2, 1}, {0, 3, 3}},
        {"delta to the row's end, then end of line", {1, 0x50, 0, 2, 2, 0, 0, 0, 3, 0x77, 0, 1}, {5, 0, 0}, {7, 7, 7}},
        {"delta into the next row keeps the column", {1, 0x50, 0, 2, 1, 1, 1, 0x90, 0, 1}, {5, 0, 0}, {0, 0, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int16_t err = 0;
        Rgb rgb = decompress_bytes_rgb(bmp_file(3, 2, 4, BI_RLE4, c.data), &err);
        ASSERT_EQ(err, 0);
        std::vector<int> top, bottom;
        for (int x = 0; x < 3; ++x) {
            top.push_back(rgb.pixels[3 * size_t(x)] / 7);  // red of entry i is 7 i
            bottom.push_back(rgb.pixels[(3 + size_t(x)) * 3] / 7);
        }
        EXPECT_EQ(top, c.top);
        EXPECT_EQ(bottom, c.bottom);
    }

    // A real picture 301 pixels wide coded that way: leading blank pixels
    // skipped with a delta, every row to the end of its last byte.
    const std::vector<uint8_t> file = read_file(testdata("bmp/tm_blauesglas_4.bmp"));
    ASSERT_GT(file.size(), 118u);
    int32_t w, h;
    uint32_t off;
    memcpy(&off, &file[10], 4);
    memcpy(&w, &file[18], 4);
    memcpy(&h, &file[22], 4);
    const size_t rb = (size_t(w) * 4 + 31) / 32 * 4;
    std::vector<uint8_t> rle;
    for (int32_t r = 0; r < h; ++r) {
        const uint8_t* row = &file[off + size_t(r) * rb];
        auto nibble = [&](int x) { return (x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4; };
        const int end = (w + 1) & ~1;  // whole bytes
        int x = 0;
        while (x < w && nibble(x) == 0) ++x;
        if (x > 0 && x < w) rle.insert(rle.end(), {0, 2, uint8_t(x), 0});
        while (x < end) {
            const int n = end - x < 254 ? end - x : 254;
            if (n < 3) {
                rle.insert(rle.end(), {uint8_t(n), uint8_t(nibble(x) << 4 | (n > 1 ? nibble(x + 1) : 0))});
            } else {
                rle.insert(rle.end(), {0, uint8_t(n)});
                const size_t bytes = size_t(n + 1) / 2;
                for (int i = 0; i < n; i += 2)
                    rle.push_back(uint8_t(nibble(x + i) << 4 | (i + 1 < n ? nibble(x + i + 1) : 0)));
                if (bytes & 1) rle.push_back(0);
            }
            x += n;
        }
        rle.insert(rle.end(), {0, 0});
    }
    rle.insert(rle.end(), {0, 1});
    std::vector<uint8_t> coded(file.begin(), file.begin() + off);
    uint32_t compression = BI_RLE4, size = uint32_t(rle.size());
    memcpy(&coded[30], &compression, 4);
    memcpy(&coded[34], &size, 4);
    coded.insert(coded.end(), rle.begin(), rle.end());
    int16_t err = 0;
    EXPECT_TRUE(decompress_bytes_rgb(coded, &err) == load_rgb(testdata("bmp/tm_blauesglas_4.bmp")));
    EXPECT_EQ(err, 0);
}

// Bit-field channels of any width and place are scaled exactly to 0..255,
// v x 255 / max: white is 255 for 4-4-4-4, 3-3-2 and 1-bit masks alike.
TEST(BmpReader, BitFieldChannelsScaleExactlyToFullRange) {
    struct Case {
        int header, bits;
        uint32_t masks[3];
        std::vector<uint32_t> pixels;
        std::vector<uint8_t> rgb;
    };
    const Case cases[] = {
        {40, 16, {0xF00, 0xF0, 0xF}, {0xFFF, 0x888, 0}, {255, 255, 255, 136, 136, 136, 0, 0, 0}},
        {108, 16, {0xF00, 0xF0, 0xF}, {0xFFFF, 0x0123}, {255, 255, 255, 17, 34, 51}},
        {40, 16, {0xE0, 0x1C, 0x3}, {0xFF, 0x49}, {255, 255, 255, 72, 72, 85}},
        {40, 16, {0x4, 0x2, 0x1}, {7, 5}, {255, 255, 255, 255, 0, 255}},
        {56, 16, {0xF800, 0x7E0, 0x1F}, {0xFFFF, 0x18E3}, {255, 255, 255, 24, 28, 24}},
        {40, 32, {0x7C000000, 0x3E0000, 0xF800}, {0x7FFFF800, 0x0C0C1800}, {255, 255, 255, 24, 49, 24}},
        {52, 32, {0x3FF00000, 0xFFC00, 0x3FF}, {0x3FFFFFFF, 0x20080200}, {255, 255, 255, 127, 127, 127}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("header " + std::to_string(c.header) + " red mask " + std::to_string(c.masks[0]));
        const int w = int(c.pixels.size());
        std::vector<uint8_t> rows;
        for (uint32_t p : c.pixels)
            for (int i = 0; i < c.bits / 8; ++i) rows.push_back(uint8_t(p >> (8 * i)));
        rows.resize((rows.size() + 3) & ~size_t(3));
        std::vector<uint8_t> f = bmp_file(w, 1, c.bits, BI_BITFIELDS, {}, 0);
        f.resize(14);
        std::vector<uint8_t> info(size_t(c.header), 0);
        auto put32 = [&](size_t at, uint32_t v) { memcpy(&info[at], &v, 4); };
        put32(0, uint32_t(c.header));
        put32(4, uint32_t(w));
        put32(8, 1);
        info[12] = 1;
        info[14] = uint8_t(c.bits);
        put32(16, BI_BITFIELDS);
        f.insert(f.end(), info.begin(), info.end());
        for (int i = 0; i < 3; ++i) {
            const size_t at = c.header == 40 ? f.size() : 14 + 40 + size_t(i) * 4;
            if (c.header == 40) f.resize(f.size() + 4);
            memcpy(&f[at], &c.masks[i], 4);
        }
        const uint32_t off = uint32_t(f.size());
        memcpy(&f[10], &off, 4);
        f.insert(f.end(), rows.begin(), rows.end());
        int16_t err = 0;
        EXPECT_EQ(decompress_bytes_rgb(f, &err).pixels, c.rgb);
        EXPECT_EQ(err, 0);
    }

    // A real 5-6-5 file, every pixel against the formula.
    const std::vector<uint8_t> file = read_file(testdata("bmp/gm_input_565.bmp"));
    ASSERT_GT(file.size(), 70u);
    uint32_t off, hsize;
    int32_t w, h;
    memcpy(&off, &file[10], 4);
    memcpy(&hsize, &file[14], 4);
    memcpy(&w, &file[18], 4);
    memcpy(&h, &file[22], 4);
    Rgb rgb = load_rgb(testdata("bmp/gm_input_565.bmp"));
    ASSERT_EQ(rgb.width, w);
    const size_t rb = (size_t(w) * 16 + 31) / 32 * 4;
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t at = off + size_t(h - 1 - y) * rb + size_t(x) * 2;
            const uint32_t p = uint32_t(file[at] | file[at + 1] << 8);
            const uint8_t want[3] = {uint8_t((p >> 11) * 255 / 31), uint8_t(((p >> 5) & 63) * 255 / 63),
                                     uint8_t((p & 31) * 255 / 31)};
            if (memcmp(&rgb.pixels[(size_t(y) * size_t(w) + size_t(x)) * 3], want, 3) != 0) ++bad;
        }
    EXPECT_EQ(bad, 0);
}

// 2-bit BMPs (as Windows CE writes them) are read as 4-bit pictures with the
// file's four colours.
TEST(BmpReader, TwoBitPicturesReadAsFourBits) {
    const uint32_t colors[4] = {0x102030, 0xFF0000, 0x00FF00, 0x0000FF};
    const int width = 7, height = 3, rb = 4;
    std::vector<uint8_t> f(14 + 40 + 16 + rb * height, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put(2, uint32_t(f.size()), 4);
    put(10, 14 + 40 + 16, 4);
    put(14, 40, 4);
    put(18, width, 4);
    put(22, height, 4);
    put(26, 1, 2);
    put(28, 2, 2);
    for (int i = 0; i < 4; ++i) put(54 + 4 * size_t(i), colors[i], 4);
    auto index = [](int x, int y) { return (x + 2 * y) & 3; };
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f[70 + size_t((height - 1 - y) * rb + x / 4)] |= uint8_t(index(x, y) << (6 - 2 * (x % 4)));
    int16_t err = 0;
    const int16_t img = decompress_bytes(f);
    ASSERT_GE(img, 0);
    int16_t w, h, bits;
    IMG_BITMAP_INFO(img, &w, &h, &bits);
    EXPECT_EQ(bits, 4);
    Rgb rgb = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = colors[index(x, y)];
            const uint8_t* p = &rgb.pixels[(size_t(y) * size_t(width) + size_t(x)) * 3];
            EXPECT_EQ((uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2], c) << x << "," << y;
        }
    (void)err;
}
