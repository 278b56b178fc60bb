// The tool's batch (-o DIR, a queue of files for worker processes): beside
// xargs -P starting one tool process per file, and its scaling with the
// workers up to the machine's cores beside what the machine itself gives
// the same number of processes.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "peer_timing.h"

using namespace bench_support;

namespace {

uint32_t photo(int x, int y) {
    return uint32_t(x * 7 % 256) << 16 | uint32_t(y * 5 % 256) << 8 | uint32_t((x ^ y) & 255);
}

constexpr int kFiles = 48;

// kFiles 640x480 24-bit BMP files; "" when they cannot be made.
std::string small_pictures() {
    static const bool made = shared_inputs("batch-bmp-48", [](const std::string& folder) {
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
            ok = IMG_SAVE_BITMAP(img, (folder + "/p" + std::to_string(i) + ".bmp").c_str(), IMG_TYPE_BMP) == 0;
        if (img >= 0) IMG_DELETE_BITMAP(img);
        return ok;
    });
    return made ? kBenchRoot + "/batch-bmp-48" : "";
}

void BM_BatchBesideXargs(benchmark::State& state) {
    const std::string in = small_pictures();
    if (in.empty()) return state.SkipWithError("cannot make the input files");
    const std::string jobs = std::to_string(state.range(0));
    const std::string out = scratch_folder() + "/batch-out", xargs = scratch_folder() + "/xargs-out";
    mkdir(out.c_str(), 0755);
    mkdir(xargs.c_str(), 0755);
    std::vector<std::string> ours{TOOL_PATH, "convert", "-j", jobs, "--type", "tif-lzw", "-o", out};
    for (int i = 0; i < kFiles; ++i) ours.push_back(in + "/p" + std::to_string(i) + ".bmp");
    const std::vector<std::string> theirs{"sh", "-c",
                                          "cd " + in + " && ls | xargs -P " + jobs + " -I{} " + TOOL_PATH +
                                              " convert --type tif-lzw {} " + xargs + "/{}.tif"};
    process_vs_peer(state, ours, theirs, double(kFiles) * 640 * 480);
}
BENCHMARK(BM_BatchBesideXargs)->Arg(1)->Arg(4)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond);

int cores() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? int(n) : 1;
}

// The files each worker converts in a row of the scaling: several, so that
// its first file (blocks faulted in, libraries warmed) weighs in as it does
// in a real batch, and the tail stays small: when the last file is handed
// out the others are mid-file, so the workers end over one file's time and
// each is idle for half a file on average.
constexpr int kPerWorker = 8;

// A w x h 24-bit JPEG of gradients, saved by the library at `path`.
bool save_photo(const std::string& path, int w, int h) {
    const int rb = (w * 3 + 3) & ~3;
    std::vector<uint8_t> dib(40 + size_t(rb) * size_t(h));
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    *hd = BITMAPINFOHEADER{40, w, h, 1, 24, 0, uint32_t(rb * h), 0, 0, 0, 0};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = dib.data() + 40 + size_t(y) * size_t(rb) + size_t(x) * 3;
            px[0] = uint8_t(x / 16 + y / 24), px[1] = uint8_t((x ^ y) / 8), px[2] = uint8_t(y / 12);
        }
    const int16_t img = IMG_CREATE_HANDLE(dib.data());
    const bool ok = img >= 0 && IMG_SAVE_BITMAP(img, path.c_str(), IMG_TYPE_JPEG) == 0;
    if (img >= 0) IMG_DELETE_BITMAP(img);
    return ok;
}

// A folder of inputs `name` holding, for each (stem, count, w, h) group,
// `count` names of one w x h photo (hard links); the names in that order,
// none when they cannot be made.
struct PhotoGroup {
    std::string stem;
    int count, w, h;
};
std::vector<std::string> photo_names(const std::string& name, const std::vector<PhotoGroup>& groups) {
    auto path = [](const std::string& folder, const PhotoGroup& g, int i) {
        return folder + "/" + g.stem + std::to_string(i) + ".jpg";
    };
    const bool made = shared_inputs(name, [&](const std::string& folder) {
        for (const PhotoGroup& g : groups) {
            if (!save_photo(path(folder, g, 0), g.w, g.h)) return false;
            for (int i = 1; i < g.count; ++i)
                if (link(path(folder, g, 0).c_str(), path(folder, g, i).c_str()) != 0) return false;
        }
        return true;
    });
    std::vector<std::string> all;
    const std::string folder = kBenchRoot + "/" + name;
    for (const PhotoGroup& g : groups)
        for (int i = 0; made && i < g.count; ++i) all.push_back(path(folder, g, i));
    return all;
}

// kPerWorker names for every core of one 12-MP JPEG (4000 x 3000).
const std::vector<std::string>& photos() {
    static const std::vector<std::string> names =
        photo_names("batch-photos-" + std::to_string(kPerWorker * cores()), {{"p", kPerWorker * cores(), 4000, 3000}});
    return names;
}

