/*
 * Reads the arguments of convert into a ConvertCommand in one pass from left to right.
 * parse_convert separates file names from options, finds a value wherever it was written, and
 * hands it to take for a setting or to parse_operation for a picture operation, which joins a list
 * in the order typed. Parsing stops at the first error and leaves the command partly filled, so it
 * is to be used only after a true result. --limit and --verbose act at once instead of being
 * stored: one calls the library, the other changes the environment.
 */
#include "options.h"

#include <cstdlib>

#include "quality.h"
#include "save_types.h"

namespace {

struct OptionSpec {
    const char* name;
    const char* alias;  // a short form, or null
    bool takes_value;
};

// A row here makes an option known; take then needs a branch testing both name and alias, since it
// gets the name as typed. takes_value decides whether parse_convert consumes the next argument.
constexpr OptionSpec kOptions[] = {
    {"--type", nullptr, true},        {"--page", nullptr, true},     {"--quality", nullptr, true},
    {"--compression", nullptr, true}, {"--crop", nullptr, true},     {"--depth", nullptr, true},
    {"--strict", nullptr, false},     {"--append", nullptr, false},  {"--no-clobber", "-n", false},
    {"--force", "-f", false},         {"--output-dir", "-o", true},  {"--jobs", "-j", true},
    {"--flat", nullptr, false},       {"--keep-going", "-k", false}, {"--timeout", nullptr, true},
    {"--limit", nullptr, true},       {"--verbose", "-v", false},    {"--help", "-h", false},
};

const OptionSpec* find_option(const std::string& name) {
    for (const OptionSpec& o : kOptions)
        if (name == o.name || (o.alias && name == o.alias)) return &o;
    return nullptr;
}

bool parse_int(const std::string& s, long lo, long hi, int* out) {
    char* end = nullptr;
    long v = strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || s[0] == ' ' || v < lo || v > hi) return false;
    *out = int(v);
    return true;
}

// X,Y,W,H, or WxH+X+Y as other tools write it.
bool parse_crop(const std::string& s, int r[4]) {
    char tail;
    // The extra %c catches trailing text: a fifth conversion makes the count 5, so exactly 4 means
    // the string ended after the last number.
    if (sscanf(s.c_str(), "%d,%d,%d,%d%c", &r[0], &r[1], &r[2], &r[3], &tail) == 4) return true;
    int w, h, x, y;
    if (sscanf(s.c_str(), "%dx%d+%d+%d%c", &w, &h, &x, &y, &tail) != 4) return false;
    // The size comes first in this form but last in the result: 100x50+10+20 becomes 10, 20, 100,
    // 50. This also overwrites the 100 that the first sscanf left in r[0].
    r[0] = x, r[1] = y, r[2] = w, r[3] = h;
    return true;
}

// One option and its value; false with *error.
bool take(const std::string& name, const std::string& v, ConvertCommand* c, std::string* error) {
    ConvertOptions& o = c->convert;
    auto bad = [&](const std::string& wants) {
        *error = name + " takes " + wants + ", not '" + v + "'";
        return false;
    };
    if (name == "--type") {
        const SaveType* t = save_type_named(v);
        if (!t) return bad("one of " + save_type_names());
        o.type = t->type;
        c->type_extension = t->extension;
        c->type_name = t->name;
    } else if (name == "--page") {
        if (!parse_int(v, 0, 32767, &o.page)) return bad("a page number 0..32767 (0 = first)");
    } else if (name == "--quality") {
        int q = 0;
        if (!parse_int(v, 1, 100, &q)) return bad("a number 1..100");
        // Shares its field with --compression, so the later of the two on the command line wins.
        o.compression = compression_for_quality(q);
    } else if (name == "--compression") {
        if (!parse_int(v, 0, 100, &o.compression)) return bad("a factor 0..100");
    } else if (name == "--crop") {
        if (!parse_crop(v, o.crop_rect)) return bad("X,Y,W,H or WxH+X+Y");
        // The library's crop rectangle is set through 16-bit values; a
        // larger one would wrap to another rectangle.
        for (int n : o.crop_rect)
            if (n < -32768 || n > 32767) return bad("values in -32768..32767");
        o.crop = true;
    } else if (name == "--depth") {
        // The range alone would let 16 through, and the text comparison also refuses other
        // spellings such as 08.
        if (!parse_int(v, 1, 24, &o.depth.depth) || (v != "1" && v != "4" && v != "8" && v != "24"))
            return bad("1, 4, 8 or 24");
    } else if (name == "--strict") {
        o.depth.strict = true;
    } else if (name == "--append") {
        // The same field as --no-clobber sets, so the later of the two wins.
        o.output.overwrite = Overwrite::append;
    } else if (name == "--no-clobber" || name == "-n") {
        o.output.overwrite = Overwrite::no_clobber;
    } else if (name == "--force" || name == "-f") {
        o.output.force = true;
    } else if (name == "--output-dir" || name == "-o") {
        // An empty DIR would look like no -o at all to cmd_convert, which tests out_dir for being
        // empty.
        if (v.empty()) return bad("a DIR");
        c->out_dir = v;
    } else if (name == "--jobs" || name == "-j") {
        // 0 is refused because it already stands for the default of one worker per core.
        if (!parse_int(v, 1, 1024, &c->jobs)) return bad("a number 1..1024");
    } else if (name == "--flat") {
        c->flat = true;
    } else if (name == "--timeout") {
        // The upper bound is 604800 seconds, seven days. 0 is refused, as it stands for no limit.
        if (!parse_int(v, 1, 86400L * 7, &c->timeout)) return bad("seconds, at least 1");
    } else if (name == "--limit") {
        if (IMGLOW_SET_PICTURE_LIMIT(v.c_str()) < 0) return bad("N pixels (K, M, G) or WxH");
    } else if (name == "--verbose" || name == "-v") {
        trace_codecs();
    } else if (name == "--help" || name == "-h") {
        // Only noted here: parsing goes on, so a bad option after --help is still reported as an
        // error.
        c->help = true;
    }
    return true;  // --keep-going: the default
}

}  // namespace

