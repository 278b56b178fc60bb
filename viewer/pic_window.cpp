/*
 * Runs a picture window from loading its file to freeing what it holds. The constructor loads the
 * image and works out the window's place before the window exists; SetupWindow then adjusts the
 * menu and height once there is a handle. Image holds the library's handle and the data last read
 * through DibBlock, View the size shown unzoomed, and Zoom the size shown while zoomed. Commands
 * change these records and end in UpdateScrollRanges or Repaint, and Paint draws from them. The
 * response table ties messages and menu commands to their handlers, and a table of named fields
 * lets scripts read a window's state.
 */
#include "pic_window.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "gdi.h"
#include "imports.h"
#include "kernel.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

// One value shared by the picture windows, used as the base for the next zoom step. What a window
// draws comes from its own ZoomWidth and ZoomHeight.
double ZoomFactor = 1.0;
// Sets how far the next window is shifted from the top left corner. PlaceWindow raises it, and the
// destructor lowers it, but not below 0.
int16_t CascadeCount = 0;

TPicWindow::TPicWindow(TWindowsObject* AParent, const char* Name) : TWindow(AParent, Name) {
    ZoomFactor = 1.0;
    Attr.Style |= WS_POPUP | WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL | WS_VISIBLE;
    AssignMenu("BitMenu");
    // Scrolls in steps of one pixel; the range of 200 by 200 is only a start value that
    // UpdateScrollRanges replaces.
    Scroller = new TScroller(this, 1, 1, 200, 200);
    Print.Printer = new TPrinter();
    // The window owns this copy and frees it with free. It must be set before LoadPicture, which
    // opens the file by it.
    Image.FileName = heap_string(Name);
    busy(true);
    HDC screen = GetDC(0);
    // The metrics come before the load because LoadPicture tests DisplayBits and PlaceWindow
    // computes with the others.
    Metrics.DisplayBits = int16_t(GetDeviceCaps(screen, BITSPIXEL));
    ReleaseDC(0, screen);
    Metrics.FrameWidth = int16_t(GetSystemMetrics(SM_CXFRAME));
    Metrics.CaptionFrameHeight = int16_t(GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME));
    Metrics.IconSpacingY = int16_t(GetSystemMetrics(SM_CYICONSPACING));
    Metrics.MenuHeight = int16_t(GetSystemMetrics(SM_CYMENU));
    // After a failed load the image handle stays negative, so HasImage guards the commands. The
    // message box has no owner, as this window has no handle yet.
    if (!LoadPicture(Name)) {
        busy(false);
        MessageBox(0, "Unable to load file..", Image.FileName, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    PlaceWindow();
    busy(false);
    // A name containing .TMP marks a picture taken from the clipboard. The file has been read by
    // now, so the name can be replaced by one fit for the user; SetupWindow later reads the flag
    // to grey the wallpaper items.
    if (strstr(Name, ".TMP")) {
        Image.IsClipboardWindow = true;
        free(Image.FileName);
        Image.FileName = heap_string("Untitled.bmp");
    }
    Xfer.SliderXfer = TScrollBarData{-128, 128, 0};
}

// Frees what the window owns. The wallpaper file is deleted while WallpaperName still exists, and
// the image handle is given back only if a picture was loaded.
TPicWindow::~TPicWindow() {
    ReleaseMouseState();
    if (CascadeCount > 0) --CascadeCount;
    if (Undo.UndoDib) GlobalFree(Undo.UndoDib);
    Undo.UndoDib = 0;
    if (Wallpaper.DeleteWallpaperOnClose && Wallpaper.WallpaperName) DeleteWallpaperFile();
    if (HasImage()) lib().DeleteBitmap(Image.ImgHandle);
    Image.ImgHandle = -1;
    delete Print.Printer;
    free(Image.FileName);
    free(Wallpaper.WallpaperName);
}

LPSTR TPicWindow::GetClassName() { return const_cast<LPSTR>("BitWindow"); }

void TPicWindow::GetWindowClass(WNDCLASS& wc) {
    TWindow::GetWindowClass(wc);
    // Without this class style Windows sends no WM_LBUTTONDBLCLK, and the double-click handler in
    // the response table would not run.
    wc.style |= CS_DBLCLKS;
    wc.hIcon = 0;
}

bool TPicWindow::LoadPicture(const char* Name) {
    Image.ImgHandle = lib().DecompressBitmap(Image.FileName);
    if (Image.ImgHandle < 0) return false;
    // On a 256-colour display a JPG is reduced to 8 bits at once. This comes before RefreshInfo so
    // that BitsPerPixel holds the reduced depth.
    if (Metrics.DisplayBits == 8 && strstr(Name, ".JPG")) lib().MediancutColor(Image.ImgHandle);
    RefreshInfo();
    // LoadWidth and LoadHeight keep the size as loaded, which PlaceWindow uses; the View size
    // follows later resizes and rotations.
    View.LoadWidth = View.ViewWidth = Zoom.ZoomWidth = Image.ImgWidth;
    View.LoadHeight = View.ViewHeight = Zoom.ZoomHeight = Image.ImgHeight;
    return true;
}

// Shifts each new window by one frame width and one caption height per window counted. With n = 2,
// a frame of 4, caption with frame 24, menu 20 and icon spacing 75 on a 1024x768 screen, a 640x480
// picture gets x = 8, y = 48, w = 648 and h = 480 + 20 + 24 + 4 = 528. A picture too wide gets the
// rest of the screen, 1024 - 8 = 1016; one too tall gets 768 - (48 + 75 + 24) = 621, which leaves
// the icon line free.
void TPicWindow::PlaceWindow() {
    int16_t n = CascadeCount;
    int16_t ws = int16_t(GetSystemMetrics(SM_CXSCREEN)), hs = int16_t(GetSystemMetrics(SM_CYSCREEN));
    int16_t x = int16_t(n * Metrics.FrameWidth), y = int16_t(n * Metrics.CaptionFrameHeight);
    int16_t w = int16_t(x + View.LoadWidth + n * Metrics.FrameWidth + Metrics.FrameWidth) < ws
                    ? int16_t(View.LoadWidth + 2 * Metrics.FrameWidth)
                    : int16_t(ws - x);
    int16_t h =
        int16_t(View.LoadHeight + y + Metrics.CaptionFrameHeight + Metrics.MenuHeight) <
                int16_t(hs - Metrics.IconSpacingY)
            ? int16_t(View.LoadHeight + Metrics.MenuHeight + Metrics.CaptionFrameHeight + GetSystemMetrics(SM_CYFRAME))
            : int16_t(hs - (y + Metrics.IconSpacingY + Metrics.CaptionFrameHeight));
    Attr.X = x;
    Attr.Y = y;
    Attr.W = w;
    Attr.H = h;
    CascadeCount = int16_t(n + 1);
}

void TPicWindow::SetupWindow() {
    TWindow::SetupWindow();
    if (Image.IsClipboardWindow) {
        EnableItem(CM_TILEDWALL, false);
        EnableItem(CM_CENTREDWALL, false);
        SetWindowText(HWindow, "Clipboard");
    }
    // These start grey: WMInitMenu enables the clipboard items when there is something to paste,
    // and SaveUndo enables undo.
    for (UINT id : {CM_PASTE, CM_SHOWCLIP, CM_UNDO, CM_OVERLAY}) EnableItem(id, false);
    GrowForMenuBar();
}

// A narrow window's menu bar wraps onto more lines than the one MenuHeight
// counts: the window grows by those lines, as far as the icon line allows,
// so that a picture that fits on the screen still shows whole.
void TPicWindow::GrowForMenuBar() {
    // With a MenuHeight of 20 and a bar wrapped to 39, extra is 19. A window already at the icon
    // line gets a grown height no larger than its own and is left alone.
    int extra = user::menu_bar_height(HWindow) - Metrics.MenuHeight;
    RECT wr;
    GetWindowRect(HWindow, &wr);
    int height = wr.bottom - wr.top;
    int grown = std::min(height + extra, GetSystemMetrics(SM_CYSCREEN) - Metrics.IconSpacingY - wr.top);
    if (extra > 0 && grown > height)
        MoveWindow(HWindow, wr.left, wr.top, int16_t(wr.right - wr.left), int16_t(grown), FALSE);
}

void TPicWindow::EnableItem(UINT id, bool on) {
    if (HMENU m = GetMenu(HWindow)) EnableMenuItem(m, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// Called only for the side effect of DibBlock, which refreshes the size and depth in Image.
void TPicWindow::RefreshInfo() { DibBlock(); }

// Returns the image's DIB block, or 0 without an image, while the library writes width, height and
// depth into Image. SaveUndo copies the block and CMLighter changes it in place; neither frees it.
HGLOBAL TPicWindow::DibBlock() {
    if (!HasImage()) return 0;
    return HGLOBAL(lib().BitmapInfo(Image.ImgHandle, &Image.ImgWidth, &Image.ImgHeight, &Image.BitsPerPixel));
}

void TPicWindow::Repaint() { InvalidateRect(HWindow, nullptr, TRUE); }

void TPicWindow::WMInitMenu(RTMessage Msg) {
    // The message also comes for other menus, such as the system menu; the items below belong to
    // the menu bar only.
    if (HMENU(Msg.WParam) == GetMenu(HWindow)) {
        if (OpenClipboard(HWindow)) {
            if (IsClipboardFormatAvailable(CF_DIB) || IsClipboardFormatAvailable(CF_BITMAP))
                for (UINT id : {CM_PASTE, CM_SHOWCLIP, CM_OVERLAY}) EnableItem(id, true);
            else if (IsClipboardFormatAvailable(CF_HDROP))
                EnableItem(CM_PASTE, true);  // files copied on the desktop open as dropped
            // The clipboard is shared by all programs, so it must be closed again whichever format
            // was found.
            CloseClipboard();
        } else {
            for (UINT id : {CM_PASTE, CM_SHOWCLIP, CM_OVERLAY}) EnableItem(id, false);
        }
        bool mono = Image.BitsPerPixel == 1;
        for (UINT id : {CM_CONTRAST, CM_DIFFUSION2, CM_BRIGHTNESS, CM_LIGHTER, CM_DARKER, CM_BAYER2})
            EnableItem(id, !mono);
        // An 8-bit image can go to 16 colours but not from 24 to 8; a 24-bit image can do both,
        // and a 4-bit one neither.
        EnableItem(CM_DIFFUSION16, Image.BitsPerPixel >= 8);
        EnableItem(CM_BAYER16, Image.BitsPerPixel >= 8);
        EnableItem(CM_24TO8, Image.BitsPerPixel >= 24);
    }
    DefWndProc(Msg);
}

void TPicWindow::WMSize(RTMessage Msg) {
    TWindow::WMSize(Msg);
    // A minimized window has no useful client area to measure, so the ranges stay until it is
    // restored.
    if (Msg.WParam != SIZE_MINIMIZED) UpdateScrollRanges();
}

void TPicWindow::WMSetFocus(RTMessage Msg) {
    // Paint sets the picture's palette again through BitmapPalette, which matters on a palette
    // display where another window may have changed the colours meanwhile.
    Repaint();
    DefWndProc(Msg);
}

// The scroll ranges cover the whole image: the bottom rows of a picture
// taller than the window must be reachable, so the menu bar's height is not
// taken off the image's height. Whether a bar is needed is judged on the
// client area the window has without its bars, so a window fitted to its
// image shows no bars at all (and a bar is kept only where the image does
// not fit, allowing for the room the other bar takes).
namespace {
bool g_updating_ranges = false;  // hiding or showing a bar sends WM_SIZE back here
}

void TPicWindow::UpdateScrollRanges() {
    // The nested WM_SIZE calls end here. Once the flag is set below, the function must reach the
    // line that clears it, or no picture window would update its ranges again.
    if (!HWindow || g_updating_ranges) return;
    g_updating_ranges = true;
    long ew = Zoom.Zoomed ? Zoom.ZoomWidth : View.ViewWidth;
    long eh = Zoom.Zoomed ? Zoom.ZoomHeight : View.ViewHeight;
    // Both bars are hidden first so that GetClientRect measures the area without them.
    ShowScrollBar(HWindow, SB_BOTH, FALSE);
    RECT c;
    GetClientRect(HWindow, &c);
    long cw = c.right - c.left, ch = c.bottom - c.top;
    bool need_h = ew > cw, need_v = eh > ch;
    // One bar can make the other necessary. With a 400x300 client area, bars of 16 and a 500x290
    // image, the width needs a bar, which leaves 284 rows for 290, so the height needs one too.
    // The visible area is then 384x284 and the ranges are 116 and 6.
    if (need_h && !need_v) need_v = eh > ch - GetSystemMetrics(SM_CYHSCROLL);
    if (need_v && !need_h) need_h = ew > cw - GetSystemMetrics(SM_CXVSCROLL);
    if (need_v) cw -= GetSystemMetrics(SM_CXVSCROLL);
    if (need_h) ch -= GetSystemMetrics(SM_CYHSCROLL);
    // An empty range leaves a bar hidden; a range shows it.
    if (Scroller) Scroller->SetRange(need_h ? ew - cw : 0, need_v ? eh - ch : 0);
    g_updating_ranges = false;
    // The zoom methods and FitWindowToImage count on this repaint and do none of their own.
    Repaint();
}

// The fitted height gives the client area the image's full height, as
// PlaceWindow does (caption, frames and the menu bar around it); a height
// that left out the menu bar would hide the image's bottom rows.
void TPicWindow::FitWindowToImage() {
    // Keeps the window's top left corner and takes the size from View, which callers must set
    // first. With the top at 48, an icon spacing of 75 and a screen height of 768, a picture 700
    // high gets 768 - (75 + 48) = 645, so the window ends at the icon line.
    int ws = GetSystemMetrics(SM_CXSCREEN), hs = GetSystemMetrics(SM_CYSCREEN);
    int cxframe = GetSystemMetrics(SM_CXFRAME), cyframe = GetSystemMetrics(SM_CYFRAME);
    int icony = GetSystemMetrics(SM_CYICONSPACING);
    RECT r;
    GetWindowRect(HWindow, &r);
    int16_t w = int16_t(r.left + View.ViewWidth + 2 * cxframe) > ws ? int16_t(ws - r.left)
                                                                    : int16_t(View.ViewWidth + 2 * cxframe);
    int16_t h = int16_t(r.top + View.ViewHeight + 2 * Metrics.CaptionFrameHeight) > int16_t(hs - icony)
                    ? int16_t(hs - (icony + r.top))
                    : int16_t(View.ViewHeight + Metrics.MenuHeight + Metrics.CaptionFrameHeight + cyframe);
    MoveWindow(HWindow, r.left, r.top, w, h, FALSE);
    // The order matters: the new width decides how the menu bar wraps, and the final height
    // decides which scroll bars are needed.
    GrowForMenuBar();
    UpdateScrollRanges();
}

void TPicWindow::Paint(HDC dc, PAINTSTRUCT&) {
    const LibImports& L = lib();
    // The reduced overlay picture takes the place of the image while this is set, and a negative
    // handle draws nothing.
    if (Overlay.ShowReduced) {
        if (Overlay.ReducedHandle < 0) return;
        L.BitmapPalette(Overlay.ReducedHandle, dc);
        L.DisplayBitmap(Overlay.ReducedHandle, dc, 0, 0, View.ViewWidth, View.ViewHeight);
        return;
    }
    if (!HasImage()) return;
    // Printing ignores the zoom and draws the image at its View size.
    if (Print.Printing) {
        L.BitmapPalette(Image.ImgHandle, dc);
        L.DisplayBitmap(Image.ImgHandle, dc, 0, 0, View.ViewWidth, View.ViewHeight);
    } else if (Zoom.Zoomed) {
        L.BitmapPalette(Image.ImgHandle, dc);
        L.DisplayBitmap(Image.ImgHandle, dc, 0, 0, Zoom.ZoomWidth, Zoom.ZoomHeight);
    } else {
        L.BitmapPalette(Image.ImgHandle, dc);
        // The unzoomed case draws through a device bitmap made for this one paint. It must be
        // deleted afterwards, since GDI objects are not freed with the device context.
        int16_t bm = L.DibToDdb(Image.ImgHandle, View.ViewWidth, View.ViewHeight);
        if (bm <= 0) return;
        View.PaintBitmap = HBITMAP(bm);
        L.DisplayDdb(View.PaintBitmap, dc, 0, 0);
        DeleteObject(View.PaintBitmap);
        View.PaintBitmap = 0;
    }
}

// Steps to `next_factor` and shows the image at that size; a size that is
// not positive or does not fit 16 bits leaves everything as it was.
void TPicWindow::ZoomTo(double next_factor) {
    // The factor applies to the View size and not to the size now shown, so rounding does not add
    // up over several steps: 640x480 at 1.2 gives 768x576.
    double w = std::trunc(View.ViewWidth * next_factor), h = std::trunc(View.ViewHeight * next_factor);
    // Written as a negated test so that a NaN is refused as well.
    if (!(w >= 1 && w <= 32767 && h >= 1 && h <= 32767)) return;
    ZoomFactor = next_factor;
    Zoom.ZoomWidth = int16_t(w);
    Zoom.ZoomHeight = int16_t(h);
    Zoom.Zoomed = true;
    UpdateScrollRanges();
}

// Zooming in from a reduced size first returns to full size: 0.7 goes to 1.0, then 1.2 and 1.4.
void TPicWindow::CMZoomIn(RTMessage) {
    if (!HasImage()) return;
    if (ZoomFactor < 1.0) {
        ZoomFactor = 1.0;
        Zoom.Zoomed = false;
        UpdateScrollRanges();
        return;
    }
    ZoomTo(ZoomFactor + 0.2);
}

// The mirror case, in smaller steps: 1.4 goes to 1.0, then 0.9 and 0.8, until ZoomTo refuses a
// side below one pixel.
void TPicWindow::CMZoomOut(RTMessage) {
    if (!HasImage()) return;
    if (ZoomFactor > 1.0) {
        ZoomFactor = 1.0;
        Zoom.Zoomed = false;
        UpdateScrollRanges();
        return;
    }
    ZoomTo(ZoomFactor - 0.1);
}

// Commands that change the image call this first, so that the result is shown at its View size.
void TPicWindow::ResetZoom() {
    if (!Zoom.Zoomed) return;
    ZoomFactor = 1.0;
    Zoom.Zoomed = false;
    UpdateScrollRanges();
}

void TPicWindow::CMExit(RTMessage) { ShutDownWindow(); }

// A handler runs only if it is listed here, including those defined in other files such as the
// image commands.
DEFINE_RESPONSE_TABLE(TPicWindow, TWindow)
EV_MESSAGE(WM_INITMENU, WMInitMenu), EV_MESSAGE(WM_SIZE, WMSize), EV_MESSAGE(WM_SETFOCUS, WMSetFocus),
    EV_COMMAND(CM_ZOOMIN, CMZoomIn), EV_COMMAND(CM_ZOOMOUT, CMZoomOut), EV_COMMAND(CM_EXIT, CMExit),
    EV_COMMAND(CM_UNDO, CMUndo), EV_COMMAND(CM_LIGHTER, CMLighter), EV_COMMAND(CM_DARKER, CMDarker),
    EV_COMMAND(CM_BAYER2, CMBayer2), EV_COMMAND(CM_DIFFUSION2, CMDiffusion2), EV_COMMAND(CM_BAYER16, CMBayer16),
    EV_COMMAND(CM_DIFFUSION16, CMDiffusion16), EV_COMMAND(CM_24TO8, CM24To8), EV_COMMAND(CM_RESIZE640, CMResize640),
    EV_COMMAND(CM_RESIZE800, CMResize800), EV_COMMAND(CM_ROTATE, CMRotate), EV_COMMAND(CM_FLIPH, CMFlipH),
    EV_COMMAND(CM_FLIPV, CMFlipV), EV_COMMAND(CM_BRIGHTNESS, CMBrightness), EV_COMMAND(CM_CONTRAST, CMContrast),
    EV_COMMAND(CM_JPEGOPTIONS, CMJpegOptions), EV_COMMAND(CM_FILEINFO, CMFileInfo),
    EV_COMMAND(CM_RESIZECUSTOM, CMResizeCustom), EV_COMMAND(CM_OPEN, CMOpen), EV_COMMAND(CM_SAVEAS, CMSaveAs),
    EV_COMMAND(CM_COPYTO, CMCopyTo), EV_MESSAGE(WM_LBUTTONDOWN, WMLButtonDown), EV_MESSAGE(WM_MOUSEMOVE, WMMouseMove),
    EV_MESSAGE(WM_LBUTTONUP, WMLButtonUp), EV_MESSAGE(WM_LBUTTONDBLCLK, WMLButtonDblClk),
    EV_MESSAGE(WM_RBUTTONDOWN, WMRButtonDown), EV_MESSAGE(WM_RBUTTONUP, WMRButtonUp), EV_COMMAND(CM_COPY, CMCopy),
    EV_COMMAND(CM_PASTE, CMPaste), EV_COMMAND(CM_OVERLAY, CMOverlay), EV_COMMAND(CM_SHOWCLIP, CMShowClip),
    EV_COMMAND(CM_TILEDWALL, CMTiledWall), EV_COMMAND(CM_CENTREDWALL, CMCentredWall), EV_COMMAND(CM_PRINT, CMPrint),
    EV_COMMAND(CM_PRINTSETUP, CMPrintSetup), END_RESPONSE_TABLE;

// ---- Fields by name, for scripts ----------------------------------------------------------------
namespace {

// Building a std::string from a null pointer is undefined, so an unset name reads as empty text.
std::string str(const char* s) { return s ? s : ""; }

using FieldFn = std::function<std::string(TPicWindow&)>;

const std::map<std::string, FieldFn>& field_table() {
// A field kept in one of the window's records answers to its own name.
#define NUM(r, f)                                                     \
    {                                                                 \
#f, [](TPicWindow & w) { return std::to_string(int(w.r.f)); } \
    }
#define FLAG(r, f)                                                        \
    {                                                                     \
#f, [](TPicWindow & w) { return std::string(w.r.f ? "1" : "0"); } \
    }
    // Built on the first call and then kept; the window is passed to each reader, so one table
    // serves all windows. The record's name is not part of the key, so field names must differ
    // across records: the map keeps only the first of two equal keys.
    static const std::map<std::string, FieldFn> t = {
        {"SliderXfer",
         [](TPicWindow& w) {
             // Gives low, high and position in one text, "-128,128,0" for a newly loaded picture.
             return std::to_string(w.Xfer.SliderXfer.LowValue) + "," + std::to_string(w.Xfer.SliderXfer.HighValue) +
                    "," + std::to_string(w.Xfer.SliderXfer.Position);
         }},
        {"ResizeXfer",
         [](TPicWindow& w) {
             return std::to_string(w.Xfer.ResizeXfer.NewWidth) + "," + std::to_string(w.Xfer.ResizeXfer.NewHeight);
         }},
        {"ResizeXfer.NewWidth", [](TPicWindow& w) { return std::to_string(w.Xfer.ResizeXfer.NewWidth); }},
        {"ResizeXfer.NewHeight", [](TPicWindow& w) { return std::to_string(w.Xfer.ResizeXfer.NewHeight); }},
        {"NewWidth", [](TPicWindow& w) { return std::to_string(w.Xfer.ResizeXfer.NewWidth); }},
        {"NewHeight", [](TPicWindow& w) { return std::to_string(w.Xfer.ResizeXfer.NewHeight); }},
        {"Printer", [](TPicWindow& w) { return std::string(w.Print.Printer ? "1" : "0"); }},
        FLAG(Wallpaper, DeleteWallpaperOnClose),
        FLAG(ClipDrag, DragDibOwned),
        FLAG(Selection, HasSelection),
        FLAG(Overlay, DropPosSet),
        FLAG(Zoom, Zoomed),
        FLAG(Selection, Selecting),
        FLAG(Image, IsClipboardWindow),
        FLAG(ClipDrag, DraggingClip),
        FLAG(ClipDrag, ClipReduced),
        FLAG(Print, Printing),
        FLAG(Overlay, ShowReduced),
        NUM(Image, ImgWidth),
        NUM(Image, ImgHeight),
        NUM(Image, BitsPerPixel),
        NUM(View, LoadHeight),
        NUM(View, LoadWidth),
        NUM(View, ViewHeight),
        NUM(View, ViewWidth),
        NUM(Metrics, CaptionFrameHeight),
        NUM(Metrics, FrameWidth),
        NUM(Metrics, IconSpacingY),
        NUM(Metrics, MenuHeight),
        {"FileName", [](TPicWindow& w) { return str(w.Image.FileName); }},
        {"WallpaperName", [](TPicWindow& w) { return str(w.Wallpaper.WallpaperName); }},
        NUM(ClipDrag, ClipDisplayHandle),
        NUM(Overlay, ReducedHandle),
        NUM(Overlay, DropX),
        NUM(Overlay, DropY),
        NUM(Zoom, ZoomWidth),
        NUM(Zoom, ZoomHeight),
        NUM(Selection, SelLeft),
        NUM(Selection, SelTop),
        NUM(Selection, SelRight),
        NUM(Selection, SelBottom),
        NUM(ClipDrag, ClipWidth),
        NUM(ClipDrag, ClipHeight),
        NUM(ClipDrag, ClipReducedDib),
        NUM(Overlay, ImageCopyDib),
        NUM(Undo, UndoDib),
        NUM(View, PaintBitmap),
        NUM(Image, ImgHandle),
        NUM(ClipDrag, ClipBitmapDib),
        NUM(ClipDrag, ClipData),
        NUM(ClipDrag, ClipPalette),
        NUM(Selection, RubberDC),
        NUM(Metrics, DisplayBits),
        NUM(Selection, SavedBrush),
        {"ZoomFactor",
         [](TPicWindow&) {
             char b[32];
             // Two decimals hide the small errors left by adding 0.2 or taking off 0.1, so a
             // factor of 1.2 reads "1.20".
             snprintf(b, sizeof b, "%.2f", ZoomFactor);
             return std::string(b);
         }},
        {"CascadeCount", [](TPicWindow&) { return std::to_string(CascadeCount); }},
    };
#undef NUM
#undef FLAG
    return t;
}

}  // namespace

// The host calls this for scripts, as main registers it. An unknown name, or a window that is not
// a picture window, gives false and leaves value untouched.
bool pic_window_field(HWND hwnd, const char* name, std::string* value) {
    auto* w = dynamic_cast<TPicWindow*>(static_cast<TWindowsObject*>(user::window_object(hwnd)));
    if (!w) return false;
    auto it = field_table().find(name);
    if (it == field_table().end()) return false;
    *value = it->second(*w);
    return true;
}

}  // namespace viewer
