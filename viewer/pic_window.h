// The picture window: one open image, its menu, painting, scrolling and zoom.
#pragma once
#include <cstdint>
#include <string>

#include "owl.h"

namespace viewer {

// Program-wide: the zoom factor every window's zoom commands step from, and
// the cascade step of the next window placed.
extern double ZoomFactor;
extern int16_t CascadeCount;

struct TResizeXfer {
    int32_t NewWidth;
    int32_t NewHeight;
};

// The transfer buffers of the window's dialogs: the slider of brightness,
// contrast and JPEG quality, and the custom resize's two sizes.
struct TPicXfer {
    TScrollBarData SliderXfer{};
    TResizeXfer ResizeXfer{};
};

// What Undo puts back: a copy of the picture's DIB taken before the last
// change (SaveUndo), 0 when there is nothing to undo.
struct TPicUndo {
    HGLOBAL UndoDib = 0;
};

// The bitmap file made for the desktop's wallpaper (a name on the heap, or
// null) and whether closing the window deletes it.
struct TPicWallpaper {
    char* WallpaperName = nullptr;
    bool DeleteWallpaperOnClose = false;
};

// The window's own printer (made with the window) and whether a page is
// being printed (Paint then draws the picture at its view size).
struct TPicPrint {
    TPrinter* Printer = nullptr;
    bool Printing = false;
};

// The left-button selection: the rectangle once drawn (HasSelection) and
// the rubber band while the button is down (Selecting, with the DC it is
// drawn on and the brush that DC had before).
struct TPicSelection {
    bool HasSelection = false;
    bool Selecting = false;
    // The selection as drawn: client coordinates of the window, whatever its
    // scroll position and zoom; SelLeft/SelTop where the left button went down and
    // SelRight/SelBottom where it last was, unordered; under the capture they
    // may lie outside the client area or be negative. Mapping them to image
    // pixels (scroll position, zoom, clamping) is left to whoever uses them.
    int16_t SelLeft = 0;
    int16_t SelTop = 0;
    int16_t SelRight = 0;
    int16_t SelBottom = 0;
    HDC RubberDC = 0;
    HBRUSH SavedBrush = 0;
};

// The right-button drag of the clipboard image, from press to release: the
// clipboard's DIB (or a DIB made from its bitmap, then owned here), its
// palette and size, and on a 256-colour screen its 8-bit reduction.
struct TPicClipDrag {
    bool DraggingClip = false;
    HANDLE ClipData = 0;
    HPALETTE ClipPalette = 0;
    HGLOBAL ClipBitmapDib = 0;
    bool DragDibOwned = false;  // ClipBitmapDib was made for the drag and is freed at its end
    int16_t ClipWidth = 0;
    int16_t ClipHeight = 0;
    bool ClipReduced = false;
    int16_t ClipDisplayHandle = -1;
    HGLOBAL ClipReducedDib = 0;
    uint32_t DragMoveCount = 0;  // mouse moves of the drag seen so far
    HWND ClipOpenWindow = 0;     // the window that opened the clipboard for the drag
};

// Where a clipboard drag left its image and what the window shows until the
// overlay: the position the next Overlay draws at (DropX/DropY, set by a
// release inside the window), and on a 256-colour screen the 8-bit copy of a
// 24-bit picture shown instead of it (ShowReduced, its library image and the
// copy of the picture's DIB it was made from).
struct TPicOverlay {
    int16_t DropX = 0;
    int16_t DropY = 0;
    bool DropPosSet = false;
    int16_t RecordedDropX = 0;  // the overlay position a new right drag may replace
    int16_t RecordedDropY = 0;
    bool ShowReduced = false;
    int16_t ReducedHandle = -1;
    HGLOBAL ImageCopyDib = 0;
};

// The screen as the window found it when it was made: its colour depth and
// the frame, caption, icon line and menu bar sizes the window's placement
// and fitting allow for.
struct TPicMetrics {
    int16_t DisplayBits = 0;
    int16_t FrameWidth = 0;
    int16_t CaptionFrameHeight = 0;
    int16_t IconSpacingY = 0;
    int16_t MenuHeight = 0;
};

// The zoomed view: on while the picture is shown at the program-wide
// ZoomFactor other than 1, at ZoomWidth x ZoomHeight.
struct TPicZoom {
    bool Zoomed = false;
    int16_t ZoomWidth = 0;
    int16_t ZoomHeight = 0;
};

// The picture's sizes on the screen: as it was loaded (the window is placed
// for it) and as it is shown at zoom 1 (the last load or resize); the device
// bitmap Paint draws, while it draws it.
struct TPicView {
    int16_t LoadWidth = 0;
    int16_t LoadHeight = 0;
    int16_t ViewWidth = 0;
    int16_t ViewHeight = 0;
    HBITMAP PaintBitmap = 0;
};

// The picture: its library image (-1 while none is loaded), the file name
// shown as the title (on the heap), its size and depth as RefreshInfo last
// read them, and whether the window shows the clipboard.
struct TPicImage {
    int16_t ImgHandle = -1;
    char* FileName = nullptr;
    int16_t ImgWidth = 0;
    int16_t ImgHeight = 0;
    int16_t BitsPerPixel = 0;
    bool IsClipboardWindow = false;
};

// The window's state is kept in records, one per concern, so that each
// command file reads and writes only the records it works on; the script's
// `field` command answers every record field by its own name.
class TPicWindow : public TWindow {
public:
    TPicImage Image;
    TPicView View;
    TPicZoom Zoom;
    TPicMetrics Metrics;
    TPicXfer Xfer;
    TPicUndo Undo;
    TPicWallpaper Wallpaper;
    TPicPrint Print;
    TPicSelection Selection;
    TPicClipDrag ClipDrag;
    TPicOverlay Overlay;

