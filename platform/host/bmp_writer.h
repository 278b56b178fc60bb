// The BMP files the hosts write: screenshots of the desktop, of a window's
// client area and of the host window.
#pragma once
#pragma GCC visibility push(default)  // the platform's API (platform/CMakeLists.txt)
#include <string>

#include "user.h"

namespace host {

// Writes the picture as an uncompressed 24-bit BMP file (bottom-up rows,
// 3780 pixels per metre). False when the file cannot be written.
bool write_bmp(const std::string& path, const user::RgbImage& image);

}  // namespace host
#pragma GCC visibility pop
