// The tool's streaming conversions: an uncompressed BMP through grayscale,
// resizing and a crop onto the types written front to back gives the bytes
// of the general path (load, operate, save) in memory that never holds the
// picture; every other input, damaged ones included, keeps the general
// path's results and messages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "testing.h"

using testing_support::bmp_file;
using testing_support::fresh_temp_dir;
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

// The tool run with its reads of `in` failing past the middle of the file
// (FAILING_PREAD_ERRNO: the error, 0 the file ending there), below the
// memory every picture of these tests needs, so that only a streaming
// conversion succeeds; $TMPDIR is `tmp`.
std::string failing_reads(const std::string& in, int error, const std::string& tmp) {
    const auto size = std::filesystem::file_size(in);
    return std::string(kBelowPictures) +
           "LD_PRELOAD='" FAILING_PREAD_PATH "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" TMPDIR='" +
           tmp + "' FAILING_PREAD_FILE='" + in + "' FAILING_PREAD_AFTER=" + std::to_string(size / 2) +
           " FAILING_PREAD_ERRNO=" + std::to_string(error) + " ";
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

const struct {
    const char* type;
    const char* ops;
} kStreamingWriters[] = {{"bmp", "--gray"}, {"jpg", "--resize 70%"}, {"eps", "--crop 10,20,500,300"}};

const struct {
    const char* name;
    int error;
    const char* reason;
} kReadFaults[] = {
    {"read error", EIO, "Input/output error"},
    {"file cut short", 0, "the file became shorter while it was read"},
};

// A read of the input failing midway fails a streaming conversion before
// its output is put in place: an existing file stays as it was, a new name
// is never made, and nothing is left beside it or in $TMPDIR. The same run
// without the failure writes the file.
TEST(ToolStreaming, AReadFailingMidwayLeavesTheOutputAsItWas) {
    const std::string dir = fresh_temp_dir("velmrn-readfail"), tmp = fresh_temp_dir("velmrn-readfail-tmp");
    const std::string in = dir + "/in.bmp";
    const std::string bmp = random_bmp(600, 400, 24, 0, 8);
    write_file(in, std::vector<uint8_t>(bmp.begin(), bmp.end()));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const mode_t mask = umask(0);
    umask(mask);
    const struct {
        const char* name;
        const char* options;
        mode_t existing;  // 0: no file has the name
    } outputs[] = {
        {"replacing a file", "", 0640},
        {"a new name", "", 0},
        {"--no-clobber, a new name", "--no-clobber", 0},
        {"--force, a read-only file", "--force", 0444},
    };
    for (const auto& w : kStreamingWriters) {
        for (const auto& output : outputs) {
            const std::string out = dir + "/out." + w.type;
            const std::vector<std::string> names =
                output.existing ? std::vector<std::string>{"in.bmp", "out." + std::string(w.type)}
                                : std::vector<std::string>{"in.bmp"};
            const std::string command =
                kTool + " convert " + output.options + " " + w.ops + " '" + in + "' '" + out + "' 2>&1";
            auto place_old = [&] {
                if (!output.existing) return;
                write_file(out, old);
                chmod(out.c_str(), output.existing);
            };
            for (const auto& fault : kReadFaults) {
                SCOPED_TRACE(std::string(w.type) + ", " + output.name + ", " + fault.name);
                place_old();
                std::string log;
                EXPECT_EQ(run(failing_reads(in, fault.error, tmp) + command, &log), 1) << log;
                EXPECT_NE(log.find(in + ": " + fault.reason + "; "), std::string::npos) << log;
                EXPECT_NE(log.find("(IMG_ERR_OPEN)"), std::string::npos) << log;
                EXPECT_EQ(names_in(dir), names);
                EXPECT_TRUE(names_in(tmp).empty());
                struct stat st = {};
                if (output.existing) {
                    EXPECT_TRUE(read_file(out) == old);
                    EXPECT_EQ(stat(out.c_str(), &st), 0);
                    EXPECT_EQ(st.st_mode & 07777, output.existing);
                }
                unlink(out.c_str());
            }
            SCOPED_TRACE(std::string(w.type) + ", " + output.name + ", no failure");
            place_old();
            std::string log;
            EXPECT_EQ(run(kBelowPictures + command, &log), 0) << log;
            EXPECT_GT(read_file(out).size(), old.size());
            struct stat st = {};
            EXPECT_EQ(stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, output.existing ? output.existing : 0666 & ~mask);
            unlink(out.c_str());
        }
    }
}

// Onto standard output the conversion fails the same way. A file there is
// left as the general path would leave it, which writes nothing before its
// load has read the whole input: as the shell made it ("> file": empty) or
// with its old bytes (">> file", "<> file"). A pipe has taken the rows
// before the failure: the exit status and the reason tell it. Without the
// failure a file there gets the bytes of a named output (after its old ones
// when it is open for appending).
TEST(ToolStreaming, AReadFailingMidwayOntoStandardOutput) {
    const std::string dir = fresh_temp_dir("velmrn-readfail"), tmp = fresh_temp_dir("velmrn-readfail-tmp");
    const std::string in = dir + "/in.bmp", out = dir + "/out", log = dir + "/log", status = dir + "/status";
    const std::string bmp = random_bmp(600, 400, 8, 256, 9);
    write_file(in, std::vector<uint8_t>(bmp.begin(), bmp.end()));
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    const struct {
        const char* name;
        const char* onto;           // the shell's redirection; "|": a pipe
        std::vector<uint8_t> left;  // what a file holds after the failure, and before the picture without it
        bool appends;
    } outputs[] = {
        {"a file, > file", ">", {}, false},
        {"a file, >> file", ">>", old, true},
        {"a file, <> file", "1<>", old, false},
        {"a pipe", "|", {}, false},
    };
    for (const auto& w : kStreamingWriters) {
        const std::string named = dir + "/named." + w.type;
        ASSERT_EQ(run(kTool + " convert " + w.ops + " '" + in + "' '" + named + "'"), 0);
        const std::string convert =
            kTool + " convert --type " + w.type + " " + w.ops + " '" + in + "' - 2>'" + log + "'";
        const std::string exit_status = "echo $? >'" + status + "'";
        for (const auto& output : outputs) {
            const bool pipe = output.onto == std::string("|");
            for (const auto& fault : kReadFaults) {
                SCOPED_TRACE(std::string(w.type) + ", " + output.name + ", " + fault.name);
                write_file(out, old);
                unlink(status.c_str());
                const std::string tool = failing_reads(in, fault.error, tmp) + convert;
                run(pipe ? "( " + tool + "; " + exit_status + " ) | cat >'" + out + "'"
                         : tool + " " + output.onto + "'" + out + "'; " + exit_status);
                const std::vector<uint8_t> said = read_file(log), code = read_file(status);
                EXPECT_EQ(std::string(code.begin(), code.end()), "1\n");
                EXPECT_NE(std::string(said.begin(), said.end()).find(in + ": " + fault.reason + "; "),
                          std::string::npos);
                if (!pipe) {
                    EXPECT_TRUE(read_file(out) == output.left);
                }
                EXPECT_TRUE(names_in(tmp).empty());
            }
            if (pipe) continue;
            SCOPED_TRACE(std::string(w.type) + ", " + output.name + ", no failure");
            write_file(out, old);
            EXPECT_EQ(run(std::string(kBelowPictures) + "TMPDIR='" + tmp + "' " + convert + " " + output.onto + "'" +
                          out + "'"),
                      0);
            std::vector<uint8_t> expected = output.appends ? old : std::vector<uint8_t>{};
            const std::vector<uint8_t> picture = read_file(named);
            expected.insert(expected.end(), picture.begin(), picture.end());
            EXPECT_TRUE(read_file(out) == expected);
            EXPECT_TRUE(names_in(tmp).empty());
        }
        unlink(named.c_str());
    }
}

}  // namespace
