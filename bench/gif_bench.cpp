// GIF load and save of a large 256-colour picture, each against ImageMagick
// on the same file in the same run: the counter "ratio" is our time over its.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "peer_timing.h"
#include "velmrn.h"

namespace {

using namespace bench_support;

constexpr int kWidth = 2000, kHeight = 1500;
const std::string kDir = "/tmp/velmrn-bench-gif";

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

void BM_GifLoadVsImageMagick(benchmark::State& state) {
    const std::string& gif = picture_gif();
    load_vs_peer(state, gif, "convert " + gif + " null:", double(kWidth) * kHeight);
}

void BM_GifSaveVsImageMagick(benchmark::State& state) {
    const std::string& gif = picture_gif();
    const std::string peer = "convert " + kDir + "/picture.bmp " + kDir + "/peer.gif";
    int16_t img = IMG_DECOMPRESS_BITMAP(gif.c_str());
    if (img < 0) {
        state.SkipWithError("load failed");
        return;
    }
    save_vs_peer(state, img, kDir + "/ours.gif", IMG_TYPE_GIF, peer, double(kWidth) * kHeight);
    IMG_DELETE_BITMAP(img);
}

}  // namespace

BENCHMARK(BM_GifLoadVsImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GifSaveVsImageMagick)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
