// GetDC, GetWindowDC and ReleaseDC. The window manager installs hooks that
// make DCs on a window's area; without them (and for the desktop, hwnd 0) a
// window DC draws on the whole screen.
#include "gdi_internal.h"
#include "user.h"

namespace gdi {
namespace {
GetDCHook g_get_hook = nullptr;
ReleaseDCHook g_release_hook = nullptr;

HDC screen_window_dc() {
    const Surface& s = screen();
    return create_window_dc(POINT{0, 0}, RECT{0, 0, int16_t(s.width), int16_t(s.height)});
}
}  // namespace

void set_window_dc_hooks(GetDCHook get, ReleaseDCHook release) {
    g_get_hook = get;
    g_release_hook = release;
}
}  // namespace gdi

using namespace gdi;

HDC GetDC(HWND hwnd) {
    if (hwnd && g_get_hook) return g_get_hook(hwnd, false);
    return screen_window_dc();
}

HDC GetWindowDC(HWND hwnd) {
    if (hwnd && g_get_hook) return g_get_hook(hwnd, true);
    return screen_window_dc();
}

int16_t ReleaseDC(HWND hwnd, HDC hdc) {
    if (hwnd && g_release_hook) return g_release_hook(hwnd, hdc);
    DC* dc = get_dc(hdc);
    if (!dc || !dc->window) return 0;
    DeleteDC(hdc);
    return 1;
}
