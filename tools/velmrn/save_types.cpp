/*
 * Asks the library for its format records once and derives from them the types a picture can be
 * saved as. Both lists are built on first use and not changed afterwards, so the pointers that
 * lookups return into them stay valid. Names are compared in lower case, and an alias is resolved
 * before the derived list is searched. Lookup by extension goes back to the library's records,
 * because a save type keeps just one extension.
 */
#include "save_types.h"

#include <cctype>

namespace {

std::vector<IMG_FORMAT_INFO> library_formats() {
    std::vector<IMG_FORMAT_INFO> all;
    IMG_FORMAT_INFO f;
    // The formats are numbered from 0 without a count; the first nonzero return ends the list.
    for (int16_t i = 0; IMGLOW_GET_FORMAT(i, &f) == 0; ++i) all.push_back(f);
    return all;
}

const std::vector<IMG_FORMAT_INFO>& formats() {
    static const std::vector<IMG_FORMAT_INFO> all = library_formats();
    return all;
}

// The PostScript writer writes plain PostScript, not an encapsulated file
// with a preview: it is offered as "ps". "eps", its earlier name, stays an
// alias so that existing scripts keep working.
struct Alias {
    const char* alias;
    const char* name;
};
constexpr Alias kAliases[] = {{"eps", "ps"}};

std::string tool_name(const IMG_FORMAT_INFO& f) {
    for (const Alias& a : kAliases)
        if (std::string(f.save_name) == a.alias) return a.name;
    return f.save_name;
}

std::vector<SaveType> make_save_types() {
    std::vector<SaveType> all;
    for (const IMG_FORMAT_INFO& f : formats()) {
        // This test has to come before tool_name, which makes a std::string of save_name and so
        // needs it non-null.
        if (!f.save_name || !f.written_depths) continue;
        std::string name = tool_name(f), ext = f.extensions;
        // The first of the space-separated extensions names output files; with no space, find
        // gives npos and substr keeps the whole string.
        ext = ext.substr(0, ext.find(' '));
        if (name == "ps") ext = "ps";
        all.push_back(SaveType{f.type, name, ext, f.written_depths, IMGLOW_SAVE_TYPE_STREAMS(f.type) == 1});
    }
    return all;
}

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 can
    // be.
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

const std::vector<SaveType>& save_types() {
    static const std::vector<SaveType> all = make_save_types();
    return all;
}

const SaveType* save_type_named(const std::string& given) {
    std::string name = lower(given);
    for (const Alias& a : kAliases)
        if (name == a.alias) {
            // The alias's own extension, so `-o DIR --type eps` keeps naming files .eps.
            static std::vector<SaveType> aliased;
            // An alias entry is made at the first request and found here later, so repeated calls
            // return the same pointer.
            for (const SaveType& t : aliased)
                if (t.name == name) return &t;
            for (const SaveType& t : save_types())
                if (t.name == a.name) {
                    aliased.push_back(SaveType{t.type, name, name, t.depths, t.streams});
                    return &aliased.back();
                }
        }
    for (const SaveType& t : save_types())
        if (t.name == name) return &t;
    return nullptr;
}

const SaveType* save_type_of(int16_t type) {
    for (const SaveType& t : save_types())
        if (t.type == type) return &t;
    return nullptr;
}

std::string save_type_names(size_t wrap) {
    std::string names, line;
    for (const SaveType& t : save_types()) {
        std::string item = (line.empty() ? "" : ", ") + t.name;
        // wrap is both the switch and the indent: 0 keeps one line. A line of 52 characters plus
        // ", tiff" makes 58, so "tiff" starts the next line.
        if (wrap && line.size() + item.size() > 56) {
            names += line + ",\n" + std::string(wrap, ' ');
            line = t.name;
        } else {
            line += item;
        }
    }
    return names + line;
}

int16_t save_type_by_extension(const std::string& given) {
    const std::string name = lower(given);
    size_t dot = name.rfind('.');
    // A slash after the last dot means the dot belongs to a directory, as in "out.d/picture".
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return IMG_TYPE_BY_NAME;
    const std::string ext = name.substr(dot + 1);
    for (const IMG_FORMAT_INFO& f : formats()) {
        if (!f.readable || !f.written_depths) continue;
        // The spaces around list and extension make whole words match: "tif" is not found inside
        // "tiff".
        std::string list = std::string(" ") + f.extensions + " ";
        if (!ext.empty() && list.find(" " + ext + " ") != std::string::npos) return f.type;
    }
    return IMG_TYPE_BY_NAME;
}

const char* file_type_name(int16_t type) {
    for (const IMG_FORMAT_INFO& f : formats())
        if (f.type == type && f.readable) return f.name;
    return "unknown";
}

bool appends_pages(int16_t type) {
    return type == IMG_TYPE_TIFF || type == IMG_TYPE_TIFF_MH || type == IMG_TYPE_TIFF_G3 || type == IMG_TYPE_TIFF_G4;
}

std::string depth_list(uint32_t depths) {
    std::vector<std::string> d;
    for (int bits : {1, 4, 8, 24})
        if (depths & (1u << bits)) d.push_back(std::to_string(bits));
    std::string s;
    // Depths 1, 8 and 24 give "1, 8 and 24", two give "1 and 8", and an empty mask gives an empty
    // string.
    for (size_t i = 0; i < d.size(); ++i) s += (i == 0 ? "" : i + 1 == d.size() ? " and " : ", ") + d[i];
    return s;
}
