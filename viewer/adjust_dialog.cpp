// Brightness, contrast and the JPEG quality, chosen with one slider dialog.
#include <cstdio>
#include <cstdlib>

#include "imports.h"
#include "kernel.h"
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

namespace {

// The slider dialog on the template "ScrolSet": a caption, a label under
// each end of the slider and the slider's value shown live between them. Its
// transfer buffer is a TScrollBarData (range and position).
class TScrolSetDlg : public TDlgWindow {
public:
    LPSTR LowLabel;
    LPSTR HighLabel;
    LPSTR CaptionText;
    TScrollBar* ScrollBar;

    TScrolSetDlg(TWindowsObject* AParent, LPCSTR ALowLabel, LPCSTR AHighLabel, LPCSTR ACaption)
        : TDlgWindow(AParent, "ScrolSet"),
          LowLabel(heap_string(ALowLabel)),
          HighLabel(heap_string(AHighLabel)),
          CaptionText(heap_string(ACaption)),
          ScrollBar(new TScrollBar(this, ID_SLIDER)) {}

    ~TScrolSetDlg() override { FreeTexts(); }

    // Scroll notifications of the slider (codes SB_LINEUP to SB_ENDSCROLL)
    // refresh the value shown; the slider object has already moved.
    void DefChildProc(RTMessage Msg) override {
        if ((Msg.Message == WM_HSCROLL || Msg.Message == WM_VSCROLL) && Msg.WParam <= SB_ENDSCROLL &&
            ScrollBar->HWindow && HWND(Msg.LP.Hi) == ScrollBar->HWindow)
            ShowValue();
        TDlgWindow::DefChildProc(Msg);
    }

    void SetupWindow() override {
        TDlgWindow::SetupWindow();
        SetWindowText(HWindow, CaptionText ? CaptionText : "");
        SetDlgItemText(HWindow, ID_LOWLABEL, LowLabel ? LowLabel : "");
        SetDlgItemText(HWindow, ID_HIGHLABEL, HighLabel ? HighLabel : "");
        FreeTexts();
        ShowValue();
    }

private:
    // Signed, so that the negative half of Brightness and Contrast reads as such.
    void ShowValue() {
        char text[8];
        snprintf(text, sizeof text, "%d", ScrollBar->GetPosition());
        SetDlgItemText(HWindow, ID_SLIDERVALUE, text);
    }

    void FreeTexts() {
        free(LowLabel);
        free(HighLabel);
        free(CaptionText);
        LowLabel = HighLabel = CaptionText = nullptr;
    }
};

}  // namespace

// Runs the slider dialog on Xfer.SliderXfer from `low` to `high`, starting at 0;
// true when the user pressed OK (Xfer.SliderXfer then holds the chosen position).
bool TPicWindow::AskSlider(const char* low_label, const char* high_label, const char* caption, int16_t low,
                           int16_t high) {
    auto* dlg = new TScrolSetDlg(this, low_label, high_label, caption);
    dlg->TransferBuffer = &Xfer.SliderXfer;
    Xfer.SliderXfer = TScrollBarData{low, high, 0};
    TApplication* app = GetApplication();
    if (!app) {
        delete dlg;
        return false;
    }
    return app->ExecDialog(dlg) == IDOK;
}

void TPicWindow::CMBrightness(RTMessage) {
    if (!HasImage()) return;
    if (!AskSlider("Darker", "Lighter", "Adjust Brightness", -128, 128)) return;
    int16_t v = Xfer.SliderXfer.Position;
    SaveUndo();
    lib().SetLut(Image.ImgHandle, 0, v);
    Repaint();
}

void TPicWindow::CMContrast(RTMessage) {
    if (!HasImage()) return;
    if (!AskSlider("Lower", "Higher", "Adjust Contrast", -128, 128)) return;
    int16_t v = Xfer.SliderXfer.Position;
    SaveUndo();
    lib().SetLut(Image.ImgHandle, v, 0);
    Repaint();
}

// The quality is a setting of the program, not of the image: it is asked
// for even in a window without an image.
void TPicWindow::CMJpegOptions(RTMessage) {
    if (!AskSlider("Low", "High", "Adjust JPEG Compression", 0, 100)) return;
    char text[8];
    snprintf(text, sizeof text, "%d", int(Xfer.SliderXfer.Position));
    WritePrivateProfileString("JPEG Options", "Compression", text, "VELMORAN.INI");
}

}  // namespace viewer
