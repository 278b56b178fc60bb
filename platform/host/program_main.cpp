// A platform program's entry: its options, the host it runs on (the SDL2 host
// showing the desktop, or the headless host with --headless), the
// single-instance lock, and WinMain.
#include <cstdio>
#include <fstream>
#include <iterator>

#include "host_internal.h"

namespace host {

bool parse_screen(const char* text, int* width, int* height, int* bits) {
    return text && sscanf(text, "%dx%dx%d", width, height, bits) == 3 && *width > 0 && *height > 0;
}

namespace {
std::vector<std::string>& current_arguments() {
    static auto* args = new std::vector<std::string>;
    return *args;
}
}  // namespace

const std::vector<std::string>& arguments() { return current_arguments(); }

std::string command_line_of(const std::vector<std::string>& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) {
            line += a;
            continue;
        }
        line += '"';
        for (char c : a) line += c == '"' ? "\"\"" : std::string(1, c);
        line += '"';
    }
    return line;
}

std::vector<std::string> split_command_line(const std::string& line) {
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) return out;
        std::string arg;
        bool quoted = false;
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            if (line[i] != '"') {
                arg += line[i];
            } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                arg += '"';  // a doubled quote inside quotes stands for one
                ++i;
            } else {
                quoted = !quoted;
            }
        }
        out.push_back(arg);
    }
}

int run_winmain(user::Host* host, WinMainProc winmain, bool previous, const std::vector<std::string>& args) {
    current_arguments() = args;
    std::string command_line = command_line_of(args);
    user::set_host(host);
    int code = winmain(1, previous ? 1 : 0, command_line.data(), SW_SHOWNORMAL);
    user::log_line("exit %d", code);
    user::reset();
    user::set_host(nullptr);
    return code;
}

int main(int argc, char** argv, const char* program_name, WinMainProc winmain) {
    bool headless = false;
    const char* screen = nullptr;
    const char* script_file = nullptr;
    int scale = 0;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--headless")
            headless = true;
        else if (a == "--screen" && i + 1 < argc)
            screen = argv[++i];
        else if (a == "--script" && i + 1 < argc)
            script_file = argv[++i];
        else if (a == "--scale" && i + 1 < argc)
            scale = atoi(argv[++i]);
        else
            args.push_back(a);
    }
    int sw, sh, sb;
    if (screen && (!parse_screen(screen, &sw, &sh, &sb) || !gdi::screen_init(sw, sh, sb))) {
        fprintf(stderr, "%s: bad screen %s (WxHxBITS, bits 1, 4, 8, 16 or 24)\n", argv[0], screen);
        return 2;
    }
    std::string text;
    if (script_file) {
        std::ifstream in(script_file, std::ios::binary);
        if (!in) {
            fprintf(stderr, "%s: cannot read script %s\n", argv[0], script_file);
            return 2;
        }
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (headless) {
        fprintf(stderr, "%s: --headless needs --script FILE\n", argv[0]);
        return 2;
    }
    Script script;
    std::unique_ptr<user::Host> host;
    if (headless) {
        host = make_headless_host(&script);
    } else {
        std::string why;
        host = open_desktop_host(scale, &script, script_file != nullptr, &why);
        if (!host) {
            fprintf(stderr, "%s: no display (%s); use --headless --script FILE\n", argv[0], why.c_str());
            return 2;
        }
    }
    script.load(text);  // after the host, which may add commands
    set_log_sink(nullptr, true);
    bool previous = user::claim_instance(program_name);
    int code = run_winmain(host.get(), winmain, previous, args);
    user::release_instance();
    return code;
}

}  // namespace host
