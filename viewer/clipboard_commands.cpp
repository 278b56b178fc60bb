// Copy, Paste, Overlay and Show Clipboard. Paste also opens files copied
// in the desktop's file manager, as a drop on the icon does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drop_window.h"
#include "gdi.h"
#include "imports.h"
#include "kernel.h"
#include "pic_window.h"
#include "shell.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

namespace {

// What the helpers below give when no image could be made.
constexpr int16_t kNoImage = -1;

// Whether a packed DIB already has the library's own form, which
// IMG_CREATE_HANDLE takes as it stands: a 40-byte header, no compression,
// 1, 4, 8 or 24 bits, bottom-up rows and a full colour table (or none).
bool library_form(const packed_dib::Layout& d) {
    if (d.header_size != packed_dib::kInfoHeader || d.compression != BI_RGB || d.top_down) return false;
    if (d.bits == 24) return d.table_entries == 0;
    return (d.bits == 1 || d.bits == 4 || d.bits == 8) && d.table_entries == (1u << d.bits);
}

// A new image from a packed DIB of the library's form: IMG_CREATE_HANDLE
// copies the block, which stays the caller's.
int16_t create_from_block(HGLOBAL block) {
    const void* p = block ? GlobalLock(block) : nullptr;
    if (!p) return kNoImage;
    const int16_t made = lib().CreateHandle(p);
    GlobalUnlock(block);
    return made;
}

// A new image from a packed DIB in any form other programs put on the
// clipboard (a 12-byte core header, a short colour table, RLE4 or RLE8,
// 16 or 32 bits, bit-field masks, top-down rows): the DIB is given a BMP
// file header and read by the library's BMP reader, which converts it to
// the library's form and checks every byte of it against the block.
int16_t convert_dib(const uint8_t* p, DWORD size, const packed_dib::Layout& d) {
    const uint64_t off_bits = 14 + d.bits_offset;
    if (off_bits > 14 + uint64_t(size)) return kNoImage;

    HGLOBAL file = GlobalAlloc(GMEM_MOVEABLE, DWORD(14 + uint64_t(size)));
    auto* f = static_cast<uint8_t*>(file ? GlobalLock(file) : nullptr);
    if (!f) {
        if (file) GlobalFree(file);
        return kNoImage;
    }
    const BITMAPFILEHEADER fh{0x4D42, DWORD(14 + size), 0, 0, DWORD(off_bits)};
    memcpy(f, &fh, 14);
    memcpy(f + 14, p, size);
    const int16_t made = lib().DecompressBitmapMem(f, 0);
    GlobalUnlock(file);
    GlobalFree(file);
    return made;
}

// A new image from a clipboard CF_DIB block, which is only read: a DIB of
// the library's form through a copy and IMG_CREATE_HANDLE, any other one
// through the conversion above.
int16_t image_from_clip_dib(HGLOBAL data) {
    const auto* p = static_cast<const uint8_t*>(data ? GlobalLock(data) : nullptr);
    if (!p) return kNoImage;
    const DWORD size = GlobalSize(data);
    packed_dib::Layout d;
    const bool known = packed_dib::parse_header(p, size, &d), direct = known && library_form(d);
    int16_t made = kNoImage;
    if (known && !direct) made = convert_dib(p, size, d);
    GlobalUnlock(data);
    if (direct) {
        HGLOBAL copy = lib().CopyClipHandle(data);
        if (!copy) return kNoImage;
        made = create_from_block(copy);
        GlobalFree(copy);
    }
    return made;
}

// The DIB block of a library image and its depth; 0 for no image.
HGLOBAL block_of(int16_t image, int16_t* bits = nullptr) {
    int16_t w, h, b = 0;
    const int16_t r = image >= 0 ? lib().BitmapInfo(image, &w, &h, &b) : kNoImage;
    if (bits) *bits = b;
    return r > 0 ? HGLOBAL(uint16_t(r)) : HGLOBAL(0);
}

// An 8-bit reduction of `block` (a copy of the picture's DIB) as a new
// image, or a negative code.
int16_t reduced_image(HGLOBAL block) {
    HGLOBAL copy = block ? lib().CopyClipHandle(block) : 0;
    if (!copy) return kNoImage;
    const int16_t made = create_from_block(copy);
    GlobalFree(copy);
    if (made >= 0) lib().MediancutColor(made);
    return made;
}

// The window's picture becomes `image`; the sizes follow it.
void replace_picture(TPicWindow& w, int16_t image) {
    lib().DeleteBitmap(w.Image.ImgHandle);
    w.Image.ImgHandle = image;
    w.RefreshInfo();
    w.View.LoadWidth = w.Image.ImgWidth;
    w.View.LoadHeight = w.Image.ImgHeight;
    w.View.ViewWidth = w.View.LoadWidth;
    w.View.ViewHeight = w.View.LoadHeight;
    w.Zoom.ZoomWidth = w.View.ViewWidth;
    w.Zoom.ZoomHeight = w.View.ViewHeight;
}

// The selection in picture pixels: ordered (a drag may go up or left),
// moved by the scroll positions, scaled back from a zoomed view and cut to
// the picture. False when nothing of the picture is selected.
bool selection_in_picture(const TPicWindow& w, int16_t& left, int16_t& right, int16_t& top, int16_t& bottom) {
    const long sx = GetScrollPos(w.HWindow, SB_HORZ), sy = GetScrollPos(w.HWindow, SB_VERT);
    long l = std::min(w.Selection.SelLeft, w.Selection.SelRight) + sx,
         r = std::max(w.Selection.SelLeft, w.Selection.SelRight) + sx;
    long t = std::min(w.Selection.SelTop, w.Selection.SelBottom) + sy,
         b = std::max(w.Selection.SelTop, w.Selection.SelBottom) + sy;
    if (w.Zoom.Zoomed && w.Zoom.ZoomWidth > 0 && w.Zoom.ZoomHeight > 0) {
        l = l * w.View.ViewWidth / w.Zoom.ZoomWidth;
        r = (r * w.View.ViewWidth + w.Zoom.ZoomWidth - 1) / w.Zoom.ZoomWidth;
        t = t * w.View.ViewHeight / w.Zoom.ZoomHeight;
        b = (b * w.View.ViewHeight + w.Zoom.ZoomHeight - 1) / w.Zoom.ZoomHeight;
    }
    l = std::clamp<long>(l, 0, w.Image.ImgWidth);
    r = std::clamp<long>(r, 0, w.Image.ImgWidth);
    t = std::clamp<long>(t, 0, w.Image.ImgHeight);
    b = std::clamp<long>(b, 0, w.Image.ImgHeight);
    if (r <= l || b <= t) return false;
    left = int16_t(l);
    right = int16_t(r);
    top = int16_t(t);
    bottom = int16_t(b);
    return true;
}

}  // namespace

