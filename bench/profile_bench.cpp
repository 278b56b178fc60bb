// A program's start-up reads of a large WIN.INI (what years of other
// programs leave in it): a few lookups and a write that changes nothing.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "kernel.h"

namespace {

const std::string kDir = "/tmp/velmrn-profile-bench-" + std::to_string(getpid());

void remove_dir() {
    unlink((kDir + "/WIN.INI").c_str());
    rmdir(kDir.c_str());
}

// About 30 MB: 2 000 sections of 400 keys.
const std::string& large_windows_dir() {
    static const std::string dir = [] {
        const std::string& d = kDir;
        atexit(remove_dir);
        mkdir(d.c_str(), 0755);
        std::ofstream out(d + "/WIN.INI", std::ios::binary);
        for (int s = 0; s < 2000; ++s) {
            out << "[Section" << s << "]\r\n";
            for (int k = 0; k < 400; ++k) out << "Key" << k << "=some value of a program " << s * k << "\r\n";
        }
        out << "[Desktop]\r\nTileWallpaper=1\r\nWallpaper=(None)\r\n";
        out.close();
        // A file written long ago, as a real WIN.INI is.
        timeval old[2] = {{1000000000, 0}, {1000000000, 0}};
        utimes((d + "/WIN.INI").c_str(), old);
        setenv("VELMORAN_WINDIR", d.c_str(), 1);
        return d;
    }();
    return dir;
}

void BM_ProfileStartup(benchmark::State& state) {
    const std::string& dir = large_windows_dir();
    char buf[256];
    for (auto _ : state) {
        benchmark::DoNotOptimize(GetProfileInt("Desktop", "TileWallpaper", 0));
        GetProfileString("Desktop", "Wallpaper", "", buf, sizeof buf);
        GetProfileString("Section1999", "Key399", "", buf, sizeof buf);
        GetProfileString("Windows", "Device", "", buf, sizeof buf);
        GetProfileInt("Desktop", "Pattern", 0);
        WriteProfileString("Desktop", "TileWallpaper", "1");
    }
    state.counters["file_MB"] = 30;
    (void)dir;
}
BENCHMARK(BM_ProfileStartup)->Unit(benchmark::kMillisecond);

// The first start after another program changed the file: read and parse.
void BM_ProfileFirstRead(benchmark::State& state) {
    const std::string path = large_windows_dir() + "/WIN.INI";
    long stamp = 1000000000;
    for (auto _ : state) {
        timeval t[2] = {{++stamp, 0}, {stamp, 0}};
        utimes(path.c_str(), t);
        benchmark::DoNotOptimize(GetProfileInt("Desktop", "TileWallpaper", 0));
    }
}
BENCHMARK(BM_ProfileFirstRead)->Unit(benchmark::kMillisecond);

}  // namespace
