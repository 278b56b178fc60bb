// What the desktop library publishes to the platform, which finds it by name
// when it loads the library.
#include "host_internal.h"

extern "C" __attribute__((visibility("default"))) const host::DesktopEntry velmrn_desktop_entry = {host::make_sdl_host};
