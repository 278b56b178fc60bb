// Helpers shared by the library's tests: images made in memory, decoded
// pixels as RGB, and peer decoders for comparison.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velmrn.h"

namespace testing_support {

// Raw 8-bit RGB, rows top to bottom.
struct Rgb {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const Rgb& o) const = default;
};

std::string testdata(const std::string& relpath);  // path in the shared test data
// A new folder /tmp/PREFIX-XXXXXX, removed with its contents when the test process exits.
std::string fresh_temp_dir(const std::string& prefix);
std::string temp_path(const std::string& name);  // a fresh path in a per-test temporary directory
// A directory of this test process's own, holding the Windows directory
// (VELMORAN_WINDIR is pointed there), so that tests changing WIN.INI never
// meet others running beside them. Made at the first call.
std::string private_dir();
// The pixel (0xRRGGBB) at x, y of a 24-bit BMP file; 0xFFFFFFFF outside it.
uint32_t bmp_pixel(const std::string& path, int x, int y);
// A BMP file of w x h pixels at bits per pixel with a table of colors
// entries: its headers filled, its table and rows zero for the test to fill.
std::string bmp_file(int w, int h, int bits, int colors);
// A BMP file of w x h pixels at 1, 4, 8 or 24 bits painted by pixel(x, y), y
// from the top row: a colour index, or 0xRRGGBB at 24 bits; `table` its
// colours (0xRRGGBB).
std::string painted_bmp(int w, int h, int bits, const std::function<uint32_t(int x, int y)>& pixel,
                        const std::vector<uint32_t>& table = {});
std::vector<uint8_t> read_file(const std::string& path);  // the whole file; empty when it cannot be read
void write_file(const std::string& path, const std::vector<uint8_t>& data);

// An image in the library's table made from a generator: pixel(x, y) gives
// the stored value (an index for palette images, 0xRRGGBB for 24 bits).
int16_t make_image(int width, int height, int bits, uint32_t (*pixel)(int x, int y),
                   const std::vector<uint32_t>& palette = {});
// The image's pixels as RGB through its colour table.
Rgb image_rgb(int16_t image);
// Loads a file and returns its RGB, or width 0 with *error set.
Rgb load_rgb(const std::string& path, int16_t* error = nullptr);
// Loads a file image held in memory, through a global block as callers of
// the memory stream hand it: the new image's handle or the error code.
int16_t decompress_bytes(const std::vector<uint8_t>& data, int16_t page = 0);
// The same, as RGB (width 0 with *error set on failure); the image is released.
Rgb decompress_bytes_rgb(const std::vector<uint8_t>& data, int16_t* error);
// The md5 of an RGB buffer, as in the test data's manifest.
std::string md5_hex(const std::vector<uint8_t>& data);
// The manifest's reference md5 for a test-data file ("" when none).
std::string manifest_md5(const std::string& relpath);
// Decodes a file with ImageMagick (page 0, or the page or frame given) into
// RGB; width 0 when it fails.
Rgb peer_decode(const std::string& path, const std::string& coder = "", int page = 0);
// Runs a shell command; its exit status.
int run(const std::string& command, std::string* output = nullptr);
bool have_program(const std::string& name);

}  // namespace testing_support
