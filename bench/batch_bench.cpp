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

constexpr int kPhotos = 48;

// kPhotos names of one 12-MP JPEG (4000 x 3000, 24-bit), made once.
const std::vector<std::string>& photos() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        mkdir(kDir.c_str(), 0755);
        mkdir(at("photos").c_str(), 0755);
        constexpr int w = 4000, h = 3000, rb = w * 3;
        std::vector<uint8_t> dib(40 + size_t(rb) * h);
        auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
        *hd = BITMAPINFOHEADER{40, w, h, 1, 24, 0, uint32_t(rb * h), 0, 0, 0, 0};
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = dib.data() + 40 + size_t(y) * rb + size_t(x) * 3;
                px[0] = uint8_t(x / 16 + y / 24), px[1] = uint8_t((x ^ y) / 8), px[2] = uint8_t(y / 12);
            }
        const std::string first = at("photos/p0.jpg");
        const int16_t img = IMG_CREATE_HANDLE(dib.data());
        const bool ok = img >= 0 && IMG_SAVE_BITMAP(img, first.c_str(), IMG_TYPE_JPEG) == 0;
        if (img >= 0) IMG_DELETE_BITMAP(img);
        if (!ok) return all;
        all.push_back(first);
        for (int i = 1; i < kPhotos; ++i) {
            all.push_back(at("photos/p" + std::to_string(i) + ".jpg"));
            unlink(all.back().c_str());
            if (link(first.c_str(), all.back().c_str()) != 0) return std::vector<std::string>{};
        }
        return all;
    }();
    return names;
}

// One batch of the 12-MP JPEGs to JPEG into a fresh folder with `jobs`
// workers, in wall seconds (-1 when it fails).
double photo_batch(int jobs) {
    const std::string out = at("photos-out");
    sh("rm -rf " + out + " && mkdir " + out);
    std::vector<std::string> argv{TOOL_PATH, "convert", "-j", std::to_string(jobs), "--type", "jpg", "-o", out};
    argv.insert(argv.end(), photos().begin(), photos().end());
    return run_seconds(argv);
}

// Scaling of the batch with its workers: "of_linear" is the one-worker time
// (measured in the same run) over workers times this time; 1 is linear.
void BM_BatchScaling(benchmark::State& state) {
    if (photos().empty()) return state.SkipWithError("cannot make the input files");
    static const double one = photo_batch(1);
    if (one < 0) return state.SkipWithError("the batch failed");
    const int jobs = int(state.range(0));
    double total = 0;
    for (auto _ : state) {
        const double t = photo_batch(jobs);
        if (t < 0) return state.SkipWithError("the batch failed");
        total += t;
        state.SetIterationTime(t);
    }
    const double mean = total / double(state.iterations());
    state.counters["one_worker_ms"] = one * 1000;
    state.counters["of_linear"] = one / (jobs * mean);
}
BENCHMARK(BM_BatchScaling)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
