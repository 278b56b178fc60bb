// A new file that takes the place of a target only once it is complete (and,
// where it replaces an existing file, on disk): a save or a profile write that is killed or fails midway leaves
// the old file as it was and nothing beside it.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <sys/types.h>

#include <string>

namespace kernel {

class ReplacementFile {
public:
    ReplacementFile() = default;
    ~ReplacementFile();  // not committed: the new file is discarded
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    // Starts the new file in the target's directory with the permission bits
    // `mode`: unnamed (O_TMPFILE) where the file system offers it, so that
    // nothing is left if the process dies; else a hidden named temporary.
    // False (errno set) when the directory refuses both.
    bool open(const std::string& target, mode_t mode);
    int fd() const { return fd_; }
    bool unnamed() const { return temp_.empty(); }

    // False makes open() take the named temporary, as on a file system that
    // refuses unnamed files, so that path can be exercised anywhere.
    static void allow_unnamed(bool allowed);

    // Syncs the data when the target exists, closes the file and puts it in
    // place of the target. False (errno set) when any step fails; the target is then untouched.
    bool commit();
    // Closes the file and gives it the target's name only if no file has
    // that name by then (false with EEXIST otherwise), as a program that
    // never overwrites needs: the check and the placing are one step.
    bool commit_new();

    // A named temporary carries the process id (".NAME.PID-XXXXXX" beside
    // the target), so that whoever outlives a killed process can remove
    // what it left there.
    static void remove_left_by(int pid, const std::string& target);
    // Removes the named temporary being written, if any, with system calls
    // alone: for a signal handler that ends the process.
    static void remove_unfinished();

private:
    bool link_to(const std::string& path);
    void discard();

    std::string target_;
    std::string temp_;  // name of a named temporary; empty for an unnamed file
    int fd_ = -1;
};

}  // namespace kernel
#pragma GCC visibility pop
