/*
 * Converts one input into one output and turns a failure into a status and a one-line message.
 * convert_one settles the save type, sets the library's compression factor and default name and
 * date, then tries the row pipeline. When that does not open, the whole picture is loaded and goes
 * through the operations, the depth conversion, the crop and the save, in that order. Once loaded,
 * the picture's handle is deleted on failure as well as on success.
 */
#include "convert.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "input.h"
#include "row_pipeline.h"
#include "save_types.h"
#include "velmrn.h"

namespace {

struct ErrorText {
    int16_t code;
    const char* name;
    const char* text;
};

const ErrorText kErrors[] = {
    {IMG_ERR_MEMORY, "IMG_ERR_MEMORY", "out of memory"},
    {IMG_ERR_OPEN, "IMG_ERR_OPEN", "cannot open the file, or a part of it is missing"},
    {IMG_ERR_FORMAT, "IMG_ERR_FORMAT", "not a valid file of its format"},
    {IMG_ERR_NO_BITMAP, "IMG_ERR_NO_BITMAP", "no bitmap"},
    {IMG_ERR_UNSUPPORTED, "IMG_ERR_UNSUPPORTED", "format, type, bit depth or picture size not supported"},
    {IMG_ERR_HANDLE, "IMG_ERR_HANDLE", "no such image"},
    {IMG_ERR_CREATE, "IMG_ERR_CREATE", "cannot create the output file"},
    {IMG_ERR_PAGE, "IMG_ERR_PAGE", "no such page"},
    {IMG_ERR_WRITE, "IMG_ERR_WRITE", "write failed"},
};

// Joins the parts as "FILE: cause; reason: why", leaving out an empty cause or why together with
// its separator. The library's own text, when there is one, comes inside the reason and so before
// why.
ConvertResult failed(const std::string& file, const std::string& cause, int16_t code, const std::string& why = "") {
    std::string m = file + ": ";
    if (!cause.empty()) m += cause + "; ";
    m += library_reason(code);
    if (!why.empty()) m += ": " + why;
    return ConvertResult{1, m, ""};
}

}  // namespace

std::string library_reason(int16_t code) {
    std::string m = "error " + std::to_string(code);
    // A code the table lacks keeps its bare number as the text.
    for (const ErrorText& e : kErrors)
        if (e.code == code) m = std::string(e.text) + " (" + e.name + ")";
    const char* why = IMGLOW_GET_ERROR_TEXT();
    if (why && *why) m += ": " + std::string(why);
    return m;
}

void set_default_file_texts() {
    // SOURCE_DATE_EPOCH (seconds since 1970, taken as UTC) fixes the date, so
    // two runs over the same input write the same bytes.
    char date[32];
    time_t when = time(nullptr);
    struct tm parts;
    const char* fixed = getenv("SOURCE_DATE_EPOCH");
    char* end = nullptr;
    const long long epoch = fixed && *fixed ? strtoll(fixed, &end, 10) : -1;
    // The whole value must be a number of zero or more: 86400 gives 1970:01:02 00:00:00, while
    // "12x" stops at the x and falls back to the current local time. Unset or empty leaves end
    // null, with the same result.
    if (end && *end == '\0' && epoch >= 0) {
        when = time_t(epoch);
        gmtime_r(&when, &parts);
    } else {
        localtime_r(&when, &parts);
    }
    strftime(date, sizeof date, "%Y:%m:%d %H:%M:%S", &parts);
    IMGLOW_SET_BITMAP_NAME("velmrn " VELMRN_VERSION, date);
}

ConvertResult convert_one(const ConvertOptions& o, const std::string& input, const std::string& output) {
    int16_t type = o.type;
    // The library chooses by the last three letters; every extension of the
    // formats table is taken here (".jpeg", ".tiff").
    if (type == IMG_TYPE_BY_NAME) type = save_type_by_extension(output);
    const SaveType* save = save_type_of(type);
    if (!save) return failed(output, "no save type for this name (--type chooses one)", IMG_ERR_UNSUPPORTED);

    if (o.compression >= 0) IMGLOW_SET_COMP_QUALITY(int16_t(o.compression));
    set_default_file_texts();
    std::string cause;
    if (RowPipeline rows; rows.open(o, input, *save)) {
        // A read failure is the input's, whatever the writer made of the
        // zeros it had for the rows.
        const int16_t r = save_output(rows.source(), output, type, o.output, &cause);
        if (!rows.read_error().empty()) return failed(input, rows.read_error(), IMG_ERR_OPEN);
        if (r < 0) return failed(output, cause, r);
        return ConvertResult{};
    }
    int16_t image = load_input(input, o.page, &cause);
    // Standard input's reasons are the tool's, after the library's text.
    if (image < 0) return input == "-" ? failed(input, "", image, cause) : failed(input, cause, image);

    ConvertResult result;
    // Captures image by reference, so it deletes the handle that is current at the time of the
    // failure, even after fit_depth has replaced it.
    auto fail = [&](const std::string& file, const std::string& c, int16_t code, const std::string& why = "") {
        IMG_DELETE_BITMAP(image);
        return failed(file, c, code, why);
    };
    for (const Operation& op : o.ops) {
        std::string why;
        if (int16_t r = apply_operation(image, op, &why); r < 0) return fail(input, op.option, r, why);
    }
    std::string why;
    if (int16_t r = fit_depth(&image, save->depths, save->name, o.depth, &result.note, &why); r < 0)
        return fail(input, "", r, why);
    // Set only now because widening the depth builds a new picture and deletes the old handle,
    // which would take an earlier rectangle with it. The coordinates therefore apply to the
    // picture after its operations.
    if (o.crop)
        IMG_SET_CROPRECT(image, int16_t(o.crop_rect[0]), int16_t(o.crop_rect[1]), int16_t(o.crop_rect[2]),
                         int16_t(o.crop_rect[3]));
    if (int16_t r = save_output(SaveSource{image}, output, type, o.output, &cause); r < 0)
        return fail(output, cause, r);
    IMG_DELETE_BITMAP(image);
    return result;
}
