// Loading and saving through the dispatchers: detection, streams, save types,
// the crop rectangle, and what a failed save leaves behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "image_table.h"
#include "kernel.h"
#include "scratch.h"
#include "testing.h"

using namespace testing_support;

namespace {
// x goes into the low byte, y into the next one, and the third is fixed at 0x40. Both coordinates
// wrap at 256, so x = 300 gives 44. Once loaded, the bytes come out the other way round: 0x40,
// then y, then x.
uint32_t rgb(int x, int y) { return uint32_t(x & 255) | uint32_t(y & 255) << 8 | 0x400000u; }
// A diagonal ramp that wraps at 256. The 5 x 6 picture at 4 bits stays within its depth, since its
// largest value is 4 + 5 = 9.
uint32_t gray(int x, int y) { return uint32_t((x + y) & 255); }
// Sets columns 0, 3, 6, 9 and so on, alike in every row, so a sideways shift that is not a
// multiple of 3 changes the picture.
uint32_t bitsx(int x, int) { return uint32_t(x % 3 == 0); }

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> file_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}
}  // namespace

TEST(Detection, ContentDecidesNotTheName) {
    std::string path = temp_path("really_a_bmp.gif");
    // Nothing is written, but opening the stream creates the file, so the save below goes over an
    // existing file with a .gif name.
    std::ofstream(path, std::ios::binary).write("", 0);
    int16_t img = make_image(3, 3, 8, gray);
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    IMG_DELETE_BITMAP(img);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(path.c_str()), IMG_TYPE_BMP);
    int16_t loaded = IMG_DECOMPRESS_BITMAP(path.c_str());
    EXPECT_GE(loaded, 0);
    IMG_DELETE_BITMAP(loaded);
    std::string jpg = temp_path("photo.bmp");
    // Just the opening bytes of a JPEG and some zeros: enough to be recognised under a .bmp name,
    // though there is no picture to decode.
    std::ofstream(jpg, std::ios::binary) << std::string("\xFF\xD8\xFF\xE0", 4) << std::string(20, '\0');
    EXPECT_EQ(IMGLOW_GET_FILETYPE(jpg.c_str()), IMG_TYPE_JPEG);
}

TEST(Detection, SignatureTable) {
    struct Case {
        std::string bytes;
        int16_t type;
    };
    // Signatures with a zero byte in them are built with an explicit length. A plain literal would
    // end at the zero, and "MM\0*" would shrink to "MM".
    const Case cases[] = {
        {std::string("MM\0*", 4), IMG_TYPE_TIFF},
        {std::string("II*\0", 4), IMG_TYPE_TIFF},
        {"GIF89a", IMG_TYPE_GIF},
        {"BM", IMG_TYPE_BMP},
        {"\xC5\xD0\xD3\xC6", IMG_TYPE_EPS},
        {"\xB1\x68\xDE\x3A", IMG_TYPE_DCX},
        {"\xFF\xD8", IMG_TYPE_JPEG},
        {"\xFFWPC", IMG_TYPE_WPG},
        {"\x0A\x05\x01\x08", IMG_TYPE_PCX},              // a PCX whose third byte is 1
        {std::string("\x0A\x00\x0A", 3), IMG_TYPE_PCX},  // Targa with a 10-byte ID: read as PCX
        {std::string("\x00\x00\x02", 3), IMG_TYPE_TGA},
        {std::string("\x00\x01\x09", 3), IMG_TYPE_TGA},
        {"\xD7\xCD\xC6\x9A", IMG_TYPE_WMF},
        {std::string("\x01\x00\x09\x00\x00\x03", 6), IMG_TYPE_WMF},  // plain metafile, not Targa type 9
        {std::string("\x02\x00\x09\x00\x00\x01", 6), IMG_TYPE_WMF},
        {std::string("\x01\x05\x00\x00", 4), IMG_TYPE_WMF},
        {"%!PS-Adobe-3.0 EPSF-3.0", IMG_ERR_UNSUPPORTED},
    };
    for (const Case& c : cases) {
        // One file serves all cases. Opening the stream truncates it, and the unnamed stream
        // closes at the end of its statement, so the bytes are on disk before the type is asked
        // for.
        std::string path = temp_path("sig.bin");
        std::string data = c.bytes;
        // Pads with spaces, so a short signature such as "BM" is followed by non-zero filler and
        // has to be recognised from its own few bytes.
        data.resize(600, '\x20');
        std::ofstream(path, std::ios::binary) << data;
        EXPECT_EQ(IMGLOW_GET_FILETYPE(path.c_str()), c.type) << c.bytes;
    }
    // This signature lies 522 bytes into the file, not at its start, so it cannot go through the
    // loop above.
    std::string pict(522, '\x20');
    pict += std::string("\x00\x11\x02\xFF", 4);
    pict.resize(600, '\x20');
    std::string path = temp_path("pict.bin");
    std::ofstream(path, std::ios::binary) << pict;
    EXPECT_EQ(IMGLOW_GET_FILETYPE(path.c_str()), IMG_TYPE_PICT);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(""), IMG_ERR_OPEN);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(temp_path("missing").c_str()), IMG_ERR_OPEN);
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP(""), IMG_ERR_OPEN);
}

