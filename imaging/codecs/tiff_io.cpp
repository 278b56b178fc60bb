#include "tiff_io.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "stream.h"
#include "trace.h"

namespace velmrn {

const LibTiff* libtiff() {
    static const LibTiff* loaded = [] {
        static LibTiff table;
        // Bound lazily: libtiff brings a dozen codec libraries whose
        // symbols a read binds only in part; binding them all at the open
        // would cost a TIFF run more than listing libtiff in the tool did.
        void* lib = open_on_demand(kLibTiffName, RTLD_LAZY);
        bool ok = lib != nullptr;
        LIBTIFF_ENTRIES(VELMRN_TAKE_ENTRY)
        return ok ? &table : nullptr;
    }();
    return loaded;
}

namespace {

// libtiff's own words for an error, before the reader's reason for giving up.
void note(const char* module, const char* format, va_list args) {
    if (!codec_trace_on()) return;
    char text[400];
    vsnprintf(text, sizeof text, format, args);
    trace_note("tiff: libtiff: %s: %s", module ? module : "", text);
}

int on_error(TIFF*, void* user, const char* module, const char* format, va_list args) {
    static_cast<TiffDiagnostics*>(user)->error = true;
    note(module, format, args);
    return 1;  // handled: libtiff's global handlers stay silent
}

int on_warning(TIFF*, void* user, const char*, const char*, va_list) {
    static_cast<TiffDiagnostics*>(user)->warning = true;
    return 1;
}

TIFFOpenOptions* make_options(TiffDiagnostics& diag) {
    if (!libtiff()) return nullptr;
    TIFFOpenOptions* opts = libtiff()->TIFFOpenOptionsAlloc();
    if (!opts) return nullptr;
    libtiff()->TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kTiffMaxSingleAlloc);
    libtiff()->TIFFOpenOptionsSetErrorHandlerExtR(opts, on_error, &diag);
    libtiff()->TIFFOpenOptionsSetWarningHandlerExtR(opts, on_warning, &diag);
    return opts;
}

// Streams move at most 2 GB per call; libtiff may ask for more.
constexpr tmsize_t kChunk = 1 << 30;

// ---- read window ----

// Read-ahead of a sequential run of reads (strip after strip): small enough
// to come from the heap that the save's buffers reuse, not fresh pages.
constexpr int32_t kReadAhead = 64 * 1024;

// Reads up to n bytes at stream offset `at`; the count read.
tmsize_t read_at(TiffReadWindow& w, int64_t at, uint8_t* p, tmsize_t n) {
    if (at != w.stream_pos) {
        if (at > INT32_MAX || stream_seek(w.stream, int32_t(at), 0) < 0) {
            w.stream_pos = -1;
            return 0;
        }
    }
    tmsize_t done = 0;
    while (done < n) {
        tmsize_t want = n - done < kChunk ? n - done : kChunk;
        int32_t got = stream_read(w.stream, p + done, int32_t(want));
        if (got <= 0) break;
        done += got;
    }
    w.stream_pos = done == n ? at + done : -1;
    return done;
}

tmsize_t win_read(thandle_t h, void* buf, tmsize_t n) {
    auto& w = *static_cast<TiffReadWindow*>(h);
    const int64_t room = w.end - w.pos;
    if (room <= 0 || n <= 0) return 0;
    if (n > room) n = tmsize_t(room);
    auto* p = static_cast<uint8_t*>(buf);
    tmsize_t done = 0;
    if (w.pos >= w.ahead_at && w.pos < w.ahead_at + w.ahead_len) {
        const int64_t held = w.ahead_at + w.ahead_len - w.pos;
        done = n < held ? n : tmsize_t(held);
        memcpy(p, w.ahead + (w.pos - w.ahead_at), size_t(done));
    }
    if (done < n) {
        const int64_t at = w.pos + done;
        const tmsize_t rest = n - done;
        // Only a read that goes on from the last one is read ahead; a read
        // elsewhere (a directory, a tile out of order) takes what it asks for.
        const bool sequential = at == w.stream_pos && w.stream != kMemoryStream;
        if (!sequential || rest >= w.ahead_cap || !w.ahead) {
            done += read_at(w, at, p + done, rest);
        } else {
            const int64_t left = w.end - at;
            const tmsize_t fill = left < w.ahead_cap ? tmsize_t(left) : w.ahead_cap;
            const tmsize_t got = read_at(w, at, w.ahead, fill);
            w.ahead_at = at;
            w.ahead_len = int32_t(got);
            const tmsize_t k = rest < got ? rest : got;
            memcpy(p + done, w.ahead, size_t(k));
            done += k;
        }
    }
    w.pos += done;
    return done;
}

tmsize_t win_write(thandle_t, void*, tmsize_t) { return 0; }

toff_t win_seek(thandle_t h, toff_t off, int whence) {
    auto& w = *static_cast<TiffReadWindow*>(h);
    if (whence == SEEK_SET && int64_t(off) < 0) return toff_t(-1);
    int64_t target;
    if (whence == SEEK_SET)
        target = w.base + int64_t(off);
    else if (whence == SEEK_CUR)
        target = w.pos + int64_t(off);
    else
        target = w.end + int64_t(off);
    if (target < w.base || target > INT32_MAX) return toff_t(-1);
    w.pos = target;
    return toff_t(target - w.base);
}

int win_close(thandle_t) { return 0; }

toff_t win_size(thandle_t h) {
    auto& w = *static_cast<TiffReadWindow*>(h);
    return toff_t(w.end - w.base);
}

int no_map(thandle_t, void**, toff_t*) { return 0; }
void no_unmap(thandle_t, void*, toff_t) {}

// ---- write sink ----

tmsize_t sink_read(thandle_t, void*, tmsize_t) { return 0; }

tmsize_t sink_write(thandle_t h, void* buf, tmsize_t n) {
    auto& s = *static_cast<TiffWriteSink*>(h);
    if (n <= 0) return 0;
    const int64_t at = s.vpos;
    s.vpos += n;
    if (s.vpos > s.vsize) s.vsize = s.vpos;
    if (s.discard || at < s.origin) return n;  // libtiff's header and directory are not ours
    if (s.failed) return 0;
    const int64_t real = s.real_start + (at - s.origin);
    if (real + n > INT32_MAX) {
        s.failed = true;
        return 0;
    }
    if (real != s.real_pos && stream_seek(s.stream, int32_t(real), 0) < 0) {
        s.failed = true;
        return 0;
    }
    tmsize_t done = 0;
    auto* p = static_cast<const uint8_t*>(buf);
    while (done < n) {
        tmsize_t want = n - done < kChunk ? n - done : kChunk;
        int32_t put = stream_write(s.stream, p + done, int32_t(want));
        if (put != int32_t(want)) {
            s.failed = true;
            s.real_pos = -1;
            return 0;
        }
        done += put;
    }
    s.real_pos = real + n;
    return n;
}

toff_t sink_seek(thandle_t h, toff_t off, int whence) {
    auto& s = *static_cast<TiffWriteSink*>(h);
    int64_t target = whence == SEEK_SET   ? int64_t(off)
                     : whence == SEEK_CUR ? s.vpos + int64_t(off)
                                          : s.vsize + int64_t(off);
    if (target < 0) return toff_t(-1);
    s.vpos = target;
    return toff_t(target);
}

toff_t sink_size(thandle_t h) { return toff_t(static_cast<TiffWriteSink*>(h)->vsize); }

}  // namespace

