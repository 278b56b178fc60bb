// velmrn: the command-line front end of the imaging library.
//
//   velmrn info FILE...
//   velmrn convert [options] INPUT OUTPUT
//   velmrn convert [options] INPUT... -o DIR --type NAME
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "input.h"
#include "operations.h"
#include "options.h"
#include "save_types.h"
#include "velmrn.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace {

const char* kUsage =
    "usage: velmrn info [-v] [--] FILE...\n"
    "       velmrn convert [options] INPUT OUTPUT\n"
    "       velmrn convert [options] INPUT... -o DIR --type NAME\n"
    "\n"
    "INPUT '-' reads standard input; OUTPUT '-' writes standard output (needs --type).\n"
    "An existing OUTPUT is replaced (a symbolic link keeps pointing at the new file).\n"
    "velmrn --list-types prints the --type names, one a line; velmrn --version the version.\n"
    "\n";

const char* kInfoUsage =
    "usage: velmrn info [-v] [--] FILE...\n"
    "\n"
    "Prints one line per FILE: its format, size, depth and pages. FILE '-' reads\n"
    "standard input.\n"
    "\n"
    "  -v, --verbose   say why a codec refuses a file\n"
    "  -h, --help      this text\n";

int usage_error(const std::string& msg) {
    fprintf(stderr, "velmrn: %s\n", msg.c_str());
    fprintf(stderr, "Try 'velmrn --help' for more information.\n");
    return 2;
}

void print_help() {
    printf("%s%s\noperations, applied in the order given:\n%s", kUsage, convert_options_help().c_str(),
           operations_help().c_str());
}

// One conversion in this process; its messages on stderr.
int convert_here(const ConvertCommand& cmd, const std::string& input, const std::string& output) {
    install_cleanup_handlers();
    const ConvertResult r = convert_one(cmd.convert, input, output);
    if (!r.note.empty()) fprintf(stderr, "velmrn: %s\n", r.note.c_str());
    if (r.status) fprintf(stderr, "velmrn: %s\n", r.message.c_str());
    return r.status;
}

// --depth a save type known from the command line cannot hold is a usage
// error before anything is loaded.
bool depth_fits(const ConvertCommand& cmd, const std::string& output, std::string* error) {
    const int depth = cmd.convert.depth.depth;
    const int16_t type = cmd.convert.type != IMG_TYPE_BY_NAME ? cmd.convert.type : save_type_by_extension(output);
    const SaveType* t = save_type_of(type);
    if (!depth || !t || (t->depths & (1u << depth))) return true;
    *error = t->name + " cannot hold " + std::to_string(depth) + "-bit pictures (it takes " + depth_list(t->depths) +
             " bits)";
    return false;
}

