// Internals of the TIFF codec shared by the TIFF and EPS readers, the writers
// and their tests.
#pragma once
#include <cstdint>

#include "velmrn.h"
#include "wintypes.h"

namespace velmrn {

// Reads page `page` (0 = first) of a TIFF whose header is at `base` in the
// stream; every offset inside the TIFF counts from `base`. `length` bounds the
// TIFF's bytes (-1: up to the stream's end).
int16_t read_tiff_at(int16_t stream, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int64_t base,
                     int64_t length, int32_t page);

// Separate planes of at most this many bytes are held in memory; larger ones
// go to an unnamed temporary file. Tests lower it to reach the file path.
extern uint64_t tiff_plane_memory_bytes;

// Whether CCITT strips go through our own decoder first (libtiff decodes
// whatever it refuses). Tests turn it off to compare with libtiff alone.
extern bool tiff_fax_decoder;

// Where a page is appended to an existing Intel-order TIFF at `start`: the
// stream position of the last IFD's next-IFD offset (the header's first-IFD
// offset when the file has no IFD), and where the bytes its pages use end
// (`file_end` unless every tag is known and nothing uses the tail).
// IMG_ERR_FORMAT when the chain cannot be followed.
int16_t tiff_append_point(int16_t stream, int64_t start, int64_t file_end, int64_t* link_position, int64_t* data_end);

}  // namespace velmrn
