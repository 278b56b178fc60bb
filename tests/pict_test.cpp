// The PICT reader (raster records of version 1 and 2 pictures, with and
// without the 512-byte file header) and the version 2 writer, against the
// test data and ImageMagick.
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

// The pixels of a rectangle of a picture.
Rgb crop(const Rgb& in, int x0, int y0, int w, int h) {
    Rgb out;
    out.width = w;
    out.height = h;
    for (int y = y0; y < y0 + h; ++y)
        out.pixels.insert(out.pixels.end(), in.pixels.begin() + (ptrdiff_t(y) * in.width + x0) * 3,
                          in.pixels.begin() + (ptrdiff_t(y) * in.width + x0 + w) * 3);
    return out;
}

std::vector<uint8_t> pixel(const Rgb& rgb, int x, int y) {
    auto at = rgb.pixels.begin() + (ptrdiff_t(y) * rgb.width + x) * 3;
    return {at, at + 3};
}

// A version 2 picture built in the test, without or with the file header.
struct Pict {
    std::vector<uint8_t> b;
    void u8(unsigned v) { b.push_back(uint8_t(v)); }
    void u16(unsigned v) {
        u8(v >> 8);
        u8(v);
    }
    void u32(uint32_t v) {
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void rect(int top, int left, int bottom, int right) {
        u16(unsigned(top));
        u16(unsigned(left));
        u16(unsigned(bottom));
        u16(unsigned(right));
    }
    void bytes(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void align() {
        if (b.size() & 1) u8(0);
    }
    // The picture size and frame, the version opcode and the version 2 header.
    explicit Pict(int height, int width, bool v2 = true) {
        u16(0);
        rect(0, 0, height, width);
        if (!v2) {
            u8(0x11);
            u8(0x01);
            return;
        }
        u16(0x0011);
        u16(0x02FF);
        u16(0x0C00);
        for (int i = 0; i < 12; ++i) u16(i < 2 ? 0xFFFF : 0);
    }
    // PixMap fields after rowBytes: bounds, version, pack type and size, resolutions, pixel layout.
    void pixmap(int h, int w, unsigned pack, unsigned type, unsigned size, unsigned count, unsigned csize,
                unsigned vres = 72) {
        rect(0, 0, h, w);
        u16(0);
        u16(pack);
        u32(0);
        u32(72u << 16);
        u32(vres << 16);
        u16(type);
        u16(size);
        u16(count);
        u16(csize);
        u32(0);
        u32(0);
        u32(0);
    }
    void color_table(const std::vector<uint32_t>& rgb) {
        u32(0);
        u16(0);
        u16(unsigned(rgb.size() - 1));
        for (size_t i = 0; i < rgb.size(); ++i) {
            u16(unsigned(i));
            u16((rgb[i] >> 16 & 255) * 257);
            u16((rgb[i] >> 8 & 255) * 257);
            u16((rgb[i] & 255) * 257);
        }
    }
    void src_dst_mode(int h, int w) {
        rect(0, 0, h, w);
        rect(0, 0, h, w);
        u16(0);
    }
    std::vector<uint8_t> file() const {
        std::vector<uint8_t> f(512, 0);
        f.insert(f.end(), b.begin(), b.end());
        return f;
    }
};

uint32_t pattern(int x, int y) { return uint32_t(x * 7 + y * 13 + (x * y) % 5); }
uint32_t rgb_pattern(int x, int y) {
    return uint32_t((x * 37) & 255) | uint32_t((y * 53) & 255) << 8 | uint32_t((x ^ y) * 11 & 255) << 16;
}
uint32_t flat_runs(int x, int y) { return uint32_t(x < 150 ? 0x102030 : (y & 1 ? 0xFF0000 : uint32_t(x))); }

}  // namespace

TEST(PictFiles, DirectSixteenBitFileMatchesTheReference) {
    int16_t err = 0;
    Rgb rgb = load_rgb(testdata("pict/gm_input_16.pct"), &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5("pict/gm_input_16.pct"));
}

TEST(PictFiles, BandsOfPackBitsRecordsMatchImageMagick) {
    if (!have_program("convert")) GTEST_SKIP() << "ImageMagick not installed";
    // Six bands of 8-bit records, placed one after another from the top.
    // ImageMagick makes the picture as large as its clip region; the frame
    // and the first record's width cover the top-left part of it.
    int16_t err = 0;
    Rgb ours = load_rgb(testdata("pict/tm_9.pict"), &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(ours.width, 622);
    EXPECT_EQ(ours.height, 437);
    Rgb peer = peer_decode(testdata("pict/tm_9.pict"));
    ASSERT_EQ(md5_hex(peer.pixels), manifest_md5("pict/tm_9.pict"));
    EXPECT_EQ(ours, crop(peer, 0, 0, 622, 437));
}

TEST(PictFiles, RasterPlacedFromTheTopOfTheFrame) {
    if (!have_program("convert")) GTEST_SKIP() << "ImageMagick not installed";
    // One 360 x 178 record drawn at (15, 34) of a 435 x 264 frame: the image
    // is the record's width and the frame's height, the record's rows on top.
    int16_t err = 0;
    Rgb ours = load_rgb(testdata("pict/tm_demo.pict"), &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(ours.width, 360);
    ASSERT_EQ(ours.height, 264);
    Rgb peer = peer_decode(testdata("pict/tm_demo.pict"));
    ASSERT_EQ(md5_hex(peer.pixels), manifest_md5("pict/tm_demo.pict"));
    EXPECT_EQ(crop(ours, 0, 0, 360, 178), crop(peer, 15, 34, 360, 178));
    EXPECT_EQ(pixel(ours, 10, 200), pixel(ours, 359, 263)) << "rows no record reached are blank";
}

TEST(PictFiles, ComponentPlanesOfThirtyTwoBitPixels) {
    // Peers refuse this file; its colour bars are checked by eye and by probe.
    int16_t err = 0;
    Rgb rgb = load_rgb(testdata("pict/tm_mire32.pict"), &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(rgb.width, 64);
    ASSERT_EQ(rgb.height, 64);
    EXPECT_EQ(pixel(rgb, 30, 2), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(pixel(rgb, 30, 9), (std::vector<uint8_t>{0, 255, 0}));
    EXPECT_EQ(pixel(rgb, 30, 16), (std::vector<uint8_t>{0, 0, 255}));
    EXPECT_EQ(pixel(rgb, 2, 23), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(pixel(rgb, 28, 23), (std::vector<uint8_t>{191, 191, 191}));
    EXPECT_EQ(pixel(rgb, 34, 23), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(pixel(rgb, 30, 34), (std::vector<uint8_t>{255, 255, 0}));
    EXPECT_EQ(pixel(rgb, 30, 40), (std::vector<uint8_t>{0, 255, 255}));
    EXPECT_EQ(pixel(rgb, 30, 48), (std::vector<uint8_t>{255, 0, 255}));
}

TEST(PictFiles, VectorOnlyPictureHasNoRasterRecord) {
    int16_t err = 0;
    load_rgb(testdata("pict/tm_7.pict"), &err);
    EXPECT_EQ(err, IMG_ERR_FORMAT);
}

TEST(PictReader, PicturesWithoutTheFileHeaderOpen) {
    std::vector<uint8_t> file = read_file(testdata("pict/gm_input_16.pct"));
    ASSERT_GT(file.size(), 512u);
    std::vector<uint8_t> bare(file.begin() + 512, file.end());
    std::string path = temp_path("bare.pct");
    write_file(path, bare);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(path.c_str()), IMG_TYPE_PICT);
    int16_t err = 0;
    EXPECT_EQ(md5_hex(load_rgb(path, &err).pixels), manifest_md5("pict/gm_input_16.pct"));
    EXPECT_EQ(err, 0);
    // Version 1 too.
    Pict v1(2, 8, false);
    v1.u8(0x90);  // BitsRect: rowBytes 2, bounds, src, dst, mode, two rows unpacked
    v1.u16(2);
    v1.rect(0, 0, 2, 8);
    v1.src_dst_mode(2, 8);
    v1.bytes({0xF0, 0x00, 0x0F, 0x00});
    v1.u8(0xFF);
    path = temp_path("bare1.pct");
    write_file(path, v1.b);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(path.c_str()), IMG_TYPE_PICT);
}

TEST(PictReader, VersionOneBitmapHasWhiteAtEntryZero) {
    Pict v1(2, 8, false);
    v1.u8(0xA0);  // short comment
    v1.u16(5);
    v1.u8(0x90);
    v1.u16(2);
    v1.rect(0, 0, 2, 8);
    v1.src_dst_mode(2, 8);
    v1.bytes({0xF0, 0x00, 0x0F, 0x00});
    v1.u8(0xFF);
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(v1.file(), &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(rgb.width, 8);
    EXPECT_EQ(pixel(rgb, 0, 0), (std::vector<uint8_t>{0, 0, 0})) << "a set bit is black";
    EXPECT_EQ(pixel(rgb, 4, 0), (std::vector<uint8_t>{255, 255, 255}));
    EXPECT_EQ(pixel(rgb, 4, 1), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(PictReader, OpcodesAreSkippedByTheirLengths) {
    Pict p(1, 4);
    p.u16(0x001E);  // DefHilite
    p.u16(0x0001);
    p.u16(10);
    p.rect(0, 0, 1, 4);  // clip region
    p.u16(0x00A1);
    p.u16(100);
    p.u16(3);
    p.bytes({1, 2, 3});
    p.align();  // long comment
    p.u16(0x0004);
    p.u8(1);
    p.align();  // TxFace, one byte
    p.u16(0x0028);
    p.u32(0);
    p.u8(2);
    p.bytes({'h', 'i'});
    p.align();  // LongText
    p.u16(0x0070);
    p.u16(10);
    p.rect(0, 0, 1, 1);  // polygon
    p.u16(0x00D5);
    p.u32(3);
    p.bytes({9, 9, 9});
    p.align();  // reserved, long length
    p.u16(0x0200);
    p.u32(0);  // reserved, 4 bytes
    p.u16(0x8201);
    p.u32(2);
    p.u16(0);  // long length, as QuickTime opcodes are
    p.u16(0x0012);
    p.u16(2);
    p.u32(0);
    p.u32(0);
    p.u16(0);
    p.u16(0);
    p.u16(0);  // dither pattern
    // PackBitsRgn, 2-bit pixmap (becomes 4 bits), rows of fewer than 8 bytes unpacked.
    p.u16(0x0099);
    p.u16(0x8002);
    p.pixmap(1, 4, 0, 0, 2, 1, 2);
    p.color_table({0x000000, 0x112233, 0x445566, 0x778899});
    p.src_dst_mode(1, 4);
    p.u16(10);
    p.rect(0, 0, 1, 4);     // mask region
    p.bytes({0x1B, 0x00});  // pixels 0 1 2 3
    p.u16(0x00FF);
    int16_t image = decompress_bytes(p.file());
    ASSERT_GE(image, 0);
    int16_t w, h, bits;
    IMG_BITMAP_INFO(image, &w, &h, &bits);
    EXPECT_EQ(bits, 4);
    Rgb rgb = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}));
}

TEST(PictReader, DirectPixmapsOfEveryPackType) {
    // Pixels (248, 0, 8) and (0, 128, 255) in each form; 5-bit components
    // give (0, 128, 248) for the second.
    struct Case {
        const char* name;
        unsigned pack, size, count;
        int row_bytes;
        std::vector<uint8_t> rows;
        std::vector<uint8_t> second = {0, 128, 255};
    } cases[] = {
        // 5-5-5 words, PackBits by words: a literal of 4 words.
        {"pack 3", 3, 16, 3, 8, {9, 0x03, 0x7C, 0x01, 0x02, 0x1F, 0x7C, 0x01, 0x02, 0x1F}, {0, 128, 248}},
        // 3 bytes a pixel, no counts.
        {"pack 2", 2, 32, 3, 8, {248, 0, 8, 0, 128, 255}},
        // component planes, PackBits: red red green green blue blue
        {"pack 4", 4, 32, 3, 8, {7, 0x05, 248, 0, 0, 128, 8, 255}},
        // alpha first when there are four components
        {"pack 4 alpha", 4, 32, 4, 8, {9, 0x07, 1, 1, 248, 0, 0, 128, 8, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pict p(1, c.size == 16 ? 4 : 2);
        const int w = c.size == 16 ? 4 : 2;
        p.u16(0x009A);
        p.u32(0xFF);
        p.u16(0x8000 | unsigned(c.row_bytes));
        p.pixmap(1, w, c.pack, 16, c.size, c.count, c.size == 16 ? 5 : 8);
        p.src_dst_mode(1, w);
        p.bytes(c.rows);
        p.align();
        p.u16(0x00FF);
        int16_t err = 0;
        Rgb rgb = decompress_bytes_rgb(p.file(), &err);
        ASSERT_EQ(err, 0);
        EXPECT_EQ(pixel(rgb, 0, 0), (std::vector<uint8_t>{248, 0, 8}));
        EXPECT_EQ(pixel(rgb, 1, 0), c.second);
    }
}

TEST(PictReader, RecordsFollowOneAnotherAndPixmapHeightFollowsItsResolution) {
    // A 36-point frame holds 72 rows of a 144-dpi pixmap: two records of 36 rows.
    Pict p(36, 8);
    for (int band = 0; band < 2; ++band) {
        p.u16(0x0098);
        p.u16(0x8008);
        p.pixmap(36, 8, 0, 0, 8, 1, 8, 144);
        p.color_table({0x000000, 0xFF0000, 0x00FF00});
        p.src_dst_mode(36, 8);
        for (int y = 0; y < 36; ++y) p.bytes({2, 0xF9, uint8_t(band + 1)});  // a run of 8
        p.align();
    }
    p.u16(0x00FF);
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(p.file(), &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(rgb.height, 72);
    EXPECT_EQ(pixel(rgb, 3, 35), (std::vector<uint8_t>{255, 0, 0}));
    EXPECT_EQ(pixel(rgb, 3, 36), (std::vector<uint8_t>{0, 255, 0})) << "the second record's colours: the first's table";
    EXPECT_EQ(pixel(rgb, 7, 71), (std::vector<uint8_t>{0, 255, 0}));
}

TEST(PictReader, DamagedPicturesEndInErrorCodesOrDefinedPictures) {
    // Neither version.
    Pict bad(1, 1);
    bad.b[13] = 0xFE;
    EXPECT_EQ(decompress_bytes(bad.file()), IMG_ERR_FORMAT);
    // A region too small to be one, before any raster.
    Pict rgn(1, 4);
    rgn.u16(0x0001);
    rgn.u16(4);
    EXPECT_EQ(decompress_bytes(rgn.file()), IMG_ERR_FORMAT);
    // Rows whose runs go past the row, and a byte count past the end.
    Pict runs(3, 8);
    runs.u16(0x0098);
    runs.u16(0x8008);
    runs.pixmap(3, 8, 0, 0, 8, 1, 8);
    runs.color_table({0, 0xFFFFFF});
    runs.src_dst_mode(3, 8);
    runs.bytes({4, 0x81, 1, 0x81, 1});  // two runs of 128
    runs.bytes({3, 0x7F, 1, 1});        // a literal of 128 that its count cuts
    runs.bytes({200, 1});               // a count past the end of the data
    int16_t err = 0;
    Rgb rgb = decompress_bytes_rgb(runs.file(), &err);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(rgb.height, 3);
    EXPECT_EQ(pixel(rgb, 7, 0), (std::vector<uint8_t>{255, 255, 255}));
    // A raster of a zero-sized bounds, and an unknown pixel size.
    Pict empty(1, 4);
    empty.u16(0x0098);
    empty.u16(0x8008);
    empty.pixmap(0, 0, 0, 0, 8, 1, 8);
    EXPECT_EQ(decompress_bytes(empty.file()), IMG_ERR_FORMAT);
    Pict odd(1, 4);
    odd.u16(0x0098);
    odd.u16(0x8008);
    odd.pixmap(1, 4, 0, 0, 3, 1, 3);
    EXPECT_EQ(decompress_bytes(odd.file()), IMG_ERR_FORMAT);
    // A first raster whose resolution makes the picture too tall is refused
    // before any row is delivered.
    Pict tall(30000, 4);
    tall.u16(0x0098);
    tall.u16(0x8008);
    tall.pixmap(1, 4, 0, 0, 8, 1, 8, 0x7FFF);
    tall.color_table({0, 0xFFFFFF});
    tall.src_dst_mode(1, 4);
    tall.bytes({2, 0xFD, 1});
    tall.u16(0x00FF);
    EXPECT_EQ(decompress_bytes(tall.file()), IMG_ERR_FORMAT);
}

TEST(PictReader, EveryTruncationEndsCleanly) {
    for (const char* name : {"pict/gm_input_16.pct", "pict/tm_demo.pict", "pict/tm_mire32.pict"}) {
        SCOPED_TRACE(name);
        std::vector<uint8_t> file = read_file(testdata(name));
        ASSERT_FALSE(file.empty());
        const size_t step = file.size() / 150 + 1;
        for (size_t n = 0; n < file.size(); n += step) {
            int16_t r = decompress_bytes(std::vector<uint8_t>(file.begin(), file.begin() + long(n)));
            if (r >= 0) IMG_DELETE_BITMAP(r);
        }
    }
}

TEST(PictReader, GiganticDeclaredSizeIsOutOfMemory) {
    uint64_t old = kernel::memory_limit();
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    Pict p(32000, 4000);
    p.u16(0x009A);
    p.u32(0xFF);
    p.u16(0x8000 | 16000);
    p.pixmap(32000, 4000, 4, 16, 32, 3, 8);
    p.src_dst_mode(32000, 4000);
    EXPECT_EQ(decompress_bytes(p.file()), IMG_ERR_MEMORY);
    kernel::set_memory_limit(old);
}

TEST(PictWriter, RoundTripsHereAndInPeers) {
    const bool im = have_program("convert");
    const bool netpbm = have_program("picttoppm");
    struct Case {
        int bits, width, height;
        uint32_t (*pixel)(int, int);
    } cases[] = {
        {1, 21, 9, pattern},     {1, 3, 2, pattern},       {4, 9, 7, pattern},
        {8, 70, 46, pattern},    {8, 300, 5, pattern},     {24, 1, 3, rgb_pattern},
        {24, 2, 3, rgb_pattern}, {24, 60, 7, rgb_pattern}, {24, 300, 4, flat_runs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.width) + " x " + std::to_string(c.height));
        int16_t image = make_image(c.width, c.height, c.bits, c.pixel,
                                   c.bits == 1 ? std::vector<uint32_t>{0xFFFFFF, 0x000000} : std::vector<uint32_t>{});
        ASSERT_GE(image, 0);
        Rgb want = image_rgb(image);
        std::string path = temp_path("rt.pct");
        ASSERT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), -1), 0);
        IMG_DELETE_BITMAP(image);
        std::vector<uint8_t> f = read_file(path);
        ASSERT_GT(f.size(), 540u);
        EXPECT_EQ(unsigned(f[512] << 8 | f[513]), (f.size() - 512) & 0xFFFF) << "picture size";
        EXPECT_EQ(std::vector<uint8_t>(f.end() - 2, f.end()), (std::vector<uint8_t>{0x00, 0xFF}));
        int16_t err = 0;
        EXPECT_EQ(load_rgb(path, &err), want);
        // ImageMagick reads direct rows shorter than 8 bytes once unpacked
        // as raw data, even where rowBytes says they are packed; it cannot
        // read its own 24-bit pictures 1 or 2 pixels wide either.
        if (im && !(c.bits == 24 && c.width < 3)) {
            EXPECT_EQ(peer_decode(path, "pict"), want);
        }
        if (netpbm) {
            std::string raw;
            ASSERT_EQ(
                run("picttoppm '" + path + "' 2>/dev/null | pnmtopnm -plain 2>/dev/null | convert - -depth 8 rgb:-",
                    &raw),
                0);
            EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.end()), want.pixels);
        }
    }
}

TEST(PictWriter, TooWideForRowBytesIsUnsupported) {
    int16_t image = make_image(4096, 1, 24, rgb_pattern);
    ASSERT_GE(image, 0);
    std::string path = temp_path("wide.pct");
    EXPECT_EQ(IMG_SAVE_BITMAP(image, path.c_str(), IMG_TYPE_PICT), IMG_ERR_UNSUPPORTED);
    IMG_DELETE_BITMAP(image);
}
