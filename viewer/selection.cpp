// The left-button selection rectangle and the right-button drag of the clipboard image.
//
// Left drag: a rubber band drawn in R2_NOT with the null brush on a DC held
// from press to release; drawing the same rectangle twice restores the
// screen, so moving it needs no repaint. The selection is kept in client
// coordinates as drawn (see the fields in pic_window.h).
//
// Right drag: the clipboard stays open and the capture held from press to
// release; every move repaints the window and draws the clipboard image 1:1
// with its top-left corner at the cursor. On a 256-colour screen 24-bit data
// (the picture and the clipboard image) is reduced to 8 bits once at the
// press. The release inside the window records the overlay position.
//
// Both gestures can be in progress at once (a right press during a left
// drag); the capture is released only when neither needs it any more.
#include <cstdint>

#include "gdi.h"
#include "imports.h"
#include "kernel.h"
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

namespace {

int16_t msg_x(const TMessage& m) { return int16_t(m.LP.Lo); }
int16_t msg_y(const TMessage& m) { return int16_t(m.LP.Hi); }

bool in_client(HWND hwnd, const TMessage& m) {
    RECT c;
    GetClientRect(hwnd, &c);
    return PtInRect(&c, POINT{msg_x(m), msg_y(m)}) != FALSE;
}

// A library image made from a copy of `block`; the copy is not kept.
int16_t image_from_block(HGLOBAL block, HGLOBAL* keep_copy = nullptr) {
    HGLOBAL copy = block ? lib().CopyClipHandle(block) : 0;
    const void* p = copy ? GlobalLock(copy) : nullptr;
    if (!p) {
        if (copy) GlobalFree(copy);
        return -1;  // no memory for the copy
    }
    const int16_t made = lib().CreateHandle(p);
    GlobalUnlock(copy);
    if (keep_copy && made >= 0)
        *keep_copy = copy;
    else
        GlobalFree(copy);
    return made;
}

}  // namespace

// The rubber band.

void TPicWindow::DrawSelectionFrame() {
    if (Selection.RubberDC)
        Rectangle(Selection.RubberDC, Selection.SelLeft, Selection.SelTop, Selection.SelRight, Selection.SelBottom);
}

// Gives the rubber band's DC back with its own brush.
void TPicWindow::EndRubberBand() {
    if (Selection.RubberDC) {
        SelectObject(Selection.RubberDC, Selection.SavedBrush);
        ReleaseDC(HWindow, Selection.RubberDC);
    }
    Selection.RubberDC = 0;
    Selection.SavedBrush = 0;
    Selection.Selecting = false;
}

// The capture serves both gestures: it goes only when neither is in progress.
void TPicWindow::ReleaseCaptureUnlessBusy() {
    if (!Selection.Selecting && !ClipDrag.DraggingClip && GetCapture() == HWindow) ReleaseCapture();
}

void TPicWindow::WMLButtonDown(RTMessage Msg) {
    if (!in_client(HWindow, Msg)) {
        DefWndProc(Msg);
        return;
    }
    // A band whose release never arrived is given up before a new one starts.
    if (Selection.Selecting) EndRubberBand();
    bool repaint = Overlay.ShowReduced || Selection.HasSelection;
    DropReducedPicture();
    Selection.HasSelection = false;
    if (repaint) {
        // The old outline (and a reduced display copy) goes before the new
        // band is drawn: a repaint after the first move would wipe the band
        // and leave its inverted double behind.
        InvalidateRect(HWindow, nullptr, FALSE);
        UpdateWindow(HWindow);
    }
    Selection.RubberDC = GetDC(HWindow);
    Selection.SavedBrush = HBRUSH(SelectObject(Selection.RubberDC, GetStockObject(NULL_BRUSH)));
    SetROP2(Selection.RubberDC, R2_NOT);
    SetCapture(HWindow);
    Selection.SelLeft = Selection.SelRight = msg_x(Msg);
    Selection.SelTop = Selection.SelBottom = msg_y(Msg);
    DrawSelectionFrame();
    Selection.Selecting = true;
}

