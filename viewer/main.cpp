// The program entry of velmrn2s: refuses Windows 3.0, keeps to one running
// instance (a second start hands its files to it), and runs the application
// with its icon minimized.
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
        // Files named to a second start open in the running viewer, as if
        // dropped on its icon ("Open with" from a file manager).
        if (!host::arguments().empty() && user::open_in_running_instance(host::arguments())) return 0;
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

const char kUsage[] =
    "Usage: velmrn2s [--screen WxHxBITS] [--scale N] [FILE...]\n"
    "       velmrn2s --headless [--screen WxHxBITS] --script SCRIPT [FILE...]\n"
    "\n"
    "Shows a Windows 3.1 desktop with the viewer's icon and opens each FILE (BMP, GIF, TIF,\n"
    "PCX, WMF, TGA, WPG, JPG, PCT) in a picture window of its own. Drop more files on the\n"
    "icon from the file manager; the icon's system menu closes all windows.\n"
    "\n"
    "  --screen WxHxBITS  size and depth of the desktop (bits 1, 4, 8, 16 or 24),\n"
    "                     e.g. --screen 1024x768x8 for a 256-colour display\n"
    "  --scale N          host window pixels per desktop pixel (default: as large as fits)\n"
    "  --headless         no host window: the desktop lives in memory, driven by --script\n"
    "  --script SCRIPT    commands to run (drop, menu, key, clientshot, field, ...); the\n"
    "                     log goes to standard output\n"
    "  --help             this text\n";

// Checks the options before the host starts: a misspelt option must not be
// taken for a file name. Returns -1 to go on, else the exit code.
int check_options(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--help") == 0 || strcmp(a, "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
        if (strcmp(a, "--headless") == 0) continue;
        if (strcmp(a, "--screen") == 0 || strcmp(a, "--script") == 0 || strcmp(a, "--scale") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "velmrn2s: %s needs a value\nTry 'velmrn2s --help'.\n", a);
                return 2;
            }
            if (strcmp(a, "--scale") == 0) {
                char* end = nullptr;
                long n = strtol(argv[i + 1], &end, 10);
                if (*argv[i + 1] == 0 || *end || n < 1 || n > 16) {
                    fprintf(stderr, "velmrn2s: bad scale %s (a whole number from 1 to 16)\n", argv[i + 1]);
                    return 2;
                }
            }
            ++i;
            continue;
        }
        if (a[0] == '-' && a[1] != 0) {
            fprintf(stderr, "velmrn2s: unknown option %s\nTry 'velmrn2s --help'.\n", a);
            return 2;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (int code = check_options(argc, argv); code >= 0) return code;
    return host::main(argc, argv, "velmrn2s", ViewerWinMain);
}