void trace_codecs() {
    const char* v = getenv("VELMORAN_DEBUG");
    // Channels the user already set are kept: a value of x becomes x,codec, while an unset or
    // empty variable becomes codec. The text is copied before setenv, which may invalidate the
    // pointer from getenv.
    std::string channels = v && *v ? std::string(v) + ",codec" : "codec";
    setenv("VELMORAN_DEBUG", channels.c_str(), 1);
}

bool parse_convert(int argc, char** argv, ConvertCommand* c, std::string* error) {
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        // OUTPUT is collected here as well; cmd_convert takes the second name as the output when
        // there is no -o. The empty test comes before a[0] is looked at.
        if (options_ended || a == "-" || a.empty() || a[0] != '-') {
            c->inputs.push_back(a);
            continue;
        }
        if (a == "--") {
            options_ended = true;
            continue;
        }
        // --name=value, -xVALUE, or the value in the next argument.
        std::string name = a, value;
        bool inline_value = false;
        // Splits at the first =, so --output-dir=a=b names the directory a=b.
        if (a.compare(0, 2, "--") == 0 && a.find('=') != std::string::npos) {
            name = a.substr(0, a.find('='));
            value = a.substr(a.find('=') + 1);
            inline_value = true;
        } else if (a[1] != '-' && a.size() > 2) {
            // -j8 becomes -j with 8. Short flags cannot be bundled: -nf is read as -n with the
            // value f and refused below.
            name = a.substr(0, 2);
            value = a.substr(2);
            inline_value = true;
        }
        bool op_takes_value = false;
        const OptionSpec* spec = find_option(name);
        const bool op = !spec && is_operation(name, &op_takes_value);
        if (!spec && !op) {
            *error = "unknown option '" + a + "'";
            return false;
        }
        const bool takes_value = spec ? spec->takes_value : op_takes_value;
        // Tests the flag, not the text, so --flat= is refused although its value is empty.
        if (inline_value && !takes_value) {
            *error = "option '" + name + "' takes no value";
            return false;
        }
        if (takes_value && !inline_value) {
            if (i + 1 >= argc) {
                *error = "option '" + name + "' needs a value";
                return false;
            }
            // Taken whatever it looks like, so that negative values work: --sharpen -20 and --lut
            // -10,5 are not mistaken for options.
            value = argv[++i];
        }
        if (op) {
            Operation parsed;
            if (!parse_operation(name, value, &parsed, error)) return false;
            // Appended, not merged: giving --rotate 90 twice turns the picture by 180 degrees.
            c->convert.ops.push_back(parsed);
        } else if (!take(name, value, c, error)) {
            return false;
        }
    }
    return true;
}

std::string convert_options_help() {
    // Apart from the type names this text is written by hand, so a new option in kOptions needs
    // its lines here too.
    return "options:\n"
           "  --type NAME               save type (default: by OUTPUT's extension), one of\n"
           "                            " +
           save_type_names(28) +
           "\n"
           "                            (eps: the earlier name of ps)\n"
           "  --page N                  page of a multi-page file to read (0 = first)\n"
           "  --quality Q               JPEG quality 1..100 (larger: better, bigger files)\n"
           "  --compression F           the library's JPEG compression factor 0..100\n"
           "                            (larger: smaller files)\n"
           "  --crop X,Y,W,H|WxH+X+Y    save only this rectangle (pixels, from the top left)\n"
           "  --depth 1|4|8|24          convert to this depth before saving\n"
           "  --strict                  refuse a picture the save type cannot take at its\n"
           "                            depth, instead of converting to the nearest depth\n"
           "  --append                  add a page to an existing TIFF (tif, tif-mh, tif-g3,\n"
           "                            tif-g4) instead of replacing it\n"
           "  -n, --no-clobber          never overwrite an existing OUTPUT\n"
           "  -f, --force               replace an OUTPUT even when it is read-only\n"
           "  -o, --output-dir DIR      convert every INPUT into DIR, keeping the folders\n"
           "                            below the inputs' common folder\n"
           "  --flat                    with -o: every output directly in DIR\n"
           "  -j, --jobs N              worker processes for several inputs (default: one\n"
           "                            per core)\n"
           "  --timeout SECONDS         with several inputs: give up a file after SECONDS\n"
           "  -k, --keep-going          go on after a failed file (the default)\n"
           "  --limit N|WxH             largest picture a file may declare: N pixels (K, M,\n"
           "                            G suffixes) or W x H (default 256M pixels, 65535 a\n"
           "                            side; $VELMORAN_MAX_PIXELS)\n"
           "  -v, --verbose             say why a codec refuses a file\n"
           "  -h, --help                this text\n"
           "  --                        the arguments after it are files\n";
}
