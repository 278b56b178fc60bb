// Internal model of GDI: one object table with a type tag per entry, surfaces
// with per-depth pixel primitives, devices and device contexts.
#pragma once
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "gdi.h"

namespace gdi {

// ---- Pixels -----------------------------------------------------------------
// Pixel values: index for 1/4/8 bits, 5-5-5 for 16 bits, 0x00RRGGBB for 24
// and 32 bits (the byte order of RGBQUAD in memory).
struct PixelOps {
    int bits;
    uint32_t mask;
    void (*read)(const uint8_t* row, int x, int n, uint32_t* out);
    void (*write)(uint8_t* row, int x, int n, const uint32_t* in);
    void (*fill)(uint8_t* row, int x, int n, uint32_t v);
};
const PixelOps* pixel_ops(int bits);  // null for an unsupported depth
bool supported_depth(int bits);

inline uint32_t rgb_of(BYTE r, BYTE g, BYTE b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | b; }
inline BYTE red_of(uint32_t v) { return BYTE(v >> 16); }
inline BYTE green_of(uint32_t v) { return BYTE(v >> 8); }
inline BYTE blue_of(uint32_t v) { return BYTE(v); }
inline uint32_t colorref_to_rgb(COLORREF c) { return rgb_of(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF rgb_to_colorref(uint32_t v) { return RGB(red_of(v), green_of(v), blue_of(v)); }
inline uint32_t rgb_to_555(uint32_t v) {
    return ((uint32_t(red_of(v)) >> 3) << 10) | ((uint32_t(green_of(v)) >> 3) << 5) | (blue_of(v) >> 3);
}
inline uint32_t expand_555(uint32_t p) {
    uint32_t r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    return rgb_of(BYTE((r << 3) | (r >> 2)), BYTE((g << 3) | (g >> 2)), BYTE((b << 3) | (b >> 2)));
}
inline int color_distance(uint32_t a, uint32_t b) {
    int dr = int(red_of(a)) - red_of(b), dg = int(green_of(a)) - green_of(b), db = int(blue_of(a)) - blue_of(b);
    return dr * dr * 3 + dg * dg * 4 + db * db * 2;
}

// a / b rounded toward minus infinity (b may be negative, never 0): where a
// stretch's edge falls among whole pixels.
inline int64_t floor_div(int64_t a, int64_t b) {
    if (b < 0) {
        a = -a;
        b = -b;
    }
    int64_t q = a / b;
    if ((a % b) != 0 && a < 0) --q;
    return q;
}

// ---- Surfaces -------------------------------------------------------------------
// A rectangle of pixels, top-down rows. The storage is a global memory block
// so the memory limit covers bitmaps too.
struct Surface {
    int width = 0, height = 0, bits = 0, stride = 0;
    uint8_t* pixels = nullptr;
    HGLOBAL mem = 0;
    const PixelOps* ops = nullptr;

    Surface() = default;
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;
    ~Surface();
    bool allocate(int w, int h, int depth, bool zero = true);
    uint8_t* row(int y) const { return pixels + size_t(y) * size_t(stride); }
    SurfaceView view() const { return {width, height, bits, stride, pixels}; }
};

// Colour of a pixel value of a surface of the given depth.
uint32_t pixel_rgb(int bits, uint32_t v);
// Colour table of indexed depths: 2 entries (black, white), the 16 VGA
// colours, or the system palette's 256 entries as they are now.
const uint32_t* depth_colors(int bits);

// The 16 VGA colours in the order of the 4-bit display.
extern const uint32_t kVgaColors[16];

// ---- Screen (dc.cpp) ----------------------------------------------------------------
struct IRect;
Surface& screen();
int screen_bits();
// Records that pixels of r (surface coordinates) of s changed, for hosts
// that redraw only what changed on the screen.
void mark_dirty(const Surface* s, const IRect& r);

// ---- System palette (palette.cpp) ---------------------------------------------------
constexpr int kSysPalSize = 256;
constexpr int kStaticLow = 10;     // entries 0..9 and 246..255 are the static colours
const uint32_t* system_palette();  // 256 colours
uint32_t system_palette_serial_value();
void system_palette_reset();  // the start-up state (statics, free entries)
// A colour table of 256 entries for 8-bit output when no palette says more:
// the static colours around a 6x6x6 cube and gray ramp.
const uint32_t* default_256_colors();
// Nearest VGA colour index for a colour (4-bit devices).
uint32_t nearest_vga(uint32_t rgb);
inline uint32_t nearest_mono(uint32_t rgb) {
    return (unsigned(red_of(rgb)) + green_of(rgb) + blue_of(rgb)) > 382 ? 1 : 0;
}

// ---- Objects ---------------------------------------------------------------------------
enum class Kind : uint8_t { Pen = 1, Brush, Font, Palette, Bitmap, Region, DC };

struct Object {
    Kind kind;
    bool stock = false;
    int select_count = 0;  // DCs it is selected into
    bool delete_pending = false;
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
};

struct Pen : Object {
    LOGPEN lp{};
    Pen() : Object(Kind::Pen) {}
};

struct Brush : Object {
    LOGBRUSH lb{};
    // BS_PATTERN: a copy of the bitmap's 8 x 8 top-left corner (colours, or
    // 0/1 for a mono bitmap, which draws in text and background colours).
    bool mono_pattern = false;
    std::array<uint32_t, 64> pattern{};
    Brush() : Object(Kind::Brush) {}
};

struct Font : Object {
    LOGFONT lf{};
    Font() : Object(Kind::Font) {}
};

struct Palette : Object {
    std::vector<PALETTEENTRY> entries;
    std::vector<uint8_t> map;  // logical index -> device index after realisation
    uint32_t map_serial = 0;   // system palette serial the map was made for
    bool realized = false;
    std::unique_ptr<uint16_t[]> lut;  // 5-5-5 colour -> nearest logical index
    Palette() : Object(Kind::Palette) {}
    void changed() {
        colors_moved();
        realized = false;
    }
    // The entries' colours changed: what was found nearest is forgotten.
    void colors_moved() {
        lut.reset();
        memo_.reset();
    }
    const uint16_t* nearest_lut();
    UINT nearest(uint32_t rgb) const;

private:
    // Colours asked for before and their nearest entries, direct-mapped:
    // drawing asks for the same few colours again and again (a colour
    // table for every band of a picture).
    static constexpr uint32_t kMemoBits = 12, kNoColor = 0xFFFFFFFF;
    struct Memo {
        uint32_t rgb[1u << kMemoBits];
        uint16_t index[1u << kMemoBits];
    };
    mutable std::unique_ptr<Memo> memo_;
    UINT search_nearest(uint32_t rgb) const;
};

// Pixels of a bitmap still to be drawn (defer_bitmap_drawing), in tiles.
struct DeferredDrawing {
    HBITMAP handle = 0;
    HPALETTE palette = 0;  // held selected until the drawing is done
    BitmapDrawing draw;
    int tiles_x = 0, tiles_y = 0, left = 0;  // tiles, and how many are not drawn
    std::vector<uint8_t> drawn;
    bool drawing = false;  // inside `draw`: its own output goes straight to the pixels
    ~DeferredDrawing();
};

struct Bitmap : Object {
    Surface s;
    // Pixels not drawn yet (defer_bitmap_drawing); null once all are drawn.
    std::unique_ptr<DeferredDrawing> deferred;
    Bitmap() : Object(Kind::Bitmap) {}
    ~Bitmap() override;
};
// Draws the part r (surface pixels) of a deferred bitmap's pixels, or all
// that is left of them; nothing for a bitmap whose pixels are all drawn.
void draw_deferred(Bitmap& b, const struct IRect& r);
void complete_deferred(Bitmap& b);
// The bitmap's pixels with everything deferred drawn.
inline Surface& bitmap_pixels(Bitmap& b) {
    if (b.deferred) complete_deferred(b);
    return b.s;
}

struct Region : Object {
    RECT r{};
    Region() : Object(Kind::Region) {}
};

Object* get_object(HGDIOBJ h);
template <typename T>
T* get_as(HGDIOBJ h, Kind k) {
    Object* o = get_object(h);
    return o && o->kind == k ? static_cast<T*>(o) : nullptr;
}
inline Pen* get_pen(HGDIOBJ h) { return get_as<Pen>(h, Kind::Pen); }
inline Brush* get_brush(HGDIOBJ h) { return get_as<Brush>(h, Kind::Brush); }
inline Font* get_font(HGDIOBJ h) { return get_as<Font>(h, Kind::Font); }
inline Palette* get_palette(HGDIOBJ h) { return get_as<Palette>(h, Kind::Palette); }
inline Bitmap* get_bitmap(HGDIOBJ h) { return get_as<Bitmap>(h, Kind::Bitmap); }
inline Region* get_region(HGDIOBJ h) { return get_as<Region>(h, Kind::Region); }
HGDIOBJ add_object(std::unique_ptr<Object> obj);
void destroy_object(HGDIOBJ h);
HBITMAP stock_mono_bitmap();        // the 1 x 1 bitmap of a new memory DC
void release_selection(HGDIOBJ h);  // a DC dropped its selection of h

// ---- Devices -----------------------------------------------------------------------------
enum class DevKind : uint8_t { Display, PostScript, Raster };

struct PrintJob;

struct DC;
// Device-specific output (printers); null for raster devices drawn in place.
struct DeviceSink {
    virtual ~DeviceSink() = default;
};

// ---- Device contexts ------------------------------------------------------------------------
struct DCState {
    HBRUSH brush = 0;
    HPEN pen = 0;
    HFONT font = 0;
    HPALETTE palette = 0;
    HBITMAP bitmap = 0;
    COLORREF text = RGB(0, 0, 0);
    COLORREF bk = RGB(255, 255, 255);
    int16_t bk_mode = OPAQUE;
    int16_t rop2 = R2_COPYPEN;
    int16_t stretch_mode = BLACKONWHITE;
    int16_t map_mode = MM_TEXT;
    UINT text_align = 0;
    POINT win_org{0, 0}, win_ext{1, 1}, vp_org{0, 0}, vp_ext{1, 1};
    POINT cur{0, 0};
    POINT brush_org{0, 0};
    bool has_clip = false;
    RECT clip{};  // device coordinates (relative to the DC's origin)
};

struct Printer;
struct PrinterDeleter {
    void operator()(Printer* p) const;
};
using PrinterPtr = std::unique_ptr<Printer, PrinterDeleter>;

struct DC : Object {
    DC() : Object(Kind::DC) {}
    DevKind dev = DevKind::Display;
    bool memory = false;
    bool info_only = false;  // CreateIC
    bool window = false;
    POINT origin{0, 0};  // surface position of device (0, 0)
    RECT visible{};      // surface pixels this DC may touch (window DCs)
    DCState st;
    std::vector<DCState> saved;
    Printer* printer = nullptr;  // printer DCs: the device and its job
    PrinterPtr printer_owned;
    bool background_palette = false;
    std::vector<int16_t> ref_caps;  // memory DCs of printers: the printer's capabilities
    ~DC() override;

    // The drawing surface with every deferred pixel drawn; null for a
    // PostScript page.
    Surface* surface() const;
    // The drawing surface as it stands, for its size and depth, or for a
    // caller that draws the deferred part it reads (draw_deferred).
    Surface* surface_as_is() const;
    int depth() const;  // bits of the drawing surface
};

inline DC* get_dc(HDC h) { return get_as<DC>(h, Kind::DC); }

// ---- Colour mapping for one DC ---------------------------------------------------------------
// Turns colours into pixel values of the DC's drawing surface, honouring the
// selected palette on 8-bit surfaces.
struct ColorMapper {
    int bits = 24;
    Palette* pal = nullptr;        // the DC's palette (default palette if none)
    const uint8_t* map = nullptr;  // logical -> device indices (8 bits)
    explicit ColorMapper(const DC& dc);
    ColorMapper(int depth, Palette* palette);
    uint32_t from_rgb(uint32_t rgb) const;      // DIB_RGB_COLORS colour
    uint32_t from_colorref(COLORREF c) const;   // pens, brushes, text
    uint32_t from_pal_index(unsigned i) const;  // DIB_PAL_COLORS
    // Fills lut[32768] with pixel values for every 5-5-5 colour (24-bit
    // sources on indexed surfaces); null when the depth needs none.
    const uint32_t* rgb555_table() const;
    // A 24-bit colour on an 8-bit surface: an exact palette colour maps to its
    // entry, others through the 5-5-5 table.
    uint32_t from_rgb_fast(uint32_t rgb) const {
        uint32_t h = (rgb * 2654435761u) >> 22;
        while (exact_key_[h] != kEmpty) {
            if (exact_key_[h] == rgb) return exact_val_[h];
            h = (h + 1) & 1023;
        }
        return table_[rgb_to_555(rgb)];
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFF;
    mutable std::unique_ptr<uint32_t[]> table_;
    mutable std::unique_ptr<uint32_t[]> exact_key_, exact_val_;
    std::vector<uint8_t> identity_;
};

// Palette realisation into a DC's device; returns the number of entries mapped.
UINT realize_palette(DC& dc);
Palette* dc_palette(const DC& dc);
const uint8_t* palette_map(const DC& dc, Palette* pal);

// ---- Coordinates -----------------------------------------------------------------------------
void lp_to_dp(const DC& dc, int32_t& x, int32_t& y);
void dp_to_lp(const DC& dc, int32_t& x, int32_t& y);
int32_t scale_x(const DC& dc, int32_t dx);  // a logical width in device units
int32_t scale_y(const DC& dc, int32_t dy);

struct IRect {
    int32_t l = 0, t = 0, r = 0, b = 0;
    bool empty() const { return r <= l || b <= t; }
};
inline IRect intersect(const IRect& a, const IRect& b) {
    IRect o{a.l > b.l ? a.l : b.l, a.t > b.t ? a.t : b.t, a.r < b.r ? a.r : b.r, a.b < b.b ? a.b : b.b};
    if (o.empty()) o = IRect{};
    return o;
}
// Clip rectangle of a DC in surface pixels (window area, clip region,
// surface bounds), and the offset from device to surface coordinates.
IRect device_clip(const DC& dc);

// ---- Raster engine (blt.cpp) -----------------------------------------------------------------
// A raster operation on rows of pixel values: d = rop3(p, s, d).
void rop3_row(uint8_t rop, const uint32_t* p, const uint32_t* s, uint32_t* d, int n, uint32_t mask);
uint32_t rop3_eval(uint8_t rop, uint32_t p, uint32_t s, uint32_t d);
inline bool rop_uses_src(uint8_t r) { return ((r >> 2) & 0x33) != (r & 0x33); }
inline bool rop_uses_pat(uint8_t r) { return ((r >> 4) & 0x0F) != (r & 0x0F); }
inline bool rop_uses_dst(uint8_t r) { return ((r >> 1) & 0x55) != (r & 0x55); }

// The brush of a DC realised for its surface: 8 x 8 pixel values, aligned
// to the brush origin. Null brush: `null` set.
struct RealBrush {
    bool null = false;
    bool solid = true;
    uint32_t color = 0;
    std::array<uint32_t, 64> px{};
    void row(int y, int x0, int n, uint32_t* out, POINT org) const;
};
RealBrush realize_brush(const DC& dc, HBRUSH brush, const ColorMapper& cm);

// Applies rop (ROP3 code byte) with the DC's brush over a device rectangle
// already clipped to the surface: PatBlt's core.
void pat_rect(DC& dc, const IRect& r, uint8_t rop, const RealBrush& brush);
uint8_t rop2_as_rop3(int rop2);
// ROP2 fill of a clipped surface rectangle with one pen colour.
void rop2_rect(DC& dc, const IRect& r, int rop2, uint32_t pixel);

// ---- Printers (printer.cpp) ------------------------------------------------------------------
bool printer_driver_known(const char* driver);
PrinterPtr make_printer(const char* driver, const char* device, const char* output, const void* devmode);
int16_t printer_caps(const Printer& p, int16_t index);
int16_t printer_escape(DC& dc, int16_t escape, int16_t in_count, const void* in, void* out);
Surface* printer_surface(const Printer& p);  // marks the page as drawn on
void printer_set_handle(Printer& p, HDC h);
bool printer_is_postscript(const Printer& p);
// PostScript output of drawing calls; false when the DC is no PostScript DC.
// An image of sw x sh RGB pixels (top-down rows) onto the device rectangle
// (x, y, w, h), mirrored as asked.
bool ps_image(DC& dc, double x, double y, double w, double h, int sw, int sh, bool mirror_x, bool mirror_y,
              const uint32_t* rgb, uint8_t rop);
bool ps_fill(DC& dc, const IRect& r, uint32_t rgb);
bool ps_line(DC& dc, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int width, uint32_t rgb);
bool ps_text(DC& dc, int32_t x, int32_t y, const std::string& text, int32_t pixel_height, bool bold, uint32_t rgb);

}  // namespace gdi
