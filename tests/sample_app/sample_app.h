// The tests' sample application: a window with a menu, scroll bars, an icon
// and message boxes, run headless by the window manager's tests and under
// the SDL2 host by the smoke test.
#pragma once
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
