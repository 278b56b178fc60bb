// The SDL2 host: one host window showing the emulated desktop, scaled by a
// whole number on large monitors; mouse, keyboard and dropped files go to the
// window manager; closing the host window ends the session as Windows' exit
// would. A script (--script) may drive it as it drives the headless host;
// its screenshots are read back from what the host window shows. The
// emulated clipboard is bridged to the display's X11 clipboard when there is
// one (X11 or XWayland).
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xutil.h>
#include <errno.h>

#include <cstdio>
#include <cstring>

#include "bmp_writer.h"
#include "host_clipboard.h"
#include "host_internal.h"
#include "shell.h"

namespace host {

namespace {

UINT vk_of(SDL_Keycode k) {
    if (k >= SDLK_a && k <= SDLK_z) return UINT('A' + (k - SDLK_a));
    if (k >= SDLK_0 && k <= SDLK_9) return UINT('0' + (k - SDLK_0));
    if (k >= SDLK_F1 && k <= SDLK_F12) return UINT(VK_F1 + (k - SDLK_F1));
    switch (k) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return VK_RETURN;
    case SDLK_ESCAPE:
        return VK_ESCAPE;
    case SDLK_TAB:
        return VK_TAB;
    case SDLK_SPACE:
        return VK_SPACE;
    case SDLK_BACKSPACE:
        return VK_BACK;
    case SDLK_LEFT:
        return VK_LEFT;
    case SDLK_RIGHT:
        return VK_RIGHT;
    case SDLK_UP:
        return VK_UP;
    case SDLK_DOWN:
        return VK_DOWN;
    case SDLK_HOME:
        return VK_HOME;
    case SDLK_END:
        return VK_END;
    case SDLK_PAGEUP:
        return VK_PRIOR;
    case SDLK_PAGEDOWN:
        return VK_NEXT;
    case SDLK_INSERT:
        return VK_INSERT;
    case SDLK_DELETE:
        return VK_DELETE;
    case SDLK_LALT:
    case SDLK_RALT:
        return VK_MENU;
    case SDLK_LCTRL:
    case SDLK_RCTRL:
        return VK_CONTROL;
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
        return VK_SHIFT;
    case SDLK_SEMICOLON:
        return 0xBA;
    case SDLK_EQUALS:
        return 0xBB;
    case SDLK_COMMA:
        return 0xBC;
    case SDLK_MINUS:
        return 0xBD;
    case SDLK_PERIOD:
        return 0xBE;
    case SDLK_SLASH:
        return 0xBF;
    case SDLK_BACKQUOTE:
        return 0xC0;
    case SDLK_LEFTBRACKET:
        return 0xDB;
    case SDLK_BACKSLASH:
        return 0xDC;
    case SDLK_RIGHTBRACKET:
        return 0xDD;
    case SDLK_QUOTE:
        return 0xDE;
    default:
        return 0;
    }
}

// How long an idle host waits for input before it looks at the desktop's
// clipboard and at later starts of the program again.
constexpr int32_t kIdlePollMs = 50;

struct SdlHost;
SdlHost* g_sdl = nullptr;  // the host the `hostshot` and `hostclipboard` commands talk to

struct SdlHost : ScriptHost {
    SdlHost(Script* script, bool driven) : ScriptHost(script, driven) {}

    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int scale = 1, w = 0, h = 0;
    bool dirty = true;
    uint32_t shown_serial = 0;
    std::vector<uint32_t> frame;
    std::unique_ptr<X11Clipboard> clipboard;
    bool icon_set = false;

