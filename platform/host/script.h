// The script language that drives the hosts: a script is read into steps
// (one input event or one command's action each) that the host runs one at a
// time when the desktop is idle, and it queues the answers for message boxes
// and dialogs that the window manager asks the host for.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "user.h"

namespace host {

class Script;

// A line's words, the command first, quotes removed.
using Words = std::vector<std::string>;
// One step: false with a reason logs `error LINE "REASON"`.
using Action = std::function<bool(Script& script, std::string* reason)>;

// Reads one command's arguments into its steps, appended to `steps` (the
// command table and the commands other areas registered); false with a reason
// for a line that cannot be carried out.
bool parse_command(const Words& words, std::vector<Action>* steps, std::string* reason);

class Script {
public:
    void load(const std::string& text);
    bool done() const { return steps_.empty(); }
    // Runs the next step.
    void run_next();
    // `quit`: the steps left are dropped and the host ends the program.
    void quit();
    bool quit_requested() const { return quit_; }

    // Answers for message boxes: the next queued one, else the box's default.
    void queue_box_answer(int16_t id) { box_answers_.push_back(id); }
    bool has_box_answer() const { return !box_answers_.empty(); }
    int16_t answer_box(UINT type);
    // Answers for the common file dialogs, one per dialog.
    void queue_file_answer(const user::FileAnswer& a) { file_answers_.push_back(a); }
    bool next_file_answer(user::FileAnswer* out);
    // Actions for the next modal dialog, taken all at once.
    void queue_dialog_action(const user::DialogAction& a) { dialog_actions_.push_back(a); }
    std::vector<user::DialogAction> take_dialog_actions();

private:
    struct Step {
        int line;
        Action run;
    };
    void parse_line(int line, const std::string& text);

    std::deque<Step> steps_;
    std::deque<int16_t> box_answers_;
    std::deque<user::FileAnswer> file_answers_;
    std::vector<user::DialogAction> dialog_actions_;
    bool quit_ = false;
};

}  // namespace host
#pragma GCC visibility pop
