// The program entry of velmrn2s: refuses Windows 3.0, keeps to one running
// instance, and runs the application with its icon minimized.
#include "drop_window.h"
#include "host.h"
#include "imports.h"
#include "pic_window.h"

void viewer_resources();

namespace {

int ViewerWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int16_t) {
    using namespace viewer;
    viewer_resources();
    DWORD version = GetVersion();
    if ((version & 0xFF) == 3 && ((version >> 8) & 0xFF) == 0) {
        MessageBox(0, "This program requires Windows 3.1 or higher", "ERROR", MB_OK | MB_ICONSTOP);
        return 0;
    }
    if (previous) {
        if (HWND running = FindWindow(kAppName, nullptr)) {
            MessageBox(0, "    Only one instance of \r\nVelmoran can run at any time", "Velmoran Already Open", MB_OK);
            BringWindowToTop(running);
        }
        return 0;
    }
    if (!load_imports()) {
        MessageBox(0, "Unable to load the imaging library VELMRN", "ERROR", MB_OK | MB_ICONSTOP);
        return 0;
    }
    host::set_field_provider(pic_window_field);
    TViewerApp app(kAppName, instance, previous, command_line, SW_MINIMIZE);
    app.Run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return host::main(argc, argv, "velmrn2s", ViewerWinMain); }
