// Writing a converted picture: to a file, replacing, appending to or never
// overwriting an existing one, or to standard output.
#pragma once
#include <cstdint>
#include <string>

enum class Overwrite {
    replace,     // an existing output is replaced whole (the default)
    append,      // a page is added to an existing TIFF
    no_clobber,  // an existing output is never touched
};

struct OutputPolicy {
    Overwrite overwrite = Overwrite::replace;
    bool force = false;  // replace an output the user may not write
};

// Saves image as output ("-": standard output) in save type `type`. 0 or a
// library error code; *cause is the system's or the tool's reason when it
// has one (empty otherwise).
int16_t save_output(int16_t image, const std::string& output, int16_t type, const OutputPolicy& policy,
                    std::string* cause);

// The file a name stands for once its symbolic links are followed (the
// target need not exist); the name itself when it is no link.
std::string link_target(const std::string& name);

// The private folder a save is written in before it takes its place; its
// name carries the process id, so that whoever outlives a killed process can
// remove what it left (remove_staging_of).
std::string staging_prefix(int pid);
// Removes every staging folder process `pid` left in the folder of `output`.
void remove_staging_of(int pid, const std::string& output);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the staging folder of a save
// under way before the process ends by the signal.
void install_cleanup_handlers();
