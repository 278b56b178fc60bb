// Our load or save timed beside a peer program doing the same work on the
// same file, in the same run. Counters: our and the peer's mean times in ms,
// "ratio" (our time over the peer's) and our pixel rate. Also the costs of a
// whole process and the benches' folders: inputs made once for the machine,
// outputs in a folder of each process's own.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "velmrn.h"

namespace bench_support {

inline bool sh(const std::string& command) { return system(command.c_str()) == 0; }

// The wall time of a shell command, -1 when it fails.
inline double seconds_of(const std::string& command) {
    auto t0 = std::chrono::steady_clock::now();
    if (!sh(command)) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline void report_vs_peer(benchmark::State& state, double ours, double theirs, double pixels) {
    const double n = double(state.iterations());
    state.counters["ours_ms"] = ours / n * 1000;
    state.counters["peer_ms"] = theirs / n * 1000;
    state.counters["ratio"] = ours / theirs;
    state.counters["MPixel/s"] = pixels * n / ours / 1e6;
}

// What one run of a command cost: wall and CPU seconds, minor page faults
// and involuntary context switches (times the process and what it waited
// for were preempted); wall -1 when it cannot start or fails.
struct ProcessCost {
    double wall = -1, user = 0, sys = 0;
    long faults = 0, preempted = 0;
};

// One run of a command (no shell, output discarded), with extra environment
// and standard input from `input` when one is named.
inline ProcessCost run_measured(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {},
                                const std::string& input = "") {
    std::vector<std::string> env_strings(env_extra);
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!input.empty()) posix_spawn_file_actions_addopen(&fa, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    ProcessCost cost;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    const int spawned = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return cost;
    int status = 0;
    rusage use{};
    if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return cost;
    cost.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    cost.user = secs(use.ru_utime);
    cost.sys = secs(use.ru_stime);
    cost.faults = use.ru_minflt;
    cost.preempted = use.ru_nivcsw;
    return cost;
}

// Wall seconds of one run of a command (no shell, output discarded), with
// extra environment; -1 when it cannot start or fails.
inline double run_seconds(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {}) {
    return run_measured(argv, env_extra).wall;
}

// The benches' files live below one folder of the machine.
inline const std::string kBenchRoot = "/tmp/velmrn-bench";

// A folder of inputs shared by every bench process of the machine, made
// once: `make` fills a folder of this process's own that is then renamed
// into place, so the folder is whole whenever it exists. A lock lets one
// process make it while others wait for it; what a killed maker left is
// removed by the next. Change the name when what `make` writes changes.
inline bool shared_inputs(const std::string& name, const std::function<bool(const std::string& folder)>& make) {
    const std::string dir = kBenchRoot + "/" + name;
    mkdir(kBenchRoot.c_str(), 0755);
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const int lock = open((dir + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        if (lock >= 0) close(lock);
        return false;
    }
    bool ok = stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    if (!ok) {
        const std::string making = dir + ".making";
        sh("rm -rf " + making);
        ok = mkdir(making.c_str(), 0755) == 0 && make(making) && rename(making.c_str(), dir.c_str()) == 0;
        if (!ok) sh("rm -rf " + making);
    }
    close(lock);
    return ok;
}

// A folder of this process's own for what its benchmarks write, so that
// bench processes running at once do not write each other's files; removed
// at exit.
inline const std::string& scratch_folder() {
    static const std::string* dir = [] {
        mkdir(kBenchRoot.c_str(), 0755);
        auto* d = new std::string(kBenchRoot + "/scratch-" + std::to_string(getpid()));
        sh("rm -rf " + *d + " && mkdir " + *d);
        atexit([] { sh("rm -rf " + scratch_folder()); });
        return d;
    }();
    return *dir;
}

// Whole processes in turn, ours then the peer's, after one run of each that
// checks both work and warms the caches; the iteration time is ours.
inline void process_vs_peer(benchmark::State& state, const std::vector<std::string>& ours,
                            const std::vector<std::string>& theirs, double pixels) {
    if (run_seconds(ours) < 0 || run_seconds(theirs) < 0) {
        state.SkipWithError("a command failed");
        return;
    }
    double mine = 0, peer = 0;
    for (auto _ : state) {
        const double t = run_seconds(ours);
        mine += t;
        peer += run_seconds(theirs);
        state.SetIterationTime(t);
    }
    report_vs_peer(state, mine, peer, pixels);
}

// Iterations of `ours` (a library call answering a negative code on
// failure), each followed by one run of the peer's command.
template <class Ours>
void time_vs_peer(benchmark::State& state, Ours&& ours, const std::string& peer, double pixels) {
    double mine = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const int16_t r = ours();
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (r < 0) {
            state.SkipWithError("the library call failed");
            return;
        }
        mine += t;
        theirs += seconds_of(peer);
        state.SetIterationTime(t);
    }
    report_vs_peer(state, mine, theirs, pixels);
}

// Loading a file (the image is released after each iteration).
inline void load_vs_peer(benchmark::State& state, const std::string& path, const std::string& peer, double pixels) {
    time_vs_peer(
        state,
        [&] {
            const int16_t img = IMG_DECOMPRESS_BITMAP(path.c_str());
            if (img >= 0) IMG_DELETE_BITMAP(img);
            return img;
        },
        peer, pixels);
}

// Saving a loaded image with a save type.
inline void save_vs_peer(benchmark::State& state, int16_t img, const std::string& out, int16_t type,
                         const std::string& peer, double pixels) {
    time_vs_peer(
        state, [&] { return IMG_SAVE_BITMAP(img, out.c_str(), type); }, peer, pixels);
}

}  // namespace bench_support