    bool open(int want_scale, std::string* error) {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return *error = SDL_GetError(), false;
        // Without a reachable display SDL falls back to drivers that show
        // nothing: the program would wait for a user who cannot see it.
        const char* driver = SDL_GetCurrentVideoDriver();
        const char* asked = SDL_getenv("SDL_VIDEODRIVER");
        if (driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0) &&
            !(asked && strcmp(asked, driver) == 0)) {
            const char* display = SDL_getenv("DISPLAY");
            *error =
                display ? std::string("DISPLAY ") + display + " cannot be opened" : std::string("DISPLAY is not set");
            return false;
        }
        gdi::SurfaceView s = gdi::screen_surface();
        w = s.width;
        h = s.height;
        scale = want_scale;
        if (scale <= 0) {
            SDL_Rect usable{0, 0, w, h};
            SDL_GetDisplayUsableBounds(0, &usable);
            scale = 1;
            while ((scale + 1) * w <= usable.w && (scale + 1) * h <= usable.h) ++scale;
        }
        window = SDL_CreateWindow("Velmoran", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w * scale, h * scale,
                                  SDL_WINDOW_HIDDEN);
        if (!window) return *error = SDL_GetError(), false;
        set_window_class();
        SDL_ShowWindow(window);
        renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
        if (!renderer) renderer = SDL_CreateRenderer(window, -1, 0);
        if (!renderer) return *error = SDL_GetError(), false;
        texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
        if (!texture) return *error = SDL_GetError(), false;
        SDL_ShowCursor(SDL_DISABLE);  // the desktop draws its own cursor
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
        frame.assign(size_t(w) * size_t(h), 0);
        clipboard = X11Clipboard::open(nullptr);  // none without X11: the emulated clipboard works alone
        if (clipboard) user::set_clipboard_bridge(clipboard.get());
        present();
        return true;
    }

    ~SdlHost() override {
        if (g_sdl == this) g_sdl = nullptr;
        clipboard.reset();
        if (texture) SDL_DestroyTexture(texture);
        if (renderer) SDL_DestroyRenderer(renderer);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }

    // The window class is the program's name, set before the window is
    // mapped, so that the desktop matches the window to the program's
    // desktop entry (StartupWMClass) and groups its windows.
    void set_window_class() {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
        XClassHint* hint = XAllocClassHint();
        if (!hint) return;
        hint->res_name = program_invocation_short_name;
        hint->res_class = program_invocation_short_name;
        XSetClassHint(info.info.x11.display, info.info.x11.window, hint);
        XFree(hint);
    }

