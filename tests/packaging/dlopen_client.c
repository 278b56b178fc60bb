/* Loads the library with dlopen alone (every symbol bound at once) and reads
 * a picture through the entries it looks up by name. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef int16_t (*load_fn)(const char*);
typedef int16_t (*info_fn)(int16_t, int16_t*, int16_t*, int16_t*);
typedef int16_t (*delete_fn)(int16_t);

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: dlopen_client LIBRARY PICTURE\n");
        return 2;
    }
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        fprintf(stderr, "dlopen_client: %s\n", dlerror());
        return 1;
    }
    load_fn load = (load_fn)dlsym(lib, "IMG_DECOMPRESS_BITMAP");
    info_fn info = (info_fn)dlsym(lib, "IMG_BITMAP_INFO");
    delete_fn del = (delete_fn)dlsym(lib, "IMG_DELETE_BITMAP");
    if (!load || !info || !del) {
        fprintf(stderr, "dlopen_client: missing entry\n");
        return 1;
    }
    int16_t image = load(argv[2]);
    int16_t w = 0, h = 0, bits = 0;
    if (image < 0 || info(image, &w, &h, &bits) < 0) {
        fprintf(stderr, "dlopen_client: cannot load %s (%d)\n", argv[2], image);
        return 1;
    }
    del(image);
    printf("%dx%dx%d\n", w, h, bits);
    return 0;
}
