#include "batch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <set>

#include "kernel.h"

namespace {

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string part = path.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    return parts;
}

// The folders of a path's absolute form, read without following links, and its name.
std::vector<std::string> folders_of(const std::string& path, std::string* name) {
    std::string absolute = path;
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        absolute = std::string(getcwd(cwd, sizeof cwd) ? cwd : ".") + "/" + path;
    }
    std::vector<std::string> parts = components(absolute);
    *name = parts.empty() ? "" : parts.back();
    if (!parts.empty()) parts.pop_back();
    return parts;
}

std::string stem(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot != std::string::npos && dot > 0 ? name.substr(0, dot) : name;
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool make_folders(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    if (!make_folders(folder_of(path))) return false;
    return mkdir(path.c_str(), 0777) == 0 || errno == EEXIST;
}

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string signal_name(int sig) {
    const char* abbrev = sigabbrev_np(sig);
    return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// The signal that interrupts the batch, and a pipe that wakes its loop.
volatile sig_atomic_t g_interrupt = 0;
int g_wake[2] = {-1, -1};

void on_interrupt(int sig) {
    g_interrupt = sig;
    const char c = 0;
    if (write(g_wake[1], &c, 1) < 0) {
    }
}

// A worker process: takes one input index at a time from `task` and answers
// on `result` with one record per file.
struct Worker {
    pid_t pid = -1;
    int task = -1, result = -1;
    long current = -1;  // the input it converts, -1 when idle
    double started = 0;
    bool timed_out = false;
    std::string pending;  // bytes of a record not complete yet
};

// index \x1f status \x1f note \x1f message \n
std::string record(size_t index, const ConvertResult& r) {
    auto clean = [](std::string s) {
        for (char& c : s)
            if (c == '\n' || c == '\x1f') c = ' ';
        return s.substr(0, 1800);
    };
    return std::to_string(index) + "\x1f" + std::to_string(r.status) + "\x1f" + clean(r.note) + "\x1f" +
           clean(r.message) + "\n";
}

[[noreturn]] void work(const ConvertCommand& cmd, const std::vector<std::string>& outputs, int task, int result,
                       int jobs) {
    install_cleanup_handlers();
    // The workers share the machine's memory.
    kernel::set_memory_limit(kernel::default_memory_limit(jobs));
    // A worker converts file after file of much the same size: it keeps the
    // picture's blocks (and those of the operations' results) for the next
    // file, so each is faulted in once per worker instead of 4 KB at a time
    // for every file, system time that grows with the workers faulting side
    // by side. Huge pages are left off: the kernel's compaction for them cost
    // whole seconds of system time in half of the batches measured.
    kernel::keep_large_blocks(4);
    uint32_t index;
    while (read(task, &index, 4) == 4) {
        if (index >= cmd.inputs.size()) _exit(3);
        const std::string r = record(index, convert_one(cmd.convert, cmd.inputs[index], outputs[index]));
        if (write(result, r.data(), r.size()) != ssize_t(r.size())) _exit(3);
    }
    _exit(0);
}

// The order the files are handed out in. With several workers the largest
// files go first: a big file handed out last would keep one worker busy
// while the others have nothing left to do. Files of one size keep their
// order, and one worker converts them in the order given.
std::deque<size_t> dispatch_order(const std::vector<std::string>& inputs, int jobs) {
    std::vector<size_t> order(inputs.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    if (jobs > 1) {
        std::vector<off_t> bytes(inputs.size(), 0);
        for (size_t i = 0; i < inputs.size(); ++i) {
            struct stat st;
            if (stat(inputs[i].c_str(), &st) == 0 && S_ISREG(st.st_mode)) bytes[i] = st.st_size;
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return bytes[a] > bytes[b]; });
    }
    return {order.begin(), order.end()};
}

class Batch {
public:
    Batch(const ConvertCommand& cmd, const std::vector<std::string>& outputs)
        : cmd_(cmd),
          outputs_(outputs),
          status_(outputs.size(), -1),
          reasons_(outputs.size()),
          attempts_(outputs.size(), 0) {
        jobs_ = cmd.jobs > 0 ? cmd.jobs : int(sysconf(_SC_NPROCESSORS_ONLN));
        if (jobs_ < 1) jobs_ = 1;
        if (size_t(jobs_) > outputs.size()) jobs_ = int(outputs.size());
        workers_.resize(size_t(jobs_));
        queue_ = dispatch_order(cmd.inputs, jobs_);
    }

    int run() {
        const bool tty = isatty(2);
        while (done_ < outputs_.size() && !g_interrupt) {
            for (Worker& w : workers_) {
                if (queue_.empty()) {
                    // An idle worker with nothing left to do ends now, while
                    // the others convert their last files, rather than one
                    // after the other at the end of the batch.
                    if (w.current < 0) retire(w);
                    continue;
                }
                if (w.pid < 0 && !start(w)) return fail_to_start();
                if (w.current < 0 && w.task >= 0) hand_out(w);
            }
            wait_for_news();
            if (tty) fprintf(stderr, "\rvelmrn: %zu/%zu converted", converted_, outputs_.size());
        }
        if (tty) fprintf(stderr, "\n");
        if (g_interrupt) return interrupted();
        for (Worker& w : workers_) retire(w);
        for (Worker& w : workers_) stop(w);
        return summary();
    }

private:
    bool start(Worker& w) {
        int task[2], result[2];
        if (pipe2(task, O_CLOEXEC) != 0) return false;
        if (pipe2(result, O_CLOEXEC) != 0) {
            close(task[0]), close(task[1]);
            return false;
        }
        const pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {task[0], task[1], result[0], result[1]}) close(fd);
            return false;
        }
        if (pid == 0) {
            // The other workers' pipes stay with the parent alone, so each
            // worker sees the end of its own tasks.
            for (Worker& other : workers_)
                for (int fd : {other.task, other.result})
                    if (fd >= 0) close(fd);
            close(g_wake[0]), close(g_wake[1]);
            close(task[1]), close(result[0]);
            work(cmd_, outputs_, task[0], result[1], jobs_);
        }
        close(task[0]), close(result[1]);
        w = Worker{};
        w.pid = pid;
        w.task = task[1];
        w.result = result[0];
        return true;
    }

    void hand_out(Worker& w) {
        const size_t i = queue_.front();
        queue_.pop_front();
        const uint32_t index = uint32_t(i);
        w.current = long(i);
        w.started = now();
        w.timed_out = false;
        if (write(w.task, &index, 4) != 4) {
        }  // a dead worker is seen on its result pipe
    }

    void wait_for_news() {
        std::vector<pollfd> fds{{g_wake[0], POLLIN, 0}};
        std::vector<Worker*> of;
        double deadline = -1;
        for (Worker& w : workers_) {
            if (w.pid < 0) continue;
            fds.push_back({w.result, POLLIN, 0});
            of.push_back(&w);
            if (cmd_.timeout > 0 && w.current >= 0 && !w.timed_out) {
                const double end = w.started + cmd_.timeout;
                if (deadline < 0 || end < deadline) deadline = end;
            }
        }
        int wait_ms = deadline < 0 ? -1 : int((deadline - now()) * 1000) + 1;
        if (wait_ms < 0 && deadline >= 0) wait_ms = 0;
        if (poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) return;
        for (size_t k = 1; k < fds.size(); ++k)
            if (fds[k].revents) read_from(*of[k - 1]);
        if (cmd_.timeout > 0)
            for (Worker& w : workers_)
                if (w.pid > 0 && w.current >= 0 && !w.timed_out && now() >= w.started + cmd_.timeout) {
                    w.timed_out = true;
                    kill(w.pid, SIGKILL);
                }
    }

    void read_from(Worker& w) {
        char buf[4096];
        const ssize_t n = read(w.result, buf, sizeof buf);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) return ended(w);
        w.pending.append(buf, size_t(n));
        size_t eol;
        while ((eol = w.pending.find('\n')) != std::string::npos) {
            const std::string line = w.pending.substr(0, eol);
            w.pending.erase(0, eol + 1);
            std::vector<std::string> f;
            size_t at = 0, sep;
            while ((sep = line.find('\x1f', at)) != std::string::npos) {
                f.push_back(line.substr(at, sep - at));
                at = sep + 1;
            }
            f.push_back(line.substr(at));
            if (f.size() != 4) continue;
            const size_t i = std::stoul(f[0]);
            if (i >= outputs_.size()) continue;
            finish(i, std::stoi(f[1]), f[3]);
            if (!f[2].empty() && notes_.insert(f[2]).second) fprintf(stderr, "velmrn: %s\n", f[2].c_str());
            w.current = -1;
        }
    }

    void finish(size_t i, int status, const std::string& reason) {
        if (status_[i] >= 0) return;
        status_[i] = status;
        reasons_[i] = reason;
        ++done_;
        if (status == 0) ++converted_;
    }

    // A worker ended: it was killed, died or timed out on its current file.
    void ended(Worker& w) {
        int st = 0;
        waitpid(w.pid, &st, 0);
        retire(w);
        close(w.result);
        const long i = w.current;
        const pid_t pid = w.pid;
        const bool timed_out = w.timed_out;
        w = Worker{};
        if (i < 0) return;
        remove_leftovers_of(pid, outputs_[size_t(i)]);
        if (g_interrupt) return;
        const std::string input = cmd_.inputs[size_t(i)];
        if (timed_out) {
            finish(size_t(i), 1, input + ": gave up after " + std::to_string(cmd_.timeout) + " s (--timeout)");
            return;
        }
        const std::string how = WIFSIGNALED(st)
                                    ? "killed by " + signal_name(WTERMSIG(st)) + " (" + strsignal(WTERMSIG(st)) + ")"
                                    : "ended with status " + std::to_string(WEXITSTATUS(st));
        // The file is tried once more in a fresh worker: what killed the
        // first may have been the machine (the OOM killer), not the file.
        if (++attempts_[size_t(i)] < 2) {
            queue_.push_front(size_t(i));
            return;
        }
        finish(size_t(i), 1, input + ": the worker converting it was " + how + ", twice");
    }

    // The end of its tasks: the worker exits once its current file is done.
    void retire(Worker& w) {
        if (w.task < 0) return;
        close(w.task);
        w.task = -1;
    }

    void stop(Worker& w) {
        if (w.pid < 0) return;
        retire(w);
        waitpid(w.pid, nullptr, 0);
        close(w.result);
        w = Worker{};
    }

    int fail_to_start() {
        fprintf(stderr, "velmrn: cannot start a worker: %s\n", strerror(errno));
        for (Worker& w : workers_)
            if (w.pid > 0) kill(w.pid, SIGTERM);
        for (Worker& w : workers_) stop(w);
        return 1;
    }

    // The workers end (each removes what it was writing) and nothing they
    // left half-done stays behind.
    int interrupted() {
        for (Worker& w : workers_)
            if (w.pid > 0) kill(w.pid, SIGTERM);
        for (Worker& w : workers_) {
            if (w.pid < 0) continue;
            waitpid(w.pid, nullptr, 0);
            if (w.current >= 0) remove_leftovers_of(w.pid, outputs_[size_t(w.current)]);
            retire(w);
            close(w.result);
            w = Worker{};
        }
        fprintf(stderr, "velmrn: interrupted by %s: %zu of %zu files converted\n", signal_name(g_interrupt).c_str(),
                converted_, outputs_.size());
        return 128 + g_interrupt;
    }

    int summary() {
        size_t failed = 0;
        for (int s : status_) failed += s != 0;
        if (!failed) return 0;
        fprintf(stderr, "velmrn: %zu of %zu files failed:\n", failed, outputs_.size());
        for (size_t i = 0; i < outputs_.size(); ++i)
            if (status_[i] != 0)
                fprintf(stderr, "  %s\n", reasons_[i].empty() ? cmd_.inputs[i].c_str() : reasons_[i].c_str());
        return 1;
    }

    const ConvertCommand& cmd_;
    const std::vector<std::string>& outputs_;
    std::vector<int> status_;
    std::vector<std::string> reasons_;
    std::vector<int> attempts_;
    std::deque<size_t> queue_;
    std::vector<Worker> workers_;
    std::set<std::string> notes_;
    size_t done_ = 0, converted_ = 0;
    int jobs_ = 1;
};

}  // namespace

