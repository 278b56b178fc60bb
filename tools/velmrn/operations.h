// The image operations of the command line, applied in the order given.
#pragma once
#include <cstdint>
#include <string>

struct Operation {
    std::string option;  // "--rotate"
    int a = 0, b = 0;    // its parsed argument(s)
    int kind = 0;        // how --resize reads a and b
};

// True when option is an operation; takes_arg tells whether it needs a value.
bool is_operation(const std::string& option, bool* takes_arg);
// Reads an operation's argument when the command line is read, so that a
// bad value is a usage error before anything is loaded. False with *error.
bool parse_operation(const std::string& option, const std::string& arg, Operation* op, std::string* error);
// Applies one operation to an image; 0 or a library error code. *why says
// more when the operation cannot apply to this picture (a resize too large).
int16_t apply_operation(int16_t image, const Operation& op, std::string* why);
// The size --resize makes of a picture of width x height; false when a side
// would fall outside 1..32767.
bool resized_size(const Operation& op, int width, int height, int* to_width, int* to_height);
// One line per operation for --help.
std::string operations_help();
