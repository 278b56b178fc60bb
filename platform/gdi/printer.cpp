// Printer drivers (filled in below).
#include "gdi_internal.h"

namespace gdi {
struct Printer {
    int dummy = 0;
};
bool printer_driver_known(const char*) { return false; }
PrinterPtr make_printer(const char*, const char*, const char*, const void*) { return nullptr; }
void PrinterDeleter::operator()(Printer* p) const { delete p; }
int16_t printer_caps(const Printer&, int16_t) { return 0; }
int16_t printer_escape(DC&, int16_t, int16_t, const void*, void*) { return SP_ERROR; }
Surface* printer_surface(const Printer&) { return nullptr; }
bool printer_is_postscript(const Printer&) { return false; }
}  // namespace gdi
