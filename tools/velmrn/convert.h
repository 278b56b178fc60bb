// One conversion: load, operations, depth, save; and the messages that say
// why a file failed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "depth.h"
#include "operations.h"
#include "output.h"
#include "velmrn.h"

struct ConvertOptions {
    int16_t type = IMG_TYPE_BY_NAME;
    int page = 0;
    int compression = -1;  // the library's JPEG compression factor, -1: its default tables
    bool crop = false;
    int crop_rect[4] = {0, 0, 0, 0};
    std::vector<Operation> ops;
    DepthRequest depth;
    OutputPolicy output;
};

struct ConvertResult {
    int status = 0;       // 0 converted, 1 failed
    std::string message;  // why it failed: "FILE: reason"
    std::string note;     // what was done on the tool's own (a depth conversion)
};

ConvertResult convert_one(const ConvertOptions& o, const std::string& input, const std::string& output);

// "text (IMG_ERR_X)" and the library's reason for the last load or save.
std::string library_reason(int16_t code);

// The name string and date the TIFF writer stores: the tool's name and
// version and the current time, unless the picture loaded brings its own.
void set_default_file_texts();