void TPicWindow::CMCopy(RTMessage) {
    if (!HasImage() || !OpenClipboard(HWindow)) return;
    busy(true);
    // A true-colour picture goes to a 256-colour screen's clipboard as its
    // own 8-bit reduction, so other programs can show it through a palette;
    // the picture itself stays 24-bit.
    int16_t source = Image.ImgHandle, temp = -1;
    if (Metrics.DisplayBits == 8 && Image.BitsPerPixel == 24) {
        temp = reduced_image(DibBlock());
        if (temp >= 0) source = temp;
    }
    int16_t left = 0, right = View.ViewWidth, top = 0, bottom = View.ViewHeight;
    if (Selection.HasSelection) {
        // A selection that covers no pixel of the picture (a click) copies
        // the whole picture rather than nothing.
        int16_t l, r, t, b;
        if (selection_in_picture(*this, l, r, t, b)) {
            left = l;
            right = r;
            top = t;
            bottom = b;
        }
        Selection.HasSelection = false;
        InvalidateRect(HWindow, nullptr, FALSE);  // removes the outline
    }
    lib().CopyClip(HWindow, source, left, right, top, bottom);
    if (temp >= 0) lib().DeleteBitmap(temp);
    busy(false);
    CloseClipboard();
}

void TPicWindow::CMPaste(RTMessage) {
    if (!OpenClipboard(HWindow)) {
        MessageBox(0, "Error", "Unable to open clipboard", MB_OK);
        return;
    }
    int16_t made = -1;
    if (IsClipboardFormatAvailable(CF_DIB)) {
        if (HGLOBAL data = HGLOBAL(GetClipboardData(CF_DIB))) made = image_from_clip_dib(data);
    } else if (!IsClipboardFormatAvailable(CF_BITMAP) && IsClipboardFormatAvailable(CF_HDROP)) {
        PasteFiles();
        return;
    } else if (IsClipboardFormatAvailable(CF_BITMAP)) {
        if (HBITMAP bitmap = HBITMAP(GetClipboardData(CF_BITMAP))) {
            HPALETTE palette = IsClipboardFormatAvailable(CF_PALETTE) ? HPALETTE(GetClipboardData(CF_PALETTE)) : 0;
            if (HGLOBAL dib = lib().CopyClipBmp(bitmap, palette)) {
                made = create_from_block(dib);
                GlobalFree(dib);
            }
        }
    }
    CloseClipboard();
    if (made < 0) {
        MessageBox(0, "Error", "Unable to create clipboard DIB", MB_OK);
        return;
    }
    if (!HasImage()) {
        lib().DeleteBitmap(made);
        return;
    }
    replace_picture(*this, made);
    free(Image.FileName);
    Image.FileName = heap_string("Untitled.bmp");
    SetWindowText(HWindow, "Clipboard Bitmap");
    FitWindowToImage();
}

