// The headless host: the desktop in memory, driven by a script that runs one
// step each time the desktop is idle; everything a person would see that is
// not pixels goes to the log.
#include "host_internal.h"

namespace host {

namespace {

class Headless : public ScriptHost {
public:
    explicit Headless(Script* script) : ScriptHost(script, true) {}

    void pump(bool wait) override {
        if (!wait) return;
        if (!script_->done()) {
            script_->run_next();
            return;
        }
        // The script has ended (or said quit): the program closes as the user would.
        if (idles_after_end_++ == 0 && !script_->quit_requested())
            close_program();
        else
            PostQuitMessage(0);
    }
    int16_t answer_message_box(HWND, LPCSTR, LPCSTR, UINT type) override { return script_->answer_box(type); }

private:
    int idles_after_end_ = 0;
};

}  // namespace

std::unique_ptr<user::Host> make_headless_host(Script* script) { return std::make_unique<Headless>(script); }

RunResult run_headless(const std::string& script_text, WinMainProc winmain, const std::vector<std::string>& args,
                       const char* screen) {
    RunResult result;
    gdi::SurfaceView before = gdi::screen_surface();
    int sw, sh, sb;
    if (parse_screen(screen, &sw, &sh, &sb)) gdi::screen_init(sw, sh, sb);
    user::reset();
    Script script;
    script.load(script_text);
    Headless host(&script);
    set_log_sink(&result.log, false);
    result.exit_code = run_winmain(&host, winmain, false, args);
    set_log_sink(nullptr, true);
    gdi::SurfaceView after = gdi::screen_surface();
    if (screen && (before.width != after.width || before.height != after.height || before.bits != after.bits))
        gdi::screen_init(before.width, before.height, before.bits);
    return result;
}

}  // namespace host
