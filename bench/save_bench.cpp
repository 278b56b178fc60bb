// What a batch of small saves costs, and the share of it that syncing each
// new file to disk before it replaces the old one takes: the library's save
// beside the same bytes written and renamed with and without fsync.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "velmrn.h"

namespace {

// A batch's typical file: 256 x 192, 24 bits (about 147 KB as BMP).
constexpr int kWidth = 256, kHeight = 192;

const std::string kDir = [] {
    const char* env = getenv("VELMORAN_BENCH_DIR");  // the disk the batch writes to
    std::string d = env && *env ? env : "/tmp";
    return d + "/velmrn-save-bench-" + std::to_string(getpid());
}();

void remove_outputs(const char* stem) {
    for (int i = 0; i < 16; ++i) unlink((kDir + "/" + stem + std::to_string(i) + ".bmp").c_str());
    rmdir(kDir.c_str());
}

int16_t sample_image() {
    const int rb = (kWidth * 3 + 3) & ~3;
    std::vector<uint8_t> dib(40 + size_t(rb) * kHeight);
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, 24, 0, uint32_t(rb * kHeight), 0, 0, 0, 0};
    memcpy(dib.data(), &h, 40);
    for (size_t i = 40; i < dib.size(); ++i) dib[i] = uint8_t(i * 7 / 13);
    return IMG_CREATE_HANDLE(dib.data());
}

void BM_SaveBmpBatch(benchmark::State& state) {
    mkdir(kDir.c_str(), 0755);
    const int16_t img = sample_image();
    int n = 0;
    for (auto _ : state) {
        const std::string out = kDir + "/out" + std::to_string(n++ % 16) + ".bmp";
        if (IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_BMP) != 0) state.SkipWithError("save failed");
    }
    IMG_DELETE_BITMAP(img);
    remove_outputs("out");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveBmpBatch)->Unit(benchmark::kMicrosecond);

// The same bytes, written to a temporary and renamed over the output;
// range(0) = 1 syncs before the rename.
void BM_WriteAndRename(benchmark::State& state) {
    mkdir(kDir.c_str(), 0755);
    const std::vector<char> data(size_t((kWidth * 3 + 3) & ~3) * kHeight + 54, 'x');
    int n = 0;
    for (auto _ : state) {
        const std::string out = kDir + "/raw" + std::to_string(n++ % 16) + ".bmp", temp = out + ".tmp";
        const int fd = open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        if (fd < 0 || write(fd, data.data(), data.size()) != ssize_t(data.size()) ||
            (state.range(0) && fsync(fd) != 0) || close(fd) != 0 || rename(temp.c_str(), out.c_str()) != 0)
            state.SkipWithError("write failed");
    }
    remove_outputs("raw");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteAndRename)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