// Files copied in the desktop's file manager open as if dropped on the
// program's icon. Called with the clipboard open; closes it.
void TPicWindow::PasteFiles() {
    std::vector<std::string> names;
    if (HDROP files = HDROP(GetClipboardData(CF_HDROP))) {
        UINT count = DragQueryFile(files, 0xFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            char name[256] = {0};
            DragQueryFile(files, i, name, sizeof name);
            names.push_back(name);
        }
    }
    CloseClipboard();
    auto* drop = dynamic_cast<TDropWindow*>(GetApplication()->MainWindow);
    if (names.empty() || !drop) {
        MessageBox(0, "Error", "Unable to create clipboard DIB", MB_OK);
        return;
    }
    for (const std::string& name : names) drop->OpenPicture(name.c_str());
}

void TPicWindow::CMOverlay(RTMessage) { OverlayClipping(); }

void TPicWindow::CMShowClip(RTMessage) {
    busy(true);
    // A new empty file of a unique name, made by the system in the
    // temporary directory; removed again on every path.
    char name[OFS_MAXPATHNAME] = {};
    const bool named = GetTempFileName(0, "WR", 0, name) != 0;
    if (!named || lib().SaveClipboard(name, HWindow) < 0) {
        MessageBox(HWindow, "Unable to paste bitmap", "ERROR", MB_ICONHAND);
        OFSTRUCT of;
        if (named) OpenFile(name, &of, OF_DELETE);
        busy(false);
        return;
    }
    // The new window loads the file while it is constructed; a name holding
    // ".TMP" makes it a clipboard window ("Clipboard", "Untitled.bmp"). It is
    // owned by this window, so it stays in front of it and closes with it.
    auto* shown = new TPicWindow(this, name);
    if (shown->HasImage()) {
        GetApplication()->MakeWindow(shown);
    } else {
        // Its constructor has told the user the picture could not be read;
        // an empty window named after a removed temporary file is not made.
        // It took no cascade step, so the count is kept as it was.
        const int16_t cascade = CascadeCount;
        delete shown;
        CascadeCount = cascade;
    }
    OFSTRUCT of;
    OpenFile(name, &of, OF_DELETE);
    busy(false);
}

