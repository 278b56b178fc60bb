// BMP load and save of a large image, in MPixel/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "velmrn.h"

namespace {

// Each benchmark gets its input from sample_file, which builds a 4000 x 3000 DIB in memory and has
// the library write it under /tmp on first use. The load benchmark times reading that file back
// and also reports how much memory the load needed at its peak. The save benchmark loads the file
// once, untimed, and times writing it out again and again.
constexpr int kWidth = 4000, kHeight = 3000;

// A non-empty path marks a file as made, so each depth is written once per process. The depth is
// itself the index, so 24 is the highest `bits` allowed.
const std::string& sample_file(int bits) {
    static std::string paths[25];
    std::string& p = paths[bits];
    if (p.empty()) {
        p = "/tmp/velmrn-bench-" + std::to_string(bits) + ".bmp";
        std::vector<uint8_t> dib;
        // A gradient picture, saved once by the library itself.
        int colors = bits <= 8 ? 1 << bits : 0;
        // Rows are padded to a multiple of 4 bytes: (4000 * 3 + 3) & ~3 = 12000 at 24 bits, 4000
        // at 8 bits.
        int rb = ((bits == 24 ? kWidth * 3 : kWidth * bits / 8) + 3) & ~3;
        dib.resize(40 + colors * 4 + size_t(rb) * kHeight);
        BITMAPINFOHEADER h{40, kWidth, kHeight, 1, WORD(bits), 0, DWORD(rb * kHeight), 0, 0, 0, 0};
        memcpy(dib.data(), &h, 40);
        // Starts behind the colour table, which keeps the zeros from resize.
        for (size_t i = 40 + colors * 4; i < dib.size(); ++i) dib[i] = uint8_t(i * 7 / 13);
        int16_t img = IMG_CREATE_HANDLE(dib.data());
        IMG_SAVE_BITMAP(img, p.c_str(), 1);
        IMG_DELETE_BITMAP(img);
    }
    return p;
}

void BM_BmpLoad(benchmark::State& state) {
    const std::string& path = sample_file(int(state.range(0)));
    double peak_ratio = 0;
    for (auto _ : state) {
        // Read before the load, so that memory already in use is subtracted from the peak. The
        // counter shows the last iteration's ratio.
        uint64_t before = kernel::memory_in_use();
        kernel::reset_memory_peak();
        int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
        int16_t w, h, bits;
        HGLOBAL dib = HGLOBAL(IMG_BITMAP_INFO(img, &w, &h, &bits));
        // Peak memory of the load against the image it made: 1.0 means no
        // second copy of the picture was ever held.
        peak_ratio = double(kernel::memory_peak() - before) / double(GlobalSize(dib));
        benchmark::DoNotOptimize(img);
        IMG_DELETE_BITMAP(img);
    }
    state.counters["peak/image"] = peak_ratio;
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_BmpSave(benchmark::State& state) {
    const std::string& path = sample_file(int(state.range(0)));
    int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
    int16_t type = state.range(1) ? 12 : 1;
    for (auto _ : state) {
        int16_t r = IMG_SAVE_BITMAP(img, "/tmp/velmrn-bench-out.bmp", type);
        benchmark::DoNotOptimize(r);
    }
    IMG_DELETE_BITMAP(img);
    unlink("/tmp/velmrn-bench-out.bmp");
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_BmpLoad)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BmpSave)->Args({8, 0})->Args({24, 0})->Args({8, 1})->Unit(benchmark::kMillisecond);
