// Decompression bombs and oversized input: the picture-size limit, the check
// of declared against present pixel data, the memory default, and the tool's
// standard input.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kernel.h"
#include "picture_limit.h"
#include "testing.h"
#include "velmrn.h"

using namespace testing_support;

namespace {

// The tests paste this path unquoted into shell command lines, so it has to be a path the shell
// reads as one word.
const std::string kTool = TOOL_PATH;

// Restores the picture-size limit a test changes.
class LimitScope {
public:
    LimitScope() : old_(velmrn::picture_limit()) {}
    ~LimitScope() { velmrn::set_picture_limit(old_); }

private:
    // Taken at construction and put back by the destructor, so the old limit returns even when a
    // failed ASSERT leaves the test early.
    velmrn::PictureLimit old_;
};

// What one load left behind: a negative `result` is an error code, anything else means the picture
// loaded. Its handle is already deleted by then, so callers may test the sign but must not use it.
struct Loaded {
    int16_t result;
    std::string reason;
    uint64_t peak;  // bytes allocated at the highest point of the load
};

Loaded load_measured(const std::string& path) {
    const uint64_t before = kernel::memory_in_use();
    kernel::reset_memory_peak();
    // A braced list is evaluated left to right, so the load runs before its error text is fetched.
    Loaded l{IMG_DECOMPRESS_BITMAP(path.c_str()), IMGLOW_GET_ERROR_TEXT(), 0};
    // Blocks that were live before the load are subtracted, leaving only what the load added. The
    // picture is deleted after this reading, so memory from one case does not pile up into the
    // next.
    l.peak = kernel::memory_peak() - before;
    if (l.result >= 0) IMG_DELETE_BITMAP(l.result);
    return l;
}

TEST(Bombs, ReproducersEndInAMemoryErrorThatNamesTheLimit) {
    for (const char* name : {"repro/bmp-bomb-70B.bmp", "repro/bmp-tall-86KB-timeout.bmp",
                             "repro/tiff-g4-bomb-65000.tif", "repro/pict-frame-taller-than-raster.pct"}) {
        SCOPED_TRACE(name);
        Loaded l = load_measured(testdata(name));
        EXPECT_EQ(l.result, IMG_ERR_MEMORY);
        EXPECT_NE(l.reason.find("exceeds the size limit of 256M pixels and 65535 pixels a side"), std::string::npos)
            << l.reason;
        EXPECT_NE(l.reason.find("VELMORAN_MAX_PIXELS"), std::string::npos);
        // Under 4 MiB at the highest point shows the refusal came before any buffer of the
        // declared picture's size was allocated.
        EXPECT_LT(l.peak, uint64_t(4) << 20);
    }
}

TEST(Bombs, PictureLimitIsReadAsPixelsOrWidthByHeight) {
    LimitScope keep;
    const std::string path = temp_path("wide.bmp");
    int16_t img = make_image(400, 10, 8, [](int x, int) { return uint32_t(x & 0xFF); });
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);

