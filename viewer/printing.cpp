// Printing the picture through the window's own printer.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::CMPrint(RTMessage) {}
void TPicWindow::CMPrintSetup(RTMessage) {}

}  // namespace viewer