bool plan_outputs(const ConvertCommand& cmd, std::vector<std::string>* outputs, std::string* error) {
    std::vector<std::vector<std::string>> folders;
    std::vector<std::string> names;
    for (const std::string& input : cmd.inputs) {
        if (input == "-") {
            *error = "standard input cannot be converted into a folder (name an OUTPUT)";
            return false;
        }
        std::string name;
        folders.push_back(folders_of(input, &name));
        names.push_back(name);
    }
    // The common folder of all inputs: the longest shared leading part.
    size_t common = folders.empty() ? 0 : folders[0].size();
    for (const auto& f : folders) {
        size_t k = 0;
        while (k < common && k < f.size() && f[k] == folders[0][k]) ++k;
        common = k;
    }
    std::map<std::string, std::vector<size_t>> by_output;
    outputs->clear();
    for (size_t i = 0; i < names.size(); ++i) {
        std::string out = cmd.out_dir;
        if (!cmd.flat)
            for (size_t k = common; k < folders[i].size(); ++k) out += "/" + folders[i][k];
        out += "/" + stem(names[i]) + "." + cmd.type_extension;
        outputs->push_back(out);
        by_output[out].push_back(i);
    }
    // The same file named twice is a clash too: two workers would write it.
    auto same_file = [&](const std::vector<size_t>& inputs) {
        for (size_t i : inputs)
            if (folders[i] != folders[inputs[0]] || names[i] != names[inputs[0]]) return false;
        return true;
    };
    std::string clashes;
    for (const auto& [out, inputs] : by_output) {
        if (inputs.size() < 2) continue;
        clashes += "  " + out + ":";
        for (size_t i : inputs) clashes += " " + cmd.inputs[i];
        clashes += same_file(inputs) ? " (one file named more than once)\n" : "\n";
    }
    if (clashes.empty()) return true;
    *error = "several inputs would be written to one output; nothing was converted:\n" + clashes;
    if (cmd.flat)
        *error += "(without --flat the inputs' folders are kept in DIR)";
    else
        *error += "(convert files of one name in separate runs or into separate folders)";
    return false;
}

int convert_batch(const ConvertCommand& cmd, const std::vector<std::string>& outputs) {
    for (const std::string& out : outputs)
        if (!make_folders(folder_of(out))) {
            fprintf(stderr, "velmrn: %s: %s\n", folder_of(out).c_str(), strerror(errno));
            return 1;
        }
    if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction sa = {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    Batch batch(cmd, outputs);
    return batch.run();
}
