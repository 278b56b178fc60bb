/*
 * Turns picture operations typed on the command line into calls on the imaging library, driven by
 * one table that pairs an option with the form of its value, its help line and the call to make.
 * Use goes in two stages: parse_operation checks the text and stores numbers in an Operation, and
 * apply_operation later finds the entry again by name and runs it on an image handle. A resize
 * stays symbolic in between, because its final sides can depend on the picture as it is when its
 * turn comes.
 */
#include "operations.h"

#include <cstdlib>

#include "velmrn.h"

namespace {

// none makes is_operation report that no value is needed; the other forms pick the parser in
// parse_operation. size also makes apply_operation work out the sides before the call.
enum class Arg { none, angle, size, pair, strength };
// Kept as a plain int in Operation::kind. keep_height_aspect means the width was given and the
// height follows from it; keep_width_aspect is the reverse.
enum Resize { exact, keep_height_aspect, keep_width_aspect, percent };

struct OpEntry {
    const char* option;
    Arg arg;
    const char* help;
    int16_t (*apply)(int16_t image, int a, int b);
};

// Row order is the order of the --help lines. The int16_t casts lose nothing, since the parsers,
// or resized_size for --resize, have already held the values to that range.
const OpEntry kOps[] = {
    {"--rotate", Arg::angle, "--rotate 90|180|270   rotate clockwise",
     [](int16_t h, int a, int) { return IMG_ROTATE_BITMAP(h, int16_t(a)); }},
    {"--flip-x", Arg::none, "--flip-x              mirror left to right",
     [](int16_t h, int, int) { return IMG_FLIP_BITMAPX(h); }},
    {"--flip-y", Arg::none, "--flip-y              mirror top to bottom",
     [](int16_t h, int, int) { return IMG_FLIP_BITMAPY(h); }},
    {"--resize", Arg::size, "--resize WxH|Wx|xH|P%  resize (nearest neighbour); Wx and xH keep the aspect",
     [](int16_t h, int a, int b) { return IMG_RESIZE_BITMAP(h, int16_t(a), int16_t(b)); }},
    {"--gray", Arg::none, "--gray                convert to grayscale",
     [](int16_t h, int, int) { return IMG_COLOR_GRAY(h); }},
    {"--invert", Arg::none, "--invert              negative", [](int16_t h, int, int) { return IMG_INVERT_BITMAP(h); }},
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
    {"--sharpen", Arg::strength, "--sharpen S           sharpen with strength S (-128..128)",
     [](int16_t h, int a, int) { return IMG_SHARPEN_BITMAP(h, int16_t(a)); }},
};

const OpEntry* find(const std::string& option) {
    for (const OpEntry& e : kOps)
        if (option == e.option) return &e;
    return nullptr;
}

bool parse_int(const std::string& s, int lo, int hi, int* out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    // strtol clamps a number too large for long, so the range test refuses it too. The empty test
    // is needed because strtol gives 0 for "" with *end at the terminator, which would pass as a
    // whole number.
    if (s.empty() || *end || s[0] == ' ' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

bool parse_two(const std::string& s, char sep, int lo, int hi, int* a, int* b) {
    size_t at = s.find(sep);
    // Splits at the first separator: in 10,20,30 the second part is 20,30, which parse_int refuses
    // for its trailing text.
    return at != std::string::npos && parse_int(s.substr(0, at), lo, hi, a) && parse_int(s.substr(at + 1), lo, hi, b);
}

// WxH, Wx (height keeps the aspect), xH, or P% of both sides.
bool parse_size(const std::string& s, Operation* op) {
    if (!s.empty() && s.back() == '%') {
        op->kind = percent;
        return parse_int(s.substr(0, s.size() - 1), 1, 10000, &op->a);
    }
    size_t x = s.find('x');
    if (x == std::string::npos) return false;
    const std::string w = s.substr(0, x), h = s.substr(x + 1);
    // 640x gives a = 640 and leaves the height to resized_size. A lone x also lands here and fails
    // on its empty width.
    if (h.empty()) {
        op->kind = keep_height_aspect;
        return parse_int(w, 1, 32767, &op->a);
    }
    if (w.empty()) {
        op->kind = keep_width_aspect;
        return parse_int(h, 1, 32767, &op->b);
    }
    op->kind = exact;
    return parse_int(w, 1, 32767, &op->a) && parse_int(h, 1, 32767, &op->b);
}

}  // namespace

bool is_operation(const std::string& option, bool* takes_arg) {
    const OpEntry* e = find(option);
    if (e && takes_arg) *takes_arg = e->arg != Arg::none;
    return e != nullptr;
}

bool parse_operation(const std::string& option, const std::string& arg, Operation* op, std::string* error) {
    // The entry is used without a null check, so option must be one that is_operation accepts;
    // parse_convert asks that first.
    const OpEntry* e = find(option);
    *op = Operation{option};
    bool ok = true;
    const char* wants = "";
    switch (e->arg) {
    case Arg::none:
        break;
    case Arg::angle:
        ok = parse_int(arg, 90, 270, &op->a) && op->a % 90 == 0;
        wants = "90, 180 or 270";
        break;
    case Arg::size:
        ok = parse_size(arg, op);
        wants = "WxH, Wx, xH or P% (sides 1..32767)";
        break;
    case Arg::pair:
        ok = parse_two(arg, ',', -32768, 32767, &op->a, &op->b);
        wants = "C,B";
        break;
    case Arg::strength:
        ok = parse_int(arg, -128, 128, &op->a);
        wants = "a number -128..128";
        break;
    }
    if (!ok) *error = option + " takes " + wants + ", not '" + arg + "'";
    return ok;
}

bool resized_size(const Operation& op, int w, int h, int* to_w, int* to_h) {
    int64_t nw = op.a, nh = op.b;
    switch (op.kind) {
    case keep_height_aspect:
        // Adding half the divisor rounds to nearest: 100x on a 300x200 picture gives (200 * 100 +
        // 150) / 300 = 67, not 66. The picture's sides must not be zero.
        nh = (int64_t(h) * op.a + w / 2) / w;
        break;
    case keep_width_aspect:
        nw = (int64_t(w) * op.b + h / 2) / h;
        break;
    case percent:
        nw = (int64_t(w) * op.a + 50) / 100;
        nh = (int64_t(h) * op.a + 50) / 100;
        break;
    default:
        break;
    }
    // A thin picture can round to nothing: 10% of a height of 2 is (20 + 50) / 100 = 0, raised to
    // 1 here.
    nw = nw < 1 ? 1 : nw;
    nh = nh < 1 ? 1 : nh;
    if (nw > 32767 || nh > 32767) return false;
    *to_w = int(nw);
    *to_h = int(nh);
    return true;
}

int16_t apply_operation(int16_t image, const Operation& op, std::string* why) {
    const OpEntry* e = find(op.option);
    int a = op.a, b = op.b;
    if (e->arg == Arg::size) {
        // Asked of the image at this point in the sequence, so 50% after --rotate 90 halves the
        // rotated sides.
        int16_t w = 0, h = 0, bits = 0;
        if (int16_t r = IMG_BITMAP_INFO(image, &w, &h, &bits); r < 0) return r;
        if (!resized_size(op, w, h, &a, &b)) {
            *why = "the new size would exceed 32767 pixels a side";
            return IMG_ERR_UNSUPPORTED;
        }
    }
    return e->apply(image, a, b);
}

std::string operations_help() {
    std::string s;
    for (const OpEntry& e : kOps) s += std::string("  ") + e.help + "\n";
    return s;
}