TEST(Loading, FailedLoadGivesItsPositionBack) {
    std::string path = temp_path("junk.bin");
    std::ofstream(path, std::ios::binary) << std::string(700, '\x20');
    // A refused load must leave this count as it found it, or repeated failures would use up the
    // image table.
    int16_t before = velmrn::slot_count;
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP(path.c_str()), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(velmrn::slot_count, before);
}

TEST(Loading, MemoryStreamStopsAtItsBlock) {
    int16_t img = make_image(40, 30, 24, rgb);
    std::string path = temp_path("mem.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    Rgb want = image_rgb(img);
    IMG_DELETE_BITMAP(img);
    std::vector<uint8_t> data = file_bytes(path);
    // The whole file must load and match. Half of it ends among the pixel rows, and 30 bytes end
    // inside the 54 that the BMP file header and info header take together.
    for (size_t keep : {data.size(), data.size() / 2, size_t(30)}) {
        HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(keep));
        memcpy(GlobalLock(g), data.data(), keep);
        // The call gets no length, so the limit has to come from the global block itself. This is
        // the second lock on the block, which is why two unlocks follow.
        int16_t loaded = IMG_DECOMPRESS_BITMAP_MEM(GlobalLock(g), 0);
        if (keep == data.size()) {
            ASSERT_GE(loaded, 0);
            EXPECT_EQ(image_rgb(loaded), want);
        }
        // A cut file may give an error or a partial picture. Both are accepted, but a picture has
        // to be deleted like a whole one.
        if (loaded >= 0) IMG_DELETE_BITMAP(loaded);
        GlobalUnlock(g);
        GlobalUnlock(g);
        GlobalFree(g);
    }
}