void TPicWindow::OverlayClipping() {
    if (!HasImage()) return;
    busy(true);
    if (Overlay.ShowReduced) {
        if (Overlay.ReducedHandle >= 0) lib().DeleteBitmap(Overlay.ReducedHandle);
        Overlay.ReducedHandle = -1;
        if (Overlay.ImageCopyDib) GlobalFree(Overlay.ImageCopyDib);
        Overlay.ImageCopyDib = 0;
        Overlay.ShowReduced = false;
    }
    if (!OpenClipboard(HWindow)) {
        MessageBox(HWindow, "Clipboard not available", "System Error", MB_ICONHAND);
        busy(false);
        return;
    }
    // Opens a merge of the clipboard's data, false (the command ended) when
    // it has none; x, y is the picture pixel the overlay's top-left corner
    // goes on.
    auto begin_merge = [&](bool have_data, int16_t& x, int16_t& y) {
        if (!have_data) {
            CloseClipboard();
            busy(false);
            return false;
        }
        ResetZoom();
        if (!Overlay.DropPosSet) Overlay.DropX = Overlay.DropY = 0;
        x = int16_t(Overlay.DropX + GetScrollPos(HWindow, SB_HORZ));
        y = int16_t(Overlay.DropY + GetScrollPos(HWindow, SB_VERT));
        SaveUndo();
        return true;
    };
    // The merged DIB becomes the picture; false leaves the picture as it was.
    auto take_result = [&](int16_t result) {
        if (result == 0 || result == -1) return false;
        HGLOBAL merged = HGLOBAL(uint16_t(result));
        const int16_t made = create_from_block(merged);
        GlobalFree(merged);
        if (made < 0) return false;
        replace_picture(*this, made);
        Repaint();
        return true;
    };

    if (IsClipboardFormatAvailable(CF_DIB)) {
        HGLOBAL data = HGLOBAL(GetClipboardData(CF_DIB));
        int16_t x, y;
        if (!begin_merge(data != 0, x, y)) return;
        if (Metrics.DisplayBits == 8) {
            if (Image.BitsPerPixel == 24) lib().MediancutColor(Image.ImgHandle);
            Image.BitsPerPixel = 8;
        }
        // The overlay: the clipboard's DIB, converted to the library's form
        // when it has another, and on a 256-colour screen reduced to 8 bits
        // when it has more.
        HGLOBAL copy = 0, overlay = 0;
        int16_t temp = -1;
        packed_dib::Layout layout;
        const bool direct = block_dib(data, &layout, false) && library_form(layout);
        if (direct) {
            copy = lib().CopyClipHandle(data);
            overlay = copy;
            if (copy && Metrics.DisplayBits == 8 && dib_bits(copy) == 24) {
                temp = create_from_block(copy);
                if (temp >= 0) lib().MediancutColor(temp);
            }
        } else {
            temp = image_from_clip_dib(data);
            int16_t bits = 0;
            block_of(temp, &bits);
            if (temp >= 0 && Metrics.DisplayBits == 8 && bits == 24) lib().MediancutColor(temp);
        }
        if (temp >= 0) overlay = block_of(temp);
        int16_t result = 0;
        if (overlay) result = lib().MergeDibs(HWindow, DibBlock(), overlay, x, y);
        if (temp >= 0) lib().DeleteBitmap(temp);
        if (copy) GlobalFree(copy);
        if (take_result(result)) Overlay.DropPosSet = false;
        CloseClipboard();
    } else if (IsClipboardFormatAvailable(CF_BITMAP)) {
        HBITMAP bitmap = HBITMAP(GetClipboardData(CF_BITMAP));
        int16_t x, y;
        if (!begin_merge(bitmap != 0, x, y)) return;
        HPALETTE palette = IsClipboardFormatAvailable(CF_PALETTE) ? HPALETTE(GetClipboardData(CF_PALETTE)) : 0;
        const int16_t temp = lib().CreateHandleDdb(bitmap, palette);
        if (temp < 0) {
            CloseClipboard();
            busy(false);
            return;
        }
        HGLOBAL overlay = block_of(temp);
        const int16_t result = lib().MergeDibs(HWindow, DibBlock(), overlay, x, y);
        lib().DeleteBitmap(temp);
        take_result(result);  // the recorded position stays for the next overlay
        CloseClipboard();
    } else {
        MessageBox(HWindow, "Clipboard data not in DIB format", "Error", MB_ICONHAND);
        CloseClipboard();
    }
    busy(false);
}

}  // namespace viewer