int cmd_convert(int argc, char** argv) {
    ConvertCommand cmd;
    std::string error;
    if (!parse_convert(argc, argv, &cmd, &error)) return usage_error(error);
    if (cmd.help) {
        print_help();
        return 0;
    }
    if (!cmd.out_dir.empty()) {
        if (cmd.inputs.empty()) return usage_error("no INPUT given");
        if (cmd.type_extension.empty()) return usage_error("-o DIR needs --type");
        struct stat st;
        if (stat(cmd.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return usage_error("'" + cmd.out_dir + "' is not a directory");
        if (!depth_fits(cmd, "", &error)) return usage_error(error);
        std::vector<std::string> outputs;
        if (!plan_outputs(cmd, &outputs, &error)) {
            fprintf(stderr, "velmrn: %s\n", error.c_str());
            return 2;
        }
        if (cmd.inputs.size() == 1) return convert_here(cmd, cmd.inputs[0], outputs[0]);
        return convert_batch(cmd, outputs);
    }
    if (cmd.inputs.size() != 2) return usage_error("convert needs INPUT and OUTPUT (or several INPUTs with -o DIR)");
    const std::string& output = cmd.inputs[1];
    if (output == "-" && cmd.convert.type == IMG_TYPE_BY_NAME) return usage_error("OUTPUT '-' needs --type");
    if (cmd.convert.type == IMG_TYPE_BY_NAME && save_type_by_extension(output) == IMG_TYPE_BY_NAME)
        return usage_error("no save type for '" + output + "' (--type chooses one of " + save_type_names() + ")");
    if (!depth_fits(cmd, output, &error)) return usage_error(error);
    return convert_here(cmd, cmd.inputs[0], output);
}

int info_one(const std::string& file) {
    StdinCopy copy;
    std::string name = file, cause;
    if (file == "-") {
        if (!copy.make(&cause)) {
            fprintf(stderr, "velmrn: -: %s\n", cause.c_str());
            return 1;
        }
        name = copy.name();
    }
    IMG_FILE_INFO info;
    const int16_t r = IMGLOW_GET_FILE_INFO(linux_name(name).c_str(), 0, &info);
    if (r < 0) {
        // Why a file cannot be read is asked only once the library failed:
        // a file that opens is opened once.
        if (file != "-") cause = unreadable_cause(file);
        fprintf(stderr, "velmrn: %s: %s\n", file.c_str(), cause.empty() ? library_reason(r).c_str() : cause.c_str());
        return 1;
    }
    printf("%s: %s %dx%d %d-bit", file.c_str(), file_type_name(info.type), int(info.width), int(info.height),
           int(info.bits));
    if (info.file_bits > 0 && info.file_bits != info.bits) printf(" (file: %d-bit)", int(info.file_bits));
    if (info.pages > 1) printf(", %d %s", int(info.pages), info.type == IMG_TYPE_GIF ? "frames" : "pages");
    if (info.pages_cut == IMG_PAGES_DAMAGED) printf(" (the page table is damaged after page %d)", int(info.pages));
    if (info.pages_cut == IMG_PAGES_BEYOND_REACH) printf(" (only the first 32768 can be read)");
    printf("\n");
    return 0;
}

int cmd_info(int argc, char** argv) {
    std::vector<std::string> files;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        if (options_ended || a == "-" || a.empty() || a[0] != '-')
            files.push_back(a);
        else if (a == "--")
            options_ended = true;
        else if (a == "-v" || a == "--verbose")
            trace_codecs();
        else if (a == "-h" || a == "--help") {
            printf("%s", kInfoUsage);
            return 0;
        } else
            return usage_error("unknown option '" + a + "'");
    }
    if (files.empty()) return usage_error("info needs FILE...");
    int status = 0;
    for (const std::string& file : files) {
        if (info_one(file) != 0) status = 1;
        fflush(stdout);
    }
    return status;
}

int run_command(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    const std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        print_help();
        return 0;
    }
    // One --type name a line, for completion and scripts.
    if (cmd == "--list-types") {
        for (const SaveType& t : save_types()) printf("%s\n", t.name.c_str());
        return 0;
    }
    if (cmd == "--version") {
        printf("velmrn %s\n", VELMRN_VERSION);
        return 0;
    }
    if (cmd == "info") return cmd_info(argc - 2, argv + 2);
    if (cmd == "convert") return cmd_convert(argc - 2, argv + 2);
    return usage_error("unknown command '" + cmd + "'");
}

}  // namespace

// Once the command is done, with its files closed and its objects gone, the
// process ends without the exit-time teardown: our statics and the loaded
// libraries' finalisers only free what the end of the process frees anyway,
// and each finaliser faults in a page of its library's code (about a dozen
// page faults a run). What the streams hold is written first; a sanitizer
// build makes the leak check it would have made at exit.
int main(int argc, char** argv) {
    const int status = run_command(argc, argv);
    fflush(nullptr);
#ifdef __SANITIZE_ADDRESS__
    __lsan_do_leak_check();
#endif
    _exit(status);
}
