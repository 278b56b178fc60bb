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
namespace gdi {
bool ps_image(DC&, double, double, double, double, int, int, bool, bool, const uint32_t*, uint8_t) { return false; }
bool ps_fill(DC&, const IRect&, uint32_t) { return false; }
bool ps_line(DC&, int32_t, int32_t, int32_t, int32_t, int, uint32_t) { return false; }
bool ps_text(DC&, int32_t, int32_t, const std::string&, int32_t, bool, uint32_t) { return false; }
}