TEST(Loading, LowLevelEntryDeliversHeaderAndEveryRowOnce) {
    int16_t img = make_image(5, 6, 4, gray);
    std::string path = temp_path("low.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    IMG_DELETE_BITMAP(img);
    struct Seen {
        int headers = 0;
        // Counts per row number rather than in sequence, so the test does not depend on the order
        // in which rows arrive, yet a skipped or repeated row shows up.
        int rows[6] = {};
        int bytes = 0;
    } seen;
    OFSTRUCT of;
    HFILE f = OpenFile(path.c_str(), &of, OF_READ);
    int16_t r = IMGLOW_DECOMPRESS_BITMAP(
        f, 0, 0,
        [](void*, void* u, int32_t row, int32_t bytes) -> int16_t {
            auto* s = static_cast<Seen*>(u);
            s->rows[row]++;
            s->bytes = bytes;
            return 0;
        },
        &seen,
        [](BITMAPINFOHEADER* h, void* u) -> int16_t {
            // Counts the header calls as well as checking the fields, since a callback that never
            // ran would otherwise let its own expectations pass unnoticed.
            static_cast<Seen*>(u)->headers++;
            EXPECT_EQ(h->biSize, 40u);
            EXPECT_EQ(h->biBitCount, 4);
            EXPECT_EQ(h->biClrUsed, 0u);
            // Five pixels of 4 bits are 20 bits, so 3 bytes, rounded up to a multiple of 4. Six
            // such rows make 24 bytes.
            EXPECT_EQ(h->biSizeImage, 4u * 6);
            // The rows follow after a 1 here, just as they do after the 0 that accept_header
            // returns in the memory tests.
            return 1;
        });
    _lclose(f);
    EXPECT_GE(r, 0);
    EXPECT_EQ(seen.headers, 1);
    EXPECT_EQ(seen.bytes, 4);
    for (int n : seen.rows) EXPECT_EQ(n, 1);
}

TEST(Saving, TypeByNameAndRefusals) {
    int16_t img = make_image(4, 4, 8, gray);
    std::string bmp = temp_path("Mixed.BmP");
    // Type -1 leaves the choice to the file name, and the case of the extension does not matter.
    EXPECT_EQ(IMG_SAVE_BITMAP(img, bmp.c_str(), -1), 0);
    EXPECT_EQ(IMGLOW_GET_FILETYPE(bmp.c_str()), IMG_TYPE_BMP);
    std::string jpeg = temp_path("photo.jpeg");
    // The name is what is refused here: an 8-bit image can be saved as JPEG when the type is given
    // by number, as the open-handle test does.
    EXPECT_EQ(IMG_SAVE_BITMAP(img, jpeg.c_str(), -1), IMG_ERR_UNSUPPORTED);
    EXPECT_FALSE(exists(jpeg));
    // An explicit type wins over the name, so an unsupported number fails even though the file
    // ends in .bmp.
    EXPECT_EQ(IMG_SAVE_BITMAP(img, temp_path("x.bmp").c_str(), 11), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, temp_path("x.bmp").c_str(), 99), IMG_ERR_UNSUPPORTED);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, "/nonexistent-dir/x.bmp", 1), IMG_ERR_CREATE);
    IMG_DELETE_BITMAP(img);
}

TEST(Saving, FailedSaveLeavesTheOldFileAlone) {
    std::string path = temp_path("keep.bmp");
    std::ofstream(path, std::ios::binary) << "precious";
    int16_t img = make_image(4, 4, 24, rgb);
    // The type must be turned down before the file is opened for writing, because truncating it
    // would already have lost the old text.
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 12), IMG_ERR_UNSUPPORTED);
    std::vector<uint8_t> now = file_bytes(path);
    EXPECT_EQ(std::string(now.begin(), now.end()), "precious");
    IMG_DELETE_BITMAP(img);
}

TEST(Saving, CropRectangleLimitsWhatIsWritten) {
    int16_t img = make_image(640, 480, 24, rgb);
    // The arguments are left, top, width and height, so columns 10 to 109 and rows 20 to 69 are
    // saved.
    ASSERT_EQ(IMG_SET_CROPRECT(img, 10, 20, 100, 50), 0);
    std::string path = temp_path("crop.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    IMG_DELETE_BITMAP(img);
    Rgb out = load_rgb(path);
    ASSERT_EQ(out.width, 100);
    ASSERT_EQ(out.height, 50);
    // Top-left of the saved picture is pixel (10, 20) of the original.
    EXPECT_EQ(out.pixels[0], 0x40);
    EXPECT_EQ(out.pixels[1], 20);
    EXPECT_EQ(out.pixels[2], 10);
    // Pixels are three bytes each and rows follow without gaps, so the last pixel starts at (49 *
    // 100 + 99) * 3 = 14997. It is pixel (109, 69) of the original.
    size_t last = (size_t(49) * 100 + 99) * 3;
    EXPECT_EQ(out.pixels[last + 1], 69);
    EXPECT_EQ(out.pixels[last + 2], 109);
}

TEST(Saving, CropLeftEdgeOfOneBitImagesMovesToAByte) {
    int16_t img = make_image(24, 2, 1, bitsx);
    // The left edge, 3, lies inside the first byte and moves right to column 8, while the width
    // stays 10. Had it stayed at 3 or moved back to 0, the first saved pixel would be white, as
    // both are multiples of 3.
    ASSERT_EQ(IMG_SET_CROPRECT(img, 3, 0, 10, 2), 0);
    std::string path = temp_path("crop1.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    IMG_DELETE_BITMAP(img);
    Rgb out = load_rgb(path);
    ASSERT_EQ(out.width, 10);
    // Saved pixel 0 is original pixel 8 (byte 1): 8 % 3 != 0, so black.
    EXPECT_EQ(out.pixels[0], 0);
    EXPECT_EQ(out.pixels[3], 255);  // pixel 9
}

TEST(Saving, CropRectangleOutsideThePictureIsClipped) {
    int16_t img = make_image(8, 8, 8, gray);
    // Columns and rows 4 to 103 are asked for, but the picture ends at 7, which leaves 4 x 4
    // pixels.
    IMG_SET_CROPRECT(img, 4, 4, 100, 100);
    std::string path = temp_path("clip.bmp");
    ASSERT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), 0);
    Rgb out = load_rgb(path);
    EXPECT_EQ(out.width, 4);
    EXPECT_EQ(out.height, 4);
    // This rectangle replaces the first one and misses the picture altogether. With no pixel left
    // to write, the save is refused rather than falling back to the whole image.
    IMG_SET_CROPRECT(img, 50, 50, 10, 10);
    EXPECT_EQ(IMG_SAVE_BITMAP(img, path.c_str(), 1), IMG_ERR_UNSUPPORTED);
    IMG_DELETE_BITMAP(img);
}

