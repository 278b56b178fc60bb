// TIFF load and save: LZW of a large 24-bit photo-like picture and Group 4
// of a 300-dpi A4 text page, each beside libtiff's tiffcp doing the same
// coding work (decode to uncompressed, or encode from uncompressed) as a
// separate process. The "ratio" counter is our time over tiffcp's. And the
// red-blue turn of 24-bit rows and the fax coding of the page on their own.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dib.h"
#include "fax_encode.h"
#include "velmrn.h"
#include "wintypes.h"

namespace {

constexpr int kPhotoW = 4000, kPhotoH = 3000;
constexpr int kPageW = 2480, kPageH = 3508;  // A4 at 300 dpi

int16_t make_dib(int w, int h, int bits, void (*fill)(uint8_t* row, int y, int w)) {
    const int colors = bits == 1 ? 2 : 0;
    const int rb = ((bits == 24 ? w * 3 : (w + 7) / 8) + 3) & ~3;
    std::vector<uint8_t> dib(40 + colors * 4 + size_t(rb) * size_t(h));
    BITMAPINFOHEADER hd{40, w, h, 1, WORD(bits), 0, DWORD(rb * h), 0, 0, 0, 0};
    memcpy(dib.data(), &hd, 40);
    if (colors) memset(&dib[44], 255, 3);  // entry 1 white
    for (int y = 0; y < h; ++y) fill(&dib[40 + colors * 4 + size_t(h - 1 - y) * size_t(rb)], y, w);
    return IMG_CREATE_HANDLE(dib.data());
}

// Smooth shading with a little grain, which LZW codes about as a photo.
void photo_row(uint8_t* row, int y, int w) {
    uint32_t seed = uint32_t(y) * 2654435761u;
    for (int x = 0; x < w; ++x) {
        seed = seed * 1664525u + 1013904223u;
        int grain = int(seed >> 29) - 4;
        uint8_t* p = row + 3 * ptrdiff_t(x);
        p[0] = uint8_t(std::lround(120 + 90 * std::sin(x / 211.0 + y / 97.0)) + grain);
        p[1] = uint8_t(std::lround(128 + 100 * std::cos(x / 143.0 - y / 301.0)) + grain);
        p[2] = uint8_t(std::lround(130 + 80 * std::sin((x + y) / 401.0)) + grain);
    }
}

// Lines of "words": black blocks on white, margins, line spacing of a letter.
void page_row(uint8_t* row, int y, int w) {
    memset(row, 0xFF, size_t((w + 7) / 8));
    const int line = (y - 300) / 50, in_line = (y - 300) % 50;
    if (y < 300 || y > kPageH - 300 || in_line >= 30) return;
    uint32_t seed = uint32_t(line) * 2246822519u + 1;
    for (int x = 250; x < w - 250;) {
        seed = seed * 1664525u + 1013904223u;
        const int word = 40 + int(seed >> 26);
        for (int i = x; i < x + word && i < w - 250; ++i)
            if (((i * 7 + y * 3) % 11) < 6) row[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
        x += word + 25;
    }
}

const std::string kDir = "/tmp/velmrn-tiff-bench";

struct Files {
    std::string photo_raw, photo_lzw, page_raw, page_g4;
};

const Files& files() {
    static Files f = [] {
        Files out;
        mkdir(kDir.c_str(), 0700);
        out.photo_raw = kDir + "/photo-raw.tif";
        out.photo_lzw = kDir + "/photo-lzw.tif";
        out.page_raw = kDir + "/page-raw.tif";
        out.page_g4 = kDir + "/page-g4.tif";
        for (const std::string& p : {out.photo_raw, out.photo_lzw, out.page_raw, out.page_g4}) unlink(p.c_str());
        int16_t photo = make_dib(kPhotoW, kPhotoH, 24, photo_row);
        IMG_SAVE_BITMAP(photo, out.photo_raw.c_str(), IMG_TYPE_TIFF);
        IMG_SAVE_BITMAP(photo, out.photo_lzw.c_str(), IMG_TYPE_TIFF_LZW);
        IMG_DELETE_BITMAP(photo);
        int16_t page = make_dib(kPageW, kPageH, 1, page_row);
        IMG_SAVE_BITMAP(page, out.page_raw.c_str(), IMG_TYPE_TIFF);
        IMG_SAVE_BITMAP(page, out.page_g4.c_str(), IMG_TYPE_TIFF_G4);
        IMG_DELETE_BITMAP(page);
        return out;
    }();
    return f;
}

double seconds_of(const std::string& command, int repeat) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < repeat; ++i)
        if (system(command.c_str()) != 0) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / repeat;
}

