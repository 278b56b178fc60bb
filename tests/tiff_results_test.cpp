// The TIFF paths' results pinned byte for byte: every TIFF and EPS file of the
// test data (each page) and of the readers' fuzz corpus is loaded, then saved
// as BMP and as each TIFF type its depth allows, and what comes out (the
// saved bytes, or the error code, and the reasons the codec trace gives)
// must equal the table tests/tiff_results.tsv. Changes to how the TIFF
// reader and writers move their bytes must leave every result as it was.
//
// VELMRN_RECORD_TIFF_RESULTS=FILE writes the table anew (for a change of a
// result that is meant).
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image_table.h"
#include "kernel.h"
#include "testing.h"

using namespace testing_support;

namespace {

std::string fnv64(const void* data, size_t n) {
    uint64_t h = 14695981039346656037ull;
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    char text[17];
    snprintf(text, sizeof text, "%016llx", (unsigned long long)h);
    return text;
}

std::string fnv64(const std::string& s) { return fnv64(s.data(), s.size()); }

// Files of the test data and the fuzz corpus that begin as a TIFF or an EPS file.
std::vector<std::string> tiff_files(const std::string& root, const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir((root + "/" + dir).c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_type != DT_REG) continue;
            const std::string rel = dir + "/" + e->d_name;
            std::vector<uint8_t> head = read_file(root + "/" + rel);
            if (head.size() < 4) continue;
            const uint32_t magic = uint32_t(head[0]) << 24 | head[1] << 16 | head[2] << 8 | head[3];
            if (magic == 0x49492A00 || magic == 0x4D4D002A || magic == 0x49492B00 || magic == 0x4D4D002B ||
                magic == 0xC5D0D3C6)
                names.push_back(rel);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The save types worth pinning for a picture of this depth.
std::vector<int16_t> save_types(int bits) {
    std::vector<int16_t> types{IMG_TYPE_BMP, IMG_TYPE_TIFF, IMG_TYPE_TIFF_LZW};
    if (bits == 1) types.insert(types.end(), {IMG_TYPE_TIFF_MH, IMG_TYPE_TIFF_G3, IMG_TYPE_TIFF_G4});
    return types;
}

// One line of the table: what a load of `load` gives, then its saves, with
// the codec trace of all of it. The name and date strings are set first, so
// a file without Artist or DateTime tags saves the same whatever ran before.
std::string result_line(const std::string& name, int page, int16_t (*load)(const std::string&, int),
                        const std::string& path) {
    IMGLOW_SET_BITMAP_NAME("pinned name", "pinned date");
    testing::internal::CaptureStderr();
    const int16_t img = load(path, page);
    std::ostringstream line;
    line << name << '\t' << page << '\t' << img;
    if (img >= 0) {
        int16_t w = 0, h = 0, bits = 0;
        IMG_BITMAP_INFO(img, &w, &h, &bits);
        const uint32_t room = uint32_t(w) * uint32_t(h) * 4 + 65536;
        std::vector<uint8_t> out(room);
        for (int16_t type : save_types(bits)) {
            uint32_t written = 0;
            const int16_t r = IMG_SAVE_BITMAP_BUFFER(img, out.data(), room, type, &written);
            line << '\t' << type << ':' << r << ':' << fnv64(out.data(), r >= 0 ? written : 0);
        }
        IMG_DELETE_BITMAP(img);
    }
    line << '\t' << fnv64(testing::internal::GetCapturedStderr());
    return line.str();
}

int16_t load_file(const std::string& path, int page) {
    OFSTRUCT of;
    const HFILE f = OpenFile(path.c_str(), &of, OF_READ);
    if (f == HFILE_ERROR) return IMG_ERR_OPEN;
    const int16_t img = IMG_DECOMPRESS_BITMAP_FD(f, 0, int16_t(page));
    _lclose(f);
    return img;
}

int16_t load_bytes(const std::string& path, int page) {
    const std::vector<uint8_t> data = read_file(path);
    return IMG_DECOMPRESS_BITMAP_BUFFER(data.data(), uint32_t(data.size()), int16_t(page));
}

}  // namespace

TEST(TiffResults, EveryFileLoadsAndSavesAsRecorded) {
    setenv("VELMORAN_DEBUG", "codec", 1);
    const std::string data = TESTDATA_DIR, corpus = FUZZ_CORPUS_DIR;
    std::vector<std::string> lines;
    // Test files through a file handle, every page up to the fourth.
    for (const char* dir : {"tiff", "eps", "bad/tiff", "repro"})
        for (const std::string& rel : tiff_files(data, dir))
            for (int page = 0; page < 4; ++page) {
                lines.push_back(result_line(rel, page, load_file, data + "/" + rel));
                if (lines.back().find("\t-9\t") != std::string::npos) break;
            }
    // Damaged files of the corpus through the memory stream, first pages.
    for (const std::string& rel : tiff_files(corpus, "reader"))
        lines.push_back(result_line("corpus/" + rel, 0, load_bytes, corpus + "/" + rel));
    unsetenv("VELMORAN_DEBUG");

    if (const char* record = getenv("VELMRN_RECORD_TIFF_RESULTS")) {
        std::ofstream f(record);
        for (const std::string& l : lines) f << l << '\n';
        GTEST_SKIP() << "recorded " << lines.size() << " lines in " << record;
    }
    // Keyed by file and page. Every test file must be in the table; corpus
    // files that fuzzing added since it was written are not.
    auto key = [](const std::string& l) { return l.substr(0, l.find('\t', l.find('\t') + 1)); };
    std::map<std::string, std::string> want;
    std::ifstream f(data + "/../tiff_results.tsv");
    for (std::string l; std::getline(f, l);) want[key(l)] = l;
    ASSERT_FALSE(want.empty()) << "no table of results";
    for (const std::string& l : lines) {
        const auto it = want.find(key(l));
        if (it != want.end())
            EXPECT_EQ(l, it->second);
        else
            EXPECT_EQ(l.rfind("corpus/", 0), 0u) << l << ": not in the table";
    }
}
