// Open, Save As and Copy To through the common file dialogs.
#include <algorithm>
#include <cmath>
#include <string>

#include "commdlg.h"
#include "imports.h"
#include "kernel.h"
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {
namespace {

const char kOpenFilter[] =
    "Image Files\0*.bmp;*.tif;*.gif;*.pcx;*.tga;*.pct;*.wpg;*.wmf;*.jpg;*.png;*.pnm;*.pbm;*.pgm;*.ppm\0";

// The save filters, in the order of the dialog's list; the string literal's
// own terminator ends the list with the empty text.
const char kSaveFilter[] =
    "BMP\0*.bmp\0TIFF\0*.tif\0GIF\0*.gif\0PCX\0*.pcx\0TGA\0*.tga\0WPG\0*.wpg\0WMF\0*.wmf\0"
    "MAC PICT\0*.pct\0JPEG\0*.jpg\0BMP COMPRESSED\0*.bmp\0TIF COMPRESSED\0*.tif\0"
    "TIF G3 FAX\0*.tif\0TIF G4 FAX\0*.tif\0PNG\0*.png\0PNM\0*.pnm;*.pbm;*.pgm;*.ppm\0";

// The library's save types the filters pass.
constexpr int16_t kByName = -1, kTiffG3 = 8, kTiffLzw = 9, kTiffG4 = 10, kBmpRle = 12, kPng = 16, kPnm = 17;

// What each save filter writes: the library's save type (-1: chosen by the
// name's extension) and the depths it turns away before anything is written.
struct SaveFilter {
    int16_t type;
    bool (*refuses)(int16_t bits);
    bool jpeg_quality;  // the stored JPEG quality is handed to the library first
};

bool refuses_none(int16_t) { return false; }
bool refuses_1_24(int16_t b) { return b == 1 || b == 24; }
bool refuses_1(int16_t b) { return b == 1; }
bool refuses_24(int16_t b) { return b == 24; }
bool refuses_all_but_1(int16_t b) { return b != 1; }

constexpr SaveFilter kSaveFilters[] = {
    {kByName, refuses_none, false},       // 1 BMP
    {kByName, refuses_none, false},       // 2 TIFF
    {kByName, refuses_1_24, false},       // 3 GIF
    {kByName, refuses_none, false},       // 4 PCX
    {kByName, refuses_1, false},          // 5 TGA
    {kByName, refuses_24, false},         // 6 WPG
    {kByName, refuses_none, false},       // 7 WMF
    {kByName, refuses_none, false},       // 8 MAC PICT
    {kByName, refuses_none, true},        // 9 JPEG
    {kBmpRle, refuses_24, false},         // 10 BMP COMPRESSED
    {kTiffLzw, refuses_none, false},      // 11 TIF COMPRESSED
    {kTiffG3, refuses_all_but_1, false},  // 12 TIF G3 FAX
    {kTiffG4, refuses_all_but_1, false},  // 13 TIF G4 FAX
    {kPng, refuses_none, false},          // 14 PNG
    {kPnm, refuses_none, false},          // 15 PNM (PBM, PGM or PPM as the picture needs)
};

const SaveFilter& save_filter(DWORD index) {
    if (index < 1 || index > std::size(kSaveFilters)) return kSaveFilters[0];
    return kSaveFilters[index - 1];
}

// Runs the open or save dialog. On OK: the file title (name and extension,
// no directory; the dialog has made the chosen directory the current one) and
// the filter index.
bool ask_file(HWND owner, bool save, DWORD flags, std::string* title, DWORD* index) {
    char file[256] = "";
    char file_title[256] = "";
    OPENFILENAME ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = save ? kSaveFilter : kOpenFilter;
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = file;
    ofn.nMaxFile = sizeof file;
    ofn.lpstrFileTitle = file_title;
    ofn.nMaxFileTitle = sizeof file_title;
    ofn.lpstrDefExt = "bmp";
    ofn.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST | flags;
    if (!(save ? GetSaveFileName(&ofn) : GetOpenFileName(&ofn))) return false;
    *title = file_title;
    *index = ofn.nFilterIndex;
    return true;
}

enum class SaveResult { Saved, Refused, Failed };

// Writes `image`, whose depth is `bits`, to `name` as the filter chosen asks.
SaveResult save_with_filter(int16_t image, int16_t bits, const char* name, DWORD index) {
    const SaveFilter& f = save_filter(index);
    if (f.refuses(bits)) return SaveResult::Refused;
    if (f.jpeg_quality)
        lib().SetCompQuality(int16_t(GetPrivateProfileInt("JPEG Options", "Compression", 50, "VELMORAN.INI")));
    return lib().SaveBitmap(image, name, f.type) < 0 ? SaveResult::Failed : SaveResult::Saved;
}

void refused_box(HWND owner) { MessageBox(owner, "Cannot Save File in this Format", "Error", MB_OK | MB_ICONSTOP); }
void failed_box(HWND owner) { MessageBox(owner, "Unable to Save File", "File I/O Error", MB_OK | MB_ICONSTOP); }

// Open's own window size for the new picture, kept as it has always been:
// its allowances are one frame width across and the caption-and-frame height
// down, smaller than those of a newly placed window, so the new picture is
// usually shown with scroll bars.
void open_window_size(int16_t load_w, int16_t load_h, int16_t caption_frame, int16_t* w, int16_t* h) {
    int16_t n = CascadeCount;
    int16_t ws = int16_t(GetSystemMetrics(SM_CXSCREEN)), hs = int16_t(GetSystemMetrics(SM_CYSCREEN));
    int16_t cxframe = int16_t(GetSystemMetrics(SM_CXFRAME)), icony = int16_t(GetSystemMetrics(SM_CYICONSPACING));
    *w = int16_t(cxframe * n + load_w) < ws ? int16_t(cxframe + load_w) : int16_t(ws - cxframe * n);
    *h = int16_t(n * caption_frame + load_h) < int16_t(hs - icony) ? int16_t(load_h + caption_frame)
                                                                   : int16_t(hs - (icony + n * caption_frame));
}

// One coordinate of the shown picture (client coordinate plus scroll
// position) in image pixels; a start edge rounds down and an end edge up,
// so every image pixel shown inside the outline is taken.
long shown_to_image(long shown_pos, long shown_size, long image_size, bool end_edge) {
    if (shown_size <= 0 || shown_size == image_size) return shown_pos;
    double p = double(shown_pos) * double(image_size) / double(shown_size);
    return long(end_edge ? std::ceil(p) : std::floor(p));
}

}  // namespace

void TPicWindow::CMOpen(RTMessage) {
    std::string title;
    DWORD index = 0;
    if (!ask_file(HWindow, false, 0, &title, &index)) return;
    char* name = heap_string(title.c_str());
    if (!name) return;
    busy(true);
    // The current image goes before the new file is tried, and with it the
    // reduced display copy a clipboard drag may have left shown.
    DropReducedPicture();
    if (HasImage()) lib().DeleteBitmap(Image.ImgHandle);
    Image.ImgHandle = -1;
    free(Image.FileName);
    Image.FileName = name;
    if (!LoadPicture(name)) {
        busy(false);
        Repaint();  // the window shows that it holds no picture any more
        MessageBox(HWindow, "Unable to load file..", Image.FileName, MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    int16_t w, h;
    open_window_size(View.LoadWidth, View.LoadHeight, Metrics.CaptionFrameHeight, &w, &h);
    RECT r;
    GetWindowRect(HWindow, &r);
    MoveWindow(HWindow, int16_t(r.left), int16_t(r.top), w, h, FALSE);
    Zoom.Zoomed = false;
    Selection.HasSelection = false;
    Overlay.DropPosSet = false;
    if (Selection.Selecting) {
        // A rubber band still being drawn gives its DC and the capture back.
        EndRubberBand();
        ReleaseCaptureUnlessBusy();
    }
    Selection.Selecting = false;
    UpdateScrollRanges();
    SetWindowText(HWindow, Image.FileName);
    busy(false);
}

void TPicWindow::CMSaveAs(RTMessage) {
    if (!HasImage()) return;
    std::string target;
    DWORD index = 0;
    if (!ask_file(HWindow, true, OFN_OVERWRITEPROMPT, &target, &index)) return;
    busy(true);
    // The refusals go by the depth the library holds, which is what the
    // writer is given.
    int16_t w = 0, h = 0, bits = Image.BitsPerPixel;
    lib().BitmapInfo(Image.ImgHandle, &w, &h, &bits);
    SaveResult r = save_with_filter(Image.ImgHandle, bits, target.c_str(), index);
    busy(false);
    if (r == SaveResult::Refused)
        refused_box(HWindow);
    else if (r == SaveResult::Failed)
        failed_box(HWindow);
}

// Writes the selection, or the whole image when there is none. The selection
// holds the two corners of the drag in client coordinates, in the order they
// were made; they are put in order and taken through the scroll position and
// the zoom to the image pixels they outline, so that what was selected on the
// screen is what is written.
void TPicWindow::CMCopyTo(RTMessage) {
    if (!HasImage()) return;
    std::string target;
    DWORD index = 0;
    if (!ask_file(HWindow, true, 0, &target, &index)) return;
    busy(true);
    HGLOBAL block = DibBlock();
    long left = 0, right = Image.ImgWidth, top = 0, bottom = Image.ImgHeight;
    if (Selection.HasSelection) {
        long sx = Scroller ? Scroller->XPos * Scroller->XUnit : 0;
        long sy = Scroller ? Scroller->YPos * Scroller->YUnit : 0;
        long shown_w = Zoom.Zoomed ? Zoom.ZoomWidth : View.ViewWidth,
             shown_h = Zoom.Zoomed ? Zoom.ZoomHeight : View.ViewHeight;
        left = shown_to_image(std::min(Selection.SelLeft, Selection.SelRight) + sx, shown_w, Image.ImgWidth, false);
        right = shown_to_image(std::max(Selection.SelLeft, Selection.SelRight) + sx, shown_w, Image.ImgWidth, true);
        top = shown_to_image(std::min(Selection.SelTop, Selection.SelBottom) + sy, shown_h, Image.ImgHeight, false);
        bottom = shown_to_image(std::max(Selection.SelTop, Selection.SelBottom) + sy, shown_h, Image.ImgHeight, true);
        // A click outlines nothing, whatever the zoom.
        if (Selection.SelLeft == Selection.SelRight) right = left;
        if (Selection.SelTop == Selection.SelBottom) bottom = top;
        // A drag that went past the picture takes what lies on it.
        left = std::clamp(left, 0L, long(Image.ImgWidth));
        right = std::clamp(right, 0L, long(Image.ImgWidth));
        top = std::clamp(top, 0L, long(Image.ImgHeight));
        bottom = std::clamp(bottom, 0L, long(Image.ImgHeight));
    }
    long width = right - left, height = bottom - top;
    // An empty selection (a click) outlines no pixel: no clip can be made.
    HGLOBAL clip = block && width > 0 && height > 0
                       ? lib().SaveClipDib(block, int16_t(left), int16_t(right), int16_t(top), int16_t(bottom))
                       : 0;
    int16_t clip_image = -1;
    long clip_w = 0, clip_h = 0;
    int16_t clip_bits = 0;
    if (clip) {
        const auto* hdr = GlobalSize(clip) >= sizeof(BITMAPINFOHEADER)
                              ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(clip))
                              : nullptr;
        if (hdr) {
            clip_w = hdr->biWidth;
            clip_h = std::labs(hdr->biHeight);
            clip_bits = int16_t(hdr->biBitCount);
            clip_image = lib().CreateHandle(hdr);
            GlobalUnlock(clip);
        }
        GlobalFree(clip);
    }
    // A 24-bit picture's clip is the whole picture; the crop rectangle then
    // limits the save to the selection. Other clips come cut already.
    bool usable = clip_image >= 0;
    if (usable && (clip_w != width || clip_h != height)) {
        if (clip_w == Image.ImgWidth && clip_h == Image.ImgHeight)
            lib().SetCropRect(clip_image, int16_t(left), int16_t(top), int16_t(width), int16_t(height));
        else
            usable = false;
    }
    if (!usable) {
        if (clip_image >= 0) lib().DeleteBitmap(clip_image);
        busy(false);
        failed_box(HWindow);
        return;
    }
    // The clip of a palette picture has the screen's depth: the refusals go by
    // the depth written, so that a writer never truncates a file it then
    // cannot fill.
    SaveResult r = save_with_filter(clip_image, clip_bits, target.c_str(), index);
    lib().DeleteBitmap(clip_image);
    busy(false);
    if (r == SaveResult::Refused)
        refused_box(HWindow);
    else if (r == SaveResult::Failed)
        failed_box(HWindow);
}

}  // namespace viewer
