// TIFF reader and writers: the test files against reference decodes, the
// photometric and resolution rules, pages, separate planes, tiles, the five
// save types checked by libtiff's tools and ImageMagick, appending pages, and
// hostile files.
#include <sys/resource.h>
#include <sys/stat.h>
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "codec.h"
#include "image_table.h"
#include "kernel.h"
#include "stream.h"
#include "testing.h"
#include "tiff.h"

using namespace testing_support;

namespace {

// A file that cannot be opened yields an empty vector rather than a failure, so callers that index
// into the result first assert that the save which made the file succeeded.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The stream is a temporary, so the file is flushed and closed when the statement ends and can be
// reopened at once. Any earlier content is truncated, which is what lets a test patch a file by
// reading it, changing bytes and writing it back.
void write_bytes(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Loads bytes through the memory stream from a global block (so its length is known).
// A little-endian TIFF built tag by tag: pixel data at 8, then the IFD.
struct TiffMaker {
    // One directory entry in the making: the TIFF type code, the count in elements and the values
    // already in little-endian order. The count is not the byte length: two SHORTs have count 2
    // and four bytes.
    struct Entry {
        uint16_t type;
        uint32_t count;
        std::vector<uint8_t> bytes;
    };
    // The map keeps tags in ascending order, the order TIFF demands of an IFD, whatever order a
    // test sets them in. Setting a tag again replaces its entry, so a test can start from image()
    // and override one value, or erase a tag to leave it out.
    std::map<uint16_t, Entry> tags;
    // Written unchanged right after the 8-byte header. The strip offset of 8 that image() sets
    // holds only as long as nothing is put between the two.
    std::vector<uint8_t> data;

    // Gives the lowest n bytes of v, least significant first, and drops the rest: le(300, 2) is
    // 0x2C, 0x01. Being explicit shifts, it does not depend on the byte order of the machine.
    static std::vector<uint8_t> le(uint64_t v, int n) {
        std::vector<uint8_t> b;
        for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i)));
        return b;
    }
    // Type 3 is SHORT. Nothing checks the tag against its usual type or count, so malformed
    // directories can be built with the same calls, and returning the object lets the calls be
    // chained.
    TiffMaker& shorts(uint16_t tag, const std::vector<uint16_t>& v) {
        Entry e{3, uint32_t(v.size()), {}};
        for (uint16_t x : v)
            for (uint8_t b : le(x, 2)) e.bytes.push_back(b);
        tags[tag] = e;
        return *this;
    }
    // Type 4 is LONG. Each element takes four bytes, so a single value sits inside its directory
    // entry while two or more go to the block behind the IFD.
    TiffMaker& longs(uint16_t tag, const std::vector<uint32_t>& v) {
        Entry e{4, uint32_t(v.size()), {}};
        for (uint32_t x : v)
            for (uint8_t b : le(x, 4)) e.bytes.push_back(b);
        tags[tag] = e;
        return *this;
    }
    // Type 5 is RATIONAL: count 1, but eight bytes, numerator first. It never fits the four-byte
    // value field, so bytes() stores it out of line. The denominator is taken as given, zero
    // included.
    TiffMaker& rational(uint16_t tag, uint32_t num, uint32_t den) {
        Entry e{5, 1, le(num, 4)};
        for (uint8_t b : le(den, 4)) e.bytes.push_back(b);
        tags[tag] = e;
        return *this;
    }
    // Type 2 is ASCII, whose count includes the closing NUL: "A. Painter" has 10 characters and is
    // written with count 11.
    TiffMaker& ascii(uint16_t tag, const std::string& s) {
        Entry e{2, uint32_t(s.size() + 1), std::vector<uint8_t>(s.begin(), s.end())};
        e.bytes.push_back(0);
        tags[tag] = e;
        return *this;
    }
    // The usual tags of one uncompressed strip holding `pixels`.
    static TiffMaker image(uint32_t w, uint32_t h, uint16_t bps, uint16_t spp, uint16_t photometric,
                           std::vector<uint8_t> pixels) {
        // The byte count is taken from the pixels handed in, not worked out from the dimensions. A
        // test can therefore declare a picture of 100000 x 100000 and supply four bytes, and the
        // directory stays consistent about the strip while lying about the size.
        TiffMaker m;
        m.data = std::move(pixels);
        // BitsPerSample is repeated once per sample, so RGB gets 8, 8, 8, which no longer fits in
        // the entry. RowsPerStrip equals the height, which makes the whole picture one strip and
        // matches the single offset and byte count.
        m.longs(256, {w}).longs(257, {h}).shorts(258, std::vector<uint16_t>(spp, bps)).shorts(259, {1});
        m.shorts(262, {photometric}).longs(273, {8}).shorts(277, {spp}).longs(278, {h});
        m.longs(279, {uint32_t(m.data.size())});
        return m;
    }
    // next: the next-IFD offset written after the IFD (0 = last).
    std::vector<uint8_t> bytes(uint32_t next = 0, uint32_t* ifd_at = nullptr) const {
        // The last four header bytes are a placeholder for the IFD offset, filled in once the
        // length of the pixel data is known.
        std::vector<uint8_t> f = {'I', 'I', 42, 0, 0, 0, 0, 0};
        f.insert(f.end(), data.begin(), data.end());
        // TIFF wants an IFD to begin on an even offset. Three bytes of pixels end at 11, so one
        // pad byte moves the IFD to 12; the pad is not counted in StripByteCounts.
        if (f.size() & 1) f.push_back(0);
        const uint32_t ifd = uint32_t(f.size());
        if (ifd_at) *ifd_at = ifd;
        // This copies the integer as the machine holds it, so it gives an Intel-order offset only
        // on a little-endian host, unlike the fields written through le().
        memcpy(&f[4], &ifd, 4);
        // Where the out-of-line values begin: after the two-byte tag count, twelve bytes per entry
        // and the four-byte next offset. With the IFD at 12 and nine tags that is 12 + 2 + 108 + 4
        // = 126.
        uint32_t values = ifd + 2 + 12 * uint32_t(tags.size()) + 4;
        std::vector<uint8_t> block;
        for (uint8_t b : le(tags.size(), 2)) f.push_back(b);
        for (const auto& [tag, e] : tags) {
            for (uint8_t b : le(tag, 2)) f.push_back(b);
            for (uint8_t b : le(e.type, 2)) f.push_back(b);
            for (uint8_t b : le(e.count, 4)) f.push_back(b);
            // A value of up to four bytes is stored in the entry itself, left-justified and
            // zero-filled, as TIFF prescribes. Readers decide by size alone, so writing an offset
            // here would be taken for the value.
            if (e.bytes.size() <= 4) {
                std::vector<uint8_t> v = e.bytes;
                v.resize(4, 0);
                f.insert(f.end(), v.begin(), v.end());
            } else {
                // The offset must be written before the value joins the block, since the block's
                // present size is where the value will land. The pad byte after an odd length
                // keeps the next value on an even offset.
                for (uint8_t b : le(values + block.size(), 4)) f.push_back(b);
                block.insert(block.end(), e.bytes.begin(), e.bytes.end());
                if (block.size() & 1) block.push_back(0);
            }
        }
        for (uint8_t b : le(next, 4)) f.push_back(b);
        f.insert(f.end(), block.begin(), block.end());
        return f;
    }
};

// An 8-bit ramp that wraps at 256: at x = 40, y = 0 the sum 280 becomes 24. It differs along both
// axes, so swapped or shifted rows show up in a comparison.
uint32_t pattern(int x, int y) { return uint32_t((x * 7 + y * 3) & 255); }
// Gives 0 or 1 in cells three pixels wide and two rows high. A width of three does not line up
// with bytes, so runs cross byte borders, and equal row pairs give the two-dimensional fax codes
// something to refer back to.
uint32_t checks(int x, int y) { return uint32_t(((x / 3) + (y / 2)) & 1); }
// Packs three different 8-bit ramps into one value, so that exchanged channels cannot go
// unnoticed: x = 1, y = 2 gives 5, 18 and 3, that is 0x031205.
uint32_t colour(int x, int y) {
    return uint32_t((x * 5) & 255) | uint32_t((y * 9) & 255) << 8 | uint32_t((x ^ y) & 255) << 16;
}

// The buffer holds the 40-byte header and the largest colour table, 256 entries of four bytes: 40
// + 1024 = 1064. The header is copied out with memcpy because a byte array need not be aligned for
// the structure.
BITMAPINFOHEADER header_of(int16_t img) {
    uint8_t buf[1064];
    IMGLOW_GET_BITMAP_HEADER(img, buf);
    BITMAPINFOHEADER h;
    memcpy(&h, buf, sizeof h);
    return h;
}

// Standard error is merged into the text, so when the tool rejects a file its complaint appears in
// the message of the failed check.
std::string tiffdump(const std::string& path) {
    std::string out;
    run("tiffdump '" + path + "' 2>&1", &out);
    return out;
}

// tiffinfo -D reads every page and its data; anything on stderr is a warning.
void expect_libtiff_reads_cleanly(const std::string& path) {
    // The order of the redirections matters: standard error first goes to the captured pipe and
    // only then is standard output discarded. The other way round both would vanish and the
    // warnings could never be seen.
    std::string err;
    int status = run("tiffinfo -D '" + path + "' 2>&1 >/dev/null", &err);
    EXPECT_EQ(status, 0) << path;
    EXPECT_EQ(err, "") << path;
}

