#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "kernel.h"
#include "velmrn.h"
#include "testing.h"

using testing_support::temp_path;

TEST(GlobalMemory, LockCountsFlagsAndHandles) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
    ASSERT_NE(h, 0);
    EXPECT_LT(h, 0x8000);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0);
    EXPECT_EQ(GlobalLock(h), p);
    EXPECT_EQ(GlobalFlags(h) & 0xFF, 2);
    EXPECT_TRUE(GlobalUnlock(h));
    EXPECT_FALSE(GlobalUnlock(h));
    EXPECT_EQ(GlobalHandle(p + 50), h);
    EXPECT_EQ(GlobalSize(h), 100u);
    HGLOBAL g = GlobalReAlloc(h, 200, GMEM_MOVEABLE | GMEM_ZEROINIT);
    EXPECT_EQ(g, h);
    EXPECT_EQ(GlobalSize(h), 200u);
    EXPECT_EQ(static_cast<uint8_t*>(GlobalLock(h))[150], 0);
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), 0);
    // A freed handle fails softly, even once its entry is reused.
    EXPECT_EQ(GlobalLock(h), nullptr);
    HGLOBAL again = GlobalAlloc(GMEM_MOVEABLE, 10);
    EXPECT_NE(again, h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    GlobalFree(again);
}

TEST(GlobalMemory, LimitRefusesOversizedBlocks) {
    uint64_t old = kernel::memory_limit();
    kernel::set_memory_limit(kernel::memory_in_use() + 1000);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, 5000), 0);
    HGLOBAL small = GlobalAlloc(GMEM_MOVEABLE, 500);
    EXPECT_NE(small, 0);
    EXPECT_EQ(GlobalReAlloc(small, 5000, GMEM_MOVEABLE), 0);
    GlobalFree(small);
    kernel::set_memory_limit(old);
}

// A large block freed is kept for the next allocation of about its size;
// the reused block must still honour GMEM_ZEROINIT and its new size, and a
// block of another size must not receive it.
TEST(GlobalMemory, ReusedLargeBlocksAreZeroedAndSized) {
    const DWORD big = 6u << 20;
    auto fill = [](HGLOBAL h, DWORD n) {
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        memset(p, 0xAB, n);
        GlobalUnlock(h);
        return p;
    };
    struct Case {
        DWORD next;
        UINT flags;
    } cases[] = {{big, GHND}, {big - 4096, GHND}, {big, GMEM_MOVEABLE}, {big * 2, GHND}, {big / 2, GHND}};
    for (const Case& c : cases) {
        HGLOBAL first = GlobalAlloc(GMEM_MOVEABLE, big);
        ASSERT_NE(first, 0);
        fill(first, big);
        GlobalFree(first);
        HGLOBAL next = GlobalAlloc(c.flags, c.next);
        ASSERT_NE(next, 0);
        EXPECT_EQ(GlobalSize(next), c.next);
        auto* p = static_cast<uint8_t*>(GlobalLock(next));
        if (c.flags & GMEM_ZEROINIT) {
            size_t nonzero = 0;
            for (DWORD i = 0; i < c.next; ++i) nonzero += p[i] != 0;
            EXPECT_EQ(nonzero, 0u) << c.next;
        }
        memset(p, 1, c.next);  // the whole size is writable
        GlobalUnlock(next);
        GlobalFree(next);
    }
}

