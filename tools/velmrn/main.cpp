// velmrn: the command-line front end of the imaging library.
//
//   velmrn info FILE...
//   velmrn convert [options] INPUT OUTPUT
//   velmrn convert [options] INPUT... -o DIR --type NAME
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel.h"
#include "operations.h"
#include "velmrn.h"

namespace {

const char* kUsage =
    "usage: velmrn info [-v] FILE...\n"
    "       velmrn convert [options] INPUT OUTPUT\n"
    "       velmrn convert [options] INPUT... -o DIR --type NAME\n"
    "\n"
    "INPUT '-' reads standard input; OUTPUT '-' writes standard output (needs --type).\n"
    "\n"
    "options:\n"
    "  --type NAME           save type (default: by OUTPUT's extension), one of\n"
    "                        %s\n"
    "  --page N              page of a multi-page file to read (0 = first)\n"
    "  --quality Q           JPEG compression factor 0..100 (larger: smaller files)\n"
    "  --crop X,Y,W,H        save only this rectangle (pixels, from the top left)\n"
    "  -o DIR                convert every INPUT into DIR\n"
    "  -j N                  worker processes for several inputs (default: one per core)\n"
    "  -v                    say why a file is refused (also for info)\n"
    "  -f, --force           replace an OUTPUT even when it is read-only\n"
    "  --limit N|WxH         largest picture a file may declare: N pixels (K, M, G suffixes)\n"
    "                        or W x H (default 256M pixels, 65535 a side; $VELMORAN_MAX_PIXELS)\n"
    "  --help, --version\n"
    "\n"
    "operations, applied in the order given:\n";

// The library's formats, as its table gives them.
std::vector<IMG_FORMAT_INFO> library_formats() {
    std::vector<IMG_FORMAT_INFO> all;
    IMG_FORMAT_INFO f;
    for (int16_t i = 0; IMGLOW_GET_FORMAT(i, &f) == 0; ++i) all.push_back(f);
    return all;
}

const std::vector<IMG_FORMAT_INFO>& known_formats() {
    static const std::vector<IMG_FORMAT_INFO> all = library_formats();
    return all;
}

const char* file_type_name(int16_t t) {
    for (const IMG_FORMAT_INFO& f : known_formats())
        if (f.type == t && f.readable) return f.name;
    return "unknown";
}

// The save types' names, for --type and the help text.
const IMG_FORMAT_INFO* save_type_named(const std::string& name) {
    for (const IMG_FORMAT_INFO& f : known_formats())
        if (f.save_name && name == f.save_name) return &f;
    return nullptr;
}

// wrap: the column of the help text where continuation lines start (0: one line).
std::string save_type_names(size_t wrap = 0) {
    std::string names, line;
    for (const IMG_FORMAT_INFO& f : known_formats()) {
        if (!f.save_name) continue;
        std::string item = (line.empty() ? "" : ", ") + std::string(f.save_name);
        if (wrap && line.size() + item.size() > 56) {
            names += line + ",\n" + std::string(wrap, ' ');
            line = f.save_name;
        } else {
            line += item;
        }
    }
    return names + line;
}

// The usual extension of a format: the first of its list.
std::string usual_extension(const IMG_FORMAT_INFO& f) {
    std::string e = f.extensions;
    return e.substr(0, e.find(' '));
}

// The save type of a name by its whole extension (".tiff", ".jpeg", ".pgm"
// as well as the library's three-letter choice), IMG_TYPE_BY_NAME when none.
int16_t save_type_by_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return IMG_TYPE_BY_NAME;
    const std::string ext = name.substr(dot + 1);
    for (const IMG_FORMAT_INFO& f : known_formats()) {
        if (!f.readable || !f.written_depths) continue;
        std::string list = std::string(" ") + f.extensions + " ";
        if (!ext.empty() && list.find(" " + ext + " ") != std::string::npos) return f.type;
    }
    return IMG_TYPE_BY_NAME;
}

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

// Why reading standard input failed; set by read_stdin.
std::string g_stdin_reason;

// The code's meaning, and the reason when the library or the input gave one.
std::string error_message(int16_t code) {
    std::string m = "error " + std::to_string(code);
    for (const ErrorText& e : kErrors)
        if (e.code == code) m = std::string(e.text) + " (" + e.name + ")";
    const char* why = IMGLOW_GET_ERROR_TEXT();
    if (!g_stdin_reason.empty()) m += ": " + g_stdin_reason;
    else if (why && *why) m += ": " + std::string(why);
    return m;
}

// -v: the library's codecs say why they refuse a file, on stderr.
void trace_codecs() {
    const char* v = getenv("VELMORAN_DEBUG");
    std::string channels = v && *v ? std::string(v) + ",codec" : "codec";
    setenv("VELMORAN_DEBUG", channels.c_str(), 1);
}

