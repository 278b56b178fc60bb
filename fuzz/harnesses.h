// What each fuzzer does with one input, shared with the regression test that
// runs every committed finding through the same steps.
#pragma once
#include <cstddef>
#include <cstdint>

namespace fuzzing {

// Once per process: small memory and picture limits, so that a declared
// gigantic picture ends quickly in an error instead of in the fuzzer's limits.
void set_up();

// The input as a file image in memory, through every reader (pages 0 and 1).
void read_one(const uint8_t* data, size_t size);
// The input loaded, saved in every save type, and each result loaded again.
void save_one(const uint8_t* data, size_t size);
// The input as a packed DIB from the clipboard (8 bytes of coordinates
// first): its layout read, copied, grayed, cut, measured, drawn, merged and
// made an image.
void clip_one(const uint8_t* data, size_t size);

}  // namespace fuzzing
