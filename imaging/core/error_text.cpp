/*
 * Formats the reason for a failure into one static buffer, cut to 511 characters, which the C
 * entry hands out until the next failure or clear.
 */
#include "error_text.h"

#include <cstdarg>
#include <cstdio>

#include "trace.h"
#include "velmrn.h"

namespace velmrn {

namespace {
char g_text[512] = "";
}

int16_t fail_with(int16_t code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(g_text, sizeof g_text, format, args);
    va_end(args);
    return reject(code, "%s", g_text);
}

void clear_error_text() { g_text[0] = 0; }

}  // namespace velmrn

extern "C" const char* IMGLOW_GET_ERROR_TEXT(void) { return velmrn::g_text; }
