// The script language shared by the headless host and the SDL2 host.
#pragma once
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "host.h"

namespace host {

class Script {
public:
    void load(const std::string& text);
    bool done() const { return steps_.empty(); }
    // Runs the next step (one input event or one command).
    void run_next();
    int16_t answer_box(UINT type);
    bool has_box_answer() const;
    bool quit_requested() const { return quit_; }

private:
    struct Step {
        int line;
        std::function<bool(std::string*)> run;   // false: logs `error LINE "REASON"`
    };
    void add(int line, std::function<bool(std::string*)> f) { steps_.push_back(Step{line, std::move(f)}); }
    void parse_line(int line, const std::string& text);
    std::deque<Step> steps_;
    bool quit_ = false;
};

// The output of every host: standard output, and the run's log for tests.
void emit(const std::string& line);
void set_log_sink(std::string* sink, bool echo);

// Closes the program as the user would: the drop target's (or the active
// window's) Close.
void close_program();

bool write_screen_bmp(const std::string& path);
bool write_client_bmp(HWND hwnd, const std::string& path);

// The SDL2 host; null with a reason when no display can be opened.
user::Host* make_sdl_host(int scale, Script* script, std::string* error);
void destroy_sdl_host(user::Host* h);

}  // namespace host
