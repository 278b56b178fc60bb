// Open, Save As and Copy To through the common file dialogs.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::CMOpen(RTMessage) {}
void TPicWindow::CMSaveAs(RTMessage) {}
void TPicWindow::CMCopyTo(RTMessage) {}

}  // namespace viewer