// A process that keeps several large blocks (a batch worker) gets each of
// them back for an allocation of its size, zeroed when asked, in whatever
// order the next file allocates them; a size that fits none is served fresh.
TEST(GlobalMemory, SeveralKeptLargeBlocksAreReused) {
    const DWORD picture = 6u << 20, result = 14u << 20;
    kernel::keep_large_blocks(2);
    // One file: its picture and a result of the picture's size live
    // together, then both are freed.
    std::vector<uint8_t*> seen;
    std::vector<HGLOBAL> file;
    for (DWORD size : {picture, result}) {
        HGLOBAL h = GlobalAlloc(GHND, size - 4096);
        ASSERT_NE(h, 0);
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        EXPECT_TRUE(std::all_of(p, p + size - 4096, [](uint8_t v) { return v == 0; }));
        memset(p, 0xAB, size - 4096);
        GlobalUnlock(h);
        ASSERT_EQ(GlobalReAlloc(h, size, GMEM_MOVEABLE), h);  // a fresh large block grows
        p = static_cast<uint8_t*>(GlobalLock(h));
        EXPECT_EQ(p[size - 4097], 0xAB);
        seen.push_back(p);
        GlobalUnlock(h);
        file.push_back(h);
    }
    for (HGLOBAL h : file) GlobalFree(h);
    struct Case {
        DWORD size;
        uint8_t* expected;  // nullptr: a fresh block
    } cases[] = {{result, seen[1]}, {picture, seen[0]}, {result * 2, nullptr}};
    for (const Case& c : cases) {
        HGLOBAL h = GlobalAlloc(GHND, c.size);
        ASSERT_NE(h, 0);
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        if (c.expected) {
            EXPECT_EQ(p, c.expected) << c.size;
        }
        EXPECT_TRUE(std::all_of(p, p + c.size, [](uint8_t v) { return v == 0; })) << c.size;
        memset(p, 1, c.size);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    kernel::keep_large_blocks(1);
}

TEST(DosNames, AliasesKeepWellKnownExtensionsAndAreStable) {
    EXPECT_EQ(kernel::dos_alias("photo.bmp"), "PHOTO.BMP");
    EXPECT_EQ(kernel::dos_alias("PIC.jpeg").substr(kernel::dos_alias("PIC.jpeg").size() - 4), ".JPG");
    EXPECT_EQ(kernel::dos_alias("scan.tiff").substr(kernel::dos_alias("scan.tiff").size() - 4), ".TIF");
    std::string a = kernel::dos_alias("holiday photo 2019.jpeg");
    EXPECT_EQ(a, kernel::dos_alias("holiday photo 2019.jpeg"));
    EXPECT_NE(a, kernel::dos_alias("holiday photo 2020.jpeg"));
    EXPECT_LE(a.find('.'), 8u);
    EXPECT_EQ(a.substr(a.size() - 4), ".JPG");
}

// Two long names of one directory whose aliases collide are told apart: the
// first keeps its alias, the second gets another, and each DOS name leads back
// to its own file (a save to one must never replace the other).
TEST(DosNames, CollidingAliasesLeadToTheirOwnFiles) {
    std::map<std::string, std::string> seen;
    std::string first, second;
    for (int n = 0; second.empty() && n < 200000; ++n) {
        const std::string name = "scan number " + std::to_string(n) + ".jpeg";
        auto [it, added] = seen.emplace(kernel::dos_alias(name), name);
        if (!added) first = it->second, second = name;
    }
    ASSERT_FALSE(second.empty());
    const std::string dir = temp_path("x").substr(0, temp_path("x").rfind('/'));
    const std::string a = dir + "/" + first, b = dir + "/" + second;
    std::ofstream(a) << "a";
    std::ofstream(b) << "b";
    const std::string dos_a = kernel::linux_to_dos(a), dos_b = kernel::linux_to_dos(b);
    EXPECT_EQ(dos_a.substr(dos_a.rfind('\\') + 1), kernel::dos_alias(first));
    EXPECT_NE(dos_a, dos_b);
    EXPECT_EQ(kernel::dos_to_linux(dos_a), a);
    EXPECT_EQ(kernel::dos_to_linux(dos_b), b);
    EXPECT_EQ(kernel::linux_to_dos(b), dos_b);  // and it stays the same
}

TEST(DosNames, ResolvesDriveZCaseAndAliases) {
    std::string path = temp_path("Mixed Case Long Name.tiff");
    std::ofstream(path) << "x";
    std::string dos = kernel::linux_to_dos(path);
    EXPECT_EQ(dos.substr(0, 3), "Z:\\");
    EXPECT_EQ(dos.find('/'), std::string::npos);
    EXPECT_EQ(kernel::dos_to_linux(dos), path);
    // An upper-cased spelling of a short name finds the file too.
    std::string dir = path.substr(0, path.rfind('/'));
    std::ofstream(dir + "/small.bmp") << "y";
    EXPECT_EQ(kernel::dos_to_linux(kernel::linux_to_dos(dir) + "\\SMALL.BMP"), dir + "/small.bmp");
}

TEST(Files, OpenFileModesAndTransfers) {
    std::string path = temp_path("file.bin");
    OFSTRUCT of;
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_EXIST), HFILE_ERROR);
    HFILE f = OpenFile(path.c_str(), &of, OF_CREATE | OF_WRITE);
    ASSERT_NE(f, HFILE_ERROR);
    EXPECT_NE(f, 0x7FFF);
    EXPECT_EQ(_lwrite(f, "hello world", 11), 11);
    EXPECT_EQ(_llseek(f, 5, 0), 5);
    EXPECT_EQ(_lwrite(f, "", 0), 0);  // truncates here
    _lclose(f);
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_EXIST), 1);
    f = OpenFile(path.c_str(), &of, OF_READ);
    char buf[16] = {};
    EXPECT_EQ(_lread(f, buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "hello");
    EXPECT_EQ(_llseek(f, 0, 2), 5);
    _lclose(f);
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_DELETE), 1);
    EXPECT_EQ(OpenFile(path.c_str(), &of, OF_READ), HFILE_ERROR);
    EXPECT_EQ(of.nErrCode, 2);
}

