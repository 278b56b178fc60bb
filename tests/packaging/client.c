/* A program outside the project using the installed library through
 * velmrn.h alone: loads a picture, turns it a quarter, saves it as a Group 4
 * TIFF, loads that back and checks its size and depth. */
#include <stdio.h>

#include "velmrn.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: client INPUT OUTPUT.TIF\n");
        return 2;
    }
    int16_t image = IMG_DECOMPRESS_BITMAP(argv[1]);
    if (image < 0) {
        fprintf(stderr, "client: cannot load %s (%d)\n", argv[1], image);
        return 1;
    }
    int16_t width = 0, height = 0, bits = 0;
    IMG_BITMAP_INFO(image, &width, &height, &bits);
    if (IMG_BAYER_MONO(image) < 0 || IMG_ROTATE_BITMAP(image, 90) < 0 ||
        IMG_SAVE_BITMAP(image, argv[2], IMG_TYPE_TIFF_G4) < 0) {
        fprintf(stderr, "client: cannot convert %s\n", argv[1]);
        return 1;
    }
    IMG_DELETE_BITMAP(image);
    int16_t back = IMG_DECOMPRESS_BITMAP(argv[2]);
    int16_t w2 = 0, h2 = 0, b2 = 0;
    if (back < 0 || IMG_BITMAP_INFO(back, &w2, &h2, &b2) < 0 || w2 != height || h2 != width || b2 != 1) {
        fprintf(stderr, "client: %s reads back as %dx%dx%d, not %dx%dx1\n", argv[2], w2, h2, b2, height, width);
        return 1;
    }
    IMG_DELETE_BITMAP(back);
    printf("%dx%dx%d -> %dx%dx%d\n", width, height, bits, w2, h2, b2);
    return 0;
}
