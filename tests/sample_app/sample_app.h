// The tests' sample application: a window with a menu, scroll bars, an icon
// and message boxes, run headless by the window manager's tests and under
// the SDL2 host by the smoke test.
#pragma once
#include <string>

#include "owl.h"
#include "user.h"

int SampleWinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int16_t show);
void sample_resources();

// What the sample saw, for tests that run it in-process.
struct SampleCounts {
    int init_menu = 0;
    int paints = 0;
    int lbutton_down = 0;
    int lbutton_dblclk = 0;
    int drops = 0;
    int vscroll = 0;
    bool had_capture = false;
};
SampleCounts& sample_counts();

// What the Dialogs menu's dialogs hold between runs (reset at start-up).
struct SampleTransfer {
    char Name[32] = "Sample";
    TScrollBarData Level{0, 50, 10};
};
struct SampleSettings {
    std::string name = "Sample";
    int level = 5;         // the Controls dialog's scroll bar, 0 to 20
    int colour = 2;        // index into the list box's colours
    int size = 1;          // index into the combo box's sizes
    int filter_index = 1;  // the file dialogs' last filter
    SampleTransfer transfer;
    std::string last_print;  // the last printed page's file
};
SampleSettings& sample_settings();
