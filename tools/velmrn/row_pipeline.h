// Conversions that stream: the stored rows of an uncompressed BMP go through
// grayscale, resizing and the crop one at a time, each made by the
// library's own row arithmetic, and each written as soon as it is made, in a
// type whose writer never seeks. Memory holds a few rows and one piece of
// the input, whatever the picture's size, so the memory limit that bounds
// the pictures the general path holds does not apply; the output is the one
// the general path (load, operate, save) writes.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "convert.h"
#include "output.h"
#include "save_types.h"
#include "velmrn.h"
#include "wintypes.h"

class RowPipeline {
public:
    RowPipeline();
    ~RowPipeline();
    RowPipeline(const RowPipeline&) = delete;
    RowPipeline& operator=(const RowPipeline&) = delete;

    // Sets the pipeline up for converting `input` as `o` asks into `save`.
    // False when the conversion takes the general path: another input
    // (standard input, another format, compressed or short rows, a page),
    // an operation that needs the whole picture, a change of depth, a side
    // over 32767 pixels, or an append.
    bool open(const ConvertOptions& o, const std::string& input, const SaveType& save);
    // What save_output writes: the header and the row callback.
    SaveSource source();
    // The system's reason when reading the input failed while rows were
    // made (those rows were made as zeros, and the save of source() puts
    // nothing in place); empty otherwise.
    const std::string& read_error() const;

    class Rows;

private:
    std::vector<std::unique_ptr<Rows>> stages_;
    alignas(4) uint8_t header_[1064] = {};
    IMG_CROP crop_ = {};
    IMG_ROW_SOURCE rows_ = {};
    std::vector<uint8_t> cropped_;  // a row the crop leaves short, made whole
    HFILE file_ = HFILE_ERROR;
    static const void* row_at(void* user, int32_t row, int32_t bytes);
};
