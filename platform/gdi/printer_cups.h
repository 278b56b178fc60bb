// The printers' link to the machine's print system (printer_cups.cpp).
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "gdi.h"

namespace gdi {

// Limits on what a queue may describe: the number of sheets listed, and a
// sheet's side in hundredths of a millimetre (2.5 m keeps a page in 300-dpi
// pixels inside the 16-bit device sizes).
constexpr size_t kMaxPapers = 64;
constexpr int kMaxPaperSide = 250000;

// True when this build has the binding and libcups could be loaded.
bool cups_available();
// The print system's queues ("NAME" or "NAME/INSTANCE"), asked once a run.
const std::vector<std::string>& cups_queues();
// The one of them the print system prints on by default, or "".
const std::string& cups_default_queue();
// A queue's sheets and its default one; false when the queue cannot be
// asked or lists none.
bool cups_queue_papers(const std::string& queue, std::vector<PrinterPaper>* papers, size_t* default_index);
// Hands a finished PostScript file to a queue, on the sheet `media` ("" for
// the queue's default): 1 when the queue took it, else SP_ERROR.
int16_t cups_print_file(const std::string& queue, const std::string& path, const std::string& title,
                        const std::string& media);

// The Windows paper of that size (within a millimetre), or null (printer.cpp).
const PrinterPaper* known_paper_of_size(int width, int length);

}  // namespace gdi
