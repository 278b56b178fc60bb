// velmrn: the command-line front end of the imaging library.
//
//   velmrn info FILE...
//   velmrn convert [options] INPUT OUTPUT
//   velmrn convert [options] INPUT... -o DIR --type NAME
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    "usage: velmrn info FILE...\n"
    "       velmrn convert [options] INPUT OUTPUT\n"
    "       velmrn convert [options] INPUT... -o DIR --type NAME\n"
    "\n"
    "INPUT '-' reads standard input; OUTPUT '-' writes standard output (needs --type).\n"
    "\n"
    "options:\n"
    "  --type NAME           bmp, bmp-rle, tif, tif-lzw, tif-mh, tif-g3, tif-g4, gif, pcx,\n"
    "                        tga, wpg, wmf, jpg, eps, pct (default: by OUTPUT's extension)\n"
    "  --page N              page of a multi-page file to read (0 = first)\n"
    "  --quality Q           JPEG compression factor 0..100 (larger: smaller files)\n"
    "  --crop X,Y,W,H        save only this rectangle (pixels, from the top left)\n"
    "  -o DIR                convert every INPUT into DIR\n"
    "  -j N                  worker processes for several inputs (default: one per core)\n"
    "  --help, --version\n"
    "\n"
    "operations, applied in the order given:\n";

struct TypeName {
    const char* name;
    int16_t type;
    const char* ext;
};

const TypeName kTypes[] = {
    {"bmp", IMG_TYPE_BMP, "bmp"},       {"bmp-rle", IMG_TYPE_BMP_RLE, "bmp"}, {"tif", IMG_TYPE_TIFF, "tif"},
    {"tif-lzw", IMG_TYPE_TIFF_LZW, "tif"}, {"tif-mh", IMG_TYPE_TIFF_MH, "tif"}, {"tif-g3", IMG_TYPE_TIFF_G3, "tif"},
    {"tif-g4", IMG_TYPE_TIFF_G4, "tif"}, {"gif", IMG_TYPE_GIF, "gif"},        {"pcx", IMG_TYPE_PCX, "pcx"},
    {"tga", IMG_TYPE_TGA, "tga"},       {"wpg", IMG_TYPE_WPG, "wpg"},         {"wmf", IMG_TYPE_WMF, "wmf"},
    {"jpg", IMG_TYPE_JPEG, "jpg"},      {"eps", IMG_TYPE_EPS, "eps"},         {"pct", IMG_TYPE_PICT, "pct"},
};

const char* file_type_name(int16_t t) {
    switch (t) {
    case IMG_TYPE_TIFF: return "TIFF";
    case IMG_TYPE_BMP: return "BMP";
    case IMG_TYPE_PCX: return "PCX";
    case IMG_TYPE_TGA: return "TGA";
    case IMG_TYPE_GIF: return "GIF";
    case IMG_TYPE_WPG: return "WPG";
    case IMG_TYPE_WMF: return "WMF";
    case IMG_TYPE_DCX: return "DCX";
    case IMG_TYPE_JPEG: return "JPEG";
    case IMG_TYPE_EPS: return "EPS";
    case IMG_TYPE_PICT: return "PICT";
    default: return "unknown";
    }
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
    {IMG_ERR_UNSUPPORTED, "IMG_ERR_UNSUPPORTED", "format, type or bit depth not supported"},
    {IMG_ERR_HANDLE, "IMG_ERR_HANDLE", "no such image"},
    {IMG_ERR_CREATE, "IMG_ERR_CREATE", "cannot create the output file"},
    {IMG_ERR_PAGE, "IMG_ERR_PAGE", "no such page"},
    {IMG_ERR_WRITE, "IMG_ERR_WRITE", "write failed"},
};

