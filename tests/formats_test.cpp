// The formats table as the C API and the tool hand it out, file information
// read from headers, and the codecs' reasons on the trace channel.
#include <cstddef>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kernel.h"
#include "scratch.h"
#include "testing.h"

using namespace testing_support;

namespace {
// Exercises the library's knowledge of file formats from two sides: direct calls to its C API, and
// runs of the tool at TOOL_PATH whose exit code and printed text are compared. Rows collected from
// the format table drive the table tests, so a new row is checked without being listed there by
// hand. Other tests take pictures from the test data or save a small gradient and then cut or
// patch its bytes to get a damaged file. Error codes seen in process are compared with the ones
// the tool prints, which ties the two sides together.
const std::string kTool = TOOL_PATH;

// Walks the index up from 0 and stops at the first call that does not return 0, so the rows must
// be numbered without gaps; a hole would hide every row behind it. The one f is refilled by each
// call and copied into the vector.
std::vector<IMG_FORMAT_INFO> all_formats() {
    std::vector<IMG_FORMAT_INFO> v;
    IMG_FORMAT_INFO f;
    for (int16_t i = 0; IMGLOW_GET_FORMAT(i, &f) == 0; ++i) v.push_back(f);
    return v;
}

// Gives a pixel value from 0 to 255 that changes along both axes, so swapped or shifted rows show.
// In the 12 x 7 pictures below the largest value is at (11, 6): 77 + 18 = 95, and the mask changes
// nothing; it only wraps in larger pictures.
uint32_t gradient(int x, int y) { return uint32_t((x * 7 + y * 3) & 255); }
}  // namespace

TEST(FormatsTable, OneRowPerTypeAndSaveNamesAreUnique) {
    const auto all = all_formats();
    std::set<int> types;
    std::set<std::string> names;
    for (const IMG_FORMAT_INFO& f : all) {
        // insert(...).second is false when the value was already in the set, so a second row with
        // the same type fails here and prints that type.
        EXPECT_TRUE(types.insert(f.type).second) << f.type;
        ASSERT_NE(f.name, nullptr);
        ASSERT_NE(f.extensions, nullptr);
        if (f.save_name) {
            EXPECT_TRUE(names.insert(f.save_name).second) << f.save_name;
        }
        // A row has a save name exactly when it lists at least one depth it writes, so callers may
        // test either field to learn whether the format can be saved.
        EXPECT_EQ(f.save_name != nullptr, f.written_depths != 0) << f.name;
    }
    // Every file-type and save-type code of the library has its row.
    for (int t : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}) EXPECT_TRUE(types.count(t)) << t;
    IMG_FORMAT_INFO f;
    // The row count is also the first index past the end. all_formats() stopped there on any
    // nonzero result; this pins down which error it is.
    EXPECT_EQ(IMGLOW_GET_FORMAT(int16_t(all.size()), &f), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(IMGLOW_GET_FORMAT(-1, &f), IMG_ERR_UNSUPPORTED);
}

// IMG_FORMAT_INFO keeps the layout programs linked against the first
// release were built with; what the library learnt later has entries of its
// own, such as whether a save type's writer streams.
TEST(FormatsTable, FormatInfoKeepsItsLayoutAndStreamingHasItsOwnEntry) {
    // Checked while compiling. With 8-byte pointers, extensions takes bytes 24 to 31 and ends the
    // struct, so a field added behind it makes the size differ from 32 and the build stops.
    static_assert(offsetof(IMG_FORMAT_INFO, extensions) == 24 && sizeof(IMG_FORMAT_INFO) == 32);
    struct Case {
        int16_t type;
        // Holds 1 or 0 for a type that can be saved. The same int16_t also carries the error code,
        // so a caller must not treat every nonzero answer as yes.
        int16_t streams;
    } cases[] = {{IMG_TYPE_BMP, 1},        {IMG_TYPE_JPEG, 1}, {IMG_TYPE_EPS, 1},
                 {IMG_TYPE_TIFF_LZW, 0},   {IMG_TYPE_PCX, 0},  {IMG_TYPE_DCX, IMG_ERR_UNSUPPORTED},
                 {99, IMG_ERR_UNSUPPORTED}};
    for (const Case& c : cases) EXPECT_EQ(IMGLOW_SAVE_TYPE_STREAMS(c.type), c.streams) << c.type;
}

