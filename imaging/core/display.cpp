// Drawing images on devices and device-dependent bitmaps (not yet built).
#include "velmrn.h"

extern "C" {
int16_t IMG_DISPLAY_BITMAP(int16_t, HDC, int16_t, int16_t, int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_DIB_TO_DDB(int16_t, int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_DISPLAY_DDB(HBITMAP, HDC, int16_t, int16_t) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_CREATE_HANDLE_DDB(HBITMAP, HPALETTE) { return IMG_ERR_UNSUPPORTED; }
int16_t IMG_SAVE_CLIPBOARD(const char*, HWND) { return IMG_ERR_UNSUPPORTED; }
}
