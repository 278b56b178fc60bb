// Modules: LoadLibrary maps a module name ("VELMRN") onto a shared library
// (libvelmrn.so) in $VELMORAN_LIBDIR, beside the program, in its ../lib,
// beside the platform's own library or on the loader's path, and
// GetProcAddress finds entries by ordinal or by name in the export table the
// library publishes.
#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "handle_table.h"
#include "kernel.h"

namespace {

struct Module {
    void* dl = nullptr;
    const kernel::ExportEntry* exports = nullptr;
    std::string name;
    int refs = 1;
};

// Windows reserves instance handles below 32 for error codes, so the first 31
// entries of the table are taken by placeholders that match no module.
platform::HandleTable<Module>& modules() {
    static platform::HandleTable<Module> t = [] {
        platform::HandleTable<Module> table;
        while (table.add(std::make_unique<Module>()) < 31) {
        }
        return table;
    }();
    return t;
}

std::string program_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    std::string p = buf;
    return p.substr(0, p.rfind('/'));
}

std::string module_base(const char* name) {
    std::string s = name;
    size_t slash = s.find_last_of("\\/:");
    if (slash != std::string::npos) s = s.substr(slash + 1);
    size_t dot = s.rfind('.');
    if (dot != std::string::npos) s = s.substr(0, dot);
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::string kernel::platform_library_dir() {
    Dl_info self;
    if (!dladdr(reinterpret_cast<void*>(&platform_library_dir), &self) || !self.dli_fname) return "";
    std::string path = self.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

HINSTANCE LoadLibrary(LPCSTR name) {
    if (!name || !*name) return 2;  // file not found
    std::string base = module_base(name);
    HINSTANCE found = 0;
    modules().for_each([&](uint16_t h, Module& m) {
        if (!found && m.exports && m.name == base) found = h;
    });
    if (found) {
        modules().get(found)->refs++;
        return found;
    }
    std::string so = "lib" + base + ".so";
    const char* env = getenv("VELMORAN_LIBDIR");
    void* dl = nullptr;
    for (const std::string& dir :
         {std::string(env ? env : ""), program_dir(), program_dir() + "/../lib", kernel::platform_library_dir()}) {
        if (dir.empty()) continue;
        dl = dlopen((dir + '/').append(so).c_str(), RTLD_NOW);
        if (dl) break;
    }
    if (!dl) dl = dlopen(so.c_str(), RTLD_NOW);
    if (!dl) return 2;
    auto* table = static_cast<const kernel::ExportEntry*>(dlsym(dl, "platform_export_table"));
    if (!table) {
        dlclose(dl);
        return 11;  // invalid executable
    }
    auto m = std::make_unique<Module>();
    m->dl = dl;
    m->exports = table;
    m->name = base;
    HINSTANCE h = modules().add(std::move(m));
    return h ? h : 8;  // out of memory
}

void FreeLibrary(HINSTANCE h) {
    Module* m = modules().get(h);
    if (m && --m->refs == 0) {
        // The library stays mapped: objects it made may still be in use.
        modules().remove(h);
    }
}

FARPROC GetProcAddress(HINSTANCE h, LPCSTR name_or_ordinal) {
    Module* m = modules().get(h);
    if (!m || !m->exports) return nullptr;
    uintptr_t v = reinterpret_cast<uintptr_t>(name_or_ordinal);
    for (const kernel::ExportEntry* e = m->exports; e->ordinal != 0; ++e) {
        if (v <= 0xFFFF) {
            if (e->ordinal == v) return e->proc;
        } else if (strcasecmp(e->name, name_or_ordinal) == 0) {
            return e->proc;
        }
    }
    return nullptr;
}
