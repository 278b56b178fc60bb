// The desktop as hosts and tests see it: the top-level windows, and the
// pixels a window's client area shows.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "user_internal.h"

namespace user {

// Answers queries about windows, taking handles from wm().top or from the caller and resolving
// them with window_of. Handles that don't resolve are skipped or give an empty result, and classes
// whose name starts with '#' stay out of both the listing and the title search. list_windows fills
// at most max entries but returns the full count, so a null out just counts.
int16_t list_windows(WindowInfo* out, int16_t max) {
    int16_t n = 0;
    for (HWND h : wm().top) {
        Window* w = window_of(h);
        if (!w || !(w->style & WS_VISIBLE) || w->cls->name[0] == '#') continue;
        if (out && n < max) {
            WindowInfo& i = out[n];
            i.hwnd = h;
            snprintf(i.title, sizeof(i.title), "%s", w->title.c_str());
            snprintf(i.class_name, sizeof(i.class_name), "%s", w->cls->name.c_str());
            i.rect = screen_rect(w);
            RECT c = client_local(w);
            i.client_w = int16_t(c.right - c.left);
            i.client_h = int16_t(c.bottom - c.top);
            i.iconic = w->iconic;
            i.visible = true;
        }
        ++n;
    }
    return n;
}

HWND find_top_level(const char* title) {
    if (!title) return 0;
    if (strcmp(title, "*") == 0) return wm().active;
    for (HWND h : wm().top) {
        Window* w = window_of(h);
        if (w && !w->destroying && w->cls->name[0] != '#' && w->title == title) return h;
    }
    return 0;
}

std::string window_title(HWND hwnd) {
    Window* w = window_of(hwnd);
    return w ? w->title : std::string();
}

bool client_pixels(HWND hwnd, RgbImage* out) {
    flush_screen();
    Window* w = window_of(hwnd);
    if (!w) return false;
    Window* t = root_of(w);
    if (!t->backing) return false;
    RECT tr = screen_rect(t), cr = client_screen(w);
    const gdi::Surface& b = *t->backing;
    // The backing is indexed from the root window's top left corner, so screen positions are made
    // relative to it: a client area at 110,140 in a root at 100,100 starts at 10,40.
    int ox = cr.left - tr.left, oy = cr.top - tr.top;
    out->width = std::max(0, cr.right - cr.left);
    out->height = std::max(0, cr.bottom - cr.top);
    out->pixels.assign(size_t(out->width) * size_t(out->height), 0);
    for (int y = 0; y < out->height; ++y)
        for (int x = 0; x < out->width; ++x) {
            int bx = ox + x, by = oy + y;
            // Client pixels that fall outside the backing keep the 0 from assign.
            if (bx < 0 || by < 0 || bx >= b.width || by >= b.height) continue;
            uint32_t v;
            b.ops->read(b.row(by), bx, 1, &v);
            out->pixels[size_t(y) * size_t(out->width) + size_t(x)] = gdi::pixel_rgb(b.bits, v);
        }
    return true;
}

}  // namespace user
