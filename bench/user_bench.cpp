// The window manager: repainting a large window that shows a picture,
// scrolling a 1024 x 768 client by a few pixels, a burst of messages through
// the queue, opening a menu from the menu bar, and repainting a desktop
// whose tiled wallpaper is a tiny picture.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "gdi.h"
#include "kernel.h"
#include "user.h"

namespace {

constexpr int kPicW = 1024, kPicH = 768;

// A 24-bit picture of kPicW x kPicH, bottom-up, with its header.
const std::vector<uint8_t>& picture() {
    static const std::vector<uint8_t> d = [] {
        const size_t stride = (size_t(kPicW) * 3 + 3) & ~size_t(3);
        std::vector<uint8_t> v(40 + stride * kPicH);
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(v.data());
        *h = {40, kPicW, kPicH, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
        for (int y = 0; y < kPicH; ++y)
            for (int x = 0; x < kPicW; ++x) {
                uint8_t* p = v.data() + 40 + size_t(y) * stride + size_t(x) * 3;
                p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
            }
        return v;
    }();
    return d;
}

int g_org_y = 0;  // the picture's row at the client's top (scrolling)

LRESULT picture_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(hwnd, &ps);
        const auto& d = picture();
        const auto* info = reinterpret_cast<const BITMAPINFO*>(d.data());
        const RECT& r = ps.rcPaint;
        int y0 = r.top + g_org_y;
        StretchDIBits(hdc, r.left, r.top, int16_t(r.right - r.left), int16_t(r.bottom - r.top), r.left,
                      int16_t(kPicH - (y0 + (r.bottom - r.top))), int16_t(r.right - r.left), int16_t(r.bottom - r.top),
                      d.data() + 40, info, DIB_RGB_COLORS, SRCCOPY);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (msg == WM_ERASEBKGND) return 1;
    if (msg >= WM_USER) return LRESULT(wp + 1);
    return DefWindowProc(hwnd, msg, wp, lp);
}

HWND make_window(int screen_w, int screen_h, DWORD style, int w, int h, HMENU menu = 0) {
    user::reset();
    gdi::screen_init(int16_t(screen_w), int16_t(screen_h), 24);
    WNDCLASS wc{};
    wc.lpfnWndProc = picture_proc;
    wc.hbrBackground = COLOR_WINDOW + 1;
    wc.lpszClassName = "BenchPicture";
    RegisterClass(&wc);
    HWND hw = CreateWindow("BenchPicture", "Picture", style, 0, 0, int16_t(w), int16_t(h), 0, menu, 0, nullptr);
    ShowWindow(hw, SW_SHOW);
    user::flush_screen();
    return hw;
}

void pump() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) DispatchMessage(&m);
    user::flush_screen();
}

void finish() {
    user::reset();
    gdi::screen_init(1024, 768, 24);
}

// The whole client of a window filling a 1024 x 768 screen painted again.
void BM_RepaintPicture(benchmark::State& state) {
    g_org_y = 0;
    HWND h = make_window(1024, 768, WS_OVERLAPPEDWINDOW, 1024, 768);
    RECT c;
    GetClientRect(h, &c);
    for (auto _ : state) {
        InvalidateRect(h, nullptr, TRUE);
        UpdateWindow(h);
    }
    state.counters["Mpx/s"] =
        benchmark::Counter(double(c.right) * c.bottom * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
    finish();
}
BENCHMARK(BM_RepaintPicture)->Unit(benchmark::kMillisecond);

// ScrollWindow by range(0) pixels up and back down on a 1024 x 768 client,
// with the strip it exposes painted.
void BM_ScrollWindow(benchmark::State& state) {
    const int step = int(state.range(0));
    g_org_y = 0;
    HWND h = make_window(1280, 1024, WS_POPUP, kPicW, kPicH);
    int i = 0;
    for (auto _ : state) {
        int dy = (i++ & 1) ? step : -step;
        g_org_y -= dy;
        ScrollWindow(h, 0, int16_t(dy), nullptr, nullptr);
        UpdateWindow(h);
    }
    finish();
}
BENCHMARK(BM_ScrollWindow)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond);

