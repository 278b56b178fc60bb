// The command line of `velmrn convert`.
#pragma once
#include <string>
#include <vector>

#include "convert.h"

struct ConvertCommand {
    ConvertOptions convert;
    std::string type_extension;  // of --type, for outputs named in -o DIR
    std::string type_name;       // --type as given, empty when none
    std::vector<std::string> inputs;
    std::string out_dir;
    int jobs = 0;       // -j: 0 for one worker per core
    bool flat = false;  // -o DIR without the inputs' folders
    int timeout = 0;    // --timeout: seconds a file may take in a batch, 0 for no limit
    bool help = false;
};

// Reads `convert`'s arguments; false with a message for the user in *error.
// Every value is checked here, before anything is loaded.
bool parse_convert(int argc, char** argv, ConvertCommand* cmd, std::string* error);

// The options' help text.
std::string convert_options_help();

// -v: the library's codecs say why they refuse a file, on stderr.
void trace_codecs();
