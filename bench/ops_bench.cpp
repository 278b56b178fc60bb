// The image operations on a large picture, in MPixel/s, each against the
// nearest operation of ImageMagick and libvips where they have one. A peer is
// timed as a whole process running the operation minus the same process
// doing nothing but load and discard, so only the operation is compared;
// ratios above 1 mean ours is faster. Peers run single-threaded (_1t) and at
// their default thread count. VELMRN_BENCH_NO_PEERS=1 skips the peers.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_timing.h"
#include "velmrn.h"
#include "wintypes.h"

// Builds one synthetic picture per bit depth in memory, times a library call on it with time_op,
// then passes the mean seconds to compare, which runs the peers' commands and stores their figures
// as counters. magick and vips turn an operation into a pair of commands, with and without it, and
// peer_op_seconds subtracts one time from the other. The peers read the 24-bit picture from files
// that peer_file writes under /tmp, so only 24-bit benchmarks carry peers. Pictures and file names
// live in function statics, so they are made on first need, outside the timed loop, and kept for
// the life of the process.
extern char** environ;

namespace {

using bench_support::run_seconds;

constexpr int kWidth = 4000, kHeight = 3000;
constexpr double kPixels = double(kWidth) * kHeight;

// A picture with smooth gradients and some texture, as a packed 24-bit DIB.
const std::vector<uint8_t>& picture(int bits) {
    // Indexed directly by bit depth, so 25 slots cover 0 to 24. A filled slot is not resized
    // again, so references returned earlier stay valid.
    static std::vector<uint8_t> dibs[25];
    std::vector<uint8_t>& dib = dibs[bits];
    if (!dib.empty()) return dib;
    const int colors = bits <= 8 ? 1 << bits : 0;
    // DIB rows are padded to multiples of 4 bytes. At this width the rows take 12000, 4000 and 500
    // bytes for 24, 8 and 1 bits, so no padding is added.
    const int rb = ((bits == 24 ? kWidth * 3 : (kWidth * bits + 7) / 8) + 3) & ~3;
    // Header, 4 bytes per palette entry, then the pixels. The zero fill matters for 1 bit, where
    // the loop below only sets bits and leaves the others black.
    dib.assign(40 + size_t(colors) * 4 + size_t(rb) * kHeight, 0);
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, WORD(bits), 0, DWORD(rb * kHeight), 2835, 2835, 0, 0};
    memcpy(dib.data(), &h, 40);
    for (int i = 0; i < colors; ++i) {
        // An even gray ramp from 0 to 255: with 2 colors the entries are 0 and 255, with 256 each
        // entry equals its index.
        const uint8_t v = uint8_t(i * 255 / (colors - 1));
        uint8_t* q = &dib[40 + size_t(i) * 4];
        q[0] = q[1] = q[2] = v;
    }
    uint8_t* px = dib.data() + 40 + size_t(colors) * 4;
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = px + size_t(y) * rb;
        for (int x = 0; x < kWidth; ++x) {
            // Red wraps: its gradient reaches 254 and its texture adds up to 15, so 269 becomes
            // 13. The product x * y stays below 12 million and fits an int.
            const int r = (x * 255 / kWidth + ((x * y) >> 9 & 15)) & 255, g = y * 255 / kHeight,
                      b = ((x + y) * 128 / (kWidth + kHeight) + ((x ^ y) & 31)) & 255;
            if (bits == 24) {
                uint8_t* p = row + 3 * ptrdiff_t(x);
                p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
            } else if (bits == 8) {
                // The weights add up to 127, so after the shift by 7 white gives 253 and the sum
                // cannot overflow the byte. The result indexes the gray ramp directly.
                row[x] = uint8_t((r * 38 + g * 75 + b * 14) >> 7);
            } else if (bits == 1) {
                // A checkerboard of 8 x 8 squares, leftmost pixel in the highest bit. At x = 8, y
                // = 0 the test gives 1, so bit 0x80 of byte 1 is set.
                if (((x >> 3) ^ (y >> 3)) & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        }
    }
    return dib;
}

// Peer input: the picture as PPM, converted once into each peer's own fast format.
const std::string& peer_file(const char* ext) {
    static std::string ppm, mpc, v;
    // The PPM name doubles as the "already tried" mark, so the files are written and converted
    // once per process, even when a conversion fails.
    if (ppm.empty()) {
        ppm = "/tmp/velmrn-ops-bench.ppm";
        FILE* f = fopen(ppm.c_str(), "wb");
        fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
        const std::vector<uint8_t>& dib = picture(24);
        const int rb = kWidth * 3;
        std::vector<uint8_t> row(static_cast<size_t>(rb));
        // The DIB has its bottom row first and stores blue, green, red; PPM wants the top row
        // first and red, green, blue. Hence the backward loop and the swapped bytes.
        for (int y = kHeight - 1; y >= 0; --y) {
            const uint8_t* src = dib.data() + 40 + size_t(y) * rb;
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* s = src + 3 * ptrdiff_t(x);
                uint8_t* d = row.data() + 3 * ptrdiff_t(x);
                d[0] = s[2], d[1] = s[1], d[2] = s[0];
            }
            fwrite(row.data(), 1, row.size(), f);
        }
        fclose(f);
        mpc = "/tmp/velmrn-ops-bench.mpc";
        v = "/tmp/velmrn-ops-bench.v";
        // An empty name records that this peer cannot be used; magick() and vips() then return a
        // Peer without commands, which compare() skips.
        if (system(("convert " + ppm + " " + mpc + " 2>/dev/null").c_str()) != 0) mpc.clear();
        if (system(("vips copy " + ppm + " " + v + " 2>/dev/null").c_str()) != 0) v.clear();
    }
    return std::string(ext) == "mpc" ? mpc : v;
}

