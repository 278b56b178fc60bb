// The image operations of the command line, applied in the order given.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Operation {
    std::string option;  // "--rotate"
    std::string arg;     // its argument, empty for flags
};

// True when option is an operation; takes_arg tells whether it needs a value.
bool is_operation(const std::string& option, bool* takes_arg);
// Applies one operation to an image; 0 or a library error code. A malformed
// argument gives INT16_MIN with a message in *usage_error.
int16_t apply_operation(int16_t image, const Operation& op, std::string* usage_error);
// One line per operation for --help.
std::string operations_help();
