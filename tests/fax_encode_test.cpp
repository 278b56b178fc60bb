// The fax encoder against libtiff's own encoder, byte for byte, over a table
// of pictures; and the TIFF writer's fax types, which use it, read back by
// libtiff.
#include <dirent.h>
#include <tiffio.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dib.h"
#include "fax_encode.h"
#include "image_table.h"
#include "testing.h"

using namespace testing_support;
using velmrn::FaxCoding;
using velmrn::FaxEncoder;

namespace {

// A 1-bit picture as the encoder takes it: rows MSB-first, 1 black.
struct Bilevel {
    std::string name;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bits;

    size_t stride() const { return (size_t(width) + 7) / 8; }
    uint8_t* row(int32_t y) { return bits.data() + stride() * size_t(y); }
    const uint8_t* row(int32_t y) const { return bits.data() + stride() * size_t(y); }
    // Pixel 10 is read from byte 1, shifted down by 7 - 2 = 5.
    bool black(int32_t x, int32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
};

using Painter = std::function<bool(int32_t x, int32_t y)>;

// Asks the painter once for each pixel inside the width, row by row from the top. The padding bits
// stay 0.
Bilevel painted(const std::string& name, int32_t width, int32_t height, const Painter& black) {
    Bilevel p{name, width, height, {}};
    p.bits.assign(p.stride() * size_t(height), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (black(x, y)) p.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
    return p;
}

Bilevel inverse(Bilevel p) {
    p.name += " inverted";
    for (uint8_t& b : p.bits) b = uint8_t(~b);  // the padding bits too, which the coders ignore
    return p;
}

// The standard fixes this generator's sequence, so a seed gives the same picture on every
// platform. Whole bytes are filled, so the padding bits are random as well.
Bilevel noise(const std::string& name, int32_t width, int32_t height, uint32_t seed) {
    Bilevel p{name, width, height, {}};
    std::mt19937 random(seed);
    p.bits.resize(p.stride() * size_t(height));
    for (uint8_t& b : p.bits) b = uint8_t(random());
    return p;
}

// Lines of blocky glyphs between margins, like a typed page.
bool text(int32_t x, int32_t y, int32_t width) {
    // Text lines are 40 rows apart with 28 rows of glyph, and cells are 24 pixels apart with 20 of
    // glyph; the rest is blank. The glyph number varies the pattern from cell to cell and line to
    // line.
    const int32_t line = y % 40, cell = x % 24, glyph = x / 24 + 97 * (y / 40);
    if (line >= 28 || cell >= 20 || x < width / 16 || x >= width - width / 16) return false;
    // Dividing by 3 makes blocks of 3 x 3 pixels. At x = 168, y = 0 the cell and line are 0 and
    // the glyph is 7, so 35 % 11 = 2 and the pixel is black.
    return (cell / 3 * 7 + line / 3 * 13 + glyph * 5) % 11 < 4;
}

// Rows of every kind in bands, so that the two-dimensional coding meets each
// kind above each other kind.
Bilevel mixed(int32_t width) {
    // Each band is two rows high, so a kind is coded first under the band before it and then under
    // a row of its own kind. Rows 26 to 29 fall to the default and are white.
    return painted("mixed " + std::to_string(width), width, 30, [width](int32_t x, int32_t y) {
        switch (y / 2) {
        case 0:
            return false;
        case 1:
            return true;
        case 2:
            return ((x + y) & 1) == 1;  // alternating pixels
        case 3:
            return (x / 3 + y) % 2 == 1;  // stripes
        case 4:
            // In row 8 the colour changes at x = 65, 129 and so on, and in row 9 at 64, 128 and so
            // on, so the changes move by one pixel between the two rows.
            return ((x + y % 2 - 1) / 64) % 2 == 1;  // changes at and beside word boundaries
        case 5:
            // Row 10 begins black and row 11 white, so the second row is the first one with its
            // colours swapped.
            return (x / 8) % 2 == (y % 2);  // byte-wide runs
        case 6:
            return x == width - 1 || x == 0;  // the row's edges
        case 7:
        case 8:
        case 9:
        case 10:
            // Tripling y skips through the glyphs faster: rows 14 to 21 sample text rows 42 to 63,
            // which all lie within the inked part of the second text line.
            return text(x, y * 3, width);
        case 11:
            // The casts make the products wrap as unsigned numbers. Testing the top three bits for
            // 0 paints roughly one pixel in eight.
            return (uint32_t(x) * 2654435761u + uint32_t(y) * 40503u) >> 29 == 0;  // sparse dots
        case 12:
            // Row 24 is black from x = 4 up to width - 4 and row 25 from 0 up to width - 5, so
            // both ends of the run shift, by different amounts.
            return x >= y % 5 && x < width - y % 7;
        default:
            return false;
        }
    });
}

// Rows whose runs take every kind of code: each make-up code of both colours,
// and runs past 2623 pixels, which take several 2560-pixel make-up codes.
Bilevel long_runs() {
    const int32_t lengths[] = {63,   64,   65,   127,  128,  1663, 1664, 1727, 1728, 1729, 1791, 1792,
                               2559, 2560, 2561, 2623, 2624, 2625, 5119, 5120, 5183, 5184, 5185, 5999};
    std::vector<int32_t> runs(std::begin(lengths), std::end(lengths));
    // A step of 37 is less than 64, so each span of 64 lengths below 6000 is hit at least once.
    // This adds 163 rows to the 24 listed lengths.
    for (int32_t r = 1; r < 6000; r += 37) runs.push_back(r);
    const auto height = int32_t(runs.size());
    return painted("long runs", 12000, height, [&](int32_t x, int32_t y) {
        const int32_t r = runs[size_t(y)];
        // A white run of r, a black one of r, then white and black runs of
        // 6000 - r.
        const int32_t rest = 6000 - r;
        // The four runs fill the 12000 pixels exactly. For r = 64 they are white to 63, black to
        // 127, white to 6063 and black to 11999.
        if (x < r) return false;
        if (x < 2 * r) return true;
        if (x < 2 * r + rest) return false;
        return x < 2 * r + 2 * rest;
    });
}

std::vector<Bilevel> pictures() {
    std::vector<Bilevel> all;
    std::vector<int32_t> widths;
    for (int32_t w = 1; w <= 70; ++w) widths.push_back(w);
    for (int32_t w : {127, 128, 129, 1727, 1728, 1729, 2480, 4000}) widths.push_back(w);
    for (int32_t w : widths) {
        const std::string at = " " + std::to_string(w);
        all.push_back(painted("white" + at, w, 3, [](int32_t, int32_t) { return false; }));
        all.push_back(painted("black" + at, w, 3, [](int32_t, int32_t) { return true; }));
        all.push_back(painted("alternating" + at, w, 4, [](int32_t x, int32_t y) { return ((x + y) & 1) == 1; }));
        all.push_back(mixed(w));
        all.push_back(noise("noise" + at, w, 8, uint32_t(w)));
    }
    all.push_back(painted("A4 page of text", 2480, 3508, [](int32_t x, int32_t y) { return text(x, y, 2480); }));
    all.push_back(long_runs());
    // The widest row a picture may have, where the worst rows code to the
    // most bytes.
    Bilevel widest = noise("widest", 65535, 6, 7);
    // Row 0 alternates under the white line that coding starts from, row 1 is the same pattern
    // shifted by one pixel, and row 3 alternates under noise. The other rows keep their noise.
    for (int32_t y : {0, 1, 3})
        for (size_t b = 0; b < widest.stride(); ++b) widest.row(y)[b] = y == 1 ? 0x55 : 0xAA;
    all.push_back(widest);
    return all;
}

// The coding and the fill order steer our encoder, the compression and the fill order steer
// libtiff. The fields of one entry have to describe the same format, or the byte comparison means
// nothing.
struct FaxSetup {
    FaxCoding coding;
    uint16_t compression, fill_order;
    const char* name;
};
// As the writer's fax types code their strips.
constexpr FaxSetup kSetups[] = {
    {FaxCoding::mh, COMPRESSION_CCITTRLE, FILLORDER_MSB2LSB, "modified Huffman"},
    {FaxCoding::g3, COMPRESSION_CCITTFAX3, FILLORDER_LSB2MSB, "Group 3"},
    {FaxCoding::g4, COMPRESSION_CCITTFAX4, FILLORDER_LSB2MSB, "Group 4"},
};

// The strip of a one-strip TIFF file.
std::vector<uint8_t> raw_strip(TIFF* t) {
    std::vector<uint8_t> data(size_t(TIFFRawStripSize(t, 0)));
    // A short read is treated as a failure, so an empty result tells the caller that no strip was
    // obtained.
    if (data.empty() || TIFFReadRawStrip(t, 0, data.data(), tmsize_t(data.size())) != tmsize_t(data.size()))
        data.clear();
    return data;
}

// The rows coded by libtiff, as one strip.
std::vector<uint8_t> libtiff_coding(const Bilevel& p, const FaxSetup& s) {
    const std::string path = temp_path("libtiff.tif");
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return {};
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(p.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(p.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(t, TIFFTAG_COMPRESSION, s.compression);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    TIFFSetField(t, TIFFTAG_FILLORDER, s.fill_order);
    // All rows go into one strip, so that the two-dimensional coding refers back across the whole
    // picture, as it does in one run of our encoder.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(p.height));
    if (s.coding == FaxCoding::g3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, uint32_t(0));
    std::vector<uint8_t> row(p.stride());
    for (int32_t y = 0; y < p.height; ++y) {
        memcpy(row.data(), p.row(y), row.size());
        if (TIFFWriteScanline(t, row.data(), uint32_t(y), 0) < 0) {
            TIFFClose(t);
            return {};
        }
    }
    // Closing completes the strip and writes the directory; the file is then opened again to fetch
    // the coded bytes.
    TIFFClose(t);
    t = TIFFOpen(path.c_str(), "r");
    if (!t) return {};
    std::vector<uint8_t> data = raw_strip(t);
    TIFFClose(t);
    unlink(path.c_str());
    return data;
}

// The encoder's sink: user is the vector that our_coding passes in, and true tells the encoder to
// go on.
bool append(void* user, const uint8_t* bytes, uint32_t count) {
    auto& v = *static_cast<std::vector<uint8_t>*>(user);
    v.insert(v.end(), bytes, bytes + count);
    return true;
}

std::vector<uint8_t> our_coding(const Bilevel& p, const FaxSetup& s) {
    std::vector<uint8_t> data;
    FaxEncoder e(s.coding, p.width, s.fill_order == FILLORDER_LSB2MSB, append, &data);
    EXPECT_TRUE(e.ready());
    // These are EXPECT checks because the fatal ASSERT forms can't be used in a function that
    // returns a value.
    for (int32_t y = 0; y < p.height; ++y) EXPECT_TRUE(e.row(p.row(y)));
    EXPECT_TRUE(e.finish());
    // Compared after finish, when the last of the output has reached the sink.
    EXPECT_EQ(e.bytes(), data.size());
    return data;
}

std::string first_difference(const std::vector<uint8_t>& ours, const std::vector<uint8_t>& theirs) {
    // If one coding is the beginning of the other, the loop stops at the shorter length and that
    // position is reported.
    size_t i = 0;
    while (i < ours.size() && i < theirs.size() && ours[i] == theirs[i]) ++i;
    return "first difference at byte " + std::to_string(i) + " of " + std::to_string(ours.size()) + " (libtiff " +
           std::to_string(theirs.size()) + ")";
}

}  // namespace

TEST(FaxEncoder, CodesEveryPictureAsLibtiffDoes) {
    int failures = 0;
    for (const Bilevel& picture : pictures()) {
        for (const Bilevel& p : {picture, inverse(picture)}) {
            for (const FaxSetup& s : kSetups) {
                const std::vector<uint8_t> theirs = libtiff_coding(p, s);
                ASSERT_FALSE(theirs.empty()) << p.name;
                const std::vector<uint8_t> ours = our_coding(p, s);
                // The counter rises only on a mismatch, since && stops before it otherwise. The
                // first ten are described in full; the later ones show up in the total checked at
                // the end.
                if (ours != theirs && ++failures <= 10)
                    ADD_FAILURE() << s.name << ", " << p.name << ": " << first_difference(ours, theirs);
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

// The coder's buffer holds the worst row: rows that change at every pixel,
// under white and under the same row shifted, stay within the bound.
TEST(FaxEncoder, WorstRowsStayWithinTheirBound) {
    for (int32_t width : {1, 2, 3, 9, 64, 65535}) {
        // Row 0 is white, row 1 has black at even x and row 2 at odd x, so row 1 is coded under
        // white and row 2 under its shifted copy.
        const Bilevel p =
            painted("every pixel a change", width, 3, [](int32_t x, int32_t y) { return y > 0 && ((x + y) & 1) == 1; });
        for (const Bilevel& q : {p, inverse(p)})
            for (const FaxSetup& s : kSetups) {
                // Widened to 64 bits before multiplying. The 3 extra bytes hold the 24 bits of the
                // end-of-block code that Group 4 adds once.
                const uint64_t bound = uint64_t(q.height) * FaxEncoder::worst_row_bytes(width) + 3;  // + EOFB
                EXPECT_LE(our_coding(q, s).size(), bound) << s.name << ", " << q.name << ", width " << width;
            }
    }
}

TEST(FaxEncoder, SinkFailureStopsTheCoding) {
    int calls = 0;
    auto refuse = [](void* user, const uint8_t*, uint32_t) {
        ++*static_cast<int*>(user);
        return false;
    };
    const Bilevel p = noise("noise", 4000, 200, 3);  // more than one piece of output
    FaxEncoder e(FaxCoding::g4, p.width, true, refuse, &calls);
    ASSERT_TRUE(e.ready());
    bool ok = true;
    // The refusal may reach us from a row or from finish, depending on when output is first handed
    // over; the check below accepts either.
    for (int32_t y = 0; y < p.height && ok; ++y) ok = e.row(p.row(y));
    EXPECT_FALSE(ok && e.finish());
    EXPECT_FALSE(e.row(p.row(0)));
    EXPECT_FALSE(e.finish());
    // The row and finish calls made after the failure must not reach the sink again. As it
    // accepted nothing, the byte count stays 0.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(e.bytes(), 0u);
    EXPECT_FALSE(FaxEncoder(FaxCoding::mh, 0, false, refuse, &calls).ready());
}

namespace {

// The rows a fax save should store for an image: black where the image has
// the darker of its two colours, cut or padded with white to the file's width.
Bilevel expected_rows(int16_t img, int32_t file_width) {
    velmrn::LockedImage locked(img);
    const BITMAPINFOHEADER& h = locked.header();
    // Colours of equal brightness would give index 1, whatever they are, which is why
    // bilevel_test_files leaves such pictures out.
    const int32_t dark_index = velmrn::luminance(locked.colors()[0]) < velmrn::luminance(locked.colors()[1]) ? 0 : 1;
    return painted("expected", file_width, h.biHeight, [&](int32_t x, int32_t y) {
        if (x >= h.biWidth) return false;
        // Image rows are stored bottom-up: for a height of 300, row 0 of the file is stored row
        // 299.
        const uint8_t* row = locked.stored_row(h.biHeight - 1 - y);
        return int32_t((row[x / 8] >> (7 - x % 8)) & 1) == dark_index;
    });
}

// 1-bit pictures of the test data whose two colours differ in brightness.
std::vector<std::string> bilevel_test_files() {
    std::vector<std::string> files;
    for (const char* dir : {"bmp", "tiff", "pcx", "dcx", "eps", "wpg", "tga", "gif", "pict"}) {
        const std::string root = testdata(dir);
        DIR* d = opendir(root.c_str());
        if (!d) continue;
        while (dirent* e = readdir(d)) {
            if (e->d_type != DT_REG) continue;
            const std::string path = root + "/" + e->d_name;
            const int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
            if (img < 0) continue;
            {
                // The lock lives in its own block so that it is released before the image is
                // deleted. It is tested before its bits and colours are read.
                velmrn::LockedImage locked(img);
                if (locked && locked.bits() == 1 &&
                    velmrn::luminance(locked.colors()[0]) != velmrn::luminance(locked.colors()[1]))
                    files.push_back(path);
            }
            IMG_DELETE_BITMAP(img);
        }
        closedir(d);
    }
    return files;
}

uint32_t checks(int x, int y) { return uint32_t(((x / 3) + (y / 2)) & 1); }
// The width passed to text has to match the 1800 of the image made from it, as the right margin
// depends on it.
uint32_t page(int x, int y) { return text(x, y, 1800) ? 1 : 0; }

}  // namespace

TEST(FaxEncoder, WriterFaxTypesAreLibtiffsCodingAndReadBackByIt) {
    struct Made {
        std::string name;
        int16_t img;
    };
    std::vector<Made> images;
    for (const std::vector<uint32_t>& table : {std::vector<uint32_t>{0x000000, 0xFFFFFF}, {0xFFFFFF, 0x000000}}) {
        const std::string polarity = table[0] == 0 ? " (0 black)" : " (0 white)";
        images.push_back({"checks 37" + polarity, make_image(37, 9, 1, checks, table)});
        images.push_back({"page 1800" + polarity, make_image(1800, 300, 1, page, table)});
    }
    const std::vector<std::string> files = bilevel_test_files();
    // Guards against a missing or unreadable test data directory, which the search skips silently.
    EXPECT_GE(files.size(), 3u) << "the test data's 1-bit pictures";
    // The search deleted each image after checking it, so the files are loaded again here.
    for (const std::string& f : files) images.push_back({f, IMG_DECOMPRESS_BITMAP(f.c_str())});

    const std::pair<int16_t, FaxSetup> types[] = {{7, kSetups[0]}, {8, kSetups[1]}, {10, kSetups[2]}};
    for (const Made& m : images) {
        ASSERT_GE(m.img, 0) << m.name;
        for (const auto& [type, setup] : types) {
            SCOPED_TRACE(m.name + ", type " + std::to_string(type));
            const std::string path = temp_path("fax.tif");
            // Removes the file of the previous round, so that what is read back comes from this
            // save.
            unlink(path.c_str());
            ASSERT_EQ(IMG_SAVE_BITMAP(m.img, path.c_str(), type), 0);
            TIFF* t = TIFFOpen(path.c_str(), "r");
            ASSERT_NE(t, nullptr);
            uint32_t width = 0, height = 0;
            TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
            const std::vector<uint8_t> strip = raw_strip(t);
            // Uses the width found in the file, which need not be the image's own; expected_rows
            // cuts or pads to it.
            const Bilevel want = expected_rows(m.img, int32_t(width));
            ASSERT_EQ(int32_t(height), want.height);
            Bilevel decoded{"decoded", int32_t(width), int32_t(height), {}};
            decoded.bits.resize(decoded.stride() * height);
            for (uint32_t y = 0; y < height; ++y) ASSERT_EQ(TIFFReadScanline(t, decoded.row(int32_t(y)), y, 0), 1);
            TIFFClose(t);
            // Compares pixels, not bytes, so the padding bits at the end of a decoded row don't
            // matter.
            for (int32_t y = 0; y < want.height; ++y)
                for (int32_t x = 0; x < want.width; ++x)
                    ASSERT_EQ(decoded.black(x, y), want.black(x, y)) << "pixel " << x << ", " << y;
            // The strip is compared with a fresh coding of the rows derived from the image, so
            // this covers the coded bytes where the loop above covers their meaning.
            EXPECT_EQ(strip, libtiff_coding(want, setup));
        }
        IMG_DELETE_BITMAP(m.img);
    }
}
