// Drawing images on screens of each depth: a large image at 1:1 and zoomed,
// in MPixel/s of the destination, and the full repaint of a 1024 x 768
// window as the viewer does it (palette, DDB of the picture, copy to the DC).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdi.h"
#include "kernel.h"
#include "user.h"
#include "velmrn.h"

namespace {

int16_t make_picture(int w, int h, int bits) {
    const int colors = bits <= 8 ? 1 << bits : 0;
    const int rb = ((bits == 24 ? w * 3 : w * bits / 8) + 3) & ~3;
    std::vector<uint8_t> dib(40 + size_t(colors) * 4 + size_t(rb) * size_t(h));
    BITMAPINFOHEADER hd{40, w, h, 1, WORD(bits), 0, DWORD(rb * h), 0, 0, 0, 0};
    memcpy(dib.data(), &hd, 40);
    for (int i = 0; i < colors; ++i) {
        dib[40 + size_t(i) * 4] = uint8_t(i * 3);
        dib[41 + size_t(i) * 4] = uint8_t(255 - i);
        dib[42 + size_t(i) * 4] = uint8_t(i * 7);
    }
    uint8_t* px = dib.data() + 40 + size_t(colors) * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < rb; ++x) px[size_t(y) * size_t(rb) + size_t(x)] = uint8_t((x * 5 + y * 3) ^ (x >> 4));
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(dib.size()));
    memcpy(GlobalLock(g), dib.data(), dib.size());
    int16_t img = IMG_CREATE_HANDLE(GlobalLock(g));
    GlobalUnlock(g);
    GlobalUnlock(g);
    GlobalFree(g);
    return img;
}

// Draws a w x h picture at `zoom` times its size into a memory bitmap of a
// screen of `screen_bits`.
void draw(benchmark::State& state, int w, int h, int zoom) {
    const int screen_bits = int(state.range(0)), image_bits = int(state.range(1));
    gdi::screen_init(1024, 768, screen_bits);
    const int16_t img = make_picture(w, h, image_bits);
    HDC screen = GetDC(0);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bm = CreateCompatibleBitmap(screen, int16_t(w * zoom), int16_t(h * zoom));
    HGDIOBJ old = SelectObject(dc, bm);
    IMG_BITMAP_PALETTE(img, dc);
    for (auto _ : state) IMG_DISPLAY_BITMAP(img, dc, 0, 0, int16_t(w * zoom), int16_t(h * zoom));
    state.counters["MPixel/s"] =
        benchmark::Counter(double(w) * zoom * h * zoom * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
    ReleaseDC(0, screen);
    IMG_DELETE_BITMAP(img);
    gdi::screen_init(1024, 768, 24);
}

void BM_DisplayOneToOne(benchmark::State& state) { draw(state, 2000, 1500, 1); }
void BM_DisplayZoomed(benchmark::State& state) { draw(state, 500, 375, 4); }

// One paint of a 1024 x 768 picture window at 100 %.
void BM_Repaint1024x768(benchmark::State& state) {
    const int screen_bits = int(state.range(0)), image_bits = int(state.range(1));
    gdi::screen_init(1024, 768, screen_bits);
    const int16_t img = make_picture(1024, 768, image_bits);
    HDC screen = GetDC(0);
    for (auto _ : state) {
        IMG_BITMAP_PALETTE(img, screen);
        const int16_t ddb = IMG_DIB_TO_DDB(img, 1024, 768);
        IMG_DISPLAY_DDB(HBITMAP(ddb), screen, 0, 0);
        DeleteObject(HBITMAP(ddb));
    }
    state.counters["MPixel/s"] =
        benchmark::Counter(1024.0 * 768 * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    ReleaseDC(0, screen);
    IMG_DELETE_BITMAP(img);
    gdi::screen_init(1024, 768, 24);
}

void depths(benchmark::internal::Benchmark* b) {
    for (int screen : {1, 4, 8, 16, 24})
        for (int image : {8, 24}) b->Args({screen, image});
    b->ArgNames({"screen", "image"})->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(BM_DisplayOneToOne)->Apply(depths);
BENCHMARK(BM_DisplayZoomed)->Apply(depths);
BENCHMARK(BM_Repaint1024x768)->Apply(depths);
