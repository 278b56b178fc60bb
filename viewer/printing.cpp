// Printing the picture through the window's own printer: the class library
// runs the job and has the window paint itself on the printer's context,
// its client area mapped onto the page.
#include "pic_window.h"
#include "support.h"
#include "viewer_ids.h"

namespace viewer {

// One page, named after the picture's file. While the job runs Paint takes
// its printing branch: the picture's DIB at its own size, never a device
// bitmap of the screen.
void TPicWindow::CMPrint(RTMessage) {
    if (!Print.Printer) return;
    Print.Printing = true;
    {
        TWindowPrintout printout(Image.FileName ? Image.FileName : "", this);
        Print.Printer->Print(this, &printout);
    }
    Print.Printing = false;
}

// The printer and its settings chosen here serve this window alone.
void TPicWindow::CMPrintSetup(RTMessage) {
    if (Print.Printer) Print.Printer->Setup(this);
}

}  // namespace viewer