// Largest difference of any byte; 256 when the sizes differ.
int max_difference(const Rgb& a, const Rgb& b) {
    // Two bytes differ by at most 255, so 256 cannot be mistaken for a real difference. Leaving
    // early also keeps the loop from indexing past the shorter vector.
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 256;
    int d = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) d = std::max(d, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return d;
}

// Counts every entry but the two directory links, subdirectories included. A directory that cannot
// be opened counts as 0, so a result of 0 means "empty" only where the caller has made the
// directory itself.
int count_files(const std::string& dir) {
    int n = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) ++n;
        closedir(d);
    }
    return n;
}

}  // namespace

// ---- Reading ---------------------------------------------------------------

TEST(TiffFiles, EveryTestFileMatchesTheReferenceDecode) {
    for (const char* name :
         {"tiff/gm_input_palette_256.tiff", "tiff/gm_input_truecolor_08_planar.tiff",
          "tiff/itiff_seq_seq-1c-8b-lzw-20f3db0c.tiff", "tiff/tm_balloons.tif", "tiff/tm_ccitt_group3_1d.tif",
          "tiff/tm_ccitt_group3_2d.tif", "tiff/tm_ccitt_group3_2d_fill.tif", "tiff/tm_ccitt_group4.tif",
          "tiff/tm_contrib_multipage.tif", "tiff/tm_test-single-gray-compression-type-2.tiff",
          "tiff/zig_big-endian_sample-rgb24-single-strip.tiff", "tiff/zig_sample-grayscale8-raw.tiff",
          "tiff/zig_sample-monob-packbits.tiff", "tiff/zig_sample-pal8-lzw.tiff", "tiff/zig_sample-rgb24-lzw.tiff",
          "eps/made-gm_ept-rgb.eps", "eps/pil_illuCS6_preview.eps"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        ASSERT_EQ(err, 0);
        // The digest covers the decoded RGB bytes, so one wrong byte fails the file. The error
        // code is asserted first, so a load that fails is reported as its code instead of as a
        // digest mismatch.
        EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5(name));
    }
}

// Files whose reference decode rounds where this reader takes the high byte
// (16-bit samples, ColorMap entries): equal to the high bytes of the peer's
// 16-bit decode.
TEST(TiffFiles, SixteenBitSamplesAndColorMapsGiveTheirHighBytes) {
    if (!have_program("convert")) GTEST_SKIP();
    for (const char* name : {"tiff/ltn_tiger-minisblack-strip-16.tif", "tiff/ltn_tiger-palette-strip-03.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = testdata(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(path, &err);
        ASSERT_EQ(err, 0);
        std::string raw;
        // The peer writes each sample as two bytes with the high one first, so the even positions
        // of its output are the high bytes. For a sample of 0x12FF this gives 0x12 = 18, where
        // scaling to 8 bits with rounding would give 19.
        ASSERT_EQ(run("convert '" + path + "[0]' -depth 16 -endian MSB rgb:- 2>/dev/null", &raw), 0);
        ASSERT_EQ(raw.size(), rgb.pixels.size() * 2);
        std::vector<uint8_t> high(rgb.pixels.size());
        for (size_t i = 0; i < high.size(); ++i) high[i] = uint8_t(raw[2 * i]);
        EXPECT_EQ(rgb.pixels, high);
    }
}

TEST(TiffFiles, CmykFileIsConvertedByInkAndBlack) {
    if (!have_program("convert")) GTEST_SKIP();
    const std::string path = testdata("tiff/itiff_cmyk-3c-8b.tiff");
    int16_t err = 0;
    Rgb rgb = load_rgb(path, &err);
    ASSERT_EQ(err, 0);
    std::string raw;
    ASSERT_EQ(run("convert '" + path + "' -depth 8 cmyk:- 2>/dev/null", &raw), 0);
    // Four ink bytes stand for each three RGB bytes. Checking this first keeps the loop below
    // within the raw data, as it reads four bytes per step.
    ASSERT_EQ(raw.size(), rgb.pixels.size() / 3 * 4);
    // Each colour is what ink and black together leave of 255, stopping at zero: c = 0, k = 100
    // gives 155, while c = 200, k = 100 sums to 300 and gives 0 instead of wrapping to a light
    // value.
    auto ink = [](int c, int k) { return uint8_t(c + k > 254 ? 0 : 255 - c - k); };
    std::vector<uint8_t> want;
    for (size_t i = 0; i < raw.size(); i += 4) {
        int c = uint8_t(raw[i]), m = uint8_t(raw[i + 1]), y = uint8_t(raw[i + 2]), k = uint8_t(raw[i + 3]);
        want.push_back(ink(c, k));
        want.push_back(ink(m, k));
        want.push_back(ink(y, k));
    }
    EXPECT_EQ(rgb.pixels, want);
}

TEST(TiffReader, CmykPixels) {
    // Three pixels in C, M, Y, K order: no ink is white, full black alone is black, and cyan 200
    // with black 100 exceeds 255 in red only, which gives 0, 155, 155.
    std::vector<uint8_t> px = {0, 0, 0, 0, 0, 0, 0, 255, 200, 0, 0, 100};
    int16_t img = decompress_bytes(TiffMaker::image(3, 1, 8, 4, 5, px).bytes());
    ASSERT_GE(img, 0);
    EXPECT_EQ(image_rgb(img).pixels, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0, 0, 155, 155}));
    IMG_DELETE_BITMAP(img);
}

TEST(TiffReader, FourBitGrayGetsTheGrayRamp) {
    int16_t img = decompress_bytes(TiffMaker::image(4, 1, 4, 1, 1, {0x01, 0xEF}).bytes());
    ASSERT_GE(img, 0);
    uint8_t buf[1064];
    IMGLOW_GET_BITMAP_HEADER(img, buf);
    EXPECT_EQ(reinterpret_cast<BITMAPINFOHEADER*>(buf)->biBitCount, 4);
    // The ramp steps by 16, so the brightest of the sixteen grays is 240 and not 255. The table
    // starts after the 40-byte header, four bytes per entry, and the first byte of each is
    // compared; the pixel check below covers the other channels for indices 0, 1, 14 and 15.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(buf[40 + 4 * i], i * 16) << i;
    EXPECT_EQ(image_rgb(img).pixels, (std::vector<uint8_t>{0, 0, 0, 16, 16, 16, 224, 224, 224, 240, 240, 240}));
    IMG_DELETE_BITMAP(img);
}

TEST(TiffReader, WhiteIsZeroIsInvertedAndBlackIsZeroKept) {
    struct Case {
        uint16_t bps, photometric;
        std::vector<uint8_t> px;
        std::vector<uint8_t> rgb;
    };
    // Samples are packed from the high bit down, so 0x40 is the pixels 0, 1, 0. In the last case
    // the nibbles 0, 15, 8 are inverted to 15, 0, 7 and then go through the ramp of 16 to 240, 0,
    // 112.
    const Case cases[] = {
        {8, 0, {0, 255, 10}, {255, 255, 255, 0, 0, 0, 245, 245, 245}},
        {8, 1, {0, 255, 10}, {0, 0, 0, 255, 255, 255, 10, 10, 10}},
        {1, 0, {0x40}, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {1, 1, {0x40}, {0, 0, 0, 255, 255, 255, 0, 0, 0}},
        {4, 0, {0x0F, 0x80}, {240, 240, 240, 0, 0, 0, 112, 112, 112}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("bps " + std::to_string(c.bps) + " photometric " + std::to_string(c.photometric));
        int16_t img = decompress_bytes(TiffMaker::image(3, 1, c.bps, 1, c.photometric, c.px).bytes());
        ASSERT_GE(img, 0);
        EXPECT_EQ(image_rgb(img).pixels, c.rgb);
        IMG_DELETE_BITMAP(img);
    }
    // No PhotometricInterpretation tag: BlackIsZero.
    TiffMaker m = TiffMaker::image(3, 1, 8, 1, 1, {0, 255, 10});
    m.tags.erase(262);
    int16_t img = decompress_bytes(m.bytes());
    ASSERT_GE(img, 0);
    // Index 3 is the red of the second pixel, whose sample is 255. Had the missing tag been taken
    // as WhiteIsZero, it would be 0.
    EXPECT_EQ(image_rgb(img).pixels[3], 255);
    IMG_DELETE_BITMAP(img);
}

// Fax pages (CCITT compressions) without a PhotometricInterpretation tag
// are WhiteIsZero, as fax readers take them: the page is not a negative.
TEST(TiffReader, FaxPagesWithoutPhotometricAreWhiteIsZero) {
    for (int16_t type : {IMG_TYPE_TIFF_MH, IMG_TYPE_TIFF_G3, IMG_TYPE_TIFF_G4}) {
        SCOPED_TRACE(type);
        // The width is 1728 because the Group 3 writer makes every row that long. With it all
        // three types give back the same size, and one comparison serves them all.
        int16_t img = make_image(1728, 6, 1, checks);
        const Rgb page = image_rgb(img);
        const std::string path = temp_path("fax.tif");
        // Saving onto an existing TIFF can append a page. A file left by the previous type would
        // keep its old first page, and the load below would then check the wrong one.
        unlink(path.c_str());
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), type), 0);
        IMG_DELETE_BITMAP(img);
        // The tag becomes Threshholding (263), which keeps the directory in order.
        std::vector<uint8_t> f = file_bytes(path);
        // The writer's files are in Intel order, so the directory's offset is read from bytes 4 to
        // 7, low byte first. The directory itself is a two-byte count followed by twelve-byte
        // entries, each beginning with its tag.
        const uint32_t ifd = uint32_t(f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24);
        const int n = f[ifd] | f[ifd + 1] << 8;
        bool found = false;
        for (int i = 0; i < n; ++i) {
            uint8_t* e = &f[ifd + 2 + 12 * size_t(i)];
            if ((e[0] | e[1] << 8) == 262) {
                // Only the low byte needs changing, as 262 is 0x0106 and 263 is 0x0107.
                e[0] = 263 & 0xFF;
                found = true;
            }
        }
        ASSERT_TRUE(found);
        int16_t err = 0;
        EXPECT_TRUE(decompress_bytes_rgb(f, &err) == page);
        EXPECT_EQ(err, 0);
    }
}

