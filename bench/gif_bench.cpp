// GIF load and save of a large 256-colour picture, each against ImageMagick
// on the same file in the same run: the counter "ratio" is our time over its.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "velmrn.h"

namespace {

constexpr int kWidth = 2000, kHeight = 1500;
const std::string kDir = "/tmp/velmrn-bench-gif";

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

double seconds_of(const std::string& command) {
    auto t0 = std::chrono::steady_clock::now();
    if (!sh(command)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A photo-like picture reduced to 256 dithered colours, as GIF and as an
// 8-bit BMP (ImageMagick's input for the save), made once.
const std::string& picture_gif() {
    static const std::string path = [] {
        std::string gif = kDir + "/picture.gif", bmp = kDir + "/picture.bmp";
        if (access(gif.c_str(), R_OK) != 0 || access(bmp.c_str(), R_OK) != 0) {
            sh("mkdir -p " + kDir);
            sh("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
               " -seed 7 plasma:fractal -blur 0x1 -colors 256 " + gif);
            int16_t img = IMG_DECOMPRESS_BITMAP(gif.c_str());
            IMG_SAVE_BITMAP(img, bmp.c_str(), IMG_TYPE_BMP);
            IMG_DELETE_BITMAP(img);
        }
        return gif;
    }();
    return path;
}

void report(benchmark::State& state, double ours, double theirs) {
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["peer_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
    state.counters["MPixel/s"] = double(kWidth) * kHeight * n / ours / 1e6;
}

void BM_GifLoadVsImageMagick(benchmark::State& state) {
    const std::string& gif = picture_gif();
    const std::string peer = "convert " + gif + " null:";
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int16_t img = IMG_DECOMPRESS_BITMAP(gif.c_str());
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (img < 0) {
            state.SkipWithError("load failed");
            return;
        }
        IMG_DELETE_BITMAP(img);
        ours += t;
        theirs += seconds_of(peer);
        state.SetIterationTime(t);
    }
    report(state, ours, theirs);
}

void BM_GifSaveVsImageMagick(benchmark::State& state) {
    const std::string& gif = picture_gif();
    const std::string out = kDir + "/ours.gif";
    const std::string peer = "convert " + kDir + "/picture.bmp " + kDir + "/peer.gif";
    int16_t img = IMG_DECOMPRESS_BITMAP(gif.c_str());
    if (img < 0) {
        state.SkipWithError("load failed");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int16_t r = IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_GIF);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r < 0) {
            state.SkipWithError("save failed");
            break;
        }
        ours += t;
        theirs += seconds_of(peer);
        state.SetIterationTime(t);
    }
    IMG_DELETE_BITMAP(img);
    report(state, ours, theirs);
}

}  // namespace

BENCHMARK(BM_GifLoadVsImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GifSaveVsImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