// Files converted to JPEG by `jobs` processes at once, each picture rotated
// first when `rotate` (a second picture-sized block per file), into a fresh
// folder: by the tool's batch, or by xargs starting one tool process per
// file in the order given.
ProcessCost convert_all(int jobs, const std::vector<std::string>& files, bool rotate, bool singles) {
    const std::string out = scratch_folder() + "/photos-out";
    sh("rm -rf " + out + " && mkdir " + out);
    std::vector<std::string> ops;
    if (rotate) ops = {"--rotate", "90"};
    std::vector<std::string> argv;
    std::string list;
    if (singles) {
        // Pairs of arguments, input and output, one a line.
        list = scratch_folder() + "/photos.list";
        std::ofstream pairs(list);
        for (size_t i = 0; i < files.size(); ++i) pairs << files[i] << "\n" << out << "/p" << i << ".jpg\n";
        argv = {"xargs", "-d", "\n", "-n", "2", "-P", std::to_string(jobs), TOOL_PATH, "convert", "--type", "jpg"};
    } else {
        argv = {TOOL_PATH, "convert", "-j", std::to_string(jobs), "--type", "jpg", "-o", out};
        argv.insert(argv.end(), files.begin(), files.end());
    }
    argv.insert(argv.begin() + (singles ? 9 : 2), ops.begin(), ops.end());
    const ProcessCost cost = run_measured(argv, {}, list);
    sh("rm -rf " + out);
    return cost;
}

// The first `files` photos.
ProcessCost photo_batch(int jobs, int files, bool rotate, bool singles) {
    return convert_all(jobs, {photos().begin(), photos().begin() + files}, rotate, singles);
}

// `jobs` processes at once, each doing the same fixed work: arithmetic in
// its registers, or (`memory`) writing and copying picture-sized blocks, as
// a conversion's decoding, operations and encoding stream through memory.
// The wall time shows how much of `jobs` cores the machine gives (its other
// load included) and how its memory bears that many streams; the CPU time
// of each the clock it runs that many cores at.
ProcessCost same_work(int jobs, bool memory) {
    ProcessCost cost;
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int j = 0; j < jobs; ++j) {
        const pid_t pid = fork();
        if (pid == 0) {
            uint64_t x = 1;
            if (memory) {
                constexpr size_t kBlock = size_t(36) << 20;  // a 12-MP 24-bit picture
                std::vector<uint8_t> a(kBlock, 1), b(kBlock, 2);
                for (int i = 0; i < 8; ++i) {
                    memset(a.data(), i, kBlock);
                    memcpy(b.data(), a.data(), kBlock);
                    x += b[size_t(i) * 4099];
                }
            } else {
                for (uint64_t i = 0; i < 250'000'000; ++i) x = x * 6364136223846793005u + i;
            }
            _exit(x == 0 ? 1 : 0);
        }
        if (pid < 0) break;
        children.push_back(pid);
    }
    bool ok = children.size() == size_t(jobs);
    for (pid_t pid : children) {
        int status = 0;
        rusage use{};
        ok = wait4(pid, &status, 0, &use) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
        cost.user += double(use.ru_utime.tv_sec) + double(use.ru_utime.tv_usec) * 1e-6;
    }
    if (ok) cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return cost;
}

