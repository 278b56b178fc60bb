// Whole `velmrn convert` processes beside the fastest single-threaded peer
// program doing the same work, in turn in one run: TIFF decodes and CCITT
// codings beside tiffcp, PostScript beside pnmtops, JPEG encoding beside
// cjpeg at the quality whose file comes closest in size to the tool's own
// (counters give both sizes and PSNRs), geometry and gray
// beside netpbm and vips (one thread). Files are made once with the library
// and the peers' converters. "ratio" is our time over the peer's, so a
// regression shows as a ratio rather than as an absolute time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peer_timing.h"
#include "velmrn.h"
#include "wintypes.h"

namespace {

using bench_support::process_vs_peer;
using bench_support::scratch_folder;
using bench_support::sh;

// The inputs, made once for the machine; each bench process writes its
// outputs in a folder of its own.
const std::string kInputs = "workloads-1";
constexpr int kPhotoW = 4000, kPhotoH = 3000;  // 12 MP
constexpr int kTiffW = 2872, kTiffH = 1915;    // 5.5 MP
constexpr int kPageW = 2480, kPageH = 3508;    // A4 at 300 dpi

std::string at(const std::string& name) { return bench_support::kBenchRoot + "/" + kInputs + "/" + name; }
std::string scratch(const std::string& name) { return scratch_folder() + "/" + name; }

// A TIFF save adds a page to an existing TIFF: each run starts a new file.
bool save_dib(std::vector<uint8_t>& dib, const std::string& path, int16_t type) {
    unlink(path.c_str());
    const int16_t img = IMG_CREATE_HANDLE(dib.data());
    const bool ok = img >= 0 && IMG_SAVE_BITMAP(img, path.c_str(), type) >= 0;
    if (img >= 0) IMG_DELETE_BITMAP(img);
    return ok;
}

// A smooth colour picture with sensor-like grain, w x h, 24 bits.
std::vector<uint8_t> photo(int w, int h) {
    const int rb = (w * 3 + 3) & ~3;
    std::vector<uint8_t> dib(40 + size_t(rb) * size_t(h));
    BITMAPINFOHEADER hd{40, w, h, 1, 24, 0, DWORD(rb * h), 0, 0, 0, 0};
    memcpy(dib.data(), &hd, 40);
    uint32_t seed = 7;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = &dib[40 + size_t(h - 1 - y) * size_t(rb)];
        for (int x = 0; x < w; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 28) - 8;
            p[0] = uint8_t(std::lround(120 + 90 * std::sin(x / 211.0 + y / 97.0)) + grain);
            p[1] = uint8_t(std::lround(128 + 100 * std::cos(x / 143.0 - y / 301.0)) + grain);
            p[2] = uint8_t(std::lround(130 + 80 * std::sin((x + y) / 401.0)) + grain);
        }
    }
    return dib;
}

