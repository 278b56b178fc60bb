// The tool's streaming conversions: an uncompressed BMP through grayscale,
// resizing and a crop onto the types written front to back gives the bytes
// of the general path (load, operate, save) in memory that never holds the
// picture; every other input, damaged ones included, keeps the general
// path's results and messages.
#include <gtest/gtest.h>

#include <random>

#include "testing.h"

using testing_support::bmp_file;
using testing_support::read_file;
using testing_support::run;
using testing_support::temp_path;
using testing_support::write_file;

namespace {

const std::string kTool = TOOL_PATH;

// Below every picture of the table and above what a streaming conversion
// holds (a few rows and the writers' buffers): a run that succeeds under it
// streamed.
const char* kBelowPictures = "VELMORAN_MEMORY_LIMIT=256K ";

void put32(std::string& f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + size_t(i)] = char(v >> (8 * i));
}

// A BMP whose table and rows (padding included) are random bytes.
std::string random_bmp(int w, int h, int bits, int colors, uint32_t seed) {
    std::string f = bmp_file(w, h, bits, colors);
    std::mt19937 gen(seed);
    for (size_t i = 54; i < f.size(); ++i) f[i] = char(gen());
    if (colors < (1 << bits) && bits <= 8) put32(f, 46, uint32_t(colors));
    return f;
}

std::string top_down(std::string f) {
    const int32_t h = int32_t(uint8_t(f[22]) | uint8_t(f[23]) << 8);
    put32(f, 22, uint32_t(-h));
    return f;
}

// 8-bit run-length rows of `w` pixels: a run of value y, then an end of line.
std::string rle8_bmp(int w, int h) {
    std::string f = bmp_file(w, 1, 8, 256);
    f.resize(54 + 1024);
    for (int i = 0; i < 256; ++i) f[54 + size_t(i) * 4 + 1] = char(i);
    for (int y = 0; y < h; ++y) f += std::string{char(w), char(y), 0, 0};
    f += std::string{0, 1};
    put32(f, 22, uint32_t(h));
    put32(f, 30, 1);  // BI_RLE8
    put32(f, 2, uint32_t(f.size()));
    return f;
}

struct Outcome {
    int status = -1;
    std::string messages;
    std::vector<uint8_t> bytes;
};

Outcome convert(const std::string& env, const std::string& options, const std::string& in, const std::string& type) {
    const std::string out = temp_path("out." + type);
    Outcome o;
    o.status =
        run(env + kTool + " convert " + options + " '" + in + "' '" + out + "' --type " + type + " 2>&1", &o.messages);
    o.bytes = read_file(out);
    unlink(out.c_str());
    return o;
}

TEST(ToolStreaming, WritesTheGeneralPathsBytesInMemoryBelowThePicture) {
    const std::string plain_24 = random_bmp(513, 211, 24, 0, 1);
    std::string cut = plain_24;
    cut.resize(cut.size() / 2);  // half its rows: the rest load black
    std::string huge = bmp_file(60000, 60000, 24, 0);
    huge.resize(4096);
    const struct {
        const char* name;
        std::string file;
        bool plain;  // rows read as they lie in the file
    } inputs[] = {
        {"1-bit, odd width", random_bmp(2401, 1001, 1, 2, 2), true},
        {"4-bit", random_bmp(1001, 601, 4, 16, 3), true},
        {"4-bit, five colours", random_bmp(999, 601, 4, 5, 4), true},
        {"8-bit", random_bmp(777, 401, 8, 256, 5), true},
        {"24-bit", plain_24, true},
        {"24-bit top-down", top_down(random_bmp(333, 311, 24, 0, 6)), true},
        {"8-bit run-length", rle8_bmp(200, 90), false},
        {"rows cut short", cut, false},
        {"cut to its header", plain_24.substr(0, 80), false},
        {"60000 x 60000 declared", huge, false},
    };
    const char* operations[] = {
        "", "--gray", "--resize 61%", "--gray --resize 1100x", "--crop 3,2,170,90", "--resize 150% --crop -5,3,600,190",
    };
    for (const auto& input : inputs) {
        const std::string in = temp_path("in.bmp");
        write_file(in, std::vector<uint8_t>(input.file.begin(), input.file.end()));
        for (const char* ops : operations) {
            for (const char* type : {"bmp", "jpg", "eps"}) {
                SCOPED_TRACE(std::string(input.name) + " [" + ops + "] " + type);
                // Two mirrorings leave the picture as it was and need all of it.
                const Outcome general = convert("", std::string("-v --flip-x --flip-x ") + ops, in, type);
                const bool depth_kept = general.messages.find("converted the") == std::string::npos;
                if (input.plain && general.status == 0 && depth_kept) {
                    const Outcome streamed = convert(kBelowPictures, ops, in, type);
                    EXPECT_EQ(streamed.status, 0) << streamed.messages;
                    EXPECT_TRUE(streamed.bytes == general.bytes);
                } else {
                    // -v: the reason a file is refused is said once, by the load.
                    const Outcome same = convert("", std::string("-v ") + ops, in, type);
                    EXPECT_EQ(same.status, general.status);
                    EXPECT_EQ(same.messages, general.messages);
                    EXPECT_TRUE(same.bytes == general.bytes);
                }
            }
        }
    }
}

// Standard output takes the rows as they are made, in the order each writer
// asks for them.
TEST(ToolStreaming, StandardOutputGetsTheSameBytes) {
    const std::string in = temp_path("in.bmp");
    const std::string bmp = top_down(random_bmp(401, 333, 8, 256, 7));
    write_file(in, std::vector<uint8_t>(bmp.begin(), bmp.end()));
    for (const char* type : {"bmp", "jpg", "eps"}) {
        SCOPED_TRACE(type);
        const Outcome file = convert("", "--resize 90%", in, type);
        ASSERT_EQ(file.status, 0);
        const std::string out = temp_path("piped");
        ASSERT_EQ(run(std::string(kBelowPictures) + kTool + " convert --resize 90% '" + in + "' - --type " + type +
                      " | cat > '" + out + "'"),
                  0);
        EXPECT_TRUE(read_file(out) == file.bytes);
    }
}

}  // namespace
