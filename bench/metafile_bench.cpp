// Metafile, WPG, PICT and PostScript: load and save of a large image, in MPixel/s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "velmrn.h"
#include "wintypes.h"

namespace {

// SampleImage builds a synthetic DIB and owns the library handle made from it. The save benchmark
// writes that image to one path over and over; the load benchmark first writes its file, untimed,
// then times decoding it and drops each result. Both remove their file at the end, so neither
// depends on the other having run.
constexpr int kWidth = 2000, kHeight = 1500;

// A picture with runs and noise, deleted with the benchmark that made it.
class SampleImage {
public:
    explicit SampleImage(int bits) {
        const int colors = bits <= 8 ? 1 << bits : 0;
        const int rb = ((bits == 24 ? kWidth * 3 : kWidth * bits / 8) + 3) & ~3;
        std::vector<uint8_t> dib(40 + size_t(colors) * 4 + size_t(rb) * kHeight);
        BITMAPINFOHEADER h{40, kWidth, kHeight, 1, WORD(bits), 0, DWORD(rb * kHeight), 0, 0, 0, 0};
        memcpy(dib.data(), &h, 40);
        // Sets just the green byte of each 4-byte entry, a ramp from black to full green at 8
        // bits.
        for (int i = 0; i < colors; ++i) dib[40 + size_t(i) * 4 + 1] = uint8_t(i);
        uint32_t seed = 1;
        for (size_t i = 40 + size_t(colors) * 4; i < dib.size(); ++i) {
            seed = seed * 1103515245 + 12345;
            // Of every 192 bytes, 64 are noise and 128 hold a value that rises by one every 640
            // bytes: at i = 1100, 1100 / 64 = 17 and 17 % 3 = 2, so the byte is 1100 / 640 = 1.
            // Noise uses the generator's top byte because its low bits repeat after short periods.
            dib[i] = (i / 64) % 3 ? uint8_t(i / 640) : uint8_t(seed >> 24);
        }
        handle_ = IMG_CREATE_HANDLE(dib.data());
    }
    ~SampleImage() {
        if (handle_ >= 0) IMG_DELETE_BITMAP(handle_);
    }
    // A copy would delete the same handle a second time.
    SampleImage(const SampleImage&) = delete;
    SampleImage& operator=(const SampleImage&) = delete;
    int16_t handle() const { return handle_; }

private:
    int16_t handle_;
};

// The process id keeps two runs at the same time from writing the same file.
std::string path_for(int type, int bits) {
    return "/tmp/velmrn-bench-meta-" + std::to_string(getpid()) + "-" + std::to_string(type) + "-" +
           std::to_string(bits) + ".img";
}

void BM_Save(benchmark::State& state) {
    const int type = int(state.range(0)), bits = int(state.range(1));
    const std::string path = path_for(type, bits);
    const SampleImage image(bits);
    for (auto _ : state) benchmark::DoNotOptimize(IMG_SAVE_BITMAP(image.handle(), path.c_str(), int16_t(type)));
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    unlink(path.c_str());
}

void BM_Load(benchmark::State& state) {
    const int type = int(state.range(0)), bits = int(state.range(1));
    const std::string path = path_for(type, bits);
    // The temporary image is deleted at the end of this statement, before the timed loop starts.
    IMG_SAVE_BITMAP(SampleImage(bits).handle(), path.c_str(), int16_t(type));
    for (auto _ : state) {
        int16_t image = IMG_DECOMPRESS_BITMAP(path.c_str());
        benchmark::DoNotOptimize(image);
        if (image >= 0) IMG_DELETE_BITMAP(image);
    }
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    unlink(path.c_str());
}

}  // namespace

// Arguments: save type (5 WPG, 6 WMF, 14 PostScript, 15 PICT), bits per pixel.
BENCHMARK(BM_Save)->Args({5, 8})->Args({6, 24})->Args({14, 8})->Args({14, 24})->Args({15, 8})->Args({15, 24})->Unit(
    benchmark::kMillisecond);
BENCHMARK(BM_Load)->Args({5, 8})->Args({6, 24})->Args({15, 8})->Args({15, 24})->Unit(benchmark::kMillisecond);
