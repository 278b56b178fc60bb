// The picture window's commands that change the image in place, and the
// one-level undo that each of them (and the adjustments) prepares.
#include "imports.h"
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

// Keeps one snapshot only: the old block is freed before the new copy is made, so a failed copy
// leaves nothing to undo and the menu item goes grey again. Commands call this before they touch
// the image, and they carry on with the change even when the copy failed.
void TPicWindow::SaveUndo() {
    if (Undo.UndoDib) GlobalFree(Undo.UndoDib);
    Undo.UndoDib = 0;
    HGLOBAL block = DibBlock();
    if (block) Undo.UndoDib = lib().CopyClipHandle(block);
    EnableItem(CM_UNDO, true);
    if (!Undo.UndoDib) {
        MessageBox(HWindow, "Unable to save previous image", "Error", MB_OK | MB_ICONEXCLAMATION);
        EnableItem(CM_UNDO, false);
    }
}

// The snapshot block stays allocated after an undo, with its menu item greyed; the next SaveUndo
// or the destructor frees it.
void TPicWindow::CMUndo(RTMessage) {
    if (!Undo.UndoDib) {
        MessageBox(HWindow, "Unable to load previous image", "Error", MB_OK | MB_ICONEXCLAMATION);
    } else if (const void* dib = GlobalLock(Undo.UndoDib)) {
        int16_t restored = lib().CreateHandle(dib);
        GlobalUnlock(Undo.UndoDib);
        // The snapshot becomes the image only when the library took it: a
        // failed copy keeps the current image rather than leaving none.
        if (restored >= 0) {
            if (HasImage()) lib().DeleteBitmap(Image.ImgHandle);
            Image.ImgHandle = restored;
            // The undone change may have altered size and depth, so the image fields are read
            // again before the view takes its size from them.
            RefreshInfo();
            View.ViewWidth = Image.ImgWidth;
            View.ViewHeight = Image.ImgHeight;
            FitWindowToImage();
        }
    }
    EnableItem(CM_UNDO, false);
}

void TPicWindow::Dither(int16_t (*op)(int16_t), int16_t bits) {
    if (!HasImage()) return;
    busy(true);
    SaveUndo();
    ResetZoom();
    op(Image.ImgHandle);
    // Set by hand, because Repaint does not read the image's data again and WMInitMenu greys items
    // by this depth.
    Image.BitsPerPixel = bits;
    Repaint();
    busy(false);
}

void TPicWindow::CMDiffusion2(RTMessage) { Dither(lib().DiffusionMono, 1); }
void TPicWindow::CMBayer2(RTMessage) { Dither(lib().BayerMono, 1); }
void TPicWindow::CMBayer16(RTMessage) { Dither(lib().BayerColor, 4); }
void TPicWindow::CMDiffusion16(RTMessage) { Dither(lib().DiffusionColor, 4); }
void TPicWindow::CM24To8(RTMessage) { Dither(lib().MediancutColor, 8); }
void TPicWindow::CMDarker(RTMessage) { Dither(lib().ColorGray, 8); }

void TPicWindow::CMLighter(RTMessage) {
    if (!HasImage()) return;
    busy(true);
    SaveUndo();
    ResetZoom();
    // A 24-bit image is first reduced to 8 bits. The block is fetched only after that, since
    // LightGrey works on the block and not on the image handle.
    if (Image.BitsPerPixel == 24) {
        lib().MediancutColor(Image.ImgHandle);
        Image.BitsPerPixel = 8;
    }
    if (HGLOBAL block = DibBlock()) lib().LightGrey(block);
    Repaint();
    busy(false);
}

// The image takes exactly w by h, whatever its proportions were.
void TPicWindow::FixedResize(int16_t w, int16_t h) {
    if (!HasImage()) return;
    busy(true);
    ResetZoom();
    SaveUndo();
    lib().ResizeBitmap(Image.ImgHandle, w, h);
    View.ViewWidth = w;
    View.ViewHeight = h;
    FitWindowToImage();
    busy(false);
}

void TPicWindow::CMResize640(RTMessage) { FixedResize(640, 480); }
void TPicWindow::CMResize800(RTMessage) { FixedResize(800, 600); }

void TPicWindow::CMRotate(RTMessage) {
    if (!HasImage()) return;
    ResetZoom();
    SaveUndo();
    lib().RotateBitmap(Image.ImgHandle, 90);
    // A quarter turn swaps the sides: 640x480 comes back as 480x640, and the window is fitted to
    // that.
    RefreshInfo();
    View.ViewWidth = Image.ImgWidth;
    View.ViewHeight = Image.ImgHeight;
    FitWindowToImage();
}

// A flip keeps size and depth, so a repaint is enough.
void TPicWindow::CMFlipH(RTMessage) {
    if (!HasImage()) return;
    ResetZoom();
    SaveUndo();
    lib().FlipBitmapX(Image.ImgHandle);
    Repaint();
}

void TPicWindow::CMFlipV(RTMessage) {
    if (!HasImage()) return;
    ResetZoom();
    SaveUndo();
    lib().FlipBitmapY(Image.ImgHandle);
    Repaint();
}

}  // namespace viewer