// A regular file's short read is its end; a pipe's is only what has come
// so far, and a read goes on until the count or the writer's end.
TEST(Files, ReadsGatherAPipesPieces) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::thread writer([w = p[1]] {
        EXPECT_EQ(write(w, "abc", 3), 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(write(w, "defg", 4), 4);
        close(w);
    });
    const HFILE f = kernel::adopt_fd(p[0]);
    ASSERT_NE(f, HFILE_ERROR);
    char buf[16] = {};
    EXPECT_EQ(kernel::read_file(f, buf, 6), 6u);
    EXPECT_STREQ(buf, "abcdef");
    EXPECT_EQ(kernel::read_file(f, buf, sizeof buf), 1u);  // "g", then the writer's end
    writer.join();
    _lclose(f);
}

TEST(Files, TempFileNamesAreCreatedExclusively) {
    char a[OFS_MAXPATHNAME], b[OFS_MAXPATHNAME];
    ASSERT_NE(GetTempFileName(0, "WR", 0, a), 0);
    ASSERT_NE(GetTempFileName(0, "WR", 0, b), 0);
    EXPECT_STRNE(a, b);
    std::string la = kernel::dos_to_linux(a);
    struct stat st;
    EXPECT_EQ(stat(la.c_str(), &st), 0);
    unlink(la.c_str());
    unlink(kernel::dos_to_linux(b).c_str());
}

TEST(Modules, LoadLibraryFindsExportsByOrdinalAndName) {
    HINSTANCE lib = LoadLibrary("VELMRN");
    ASSERT_GE(lib, 32);
    auto wep = reinterpret_cast<int16_t (*)(int16_t)>(GetProcAddress(lib, MAKEINTRESOURCE(1)));
    ASSERT_NE(wep, nullptr);
    EXPECT_EQ(wep(0), 1);
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCE(5)), GetProcAddress(lib, "IMG_DECOMPRESS_BITMAP"));
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCE(3)), nullptr);
    EXPECT_EQ(GetProcAddress(lib, MAKEINTRESOURCE(39)), nullptr);
    for (int ordinal = 1; ordinal <= 52; ++ordinal)
        if (ordinal != 3 && ordinal != 39) {
            EXPECT_NE(GetProcAddress(lib, MAKEINTRESOURCE(ordinal)), nullptr) << ordinal;
        }
    EXPECT_LT(LoadLibrary("NOSUCHLIB"), 32);
}

TEST(Modules, EveryListedEntryIsFoundUnderItsOrdinalAndItsName) {
    HINSTANCE lib = LoadLibrary("VELMRN");
    ASSERT_GE(lib, 32);
    struct Entry {
        int ordinal;
        const char* name;
    };
#define ENTRY(ordinal, name) {ordinal, #name},
    const Entry entries[] = {VELMRN_EXPORTS(ENTRY)};
#undef ENTRY
    for (const Entry& e : entries) {
        FARPROC p = GetProcAddress(lib, MAKEINTRESOURCE(e.ordinal));
        EXPECT_NE(p, nullptr) << e.name;
        EXPECT_EQ(p, GetProcAddress(lib, e.name)) << e.name;
    }
}
