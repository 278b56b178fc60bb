// Loads from and saves into memory the platform did not allocate: the
// length-taking entries stay inside the caller's bytes, and the entries that
// take a global block refuse an address they cannot measure. Every block here
// ends exactly where an unmapped page begins, so a byte read or written past
// it faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "testing.h"
#include "velmrn.h"

namespace {

using namespace testing_support;

// `size` bytes whose end abuts a page that may not be touched.
class GuardedBlock {
public:
    // Rounds the size up to whole pages and adds one, then maps a further page as the guard. With
    // 4096-byte pages, 64 bytes get two data pages and start at offset 8128, so their last byte is
    // 8191 and the guard begins at 8192. If the mapping fails, data() stays null and ok() is
    // false.
    explicit GuardedBlock(size_t size) : page_(size_t(sysconf(_SC_PAGESIZE))) {
        data_pages_ = (size + page_ - 1) / page_ + 1;
        map_ = mmap(nullptr, (data_pages_ + 1) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (map_ == MAP_FAILED) return;
        guard_ = static_cast<uint8_t*>(map_) + data_pages_ * page_;
        mprotect(guard_, page_, PROT_NONE);
        data_ = guard_ - size;
    }
    ~GuardedBlock() {
        // The length must match the one mapped, guard page included.
        if (map_ != MAP_FAILED) munmap(map_, (data_pages_ + 1) * page_);
    }
    uint8_t* data() const { return data_; }
    bool ok() const { return map_ != MAP_FAILED; }

private:
    size_t page_, data_pages_ = 0;
    void* map_ = MAP_FAILED;
    uint8_t* guard_ = nullptr;
    uint8_t* data_ = nullptr;
};

// The user pointer is an int that counts the rows delivered; returning 0 lets the load go on.
int16_t count_rows(void*, void* user, int32_t, int32_t) {
    ++*static_cast<int*>(user);
    return 0;
}
int16_t accept_header(BITMAPINFOHEADER*, void*) { return 0; }

// Several of these are run-length, LZW or fax coded, so how far the decoder reads depends on the
// data itself and not just on the header.
const char* const kFiles[] = {
    "bmp/tm_blauesglas_8-rle8.bmp",
    "bmp/ljt_vgl_6548_0026a.bmp",
    "gif/tm_tux.gif",
    "pcx/tm_rose.pcx",
    "jpeg/pil_hopper.jpg",
    "tga/gm_input_16rle.tga",
    "tiff/zig_sample-pal8-lzw.tiff",
    "tiff/tm_ccitt_group4.tif",
    "pict/tm_9.pict",
    "wmf/libwmf_test.wmf",
    "eps/made-gm_ept-rgb.eps",
};

TEST(MemoryBounds, LoadsWithALengthReadNothingPastTheData) {
    for (const char* name : kFiles) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> file = read_file(testdata(name));
        ASSERT_FALSE(file.empty());
        int16_t w0 = 0, h0 = 0, b0 = 0;
        // The load by name supplies the size and depth that both memory loads are held to.
        const int16_t from_file = IMG_DECOMPRESS_BITMAP(testdata(name).c_str());
        ASSERT_GE(from_file, 0);
        IMG_BITMAP_INFO(from_file, &w0, &h0, &b0);
        IMG_DELETE_BITMAP(from_file);

        GuardedBlock block(file.size());
        ASSERT_TRUE(block.ok());
        memcpy(block.data(), file.data(), file.size());
        const int16_t image = IMG_DECOMPRESS_BITMAP_BUFFER(block.data(), uint32_t(file.size()), 0);
        ASSERT_GE(image, 0);
        int16_t w = 0, h = 0, b = 0;
        IMG_BITMAP_INFO(image, &w, &h, &b);
        EXPECT_EQ(w, w0);
        EXPECT_EQ(h, h0);
        EXPECT_EQ(b, b0);
        IMG_DELETE_BITMAP(image);
        int rows = 0;
        EXPECT_GE(
            IMGLOW_DECOMPRESS_BITMAP_BUFFER(block.data(), uint32_t(file.size()), 0, count_rows, &rows, accept_header),
            0);
        // The low-level entry makes no image, so the number of row calls is compared with the
        // height instead.
        EXPECT_EQ(rows, h0);

        // The same file cut short, its end still against the guard page: an
        // error code or a partial picture, never a read past the end.
        for (size_t keep : {file.size() - 1, file.size() / 2, size_t(20), size_t(1)}) {
            GuardedBlock cut(keep);
            memcpy(cut.data(), file.data(), keep);
            // The result is not checked, as it depends on the format and the cut. The test fails
            // here by faulting on the guard page.
            const int16_t r = IMG_DECOMPRESS_BITMAP_BUFFER(cut.data(), uint32_t(keep), 0);
            if (r >= 0) IMG_DELETE_BITMAP(r);
        }
    }
}

TEST(MemoryBounds, BlockEntriesRefuseAnAddressOutsideTheGlobalHeap) {
    const std::vector<uint8_t> file = read_file(testdata("bmp/ljt_vgl_6548_0026a.bmp"));
    GuardedBlock block(file.size());
    ASSERT_TRUE(block.ok());
    memcpy(block.data(), file.data(), file.size());
    // The bytes are a valid BMP, so it is the address that is refused: mmap supplied it, not
    // GlobalAlloc.
    EXPECT_EQ(IMG_DECOMPRESS_BITMAP_MEM(block.data(), 0), IMG_ERR_OPEN);
    int rows = 0;
    EXPECT_EQ(IMGLOW_DECOMPRESS_BITMAP_MEM(block.data(), 0, count_rows, &rows, accept_header), IMG_ERR_OPEN);
    EXPECT_EQ(rows, 0);
    EXPECT_STRNE(IMGLOW_GET_ERROR_TEXT(), "");

    const int16_t image = IMG_DECOMPRESS_BITMAP(testdata("bmp/ljt_vgl_6548_0026a.bmp").c_str());
    ASSERT_GE(image, 0);
    GuardedBlock out(64);
    // A BMP starts with 'B', which is 0x42, so the first byte would no longer be 0x5A had the save
    // begun to write.
    memset(out.data(), 0x5A, 64);
    EXPECT_EQ(IMG_SAVE_BITMAP_MEM(image, out.data(), IMG_TYPE_BMP), IMG_ERR_WRITE);
    EXPECT_EQ(out.data()[0], 0x5A);
    IMG_DELETE_BITMAP(image);

    // A global block is still read and written up to its own end.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(file.size()));
    memcpy(GlobalLock(g), file.data(), file.size());
    // The same bytes that were refused above now load, because this address belongs to a global
    // block whose size can be found.
    const int16_t back = IMG_DECOMPRESS_BITMAP_MEM(GlobalLock(g), 0);
    EXPECT_GE(back, 0);
    IMG_DELETE_BITMAP(back);
    GlobalUnlock(g);
    GlobalUnlock(g);
    GlobalFree(g);
}

TEST(MemoryBounds, SavesWithARoomWriteNothingPastIt) {
    const int16_t image = IMG_DECOMPRESS_BITMAP(testdata("bmp/ljt_vgl_6548_0026a.bmp").c_str());
    ASSERT_GE(image, 0);
    const int16_t types[] = {IMG_TYPE_BMP, IMG_TYPE_BMP_RLE, IMG_TYPE_TIFF_LZW, IMG_TYPE_GIF,
                             IMG_TYPE_PCX, IMG_TYPE_TGA,     IMG_TYPE_JPEG,     IMG_TYPE_PICT};
    for (int16_t type : types) {
        SCOPED_TRACE(type);
        const std::string path = temp_path("saved" + std::to_string(type));
        // img is what gets saved in this round, and copy owns the reduced image if one is made.
        // The -1 marks that there is none to delete.
        int16_t img = image;
        int16_t copy = -1;
        if (type == IMG_TYPE_GIF || type == IMG_TYPE_BMP_RLE) {
            // Palette formats: an 8-bit copy.
            std::vector<uint8_t> room(1 << 20);
            uint32_t n = 0;
            ASSERT_EQ(IMG_SAVE_BITMAP_BUFFER(image, room.data(), uint32_t(room.size()), IMG_TYPE_BMP, &n), 0);
            copy = IMG_DECOMPRESS_BITMAP_BUFFER(room.data(), n, 0);
            ASSERT_GE(copy, 0);
            // The colours are reduced on the reloaded copy, so the shared image goes unchanged to
            // the types that follow.
            IMG_MEDIANCUT_COLOR(copy);
            img = copy;
        }
        ASSERT_GE(IMG_SAVE_BITMAP(img, path.c_str(), type), 0);
        const std::vector<uint8_t> want = read_file(path);
        ASSERT_FALSE(want.empty());

        // A room of exactly the file's size must be enough: a writer that needed even one spare
        // byte would fail or fault here.
        GuardedBlock exact(want.size());
        uint32_t written = 0;
        EXPECT_EQ(IMG_SAVE_BITMAP_BUFFER(img, exact.data(), uint32_t(want.size()), type, &written), 0);
        EXPECT_EQ(written, want.size());
        EXPECT_EQ(memcmp(exact.data(), want.data(), want.size()), 0);

        GuardedBlock tight(want.size() - 1);
        // Preset to a value other than 0, so the check below proves that the failed save itself
        // reset the count.
        written = 7;
        EXPECT_EQ(IMG_SAVE_BITMAP_BUFFER(img, tight.data(), uint32_t(want.size() - 1), type, &written), IMG_ERR_WRITE);
        EXPECT_EQ(written, 0u);
        if (copy >= 0) IMG_DELETE_BITMAP(copy);
    }
    IMG_DELETE_BITMAP(image);
}

}  // namespace
