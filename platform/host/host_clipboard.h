// The bridge between the emulated clipboard (user::ClipboardBridge) and the
// clipboard of the Linux desktop: the conversions between the clipboard's
// formats and the desktop's (PNG, BMP, UTF-8), and the X11 bridge.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "user.h"

namespace host {

// ---- Conversions -----------------------------------------------------------------------------
// A packed DIB (BI_RGB of 1, 2, 4, 8, 16, 24 or 32 bits, BI_BITFIELDS of 16
// or 32, core or info header, either row order) as PNG: palette DIBs give
// palette PNGs of the same depth, the others 8-bit RGB.
bool png_from_dib(const uint8_t* dib, size_t size, std::vector<uint8_t>* png);
// The same DIB as a BMP file.
bool bmp_from_dib(const uint8_t* dib, size_t size, std::vector<uint8_t>* bmp);
// A PNG file as a new packed DIB block: palette and gray pictures 8 bits
// with a colour table of 256 entries, the others 24 bits; transparent
// pixels are laid on white. 0 for a damaged file or one too big for memory.
HGLOBAL dib_from_png(const uint8_t* png, size_t size);
// A BMP or JPEG file as a new packed DIB block, read by the imaging library
// (libvelmrn, loaded on first use): the depth the library reads it at. 0
// when the library refuses the file or is missing.
HGLOBAL dib_from_bmp(const uint8_t* bmp, size_t size);
HGLOBAL dib_from_jpeg(const uint8_t* jpeg, size_t size);
// CF_TEXT (Windows ANSI, CR LF) and UTF-8 (LF). Characters ANSI lacks
// become '?'.
std::string utf8_from_ansi(const char* text, size_t size);
std::string ansi_from_utf8(const char* text, size_t size);

// A text/uri-list (files copied in a file manager) as the Linux paths of
// its local files, in order: file: URIs of no host, "localhost" or this
// machine's name, %XX escapes decoded; other URIs, other hosts, comments and
// damaged lines are left out.
std::vector<std::string> paths_from_uri_list(const char* text, size_t size);

// ---- The X11 clipboard -----------------------------------------------------------------------
// The CLIPBOARD selection of an X display, through a connection of its own
// and a hidden window that owns the selection. Single-threaded: requests of
// other programs are served by pump(), which the host's event loop calls.
class X11Clipboard final : public user::ClipboardBridge {
public:
    // Null when the display (null: $DISPLAY) cannot be opened.
    static std::unique_ptr<X11Clipboard> open(const char* display_name);
    ~X11Clipboard() override;

    void offer() override;
    void hand_over() override;
    bool take_foreign(std::vector<UINT>* formats) override;
    HGLOBAL fetch(UINT format) override;

    // Serves what other programs asked for; never waits.
    void pump();
    // The connection's descriptor, readable when pump() has work.
    int fd() const;
    bool owns_selection() const;
    // Serves requests until another program owns the clipboard (true) or
    // `timeout_ms` passed (false).
    bool wait_for_other_owner(int timeout_ms);

    struct Impl;

private:
    explicit X11Clipboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> d_;
};

}  // namespace host
