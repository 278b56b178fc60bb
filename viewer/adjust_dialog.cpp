// Brightness, contrast and the JPEG quality, chosen with one slider dialog.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

void TPicWindow::CMBrightness(RTMessage) {}
void TPicWindow::CMContrast(RTMessage) {}
void TPicWindow::CMJpegOptions(RTMessage) {}

}  // namespace viewer