// An A4 page of text-like lines, 1 bit (entry 0 black, entry 1 white).
std::vector<uint8_t> page() {
    const int rb = ((kPageW + 7) / 8 + 3) & ~3;
    std::vector<uint8_t> dib(48 + size_t(rb) * kPageH, 0xFF);
    BITMAPINFOHEADER h{40, kPageW, kPageH, 1, 1, 0, DWORD(rb * kPageH), 0, 0, 0, 0};
    memcpy(dib.data(), &h, 40);
    memset(&dib[40], 0, 4);
    for (int y = 300; y < kPageH - 300; ++y) {
        if ((y - 300) % 50 >= 30) continue;
        uint8_t* row = &dib[48 + size_t(kPageH - 1 - y) * size_t(rb)];
        uint32_t seed = uint32_t((y - 300) / 50) * 2246822519u + 1;
        for (int x = 250; x < kPageW - 250;) {
            seed = seed * 1664525u + 1013904223u;
            const int word = 40 + int(seed >> 26);
            for (int i = x; i < x + word && i < kPageW - 250; ++i)
                if ((i * 7 + y * 3) % 11 < 6) row[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
            x += word + 25;
        }
    }
    return dib;
}

// Every input, made once; false when a maker or converter failed.
bool make_inputs() {
    static const bool ok = bench_support::shared_inputs(kInputs, [](const std::string& folder) {
        auto in = [&](const std::string& name) { return folder + "/" + name; };
        auto p12 = photo(kPhotoW, kPhotoH);
        auto p55 = photo(kTiffW, kTiffH);
        auto a4 = page();
        auto p48 = photo(2 * kPhotoW, 2 * kPhotoH);
        return save_dib(p12, in("photo12.bmp"), IMG_TYPE_BMP) && save_dib(p48, in("photo48.bmp"), IMG_TYPE_BMP) &&
               save_dib(p48, in("photo48.jpg"), IMG_TYPE_JPEG) && save_dib(p12, in("photo12.jpg"), IMG_TYPE_JPEG) &&
               save_dib(p55, in("photo55.tif"), IMG_TYPE_TIFF) && save_dib(a4, in("page.bmp"), IMG_TYPE_BMP) &&
               save_dib(a4, in("page.tif"), IMG_TYPE_TIFF) &&
               sh("tiffcp -c packbits " + in("photo55.tif") + " " + in("photo55-packbits.tif")) &&
               sh("tiffcp -c lzw " + in("photo55.tif") + " " + in("photo55-lzw.tif")) &&
               sh("tiffcp -c g3 " + in("page.tif") + " " + in("page-g3.tif")) &&
               sh("tiffcp -c g4 " + in("page.tif") + " " + in("page-g4.tif")) &&
               sh("convert " + in("page.bmp") + " " + in("page.pbm")) &&
               sh("convert " + in("photo12.bmp") + " " + in("photo12.ppm")) &&
               sh("convert " + in("photo48.bmp") + " " + in("photo48.ppm")) &&
               sh("vips copy " + in("photo12.ppm") + " " + in("photo12.v")) &&
               sh("vips copy " + in("photo48.ppm") + " " + in("photo48.v"));
    });
    return ok;
}

// The size of a file, -1 when it is missing.
long long file_size(const std::string& path) {
    struct stat s;
    return stat(path.c_str(), &s) == 0 ? (long long)s.st_size : -1;
}

// The pixels of a JPEG file as djpeg decodes them (PPM), or of a PPM.
std::vector<uint8_t> rgb_of(const std::string& file) {
    const std::string ppm = scratch("decoded.ppm");
    const bool is_ppm = file.size() > 4 && file.compare(file.size() - 4, 4, ".ppm") == 0;
    if (!is_ppm && !sh("djpeg -ppm -outfile " + ppm + " " + file)) return {};
    FILE* f = fopen((is_ppm ? file : ppm).c_str(), "rb");
    if (!f) return {};
    int w = 0, h = 0, maxval = 0;
    std::vector<uint8_t> rgb;
    if (fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && fgetc(f) != EOF && w > 0 && h > 0) {
        rgb.resize(size_t(w) * size_t(h) * 3);
        if (fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) rgb.clear();
    }
    fclose(f);
    return rgb;
}

double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.empty() || a.size() != b.size()) return 0;
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / se);
}

// cjpeg's settings for a JPEG workload: the quality whose file of `ppm`
// comes closest in size to `ours` (the tool's own output of the workload),
// with our 2:1 horizontal chroma subsampling, so that both encoders code the
// same blocks; and both files' sizes and PSNR against the picture.
struct PeerQuality {
    std::string quality = "50";
    long long ours_bytes = -1, peer_bytes = -1;
    double ours_psnr = 0, peer_psnr = 0;
};
const std::vector<std::string> kCjpegSampling{"-sample", "2x1"};

