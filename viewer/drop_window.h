// The application object and its main window: the minimized drop-target
// icon that opens every dropped or named image file in a picture window.
#pragma once
#include "owl.h"

namespace viewer {

// The application's name: title, window class and icon of the drop target,
// and the class the single-instance test looks for.
inline constexpr const char* kAppName = "Velmoraner";

class TDropWindow : public TWindow {
public:
    TDropWindow();
    ~TDropWindow() override;
    LPSTR GetClassName() override;
    void GetWindowClass(WNDCLASS& AWndClass) override;
    void SetupWindow() override;
    // Opens Name (at most 255 characters) in a new picture window when its
    // extension is one the viewer reads, else says which extension it was.
    virtual void OpenPicture(const char* Name);

    void WMQueryOpen(RTMessage Msg);
    void WMDropFiles(RTMessage Msg);
    void WMSysCommand(RTMessage Msg);
    DECLARE_RESPONSE_TABLE(TDropWindow);

private:
    void ShowHelp();
};

class TViewerApp : public TApplication {
public:
    using TApplication::TApplication;
    void InitMainWindow() override;
};

// Splits Name into directory, base name and extension (at most 67, 8 and 4
// characters), rebuilds it in upper case and gives the upper-case extension.
void rebuild_name(const char* Name, char* rebuilt, size_t rebuilt_size, char* ext, size_t ext_size);

}  // namespace viewer