// The bits past the last pixel of a 1-bit row are zero however the row was
// decoded (CCITT codes, WhiteIsZero inversion), so the same page loaded from
// a file and from memory saves to the same bytes.
TEST(TiffReader, RowPaddingBitsAreClear) {
    struct Case {
        int16_t type;
        bool white_is_zero;
    };
    for (Case c : {Case{IMG_TYPE_TIFF_MH, true}, Case{IMG_TYPE_TIFF_G4, true}, Case{IMG_TYPE_TIFF, false},
                   Case{IMG_TYPE_TIFF, true}}) {
        // The widths leave 7, 7 and 3 unused bits in the last byte of a row: one pixel alone, one
        // pixel past a byte border, and five pixels past one.
        for (int w : {1, 9, 53}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + " width " + std::to_string(w));
            int16_t img = make_image(w, 5, 1, checks);
            const std::string path = temp_path("pad.tif");
            unlink(path.c_str());
            ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), c.type), 0);
            IMG_DELETE_BITMAP(img);
            if (c.type == IMG_TYPE_TIFF && c.white_is_zero) {  // photometric 1 becomes 0
                std::vector<uint8_t> f = file_bytes(path);
                const uint32_t ifd = uint32_t(f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24);
                // The value field starts eight bytes into an entry, hence ifd + 2 + 8 = ifd + 10.
                // Clearing its low byte is enough to turn 1 into 0. The picture becomes its
                // negative, which does not matter here, as only the padding and the equality of
                // two loads are checked.
                for (int i = 0; i < (f[ifd] | f[ifd + 1] << 8); ++i)
                    if ((f[ifd + 2 + 12 * size_t(i)] | f[ifd + 3 + 12 * size_t(i)] << 8) == 262)
                        f[ifd + 10 + 12 * size_t(i)] = 0;
                write_bytes(path, f);
            }
            std::string saved[2];
            for (int from_memory = 0; from_memory < 2; ++from_memory) {
                int16_t back = from_memory ? decompress_bytes(file_bytes(path)) : IMG_DECOMPRESS_BITMAP(path.c_str());
                ASSERT_GE(back, 0);
                int16_t bw, bh, bits;
                // The value returned by the info call is used as the global handle of the
                // picture's DIB, which lets the test look at the stored rows themselves. RGB
                // output would not show the padding bits.
                HGLOBAL dib = HGLOBAL(uint16_t(IMG_BITMAP_INFO(back, &bw, &bh, &bits)));
                // The pixel rows follow the 40-byte header and a colour table of two entries,
                // eight bytes.
                const auto* p = static_cast<const uint8_t*>(GlobalLock(dib)) + 40 + 8;
                // DIB rows are padded to four bytes: 53 pixels give (53 + 31) / 32 * 4 = 8 bytes a
                // row.
                const int rb = (w + 31) / 32 * 4;
                // The last pixel is in byte (w - 1) / 8, and the mask keeps the bits to its right.
                // At width 53 that is byte 6 with mask 0x07, at width 9 it is byte 1 with mask
                // 0x7F.
                for (int y = 0; y < 5; ++y)
                    EXPECT_EQ(p[y * rb + (w - 1) / 8] & (0xFF >> (1 + (w - 1) % 8)), 0) << "row " << y;
                GlobalUnlock(dib);
                const std::string out = temp_path("pad" + std::to_string(from_memory) + ".bmp");
                ASSERT_EQ(IMG_SAVE_BITMAP(back, out.c_str(), IMG_TYPE_BMP), 0);
                IMG_DELETE_BITMAP(back);
                const std::vector<uint8_t> bytes = file_bytes(out);
                saved[from_memory].assign(bytes.begin(), bytes.end());
            }
            // The saved files are compared whole, so stray bits in any row, which a picture
            // comparison would pass over, make the two loads differ.
            EXPECT_EQ(saved[0], saved[1]);
        }
    }
}

// ColorMap components are written x 257: 255 is 65535, 1 is 257.
TEST(TiffWriter, ColorMapComponentsAreScaledBy257) {
    // The two pixels use palette entries 0 and 1. The first colour has a different value in each
    // channel, 255, 128 and 1, so the three parts of the ColorMap cannot be confused.
    int16_t img = make_image(2, 1, 8, [](int x, int) { return uint32_t(x); }, {0xFF8001, 0x000000});
    const std::string path = temp_path("map.tif");
    unlink(path.c_str());
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_TIFF), 0);
    const Rgb before = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    const std::vector<uint8_t> f = file_bytes(path);
    const uint32_t ifd = uint32_t(f[4] | f[5] << 8 | f[6] << 16 | f[7] << 24);
    uint32_t map = 0;
    for (int i = 0; i < (f[ifd] | f[ifd + 1] << 8); ++i) {
        const uint8_t* e = &f[ifd + 2 + 12 * size_t(i)];
        // A ColorMap of 768 SHORTs cannot fit in its entry, so the value field holds the offset of
        // the table.
        if ((e[0] | e[1] << 8) == 320) map = uint32_t(e[8] | e[9] << 8 | e[10] << 16 | e[11] << 24);
    }
    ASSERT_GT(map, 0u);
    // A ColorMap lists all reds, then all greens, then all blues. For an 8-bit picture the three
    // values of entry 0 are therefore at 0, 256 and 512.
    auto value = [&](int i) { return f[map + 2 * size_t(i)] | f[map + 2 * size_t(i) + 1] << 8; };
    EXPECT_EQ(value(0), 65535);        // red of entry 0
    EXPECT_EQ(value(256), 128 * 257);  // green
    EXPECT_EQ(value(512), 257);        // blue
    EXPECT_TRUE(load_rgb(path) == before);
}

TEST(TiffReader, ResolutionInDotsPerInch) {
    struct Case {
        uint16_t unit;
        uint32_t xn, xd, yn, yd;
        LONG x, y;
    };
    // The header fields hold dots per inch despite their names. Unit 3 counts per centimetre, so
    // 100 becomes 100 * 2.54 = 254; with unit 2, 600/2 gives 300 unchanged; 7/2 is cut to 3, and a
    // numerator of zero stays 0.
    for (Case c : {Case{3, 100, 1, 50, 1, 254, 127}, Case{2, 300, 1, 600, 2, 300, 300}, Case{2, 7, 2, 0, 1, 3, 0}}) {
        TiffMaker m = TiffMaker::image(2, 1, 8, 1, 1, {1, 2});
        m.rational(282, c.xn, c.xd).rational(283, c.yn, c.yd).shorts(296, {c.unit});
        int16_t img = decompress_bytes(m.bytes());
        ASSERT_GE(img, 0);
        BITMAPINFOHEADER h = header_of(img);
        EXPECT_EQ(h.biXPelsPerMeter, c.x) << c.xn << "/" << c.xd << " unit " << c.unit;
        EXPECT_EQ(h.biYPelsPerMeter, c.y);
        IMG_DELETE_BITMAP(img);
    }
}

TEST(TiffReader, ArtistAndDateTimeBecomeTheNameAndDateStrings) {
    TiffMaker m = TiffMaker::image(2, 1, 8, 1, 1, {1, 2});
    m.ascii(306, "2024:01:02 03:04:05").ascii(315, "A. Painter");
    int16_t img = decompress_bytes(m.bytes());
    ASSERT_GE(img, 0);
    IMG_DELETE_BITMAP(img);
    char name[200], date[40];
    // The strings are asked for without an image handle and after the image is deleted: they
    // belong to the library as a whole and hold what the latest load or set call left there.
    IMGLOW_GET_BITMAP_NAME(name, date);
    EXPECT_STREQ(name, "A. Painter");
    EXPECT_STREQ(date, "2024:01:02 03:04:05");
    // A longer text is cut to fit its buffer.
    TiffMaker longer = TiffMaker::image(2, 1, 8, 1, 1, {1, 2});
    longer.ascii(306, std::string(100, 'd'));
    img = decompress_bytes(longer.bytes());
    ASSERT_GE(img, 0);
    IMG_DELETE_BITMAP(img);
    IMGLOW_GET_BITMAP_NAME(name, date);
    // Of the 100 characters 39 remain, which with the closing NUL exactly fill the 40 bytes of the
    // caller's date buffer.
    EXPECT_EQ(std::string(date), std::string(39, 'd'));
    // The strings outlive this test, so they are set to a known pair for whatever runs next in the
    // same process.
    IMGLOW_SET_BITMAP_NAME("VELMRN test", "11-24-1992");
}