PeerQuality matching_quality(const std::string& ppm, const std::string& ours) {
    PeerQuality m;
    m.ours_bytes = file_size(ours);
    if (m.ours_bytes < 0) return m;
    const std::string out = scratch("q.jpg");
    auto size_at = [&](int q) {
        std::string cmd = "cjpeg -quality " + std::to_string(q);
        for (const std::string& a : kCjpegSampling) cmd.append(" ").append(a);
        cmd.append(" -outfile ").append(out).append(" ").append(ppm);
        return sh(cmd) ? file_size(out) : -1;
    };
    // The file grows with the quality: the first quality at least as large
    // as ours, or the one below it.
    int lo = 1, hi = 100;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (size_at(mid) >= m.ours_bytes)
            hi = mid;
        else
            lo = mid + 1;
    }
    const long long at_lo = size_at(lo), below = lo > 1 ? size_at(lo - 1) : -1;
    int best = lo;
    if (below >= 0 && std::llabs(below - m.ours_bytes) < std::llabs(at_lo - m.ours_bytes)) best = lo - 1;
    m.quality = std::to_string(best);
    m.peer_bytes = size_at(best);
    const std::vector<uint8_t> original = rgb_of(ppm);
    m.ours_psnr = psnr(original, rgb_of(ours));
    m.peer_psnr = psnr(original, rgb_of(out));
    return m;
}

// Our tool converting `in` to standard output as `type`, with operations.
std::vector<std::string> ours(const std::string& in, const std::string& type, std::vector<std::string> ops = {}) {
    std::vector<std::string> argv{TOOL_PATH, "convert", at(in), "-", "--type", type};
    argv.insert(argv.end(), ops.begin(), ops.end());
    return argv;
}

void workload(benchmark::State& state, const std::vector<std::string>& mine, const std::vector<std::string>& peer,
              double pixels) {
    if (!make_inputs()) return state.SkipWithError("cannot make the input files");
    process_vs_peer(state, mine, peer, pixels);
}