// Names handed to the library are Linux paths: a bare name gets "./" so it is
// not read as a DOS name.
std::string linux_name(const std::string& s) { return s.find('/') == std::string::npos ? "./" + s : s; }

std::string lower(std::string s) {
    for (char& c : s) c = char(tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Options {
    int16_t type = IMG_TYPE_BY_NAME;
    std::string type_ext;
    int page = 0;
    int quality = -1;
    bool crop = false;
    int crop_rect[4] = {0, 0, 0, 0};
    std::vector<Operation> ops;
    std::vector<std::string> inputs;
    std::string out_dir;
    int jobs = 0;
    bool force = false;
};

int usage_error(const std::string& msg) {
    fprintf(stderr, "velmrn: %s\n", msg.c_str());
    fprintf(stderr, "Try 'velmrn --help' for more information.\n");
    return 2;
}

bool parse_int(const char* s, int* out) {
    char* end = nullptr;
    long v = strtol(s, &end, 10);
    if (!*s || *end || v < -32768 || v > 32767) return false;
    *out = int(v);
    return true;
}

// Reads all of standard input into a global block for the memory stream,
// growing it in chunks against the memory limit. 0 with *error and the
// reason set when the input is empty (IMG_ERR_FORMAT) or does not fit
// (IMG_ERR_MEMORY).
HGLOBAL read_stdin(int16_t* error) {
    std::string* why = &g_stdin_reason;
    // The memory stream addresses at most 2 GiB.
    const uint64_t cap = std::min<uint64_t>(kernel::memory_limit(), INT32_MAX);
    HGLOBAL h = 0;
    uint64_t size = 0, have = 0;
    for (;;) {
        if (size == have) {
            const uint64_t grown = std::min<uint64_t>(std::max<uint64_t>(have * 2, 1 << 16), cap);
            HGLOBAL g = grown > have ? (h ? GlobalReAlloc(h, DWORD(grown), GMEM_MOVEABLE) : GlobalAlloc(GMEM_MOVEABLE, DWORD(grown))) : 0;
            if (!g) {
                if (h) GlobalFree(h);
                *error = IMG_ERR_MEMORY;
                *why = "standard input is larger than the memory limit of " + std::to_string(cap) +
                       " bytes (set VELMORAN_MEMORY_LIMIT to raise it, or name a file)";
                return 0;
            }
            h = g;
            have = grown;
        }
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        const size_t n = fread(p + size, 1, size_t(have - size), stdin);
        GlobalUnlock(h);
        size += n;
        if (n == 0) break;
    }
    if (size == 0) {
        if (h) GlobalFree(h);
        *error = IMG_ERR_FORMAT;
        *why = "standard input is empty";
        return 0;
    }
    // Trimmed to the data, so the memory stream ends where the input did.
    if (HGLOBAL t = GlobalReAlloc(h, DWORD(size), GMEM_MOVEABLE)) h = t;
    return h;
}

int16_t load(const std::string& input, int page) {
    if (input == "-") {
        int16_t error = 0;
        HGLOBAL h = read_stdin(&error);
        if (!h) return error;
        int16_t r = IMG_DECOMPRESS_BITMAP_MEM(GlobalLock(h), int16_t(page));
        GlobalUnlock(h);
        GlobalFree(h);
        return r;
    }
    if (page == 0) return IMG_DECOMPRESS_BITMAP(linux_name(input).c_str());
    OFSTRUCT of;
    HFILE f = OpenFile(linux_name(input).c_str(), &of, OF_READ);
    if (f == HFILE_ERROR) return IMG_ERR_OPEN;
    int16_t r = IMG_DECOMPRESS_BITMAP_FD(f, 0, int16_t(page));
    _lclose(f);
    return r;
}

// Writes to standard output through a private temporary file, since some
// writers seek back in their output.
int16_t save_to_stdout(int16_t image, int16_t type) {
    char path[] = "/tmp/velmrn-out-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return IMG_ERR_CREATE;
    close(fd);
    int16_t r = IMG_SAVE_BITMAP(image, path, type);
    if (r >= 0) {
        FILE* f = fopen(path, "rb");
        char buf[65536];
        size_t n;
        while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
            if (fwrite(buf, 1, n, stdout) != n) r = IMG_ERR_WRITE;
        if (f) fclose(f);
        if (fflush(stdout) != 0) r = IMG_ERR_WRITE;
    }
    unlink(path);
    return r;
}

// The library does not replace a file the user may not write (as cp);
// --force makes it writable for the save, as `cp -f` would remove it, and
// the new file keeps the old one's mode.
int16_t save_file(int16_t image, const std::string& path, int16_t type, bool force) {
    struct stat st;
    const bool unlock = force && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                        access(path.c_str(), W_OK) != 0 && chmod(path.c_str(), st.st_mode | S_IWUSR) == 0;
    const int16_t r = IMG_SAVE_BITMAP(image, path.c_str(), type);
    if (unlock) chmod(path.c_str(), st.st_mode & 07777);
    return r;
}

// Converts one file; prints its own error line. 0, 1 (library error) or 2.
int convert_one(const Options& o, const std::string& input, const std::string& output) {
    if (o.quality >= 0) IMGLOW_SET_COMP_QUALITY(int16_t(o.quality));
    int16_t image = load(input, o.page);
    if (image < 0) {
        fprintf(stderr, "velmrn: %s: %s\n", input.c_str(), error_message(image).c_str());
        return 1;
    }
    for (const Operation& op : o.ops) {
        std::string err;
        int16_t r = apply_operation(image, op, &err);
        if (r == INT16_MIN) {
            IMG_DELETE_BITMAP(image);
            return usage_error(err);
        }
        if (r < 0) {
            fprintf(stderr, "velmrn: %s: %s: %s\n", input.c_str(), op.option.c_str(), error_message(r).c_str());
            IMG_DELETE_BITMAP(image);
            return 1;
        }
    }
    if (o.crop)
        IMG_SET_CROPRECT(image, int16_t(o.crop_rect[0]), int16_t(o.crop_rect[1]), int16_t(o.crop_rect[2]),
                         int16_t(o.crop_rect[3]));
    int16_t type = o.type;
    std::string out = output;
    if (type == IMG_TYPE_BY_NAME) {
        // The library chooses by the last three letters; every extension of
        // the formats table is taken here (".jpeg", ".tiff", ".pgm").
        type = save_type_by_extension(lower(out));
    }
    int16_t r = out == "-" ? save_to_stdout(image, type) : save_file(image, linux_name(out), type, o.force);
    IMG_DELETE_BITMAP(image);
    if (r < 0) {
        fprintf(stderr, "velmrn: %s: %s\n", out.c_str(), error_message(r).c_str());
        return 1;
    }
    return 0;
}

std::string output_in_dir(const Options& o, const std::string& input) {
    std::string base = input.substr(input.rfind('/') == std::string::npos ? 0 : input.rfind('/') + 1);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
    return o.out_dir + "/" + base + "." + o.type_ext;
}

// Several inputs: one worker process per core, since the library serves
// one call at a time per process. Each worker takes every n-th file.
int convert_many(const Options& o) {
    int jobs = o.jobs > 0 ? o.jobs : int(sysconf(_SC_NPROCESSORS_ONLN));
    if (jobs < 1) jobs = 1;
    if (size_t(jobs) > o.inputs.size()) jobs = int(o.inputs.size());
    const size_t total = o.inputs.size();
    // Results go back through a pipe: one byte per file (index order kept by
    // the 4-byte index in front of it).
    int fds[2];
    if (pipe(fds) != 0) return 1;
    std::vector<pid_t> pids;
    for (int w = 0; w < jobs; ++w) {
        pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            // The workers share the machine's memory.
            kernel::set_memory_limit(kernel::default_memory_limit(jobs));
            for (size_t i = size_t(w); i < total; i += size_t(jobs)) {
                int r = convert_one(o, o.inputs[i], output_in_dir(o, o.inputs[i]));
                uint8_t msg[5] = {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16), uint8_t(i >> 24), uint8_t(r)};
                if (write(fds[1], msg, 5) != 5) _exit(3);
            }
            _exit(0);
        }
        if (pid > 0) pids.push_back(pid);
    }
    close(fds[1]);
    std::vector<int> result(total, -1);
    const bool tty = isatty(2);
    size_t done = 0;
    uint8_t msg[5];
    while (read(fds[0], msg, 5) == 5) {
        size_t i = size_t(msg[0]) | size_t(msg[1]) << 8 | size_t(msg[2]) << 16 | size_t(msg[3]) << 24;
        if (i < total) result[i] = msg[4];
        ++done;
        if (tty) fprintf(stderr, "\rvelmrn: %zu/%zu converted", done, total);
    }
    close(fds[0]);
    for (pid_t p : pids) waitpid(p, nullptr, 0);
    if (tty) fprintf(stderr, "\n");
    int status = 0, failed = 0;
    for (size_t i = 0; i < total; ++i)
        if (result[i] != 0) {
            ++failed;
            status = result[i] == 2 ? 2 : (status == 2 ? 2 : 1);
        }
    if (failed) {
        fprintf(stderr, "velmrn: %d of %zu files failed:\n", failed, total);
        for (size_t i = 0; i < total; ++i)
            if (result[i] != 0) fprintf(stderr, "  %s\n", o.inputs[i].c_str());
    }
    return status;
}

