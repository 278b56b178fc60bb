// Reading a script into steps and running them; the log lines every host
// writes.
#include "script.h"

#include <cctype>
#include <cstdio>
#include <sstream>

#include "host_internal.h"

namespace host {

namespace {

std::string* g_sink = nullptr;
bool g_echo = true;

// Splits a line into words; "TEXT" in double quotes with \" and \\ inside.
bool split(const std::string& line, Words* out, std::string* reason) {
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isspace(BYTE(line[i]))) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::string w;
        if (line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char c = line[i++];
                if (c == '\\' && i < line.size()) {
                    char n = line[i++];
                    w += n == 'r' ? '\r' : n == 'n' ? '\n' : n;
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    w += c;
                }
            }
            if (!closed) {
                *reason = "unterminated text";
                return false;
            }
        } else {
            while (i < line.size() && !isspace(BYTE(line[i]))) w += line[i++];
        }
        out->push_back(w);
    }
    return true;
}

}  // namespace

void emit(const std::string& line) {
    if (g_sink) *g_sink += line + "\n";
    if (g_echo) {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

void set_log_sink(std::string* sink, bool echo) {
    g_sink = sink;
    g_echo = echo;
}

void Script::load(const std::string& text) {
    steps_.clear();
    quit_ = false;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        parse_line(n, line);
    }
}

// A line that cannot be carried out still takes its turn: its error is
// logged when the script reaches it, in order with what the steps before it
// logged.
void Script::parse_line(int line, const std::string& text) {
    Words words;
    std::vector<Action> actions;
    std::string reason;
    if (!split(text, &words, &reason) || (!words.empty() && !parse_command(words, &actions, &reason))) {
        steps_.push_back(Step{line, [reason](Script&, std::string* r) { return *r = reason, false; }});
        return;
    }
    for (Action& a : actions) steps_.push_back(Step{line, std::move(a)});
}

void Script::run_next() {
    if (steps_.empty()) return;
    Step s = std::move(steps_.front());
    steps_.pop_front();
    std::string reason;
    if (!s.run(*this, &reason)) user::log_line("error %d %s", s.line, user::quoted(reason.c_str()).c_str());
}

void Script::quit() {
    quit_ = true;
    steps_.clear();
}

int16_t Script::answer_box(UINT type) {
    if (box_answers_.empty()) return user::message_box_default_answer(type);
    int16_t a = box_answers_.front();
    box_answers_.pop_front();
    return a;
}

bool Script::next_file_answer(user::FileAnswer* out) {
    if (file_answers_.empty()) return false;
    if (out) *out = file_answers_.front();
    file_answers_.pop_front();
    return true;
}

std::vector<user::DialogAction> Script::take_dialog_actions() {
    std::vector<user::DialogAction> v;
    v.swap(dialog_actions_);
    return v;
}

}  // namespace host