const std::vector<std::string> kVips1{"env", "VIPS_CONCURRENCY=1", "vips"};
std::vector<std::string> vips(std::vector<std::string> args) {
    std::vector<std::string> argv = kVips1;
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

constexpr double k12 = double(kPhotoW) * kPhotoH, k48 = 4 * k12, k55 = double(kTiffW) * kTiffH,
                 kA4 = double(kPageW) * kPageH;

void BM_TiffPackBitsDecodeVsTiffcp(benchmark::State& s) {
    workload(s, ours("photo55-packbits.tif", "tif"),
             {"tiffcp", "-c", "none", at("photo55-packbits.tif"), scratch("peer.tif")}, k55);
}
void BM_TiffLzwDecodeVsTiffcp(benchmark::State& s) {
    workload(s, ours("photo55-lzw.tif", "tif"), {"tiffcp", "-c", "none", at("photo55-lzw.tif"), scratch("peer.tif")},
             k55);
}
void BM_G3DecodeVsTiffcp(benchmark::State& s) {
    workload(s, ours("page-g3.tif", "tif"), {"tiffcp", "-c", "none", at("page-g3.tif"), scratch("peer.tif")}, kA4);
}
void BM_G4DecodeVsTiffcp(benchmark::State& s) {
    workload(s, ours("page-g4.tif", "tif"), {"tiffcp", "-c", "none", at("page-g4.tif"), scratch("peer.tif")}, kA4);
}
void BM_G3EncodeVsTiffcp(benchmark::State& s) {
    workload(s, ours("page.tif", "tif-g3"), {"tiffcp", "-c", "g3", at("page.tif"), scratch("peer.tif")}, kA4);
}
void BM_G4EncodeVsTiffcp(benchmark::State& s) {
    workload(s, ours("page.tif", "tif-g4"), {"tiffcp", "-c", "g4", at("page.tif"), scratch("peer.tif")}, kA4);
}
void BM_PostScriptPageVsPnmtops(benchmark::State& s) {
    workload(s, ours("page.bmp", "eps"), {"pnmtops", at("page.pbm")}, kA4);
}
void jpeg_encode(benchmark::State& s, const std::string& stem, double pixels) {
    if (!make_inputs()) return s.SkipWithError("cannot make the input files");
    static PeerQuality quality[2];
    PeerQuality& q = quality[pixels > k12];
    const std::vector<std::string> mine = ours(stem + ".bmp", "jpg");
    if (q.ours_bytes < 0) {
        const std::string tool_file = scratch(stem + "-tool.jpg");
        std::vector<std::string> to_file = mine;
        to_file[3] = tool_file;
        if (bench_support::run_seconds(to_file) < 0) return s.SkipWithError("the tool cannot write the JPEG");
        q = matching_quality(at(stem + ".ppm"), tool_file);
    }
    std::vector<std::string> peer{"cjpeg", "-quality", q.quality};
    peer.insert(peer.end(), kCjpegSampling.begin(), kCjpegSampling.end());
    peer.push_back(at(stem + ".ppm"));
    workload(s, mine, peer, pixels);
    s.counters["ours_KB"] = double(q.ours_bytes) / 1024;
    s.counters["peer_KB"] = double(q.peer_bytes) / 1024;
    s.counters["peer_quality"] = std::stod(q.quality);
    s.counters["ours_dB"] = q.ours_psnr;
    s.counters["peer_dB"] = q.peer_psnr;
}
void BM_JpegEncode12VsCjpeg(benchmark::State& s) { jpeg_encode(s, "photo12", k12); }
void BM_JpegEncode48VsCjpeg(benchmark::State& s) { jpeg_encode(s, "photo48", k48); }
void BM_JpegRotateVsVips(benchmark::State& s) {
    workload(s, ours("photo12.jpg", "jpg", {"--rotate", "90"}),
             vips({"rot", at("photo12.jpg"), scratch("peer.jpg"), "d90"}), k12);
}
void BM_Rotate12VsVips(benchmark::State& s) {
    workload(s, ours("photo12.bmp", "bmp", {"--rotate", "90"}),
             vips({"rot", at("photo12.v"), scratch("peer.v"), "d90"}), k12);
}
void BM_Rotate48VsVips(benchmark::State& s) {
    workload(s, ours("photo48.bmp", "bmp", {"--rotate", "90"}),
             vips({"rot", at("photo48.v"), scratch("peer.v"), "d90"}), k48);
}
void BM_ResizeDoubleVsNetpbm(benchmark::State& s) {
    workload(s, ours("photo12.bmp", "bmp", {"--resize", "8000x6000"}), {"pamenlarge", "2", at("photo12.ppm")}, k12);
}
void BM_CropVsNetpbm(benchmark::State& s) {
    workload(s, ours("photo12.bmp", "bmp", {"--crop", "500,500,3000,2000"}),
             {"pamcut", "500", "500", "3000", "2000", at("photo12.ppm")}, k12);
}
void BM_Bmp48VsVips(benchmark::State& s) {
    workload(s, ours("photo48.bmp", "bmp"), vips({"copy", at("photo48.v"), scratch("peer.v")}), k48);
}
void BM_Gray12VsNetpbm(benchmark::State& s) {
    workload(s, ours("photo12.bmp", "bmp", {"--gray"}), {"ppmtopgm", at("photo12.ppm")}, k12);
}

void runs(benchmark::internal::Benchmark* b) { b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5); }

}  // namespace

BENCHMARK(BM_TiffPackBitsDecodeVsTiffcp)->Apply(runs);
BENCHMARK(BM_TiffLzwDecodeVsTiffcp)->Apply(runs);
BENCHMARK(BM_G3DecodeVsTiffcp)->Apply(runs);
BENCHMARK(BM_G4DecodeVsTiffcp)->Apply(runs);
BENCHMARK(BM_G3EncodeVsTiffcp)->Apply(runs);
BENCHMARK(BM_G4EncodeVsTiffcp)->Apply(runs);
BENCHMARK(BM_PostScriptPageVsPnmtops)->Apply(runs);
BENCHMARK(BM_JpegEncode12VsCjpeg)->Apply(runs);
BENCHMARK(BM_JpegEncode48VsCjpeg)->Apply(runs);
BENCHMARK(BM_JpegRotateVsVips)->Apply(runs);
BENCHMARK(BM_Rotate12VsVips)->Apply(runs);
BENCHMARK(BM_Rotate48VsVips)->Apply(runs);
BENCHMARK(BM_ResizeDoubleVsNetpbm)->Apply(runs);
BENCHMARK(BM_CropVsNetpbm)->Apply(runs);
BENCHMARK(BM_Bmp48VsVips)->Apply(runs);
BENCHMARK(BM_Gray12VsNetpbm)->Apply(runs);