// The depths a row says it writes are the ones the save accepts.
TEST(FormatsTable, WrittenDepthsAreWhatSavesAccept) {
    for (const IMG_FORMAT_INFO& f : all_formats()) {
        if (!f.written_depths) continue;
        for (int bits : {1, 4, 8, 24}) {
            // Nine pixels leave the last byte of a row partly filled at 1 and 4 bits (9 bits need
            // 2 bytes, 36 bits need 5), which takes the writers through their padding.
            int16_t img = make_image(9, 5, bits, gradient);
            // The save gets only a pointer and no size, so the block must be large enough
            // beforehand. The picture itself has at most 9 * 5 * 3 = 135 bytes, far below 1 MB.
            HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, 1 << 20);
            int16_t r = IMG_SAVE_BITMAP_MEM(img, GlobalLock(h), f.type);
            GlobalUnlock(h);
            GlobalFree(h);
            IMG_DELETE_BITMAP(img);
            // Bit n of written_depths stands for a depth of n bits: a format that writes 1 and 24
            // bits has 0x01000002.
            const bool listed = f.written_depths & (1u << bits);
            if (listed)
                EXPECT_EQ(r, 0) << f.save_name << " " << bits;
            else
                EXPECT_EQ(r, IMG_ERR_UNSUPPORTED) << f.save_name << " " << bits;
        }
    }
}

TEST(FileInfo, HeaderDepthsAndPagesWithoutDecoding) {
    struct Case {
        const char* file;
        // bits and file_bits differ when the stored depth is not the one handed out: the 16-bit
        // TIFF reports 8 and 16. A value of -1 leaves that field unchecked.
        int type, width, height, bits, file_bits, pages;
    };
    const Case cases[] = {
        {"tiff/ltn_tiger-minisblack-strip-16.tif", IMG_TYPE_TIFF, 73, 76, 8, 16, 1},
        {"tiff/tm_contrib_multipage.tif", IMG_TYPE_TIFF, 6, 4, 1, 1, 3},
        {"gif/pil_dispose_prev.gif", IMG_TYPE_GIF, 100, 100, 1, 1, 5},
        {"gif/ser_download-animation.gif", IMG_TYPE_GIF, 292, 32, -1, -1, 3},
        {"dcx/made-im_2page.dcx", IMG_TYPE_DCX, 27, 27, -1, -1, 2},
    };
    for (const Case& c : cases) {
        IMG_FILE_INFO info;
        // info is not initialised, so the test has to stop here on failure instead of comparing
        // leftover stack values.
        ASSERT_EQ(IMGLOW_GET_FILE_INFO(testdata(c.file).c_str(), 0, &info), 0) << c.file;
        EXPECT_EQ(info.type, c.type) << c.file;
        EXPECT_EQ(info.width, c.width) << c.file;
        EXPECT_EQ(info.height, c.height) << c.file;
        if (c.bits > 0) {
            EXPECT_EQ(info.bits, c.bits) << c.file;
        }
        if (c.file_bits > 0) {
            EXPECT_EQ(info.file_bits, c.file_bits) << c.file;
        }
        EXPECT_EQ(info.pages, c.pages) << c.file;
    }
}

