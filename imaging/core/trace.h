// The codecs' trace channel: why a file was refused, for people and tools
// that ask (VELMORAN_DEBUG=codec, or `velmrn info -v`). The C API keeps
// returning its plain codes; the reasons go to stderr only when asked for.
#pragma once
#include <cstdint>

namespace velmrn {

// True when VELMORAN_DEBUG names the channel "codec" (a comma-separated list).
bool codec_trace_on();

// Writes the reason when the channel is on and returns `code`, so an error
// return reads `return reject(IMG_ERR_FORMAT, "gif: ...", ...)`.
int16_t reject(int16_t code, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Held by a probe whose refusal is no error (whether a file's rows can be
// read one by one), so that only the load that follows says why a file is
// refused.
class QuietTrace {
public:
    QuietTrace();
    ~QuietTrace();
    QuietTrace(const QuietTrace&) = delete;
    QuietTrace& operator=(const QuietTrace&) = delete;
};

// Writes what a library underneath said (libtiff's error text) when the
// channel is on; the reject that follows gives the code.
void trace_note(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmrn
