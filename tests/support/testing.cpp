/*
 * Builds the inputs of the library's tests and turns its results into plain values that can be
 * compared. Pictures enter either as a DIB packed into a global block or as file bytes laid out by
 * hand, and image_rgb brings them back as top-down RGB. The loaders that return Rgb delete the
 * image they opened, while make_image and decompress_bytes leave the new handle to the caller. The
 * md5 and peer helpers pass shell commands to run and read its captured output.
 */
#include "testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "test_dib.h"
#include "kernel.h"

namespace testing_support {

namespace {

// The temporary folders of a test process are removed when it exits, so runs
// do not pile up folders in /tmp (thousands of similar names there make the
// DOS aliases of two of them collide). Only the process that made a folder
// removes it: children forked by a test exit through the same handlers.
std::string made_for_this_process(std::string tmpl) {
    // mkdtemp replaces the X's inside the string itself, so tmpl holds the real folder name
    // afterwards. On failure the caller gets /tmp, which is never put on the list to be removed.
    if (!mkdtemp(tmpl.data())) return "/tmp";
    static std::vector<std::string> folders;
    static const pid_t owner = getpid();
    // Registered once, with the first folder. The vector is constructed before this registration,
    // and exit undoes things in reverse order, so the handler still finds the list alive.
    if (folders.empty())
        atexit([] {
            if (getpid() != owner) return;
            std::error_code ignored;
            for (const std::string& f : folders) std::filesystem::remove_all(f, ignored);
        });
    folders.push_back(tmpl);
    return tmpl;
}

}  // namespace

std::string fresh_temp_dir(const std::string& prefix) { return made_for_this_process("/tmp/" + prefix + "-XXXXXX"); }

std::string testdata(const std::string& relpath) { return std::string(TESTDATA_DIR) + "/" + relpath; }

// Only the folder is made, not the file. The same name asked for twice in one test gives the same
// path, as the second mkdir fails harmlessly on the existing folder.
std::string temp_path(const std::string& name) {
    static std::string dir = [] { return fresh_temp_dir("velmrn-test"); }();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string sub = dir + "/" + (info ? std::string(info->test_suite_name()) + "." + info->name() : "x");
    // Names of parameterized tests contain slashes: Suite/Case.Name/0 becomes Suite_Case.Name_0.
    // The pointer test spares the slashes of dir and the separator right after it.
    for (char& c : sub)
        if (c == '/' && &c > sub.data() + dir.size()) c = '_';
    mkdir(sub.c_str(), 0700);
    return sub + "/" + name;
}

int16_t make_image(int width, int height, int bits, uint32_t (*pixel)(int x, int y),
                   const std::vector<uint32_t>& palette) {
    Dib d = blank(width, height, bits);
    for (size_t i = 0; i < palette.size() && i < d.colors.size(); ++i)
        d.colors[i] = {BYTE(palette[i]), BYTE(palette[i] >> 8), BYTE(palette[i] >> 16), 0};
    // The generator counts y from the top and the DIB counts rows from the bottom, so y = 0 goes
    // to stored row height - 1.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) d.set(x, height - 1 - y, pixel(x, y));
    const std::vector<uint8_t> dib = packed(d);
    // The library copies from a global block, as its callers hand it one.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(dib.size()));
    memcpy(GlobalLock(g), dib.data(), dib.size());
    int16_t r = IMG_CREATE_HANDLE(GlobalLock(g));
    // The block was locked twice, for the copy and for the call, so it takes two unlocks before it
    // is freed.
    GlobalUnlock(g);
    GlobalUnlock(g);
    GlobalFree(g);
    return r;
}

Rgb image_rgb(int16_t image) {
    const Dib d = read_dib(image);
    Rgb out;
    out.width = d.width();
    out.height = d.height();
    out.pixels.resize(size_t(out.width) * size_t(out.height) * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            int bgr[3];
            d.bgr(x, out.height - 1 - y, bgr);
            uint8_t* o = &out.pixels[(size_t(y) * size_t(out.width) + size_t(x)) * 3];
            o[0] = uint8_t(bgr[2]), o[1] = uint8_t(bgr[1]), o[2] = uint8_t(bgr[0]);
        }
    return out;
}

Rgb load_rgb(const std::string& path, int16_t* error) {
    int16_t image = IMG_DECOMPRESS_BITMAP(path.c_str());
    // Handles are zero or above and error codes are negative, so a success also clears an old
    // value in *error.
    if (error) *error = image < 0 ? image : 0;
    if (image < 0) return {};
    Rgb rgb = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    return rgb;
}

std::string private_dir() {
    static std::string dir = [] {
        std::string d = fresh_temp_dir("velmrn-own");
        // Set in this process's own environment, so programs the tests start afterwards inherit
        // both variables.
        setenv("VELMORAN_WINDIR", (d + "/windir").c_str(), 1);
        // Printers of programs run in the tests never reach the machine's print server.
        setenv("CUPS_SERVER", (d + "/no-print-server").c_str(), 1);
        mkdir((d + "/windir").c_str(), 0700);
        return d;
    }();
    return dir;
}

std::string bmp_file(int w, int h, int bits, int colors) {
    // Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, which round up to 3
    // words or 12 bytes.
    const uint32_t stride = uint32_t((w * bits + 31) / 32) * 4;
    const uint32_t off = 54 + uint32_t(colors) * 4, size = off + stride * uint32_t(h);
    std::string f(size, '\0');
    auto put32 = [&](size_t o, uint32_t v) {
        for (int i = 0; i < 4; ++i) f[o + size_t(i)] = char(v >> (8 * i));
    };
    f[0] = 'B';
    f[1] = 'M';
    put32(2, size);
    put32(10, off);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    f[26] = 1;
    f[28] = char(bits);
    return f;
}

std::string painted_bmp(int w, int h, int bits, const std::function<uint32_t(int x, int y)>& pixel,
                        const std::vector<uint32_t>& table) {
    std::string f = bmp_file(w, h, bits, int(table.size()));
    auto put24 = [&](size_t o, uint32_t rgb) {
        f[o] = char(rgb);
        f[o + 1] = char(rgb >> 8);
        f[o + 2] = char(rgb >> 16);
    };
    for (size_t i = 0; i < table.size(); ++i) put24(54 + i * 4, table[i]);
    const size_t stride = size_t((w * bits + 31) / 32) * 4, rows = 54 + table.size() * 4;
    for (int y = 0; y < h; ++y) {
        const size_t row = rows + size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const uint32_t v = pixel(x, y);
            if (bits == 24) {
                put24(row + size_t(x) * 3, v);
            } else {
                const size_t bit = size_t(x) * size_t(bits);
                // The leftmost pixel sits in the highest bits of its byte. At 4 bits x = 0 shifts
                // by 4 and x = 1 by 0; at 8 bits the shift is 0.
                const unsigned shift = unsigned(8 - bits) - bit % 8;
                // The bits are merged with OR, which relies on bmp_file having left the rows zero.
                f[row + bit / 8] = char(uint8_t(f[row + bit / 8]) | uint8_t((v & ((1u << bits) - 1)) << shift));
            }
        }
    }
    return f;
}

uint32_t bmp_pixel(const std::string& path, int x, int y) {
    const std::vector<uint8_t> b = read_file(path);
    if (b.size() < 54) return 0xFFFFFFFF;
    int w = b[18] | (b[19] << 8), h = b[22] | (b[23] << 8);
    size_t stride = (size_t(w) * 3 + 3) & ~size_t(3);
    size_t o = 54 + size_t(h - 1 - y) * stride + size_t(x) * 3;
    // A real pixel has a zero top byte, so 0xFFFFFFFF cannot be mistaken for a colour.
    if (o + 2 >= b.size()) return 0xFFFFFFFF;
    return (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 1]) << 8) | b[o];
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

int16_t decompress_bytes(const std::vector<uint8_t>& data, int16_t page) {
    // Empty input still gets a block of one byte, so that there is memory to lock.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, DWORD(data.size() ? data.size() : 1));
    void* p = GlobalLock(g);
    if (!data.empty()) memcpy(p, data.data(), data.size());
    int16_t r = IMG_DECOMPRESS_BITMAP_MEM(p, page);
    GlobalUnlock(g);
    GlobalFree(g);
    return r;
}

Rgb decompress_bytes_rgb(const std::vector<uint8_t>& data, int16_t* error) {
    int16_t image = decompress_bytes(data);
    *error = image < 0 ? image : 0;
    if (image < 0) return {};
    Rgb rgb = image_rgb(image);
    IMG_DELETE_BITMAP(image);
    return rgb;
}

// Only standard output is captured. The result is -1 when the shell cannot be started or ends by a
// signal, which no exit status equals.
int run(const std::string& command, std::string* output) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[65536];
    size_t n;
    std::string out;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    if (output) *output = out;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_program(const std::string& name) { return run("command -v " + name + " >/dev/null 2>&1") == 0; }

std::string md5_hex(const std::vector<uint8_t>& data) {
    std::string path = temp_path("md5-input.bin");
    {
        // The inner scope closes the file, so its bytes are flushed before md5sum reads it.
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    std::string out;
    run("md5sum '" + path + "'", &out);
    unlink(path.c_str());
    return out.substr(0, 32);
}

std::string manifest_md5(const std::string& relpath) {
    std::ifstream f(testdata("manifest.tsv"));
    std::string line;
    while (std::getline(f, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
        // Shorter rows are passed over, and a reference of "none" is reported like a missing one.
        if (cols.size() > 7 && cols[0] == relpath) return cols[7] == "none" ? "" : cols[7];
    }
    return "";
}

Rgb peer_decode(const std::string& path, const std::string& coder, int page) {
    Rgb out;
    std::string dims;
    std::string src = (coder.empty() ? "" : coder + ":") + path + "[" + std::to_string(page) + "]";
    if (run("identify -format '%w %h' '" + src + "' 2>/dev/null", &dims) != 0) return out;
    if (sscanf(dims.c_str(), "%d %d", &out.width, &out.height) != 2) return {};
    std::string raw;
    if (run("convert '" + src + "' -depth 8 rgb:- 2>/dev/null", &raw) != 0) return {};
    out.pixels.assign(raw.begin(), raw.end());
    // Output that does not fill the announced size, such as several frames or a cut stream, counts
    // as a failed decode.
    if (out.pixels.size() != size_t(out.width) * size_t(out.height) * 3) return {};
    return out;
}

}  // namespace testing_support
