// Why the last load or save failed, in words a user can act on (the limit
// that was hit and how to raise it). The codes stay the C API's answer; the
// text is for front ends that show it, through IMGLOW_GET_ERROR_TEXT.
#pragma once
#include <cstdint>

namespace velmrn {

// Records the reason and returns `code`: `return fail_with(IMG_ERR_MEMORY, "...", ...)`.
int16_t fail_with(int16_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));
void clear_error_text();

}  // namespace velmrn