TEST(TiffReader, PaletteTakesTheColorMapHighBytes) {
    // For 4-bit samples the map has 16 entries per channel, so the greens start at 16 and the
    // blues at 32. The low bytes are filled as well, to show that they are dropped: 0x80FF gives
    // 128 and 0x0102 gives 1.
    std::vector<uint16_t> map(size_t(3) * 16, 0);
    map[1] = 0xFF00;       // red of entry 1
    map[16 + 2] = 0x80FF;  // green of entry 2
    map[32 + 3] = 0x0102;  // blue of entry 3
    TiffMaker m = TiffMaker::image(4, 1, 4, 1, 3, {0x01, 0x23});
    m.shorts(320, map);
    int16_t img = decompress_bytes(m.bytes());
    ASSERT_GE(img, 0);
    EXPECT_EQ(image_rgb(img).pixels, (std::vector<uint8_t>{0, 0, 0, 255, 0, 0, 0, 128, 0, 0, 0, 1}));
    IMG_DELETE_BITMAP(img);
}

TEST(TiffReader, PagesByThePageFormAndBeyondTheLast) {
    const std::string path = testdata("tiff/tm_contrib_multipage.tif");
    Rgb first = load_rgb(path);
    ASSERT_GT(first.width, 0);
    OFSTRUCT of;
    // Pages count from 0, so these three are the whole file. A handle is opened for each load, so
    // no page depends on where an earlier read left the file position.
    for (int16_t page : {0, 1, 2}) {
        HFILE f = OpenFile(path.c_str(), &of, OF_READ);
        int16_t img = IMG_DECOMPRESS_BITMAP_FD(f, 0, page);
        _lclose(f);
        ASSERT_GE(img, 0) << page;
        if (have_program("convert")) {
            std::string raw;
            run("convert '" + path + "[" + std::to_string(page) + "]' -depth 8 rgb:- 2>/dev/null", &raw);
            EXPECT_EQ(image_rgb(img).pixels, std::vector<uint8_t>(raw.begin(), raw.end())) << page;
        }
        IMG_DELETE_BITMAP(img);
    }
    // Page 3 is the first one past the end and 32767 the largest number the parameter can hold.
    // Both give the page error and not the format error, because the chain of directories ends
    // properly.
    for (int16_t page : {3, 5, 32767}) {
        HFILE f = OpenFile(path.c_str(), &of, OF_READ);
        EXPECT_EQ(IMG_DECOMPRESS_BITMAP_FD(f, 0, page), IMG_ERR_PAGE) << page;
        _lclose(f);
    }
}

TEST(TiffReader, OffsetsCountFromTheReadersOffset) {
    std::vector<uint8_t> tiff = TiffMaker::image(2, 1, 8, 1, 1, {7, 9}).bytes();
    // The filler puts the TIFF at offset 100 while its own offsets still count from its first
    // byte. A reader that took them from the start of the file would meet 0xAA bytes instead of
    // the directory and the pixels.
    std::vector<uint8_t> f(100, 0xAA);
    f.insert(f.end(), tiff.begin(), tiff.end());
    const std::string path = temp_path("embedded.bin");
    write_bytes(path, f);
    OFSTRUCT of;
    HFILE h = OpenFile(path.c_str(), &of, OF_READ);
    int16_t img = IMG_DECOMPRESS_BITMAP_FD(h, 100, 0);
    _lclose(h);
    ASSERT_GE(img, 0);
    EXPECT_EQ(image_rgb(img).pixels, (std::vector<uint8_t>{7, 7, 7, 9, 9, 9}));
    IMG_DELETE_BITMAP(img);
}

TEST(TiffReader, HeaderCallbackStopsTheRead) {
    std::vector<uint8_t> f = TiffMaker::image(3, 2, 8, 1, 1, {1, 2, 3, 4, 5, 6}).bytes();
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(f.size()));
    memcpy(GlobalLock(g), f.data(), f.size());
    int rows = 0;
    // A code that the callback chooses must come back unchanged as the result of the call. The row
    // callback counts its calls through the user pointer, and the count must stay 0, since the
    // header is handed over before any row.
    auto header = [](BITMAPINFOHEADER*, void*) -> int16_t { return -100; };
    auto row = [](void*, void* user, int32_t, int32_t) -> int16_t {
        ++*static_cast<int*>(user);
        return 0;
    };
    EXPECT_EQ(IMGLOW_DECOMPRESS_BITMAP_MEM(GlobalLock(g), 0, row, &rows, header), -100);
    EXPECT_EQ(rows, 0);
    // The block was locked twice, once to fill it and once for the call, so it is unlocked twice
    // before it is freed.
    GlobalUnlock(g);
    GlobalUnlock(g);
    GlobalFree(g);
}

TEST(TiffReader, EveryCompressionFillOrderAndTilingReadsTheSamePicture) {
    if (!have_program("tiffcp")) GTEST_SKIP();
    struct Source {
        const char* file;
        std::vector<std::string> variants;
    };
    // Each source is re-encoded losslessly by tiffcp, so every variant must decode to exactly the
    // picture of its source. The options vary compression, predictor (lzw:2), bit order (-f),
    // strip height (-r), tiles (-t), separate planes (-p), BigTIFF (-8) and big-endian order (-B).
    const Source sources[] = {
        {"tiff/zig_sample-monob-packbits.tiff",
         {"-c none", "-c lzw", "-c packbits", "-c g3", "-c g3:2d", "-c g4", "-c g3 -f lsb2msb", "-c g4 -f lsb2msb",
          "-c none -t -w 64 -l 32", "-c g4 -t -w 128 -l 128", "-c lzw -r 7", "-c none -s -r 1", "-8 -c lzw",
          "-B -c packbits"}},
        {"tiff/tm_balloons.tif",
         {"-c lzw:2", "-c packbits", "-c none -p separate", "-c lzw -p separate -r 5", "-c lzw -t -w 48 -l 16",
          "-c none -t -w 64 -l 64 -p separate", "-c lzw:2 -t -w 256 -l 256"}},
        {"tiff/ltn_tiger-minisblack-strip-16.tif", {"-c lzw", "-c none -t -w 16 -l 16"}},
        {"tiff/zig_sample-pal8-lzw.tiff", {"-c none -t -w 32 -l 16", "-c packbits"}},
        {"tiff/itiff_cmyk-3c-8b.tiff", {"-c lzw -p separate", "-c none -p separate -t -w 32 -l 32"}},
    };
    for (const Source& s : sources) {
        // The expected picture comes from this reader too, so the test proves that the paths agree
        // with each other, while the tests against reference decodes prove that the sources
        // themselves are right.
        Rgb want = load_rgb(testdata(s.file));
        ASSERT_GT(want.width, 0) << s.file;
        for (const std::string& v : s.variants) {
            SCOPED_TRACE(std::string(s.file) + " " + v);
            std::string out = temp_path("variant.tif");
            unlink(out.c_str());
            ASSERT_EQ(run("tiffcp " + v + " '" + testdata(s.file) + "' '" + out + "' 2>/dev/null"), 0);
            int16_t err = 0;
            EXPECT_EQ(load_rgb(out, &err), want);
            EXPECT_EQ(err, 0);
        }
    }
}

TEST(TiffReader, SixteenBitRgbGivesTheHighBytes) {
    if (!have_program("convert")) GTEST_SKIP();
    const std::string out = temp_path("rgb16.tif");
    // Widening 8 bits to 16 multiplies by 257, so 0x12 becomes 0x1212 and its high byte is the
    // original sample. The 16-bit file must therefore load exactly like the 8-bit one.
    ASSERT_EQ(run("convert '" + testdata("tiff/zig_sample-rgb24-lzw.tiff") + "' -depth 16 -compress lzw '" + out +
                  "' 2>/dev/null"),
              0);
    int16_t err = 0;
    EXPECT_EQ(load_rgb(out, &err), load_rgb(testdata("tiff/zig_sample-rgb24-lzw.tiff")));
    EXPECT_EQ(err, 0);
}

