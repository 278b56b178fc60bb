// JPEG decode and encode of a large photo, each against libjpeg-turbo's own
// programs (djpeg, cjpeg) on the same file in the same run: the counter
// "ratio" is our time over theirs. Their times include starting a process
// (about a millisecond), small beside a 12-megapixel image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "velmrn.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;
const std::string kDir = "/tmp/velmrn-bench-jpeg";

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

double seconds_of(const std::string& command) {
    auto t0 = std::chrono::steady_clock::now();
    if (!sh(command)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A 12-megapixel photo-like picture (fractal plasma with sensor-like noise), as
// PPM and as a camera-style JPEG (quality 90, 2x2 chroma), made once.
const std::string& photo_jpeg() {
    static const std::string path = [] {
        std::string ppm = kDir + "/photo.ppm", jpg = kDir + "/photo.jpg";
        if (access(jpg.c_str(), R_OK) != 0) {
            sh("mkdir -p " + kDir);
            sh("convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
               " -seed 7 plasma:fractal -blur 0x1 -attenuate 0.25 +noise Gaussian " + ppm);
            sh("cjpeg -quality 90 -sample 2x2 -outfile " + jpg + " " + ppm);
        }
        return jpg;
    }();
    return path;
}

// Our quantisation tables at the default compression factor 50, in cjpeg's
// -qtables form (natural order), so that both encoders quantise alike.
std::string qtables_file() {
    std::string path = kDir + "/q50.txt";
    std::ofstream f(path);
    for (int q2 : {50, 100}) {
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
                int v = (1 + r + c) * q2 + 1;
                f << (v > 255 ? 255 : v) << (c < 7 ? " " : "\n");
            }
        }
    }
    return path;
}

void report(benchmark::State& state, double ours, double theirs) {
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["peer_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
    state.counters["MPixel/s"] = double(kWidth) * kHeight * n / ours / 1e6;
}

void BM_JpegDecodeVsDjpeg(benchmark::State& state) {
    const std::string& jpg = photo_jpeg();
    const std::string djpeg = "djpeg -outfile /dev/null " + jpg;
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int16_t img = IMG_DECOMPRESS_BITMAP(jpg.c_str());
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (img < 0) {
            state.SkipWithError("decode failed");
            return;
        }
        IMG_DELETE_BITMAP(img);
        ours += t;
        theirs += seconds_of(djpeg);
        state.SetIterationTime(t);
    }
    report(state, ours, theirs);
}

void BM_JpegEncodeVsCjpeg(benchmark::State& state) {
    const std::string& jpg = photo_jpeg();
    const std::string ppm = kDir + "/photo.ppm", out = kDir + "/ours.jpg";
    const std::string cjpeg = "cjpeg -quality 50 -qtables " + qtables_file() +
                              " -qslots 0,1,1 -sample 2x1 -outfile /dev/null " + ppm;
    int16_t img = IMG_DECOMPRESS_BITMAP(jpg.c_str());
    if (img < 0) {
        state.SkipWithError("decode failed");
        return;
    }
    IMGLOW_SET_COMP_QUALITY(50);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int16_t r = IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_JPEG);
        double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r < 0) {
            state.SkipWithError("encode failed");
            break;
        }
        ours += t;
        theirs += seconds_of(cjpeg);
        state.SetIterationTime(t);
    }
    IMG_DELETE_BITMAP(img);
    unlink(out.c_str());
    report(state, ours, theirs);
}

}  // namespace

BENCHMARK(BM_JpegDecodeVsDjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegEncodeVsCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
