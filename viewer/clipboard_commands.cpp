// Copy, Paste, Overlay and Show Clipboard.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::CMCopy(RTMessage) {}
void TPicWindow::CMPaste(RTMessage) {}
void TPicWindow::CMOverlay(RTMessage) {}
void TPicWindow::CMShowClip(RTMessage) {}
void TPicWindow::OverlayClipping() {}

}  // namespace viewer
