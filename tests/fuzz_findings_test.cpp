// Every input the fuzzers keep (their seed corpora under fuzz/corpus and the
// findings under tests/data/fuzz) goes through its harness once more, so a
// fault once found stays fixed.
#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include "harnesses.h"
#include "kernel.h"
#include "picture_limit.h"
#include "testing.h"

using namespace testing_support;

namespace {

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return files;
}

TEST(FuzzFindings, EveryKeptInputEndsCleanly) {
    const uint64_t memory = kernel::memory_limit();
    const velmrn::PictureLimit picture = velmrn::picture_limit();
    fuzzing::set_up();
    const struct {
        const char* name;
        void (*run)(const uint8_t*, size_t);
    } harnesses[] = {{"reader", fuzzing::read_one}, {"save", fuzzing::save_one}, {"clip", fuzzing::clip_one}};
    size_t inputs = 0;
    for (const auto& h : harnesses)
        for (const std::string& dir : {std::string(FUZZ_CORPUS_DIR) + "/" + h.name, testdata("fuzz/") + h.name})
            for (const std::string& file : files_in(dir)) {
                SCOPED_TRACE(file);
                const std::vector<uint8_t> data = read_file(file);
                h.run(data.data(), data.size());
                ++inputs;
            }
    kernel::set_memory_limit(memory);
    velmrn::set_picture_limit(picture);
    EXPECT_GT(inputs, 0u);
}

}  // namespace