void TPicWindow::WMLButtonUp(RTMessage) {
    if (Selection.Selecting) {
        DrawSelectionFrame();
        SetROP2(Selection.RubberDC, R2_NOT);
        DrawSelectionFrame();  // the final outline stays until the next paint
        Selection.HasSelection = true;
        EndRubberBand();
    }
    ReleaseCaptureUnlessBusy();
}

// The clipboard drag.

void TPicWindow::DrainMessages() {
    MSG m;
    while (PeekMessage(&m, 0, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) {
            // The quit belongs to the application's loop: put it back.
            PostQuitMessage(int16_t(m.wParam));
            return;
        }
        TranslateMessage(&m);
        DispatchMessage(&m);
    }
}

// The 8-bit display copy of a 24-bit picture, shown during and after a drag.
void TPicWindow::DropReducedPicture() {
    if (Overlay.ReducedHandle >= 0) lib().DeleteBitmap(Overlay.ReducedHandle);
    if (Overlay.ImageCopyDib) GlobalFree(Overlay.ImageCopyDib);
    Overlay.ReducedHandle = -1;
    Overlay.ImageCopyDib = 0;
    Overlay.ShowReduced = false;
}

void TPicWindow::ReducePictureForDrag() {
    DropReducedPicture();
    HGLOBAL copy = 0;
    const int16_t made = image_from_block(DibBlock(), &copy);
    if (made < 0) return;  // the picture is shown as it is
    lib().MediancutColor(made);
    Overlay.ImageCopyDib = copy;
    Overlay.ReducedHandle = made;
    Overlay.ShowReduced = true;
}

// An 8-bit reduction of a 24-bit clipboard DIB; without one the preview
// draws the clipboard's own DIB.
void TPicWindow::ReduceClipForDrag() {
    const int16_t made = image_from_block(ClipDrag.ClipData);
    if (made < 0) return;
    lib().MediancutColor(made);
    int16_t w, h, bits;
    const int16_t block = lib().BitmapInfo(made, &w, &h, &bits);
    if (block <= 0) {
        lib().DeleteBitmap(made);
        return;
    }
    ClipDrag.ClipDisplayHandle = made;
    ClipDrag.ClipReducedDib = HGLOBAL(uint16_t(block));
    ClipDrag.ClipReduced = true;
}

void TPicWindow::DrawClipPreview(HGLOBAL dib, HPALETTE palette, int16_t x, int16_t y, int16_t width, int16_t height) {
    HDC dc = GetDC(HWindow);
    HPALETTE merged = 0, previous = 0;
    if (Metrics.DisplayBits == 8) {
        // The palette of what the window shows; none for a window without a picture.
        HGLOBAL source = Overlay.ShowReduced ? Overlay.ImageCopyDib : DibBlock();
        merged = source ? lib().MergeClipPalette(source, dib, palette) : 0;
        if (merged) {
            previous = SelectPalette(dc, merged, FALSE);
            RealizePalette(dc);
        }
    }
    lib().StretchDib(dc, x, y, width, height, dib, 0, 0, width, height, SRCCOPY);
    if (merged) {
        SelectPalette(dc, previous, FALSE);
        DeleteObject(merged);
    }
    ReleaseDC(HWindow, dc);
}

// Releases the drag's temporaries and the clipboard; the capture goes when
// no rubber band needs it.
void TPicWindow::EndClipDrag() {
    if (ClipDrag.ClipReduced && ClipDrag.ClipDisplayHandle >= 0) lib().DeleteBitmap(ClipDrag.ClipDisplayHandle);
    ClipDrag.ClipReduced = false;
    ClipDrag.ClipDisplayHandle = -1;
    ClipDrag.ClipReducedDib = 0;
    if (ClipDrag.DragDibOwned && ClipDrag.ClipBitmapDib) GlobalFree(ClipDrag.ClipBitmapDib);
    ClipDrag.DragDibOwned = false;
    ClipDrag.ClipBitmapDib = 0;
    ClipDrag.ClipData = 0;
    ClipDrag.ClipPalette = 0;
    ClipDrag.DraggingClip = false;
    // Only the drag's own opening is closed (the window may be gone by now).
    if (ClipDrag.ClipOpenWindow && GetOpenClipboardWindow() == ClipDrag.ClipOpenWindow) CloseClipboard();
    ClipDrag.ClipOpenWindow = 0;
    // A drag that recorded nothing leaves an earlier overlay position as it was.
    if (Overlay.DropPosSet) {
        Overlay.DropX = Overlay.RecordedDropX;
        Overlay.DropY = Overlay.RecordedDropY;
    }
    ReleaseCaptureUnlessBusy();
}