// Only the header is read: a BMP that declares 20000 x 20000 pixels (1.2 GB
// decoded) in a file of 54 bytes gives its size at once.
TEST(FileInfo, ReadsOnlyTheHeader) {
    std::vector<uint8_t> bmp(54, 0);
    // Stores a value low byte first, as BMP headers need on any host: 20000 is 0x4E20 and becomes
    // 20 4E 00 00.
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[size_t(at) + i] = uint8_t(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    // The pixel data are declared to begin at byte 54, which is the end of the file, so a call
    // that tried to read a row would find nothing.
    put32(10, 54);
    put32(14, 40);
    put32(18, 20000);
    put32(22, 20000);
    // Planes and depth are 16-bit fields at 26 and 28. Only their low bytes are set, as the vector
    // began zeroed.
    bmp[26] = 1;
    bmp[28] = 24;
    const std::string path = temp_path("declared.bmp");
    write_file(path, bmp);
    IMG_FILE_INFO info;
    ASSERT_EQ(IMGLOW_GET_FILE_INFO(path.c_str(), 0, &info), 0);
    EXPECT_EQ(info.type, IMG_TYPE_BMP);
    EXPECT_EQ(info.width, 20000);
    EXPECT_EQ(info.height, 20000);
    EXPECT_EQ(info.bits, 24);
    EXPECT_EQ(info.pages, 1);
    EXPECT_EQ(IMGLOW_GET_FILE_INFO("", 0, &info), IMG_ERR_OPEN);
    EXPECT_EQ(IMGLOW_GET_FILE_INFO(temp_path("none").c_str(), 0, &info), IMG_ERR_OPEN);
}

// Pages count from 0, so the five frames of this file are pages 0 to 4, and 5 is the first one
// that must be refused.
TEST(FileInfo, GifPagesAreFrames) {
    const std::string gif = testdata("gif/pil_dispose_prev.gif");
    OFSTRUCT of;
    for (int16_t page : {1, 4}) {
        // The file is opened afresh for each page, so no decode depends on where the one before
        // left the read position. The caller closes the handle itself after the call.
        HFILE f = OpenFile(gif.c_str(), &of, OF_READ);
        int16_t img = IMG_DECOMPRESS_BITMAP_FD(f, 0, page);
        _lclose(f);
        EXPECT_GE(img, 0) << page;
        if (img >= 0) IMG_DELETE_BITMAP(img);
    }
    HFILE f = OpenFile(gif.c_str(), &of, OF_READ);
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP_FD(f, 0, 5), IMG_ERR_PAGE);
    _lclose(f);
    // Frame N is the peer's frame N.
    std::string out = temp_path("frame2.bmp");
    ASSERT_EQ(run(kTool + " convert --page 2 '" + gif + "' '" + out + "'"), 0);
    EXPECT_EQ(load_rgb(out), peer_decode(gif, "", 2));
}

TEST(ScratchBuffers, CheckedSizesRefuseOverflow) {
    // 2^33 * 4 is 2^35, which fits in 64 bits, so this is refused for its size. The next request
    // does wrap: twice UINT64_MAX would come out as UINT64_MAX - 1.
    EXPECT_EQ(velmrn::scratch_alloc_n(uint64_t(1) << 33, 4), nullptr);
    EXPECT_EQ(velmrn::scratch_alloc_n(UINT64_MAX, 2), nullptr);
    // The product is 4294967295 and does not overflow 64 bits either, so the largest size granted
    // must be below 4 GB.
    EXPECT_EQ(velmrn::scratch_alloc_n(1, UINT32_MAX, 1), nullptr);
    void* p = velmrn::scratch_alloc_n(100, 3, 4);
    EXPECT_NE(p, nullptr);
    velmrn::scratch_free(p);
}

TEST(ToolInfo, ReportsFileDepthFramesAndReasonsWhenVerbose) {
    std::string out;
    const std::string tif = testdata("tiff/ltn_tiger-minisblack-strip-16.tif");
    EXPECT_EQ(run(kTool + " info '" + tif + "'", &out), 0);
    // The stored depth is printed here because it differs from the decoded one. The GIF below has
    // 1 bit in both and prints no such note, but adds its frame count, which a file of one page
    // does not.
    EXPECT_EQ(out, tif + ": TIFF 73x76 8-bit (file: 16-bit)\n");
    const std::string gif = testdata("gif/pil_dispose_prev.gif");
    EXPECT_EQ(run(kTool + " info '" + gif + "'", &out), 0);
    EXPECT_EQ(out, gif + ": GIF 100x100 1-bit, 5 frames\n");

    // A GIF whose screen descriptor is cut: quiet without -v, a reason with it.
    const std::string bad = temp_path("bad.gif");
    // Six signature bytes and one byte of the 7-byte screen descriptor: enough to be recognised as
    // a GIF, too little to be read.
    write_file(bad, {'G', 'I', 'F', '8', '9', 'a', 1});
    // 2>&1 folds the error stream into the captured text; without it a reason printed there would
    // not reach the search below.
    EXPECT_EQ(run(kTool + " info '" + bad + "' 2>&1", &out), 1);
    EXPECT_EQ(out.find("codec:"), std::string::npos);
    EXPECT_EQ(run(kTool + " info -v '" + bad + "' 2>&1", &out), 1);
    EXPECT_NE(out.find("velmrn: codec: gif: "), std::string::npos) << out;
    // The environment variable turns the same trace on for a command that was given no -v.
    EXPECT_EQ(run("VELMORAN_DEBUG=codec " + kTool + " convert '" + bad + "' '" + temp_path("x.bmp") + "' 2>&1", &out),
              1);
    EXPECT_NE(out.find("velmrn: codec: gif: "), std::string::npos) << out;
}