    // The host window's icon (_NET_WM_ICON on X11) is the icon of the
    // program's first top-level window class that has one.
    void set_icon() {
        user::WindowInfo windows[64];
        int16_t n = user::list_windows(windows, 64);
        user::CursorImage icon;
        for (int16_t i = n - 1; i >= 0; --i) {
            if (!user::icon_image(HICON(GetClassWord(windows[i].hwnd, GCW_HICON)), &icon)) continue;
            SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_ARGB8888);
            if (!s) return;
            for (int y = 0; y < 32; ++y) {
                auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + ptrdiff_t(y) * s->pitch);
                for (int x = 0; x < 32; ++x) {
                    size_t o = size_t(y) * 32 + size_t(x);
                    row[x] = icon.and_mask[o] ? 0 : 0xFF000000u | (icon.xor_rgb[o] & 0xFFFFFF);
                }
            }
            SDL_SetWindowIcon(window, s);
            SDL_FreeSurface(s);
            icon_set = true;
            return;
        }
    }

    void present() {
        if (!icon_set) set_icon();
        gdi::SurfaceView s = gdi::screen_surface();
        if (s.width != w || s.height != h) return;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                COLORREF c = gdi::screen_pixel_rgb(x, y);
                frame[size_t(y) * size_t(w) + size_t(x)] =
                    0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
            }
        user::CursorImage cur;
        if (user::current_cursor(&cur)) {
            POINT p;
            GetCursorPos(&p);
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 32; ++x) {
                    int sx = p.x - cur.hot_x + x, sy = p.y - cur.hot_y + y;
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
                    uint32_t& d = frame[size_t(sy) * size_t(w) + size_t(sx)];
                    size_t i = size_t(y) * 32 + size_t(x);
                    if (!cur.and_mask[i]) d = 0xFF000000u;
                    d ^= cur.xor_rgb[i] & 0xFFFFFF;
                }
        }
        SDL_UpdateTexture(texture, nullptr, frame.data(), w * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        dirty = false;
        shown_serial = user::screen_serial();
    }

    void handle(const SDL_Event& e) {
        switch (e.type) {
        case SDL_QUIT:
            user::input_end_session();
            break;
        case SDL_MOUSEMOTION:
            user::input_mouse_move(int16_t(e.motion.x / scale), int16_t(e.motion.y / scale));
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : 2;
            user::input_mouse_button(int16_t(e.button.x / scale), int16_t(e.button.y / scale), b,
                                     e.type == SDL_MOUSEBUTTONDOWN);
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (UINT vk = vk_of(e.key.keysym.sym)) user::input_key(vk, e.type == SDL_KEYDOWN);
            break;
        case SDL_DROPFILE: {
            int mx, my;
            SDL_GetMouseState(&mx, &my);
            shell::drop_files({e.drop.file}, POINT{int16_t(mx / scale), int16_t(my / scale)});
            SDL_free(e.drop.file);
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_EXPOSED) dirty = true;
            break;
        default:
            break;
        }
    }

    void pump(bool wait) override {
        SDL_Event e;
        if (clipboard) clipboard->pump();
        while (SDL_PollEvent(&e)) handle(e);
        if (dirty || shown_serial != user::screen_serial()) present();
        if (!wait) return;
        if (!script_->done()) {
            script_->run_next();
            return;
        }
        if (script_->quit_requested()) {
            PostQuitMessage(0);
            return;
        }
        // Waits for input, but no longer than until the next timer is due
        // (an auto-repeat keeps its rate) nor than the clipboard and the
        // instance socket, which are looked at between events, can wait.
        int32_t wait_ms = kIdlePollMs;
        if (int32_t timer = user::ms_to_next_timer(); timer >= 0 && timer < wait_ms) wait_ms = timer;
        if (SDL_WaitEventTimeout(&e, wait_ms)) handle(e);
    }

    // A script's queued answer; otherwise the user answers.
    int16_t answer_message_box(HWND, LPCSTR, LPCSTR, UINT type) override {
        return script_->has_box_answer() ? script_->answer_box(type) : 0;
    }
    void screen_changed() override { dirty = true; }
    void raise() override {
        if (window) SDL_RaiseWindow(window);
    }

    // What the host window shows, at desktop resolution.
    bool screenshot(const std::string& path) {
        present();
        std::vector<uint32_t> px(size_t(w) * size_t(h) * size_t(scale) * size_t(scale));
        if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, px.data(), w * scale * 4) != 0)
            return false;
        user::RgbImage image;
        image.width = w;
        image.height = h;
        image.pixels.resize(size_t(w) * size_t(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.pixels[size_t(y) * size_t(w) + size_t(x)] =
                    px[size_t(y) * size_t(scale) * size_t(w) * size_t(scale) + size_t(x) * size_t(scale)] & 0xFFFFFF;
        return write_bmp(path, image);
    }
};

bool host_screenshot(const std::vector<std::string>& words, std::string* reason) {
    if (words.size() < 2) return *reason = "hostshot needs a file", false;
    if (!g_sdl) return *reason = "no host window", false;
    user::flush_screen();
    return g_sdl->screenshot(words[1]) ? true : (*reason = "cannot write " + words[1], false);
}

// `hostclipboard wait`: serves the clipboard until another program of the
// desktop has set it (a minute at most).
bool host_clipboard_command(const std::vector<std::string>& words, std::string* reason) {
    if (words.size() < 2 || words[1] != "wait") return *reason = "hostclipboard wait", false;
    if (!g_sdl || !g_sdl->clipboard) return *reason = "no desktop clipboard", false;
    return g_sdl->clipboard->wait_for_other_owner(60000) ? true : (*reason = "no other owner", false);
}

}  // namespace

std::unique_ptr<user::Host> make_sdl_host(int scale, Script* script, bool driven, std::string* error) {
    auto h = std::make_unique<SdlHost>(script, driven);
    if (!h->open(scale, error)) return nullptr;
    g_sdl = h.get();
    // `hostshot FILE`: the host window's own pixels (what a person sees).
    register_command("hostshot", host_screenshot);
    register_command("hostclipboard", host_clipboard_command);
    return h;
}

}  // namespace host