TEST(TiffReader, SeparatePlanesThroughATemporaryFileThatIsRemoved) {
    const std::string dir = temp_path("tmp");
    mkdir(dir.c_str(), 0700);
    // The old value is copied into a string because the pointer from getenv may not survive the
    // setenv calls that follow.
    const char* old_tmp = getenv("TMPDIR");
    std::string saved = old_tmp ? old_tmp : "";
    setenv("TMPDIR", dir.c_str(), 1);
    const uint64_t old_limit = velmrn::tiff_plane_memory_bytes;
    // With no bytes allowed for planes in memory, even this small picture must go through the
    // temporary file. The checks that follow are EXPECTs, which do not leave the test, so a failed
    // one still reaches the lines that restore the limit and TMPDIR.
    velmrn::tiff_plane_memory_bytes = 0;
    int16_t err = 0;
    Rgb rgb = load_rgb(testdata("tiff/gm_input_truecolor_08_planar.tiff"), &err);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(md5_hex(rgb.pixels), manifest_md5("tiff/gm_input_truecolor_08_planar.tiff"));
    // The directory was made for this test, so a count of 0 after a successful load means that
    // nothing was left behind.
    EXPECT_EQ(count_files(dir), 0) << "the planes' file is gone";
    // No temporary directory to be had: the planes cannot be held.
    setenv("TMPDIR", (dir + "/missing").c_str(), 1);
    load_rgb(testdata("tiff/gm_input_truecolor_08_planar.tiff"), &err);
    EXPECT_EQ(err, IMG_ERR_CREATE);
    // No file "plane.tmp" appears in the current directory either.
    struct stat st;
    EXPECT_NE(stat("plane.tmp", &st), 0);
    velmrn::tiff_plane_memory_bytes = old_limit;
    if (old_tmp)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(EpsReader, PreviewIsReadInPlaceAndMissingPreviewIsUnsupported) {
    std::vector<uint8_t> tiff = TiffMaker::image(2, 2, 8, 1, 1, {10, 20, 30, 40}).bytes();
    // Builds a DOS EPS file: a four-byte signature, six LONGs and a two-byte checksum, 4 + 24 + 2
    // = 30 bytes, then the preview and the PostScript text. The LONGs are offset and length of the
    // PostScript, the metafile and the TIFF, and the checksum 0xFFFF says that there is none.
    auto eps = [&](uint32_t tiff_offset, uint32_t tiff_length, uint8_t first = 0xC5) {
        std::vector<uint8_t> f = {first, 0xD0, 0xD3, 0xC6};
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) f.push_back(uint8_t(v >> (8 * i)));
        };
        put(30 + uint32_t(tiff.size()));
        put(10);
        put(0);
        put(0);
        put(tiff_offset);
        put(tiff_length);
        f.push_back(0xFF);
        f.push_back(0xFF);
        f.insert(f.end(), tiff.begin(), tiff.end());
        const char ps[] = "%!PS-Adob";
        // Ten bytes are copied: nine characters and the closing NUL of the literal, matching the
        // PostScript length of 10 put in the header.
        f.insert(f.end(), ps, ps + 10);
        return f;
    };
    int16_t img = decompress_bytes(eps(30, uint32_t(tiff.size())));
    ASSERT_GE(img, 0);
    EXPECT_EQ(image_rgb(img).pixels, (std::vector<uint8_t>{10, 10, 10, 20, 20, 20, 30, 30, 30, 40, 40, 40}));
    IMG_DELETE_BITMAP(img);
    // A zero in either the offset or the length means that there is no preview, which is reported
    // as unsupported and not as damage.
    EXPECT_EQ(decompress_bytes(eps(0, uint32_t(tiff.size()))), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(decompress_bytes(eps(30, 0)), IMG_ERR_UNSUPPORTED);
    // The whole preview is 126 bytes, with its directory at 12. Limited to 20 bytes the directory
    // is cut off, although the file goes on behind it; the next case has its offset beyond the
    // file altogether.
    EXPECT_EQ(decompress_bytes(eps(30, 20)), IMG_ERR_FORMAT) << "the preview's length bounds it";
    EXPECT_EQ(decompress_bytes(eps(4000, 100)), IMG_ERR_FORMAT);
    // The reader itself checks the signature.
    std::vector<uint8_t> bad = eps(30, uint32_t(tiff.size()), 0xC4);
    // The reader is called directly on the memory stream, without the detection that picks a
    // reader by the first bytes. That is the one way to reach its own signature check with a wrong
    // first byte.
    velmrn::memory_stream_set(bad.data(), bad.size());
    auto header = [](BITMAPINFOHEADER*, void*) -> int16_t { return 1; };
    auto row = [](void*, void*, int32_t, int32_t) -> int16_t { return 0; };
    EXPECT_EQ(velmrn::read_eps(velmrn::kMemoryStream, header, nullptr, row, 0), IMG_ERR_FORMAT);
}

TEST(TiffReader, HostileDirectoriesEndInErrorCodes) {
    const std::vector<uint8_t> px = {1, 2, 3, 4};
    TiffMaker ok = TiffMaker::image(2, 2, 8, 1, 1, px);
    uint32_t ifd = 0;
    // This build serves only to learn where the directory lands. The next offset does not change
    // the layout, so the same position holds when the file is built again with a pointer to
    // itself.
    ok.bytes(0, &ifd);
    // The IFD's next offset pointing at itself: page 0 reads, later pages are refused.
    std::vector<uint8_t> loop = ok.bytes(ifd);
    int16_t img = decompress_bytes(loop);
    EXPECT_GE(img, 0);
    IMG_DELETE_BITMAP(img);
    // A loop is damage, so later pages give the format error and not the page error that a
    // properly ended chain gives.
    EXPECT_EQ(decompress_bytes(loop, 1), IMG_ERR_FORMAT);
    EXPECT_EQ(decompress_bytes(loop, 7), IMG_ERR_FORMAT);
    EXPECT_EQ(decompress_bytes(ok.bytes(0x7FFFFFF0), 1), IMG_ERR_FORMAT) << "next IFD past the end";

    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int16_t want;
    };
    std::vector<Case> cases;
    {
        std::vector<uint8_t> f = ok.bytes();
        // Sets the directory offset to 0xFFF0 = 65520, far beyond a file of 126 bytes.
        f[4] = 0xF0;
        f[5] = 0xFF;
        f[6] = 0;
        f[7] = 0;
        cases.push_back({"first IFD past the end", f, IMG_ERR_FORMAT});
    }
    {
        std::vector<uint8_t> f = ok.bytes();
        // Version 43 announces a BigTIFF, whose header holds the offset size 8 in the two bytes
        // after it. Here those bytes are the classic directory offset, 12, so the header cannot be
        // a valid one of either kind.
        f[2] = 43;
        cases.push_back({"not 42", f, IMG_ERR_FORMAT});
    }
    {
        std::vector<uint8_t> f = ok.bytes();
        memset(&f[4], 0, 4);
        cases.push_back({"no IFD", f, IMG_ERR_FORMAT});
    }
    cases.push_back({"header only", {'I', 'I', 42, 0}, IMG_ERR_FORMAT});
    cases.push_back({"zero width", TiffMaker::image(0, 2, 8, 1, 1, px).bytes(), IMG_ERR_FORMAT});
    // Only four bytes of pixels exist, yet the expected code is the memory error: the size is
    // refused before the lack of data is noticed.
    cases.push_back({"gigantic", TiffMaker::image(0x7FFFFFFF, 0x7FFFFFFF, 8, 1, 1, px).bytes(), IMG_ERR_MEMORY});
    // Variants read through the general sample reader and the RGBA interface.
    cases.push_back({"2 bits", TiffMaker::image(2, 2, 2, 1, 1, px).bytes(), 0});
    cases.push_back({"YCbCr", TiffMaker::image(2, 2, 8, 3, 6, std::vector<uint8_t>(12)).bytes(), 0});
    cases.push_back(
        {"RGB of 2 samples", TiffMaker::image(2, 2, 8, 2, 2, std::vector<uint8_t>(8)).bytes(), IMG_ERR_FORMAT});
    {
        TiffMaker m = TiffMaker::image(2, 2, 8, 1, 1, px);
        m.shorts(259, {34712});  // JPEG 2000, which libtiff does not carry
        cases.push_back({"compression not read", m.bytes(), IMG_ERR_UNSUPPORTED});
    }
    {
        TiffMaker m = TiffMaker::image(2, 2, 8, 1, 1, px);
        m.shorts(259, {7});  // JPEG that is not JPEG
        cases.push_back({"JPEG garbage", m.bytes(), IMG_ERR_FORMAT});
    }
    {
        TiffMaker m = TiffMaker::image(2, 2, 8, 1, 1, px);
        m.longs(279, {4, 4, 4});  // three counts for one offset
        m.longs(278, {1});
        cases.push_back({"strip counts do not match", m.bytes(), IMG_ERR_FORMAT});
    }
    {
        TiffMaker m = TiffMaker::image(2, 2, 8, 1, 1, px);
        m.longs(278, {1});  // two strips declared by the rows, one given
        cases.push_back({"fewer strips than rows need", m.bytes(), IMG_ERR_FORMAT});
    }
    {
        TiffMaker m = TiffMaker::image(2, 2, 8, 1, 1, px);
        m.longs(273, {0x7FFFFF00});
        cases.push_back({"strip past the end", m.bytes(), IMG_ERR_FORMAT});
    }
    {
        TiffMaker m = TiffMaker::image(64, 64, 8, 1, 1, px);
        m.shorts(259, {5});  // LZW that is not LZW
        cases.push_back({"LZW garbage", m.bytes(), IMG_ERR_FORMAT});
    }
    {
        TiffMaker m = TiffMaker::image(16, 16, 8, 1, 1, px);
        m.tags.erase(273);
        m.tags.erase(279);
        // The strip tags are removed first so that the picture is described by tiles alone. One
        // tile of 65536 x 65536 bytes would take 4 GiB for a picture of 16 x 16, so a reader must
        // judge the tile size and not just the picture's.
        m.longs(322, {0x10000}).longs(323, {0x10000}).longs(324, {8}).longs(325, {4});
        cases.push_back({"gigantic tiles", m.bytes(), IMG_ERR_MEMORY});
    }
    // Within the dimensions the library takes, but beyond the memory limit.
    const uint64_t old_limit = kernel::memory_limit();
    // The limit is set 64 MiB above what is in use now, so it does not depend on what earlier
    // tests still hold. The picture would need 10,000,000,000 bytes. The old limit is put back
    // right after the call, before the cases below run.
    kernel::set_memory_limit(kernel::memory_in_use() + (uint64_t(64) << 20));
    EXPECT_EQ(decompress_bytes(TiffMaker::image(100000, 100000, 8, 1, 1, px).bytes()), IMG_ERR_MEMORY);
    kernel::set_memory_limit(old_limit);
    for (const Case& c : cases) {
        int16_t r = decompress_bytes(c.file);
        if (c.want == 0) {
            // A defined picture or an error code, never a crash.
            if (r >= 0) IMG_DELETE_BITMAP(r);
        } else {
            EXPECT_EQ(r, c.want) << c.what;
            // A load that unexpectedly succeeds is still released, so one failed case does not
            // leave a picture behind for the following ones.
            if (r >= 0) IMG_DELETE_BITMAP(r);
        }
    }
}