TEST(ToolConvert, WholeExtensionsAndTypeNamesFromTheTable) {
    int16_t img = make_image(12, 7, 8, gradient);
    const std::string src = temp_path("src.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, src.c_str(), IMG_TYPE_BMP), 0);
    IMG_DELETE_BITMAP(img);
    for (const char* ext : {"tiff", "jpeg", "TIF", "pct"}) {
        const std::string out = temp_path(std::string("out.") + ext);
        EXPECT_EQ(run(kTool + " convert '" + src + "' '" + out + "'"), 0) << ext;
        IMG_FILE_INFO info;
        EXPECT_EQ(IMGLOW_GET_FILE_INFO(out.c_str(), 0, &info), 0) << ext;
    }
    std::string msg;
    // A wrong option value ends with 2, while a file that cannot be read ends with 1. The message
    // is expected to list the accepted names, of which tif-g4 is one.
    EXPECT_EQ(run(kTool + " convert --type nosuch '" + src + "' x.bmp 2>&1", &msg), 2);
    EXPECT_NE(msg.find("tif-g4"), std::string::npos) << msg;
}

// Every reader says why it refuses a damaged file: a file each writer made,
// with one field broken, gives the format's reason on the trace channel and
// the same code as before.
TEST(CodecReasons, DamagedFilesAreRefusedWithTheirReason) {
    int16_t img = make_image(12, 7, 8, gradient);
    // Saves the picture and returns the file's bytes at once. Types that share an extension
    // overwrite each other's file, as both BMP variants do, and this does no harm because the
    // bytes are already in memory.
    auto saved = [&](int16_t type, const char* ext) {
        const std::string path = temp_path(std::string("good.") + ext);
        EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), type), 0) << ext;
        return read_file(path);
    };
    // Works on its own copy and writes only inside the present length, so a patch never makes the
    // file longer; bytes that would fall past the end are dropped.
    auto with = [](std::vector<uint8_t> b, size_t at, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size() && at + i < b.size(); ++i) b[at + i] = bytes[i];
        return b;
    };
    auto cut = [](std::vector<uint8_t> b, size_t n) {
        b.resize(std::min(n, b.size()));
        return b;
    };
    std::vector<uint8_t> eps(30, 0);
    eps[0] = 0xC5, eps[1] = 0xD0, eps[2] = 0xD3, eps[3] = 0xC6;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Matched as part of the output, so a reason may stop after the prefix where the rest is
        // left open, as in "jpeg: ". Patched fields give exact text: 7 in byte 28 of a BMP, its
        // depth, gives "bmp: 7 bits per pixel".
        const char* reason;
    } cases[] = {
        {"bmp", with(saved(IMG_TYPE_BMP, "bmp"), 28, {7}), "bmp: 7 bits per pixel"},
        {"bmp-rle", with(saved(IMG_TYPE_BMP_RLE, "bmp"), 30, {9}), "bmp: compression 9"},
        {"pcx", with(saved(IMG_TYPE_PCX, "pcx"), 65, {2}), "pcx: 2 planes of 8 bits"},
        {"tga", with(saved(IMG_TYPE_TGA, "tga"), 16, {7}), "tga: 7 bits per pixel"},
        {"jpeg", cut(saved(IMG_TYPE_JPEG, "jpg"), 200), "jpeg: "},
        {"wpg", with(saved(IMG_TYPE_WPG, "wpg"), 10, {2}), "wpg: version 2"},
        {"wmf", with(saved(IMG_TYPE_WMF, "wmf"), 24, {3}), "wmf: metafile header of type 1 and 3 words"},
        {"pict", cut(saved(IMG_TYPE_PICT, "pct"), 560), "pict: "},
        {"tiff", with(saved(IMG_TYPE_TIFF, "tif"), 4, {0xF0, 0xFF, 0, 0}), "tiff: IFD 0 at "},
        // libtiff's own words come before the reader's.
        {"tiff-strip", cut(saved(IMG_TYPE_TIFF_LZW, "tif"), saved(IMG_TYPE_TIFF_LZW, "tif").size() - 20),
         "tiff: libtiff: "},
        {"eps", eps, "eps: no TIFF preview"},
    };
    // The image must live until the table is built, since the rows call saved().
    IMG_DELETE_BITMAP(img);
    for (const auto& c : cases) {
        const std::string bad = temp_path(std::string("bad-") + c.name);
        write_file(bad, c.bytes);
        int16_t quiet = 0;
        // Decodes in this process first to learn the error code; the tool must then print that
        // same number, so a quiet value of -5 would require "(error -5)".
        load_rgb(bad, &quiet);
        EXPECT_LT(quiet, 0) << c.name;
        std::string out;
        EXPECT_EQ(run("VELMORAN_DEBUG=codec " + kTool + " convert '" + bad + "' '" + bad + ".bmp' 2>&1", &out), 1)
            << c.name;
        EXPECT_NE(out.find(std::string("velmrn: codec: ") + c.reason), std::string::npos) << c.name << ": " << out;
        EXPECT_NE(out.find("(error " + std::to_string(quiet) + ")"), std::string::npos) << c.name << ": " << out;
    }
}