// The fastest of several runs: the least disturbed by a busy machine.
double best_seconds(const std::vector<std::string>& argv, const std::vector<std::string>& env, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        double s = run_seconds(argv, env);
        // One failed run voids the whole series, so a missing program costs one attempt rather
        // than all of them.
        if (s < 0) return -1;
        t.push_back(s);
    }
    return *std::min_element(t.begin(), t.end());
}

// Seconds the peer spends on the operation: the command with it, less the
// same command without it, at least 1 ms (a streaming peer can hide a cheap
// operation inside its input and output entirely). -1 when the peer is
// missing or fails.
double peer_op_seconds(const std::vector<std::string>& with, const std::vector<std::string>& without,
                       const std::vector<std::string>& env) {
    run_seconds(with, env);  // warm the file cache
    const double a = best_seconds(with, env, 5), b = best_seconds(without, env, 5);
    if (a < 0 || b < 0) return -1;
    // The floor also absorbs a difference that noise made negative, and keeps the later division
    // finite. For 250.0 ms against 249.5 ms it returns 1 ms, so a full picture is never credited
    // with more than 12000 MPixel/s.
    return std::max(a - b, 1e-3);
}

// An empty `with` means the peer is unavailable. The two environments hold extra variables for the
// child process; an empty one leaves the peer its default thread count.
struct Peer {
    const char* name;
    std::vector<std::string> with, without;
    std::vector<std::string> env_one, env_default;
};

// Sets, for each peer, its throughput and our ratio to it.
void compare(benchmark::State& state, double ours_seconds, double pixels, const std::vector<Peer>& peers) {
    // Set before the peers are considered, so our own figure is reported even when they are
    // skipped or fail.
    state.counters["MPixel/s"] = pixels / ours_seconds / 1e6;
    if (getenv("VELMRN_BENCH_NO_PEERS")) return;  // our figures alone, quickly
    for (const Peer& p : peers) {
        if (p.with.empty()) continue;
        for (bool single : {true, false}) {
            const double s = peer_op_seconds(p.with, p.without, single ? p.env_one : p.env_default);
            if (s < 0) continue;
            // For "IM" run single-threaded the counters are "IM_1t_MPx/s" and "xIM_1t". If the
            // peer takes 0.10 s and we take 0.02 s, the latter is 5.
            const std::string key = std::string(p.name) + (single ? "_1t" : "");
            state.counters[key + "_MPx/s"] = pixels / s / 1e6;
            state.counters["x" + key] = s / ours_seconds;
        }
    }
}

Peer magick(const std::vector<std::string>& op) {
    const std::string& in = peer_file("mpc");
    if (in.empty()) return {"IM", {}, {}, {}, {}};
    std::vector<std::string> with = {"convert", in};
    with.insert(with.end(), op.begin(), op.end());
    with.push_back("null:");
    return {"IM", with, {"convert", in, "null:"}, {"MAGICK_THREAD_LIMIT=1", "OMP_NUM_THREADS=1"}, {}};
}

// The first element must be the operation's name: vips takes the input and output files right
// after it, and the remaining arguments follow them. The baseline is a plain copy to the same
// output file.
Peer vips(const std::vector<std::string>& op_and_args) {
    const std::string& in = peer_file("v");
    if (in.empty()) return {"vips", {}, {}, {}, {}};
    const std::string out = "/tmp/velmrn-ops-bench-out.v";
    std::vector<std::string> with = {"vips", op_and_args[0], in, out};
    with.insert(with.end(), op_and_args.begin() + 1, op_and_args.end());
    return {"vips", with, {"vips", "copy", in, out}, {"VIPS_CONCURRENCY=1"}, {}};
}

// Times one operation on a fresh copy of the picture per iteration.
template <class Op>
double time_op(benchmark::State& state, int bits, Op op) {
    // Fetched before the loop, so building the picture on first use is not timed.
    const std::vector<uint8_t>& dib = picture(bits);
    double total = 0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        int16_t img = IMG_CREATE_HANDLE(dib.data());
        state.ResumeTiming();
        // A clock of our own beside the library's, because compare() needs plain seconds; it
        // encloses the operation alone, without creating or deleting the image.
        const auto t0 = std::chrono::steady_clock::now();
        int16_t r = op(img);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        ++n;
        benchmark::DoNotOptimize(r);
        state.PauseTiming();
        if (r < 0) state.SkipWithError("operation failed");
        IMG_DELETE_BITMAP(img);
        state.ResumeTiming();
    }
    // With no iterations it returns 1, which keeps the division in compare() defined.
    return n ? total / double(n) : 1;
}

