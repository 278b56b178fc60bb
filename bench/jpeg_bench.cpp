// JPEG decode and encode of a large photo, each against libjpeg-turbo's own
// programs (djpeg, cjpeg) on the same file in the same run: the counter
// "ratio" is our time over theirs. Their times include starting a process
// (about a millisecond), small beside a 12-megapixel image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "peer_timing.h"
#include "velmrn.h"

namespace {

using namespace bench_support;

constexpr int kWidth = 4000, kHeight = 3000;
const std::string kDir = "/tmp/velmrn-bench-jpeg";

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

void BM_JpegDecodeVsDjpeg(benchmark::State& state) {
    const std::string& jpg = photo_jpeg();
    load_vs_peer(state, jpg, "djpeg -outfile /dev/null " + jpg, double(kWidth) * kHeight);
}

void BM_JpegEncodeVsCjpeg(benchmark::State& state) {
    const std::string& jpg = photo_jpeg();
    const std::string ppm = kDir + "/photo.ppm", out = kDir + "/ours.jpg";
    const std::string cjpeg =
        "cjpeg -quality 50 -qtables " + qtables_file() + " -qslots 0,1,1 -sample 2x1 -outfile /dev/null " + ppm;
    int16_t img = IMG_DECOMPRESS_BITMAP(jpg.c_str());
    if (img < 0) {
        state.SkipWithError("decode failed");
        return;
    }
    IMGLOW_SET_COMP_QUALITY(50);
    save_vs_peer(state, img, out, IMG_TYPE_JPEG, cjpeg, double(kWidth) * kHeight);
    IMG_DELETE_BITMAP(img);
    unlink(out.c_str());
}

}  // namespace

BENCHMARK(BM_JpegDecodeVsDjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JpegEncodeVsCjpeg)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
