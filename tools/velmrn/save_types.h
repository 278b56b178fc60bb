// The library's formats as the tool names them: --type names, extensions,
// the depths each save type takes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "velmrn.h"

struct SaveType {
    int16_t type;
    std::string name;       // the --type name: "tif-lzw"
    std::string extension;  // the usual extension of its files, for -o DIR
    uint32_t depths;        // bit n set: n-bit pictures are written
    bool streams = false;   // written front to back, never seeking
};

// Every save type of the library, in its table's order.
const std::vector<SaveType>& save_types();
// The save type of a --type name (aliases included), null when none.
const SaveType* save_type_named(const std::string& name);
const SaveType* save_type_of(int16_t type);
// The names for help texts; wrap: the column continuation lines start at (0: one line).
std::string save_type_names(size_t wrap = 0);
// The save type of an output name by its whole extension (".tiff", ".jpeg"
// as well as the library's three-letter choice), IMG_TYPE_BY_NAME when none.
int16_t save_type_by_extension(const std::string& name);
// The name of a file type for info.
const char* file_type_name(int16_t type);
// The save types that add a page when saved onto an existing Intel-order TIFF.
bool appends_pages(int16_t type);
// "1, 4, 8 and 24"
std::string depth_list(uint32_t depths);
