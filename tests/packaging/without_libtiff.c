// Preloaded into the tool (LD_PRELOAD) to play a system without libtiff:
// dlopen of any libtiff fails as for a library that is not installed;
// every other library opens as usual.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <string.h>

void* dlopen(const char* file, int mode) {
    static void* (*real)(const char*, int);
    if (file && strstr(file, "libtiff")) return NULL;
    if (!real) real = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
    return real(file, mode);
}
