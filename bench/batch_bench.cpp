// The tool's batch (-o DIR, a queue of files for worker processes) beside
// xargs -P starting one tool process per file on as many cores.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "peer_timing.h"

using namespace bench_support;

namespace {

const std::string kDir = "/tmp/velmrn-bench-batch";
constexpr int kFiles = 48;

std::string at(const std::string& name) { return kDir + "/" + name; }

uint32_t photo(int x, int y) {
    return uint32_t(x * 7 % 256) << 16 | uint32_t(y * 5 % 256) << 8 | uint32_t((x ^ y) & 255);
}

// kFiles 640x480 24-bit BMP files, made once.
bool make_inputs() {
    static const bool made = [] {
        mkdir(kDir.c_str(), 0755);
        mkdir(at("in").c_str(), 0755);
        std::vector<uint8_t> dib(40 + size_t(640 * 3) * 480);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
        *h = BITMAPINFOHEADER{40, 640, 480, 1, 24, 0, uint32_t(640 * 3 * 480), 0, 0, 0, 0};
        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x) {
                const uint32_t p = photo(x, 479 - y);
                uint8_t* px = dib.data() + 40 + size_t(y) * 640 * 3 + size_t(x) * 3;
                px[0] = uint8_t(p), px[1] = uint8_t(p >> 8), px[2] = uint8_t(p >> 16);
            }
        const int16_t img = IMG_CREATE_HANDLE(dib.data());
        bool ok = img >= 0;
        for (int i = 0; ok && i < kFiles; ++i)
            ok = IMG_SAVE_BITMAP(img, at("in/p" + std::to_string(i) + ".bmp").c_str(), IMG_TYPE_BMP) == 0;
        IMG_DELETE_BITMAP(img);
        return ok;
    }();
    return made;
}

void BM_BatchBesideXargs(benchmark::State& state) {
    if (!make_inputs()) return state.SkipWithError("cannot make the input files");
    const std::string jobs = std::to_string(state.range(0));
    mkdir(at("out").c_str(), 0755);
    mkdir(at("xargs").c_str(), 0755);
    std::vector<std::string> ours{TOOL_PATH, "convert", "-j", jobs, "--type", "tif-lzw", "-o", at("out")};
    for (int i = 0; i < kFiles; ++i) ours.push_back(at("in/p" + std::to_string(i) + ".bmp"));
    const std::vector<std::string> theirs{"sh", "-c",
                                          "cd " + at("in") + " && ls | xargs -P " + jobs + " -I{} " + TOOL_PATH +
                                              " convert --type tif-lzw {} " + at("xargs") + "/{}.tif"};
    process_vs_peer(state, ours, theirs, double(kFiles) * 640 * 480);
}
BENCHMARK(BM_BatchBesideXargs)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