using OpFn = int16_t (*)(int16_t);

void BM_Rotate90(benchmark::State& state) {
    const int bits = int(state.range(0));
    double s = time_op(state, bits, [](int16_t h) { return IMG_ROTATE_BITMAP(h, 90); });
    // The peers' files hold the 24-bit picture, so other depths get an empty list. The conditional
    // also avoids creating those files when only such depths run.
    compare(state, s, kPixels,
            bits == 24 ? std::vector<Peer>{magick({"-rotate", "90"}), vips({"rot", "d90"})} : std::vector<Peer>{});
}

void BM_Rotate180(benchmark::State& state) {
    double s = time_op(state, 24, [](int16_t h) { return IMG_ROTATE_BITMAP(h, 180); });
    compare(state, s, kPixels, {magick({"-rotate", "180"}), vips({"rot", "d180"})});
}

void BM_FlipX(benchmark::State& state) {
    const int bits = int(state.range(0));
    double s = time_op(state, bits, IMG_FLIP_BITMAPX);
    compare(state, s, kPixels,
            bits == 24 ? std::vector<Peer>{magick({"-flop"}), vips({"flip", "horizontal"})} : std::vector<Peer>{});
}

void BM_FlipY(benchmark::State& state) {
    double s = time_op(state, 24, IMG_FLIP_BITMAPY);
    compare(state, s, kPixels, {magick({"-flip"}), vips({"flip", "vertical"})});
}

// Nearest-pixel resize to 1600 x 1200 (counted in output pixels).
void BM_ResizeNearest(benchmark::State& state) {
    // Both sides shrink by the same factor, 1600 / 4000 = 1200 / 3000 = 0.4, which is what vips is
    // given. The "!" makes ImageMagick take the size exactly, and -sample picks pixels without
    // blending them.
    double s = time_op(state, 24, [](int16_t h) { return IMG_RESIZE_BITMAP(h, 1600, 1200); });
    compare(state, s, 1600.0 * 1200,
            {magick({"-sample", "1600x1200!"}), vips({"resize", "0.4", "--kernel", "nearest"})});
}

void BM_Gray(benchmark::State& state) {
    double s = time_op(state, 24, IMG_COLOR_GRAY);
    compare(state, s, kPixels, {magick({"-colorspace", "gray"}), vips({"colourspace", "b-w"})});
}

void BM_BayerMono(benchmark::State& state) {
    double s = time_op(state, 24, IMG_BAYER_MONO);
    compare(state, s, kPixels, {magick({"-colorspace", "gray", "-ordered-dither", "o8x8"})});
}

void BM_DiffusionMono(benchmark::State& state) {
    double s = time_op(state, 24, IMG_DIFFUSION_MONO);
    compare(state, s, kPixels, {magick({"-dither", "FloydSteinberg", "-monochrome"})});
}

void BM_Invert(benchmark::State& state) {
    double s = time_op(state, 24, IMG_INVERT_BITMAP);
    compare(state, s, kPixels, {magick({"-negate"}), vips({"invert"})});
}

// The operations with no close peer, our throughput alone.
template <OpFn F, int Bits>
void BM_Plain(benchmark::State& state) {
    // F is a template argument, so it must be a function that takes just the handle; lut and
    // sharpen below fix the other parameters for this purpose.
    double s = time_op(state, Bits, F);
    compare(state, s, kPixels, {});
}

int16_t lut(int16_t h) { return IMG_SET_LUT(h, 30, 10); }
int16_t sharpen(int16_t h) { return IMG_SHARPEN_BITMAP(h, 64); }

}  // namespace

// The argument is the bit depth. A fixed iteration count keeps the benchmark library from calling
// the function repeatedly to find one, which would run all the peer processes again each time.
BENCHMARK(BM_Rotate90)->Arg(24)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Rotate180)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FlipX)->Arg(24)->Arg(8)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FlipY)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResizeNearest)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Gray)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BayerMono)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DiffusionMono)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<lut, 24>)->Name("BM_Lut24")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<IMG_HALFTONE_MONO, 24>)->Name("BM_HalftoneMono")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<IMG_BAYER_COLOR, 24>)->Name("BM_BayerColor")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<IMG_DIFFUSION_COLOR, 24>)->Name("BM_DiffusionColor")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<IMG_MEDIANCUT_COLOR, 24>)->Name("BM_MedianCut")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<IMG_POPULARITY_COLOR, 24>)->Name("BM_Popularity")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<sharpen, 24>)->Name("BM_Sharpen24")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Plain<sharpen, 8>)->Name("BM_Sharpen8")->Unit(benchmark::kMillisecond)->Iterations(5);