// A press that cannot start a drag. The clipboard and the capture are given
// up before the box is shown, so that the box can be clicked, other programs
// can use the clipboard meanwhile, and a release reaching the window while
// the box is up finds no drag.
void TPicWindow::AbandonClipDrag(const char* text, const char* caption, UINT style) {
    EndClipDrag();
    MessageBox(HWindow, text, caption, style);
}

void TPicWindow::WMRButtonDown(RTMessage Msg) {
    SetCapture(HWindow);
    if (!in_client(HWindow, Msg)) {
        DefWndProc(Msg);
        ReleaseCaptureUnlessBusy();
        return;
    }
    // A drag whose release never arrived ends before a new one starts.
    if (ClipDrag.DraggingClip) EndClipDrag();
    Overlay.RecordedDropX = Overlay.DropX;
    Overlay.RecordedDropY = Overlay.DropY;
    ClipDrag.DraggingClip = true;
    Overlay.DropX = msg_x(Msg);
    Overlay.DropY = msg_y(Msg);
    ClipDrag.DragMoveCount = 0;
    if (!OpenClipboard(HWindow)) {
        AbandonClipDrag("Clipboard not available", "System Error", MB_ICONHAND);
        return;
    }
    ClipDrag.ClipOpenWindow = HWindow;
    ClipDrag.ClipPalette = 0;
    if (IsClipboardFormatAvailable(CF_DIB)) {
        ClipDrag.ClipData = GetClipboardData(CF_DIB);
        // A block too short for the DIB it describes cannot be drawn either.
        packed_dib::Layout layout;
        if (!ClipDrag.ClipData || !block_dib(ClipDrag.ClipData, &layout)) {
            AbandonClipDrag("Unable to access Clipboard Image", "Error", MB_OK);
            return;
        }
        if (IsClipboardFormatAvailable(CF_PALETTE)) ClipDrag.ClipPalette = HPALETTE(GetClipboardData(CF_PALETTE));
        const uint32_t size = lib().GetClipXY(ClipDrag.ClipData, 1);
        ClipDrag.ClipWidth = int16_t(size & 0xFFFF);
        ClipDrag.ClipHeight = int16_t(size >> 16);
        if (Metrics.DisplayBits == 8) {
            // A window without a picture has nothing to reduce.
            if (HasImage() && Image.BitsPerPixel == 24) ReducePictureForDrag();
            if (dib_bits(ClipDrag.ClipData) == 24) ReduceClipForDrag();
            if (ClipDrag.ClipReduced) {
                DrawClipPreview(ClipDrag.ClipReducedDib, 0, Overlay.DropX, Overlay.DropY, ClipDrag.ClipWidth,
                                ClipDrag.ClipHeight);
                return;
            }
        }
        DrawClipPreview(ClipDrag.ClipData, ClipDrag.ClipPalette, Overlay.DropX, Overlay.DropY, ClipDrag.ClipWidth,
                        ClipDrag.ClipHeight);
    } else if (IsClipboardFormatAvailable(CF_BITMAP)) {
        ClipDrag.ClipData = GetClipboardData(CF_BITMAP);
        if (IsClipboardFormatAvailable(CF_PALETTE)) ClipDrag.ClipPalette = HPALETTE(GetClipboardData(CF_PALETTE));
        ClipDrag.ClipBitmapDib =
            ClipDrag.ClipData ? lib().CopyClipBmp(HBITMAP(ClipDrag.ClipData), ClipDrag.ClipPalette) : 0;
        if (!ClipDrag.ClipBitmapDib) {
            AbandonClipDrag("Unable to access Clipboard Image", "Error", MB_OK);
            return;
        }
        ClipDrag.DragDibOwned = true;
        const uint32_t size = lib().GetClipXY(ClipDrag.ClipBitmapDib, 1);
        ClipDrag.ClipWidth = int16_t(size & 0xFFFF);
        ClipDrag.ClipHeight = int16_t(size >> 16);
        DrawClipPreview(ClipDrag.ClipBitmapDib, ClipDrag.ClipPalette, Overlay.DropX, Overlay.DropY, ClipDrag.ClipWidth,
                        ClipDrag.ClipHeight);
    } else {
        AbandonClipDrag("Clipboard data not in DIB format", "Error", MB_ICONHAND);
    }
}

