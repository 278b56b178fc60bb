// Device-independent bitmaps as other formats embed them (metafile records):
// decoded by the BMP reader's own header, colour-table and row code.
#pragma once
#include <cstdint>

#include "byte_reader.h"
#include "velmrn.h"
#include "wintypes.h"

namespace velmrn {

// Decodes a packed DIB from `in` positioned at its header: a 40-byte-family
// or 12-byte core header, its colour table (biClrUsed entries when given),
// and the rows right after the table; uncompressed, RLE8 or RLE4. The header
// and rows go to the reader callbacks as read_bmp delivers them.
//
// `end` is the stream position where the bitmap's container ends: a header,
// colour table or uncompressed rows that do not fit before it give
// IMG_ERR_FORMAT before the header callback is called, and run-length data
// stops there (rows it never reaches are delivered blank).
// Returns 1, or a negative error code.
int16_t read_packed_dib(ByteReader& in, int64_t end, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb);

}  // namespace velmrn
