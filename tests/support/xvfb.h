// An X server of a test's own (Xvfb) on a display it chooses itself
// (-displayfd), so that tests running side by side never meet; stopped when
// the object goes. start() is false when Xvfb is missing or cannot start.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace testing_support {

class Xvfb {
public:
    Xvfb() = default;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb() { stop(); }

    bool start(const char* screen = "640x480x24") {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return false;
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            std::string fd = std::to_string(fds[1]);
            // -noreset: the server would otherwise refuse connections for a
            // moment each time its last client leaves.
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                  "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        // The server writes its display number once it accepts clients; a
        // loaded machine may take long.
        for (;;) {
            pollfd p{fds[0], POLLIN, 0};
            char c;
            if (poll(&p, 1, 60000) <= 0 || read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return false;
        }
        number_ = number;
        return true;
    }

    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
    }

    // ":N", for DISPLAY.
    std::string display() const { return ":" + number_; }

private:
    pid_t pid_ = -1;
    std::string number_;
};

}  // namespace testing_support