    // The limit is inclusive: 400x10 is exactly 4000 pixels, so "4000" loads and "3999" does not.
    // The WxH form bounds each side by itself: 300x300 would allow 90000 pixels, yet the picture
    // is refused because 400 is wider than 300. A malformed text is rejected and leaves the limit
    // in force, so the picture still loads.
    struct Case {
        const char* limit;
        int16_t set;     // IMGLOW_SET_PICTURE_LIMIT's answer
        int16_t loaded;  // the 400x10 picture under the limit (0: loads)
    } cases[] = {
        {"4000", 0, 0},
        {"3999", 0, IMG_ERR_MEMORY},
        {"1K", 0, IMG_ERR_MEMORY},
        {"4K", 0, 0},
        {"300x300", 0, IMG_ERR_MEMORY},
        {"400x10", 0, 0},
        {"1G", 0, 0},
        {"", IMG_ERR_UNSUPPORTED, 0},
        {"0", IMG_ERR_UNSUPPORTED, 0},
        {"-5", IMG_ERR_UNSUPPORTED, 0},
        {"12q", IMG_ERR_UNSUPPORTED, 0},
        {"10x", IMG_ERR_UNSUPPORTED, 0},
        {"x10", IMG_ERR_UNSUPPORTED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        // Each case starts from the default; otherwise a rejected text would be judged under the
        // limit the previous case had set.
        velmrn::set_picture_limit(velmrn::kDefaultPictureLimit);
        ASSERT_EQ(IMGLOW_SET_PICTURE_LIMIT(c.limit), c.set);
        Loaded l = load_measured(path);
        // A successful load may return any non-negative handle, so all of them are folded to 0 for
        // the comparison.
        EXPECT_EQ(l.result < 0 ? l.result : 0, c.loaded) << l.reason;
    }
}

// Uncompressed files of 2000x2000 8-bit (4 MB of pixels, at the end of the
// file) made by the library's own writers or by hand.
std::vector<uint8_t> uncompressed_file(const char* format) {
    if (strcmp(format, "pcx") == 0) {
        std::vector<uint8_t> f(128, 0);
        f[0] = 0x0A, f[1] = 5, f[2] = 0, f[3] = 8;          // encoding 0: uncompressed
        // The maxima are inclusive coordinates, so 1999 means 2000 pixels. Low byte first: 207 + 7
        // * 256 = 1999.
        f[8] = 1999 & 0xFF, f[9] = 1999 >> 8;               // xmax
        f[10] = 1999 & 0xFF, f[11] = 1999 >> 8;             // ymax
        f[65] = 1, f[66] = 2000 & 0xFF, f[67] = 2000 >> 8;  // one plane of 2000 bytes
        f.resize(128 + 2000 * 2000, 0x55);
        return f;
    }
    if (strcmp(format, "tiff") == 0) {
        // Intel order, the IFD first, one strip after it.
        std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
        auto u16 = [&](uint32_t v) { f.push_back(uint8_t(v)), f.push_back(uint8_t(v >> 8)); };
        auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
        // Entries stand in ascending tag order, as TIFF requires. Tag 273 puts the strip at offset
        // 200, past the directory, which ends at 8 + 2 + 8 * 12 + 4 = 110; the resize below fills
        // the gap. Move the strip and both 200s must change together.
        const uint32_t tags[][3] = {{256, 3, 2000}, {257, 3, 2000}, {258, 3, 8},    {259, 3, 1},
                                    {262, 3, 1},    {273, 4, 200},  {278, 3, 2000}, {279, 4, 2000 * 2000}};
        u16(8);
        // Type 3 values are 16 bits wide in a 4-byte field; in Intel order the low half comes
        // first, so writing them as 32 bits is correct.
        for (const auto& t : tags) u16(t[0]), u16(t[1]), u32(1), u32(t[2]);
        u32(0);
        f.resize(200 + 2000 * 2000, 0x55);
        return f;
    }
    const int16_t type = strcmp(format, "bmp") == 0 ? IMG_TYPE_BMP : IMG_TYPE_TGA;
    int16_t img = make_image(2000, 2000, 8, [](int x, int y) { return uint32_t((x ^ y) & 0xFF); });
    const std::string path = temp_path(std::string("big.") + format);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), type), 0);
    IMG_DELETE_BITMAP(img);
    return read_file(path);
}

TEST(Bombs, UncompressedDataAFileCannotHoldIsRefusedBeforeAllocating) {
    for (const char* format : {"bmp", "pcx", "tga", "tiff"}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> whole = uncompressed_file(format);
        // Guards the premise: had a writer compressed the pixels, the file would be smaller and
        // the cuts below would prove nothing.
        ASSERT_GT(whole.size(), size_t(4000000));
        // A fifth of the data still loads, the rest black (TIFF refuses any
        // strip that runs past the end); a twentieth is refused.
        const bool strict = strcmp(format, "tiff") == 0;
        struct Cut {
            size_t keep;
            bool loads;
        } cuts[] = {{whole.size(), true}, {whole.size() / 5, !strict}, {whole.size() / 20, false}};
        for (const Cut& c : cuts) {
            const std::string path = temp_path(std::string("cut.") + format);
            write_file(path, std::vector<uint8_t>(whole.begin(), whole.begin() + long(c.keep)));
            Loaded l = load_measured(path);
            if (c.loads) {
                EXPECT_GE(l.result, 0) << c.keep << ": " << l.reason;
            } else {
                EXPECT_EQ(l.result, IMG_ERR_FORMAT) << c.keep;
                // Only the twentieth is held to the message and the memory bound. TIFF's fifth,
                // 800040 bytes, is above the tenth and needs just the error code.
                if (c.keep > whole.size() / 10) continue;
                EXPECT_NE(l.reason.find("the file holds"), std::string::npos) << l.reason;
                EXPECT_LT(l.peak, uint64_t(1) << 20);
            }
        }
    }
}

