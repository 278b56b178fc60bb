// The tool's batch (-o DIR, a queue of files for worker processes) beside
// xargs -P starting one tool process per file on as many cores.
#include <sys/resource.h>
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

// The CPU seconds (user and system) of the processes waited for so far.
struct ChildTimes {
    double user = 0, sys = 0;
    static ChildTimes now() {
        rusage u{};
        getrusage(RUSAGE_CHILDREN, &u);
        auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
        return {secs(u.ru_utime), secs(u.ru_stime)};
    }
};

struct BatchRun {
    double wall = -1, user = 0, sys = 0;  // wall -1 when it fails
};

// One batch of the 12-MP JPEGs to JPEG into a fresh folder with `jobs`
// workers, each picture rotated first when `rotate` (a second picture-sized
// block per file).
BatchRun photo_batch(int jobs, bool rotate) {
    const std::string out = at("photos-out-" + std::to_string(getpid()));
    sh("rm -rf " + out + " && mkdir " + out);
    std::vector<std::string> argv{TOOL_PATH, "convert", "-j", std::to_string(jobs), "--type", "jpg", "-o", out};
    if (rotate) argv.insert(argv.begin() + 2, {"--rotate", "90"});
    argv.insert(argv.end(), photos().begin(), photos().end());
    const ChildTimes before = ChildTimes::now();
    BatchRun r;
    r.wall = run_seconds(argv);
    const ChildTimes after = ChildTimes::now();
    r.user = after.user - before.user;
    r.sys = after.sys - before.sys;
    sh("rm -rf " + out);
    return r;
}

// Scaling of the batch with its workers (first argument), plain or rotating
// each picture (second): "of_linear" is the one-worker time (measured in the
// same run) over workers times this time; 1 is linear. On a loaded machine
// the wall time also shows how much of the machine the workers got: the CPU
// seconds of the whole batch beside it ("cpu_ms", "sys_ms", and "cpu_of_one",
// one worker's CPU over this CPU) show how the work itself grows with the
// workers.
void BM_BatchScaling(benchmark::State& state) {
    if (photos().empty()) return state.SkipWithError("cannot make the input files");
    const bool rotate = state.range(1) != 0;
    static BatchRun one[2] = {photo_batch(1, false), photo_batch(1, true)};
    if (one[rotate].wall < 0) return state.SkipWithError("the batch failed");
    const int jobs = int(state.range(0));
    BatchRun total;
    total.wall = 0;
    for (auto _ : state) {
        const BatchRun r = photo_batch(jobs, rotate);
        if (r.wall < 0) return state.SkipWithError("the batch failed");
        total.wall += r.wall, total.user += r.user, total.sys += r.sys;
        state.SetIterationTime(r.wall);
    }
    const double n = double(state.iterations());
    const double cpu = (total.user + total.sys) / n, one_cpu = one[rotate].user + one[rotate].sys;
    state.counters["one_worker_ms"] = one[rotate].wall * 1000;
    state.counters["of_linear"] = one[rotate].wall / (jobs * total.wall / n);
    state.counters["cpu_ms"] = cpu * 1000;
    state.counters["sys_ms"] = total.sys / n * 1000;
    state.counters["cpu_of_one"] = one_cpu / cpu;
}
BENCHMARK(BM_BatchScaling)
    ->ArgsProduct({{1, 2, 4, 8}, {0, 1}})
    ->ArgNames({"jobs", "rotate"})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
