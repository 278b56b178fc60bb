// Whole-process start-up of the command-line tool beside libtiff's own tools
// on small work, where starting the process is most of the cost: `velmrn
// info` of a small TIFF beside `tiffinfo`, and `velmrn convert` of a fax
// page to Group 4 beside `tiffcp -c g4`. Runs alternate, ours then theirs;
// "ratio" is our time over theirs.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "peer_timing.h"
#include "velmrn.h"
#include "wintypes.h"

namespace {

using bench_support::process_vs_peer;

constexpr int kFaxW = 1728, kFaxH = 2200;  // a fine-mode fax page

// A Group 3 fax page of text-like lines, made once with the library.
const std::string& fax_page() {
    static const std::string path = [] {
        const std::string p = "/tmp/velmrn-bench-startup-fax.tif";
        const int rb = ((kFaxW + 7) / 8 + 3) & ~3;
        std::vector<uint8_t> dib(40 + 8 + size_t(rb) * kFaxH, 0xFF);
        BITMAPINFOHEADER h{40, kFaxW, kFaxH, 1, 1, 0, DWORD(rb * kFaxH), 0, 0, 0, 0};
        memcpy(dib.data(), &h, 40);
        memset(&dib[40], 0, 4);  // entry 0 black, entry 1 white
        for (int y = 120; y < kFaxH - 120; ++y) {
            if ((y - 120) % 36 >= 22) continue;
            uint8_t* row = &dib[48 + size_t(kFaxH - 1 - y) * size_t(rb)];
            uint32_t seed = uint32_t((y - 120) / 36) * 2246822519u + 1;
            for (int x = 100; x < kFaxW - 100;) {
                seed = seed * 1664525u + 1013904223u;
                const int word = 24 + int(seed >> 27);
                for (int i = x; i < x + word && i < kFaxW - 100; ++i)
                    if ((i * 5 + y * 3) % 7 < 4) row[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
                x += word + 16;
            }
        }
        unlink(p.c_str());  // a TIFF save would add a page to an old file
        const int16_t img = IMG_CREATE_HANDLE(dib.data());
        const bool ok = img >= 0 && IMG_SAVE_BITMAP(img, p.c_str(), IMG_TYPE_TIFF_G3) >= 0;
        if (img >= 0) IMG_DELETE_BITMAP(img);
        return ok ? p : std::string();
    }();
    return path;
}

void BM_StartupInfo(benchmark::State& state) {
    const std::string small = SOURCE_DIR "/tests/data/tiff/tm_ccitt_group4.tif";
    process_vs_peer(state, {TOOL_PATH, "info", small}, {"tiffinfo", small}, 6 * 4);
}

void BM_StartupFaxToG4(benchmark::State& state) {
    const std::string& fax = fax_page();
    if (fax.empty()) return state.SkipWithError("cannot make the fax page");
    // Ours to standard output, as the workload benchmarks: a file the tool
    // replaces is synced to disk first, which tiffcp never does.
    process_vs_peer(state, {TOOL_PATH, "convert", "--type", "tif-g4", fax, "-"},
                    {"tiffcp", "-c", "g4", fax, "/tmp/velmrn-bench-startup-peer.tif"}, double(kFaxW) * kFaxH);
}

}  // namespace

BENCHMARK(BM_StartupInfo)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_StartupFaxToG4)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