TEST(Saving, MemoryBlockReceivesTheFile) {
    int16_t img = make_image(3, 2, 8, gray);
    // Ample room: at 8 bits with a full palette this BMP takes 14 + 40 + 1024 + 2 * 4 = 1086
    // bytes. The 100-byte block further down would run out inside the palette.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4096);
    auto* p = static_cast<uint8_t*>(GlobalLock(g));
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(img, p, 1), 0);
    EXPECT_EQ(p[0], 'B');
    // The block is larger than the file in it, so the loader has to stop by what the file says and
    // ignore the rest.
    int16_t back = IMG_DECOMPRESS_BITMAP_MEM(p, 0);
    ASSERT_GE(back, 0);
    EXPECT_EQ(image_rgb(back), image_rgb(img));
    // A block too small for the file: the write falls short.
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 100);
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(img, GlobalLock(small), 1), IMG_ERR_WRITE);
    GlobalUnlock(small);
    GlobalFree(small);
    GlobalUnlock(g);
    GlobalFree(g);
    IMG_DELETE_BITMAP(back);
    IMG_DELETE_BITMAP(img);
}

// An open handle gets the very file a save by name writes. One that can
// seek takes every type: the file goes from the handle's position on, what
// a file held past there is dropped (an old TIFF gets no page added), and
// the handle is left at the new file's end. A pipe, or a file opened for
// appending (whose writes all go to its end), takes only the types written
// front to back; the others answer 1 and write nothing.
TEST(Saving, OpenHandleReceivesTheFileASaveByNameWrites) {
    // The odd width makes rows end off a boundary: 37 bytes are padded to 40 in the 8-bit BMP, and
    // 37 bits fill 5 bytes only in part.
    const int16_t color = make_image(37, 29, 8, gray), mono = make_image(37, 29, 1, bitsx);
    const std::string named = temp_path("named"), onto = temp_path("onto"), appended = temp_path("appended");
    ASSERT_EQ(IMG_SAVE_BITMAP(color, named.c_str(), IMG_TYPE_TIFF), 0);
    // Three foreign bytes, then a complete TIFF. Seen from offset 3 the file is a valid TIFF, so a
    // save that extended it instead of replacing it would show.
    std::vector<uint8_t> old_tiff = {'a', 'b', 'c'};
    const std::vector<uint8_t> tiff = file_bytes(named);
    old_tiff.insert(old_tiff.end(), tiff.begin(), tiff.end());
    const struct {
        int16_t type, image;
        bool streams;  // written front to back
    } cases[] = {
        {IMG_TYPE_TIFF, color, false},   {IMG_TYPE_TIFF_LZW, color, false}, {IMG_TYPE_TIFF_MH, mono, false},
        {IMG_TYPE_TIFF_G3, mono, false}, {IMG_TYPE_TIFF_G4, mono, false},   {IMG_TYPE_PCX, color, false},
        {IMG_TYPE_GIF, color, false},    {IMG_TYPE_PICT, color, false},     {IMG_TYPE_BMP, color, true},
        {IMG_TYPE_JPEG, color, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Removed first so that nothing of the previous case's file can get into the reference
        // bytes.
        unlink(named.c_str());
        ASSERT_EQ(IMG_SAVE_BITMAP(c.image, named.c_str(), c.type), 0);
        const std::vector<uint8_t> want = file_bytes(named);

        write_file(onto, old_tiff);
        HFILE f = kernel::adopt_fd(open(onto.c_str(), O_RDWR));
        ASSERT_EQ(_llseek(f, 3, 0), 3);
        EXPECT_EQ(IMG_SAVE_BITMAP_STREAM(c.image, f, c.type), 0);
        // Origin 1 with distance 0 asks for the current position without moving it.
        EXPECT_EQ(_llseek(f, 0, 1), LONG(3 + want.size()));
        _lclose(f);
        std::vector<uint8_t> expected = {'a', 'b', 'c'};
        // The same bytes are expected behind the prefix as in a file of its own, so offsets stored
        // inside the format must count from where the handle stood, not from byte 0 of the file.
        expected.insert(expected.end(), want.begin(), want.end());
        EXPECT_EQ(file_bytes(onto), expected);

        // This device accepts a seek although it keeps nothing, so it counts as seekable and every
        // type must succeed.
        f = kernel::adopt_fd(open("/dev/null", O_WRONLY));
        EXPECT_EQ(IMG_SAVE_BITMAP_STREAM(c.image, f, c.type), 0);
        _lclose(f);

        int ends[2];
        // Nothing reads until the save is over, so the file has to fit in the pipe's buffer. With
        // O_NONBLOCK an overfull pipe makes the write fail instead of hanging the test.
        ASSERT_EQ(pipe2(ends, O_NONBLOCK), 0);
        f = kernel::adopt_fd(ends[1]);
        EXPECT_EQ(IMG_SAVE_BITMAP_STREAM(c.image, f, c.type), c.streams ? 0 : 1);
        _lclose(f);
        // One byte more than expected, so that surplus output would be seen rather than left in
        // the pipe.
        std::vector<uint8_t> piped(want.size() + 1);
        const ssize_t n = read(ends[0], piped.data(), piped.size());
        close(ends[0]);
        piped.resize(size_t(n < 0 ? 0 : n));
        EXPECT_EQ(piped, c.streams ? want : std::vector<uint8_t>{});

        write_file(appended, {'h', 'e', 'a', 'd'});
        f = kernel::adopt_fd(open(appended.c_str(), O_WRONLY | O_APPEND));
        EXPECT_EQ(IMG_SAVE_BITMAP_STREAM(c.image, f, c.type), c.streams ? 0 : 1);
        _lclose(f);
        expected = {'h', 'e', 'a', 'd'};
        // For the types that need to seek, the file must still hold its four old bytes and nothing
        // else.
        if (c.streams) expected.insert(expected.end(), want.begin(), want.end());
        EXPECT_EQ(file_bytes(appended), expected);
    }
    // A position past what the streams' 32-bit offsets reach: as a pipe.
    write_file(onto, {});
    HFILE f = kernel::adopt_fd(open(onto.c_str(), O_RDWR));
    // 3 << 30 is 3221225472, above the 2147483647 a signed 32-bit offset reaches, so lseek is
    // called directly. Seeking past the end does not lengthen a file; a write would, and the check
    // for an empty file below would notice.
    ASSERT_EQ(lseek(kernel::file_fd(f), off_t(3) << 30, SEEK_SET), off_t(3) << 30);
    EXPECT_EQ(IMG_SAVE_BITMAP_STREAM(color, f, IMG_TYPE_TIFF), 1);
    _lclose(f);
    EXPECT_TRUE(file_bytes(onto).empty());
    IMG_DELETE_BITMAP(color);
    IMG_DELETE_BITMAP(mono);
}

// Pictures wider or taller than 32 767 pixels keep their whole size through
// the crop rectangle: every format whose fields hold the size saves them
// whole, the others refuse and leave no file.
TEST(Saving, SidesBeyond32767PixelsAreSavedWholeOrRefused) {
    struct Case {
        int w, h, bits;
        int16_t type;
        // True when the format's size fields can hold the sides. When false, the save must be
        // refused and no file may exist afterwards.
        bool held;
        // When false, just the size is compared after loading, since JPEG does not give back exact
        // pixels.
        bool lossless;
    };
    // As a signed 16-bit number 40000 would turn into -25536, while an unsigned one holds it. The
    // sizes therefore catch a side that passes through a signed 16-bit value on its way to the
    // writer.
    const Case cases[] = {
        {40000, 2, 24, IMG_TYPE_BMP, true, true},      {40000, 2, 24, IMG_TYPE_TIFF, true, true},
        {40000, 2, 24, IMG_TYPE_TIFF_LZW, true, true}, {40000, 2, 24, IMG_TYPE_PCX, true, true},
        {40000, 2, 24, IMG_TYPE_TGA, true, true},      {40000, 2, 24, IMG_TYPE_JPEG, true, false},
        {40000, 2, 8, IMG_TYPE_GIF, true, true},       {2, 40000, 1, IMG_TYPE_TIFF_G4, true, true},
        {2, 40000, 1, IMG_TYPE_BMP, true, true},       {40000, 2, 24, IMG_TYPE_PICT, false, false},
        {40000, 2, 24, IMG_TYPE_WMF, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bits " + std::to_string(c.bits) + " type " +
                     std::to_string(c.type));
        int16_t img = make_image(c.w, c.h, c.bits, c.bits == 24 ? rgb : c.bits == 8 ? gray : bitsx);
        ASSERT_GE(img, 0);
        const std::string path = temp_path("big.out");
        // The cases share one file name, so the old file must go first; otherwise the check for a
        // refused save would find the previous case's output.
        unlink(path.c_str());
        const int16_t r = IMG_SAVE_BITMAP(img, path.c_str(), c.type);
        if (!c.held) {
            EXPECT_EQ(r, IMG_ERR_UNSUPPORTED);
            EXPECT_FALSE(exists(path));
        } else {
            ASSERT_EQ(r, 0);
            Rgb back = load_rgb(path);
            EXPECT_EQ(back.width, c.w);
            EXPECT_EQ(back.height, c.h);
            if (c.lossless) {
                EXPECT_TRUE(back == image_rgb(img));
            }
        }
        IMG_DELETE_BITMAP(img);
    }
}

// What the fields of a format cannot hold is refused before anything is
// written, whatever the caller's header says.
TEST(Saving, WritersRefuseSizesTheirFieldsCannotHold) {
    struct Case {
        int32_t w, h;
        int16_t type;
    };
    // 70000 is beyond an unsigned 16-bit field and 32768 is one beyond a signed one. 65501 would
    // still fit 16 bits, yet JPEG is expected to refuse it too.
    const Case cases[] = {
        {70000, 1, IMG_TYPE_GIF},  {1, 70000, IMG_TYPE_GIF}, {70000, 1, IMG_TYPE_PCX},  {1, 70000, IMG_TYPE_PCX},
        {70000, 1, IMG_TYPE_TGA},  {1, 70000, IMG_TYPE_TGA}, {65501, 1, IMG_TYPE_JPEG}, {1, 65501, IMG_TYPE_JPEG},
        {32768, 1, IMG_TYPE_PICT}, {1, 32768, IMG_TYPE_WMF},
    };
    uint8_t header[velmrn::kMaxHeaderAndColors] = {};
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header);
    // Answers each request with zeros and success, so a refusal cannot come from the row source.
    auto blank = [](void*, void* buf, int32_t, int32_t bytes) -> int16_t {
        memset(buf, 0, size_t(bytes));
        return 0;
    };
    // One mebibyte is far more than 70000 one-byte pixels need, so the error cannot be a lack of
    // room.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1 << 20);
    auto* block = static_cast<uint8_t*>(GlobalLock(g));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " type " + std::to_string(c.type));
        // The header itself is accepted at these sizes, which leaves the refusal to the writer of
        // the format.
        ASSERT_TRUE(velmrn::make_header(*h, c.w, c.h, 8));
        block[0] = 0;
        EXPECT_EQ(IMGLOW_SAVE_BITMAP_MEM(block, header, c.type, blank, nullptr), IMG_ERR_UNSUPPORTED);
        EXPECT_EQ(block[0], 0);
    }
    GlobalUnlock(g);
    GlobalFree(g);
}

