#include "operations.h"

#include <cstdio>
#include <cstdlib>

#include "velmrn.h"

namespace {

enum class Arg { none, number, size, pair };

struct OpEntry {
    const char* option;
    Arg arg;
    const char* help;
    int16_t (*apply)(int16_t image, int a, int b);
};

const OpEntry kOps[] = {
    {"--rotate", Arg::number, "--rotate 90|180|270   rotate clockwise",
     [](int16_t h, int a, int) { return IMG_ROTATE_BITMAP(h, int16_t(a)); }},
    {"--flip-x", Arg::none, "--flip-x              mirror left to right",
     [](int16_t h, int, int) { return IMG_FLIP_BITMAPX(h); }},
    {"--flip-y", Arg::none, "--flip-y              mirror top to bottom",
     [](int16_t h, int, int) { return IMG_FLIP_BITMAPY(h); }},
    {"--resize", Arg::size, "--resize WxH          resize (nearest neighbour)",
     [](int16_t h, int a, int b) { return IMG_RESIZE_BITMAP(h, int16_t(a), int16_t(b)); }},
    {"--gray", Arg::none, "--gray                convert to grayscale",
     [](int16_t h, int, int) { return IMG_COLOR_GRAY(h); }},
    {"--invert", Arg::none, "--invert              negative",
     [](int16_t h, int, int) { return IMG_INVERT_BITMAP(h); }},
    {"--lut", Arg::pair, "--lut C,B             contrast and brightness",
     [](int16_t h, int a, int b) { return IMG_SET_LUT(h, int16_t(a), int16_t(b)); }},
    {"--bayer-mono", Arg::none, "--bayer-mono          ordered dither to black and white",
     [](int16_t h, int, int) { return IMG_BAYER_MONO(h); }},
    {"--halftone-mono", Arg::none, "--halftone-mono       halftone dither to black and white",
     [](int16_t h, int, int) { return IMG_HALFTONE_MONO(h); }},
    {"--diffusion-mono", Arg::none, "--diffusion-mono      error diffusion to black and white",
     [](int16_t h, int, int) { return IMG_DIFFUSION_MONO(h); }},
    {"--bayer-color", Arg::none, "--bayer-color         ordered dither to 16 colours",
     [](int16_t h, int, int) { return IMG_BAYER_COLOR(h); }},
    {"--diffusion-color", Arg::none, "--diffusion-color     error diffusion to 16 colours",
     [](int16_t h, int, int) { return IMG_DIFFUSION_COLOR(h); }},
    {"--mediancut", Arg::none, "--mediancut           reduce to 256 colours (median cut)",
     [](int16_t h, int, int) { return IMG_MEDIANCUT_COLOR(h); }},
    {"--popularity", Arg::none, "--popularity          reduce to 256 colours (popularity)",
     [](int16_t h, int, int) { return IMG_POPULARITY_COLOR(h); }},
    {"--sharpen", Arg::number, "--sharpen S           sharpen with strength S (-128..128)",
     [](int16_t h, int a, int) { return IMG_SHARPEN_BITMAP(h, int16_t(a)); }},
};

const OpEntry* find(const std::string& option) {
    for (const OpEntry& e : kOps)
        if (option == e.option) return &e;
    return nullptr;
}

bool parse_int(const std::string& s, int* out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || v < -32768 || v > 32767) return false;
    *out = int(v);
    return true;
}

bool parse_two(const std::string& s, char sep, int* a, int* b) {
    size_t at = s.find(sep);
    return at != std::string::npos && parse_int(s.substr(0, at), a) && parse_int(s.substr(at + 1), b);
}

}  // namespace

bool is_operation(const std::string& option, bool* takes_arg) {
    const OpEntry* e = find(option);
    if (e && takes_arg) *takes_arg = e->arg != Arg::none;
    return e != nullptr;
}

int16_t apply_operation(int16_t image, const Operation& op, std::string* usage_error) {
    const OpEntry* e = find(op.option);
    int a = 0, b = 0;
    bool ok = true;
    switch (e->arg) {
    case Arg::none: break;
    case Arg::number: ok = parse_int(op.arg, &a); break;
    case Arg::size: ok = parse_two(op.arg, 'x', &a, &b); break;
    case Arg::pair: ok = parse_two(op.arg, ',', &a, &b); break;
    }
    if (!ok) {
        *usage_error = "bad argument for " + op.option + ": '" + op.arg + "'";
        return INT16_MIN;
    }
    return e->apply(image, a, b);
}

std::string operations_help() {
    std::string s;
    for (const OpEntry& e : kOps) s += std::string("  ") + e.help + "\n";
    return s;
}