TiffReadWindow::~TiffReadWindow() { free(ahead); }

TIFF* tiff_open_read(TiffReadWindow& w) {
    // The window's end, fixed for the read: a stream of unknown size is
    // taken as reaching as far as a stream can.
    if (w.length >= 0) {
        w.end = w.base + w.length;
    } else {
        const int64_t size = stream_size(w.stream);
        w.end = size < 0 ? INT32_MAX : size;
    }
    if (w.end < w.base) w.end = w.base;
    w.pos = w.base;
    if (stream_seek(w.stream, int32_t(w.base), 0) < 0) return nullptr;
    w.stream_pos = w.base;
    // Without it every read goes to the stream as asked. It never holds
    // more than the window: a small file takes a small buffer.
    const int64_t span = w.end - w.base;
    if (!w.ahead && w.stream != kMemoryStream && span > 0) {
        w.ahead_cap = span < kReadAhead ? int32_t(span) : kReadAhead;
        w.ahead = static_cast<uint8_t*>(malloc(size_t(w.ahead_cap)));
    }
    TIFFOpenOptions* opts = make_options(w.diag);
    if (!opts) return nullptr;
    // "h": header only, so a damaged first directory does not stop us from
    // reaching the page asked for; "m": no mapping, reads go through the stream.
    TIFF* t = libtiff()->TIFFClientOpenExt("velmrn", "rhm", &w, win_read, win_write, win_seek, win_close, win_size,
                                           no_map, no_unmap, opts);
    libtiff()->TIFFOpenOptionsFree(opts);
    return t;
}

TIFF* tiff_open_encoder(TiffWriteSink& sink) {
    TIFFOpenOptions* opts = make_options(sink.diag);
    if (!opts) return nullptr;
    // Little-endian classic TIFF; what libtiff writes while opening (its
    // header) is dropped, and the strips start where the virtual file then ends.
    sink.origin = INT64_MAX;
    TIFF* t = libtiff()->TIFFClientOpenExt("velmrn", "wlm", &sink, sink_read, sink_write, sink_seek, win_close,
                                           sink_size, no_map, no_unmap, opts);
    libtiff()->TIFFOpenOptionsFree(opts);
    if (t) sink.origin = sink.vsize;
    return t;
}

}  // namespace velmrn