std::string error_message(int16_t code) {
    for (const ErrorText& e : kErrors)
        if (e.code == code) return std::string(e.text) + " (" + e.name + ")";
    return "error " + std::to_string(code);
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
    const char* type_ext = nullptr;
    int page = 0;
    int quality = -1;
    bool crop = false;
    int crop_rect[4] = {0, 0, 0, 0};
    std::vector<Operation> ops;
    std::vector<std::string> inputs;
    std::string out_dir;
    int jobs = 0;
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

// Reads all of standard input into a global block for the memory stream.
HGLOBAL read_stdin() {
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, stdin)) > 0) data.insert(data.end(), buf, buf + n);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, DWORD(data.size()));
    if (!h) return 0;
    memcpy(GlobalLock(h), data.data(), data.size());
    GlobalUnlock(h);
    return h;
}

int16_t load(const std::string& input, int page) {
    if (input == "-") {
        HGLOBAL h = read_stdin();
        if (!h) return IMG_ERR_MEMORY;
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
        // The library chooses by the last three letters; the long spellings
        // users type are mapped here.
        std::string l = lower(out);
        auto ends = [&](const char* e) { return l.size() >= strlen(e) && l.compare(l.size() - strlen(e), strlen(e), e) == 0; };
        if (ends(".jpeg")) type = IMG_TYPE_JPEG;
        else if (ends(".tiff")) type = IMG_TYPE_TIFF;
    }
    int16_t r = out == "-" ? save_to_stdout(image, type) : IMG_SAVE_BITMAP(image, linux_name(out).c_str(), type);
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
            const TypeName* t = nullptr;
            for (const TypeName& e : kTypes)
                if (lower(v) == e.name) t = &e;
            if (!t) return usage_error(std::string("unknown type '") + v + "'");
            o.type = t->type;
            o.type_ext = t->ext;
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
            o.crop = true;
        } else if (a == "-o") {
            const char* v = value("o");
            if (!v) return usage_error("-o needs a DIR");
            o.out_dir = v;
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
        if (!o.type_ext) return usage_error("-o DIR needs --type");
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

// Pages of a multi-page file, counted by asking for each page's header only.
int count_pages(const std::string& name, int16_t type) {
    if (type != IMG_TYPE_TIFF && type != IMG_TYPE_DCX) return 1;
    int pages = 1;
    for (int p = 1; p < 10000; ++p) {
        OFSTRUCT of;
        HFILE f = OpenFile(name.c_str(), &of, OF_READ);
        if (f == HFILE_ERROR) break;
        bool seen = false;
        auto header = [](BITMAPINFOHEADER*, void* user) -> int16_t {
            *static_cast<bool*>(user) = true;
            return -100;  // stop: the header is all we need
        };
        auto row = [](void*, void*, int32_t, int32_t) -> int16_t { return 0; };
        IMGLOW_DECOMPRESS_BITMAP(f, 0, int16_t(p), row, &seen, header);
        _lclose(f);
        if (!seen) break;
        pages = p + 1;
    }
    return pages;
}

int cmd_info(int argc, char** argv) {
    if (argc == 0) return usage_error("info needs FILE...");
    int status = 0;
    for (int i = 0; i < argc; ++i) {
        std::string name = linux_name(argv[i]);
        int16_t type = IMGLOW_GET_FILETYPE(name.c_str());
        int16_t image = type < 0 ? type : IMG_DECOMPRESS_BITMAP(name.c_str());
        if (image < 0) {
            printf("%s: error: %s\n", argv[i], error_message(image).c_str());
            status = 1;
            continue;
        }
        uint8_t header[1064];
        IMGLOW_GET_BITMAP_HEADER(image, header);
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(header);
        IMG_DELETE_BITMAP(image);
        int pages = count_pages(name, type);
        printf("%s: %s %dx%d %d-bit", argv[i], file_type_name(type), int(h->biWidth), int(h->biHeight),
               int(h->biBitCount));
        if (pages > 1) printf(", %d pages", pages);
        printf("\n");
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage_error("no command given");
    std::string cmd = argv[1];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") {
        printf("%s%s", kUsage, operations_help().c_str());
        return 0;
    }
    if (cmd == "--version") {
        printf("velmrn 0.1.0\n");
        return 0;
    }
    if (cmd == "info") return cmd_info(argc - 2, argv + 2);
    if (cmd == "convert") return cmd_convert(argc - 2, argv + 2);
    return usage_error("unknown command '" + cmd + "'");
}
