// What the headless host and the SDL2 host share.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <memory>
#include <string>
#include <vector>

#include "host.h"
#include "script.h"

namespace host {

// The output of every host: standard output, and the run's log for tests.
void emit(const std::string& line);
void set_log_sink(std::string* sink, bool echo);

// A host that a script may drive: the answers the script queued go to the
// message boxes and dialogs, and the log goes out through emit().
class ScriptHost : public user::Host {
public:
    // `driven`: the script came from the user (a headless run, or --script).
    ScriptHost(Script* script, bool driven) : script_(script), driven_(driven) {}
    void log(const char* line) override { emit(line); }
    bool scripted() const override { return driven_; }
    std::vector<user::DialogAction> take_dialog_actions() override { return script_->take_dialog_actions(); }
    bool next_file_answer(user::FileAnswer* out) override { return script_->next_file_answer(out); }

protected:
    Script* script_;
    bool driven_;
};

// Closes the program as the user would: the drop target's (or the active
// window's) Close.
void close_program();

// The headless host: runs one script step each time the desktop is idle,
// and closes the program when the script has ended.
std::unique_ptr<user::Host> make_headless_host(Script* script);

// The SDL2 host; null with a reason when no display can be opened. It lives
// in the desktop library, which publishes it as `velmrn_desktop_entry`.
std::unique_ptr<user::Host> make_sdl_host(int scale, Script* script, bool driven, std::string* error);
struct DesktopEntry {
    decltype(&make_sdl_host) make;
};

// The SDL2 host through the desktop library, loaded on first use; null with
// a reason when the library or a display is missing.
std::unique_ptr<user::Host> open_desktop_host(int scale, Script* script, bool driven, std::string* error);

// "WxHxBITS".
bool parse_screen(const char* text, int* width, int* height, int* bits);

// Runs WinMain on the desktop `host` drives, with the program's arguments
// as its command line; logs "exit CODE", then resets the window manager and
// leaves the desktop without a host.
int run_winmain(user::Host* host, WinMainProc winmain, bool previous, const std::vector<std::string>& args);

}  // namespace host
#pragma GCC visibility pop