// The machine's busy CPU seconds so far (every process's, from /proc/stat).
double machine_busy() {
    std::ifstream stat("/proc/stat");
    std::string cpu;
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0;
    stat >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq;
    return (user + nice + system + irq + softirq) / double(sysconf(_SC_CLK_TCK));
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Scaling of the batch with its workers (first argument), plain or rotating
// each picture (second). Every worker converts kPerWorker files, so linear
// scaling is `jobs` workers taking as long as one worker with kPerWorker
// files; each iteration measures that one-worker batch too (before and
// after the batch), and three references with as many processes at once:
// xargs starting one tool per file, pure arithmetic, and picture-sized
// blocks written and copied. Counters, medians of the iterations:
// "of_linear" (one worker's time over the batch's; 1 is linear),
// "xargs_of_linear", "spin_of_linear" and "stream_of_linear" (the same for
// the references: what the machine gives), "ratio" (the batch's time over
// xargs's), per file the batch's CPU and system milliseconds and minor page
// faults, "cpu_of_one" (one worker's CPU per file over the batch's: how the
// work itself grows), "spin_cpu_of_one" (the same for the arithmetic: the
// clock), "preempted" (involuntary context switches of a batch) and
// "other_load" (the cores the machine's other processes kept busy
// meanwhile).
void BM_BatchScaling(benchmark::State& state) {
    if (photos().empty()) return state.SkipWithError("cannot make the input files");
    const int jobs = int(state.range(0)), files = jobs * kPerWorker;
    const bool rotate = state.range(1) != 0;
    std::vector<double> of_linear, xargs_of_linear, spin_of_linear, stream_of_linear, spin_cpu_of_one, ratio, cpu, sys,
        faults, cpu_of_one, preempted, others;
    for (auto _ : state) {
        // The one-worker batch before and after the batch: the machine's
        // speed drifts over seconds (other processes, the host), and their
        // mean is what one worker did around the batch's time.
        const ProcessCost before = photo_batch(1, kPerWorker, rotate, false);
        const double busy = machine_busy();
        const ProcessCost ours = photo_batch(jobs, files, rotate, false);
        others.push_back((machine_busy() - busy - ours.user - ours.sys) / ours.wall);
        const ProcessCost after = photo_batch(1, kPerWorker, rotate, false);
        const ProcessCost single = photo_batch(1, kPerWorker, rotate, true);
        const ProcessCost singles = photo_batch(jobs, files, rotate, true);
        const ProcessCost spin_one = same_work(1, false), spin_all = same_work(jobs, false);
        const ProcessCost stream_one = same_work(1, true), stream_all = same_work(jobs, true);
        if (before.wall < 0 || ours.wall < 0 || after.wall < 0 || single.wall < 0 || singles.wall < 0)
            return state.SkipWithError("a batch failed");
        ProcessCost one;
        one.wall = (before.wall + after.wall) / 2;
        one.user = (before.user + after.user) / 2;
        one.sys = (before.sys + after.sys) / 2;
        if (spin_one.wall < 0 || spin_all.wall < 0 || stream_one.wall < 0 || stream_all.wall < 0)
            return state.SkipWithError("the reference processes failed");
        state.SetIterationTime(ours.wall);
        of_linear.push_back(one.wall / ours.wall);
        xargs_of_linear.push_back(single.wall / singles.wall);
        spin_of_linear.push_back(spin_one.wall / spin_all.wall);
        stream_of_linear.push_back(stream_one.wall / stream_all.wall);
        spin_cpu_of_one.push_back(spin_one.user / (spin_all.user / jobs));
        ratio.push_back(ours.wall / singles.wall);
        cpu.push_back((ours.user + ours.sys) / files);
        sys.push_back(ours.sys / files);
        faults.push_back(double(ours.faults) / files);
        cpu_of_one.push_back((one.user + one.sys) / kPerWorker / cpu.back());
        preempted.push_back(double(ours.preempted));
    }
    state.counters["of_linear"] = median(of_linear);
    state.counters["xargs_of_linear"] = median(xargs_of_linear);
    state.counters["spin_of_linear"] = median(spin_of_linear);
    state.counters["stream_of_linear"] = median(stream_of_linear);
    state.counters["ratio"] = median(ratio);
    state.counters["cpu_ms_file"] = median(cpu) * 1000;
    state.counters["sys_ms_file"] = median(sys) * 1000;
    state.counters["faults_file"] = median(faults);
    state.counters["cpu_of_one"] = median(cpu_of_one);
    state.counters["preempted"] = median(preempted);
    state.counters["spin_cpu_of_one"] = median(spin_cpu_of_one);
    state.counters["other_load"] = median(others);
}

// 1, 2, 4, 8 workers, then every fourth count up to the cores, and the cores.
void worker_counts(benchmark::internal::Benchmark* b) {
    std::vector<int> counts;
    for (int n = 1; n < cores() && n <= 8; n *= 2) counts.push_back(n);
    for (int n = 12; n < cores(); n += 4) counts.push_back(n);
    counts.push_back(cores());
    for (int rotate : {0, 1})
        for (int n : counts) b->Args({n, rotate});
    b->ArgNames({"jobs", "rotate"});
}
BENCHMARK(BM_BatchScaling)->Apply(worker_counts)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A batch of mixed sizes given smallest first: seven 0.75-MP photos for
// every worker, then a 12-MP photo for every second worker. Handed out in
// the order given, the large ones would start when the small ones are done
// and half of the workers would wait for them. The batch can take no less
// than one worker's time for all the files over `jobs`, nor less than a
// large file alone; "of_best" is the longer of the two over the batch's
// time (1 is the best there is), "ratio" the batch's time over xargs's
// (which starts the files in the order given).
void BM_BatchMixedSizes(benchmark::State& state) {
    const int jobs = int(state.range(0));
    static const std::vector<std::string> files = photo_names(
        "batch-mixed-" + std::to_string(jobs), {{"s", 7 * jobs, 1000, 750}, {"l", (jobs + 1) / 2, 4000, 3000}});
    if (files.empty()) return state.SkipWithError("cannot make the input files");
    std::vector<double> of_best, ratio;
    for (auto _ : state) {
        const ProcessCost one = convert_all(1, files, false, false);
        const ProcessCost large = convert_all(1, {files.back()}, false, false);
        const ProcessCost ours = convert_all(jobs, files, false, false);
        const ProcessCost singles = convert_all(jobs, files, false, true);
        if (one.wall < 0 || large.wall < 0 || ours.wall < 0 || singles.wall < 0)
            return state.SkipWithError("a batch failed");
        state.SetIterationTime(ours.wall);
        of_best.push_back(std::max(one.wall / jobs, large.wall) / ours.wall);
        ratio.push_back(ours.wall / singles.wall);
    }
    state.counters["of_best"] = median(of_best);
    state.counters["ratio"] = median(ratio);
}
BENCHMARK(BM_BatchMixedSizes)
    ->Arg(std::min(8, cores()))
    ->ArgName("jobs")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
