// The hosts that link the emulated desktop to the machine: the SDL2 host
// (one host window showing the desktop) and the headless host (the desktop
// in memory, driven by a script). Both run the same window manager; only
// input and output differ.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <string>
#include <vector>

#include "user.h"

namespace host {

using WinMainProc = int (*)(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int16_t show);

// A program's entry: `PROGRAM [--headless] [--screen WxHxBITS] [--script FILE] [--scale N] [ARGS...]`.
// Claims the single-instance lock for `program_name`, makes the screen,
// starts the host, runs WinMain with the remaining arguments as one command
// line (command_line_of), logs "exit CODE" and returns WinMain's result.
int main(int argc, char** argv, const char* program_name, WinMainProc winmain);
// The arguments WinMain's command line was joined from, each whole.
const std::vector<std::string>& arguments();

// The command line WinMain sees: the arguments joined by blanks, each one
// that holds a blank or a double quote (or is empty) in double quotes with
// its quotes doubled, as Windows passes long names that hold blanks.
// split_command_line gives the arguments back, a line without quotes split
// at its blanks.
std::string command_line_of(const std::vector<std::string>& args);
std::vector<std::string> split_command_line(const std::string& line);

// Runs a program headless in this process with a script given as text and
// returns its log (the lines it would print) and exit code. The window
// manager is reset before and after. `screen` is "WxHxBITS" or null.
struct RunResult {
    int exit_code = 0;
    std::string log;
};
RunResult run_headless(const std::string& script, WinMainProc winmain, const std::vector<std::string>& args = {},
                       const char* screen = nullptr);

// ---- Script extensions for later areas --------------------------------------------------------
// A command of the script language added by another area: gets the line's
// words (quotes removed), returns false with a reason for an `error` line.
using CommandHandler = bool (*)(const std::vector<std::string>& words, std::string* reason);
void register_command(const char* name, CommandHandler handler);

// Answers `field "TITLE" NAME` for a window (the viewer's picture windows):
// true with the value's text, false when the window has no such field.
using FieldProvider = bool (*)(HWND hwnd, const char* name, std::string* value);
void set_field_provider(FieldProvider provider);

}  // namespace host
#pragma GCC visibility pop