TEST(Bombs, RaisingTheLimitStillRefusesDataTheFileCannotHold) {
    LimitScope keep;
    // With the size limit out of the way, the error changes from IMG_ERR_MEMORY to IMG_ERR_FORMAT,
    // which shows that the check against the file's length works independently.
    ASSERT_EQ(IMGLOW_SET_PICTURE_LIMIT("100000x100000"), 0);
    Loaded l = load_measured(testdata("repro/bmp-bomb-70B.bmp"));
    EXPECT_EQ(l.result, IMG_ERR_FORMAT);
    EXPECT_LT(l.peak, uint64_t(1) << 20);
}

TEST(Bombs, WorkersShareTheMachinesMemory) {
    const uint64_t one = kernel::default_memory_limit(1), eight = kernel::default_memory_limit(8);
    EXPECT_LE(eight, one);
    // Together eight workers may have at most three times what a lone one gets: if that is 4 GiB,
    // each of the eight gets about 1.5 GiB. The 8 allows for rounding in the divisions.
    EXPECT_LE(eight * 8, one * 3 + 8);  // three quarters of the machine among eight
    EXPECT_GT(eight, 0u);
}

TEST(ToolLimits, ReasonAndLimitOption) {
    const std::string bomb = testdata("repro/bmp-tall-86KB-timeout.bmp"), out = temp_path("o.bmp");
    std::string log;
    EXPECT_EQ(run(kTool + " convert '" + bomb + "' '" + out + "' 2>&1", &log), 1);
    EXPECT_NE(log.find("out of memory (IMG_ERR_MEMORY): picture of 12x23134643 exceeds the size limit"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("--limit"), std::string::npos);
    // Raised, the same file is refused for the data it lacks.
    EXPECT_EQ(run(kTool + " convert --limit 100Mx100M '" + bomb + "' '" + out + "' 2>&1", &log), 1);
    EXPECT_NE(log.find("IMG_ERR_FORMAT"), std::string::npos) << log;
    // The assignment applies to this one command, so the test process keeps its own environment.
    EXPECT_EQ(run("VELMORAN_MAX_PIXELS=100Mx100M " + kTool + " convert '" + bomb + "' '" + out + "' 2>&1", &log), 1);
    EXPECT_NE(log.find("IMG_ERR_FORMAT"), std::string::npos) << log;
    // A malformed option exits with 2, distinct from the 1 of a failed conversion.
    EXPECT_EQ(run(kTool + " convert --limit 12q '" + bomb + "' '" + out + "' 2>&1", &log), 2);
}

TEST(ToolLimits, StandardInputEmptyOrBeyondTheMemoryLimit) {
    const std::string out = temp_path("o.bmp");
    std::string log;
    EXPECT_EQ(run(kTool + " convert - '" + out + "' </dev/null 2>&1", &log), 1);
    EXPECT_NE(log.find("not a valid file of its format (IMG_ERR_FORMAT): standard input is empty"), std::string::npos)
        << log;
    // Zeros are no picture either, so expecting the memory error shows that the size is refused
    // before the content is judged.
    EXPECT_EQ(
        run("head -c 3000000 /dev/zero | VELMORAN_MEMORY_LIMIT=2M " + kTool + " convert - '" + out + "' 2>&1", &log),
        1);
    EXPECT_NE(log.find("out of memory (IMG_ERR_MEMORY): standard input is larger than the memory limit"),
              std::string::npos)
        << log;
    // Input that fits is read whole, across many chunks.
    const std::string big = temp_path("big.bmp");
    int16_t img = make_image(1000, 700, 24, [](int x, int y) { return uint32_t(x * 7 + y * 131); });
    ASSERT_EQ(IMG_SAVE_BITMAP(img, big.c_str(), IMG_TYPE_BMP), 0);
    EXPECT_EQ(run(kTool + " convert - '" + out + "' <'" + big + "'"), 0);
    // The source image stays alive until here because its pixels are the reference for the
    // converted file.
    EXPECT_EQ(load_rgb(out), image_rgb(img));
    IMG_DELETE_BITMAP(img);
}

}  // namespace
