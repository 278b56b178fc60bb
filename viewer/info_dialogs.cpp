// The file information and custom resize dialogs, and the number field the
// resize dialog checks its sizes with.
#include <cstdint>
#include <cstdio>
#include <string>

#include "imports.h"
#include "info_dialogs.h"
#include "pic_window.h"
#include "support.h"
#include "user_dialogs.h"
#include "viewer_ids.h"

namespace viewer {

namespace {

// An edit control that accepts only a number from MinValue to MaxValue; its
// transfer data is that number as an int32.
class TNumEdit : public TEdit {
public:
    int32_t MinValue;
    int32_t MaxValue;

    TNumEdit(TWindowsObject* AParent, int AnId, WORD Chars, int32_t AMin, int32_t AMax)
        : TEdit(AParent, AnId, WORD(Chars + 1)), MinValue(AMin), MaxValue(AMax) {}

    BOOL CanClose() override {
        int32_t v;
        if (Value(&v) && v >= MinValue && v <= MaxValue) return TRUE;
        char text[80];
        snprintf(text, sizeof text, "Number must be between %ld and %ld", long(MinValue), long(MaxValue));
        MessageBox(HWindow, text, "Data error", MB_OK | MB_ICONEXCLAMATION);
        SetSelection(0, 32767);
        SetFocus(HWindow);
        return FALSE;
    }

    WORD Transfer(void* DataPtr, WORD TransferFlag) override {
        auto* v = static_cast<int32_t*>(DataPtr);
        if (TransferFlag == TF_GETDATA && v) {
            if (!Value(v)) *v = 0;
        } else if (TransferFlag == TF_SETDATA && v) {
            SetText(std::to_string(*v).c_str());
        }
        return sizeof(int32_t);
    }

private:
    // The whole text is read, however long: a number with something after
    // it is refused even when a script or a paste put more there than the
    // field lets the user type.
    bool Value(int32_t* out) {
        std::string text(size_t(GetTextLen()) + 1, '\0');
        text.resize(size_t(GetText(text.data(), int(text.size()))));
        return parse_number(text, out);
    }
};

std::string unsigned_text(int16_t v) { return std::to_string(unsigned(uint16_t(v))); }

// Name, size, depth and number of palette entries of the image.
class TInfoDlg : public TDialog {
public:
    const char* FileName;
    int16_t Width, Height, Bits, PaletteEntries;

    TInfoDlg(TWindowsObject* AParent, LPCSTR AName, const char* AFileName, int16_t AWidth, int16_t AHeight,
             int16_t ABits, int16_t APaletteEntries)
        : TDialog(AParent, AName),
          FileName(AFileName),
          Width(AWidth),
          Height(AHeight),
          Bits(ABits),
          PaletteEntries(APaletteEntries) {}

    void SetupWindow() override {
        TDialog::SetupWindow();
        SetDlgItemText(HWindow, ID_INFO_NAME, FileName ? FileName : "");
        SetDlgItemText(HWindow, ID_INFO_WIDTH, unsigned_text(Width).c_str());
        SetDlgItemText(HWindow, ID_INFO_HEIGHT, unsigned_text(Height).c_str());
        SetDlgItemText(HWindow, ID_INFO_BITS, unsigned_text(Bits).c_str());
        SetDlgItemText(HWindow, ID_INFO_PALETTE, unsigned_text(PaletteEntries).c_str());
    }
};

// Asks for a new width and height; its two TNumEdit children are given by
// the caller.
class TResizeDlg : public TDialog {
public:
    const char* FileName;
    int16_t CurWidth, CurHeight;

    TResizeDlg(TWindowsObject* AParent, LPCSTR AName, const char* AFileName, int16_t AWidth, int16_t AHeight)
        : TDialog(AParent, AName), FileName(AFileName), CurWidth(AWidth), CurHeight(AHeight) {}

    void SetupWindow() override {
        TDialog::SetupWindow();
        SetDlgItemText(HWindow, ID_RS_NAME, FileName ? FileName : "");
        SetDlgItemText(HWindow, ID_RS_WIDTH, unsigned_text(CurWidth).c_str());
        SetDlgItemText(HWindow, ID_RS_HEIGHT, unsigned_text(CurHeight).c_str());
    }
};

int16_t palette_entries(int16_t bits) {
    switch (bits) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

}  // namespace

void TPicWindow::CMFileInfo(RTMessage) {
    if (!HasImage()) {
        MessageBox(HWindow, "No BMP is loaded!", "ERROR", MB_OK);
        return;
    }
    RefreshInfo();
    View.ViewWidth = Image.ImgWidth;
    View.ViewHeight = Image.ImgHeight;
    TApplication* app = GetApplication();
    if (!app) return;
    app->ExecDialog(new TInfoDlg(this, "InfoDlg", Image.FileName, View.ViewWidth, View.ViewHeight, Image.BitsPerPixel,
                                 palette_entries(Image.BitsPerPixel)));
}

void TPicWindow::CMResizeCustom(RTMessage) {
    if (!HasImage()) {
        MessageBox(HWindow, "No BMP is loaded!", "ERROR", MB_OK);
        return;
    }
    ResetZoom();
    Xfer.ResizeXfer = TResizeXfer{0, 0};
    TApplication* app = GetApplication();
    if (!app) return;
    auto* dlg = new TResizeDlg(this, "Resizedlg", Image.FileName, View.ViewWidth, View.ViewHeight);
    new TNumEdit(dlg, ID_RS_NEWWIDTH, 5, 0, 1280);
    new TNumEdit(dlg, ID_RS_NEWHEIGHT, 5, 0, 1060);
    dlg->TransferBuffer = &Xfer.ResizeXfer;
    // Closing the dialog without OK leaves the image, and the snapshot of the
    // change before, as they were.
    if (app->ExecDialog(dlg) != IDOK) return;
    int16_t w = Xfer.ResizeXfer.NewWidth > 0 ? int16_t(Xfer.ResizeXfer.NewWidth) : View.ViewWidth;
    int16_t h = Xfer.ResizeXfer.NewHeight > 0 ? int16_t(Xfer.ResizeXfer.NewHeight) : View.ViewHeight;
    busy(true);
    SaveUndo();
    lib().ResizeBitmap(Image.ImgHandle, w, h);
    View.ViewWidth = w;
    View.ViewHeight = h;
    FitWindowToImage();
    busy(false);
}

}  // namespace viewer