namespace {

// A chain of `pages` IFDs of one 1 x 1 picture; the last one's next offset
// leads back to IFD `back_to` (-1: the chain ends there).
std::vector<uint8_t> ifd_chain(int pages, int back_to) {
    uint32_t first = 0;
    std::vector<uint8_t> f = TiffMaker::image(1, 1, 8, 1, 1, {7}).bytes(0, &first);
    // The copy can be placed at any offset because it contains no offset into itself, only the
    // shared strip at 8. It is 2 + 9 * 12 + 4 = 118 - 4 = 114 bytes long and ends with the next
    // offset.
    const std::vector<uint8_t> ifd(f.begin() + first, f.end());  // every value fits in its entry
    std::vector<uint32_t> at = {first};
    for (int k = 1; k < pages; ++k) {
        at.push_back(uint32_t(f.size()));
        f.insert(f.end(), ifd.begin(), ifd.end());
    }
    // The links are written once all positions are known, as each directory names the one after
    // it. The next offset is the last four bytes of each copy, hence ifd.size() - 4.
    for (int k = 0; k < pages; ++k) {
        const uint32_t next = k + 1 < pages ? at[size_t(k) + 1] : back_to >= 0 ? at[size_t(back_to)] : 0;
        memcpy(&f[at[size_t(k)] + ifd.size() - 4], &next, 4);
    }
    return f;
}

}  // namespace

// Loops are found however far down the chain they close, and the pages
// before them still count and load.
TEST(TiffReader, LongChainsEndOrLoopAtTheirPage) {
    // The field beyond is the code expected when the first page past the chain is asked for, and
    // cut is the damage mark expected in the file information. A chain that ends properly has the
    // page error and a mark of 0.
    struct Case {
        const char* what;
        int pages, back_to;
        int16_t beyond, cut;
    };
    const Case cases[] = {
        {"ends", 40, -1, IMG_ERR_PAGE, 0},
        {"loops on itself", 1, 0, IMG_ERR_FORMAT, IMG_PAGES_DAMAGED},
        {"loops back to the first", 40, 0, IMG_ERR_FORMAT, IMG_PAGES_DAMAGED},
        {"loops back far down", 40, 30, IMG_ERR_FORMAT, IMG_PAGES_DAMAGED},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> f = ifd_chain(c.pages, c.back_to);
        const std::string path = temp_path("chain.tif");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(f.data()), std::streamsize(f.size()));
        IMG_FILE_INFO info{};
        ASSERT_EQ(IMGLOW_GET_FILE_INFO(path.c_str(), 0, &info), 0) << c.what;
        // Each directory counts once: in a chain of 40 that leads back to number 30 the count is
        // still 40, with the damage told only by the mark.
        EXPECT_EQ(info.pages, c.pages) << c.what;
        EXPECT_EQ(info.pages_cut, c.cut) << c.what;
        const int16_t last = decompress_bytes(f, int16_t(c.pages - 1));
        EXPECT_GE(last, 0) << c.what;
        if (last >= 0) IMG_DELETE_BITMAP(last);
        EXPECT_EQ(decompress_bytes(f, int16_t(c.pages)), c.beyond) << c.what;
    }
}

TEST(TiffReader, MalformedFilesAndTruncationsEndInCodesOrPictures) {
    // Taken before the first load and compared after the last. Every successful load below is
    // deleted, so a higher count at the end can only come from blocks that a load kept.
    size_t blocks = kernel::global_block_count();
    for (const char* name : {"bad/tiff/pil_tiff_wrong_bits_per_sample_3.tiff", "bad/tiff/ser_fuzz-4843377133682688.tif",
                             "bad/tiff/ser_slow-unit-d2b5882a.tiff"}) {
        SCOPED_TRACE(name);
        int16_t err = 0;
        Rgb rgb = load_rgb(testdata(name), &err);
        // For these files either outcome is accepted. What is pinned is that an error code is
        // negative and that a load without an error gives a picture with a width.
        if (err == 0)
            EXPECT_GT(rgb.width, 0);
        else
            EXPECT_LT(err, 0);
    }
    for (const char* name :
         {"tiff/zig_sample-rgb24-lzw.tiff", "tiff/tm_ccitt_group4.tif", "tiff/tm_contrib_multipage.tif",
          "tiff/gm_input_truecolor_08_planar.tiff", "eps/made-gm_ept-rgb.eps"}) {
        std::vector<uint8_t> f = file_bytes(testdata(name));
        // Cuts each file at no more than 97 lengths spread over its size; the added 1 keeps the
        // step from being zero for a tiny file. A file of 970 bytes is cut every 11 bytes. The
        // first cut, at 0, is an empty input.
        const size_t step = f.size() / 97 + 1;
        for (size_t n = 0; n < f.size(); n += step) {
            std::vector<uint8_t> part(f.begin(), f.begin() + long(n));
            int16_t r = decompress_bytes(part);
            if (r >= 0) IMG_DELETE_BITMAP(r);
        }
    }
    EXPECT_EQ(kernel::global_block_count(), blocks) << "failed loads free what they took";
}

// ---- Writing ---------------------------------------------------------------

namespace {

// A save type with a depth it accepts. The tests below show the numbers' meaning in the
// Compression tag: 9 writes LZW (5), and 7, 8 and 10 write the CCITT codes 2, 3 and 4.
struct SaveCase {
    int16_t type;
    int bits;
};

// For 4 bits the ramp is masked to 0..15, so each value is a valid index into the sixteen colours
// that make_picture supplies. Depths other than 1, 4 and 8 are treated as 24-bit colour.
uint32_t picture_for(int x, int y, int bits) {
    switch (bits) {
    case 1:
        return checks(x, y);
    case 4:
        return pattern(x, y) & 15;
    case 8:
        return pattern(x, y);
    default:
        return colour(x, y);
    }
}

// The caller owns the returned image and must delete it. The sixteen colours given for 4 bits are
// all different, so a wrong index always shows as a wrong colour.
int16_t make_picture(int w, int h, int bits) {
    switch (bits) {
    case 1:
        return make_image(w, h, 1, checks);
    case 4:
        return make_image(w, h, 4, [](int x, int y) { return picture_for(x, y, 4); },
                          {0x000000, 0x800000, 0x008000, 0x000080, 0x808000, 0xFF00FF, 0x00FFFF, 0xC0C0C0, 0x808080,
                           0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x102030, 0x405060, 0xFFFFFF});
    case 8:
        return make_image(w, h, 8, pattern);
    default:
        return make_image(w, h, 24, colour);
    }
}

}  // namespace

TEST(TiffWriter, EverySaveTypeIsReadBackByUsLibtiffAndImageMagick) {
    // Type 8 is left out because it changes the width of the picture to 1728, so it cannot equal
    // what was saved; it has a test of its own.
    const SaveCase cases[] = {{0, 1}, {0, 4}, {0, 8}, {0, 24}, {9, 1}, {9, 4}, {9, 8}, {9, 24}, {7, 1}, {10, 1}};
    for (SaveCase c : cases) {
        // One pixel, a width that ends inside a byte, one that ends on a byte border, and a wide
        // row. At 3000 pixels a 24-bit row has 9000 bytes, so an LZW strip of at most 10000 bytes
        // holds a single row.
        for (int w : {1, 13, 64, 3000}) {
            const int h = w == 3000 ? 9 : 11;
            SCOPED_TRACE("type " + std::to_string(c.type) + " bits " + std::to_string(c.bits) + " width " +
                         std::to_string(w));
            int16_t img = make_picture(w, h, c.bits);
            ASSERT_GE(img, 0);
            Rgb before = image_rgb(img);
            std::string path = temp_path("save.tif");
            // The path is used again for every case. Without removing the file a save could
            // append, and the load would compare the first page of an earlier case.
            unlink(path.c_str());
            ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), c.type), 0);
            IMG_DELETE_BITMAP(img);
            int16_t err = 0;
            EXPECT_EQ(load_rgb(path, &err), before);
            EXPECT_EQ(err, 0);
            if (have_program("tiffinfo")) expect_libtiff_reads_cleanly(path);
            // ColorMap entries are colour x 257, so peers read our colours exactly.
            if (have_program("convert")) {
                EXPECT_EQ(max_difference(peer_decode(path), before), 0);
            }
        }
    }
}