// range(0) messages posted, then fetched and dispatched.
void BM_MessageBurst(benchmark::State& state) {
    const int n = int(state.range(0));
    HWND h = make_window(640, 480, WS_POPUP, 100, 100);
    for (auto _ : state) {
        for (int k = 0; k < n; ++k) PostMessage(h, WM_USER + 1, WPARAM(k), 0);
        MSG m;
        for (int k = 0; k < n && GetMessage(&m, 0, 0, 0); ++k) benchmark::DoNotOptimize(DispatchMessage(&m));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * n);
    finish();
}
BENCHMARK(BM_MessageBurst)->Arg(100)->Arg(1000);

// A click on the menu bar opens a popup of a dozen items (drawn), Esc Esc
// closes it.
void BM_OpenMenu(benchmark::State& state) {
    HMENU bar = CreateMenu();
    HMENU file = CreatePopupMenu();
    const char* names[] = {"&New",     "&Open...",    "&Save",      "Save &As...", "&Print...",  "P&rint Setup...",
                           "&Info...", "&Copy To...", "&Delete...", "&Rename...",  "&Wallpaper", "E&xit"};
    for (UINT k = 0; k < 12; ++k) AppendMenu(file, MF_STRING, 100 + k, names[k]);
    AppendMenu(bar, MF_POPUP, UINT(file), "&File");
    HWND h = make_window(1024, 768, WS_OVERLAPPEDWINDOW, 800, 600, 0);
    SetMenu(h, bar);
    user::flush_screen();
    POINT org{0, 0};
    ClientToScreen(h, &org);
    int16_t x = int16_t(org.x + 12), y = int16_t(org.y - GetSystemMetrics(SM_CYMENU) / 2);
    for (auto _ : state) {
        user::input_mouse_button(x, y, 0, true);
        user::input_mouse_button(x, y, 0, false);
        pump();
        user::input_key(VK_ESCAPE, true);
        user::input_key(VK_ESCAPE, false);
        user::input_key(VK_ESCAPE, true);
        user::input_key(VK_ESCAPE, false);
        pump();
    }
    finish();
}
BENCHMARK(BM_OpenMenu)->Unit(benchmark::kMicrosecond);

// The desktop of a 1024 x 768 screen repainted under a tiled 1x1 wallpaper.
void BM_TiledTinyWallpaper(benchmark::State& state) {
    make_window(1024, 768, WS_OVERLAPPED, 10, 10);
    const std::string bmp = "/tmp/velmrn-bench-tiny-" + std::to_string(getpid()) + ".bmp";
    const uint8_t f[58] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0,  0, 54, 0, 0, 0, 40, 0,  0,   0, 1, 0,
                           0,   0,   1,  0, 0, 0, 1, 0, 24, 0, 0,  0, 0, 0, 4,  0,  0,   0, 0, 0,
                           0,   0,   0,  0, 0, 0, 0, 0, 0,  0, 0,  0, 0, 0, 40, 80, 160, 0};
    std::ofstream(bmp, std::ios::binary).write(reinterpret_cast<const char*>(f), sizeof f);
    // A Windows directory of its own: the setting never reaches the user's WIN.INI.
    const char* old_dir = getenv("VELMORAN_WINDIR");
    const std::string keep = old_dir ? old_dir : "", windir = bmp + ".windir";
    mkdir(windir.c_str(), 0755);
    setenv("VELMORAN_WINDIR", windir.c_str(), 1);
    WriteProfileString("Desktop", "TileWallpaper", "1");
    std::string dos = kernel::linux_to_dos(bmp);
    SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, dos.data(), 0);
    for (auto _ : state) {
        InvalidateRect(GetDesktopWindow(), nullptr, TRUE);
        pump();
    }
    SystemParametersInfo(SPI_SETDESKWALLPAPER, 0, (void*)"(None)", 0);
    unlink(bmp.c_str());
    unlink((windir + "/WIN.INI").c_str());
    rmdir(windir.c_str());
    if (old_dir)
        setenv("VELMORAN_WINDIR", keep.c_str(), 1);
    else
        unsetenv("VELMORAN_WINDIR");
    finish();
}
BENCHMARK(BM_TiledTinyWallpaper)->Unit(benchmark::kMillisecond);

}  // namespace