// The DCX page table and every writer say why too.
TEST(CodecReasons, MissingPagesAndFailedWritesAreExplained) {
    std::string out;
    const std::string dcx = testdata("dcx/made-im_2page.dcx");
    EXPECT_EQ(run("VELMORAN_DEBUG=codec " + kTool + " convert --page 5 '" + dcx + "' '" + temp_path("p.bmp") + "' 2>&1",
                  &out),
              1);
    EXPECT_NE(out.find("velmrn: codec: dcx: page 5 asked for, the file has 2"), std::string::npos) << out;
    // A file that may not grow past 4 KB takes only part of a 36 KB picture.
    const std::string src = testdata("bmp/ljt_vgl_6548_0026a.bmp");
    // Each pair is the file extension, which selects the writer, and the word its trace line
    // begins with. They differ for some, such as pct and pict.
    const std::pair<const char*, const char*> writers[] = {
        {"bmp", "bmp"},  {"pcx", "pcx"}, {"tga", "tga"}, {"pct", "pict"}, {"ps", "postscript"}, {"png", "png"},
        {"tif", "tiff"}, {"gif", "gif"}, {"wmf", "wmf"}, {"jpg", "jpeg"}, {"wpg", "wpg"},
    };
    for (const auto& [ext, format] : writers) {
        const std::string dst = temp_path(std::string("limited.") + ext);
        // With SIGXFSZ ignored, a write past the limit returns an error instead of killing the
        // process, and the tool inherits that setting. The double quotes hand the whole script to
        // the inner shell, where the single quotes still protect the paths.
        EXPECT_EQ(run("sh -c \"trap '' XFSZ; ulimit -f 4; VELMORAN_DEBUG=codec " + kTool + " convert --depth 8 '" +
                          src + "' '" + dst + "'\" 2>&1",
                      &out),
                  1)
            << ext;
        EXPECT_NE(out.find(std::string("velmrn: codec: ") + format + ": the output took fewer bytes than written"),
                  std::string::npos)
            << out;
    }
}
