// Writing a converted picture: to a file, replacing, appending to or never
// overwriting an existing one, or to standard output.
#pragma once
#include <cstdint>
#include <string>

#include "velmrn.h"

enum class Overwrite {
    replace,     // an existing output is replaced whole (the default)
    append,      // a page is added to an existing TIFF
    no_clobber,  // an existing output is never touched
};

struct OutputPolicy {
    Overwrite overwrite = Overwrite::replace;
    bool force = false;  // replace an output the user may not write
};

// What a save writes: an image of the library, or the header of a picture
// whose stored rows a callback makes when the writer asks (row 0 the bottom
// row). A callback that may fail to make a row says why in *failure (it
// writes zeros for the row); the save is then not put in place.
struct SaveSource {
    int16_t image = -1;
    const void* header = nullptr;
    IMG_FETCH_CB fetch = nullptr;
    void* user = nullptr;
    const std::string* failure = nullptr;
};

// Saves source as output ("-": standard output) in save type `type`. 0 or a
// library error code; *cause is the system's or the tool's reason when it
// has one (empty otherwise). When the source failed, IMG_ERR_OPEN with its
// reason: a file is left as it was (a new name is not made), a file on
// standard output as it was before the save; a pipe keeps what it took.
int16_t save_output(const SaveSource& source, const std::string& output, int16_t type, const OutputPolicy& policy,
                    std::string* cause);

// The file a name stands for once its symbolic links are followed (the
// target need not exist); the name itself when it is no link.
std::string link_target(const std::string& name);

// Removes what a save of `output` by process `pid`, killed midway, left
// beside it: only a named temporary, on a file system without unnamed files.
void remove_leftovers_of(int pid, const std::string& output);

// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the named temporary of a save
// under way (there is one only where the file system has no unnamed files)
// before the process ends by the signal.
void install_cleanup_handlers();
