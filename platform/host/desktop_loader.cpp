// The SDL2 host is loaded with the desktop library the first time a program
// asks for a window, so that programs that stay headless (the command-line
// tool, scripted runs) never map SDL2 or X11, and a program that can show a
// window still runs headless where the library or its dependencies are
// missing. The library is looked for beside this one, then on the loader's
// path.
#include <dlfcn.h>

#include <string>

#include "host_internal.h"
#include "kernel.h"

namespace host {

namespace {

const DesktopEntry* desktop(std::string* error) {
    static const DesktopEntry* entry = nullptr;
    static std::string failure;
    if (entry || !failure.empty()) {
        if (!entry) *error = failure;
        return entry;
    }
    std::string dir = kernel::platform_library_dir();
    void* dl = dir.empty() ? nullptr : dlopen((dir + "/" VELMRN_DESKTOP_LIBRARY).c_str(), RTLD_NOW);
    if (!dl) dl = dlopen(VELMRN_DESKTOP_LIBRARY, RTLD_NOW);
    if (dl) entry = static_cast<const DesktopEntry*>(dlsym(dl, "velmrn_desktop_entry"));
    if (!entry) {
        const char* why = dlerror();
        failure = why ? why : VELMRN_DESKTOP_LIBRARY ": no desktop entry";
        *error = failure;
    }
    return entry;
}

}  // namespace

std::unique_ptr<user::Host> open_desktop_host(int scale, Script* script, bool driven, std::string* error) {
    const DesktopEntry* d = desktop(error);
    return d ? d->make(scale, script, driven, error) : nullptr;
}

}  // namespace host