void TPicWindow::WMMouseMove(RTMessage Msg) {
    const int16_t x = msg_x(Msg), y = msg_y(Msg);
    if (Selection.Selecting) {
        DrawSelectionFrame();
        Selection.SelRight = x;
        Selection.SelBottom = y;
        DrawSelectionFrame();
        return;
    }
    if (!ClipDrag.DraggingClip) {
        DefWndProc(Msg);
        return;
    }
    const HWND self = HWindow;
    const uint32_t move = ++ClipDrag.DragMoveCount;
    DrainMessages();
    // What ran meanwhile may have closed the window (then this object is
    // gone too), ended the drag (its images are released) or drawn the
    // preview at a later position; in each case this move draws nothing.
    if (!IsWindow(self) || user::window_object(self) != static_cast<TWindowsObject*>(this)) return;
    if (!ClipDrag.DraggingClip || move != ClipDrag.DragMoveCount) return;
    InvalidateRect(HWindow, nullptr, FALSE);
    UpdateWindow(HWindow);
    if (ClipDrag.ClipReduced)
        DrawClipPreview(ClipDrag.ClipReducedDib, 0, x, y, ClipDrag.ClipWidth, ClipDrag.ClipHeight);
    else if (ClipDrag.DragDibOwned)
        DrawClipPreview(ClipDrag.ClipBitmapDib, ClipDrag.ClipPalette, x, y, ClipDrag.ClipWidth, ClipDrag.ClipHeight);
    else
        DrawClipPreview(ClipDrag.ClipData, ClipDrag.ClipPalette, x, y, ClipDrag.ClipWidth, ClipDrag.ClipHeight);
}

void TPicWindow::WMRButtonUp(RTMessage Msg) {
    if (!ClipDrag.DraggingClip) {
        DefWndProc(Msg);
        return;
    }
    if (in_client(HWindow, Msg)) {
        Overlay.DropX = msg_x(Msg);
        Overlay.DropY = msg_y(Msg);
        if (ClipDrag.ClipWidth != 0 && ClipDrag.ClipHeight != 0) {
            Overlay.DropPosSet = true;
            Overlay.RecordedDropX = Overlay.DropX;
            Overlay.RecordedDropY = Overlay.DropY;
        }
    }
    // The last preview stays on the screen until the next paint; a reduced
    // picture stays shown until the next left press, double-click or overlay.
    EndClipDrag();
}

void TPicWindow::WMLButtonDblClk(RTMessage Msg) {
    if (!in_client(HWindow, Msg)) {
        DefWndProc(Msg);
        return;
    }
    if (Overlay.ShowReduced) {
        DropReducedPicture();
        InvalidateRect(HWindow, nullptr, FALSE);
    }
    OverlayClipping();
}

void TPicWindow::ReleaseMouseState() {
    if (Selection.Selecting) EndRubberBand();
    if (ClipDrag.DraggingClip) EndClipDrag();
    DropReducedPicture();
    if (HWindow && GetCapture() == HWindow) ReleaseCapture();
}

}  // namespace viewer