// Rows handed over where they lie give the file a save of the image gives,
// for writers that read them in place (JPEG, PostScript) and for those the
// callback copies them for (BMP, TIFF); a row the source cannot give is
// written as zeros.
TEST(Saving, RowSourceWritesWhatTheImageSaveWrites) {
    struct Rows {
        const uint8_t* bits;
        int32_t row_bytes;
        bool missing_rows;  // odd rows answered with null
    };
    // Returns an address inside the caller's array, so that array has to outlive the save. The
    // product is taken in 64 bits to keep large images from overflowing.
    auto row_at = [](void* user, int32_t row, int32_t) -> const void* {
        const auto* r = static_cast<const Rows*>(user);
        if (r->missing_rows && row % 2) return nullptr;
        return r->bits + int64_t(row) * r->row_bytes;
    };
    for (int16_t type : {IMG_TYPE_JPEG, IMG_TYPE_EPS, IMG_TYPE_BMP, IMG_TYPE_TIFF}) {
        for (bool missing : {false, true}) {
            SCOPED_TRACE(std::to_string(type) + (missing ? " with missing rows" : ""));
            // The multiplication wraps modulo 2^32 and scatters the values, so swapped or shifted
            // rows would change the file.
            int16_t img = make_image(37, 9, 24, [](int x, int y) { return uint32_t(x * 977 + y * 131) * 2654435761u; });
            ASSERT_GE(img, 0);
            uint8_t header[1064];
            ASSERT_EQ(IMGLOW_GET_BITMAP_HEADER(img, header), 0);
            // 37 pixels are 111 bytes; adding 3 and clearing the low two bits gives 112.
            const int32_t rb = (37 * 3 + 3) & ~3;
            std::vector<uint8_t> bits(size_t(rb) * 9);
            {
                velmrn::LockedImage locked(img);
                ASSERT_TRUE(locked);
                // Rows are copied in stored order, so the row numbers row_at receives mean the
                // same rows as stored_row below. The copy is made before the odd rows are
                // blackened and still holds their real pixels, which must not reach the file.
                memcpy(bits.data(), locked.pixels(), bits.size());
            }
            if (missing) {  // the image the source stands for has those rows black
                velmrn::LockedImage locked(img);
                for (int32_t row = 1; row < 9; row += 2) memset(locked.stored_row(row), 0, size_t(rb));
            }
            std::vector<uint8_t> want(1 << 16), got(1 << 16);
            uint32_t want_n = 0, got_n = 0;
            ASSERT_EQ(IMG_SAVE_BITMAP_BUFFER(img, want.data(), uint32_t(want.size()), type, &want_n), 0);
            IMG_DELETE_BITMAP(img);
            Rows rows{bits.data(), rb, missing};
            // The source points to rows, and rows points to the copied pixels; both must stay
            // alive until the save returns.
            IMG_ROW_SOURCE source{row_at, &rows};
            ASSERT_EQ(IMGLOW_SAVE_BITMAP_BUFFER(got.data(), uint32_t(got.size()), header, type, IMGLOW_FETCH_ROW_SOURCE,
                                                &source, &got_n),
                      0);
            // Cut to the lengths reported, so that a difference in length fails the comparison as
            // well as a difference in content.
            want.resize(want_n);
            got.resize(got_n);
            EXPECT_TRUE(got == want);
        }
    }
}
