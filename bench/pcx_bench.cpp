// PCX load and save of a large image, in MPixel/s, beside ImageMagick doing
// the same work on the same files (whole `convert` processes, start-up
// included; its BMP-to-null run is the cost of reading the input alone).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "velmrn.h"
#include "wintypes.h"

namespace {

// Measures PCX reading and writing on a generated picture, in 8 and 24 bits. Each benchmark first
// calls make_samples, which saves the picture as PCX and BMP under /tmp once per process and
// depth, and then works from those files. The library is called in-process, while magick() starts
// a shell command per iteration. Completed loops end in set_rate, which turns the iteration count
// into a pixel rate.
constexpr int kWidth = 4000, kHeight = 3000;

// A picture with flat areas, gradients and fine detail, as scans and
// screenshots have, so that runs of every length occur.
uint8_t sample(int x, int y, int c) {
    // Squares of 500 pixels cycle through three kinds along the diagonals. At (1200, 600) the sum
    // is 2 + 1 = 3, so the square is flat, and channel 1 is 100 throughout: long runs.
    if ((x / 500 + y / 500) % 3 == 0) return uint8_t(40 + 60 * c);                     // flat
    // The value changes every 4 pixels along a row, which gives short runs.
    if ((x / 500 + y / 500) % 3 == 1) return uint8_t((x / 4 + y / 8 + 50 * c) & 255);  // gradient
    // Neighbours mostly differ, so runs are rare: in row 0, x = 1000 gives 200 and x = 1001 gives
    // 213.
    return uint8_t((x * 13 + y * 7 + (x * y) % 31 + c * 17) & 255);                    // detail
}

std::string path_of(int bits, const char* ext) { return "/tmp/velmrn-bench-pcx-" + std::to_string(bits) + "." + ext; }

// The sample saved once as PCX and as BMP by the library.
void make_samples(int bits) {
    static bool made[25];
    if (made[bits]) return;
    made[bits] = true;
    const int colors = bits == 8 ? 256 : 0;
    // Both row sizes, 4000 and 12000 bytes, are already multiples of 4 as a DIB requires; another
    // width would need rounding up.
    const int rb = bits == 8 ? kWidth : kWidth * 3;
    std::vector<uint8_t> dib(40 + colors * 4 + size_t(rb) * kHeight);
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, WORD(bits), 0, DWORD(rb * kHeight), 0, 0, 0, 0};
    memcpy(dib.data(), &h, 40);
    for (int i = 0; i < colors; ++i) {
        // Blue rises, green falls and red wraps modulo 256, so entry 100 is (100, 155, 44) in that
        // order. The fourth byte stays zero from the vector.
        dib[40 + 4 * i] = uint8_t(i);
        dib[41 + 4 * i] = uint8_t(255 - i);
        dib[42 + 4 * i] = uint8_t(i * 3);
    }
    uint8_t* px = dib.data() + 40 + size_t(colors) * 4;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = px + size_t(y) * size_t(rb) + size_t(x) * (bits == 8 ? 1 : 3);
            if (bits == 8)
                p[0] = sample(x, y, 0);
            else
                for (int c = 0; c < 3; ++c) p[c] = sample(x, y, c);
        }
    int16_t img = IMG_CREATE_HANDLE(dib.data());
    IMG_SAVE_BITMAP(img, path_of(bits, "pcx").c_str(), IMG_TYPE_PCX);
    IMG_SAVE_BITMAP(img, path_of(bits, "bmp").c_str(), IMG_TYPE_BMP);
    IMG_DELETE_BITMAP(img);
}

void set_rate(benchmark::State& state) {
    // kIsRate divides by the measured time: 10 iterations of 12 MPixel in 0.5 s give 240.
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kWidth) * kHeight * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_PcxLoad(benchmark::State& state) {
    const int bits = int(state.range(0));
    make_samples(bits);
    const std::string path = path_of(bits, "pcx");
    for (auto _ : state) {
        int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
        benchmark::DoNotOptimize(img);
        // Releasing the image is part of the timed iteration, and keeps loaded pictures from
        // piling up.
        IMG_DELETE_BITMAP(img);
    }
    set_rate(state);
}

void BM_PcxSave(benchmark::State& state) {
    const int bits = int(state.range(0));
    make_samples(bits);
    // Loaded before the loop, so only encoding and writing the PCX are timed.
    int16_t img = IMG_DECOMPRESS_BITMAP(path_of(bits, "bmp").c_str());
    for (auto _ : state) {
        int16_t r = IMG_SAVE_BITMAP(img, "/tmp/velmrn-bench-out.pcx", IMG_TYPE_PCX);
        benchmark::DoNotOptimize(r);
    }
    IMG_DELETE_BITMAP(img);
    unlink("/tmp/velmrn-bench-out.pcx");
    set_rate(state);
}

// One ImageMagick command per iteration.
void magick(benchmark::State& state, const std::string& args) {
    // Checked once before the loop; otherwise the time of a failing shell command would be
    // reported as ImageMagick's.
    if (system("command -v convert >/dev/null 2>&1") != 0) {
        state.SkipWithError("ImageMagick's convert is not installed");
        return;
    }
    const std::string command = "convert " + args + " >/dev/null 2>&1";
    for (auto _ : state) {
        int r = system(command.c_str());
        benchmark::DoNotOptimize(r);
    }
    set_rate(state);
}

void BM_MagickPcxLoad(benchmark::State& state) {
    const int bits = int(state.range(0));
    make_samples(bits);
    magick(state, path_of(bits, "pcx") + " null:");
}

void BM_MagickBmpToPcx(benchmark::State& state) {
    const int bits = int(state.range(0));
    make_samples(bits);
    // Includes reading the BMP, unlike BM_PcxSave; subtract BM_MagickBmpToNull to estimate the PCX
    // writing alone.
    magick(state, path_of(bits, "bmp") + " /tmp/velmrn-bench-magick.pcx");
    unlink("/tmp/velmrn-bench-magick.pcx");
}

void BM_MagickBmpToNull(benchmark::State& state) {
    const int bits = int(state.range(0));
    make_samples(bits);
    magick(state, path_of(bits, "bmp") + " null:");
}

}  // namespace

BENCHMARK(BM_PcxLoad)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PcxSave)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond);
// Real time is needed because the work happens in child processes, whose CPU time the benchmark's
// own clock does not count.
BENCHMARK(BM_MagickPcxLoad)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickBmpToPcx)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MagickBmpToNull)->Arg(8)->Arg(24)->Unit(benchmark::kMillisecond)->UseRealTime();