int cmd_convert(int argc, char** argv) {
    Options o;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) return nullptr;
            (void)what;
            return argv[++i];
        };
        bool takes_arg = false;
        if (a == "--type") {
            const char* v = value("type");
            if (!v) return usage_error("--type needs a NAME");
            const IMG_FORMAT_INFO* t = save_type_named(lower(v));
            if (!t) return usage_error(std::string("unknown type '") + v + "' (one of " + save_type_names() + ")");
            o.type = t->type;
            o.type_ext = usual_extension(*t);
        } else if (a == "--page") {
            const char* v = value("page");
            if (!v || !parse_int(v, &o.page) || o.page < 0) return usage_error("--page needs a number >= 0");
        } else if (a == "--quality") {
            const char* v = value("quality");
            if (!v || !parse_int(v, &o.quality) || o.quality < 0 || o.quality > 100)
                return usage_error("--quality needs a number 0..100");
        } else if (a == "--crop") {
            const char* v = value("crop");
            if (!v || sscanf(v, "%d,%d,%d,%d", &o.crop_rect[0], &o.crop_rect[1], &o.crop_rect[2], &o.crop_rect[3]) != 4)
                return usage_error("--crop needs X,Y,W,H");
            // The library's crop rectangle is set through 16-bit values; a
            // larger one would wrap to another rectangle.
            for (int c : o.crop_rect)
                if (c < INT16_MIN || c > INT16_MAX) return usage_error("--crop values must lie in -32768..32767");
            o.crop = true;
        } else if (a == "-o") {
            const char* v = value("o");
            if (!v) return usage_error("-o needs a DIR");
            o.out_dir = v;
        } else if (a == "--force" || a == "-f") {
            o.force = true;
        } else if (a == "-v") {
            trace_codecs();
        } else if (a == "--limit") {
            const char* v = value("limit");
            if (!v || IMGLOW_SET_PICTURE_LIMIT(v) < 0) return usage_error("--limit needs N pixels (K, M, G) or WxH");
        } else if (a == "-j") {
            const char* v = value("j");
            if (!v || !parse_int(v, &o.jobs) || o.jobs < 1) return usage_error("-j needs a number >= 1");
        } else if (is_operation(a, &takes_arg)) {
            Operation op{a, ""};
            if (takes_arg) {
                const char* v = value(a.c_str());
                if (!v) return usage_error(a + " needs an argument");
                op.arg = v;
            }
            o.ops.push_back(op);
        } else if (a.size() > 1 && a[0] == '-' ) {
            return usage_error("unknown option '" + a + "'");
        } else {
            o.inputs.push_back(a);
        }
    }
    if (!o.out_dir.empty()) {
        if (o.inputs.empty()) return usage_error("no INPUT given");
        if (o.type_ext.empty()) return usage_error("-o DIR needs --type");
        struct stat st;
        if (stat(o.out_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return usage_error("'" + o.out_dir + "' is not a directory");
        if (o.inputs.size() == 1) return convert_one(o, o.inputs[0], output_in_dir(o, o.inputs[0]));
        return convert_many(o);
    }
    if (o.inputs.size() != 2) return usage_error("convert needs INPUT and OUTPUT (or several INPUTs with -o DIR)");
    if (o.inputs[1] == "-" && o.type == IMG_TYPE_BY_NAME) return usage_error("OUTPUT '-' needs --type");
    return convert_one(o, o.inputs[0], o.inputs[1]);
}

int cmd_info(int argc, char** argv) {
    std::vector<const char*> files;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "-v") == 0) trace_codecs();
        else files.push_back(argv[i]);
    }
    if (files.empty()) return usage_error("info needs FILE...");
    int status = 0;
    for (const char* file : files) {
        IMG_FILE_INFO info;
        const int16_t r = IMGLOW_GET_FILE_INFO(linux_name(file).c_str(), 0, &info);
        if (r < 0) {
            printf("%s: error: %s\n", file, error_message(r).c_str());
            status = 1;
            continue;
        }
        printf("%s: %s %dx%d %d-bit", file, file_type_name(info.type), int(info.width), int(info.height),
               int(info.bits));
        if (info.file_bits > 0 && info.file_bits != info.bits) printf(" (file: %d-bit)", int(info.file_bits));
        if (info.pages > 1) printf(", %d %s", int(info.pages), info.type == IMG_TYPE_GIF ? "frames" : "pages");
        printf("\n");
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        std::string usage = kUsage;
        usage.replace(usage.find("%s"), 2, save_type_names(24));
        printf("%s%s", usage.c_str(), operations_help().c_str());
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