// tiffcp doing the same coding work, timed once per benchmark.
void compare_with_tiffcp(benchmark::State& state, double ours_total, const std::string& args, const std::string& in) {
    const std::string out = kDir + "/tiffcp-out.tif";
    double peer = seconds_of("tiffcp " + args + " '" + in + "' '" + out + "' 2>/dev/null", 5);
    unlink(out.c_str());
    if (peer <= 0 || state.iterations() == 0) return;
    const double ours = ours_total / double(state.iterations());
    state.counters["tiffcp_ms"] = peer * 1e3;
    state.counters["ratio"] = ours / peer;
}

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

void BM_TiffLzwLoad(benchmark::State& state) {
    const Files& f = files();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        int16_t img = IMG_DECOMPRESS_BITMAP(f.photo_lzw.c_str());
        benchmark::DoNotOptimize(img);
        IMG_DELETE_BITMAP(img);
    }
    const double elapsed = since(t0);
    compare_with_tiffcp(state, elapsed, "-c none", f.photo_lzw);
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kPhotoW) * kPhotoH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_TiffLzwSave(benchmark::State& state) {
    const Files& f = files();
    int16_t img = IMG_DECOMPRESS_BITMAP(f.photo_raw.c_str());
    const std::string out = kDir + "/out-lzw.tif";
    const auto t0 = Clock::now();
    for (auto _ : state) {
        int16_t r = IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_TIFF_LZW);
        benchmark::DoNotOptimize(r);
    }
    const double elapsed = since(t0);
    IMG_DELETE_BITMAP(img);
    unlink(out.c_str());
    compare_with_tiffcp(state, elapsed, "-c lzw", f.photo_raw);
    state.counters["MPixel/s"] =
        benchmark::Counter(double(kPhotoW) * kPhotoH * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_TiffG4Save(benchmark::State& state) {
    const Files& f = files();
    int16_t img = IMG_DECOMPRESS_BITMAP(f.page_raw.c_str());
    const std::string out = kDir + "/out-g4.tif";
    const auto t0 = Clock::now();
    for (auto _ : state) {
        unlink(out.c_str());  // a new file each time, not a growing one
        int16_t r = IMG_SAVE_BITMAP(img, out.c_str(), IMG_TYPE_TIFF_G4);
        benchmark::DoNotOptimize(r);
    }
    const double elapsed = since(t0);
    IMG_DELETE_BITMAP(img);
    unlink(out.c_str());
    compare_with_tiffcp(state, elapsed, "-c g4", f.page_raw);
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TiffG4Load(benchmark::State& state) {
    const Files& f = files();
    const auto t0 = Clock::now();
    for (auto _ : state) {
        int16_t img = IMG_DECOMPRESS_BITMAP(f.page_g4.c_str());
        benchmark::DoNotOptimize(img);
        IMG_DELETE_BITMAP(img);
    }
    const double elapsed = since(t0);
    compare_with_tiffcp(state, elapsed, "-c none", f.page_g4);
    state.counters["pages/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The red-blue turn of every 24-bit TIFF row, over a 4000-pixel row: into
// another row (the writers) and where the row stands (rows the reader decodes
// into the image); bytes a second.
void BM_RedBlueTurn(benchmark::State& state) {
    const bool in_place = state.range(0) != 0;
    std::vector<uint8_t> src(size_t(kPhotoW) * 3), dst(src.size());
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
    for (auto _ : state) {
        velmrn::swap_red_blue(src.data(), in_place ? src.data() : dst.data(), kPhotoW);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(src.size()));
}

// The fax coding of the A4 page's rows alone (modified Huffman, Group 3 and
// Group 4 by the argument), into memory; pixels a second.
void BM_FaxEncode(benchmark::State& state) {
    const auto coding = static_cast<velmrn::FaxCoding>(state.range(0));
    const size_t stride = (kPageW + 7) / 8;
    std::vector<uint8_t> rows(stride * kPageH);
    for (int y = 0; y < kPageH; ++y) {
        page_row(&rows[stride * size_t(y)], y, kPageW);
        for (size_t b = 0; b < stride; ++b) rows[stride * size_t(y) + b] ^= 0xFF;  // 0 white, as the fax types store
    }
    size_t bytes = 0;
    auto count = [](void* user, const uint8_t*, uint32_t n) {
        *static_cast<size_t*>(user) += n;
        return true;
    };
    for (auto _ : state) {
        velmrn::FaxEncoder enc(coding, kPageW, coding != velmrn::FaxCoding::mh, count, &bytes);
        for (int y = 0; y < kPageH; ++y) enc.row(&rows[stride * size_t(y)]);
        enc.finish();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * kPageW * kPageH);
}

}  // namespace

BENCHMARK(BM_RedBlueTurn)->Arg(0)->Arg(1);
BENCHMARK(BM_FaxEncode)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffLzwSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffG4Save)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TiffG4Load)->Unit(benchmark::kMillisecond);
