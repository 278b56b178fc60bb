// The picture window's paint on a 1024 x 768 client showing a 12-megapixel
// picture, made of the calls its Paint makes: the picture's palette realised,
// then at 100 % the picture drawn into a device-dependent bitmap of its size
// and copied to the window at the scroll position, or, zoomed, the picture
// drawn straight at the zoomed size. A scroll moves what stays visible and
// paints the uncovered strip (one line: one pixel row; one page: the client's
// height). Screens of 24, 16, 8 and 4 bits; the target is 16 ms a repaint or
// scroll and 100 ms a zoom.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gdi.h"
#include "kernel.h"
#include "user.h"
#include "velmrn.h"

namespace {

constexpr int kPictureW = 4000, kPictureH = 3000;
constexpr int kClientW = 1024, kClientH = 768;

// A smooth colour picture with some grain, 24 bits.
int16_t make_photo() {
    const int rb = (kPictureW * 3 + 3) & ~3;
    std::vector<uint8_t> dib(40 + size_t(rb) * kPictureH);
    BITMAPINFOHEADER hd{40, kPictureW, kPictureH, 1, 24, 0, DWORD(rb * kPictureH), 0, 0, 0, 0};
    memcpy(dib.data(), &hd, 40);
    uint32_t seed = 1;
    for (int y = 0; y < kPictureH; ++y) {
        uint8_t* p = dib.data() + 40 + size_t(y) * rb;
        for (int x = 0; x < kPictureW; ++x, p += 3) {
            seed = seed * 1664525u + 1013904223u;
            const int grain = int(seed >> 29);
            p[0] = uint8_t(x / 16 + grain);
            p[1] = uint8_t(y / 12 + grain);
            p[2] = uint8_t((x + y) / 28 + grain);
        }
    }
    return IMG_CREATE_HANDLE(dib.data());
}

// The screen, the picture and the window's DC for one benchmark.
struct Window {
    int16_t img;
    HDC dc;
    explicit Window(int screen_bits) {
        gdi::screen_init(kClientW, kClientH, screen_bits);
        img = make_photo();
        dc = GetDC(0);
    }
    ~Window() {
        ReleaseDC(0, dc);
        IMG_DELETE_BITMAP(img);
        gdi::screen_init(kClientW, kClientH, 24);
    }

    // Paint at 100 % with the picture's point (x, y) at the client's top
    // left, drawing only into `clip`.
    void paint(int x, int y, const RECT& clip) {
        const int saved = SaveDC(dc);
        IntersectClipRect(dc, int16_t(clip.left), int16_t(clip.top), int16_t(clip.right), int16_t(clip.bottom));
        SetViewportOrg(dc, int16_t(-x), int16_t(-y));
        IMG_BITMAP_PALETTE(img, dc);
        const int16_t ddb = IMG_DIB_TO_DDB(img, kPictureW, kPictureH);
        IMG_DISPLAY_DDB(HBITMAP(ddb), dc, 0, 0);
        DeleteObject(HBITMAP(ddb));
        RestoreDC(dc, int16_t(saved));
    }
};

void screens(benchmark::internal::Benchmark* b) {
    for (int bits : {24, 16, 8, 4}) b->Arg(bits);
    b->ArgName("screen")->Unit(benchmark::kMillisecond);
}

void BM_ViewerRepaint(benchmark::State& state) {
    Window w(int(state.range(0)));
    const RECT all{0, 0, kClientW, kClientH};
    for (auto _ : state) w.paint(1000, 1000, all);
}

// A scroll down by `step` rows: the rows that stay visible move up, the
// strip below them is painted.
void scroll(benchmark::State& state, int step) {
    Window w(int(state.range(0)));
    int y = 0;
    for (auto _ : state) {
        if (y + step + kClientH > kPictureH) y = 0;
        y += step;
        if (step < kClientH) BitBlt(w.dc, 0, 0, kClientW, int16_t(kClientH - step), w.dc, 0, int16_t(step), SRCCOPY);
        const RECT strip{0, int16_t(step < kClientH ? kClientH - step : 0), kClientW, kClientH};
        w.paint(0, y, strip);
    }
}

void BM_ViewerScrollLine(benchmark::State& state) { scroll(state, 1); }
void BM_ViewerScrollPage(benchmark::State& state) { scroll(state, kClientH); }

// Zoomed paints: the picture drawn at the zoomed size into the client.
void zoom(benchmark::State& state, double factor) {
    Window w(int(state.range(0)));
    const int16_t zw = int16_t(kPictureW * factor), zh = int16_t(kPictureH * factor);
    for (auto _ : state) {
        IMG_BITMAP_PALETTE(w.img, w.dc);
        IMG_DISPLAY_BITMAP(w.img, w.dc, 0, 0, zw, zh);
    }
}

void BM_ViewerZoomIn(benchmark::State& state) { zoom(state, 1.2); }
void BM_ViewerZoomOut(benchmark::State& state) { zoom(state, 0.9); }

}  // namespace

BENCHMARK(BM_ViewerRepaint)->Apply(screens);
BENCHMARK(BM_ViewerScrollLine)->Apply(screens);
BENCHMARK(BM_ViewerScrollPage)->Apply(screens);
BENCHMARK(BM_ViewerZoomIn)->Apply(screens);
BENCHMARK(BM_ViewerZoomOut)->Apply(screens);