    // Name: the file (at most 255 characters); the image is loaded here and
    // the window placed; the system window is made by MakeWindow.
    TPicWindow(TWindowsObject* AParent, const char* Name);
    ~TPicWindow() override;
    LPSTR GetClassName() override;
    void GetWindowClass(WNDCLASS& AWndClass) override;
    void SetupWindow() override;
    void Paint(HDC PaintDC, PAINTSTRUCT& PaintInfo) override;

    bool LoadPicture(const char* Name);
    void PlaceWindow();
    void FitWindowToImage();
    void GrowForMenuBar();
    void UpdateScrollRanges();
    void ResetZoom();
    void SaveUndo();
    // True while the window holds an image; commands do nothing otherwise.
    bool HasImage() const { return Image.ImgHandle >= 0; }
    void Repaint();
    void RefreshInfo();  // IMG_BITMAP_INFO into ImgWidth, ImgHeight, BitsPerPixel; the DIB block
    HGLOBAL DibBlock();
    void EnableItem(UINT id, bool on);

    void WMInitMenu(RTMessage Msg);
    void WMSize(RTMessage Msg);
    void WMSetFocus(RTMessage Msg);
    void CMZoomIn(RTMessage Msg);
    void CMZoomOut(RTMessage Msg);
    void CMExit(RTMessage Msg);
    // Image commands and undo (image_commands.cpp).
    void CMUndo(RTMessage Msg);
    void CMLighter(RTMessage Msg);
    void CMDarker(RTMessage Msg);
    void CMBayer2(RTMessage Msg);
    void CMDiffusion2(RTMessage Msg);
    void CMBayer16(RTMessage Msg);
    void CMDiffusion16(RTMessage Msg);
    void CM24To8(RTMessage Msg);
    void CMResize640(RTMessage Msg);
    void CMResize800(RTMessage Msg);
    void CMRotate(RTMessage Msg);
    void CMFlipH(RTMessage Msg);
    void CMFlipV(RTMessage Msg);
    // Brightness, contrast and the JPEG quality (adjust_dialog.cpp).
    void CMBrightness(RTMessage Msg);
    void CMContrast(RTMessage Msg);
    void CMJpegOptions(RTMessage Msg);
    bool AskSlider(const char* low_label, const char* high_label, const char* caption, int16_t low, int16_t high);
    // File information and custom resize (info_dialogs.cpp).
    void CMFileInfo(RTMessage Msg);
    void CMResizeCustom(RTMessage Msg);
    // Open, Save As, Copy To (file_commands.cpp).
    void CMOpen(RTMessage Msg);
    void CMSaveAs(RTMessage Msg);
    void CMCopyTo(RTMessage Msg);
    // The selection rectangle and the clipboard drag (selection.cpp).
    void WMLButtonDown(RTMessage Msg);
    void WMMouseMove(RTMessage Msg);
    void WMLButtonUp(RTMessage Msg);
    void WMLButtonDblClk(RTMessage Msg);
    void WMRButtonDown(RTMessage Msg);
    void WMRButtonUp(RTMessage Msg);
    void DrawSelectionFrame();
    void DrainMessages();
    void DrawClipPreview(HGLOBAL dib, HPALETTE palette, int16_t x, int16_t y, int16_t width, int16_t height);
    void DropReducedPicture();
    void ReducePictureForDrag();
    void ReduceClipForDrag();
    void EndRubberBand();
    void EndClipDrag();
    void AbandonClipDrag(const char* text, const char* caption, UINT style);
    void ReleaseCaptureUnlessBusy();
    // Ends a rubber band or a clipboard drag still in progress and releases
    // the drag's reductions; the destructor calls it.
    void ReleaseMouseState();
    // Clipboard commands (clipboard_commands.cpp).
    void CMCopy(RTMessage Msg);
    void CMPaste(RTMessage Msg);
    void PasteFiles();
    void CMOverlay(RTMessage Msg);
    void CMShowClip(RTMessage Msg);
    void OverlayClipping();
    // Wallpaper (wallpaper.cpp).
    void CMTiledWall(RTMessage Msg);
    void CMCentredWall(RTMessage Msg);
    void SetWallpaper(bool tiled);
    void DeleteWallpaperFile();
    bool ApplyWallpaper(const char* name);
    // Printing (printing.cpp).
    void CMPrint(RTMessage Msg);
    void CMPrintSetup(RTMessage Msg);
    DECLARE_RESPONSE_TABLE(TPicWindow);

private:
    void ZoomTo(double next_factor);
    void FixedResize(int16_t w, int16_t h);
    void Dither(int16_t (*op)(int16_t), int16_t bits);
};

// Answers the script's `field "TITLE" NAME` for picture windows.
bool pic_window_field(HWND hwnd, const char* name, std::string* value);

}  // namespace viewer
