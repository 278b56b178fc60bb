// Our load or save timed beside a peer program doing the same work on the
// same file, in the same run. Counters: our and the peer's mean times in ms,
// "ratio" (our time over the peer's) and our pixel rate.
#pragma once
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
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

// Wall seconds of one run of a command (no shell, output discarded), with
// extra environment; -1 when it cannot start or fails.
inline double run_seconds(const std::vector<std::string>& argv, const std::vector<std::string>& env_extra = {}) {
    std::vector<std::string> env_strings(env_extra);
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), envp.data()) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