TEST(TiffWriter, TagsInOrderWithTheirValues) {
    if (!have_program("tiffdump")) GTEST_SKIP();
    IMGLOW_SET_BITMAP_NAME("Someone", "12-31-1999");
    int16_t img = make_picture(20, 10, 8);
    std::string path = temp_path("tags.tif");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 9), 0);
    IMG_DELETE_BITMAP(img);
    std::vector<uint8_t> f = file_bytes(path);
    ASSERT_GT(f.size(), 8u);
    // The writer puts the directory right behind the header, at 8, so the pixel data follows it.
    // The bytes read next rely on that position.
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 8), (std::vector<uint8_t>{'I', 'I', 42, 0, 8, 0, 0, 0}));
    EXPECT_EQ(f[8] | f[9] << 8, 19);
    static const uint16_t order[] = {254, 256, 257, 258, 259, 262, 266, 273, 274, 277,
                                     278, 279, 282, 283, 284, 296, 306, 315, 320};
    // Entry i starts at 8 + 2 + 12 * i, and its first two bytes are the tag. Ascending order is
    // what TIFF demands of a directory.
    for (int i = 0; i < 19; ++i) EXPECT_EQ(f[10 + 12 * i] | f[11 + 12 * i] << 8, order[i]) << i;
    // The counts of the two strings include the NUL: 10 + 1 for the date and 7 + 1 for the name.
    // The ColorMap has 3 * 256 = 768 values. The resolutions are those written for an image that
    // carries none of its own.
    std::string dump = tiffdump(path);
    for (const char* want :
         {"ImageWidth (256) SHORT (3) 1<20>", "ImageLength (257) SHORT (3) 1<10>", "Compression (259) SHORT (3) 1<5>",
          "Photometric (262) SHORT (3) 1<3>", "FillOrder (266) SHORT (3) 1<1>", "Orientation (274) SHORT (3) 1<1>",
          "SamplesPerPixel (277) SHORT (3) 1<1>", "RowsPerStrip (278) SHORT (3) 1<10>",
          "XResolution (282) RATIONAL (5) 1<71.1111>", "YResolution (283) RATIONAL (5) 1<68.5714>",
          "PlanarConfig (284) SHORT (3) 1<1>", "ResolutionUnit (296) SHORT (3) 1<2>",
          "DateTime (306) ASCII (2) 11<12-31-1999\\0>", "Artist (315) ASCII (2) 8<Someone\\0>",
          "Colormap (320) SHORT (3) 768<"})
        EXPECT_NE(dump.find(want), std::string::npos) << want << "\n" << dump;
    IMGLOW_SET_BITMAP_NAME("VELMRN test", "11-24-1992");
}

TEST(TiffWriter, CcittTypesUsePhotometricZeroAndFillOrder) {
    if (!have_program("tiffdump")) GTEST_SKIP();
    struct Case {
        int16_t type;
        const char* compression;
        const char* fill;
    };
    // The columns are the save type, the Compression value and the FillOrder value. FillOrder 2
    // means that the first pixel's code starts at the lowest bit of a byte, so types 8 and 10 are
    // bit-reversed compared with type 7.
    for (Case c : {Case{7, "1<2>", "1<1>"}, Case{8, "1<3>", "1<2>"}, Case{10, "1<4>", "1<2>"}}) {
        int16_t img = make_picture(30, 5, 1);
        std::string path = temp_path("ccitt.tif");
        unlink(path.c_str());
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), c.type), 0);
        IMG_DELETE_BITMAP(img);
        std::string dump = tiffdump(path);
        EXPECT_NE(dump.find(std::string("Compression (259) SHORT (3) ") + c.compression), std::string::npos) << dump;
        EXPECT_NE(dump.find("Photometric (262) SHORT (3) 1<0>"), std::string::npos) << dump;
        EXPECT_NE(dump.find(std::string("FillOrder (266) SHORT (3) ") + c.fill), std::string::npos) << dump;
    }
}

TEST(TiffWriter, GroupThreeRowsAre1728PixelsWithWhitePaddingAndEols) {
    int16_t img = make_picture(200, 6, 1);
    Rgb before = image_rgb(img);
    std::string path = temp_path("g3.tif");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 8), 0);
    IMG_DELETE_BITMAP(img);
    int16_t err = 0;
    Rgb after = load_rgb(path, &err);
    ASSERT_EQ(err, 0);
    ASSERT_EQ(after.width, 1728);
    ASSERT_EQ(after.height, 6);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 1728; ++x) {
            // The file's rows are 1728 pixels apart and the original's 200, so each side is
            // indexed with its own width. Comparing red is enough, as the picture is black and
            // white; from x = 200 on white is expected.
            const uint8_t* got = &after.pixels[(size_t(y) * 1728 + size_t(x)) * 3];
            uint8_t want = x < 200 ? before.pixels[(size_t(y) * 200 + size_t(x)) * 3] : 255;
            ASSERT_EQ(got[0], want) << x << "," << y;
        }
    if (have_program("tiffinfo")) expect_libtiff_reads_cleanly(path);
    if (have_program("convert")) {
        EXPECT_EQ(peer_decode(path), after);
    }
    // The strip starts with an EOL (eleven 0 bits and a 1), least significant bit first.
    std::vector<uint8_t> f = file_bytes(path);
    uint32_t offset = 0;
    std::string dump = tiffdump(path);
    size_t at = dump.find("StripOffsets (273) LONG (4) 1<");
    ASSERT_NE(at, std::string::npos);
    // The text searched for is 30 characters long, so the number starts right behind its "<";
    // stoul stops at the closing bracket.
    offset = uint32_t(std::stoul(dump.substr(at + 30)));
    ASSERT_LT(offset + 2, f.size());
    // With the lowest bit first, eight of the eleven zeros fill the first byte. The remaining
    // three zeros and the 1 take bits 0 to 3 of the second, which makes its low half 0x08; the
    // high half already belongs to the code that follows.
    EXPECT_EQ(f[offset], 0);
    EXPECT_EQ(f[offset + 1] & 0x0F, 0x08);

    // A wider image is cut at 1728 pixels.
    int16_t wide = make_picture(2000, 3, 1);
    Rgb wide_before = image_rgb(wide);
    ASSERT_EQ(IMG_SAVE_BITMAP(wide, path.c_str(), 8), 0);  // appends a page
    IMG_DELETE_BITMAP(wide);
    OFSTRUCT of;
    HFILE h = OpenFile(path.c_str(), &of, OF_READ);
    int16_t page = IMG_DECOMPRESS_BITMAP_FD(h, 0, 1);
    _lclose(h);
    ASSERT_GE(page, 0);
    Rgb cut = image_rgb(page);
    IMG_DELETE_BITMAP(page);
    ASSERT_EQ(cut.width, 1728);
    // Rows are compared over 1728 pixels only, while the original is stepped by its full 2000, so
    // the test shows that the right edge is dropped and not that the picture is scaled.
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(
            0, memcmp(&cut.pixels[size_t(y) * 1728 * 3], &wide_before.pixels[size_t(y) * 2000 * 3], size_t(1728) * 3));
}

TEST(TiffWriter, LzwStripsHoldAtMostTenThousandBytesAndAtLeastOneRow) {
    if (!have_program("tiffdump")) GTEST_SKIP();
    struct Case {
        int w, h, bits;
        const char* rows_per_strip;
    };
    // A row of 100 colour pixels has 300 bytes, and 10000 / 300 gives 33 rows. A row of 12000
    // bytes is over the limit and still gets a strip of one. At 8 bits 50 pixels would allow far
    // more rows than the picture has, so the value stops at the height of 20.
    for (Case c : {Case{100, 500, 24, "1<33>"}, Case{4000, 3, 24, "1<1>"}, Case{50, 20, 8, "1<20>"}}) {
        int16_t img = make_picture(c.w, c.h, c.bits);
        Rgb before = image_rgb(img);
        std::string path = temp_path("lzw.tif");
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 9), 0);
        IMG_DELETE_BITMAP(img);
        std::string dump = tiffdump(path);
        EXPECT_NE(dump.find(std::string("RowsPerStrip (278) SHORT (3) ") + c.rows_per_strip), std::string::npos)
            << dump;
        int16_t err = 0;
        EXPECT_EQ(load_rgb(path, &err), before);
        if (have_program("tiffinfo")) expect_libtiff_reads_cleanly(path);
    }
}

TEST(TiffWriter, OneBitWhiteBlackTableKeepsThePicture) {
    for (int16_t type : {0, 7, 8, 9, 10}) {
        SCOPED_TRACE(type);
        // The colour table is reversed, with index 0 white. A writer that stored the bits without
        // looking at the table would produce a negative in at least one of the types.
        int16_t img = make_image(40, 4, 1, checks, {0xFFFFFF, 0x000000});
        Rgb before = image_rgb(img);
        std::string path = temp_path("inv.tif");
        unlink(path.c_str());
        ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), type), 0);
        IMG_DELETE_BITMAP(img);
        Rgb after = load_rgb(path);
        // Type 8 widens the rows to 1728, so the width is only bounded from below, and just the
        // first 40 pixels of each row are compared, each side with its own row length. The peer
        // check is skipped for that type for the same reason.
        ASSERT_GE(after.width, 40);
        for (int y = 0; y < 4; ++y)
            EXPECT_EQ(0, memcmp(&after.pixels[size_t(y) * size_t(after.width) * 3], &before.pixels[size_t(y) * 40 * 3],
                                size_t(40) * 3));
        if (have_program("convert") && type != 8) {
            EXPECT_EQ(peer_decode(path), before);
        }
    }
}

TEST(TiffWriter, ResolutionIsCarriedThrough) {
    if (!have_program("tiffdump")) GTEST_SKIP();
    TiffMaker m = TiffMaker::image(2, 1, 8, 1, 1, {1, 2});
    m.rational(282, 300, 1).rational(283, 300, 1).shorts(296, {2});
    int16_t img = decompress_bytes(m.bytes());
    ASSERT_GE(img, 0);
    std::string path = temp_path("dpi.tif");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 0), 0);
    IMG_DELETE_BITMAP(img);
    EXPECT_NE(tiffdump(path).find("XResolution (282) RATIONAL (5) 1<300>"), std::string::npos) << tiffdump(path);
    std::string bmp = temp_path("plain.bmp");
    img = make_picture(3, 3, 8);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, bmp.c_str(), 1), 0);
    IMG_DELETE_BITMAP(img);
    // A picture that has been through this BMP arrives without a usable resolution, so the TIFF
    // made from it gets the writer's default, the same 71.1111 that an image made in memory gets.
    img = IMG_DECOMPRESS_BITMAP(bmp.c_str());
    std::string path2 = temp_path("from-bmp.tif");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path2.c_str(), 0), 0);
    IMG_DELETE_BITMAP(img);
    EXPECT_NE(tiffdump(path2).find("XResolution (282) RATIONAL (5) 1<71.1111>"), std::string::npos);
}

