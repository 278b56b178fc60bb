// The file information and custom resize dialogs.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::CMFileInfo(RTMessage) {}
void TPicWindow::CMResizeCustom(RTMessage) {}

}  // namespace viewer
