// Reading the picture a conversion starts from: a file or standard input.
#pragma once
#include <cstdint>
#include <string>

// Loads page `page` of `input` ("-": standard input). The handle, or a
// library error code with the system's reason in *cause when it has one.
int16_t load_input(const std::string& input, int page, std::string* cause);

// Names handed to the library are Linux paths: a bare name gets "./" so it
// is not read as a DOS name.
std::string linux_name(const std::string& name);

// Why a file cannot be read, as the system says it ("No such file or
// directory", "Is a directory"); empty when it can be.
std::string unreadable_cause(const std::string& name);

// Copies standard input into an unnamed temporary file, for the entries
// that read a file by name: name() opens it while the copy lives.
class StdinCopy {
public:
    StdinCopy() = default;
    StdinCopy(const StdinCopy&) = delete;
    StdinCopy& operator=(const StdinCopy&) = delete;
    // False with *cause when the copy cannot be made.
    bool make(std::string* cause);
    const std::string& name() const { return name_; }
    ~StdinCopy();

private:
    int fd_ = -1;
    std::string name_;
};