TEST(TiffWriter, SavingTwiceMakesATwoPageFileWithTheFirstSaveFirst) {
    const std::string path = temp_path("two.tif");
    int16_t a = make_picture(17, 9, 24), b = make_picture(30, 5, 1);
    Rgb first = image_rgb(a), second = image_rgb(b);
    // Types 0, 10 and 7 in turn: the first save creates the file and the other two append.
    // Different sizes, depths and compressions on the pages show that each directory describes its
    // own page.
    ASSERT_EQ(IMG_SAVE_BITMAP(a, path.c_str(), 0), 0);
    ASSERT_EQ(IMG_SAVE_BITMAP(b, path.c_str(), 10), 0);
    ASSERT_EQ(IMG_SAVE_BITMAP(b, path.c_str(), 7), 0);
    IMG_DELETE_BITMAP(a);
    IMG_DELETE_BITMAP(b);
    EXPECT_EQ(load_rgb(path), first);
    OFSTRUCT of;
    for (int16_t page : {1, 2}) {
        HFILE f = OpenFile(path.c_str(), &of, OF_READ);
        int16_t img = IMG_DECOMPRESS_BITMAP_FD(f, 0, page);
        _lclose(f);
        ASSERT_GE(img, 0);
        EXPECT_EQ(image_rgb(img), second);
        IMG_DELETE_BITMAP(img);
    }
    HFILE f = OpenFile(path.c_str(), &of, OF_READ);
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP_FD(f, 0, 3), IMG_ERR_PAGE);
    _lclose(f);
    if (have_program("tiffinfo")) {
        expect_libtiff_reads_cleanly(path);
        std::string out;
        run("tiffinfo '" + path + "' 2>/dev/null | grep -c 'TIFF Directory'", &out);
        // One directory is printed for each page, so the line count must be 3, with the newline
        // that grep adds.
        EXPECT_EQ(out, "3\n");
    }
    // LZW always writes a new file.
    int16_t c = make_picture(5, 5, 8);
    // The path still holds three pages at this point. That page 1 is then missing shows that this
    // save replaced the file instead of adding to it.
    ASSERT_EQ(IMG_SAVE_BITMAP(c, path.c_str(), 9), 0);
    IMG_DELETE_BITMAP(c);
    f = OpenFile(path.c_str(), &of, OF_READ);
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP_FD(f, 0, 1), IMG_ERR_PAGE);
    _lclose(f);
}

TEST(TiffWriter, FailedAppendLeavesTheEarlierPagesAsTheyWere) {
    const std::string path = temp_path("keep.tif");
    int16_t a = make_picture(40, 30, 8);
    ASSERT_EQ(IMG_SAVE_BITMAP(a, path.c_str(), 0), 0);
    IMG_DELETE_BITMAP(a);
    const std::vector<uint8_t> before = file_bytes(path);
    // The file may not grow by more than a few hundred bytes: the page's write fails.
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the file size limit raises SIGXFSZ, which would end the process by default.
    // Ignored, it leaves the write to fail with an error that the writer can report.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // The limit counts from the start of the file, so it is the present length plus 300 bytes. The
    // new page has 500 * 400 * 3 = 600000 bytes of pixels, so it fails after some of it may
    // already have been written.
    small.rlim_cur = before.size() + 300;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int16_t big = make_picture(500, 400, 24);
    int16_t r = IMG_SAVE_BITMAP(big, path.c_str(), 0);
    // The limit holds for the whole process, including files the test program itself writes, so it
    // is lifted before anything is checked or reported.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, old_handler);
    IMG_DELETE_BITMAP(big);
    EXPECT_EQ(r, IMG_ERR_WRITE);
    // Comparing the whole file covers its length as well as the old last directory, whose next
    // offset an append has to change to link the new page.
    EXPECT_EQ(file_bytes(path), before);
}

TEST(TiffWriter, AppendOntoABrokenChainIsRefusedAndOtherFilesAreReplaced) {
    const std::string path = temp_path("broken.tif");
    TiffMaker m = TiffMaker::image(2, 1, 8, 1, 1, {1, 2});
    uint32_t ifd = 0;
    m.bytes(0, &ifd);
    // The directory names itself as the next one, so there is no last page to hang a new one on.
    // The save must refuse and leave every byte of the file as it was.
    const std::vector<uint8_t> loop = m.bytes(ifd);
    write_bytes(path, loop);
    int16_t img = make_picture(8, 8, 1);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 0), IMG_ERR_FORMAT);
    EXPECT_EQ(file_bytes(path), loop);

    // A longer file that is not an Intel-order TIFF is replaced whole.
    const std::string other = temp_path("other.tif");
    const std::string fresh = temp_path("fresh.tif");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, fresh.c_str(), 10), 0);
    // The first content is no TIFF at all, the second begins like one in Motorola order. Its
    // length of 4 is given because the literal contains a NUL, at which the string would otherwise
    // end.
    for (std::string content : {std::string(100000, 'x'), std::string("MM\0*", 4) + std::string(50000, '\0')}) {
        write_bytes(other, std::vector<uint8_t>(content.begin(), content.end()));
        ASSERT_EQ(IMG_SAVE_BITMAP(img, other.c_str(), 10), 0);
        // Both old files are longer than the new one. Equality with a file written to an unused
        // path shows that nothing of the old content is left behind the new end.
        EXPECT_EQ(file_bytes(other), file_bytes(fresh));
    }
    IMG_DELETE_BITMAP(img);
}

TEST(TiffWriter, MemoryBlockAlwaysGetsAFreshFile) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100000);
    auto* block = static_cast<uint8_t*>(GlobalLock(g));
    int16_t a = make_picture(9, 4, 8);
    ASSERT_EQ(IMG_SAVE_BITMAP_MEM(a, block, 0), 0);
    // On a file a second save of this type would add a page. In a block it must start afresh,
    // which the page error for page 1 below confirms.
    ASSERT_EQ(IMG_SAVE_BITMAP_MEM(a, block, 0), 0);  // the block begins with "II" now
    Rgb want = image_rgb(a);
    IMG_DELETE_BITMAP(a);
    int16_t img = IMG_DECOMPRESS_BITMAP_MEM(block, 0);
    ASSERT_GE(img, 0);
    EXPECT_EQ(image_rgb(img), want);
    IMG_DELETE_BITMAP(img);
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP_MEM(block, 1), IMG_ERR_PAGE);
    // A block too small for the file: a write error, not an overrun.
    int16_t big = make_picture(300, 300, 24);
    uint8_t hdr[1064];
    IMGLOW_GET_BITMAP_HEADER(big, hdr);
    GlobalUnlock(g);
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 5000);
    // The picture has 270000 bytes of pixels for a block of 5000. Both the compressed and the
    // plain type must stop at the end of the block and report the write error.
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(big, GlobalLock(small), 9), IMG_ERR_WRITE);
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(big, GlobalLock(small), 0), IMG_ERR_WRITE);
    GlobalUnlock(small);
    GlobalUnlock(small);
    GlobalUnlock(small);
    GlobalFree(small);
    IMG_DELETE_BITMAP(big);
    GlobalFree(g);
}

TEST(TiffWriter, CcittTypesRefuseColourImages) {
    for (int16_t type : {7, 8, 10})
        for (int bits : {4, 8, 24}) {
            int16_t img = make_picture(8, 8, bits);
            std::string path = temp_path("refused.tif");
            EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), type), IMG_ERR_UNSUPPORTED);
            struct stat st;
            // The refusal has to come before the file is created, so the path must not exist
            // afterwards, not even as an empty file.
            EXPECT_NE(stat(path.c_str(), &st), 0);
            IMG_DELETE_BITMAP(img);
        }
}

TEST(TiffTool, InfoCountsPagesAndPageOptionReachesThem) {
    const std::string tool = TOOL_PATH;
    std::string out;
    ASSERT_EQ(run("'" + tool + "' info '" + testdata("tiff/tm_contrib_multipage.tif") + "'", &out), 0);
    EXPECT_NE(out.find(", 3 pages"), std::string::npos) << out;
    const std::string bmp = temp_path("page2.bmp");
    // The option counts pages from 0 like the library, so 2 is the last of three pages and 3 must
    // make the tool end with a nonzero status.
    EXPECT_EQ(run("'" + tool + "' convert --page 2 '" + testdata("tiff/tm_contrib_multipage.tif") + "' '" + bmp + "'"),
              0);
    EXPECT_NE(run("'" + tool + "' convert --page 3 '" + testdata("tiff/tm_contrib_multipage.tif") + "' '" + bmp +
                  "' 2>/dev/null"),
              0);
    // The source is a 1-bit picture because the CCITT types accept no other depth. Only a positive
    // width is asked for, since tif-g3 does not keep the original one.
    for (const char* type : {"tif", "tif-lzw", "tif-mh", "tif-g3", "tif-g4"}) {
        const std::string out_tif = temp_path(std::string(type) + ".tif");
        EXPECT_EQ(run("'" + tool + "' convert --type " + type + " '" + testdata("tiff/zig_sample-monob-packbits.tiff") +
                      "' '" + out_tif + "'"),
                  0)
            << type;
        EXPECT_GT(load_rgb(out_tif).width, 0) << type;
    }
}
