// Clipboard and DIB merge routines (not yet built).
#include "velmrn.h"

extern "C" {
int16_t COPYCLIP(HWND, int16_t, int16_t, int16_t, int16_t, int16_t) { return 0; }
int16_t LIGHT_GREY(HGLOBAL) { return 0; }
uint32_t GETCLIPXY(HANDLE, int16_t) { return 0; }
HGLOBAL COPYCLIPHANDLE(HGLOBAL) { return 0; }
int16_t STRETCHDIB(HDC, int16_t, int16_t, int16_t, int16_t, HGLOBAL, int16_t, int16_t, int16_t, int16_t, uint32_t) {
    return 0;
}
HGLOBAL MERGE_DIBS(HWND, HGLOBAL, HGLOBAL, int16_t, int16_t) { return 0; }
HPALETTE MERGE_CLIP_PALETTE(HGLOBAL, HGLOBAL, HPALETTE) { return 0; }
HGLOBAL SAVE_CLIP_DIB(HGLOBAL, int16_t, int16_t, int16_t, int16_t) { return 0; }
HGLOBAL COPYCLIPBMP(HBITMAP, HPALETTE) { return 0; }
}
