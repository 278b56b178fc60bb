// The left-button selection rectangle and the right-button drag of the clipboard image.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::WMLButtonDown(RTMessage Msg) { DefWndProc(Msg); }
void TPicWindow::WMMouseMove(RTMessage Msg) { DefWndProc(Msg); }
void TPicWindow::WMLButtonUp(RTMessage Msg) { DefWndProc(Msg); }
void TPicWindow::WMLButtonDblClk(RTMessage Msg) { DefWndProc(Msg); }
void TPicWindow::WMRButtonDown(RTMessage Msg) { DefWndProc(Msg); }
void TPicWindow::WMRButtonUp(RTMessage Msg) { DefWndProc(Msg); }

}  // namespace viewer
