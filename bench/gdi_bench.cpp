// StretchDIBits onto each screen depth, at 1:1 and zoomed, in destination
// megapixels per second.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdi.h"
#include "user.h"

namespace {

// Both benchmarks set the screen depth, make a memory DC with a matching bitmap, time one GDI
// call, then undo the selections, free the objects and set the screen back to 24 bits. One
// stretches a generated 512 x 512 DIB into the bitmap, the other copies a 1024 x 768 bitmap to the
// screen. The depth has to be set before the DCs and bitmaps are made, as they take their format
// from the screen.
constexpr int kSrc = 512;

std::vector<uint8_t> make_dib(int bits) {
    const size_t table = bits <= 8 ? 256 * 4 : 0;
    const size_t stride = ((size_t(kSrc) * bits + 31) / 32) * 4;
    std::vector<uint8_t> d(40 + table + stride * kSrc);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(d.data());
    *h = {40, kSrc, kSrc, 1, WORD(bits), BI_RGB, 0, 0, 0, 0, 0};
    auto* q = reinterpret_cast<RGBQUAD*>(d.data() + 40);
    // The index splits into 2 bits of blue, 3 of green and 3 of red: 182 (10110110) gives blue 2 *
    // 85 = 170, green 5 * 36 = 180 and red 5 * 36 = 180.
    if (bits == 8)
        for (int i = 0; i < 256; ++i) q[i] = {BYTE((i & 3) * 85), BYTE(((i >> 2) & 7) * 36), BYTE((i >> 5) * 36), 0};
    // i * 7 repeats every 256 bytes and both strides (512 and 1536) are multiples of 256, so
    // without the row number i / stride all rows would be equal.
    for (size_t i = 0; i < stride * kSrc; ++i) d[40 + table + i] = uint8_t(i * 7 + i / stride);
    return d;
}

// args: screen depth, DIB depth, zoom in percent.
void BM_StretchDIBits(benchmark::State& state) {
    const int screen_bits = int(state.range(0)), dib_bits = int(state.range(1)), zoom = int(state.range(2));
    gdi::screen_init(1024, 768, screen_bits);
    const int dest = kSrc * zoom / 100;
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    // Made from the screen DC: a new memory DC holds a monochrome bitmap, and one compatible with
    // that would have 1 bit per pixel.
    HBITMAP bm = CreateCompatibleBitmap(screen, int16_t(dest), int16_t(dest));
    HBITMAP old = SelectObject(mem, bm);
    std::vector<uint8_t> dib = make_dib(dib_bits);
    auto* info = reinterpret_cast<BITMAPINFO*>(dib.data());
    // Has to skip the same 1024-byte table that make_dib puts before 8-bit pixels.
    const uint8_t* bits = dib.data() + 40 + (dib_bits <= 8 ? 1024 : 0);
    HPALETTE pal = 0, oldpal = 0;
    if (dib_bits == 8) {
        std::vector<uint8_t> lp(8 + 256 * 4);
        auto* l = reinterpret_cast<LOGPALETTE*>(lp.data());
        l->palVersion = 0x300;
        l->palNumEntries = 256;
        for (int i = 0; i < 256; ++i) {
            const RGBQUAD& q = info->bmiColors[i];
            // RGBQUAD stores blue first and a palette entry red first, so the fields are picked by
            // name.
            l->palPalEntry[i] = {q.rgbRed, q.rgbGreen, q.rgbBlue, 0};
        }
        pal = CreatePalette(l);
        oldpal = SelectPalette(mem, pal, FALSE);
        RealizePalette(mem);
    }
    // Colour tables and lookup tables are made on the first call.
    StretchDIBits(mem, 0, 0, int16_t(dest), int16_t(dest), 0, 0, kSrc, kSrc, bits, info, DIB_RGB_COLORS, SRCCOPY);
    for (auto _ : state) {
        int16_t r = StretchDIBits(mem, 0, 0, int16_t(dest), int16_t(dest), 0, 0, kSrc, kSrc, bits, info, DIB_RGB_COLORS,
                                  SRCCOPY);
        benchmark::DoNotOptimize(r);
    }
    state.counters["MPixel/s"] =
        benchmark::Counter(double(dest) * dest * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    // GDI objects should be out of the DC before they are deleted, so the old palette and bitmap
    // go back in first.
    if (pal) {
        SelectPalette(mem, oldpal, FALSE);
        DeleteObject(pal);
    }
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(0, screen);
    gdi::screen_init(1024, 768, 24);
}

void Args(benchmark::internal::Benchmark* b) {
    for (int screen : {1, 4, 8, 16, 24})
        for (int dib : {8, 24})
            for (int zoom : {100, 300}) b->Args({screen, dib, zoom});
}

// A screen-sized device bitmap copied to the screen, as a picture window paints.
void BM_BitBltToScreen(benchmark::State& state) {
    const int screen_bits = int(state.range(0));
    gdi::screen_init(1024, 768, screen_bits);
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, 1024, 768);
    HBITMAP old = SelectObject(mem, bm);
    // The bitmap has the screen's own depth, so the copy needs no colour conversion.
    for (auto _ : state) benchmark::DoNotOptimize(BitBlt(screen, 0, 0, 1024, 768, mem, 0, 0, SRCCOPY));
    state.counters["MPixel/s"] =
        benchmark::Counter(1024.0 * 768.0 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    SelectObject(mem, old);
    DeleteObject(bm);
    DeleteDC(mem);
    ReleaseDC(0, screen);
    gdi::screen_init(1024, 768, 24);
}

}  // namespace

BENCHMARK(BM_BitBltToScreen)
    ->ArgName("screen")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Arg(16)
    ->Arg(24)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchDIBits)->Apply(Args)->ArgNames({"screen", "dib", "zoom%"})->Unit(benchmark::kMillisecond);
