// Fonts and text through FreeType with the DejaVu fonts, found through
// fontconfig wherever the system keeps them. Glyphs are rendered
// as one-bit masks, as Windows 3.1 drew its raster fonts: crisp on every
// depth, and the same pixels on screens, bitmaps and the raster printer.
// The stock System font is a bold sans serif of about 10 points at 96 dpi.
#include <dlfcn.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "gdi_internal.h"

namespace gdi {

namespace {

// FreeType is loaded when the first font is made rather than with the
// platform: programs that never draw text (the command-line tool) do not pay
// at every start for mapping it and the libraries it brings.
struct FreeType {
    decltype(&FT_Init_FreeType) init = nullptr;
    decltype(&FT_New_Face) new_face = nullptr;
    decltype(&FT_Done_Face) done_face = nullptr;
    decltype(&FT_Set_Pixel_Sizes) set_pixel_sizes = nullptr;
    decltype(&FT_Load_Char) load_char = nullptr;
};

// Null when the library or one of its entries is missing: text is then not drawn.
const FreeType* freetype() {
    // The static is filled on the first call only, so a failed load is not tried again. The handle
    // is never closed, because the function pointers lead into the library.
    static const FreeType ft = [] {
        FreeType f;
        void* h = dlopen("libfreetype.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!h) return f;
        f.new_face = reinterpret_cast<decltype(f.new_face)>(dlsym(h, "FT_New_Face"));
        f.done_face = reinterpret_cast<decltype(f.done_face)>(dlsym(h, "FT_Done_Face"));
        f.set_pixel_sizes = reinterpret_cast<decltype(f.set_pixel_sizes)>(dlsym(h, "FT_Set_Pixel_Sizes"));
        f.load_char = reinterpret_cast<decltype(f.load_char)>(dlsym(h, "FT_Load_Char"));
        // `init` is looked up last, and only when the other four entries were found, so a non-null
        // `init` vouches for the whole table.
        if (f.new_face && f.done_face && f.set_pixel_sizes && f.load_char)
            f.init = reinterpret_cast<decltype(f.init)>(dlsym(h, "FT_Init_FreeType"));
        return f;
    }();
    return ft.init ? &ft : nullptr;
}

// One rendered character, in pixels. `left` runs from the pen to the mask's first column, `top`
// from the baseline up to its first row. A space has an advance but no bits.
struct Glyph {
    int w = 0, h = 0, left = 0, top = 0, advance = 0, pitch = 0;
    std::vector<uint8_t> bits;  // one bit per pixel, rows of `pitch` bytes
};

// One face at one pixel size, with its metrics in device pixels and the glyphs rendered so far. It
// owns the face. Callers hold plain pointers to it, so it must stay at one address while cached.
struct SizedFont {
    FT_Face face = nullptr;
    int ascent = 0, descent = 0, internal_leading = 0, ave_width = 0, max_width = 0;
    std::map<uint32_t, Glyph> glyphs;
    ~SizedFont() {
        // A face exists only if the library was loaded, so freetype() cannot be null here.
        if (face) freetype()->done_face(face);
    }
};

struct FontCache {
    FT_Library lib = nullptr;
    bool failed = false;
    // Keyed by pattern and signed height: positive for a cell height, negative for a character
    // height, since the same number gives two different sizes.
    std::map<std::pair<std::string, int>, std::unique_ptr<SizedFont>> fonts;
};

FontCache& cache() {
    // Allocated and never deleted, so no destructor releases faces while the program exits.
    static FontCache* c = new FontCache;
    // A missing library and a non-zero result from `init` both set `failed`, which stops later
    // calls from trying again.
    if (!c->lib && !c->failed && (!freetype() || freetype()->init(&c->lib))) c->failed = true;
    return *c;
}

// Windows ANSI (code page 1252) to Unicode.
uint32_t ansi_to_unicode(uint8_t c) {
    static const uint16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                     0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Only 0x80 to 0x9F need the table. Other bytes equal their Unicode code, so 0xE9 stays 0xE9.
    return (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
}

std::string lower(const char* s) {
    std::string out;
    // A null string gives an empty result. The cast matters because tolower is undefined for the
    // negative values a plain char can hold.
    for (; s && *s; ++s) out += char(tolower(static_cast<unsigned char>(*s)));
    return out;
}

// The fontconfig pattern for a logical font: the DejaVu family of its kind
// first, so that every machine draws the same pixels, then the generic
// family, so that a system without DejaVu still shows text.
std::string font_pattern(const LOGFONT& lf) {
    // The result is also half of the cache key, so face names that lead to the same pattern share
    // one SizedFont.
    std::string face = lower(lf.lfFaceName);
    const bool bold = lf.lfWeight >= FW_SEMIBOLD;
    const bool italic = lf.lfItalic != 0;
    // The high four bits of lfPitchAndFamily hold the family, the low two the pitch.
    const int family = lf.lfPitchAndFamily & 0xF0;
    const bool mono = (lf.lfPitchAndFamily & 3) == FIXED_PITCH || family == FF_MODERN ||
                      face.find("courier") != std::string::npos || face.find("fixed") != std::string::npos ||
                      face.find("terminal") != std::string::npos || face.find("mono") != std::string::npos;
    const bool serif = family == FF_ROMAN || face.find("times") != std::string::npos ||
                       face.find("tms") != std::string::npos || face.find("roman") != std::string::npos ||
                       face.find("serif") != std::string::npos;
    // Mono is tested first, so a Courier marked FF_ROMAN is still monospaced. The test for "sans"
    // keeps "MS Sans Serif", which contains "serif", out of the serif branch.
    std::string pattern = mono                                              ? "DejaVu Sans Mono,monospace"
                          : serif && face.find("sans") == std::string::npos ? "DejaVu Serif,serif"
                                                                            : "DejaVu Sans,sans-serif";
    if (bold) pattern += ":bold";
    if (italic) pattern += ":italic";
    return pattern;
}

// fontconfig is loaded with FreeType, when the first font is made.
struct Fontconfig {
    decltype(&FcNameParse) name_parse = nullptr;
    decltype(&FcConfigSubstitute) substitute = nullptr;
    decltype(&FcDefaultSubstitute) default_substitute = nullptr;
    decltype(&FcFontMatch) match = nullptr;
    decltype(&FcPatternGetString) get_string = nullptr;
    decltype(&FcPatternGetInteger) get_integer = nullptr;
    decltype(&FcPatternDestroy) destroy = nullptr;
    decltype(&FcFini) fini = nullptr;
};

const Fontconfig* fontconfig() {
    static const Fontconfig fc = [] {
        Fontconfig f;
        void* h = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!h) return f;
        f.substitute = reinterpret_cast<decltype(f.substitute)>(dlsym(h, "FcConfigSubstitute"));
        f.default_substitute = reinterpret_cast<decltype(f.default_substitute)>(dlsym(h, "FcDefaultSubstitute"));
        f.match = reinterpret_cast<decltype(f.match)>(dlsym(h, "FcFontMatch"));
        f.get_string = reinterpret_cast<decltype(f.get_string)>(dlsym(h, "FcPatternGetString"));
        f.get_integer = reinterpret_cast<decltype(f.get_integer)>(dlsym(h, "FcPatternGetInteger"));
        f.destroy = reinterpret_cast<decltype(f.destroy)>(dlsym(h, "FcPatternDestroy"));
        f.fini = reinterpret_cast<decltype(f.fini)>(dlsym(h, "FcFini"));
        // As with FreeType, `name_parse` is looked up last and marks the table as complete.
        if (f.substitute && f.default_substitute && f.match && f.get_string && f.get_integer && f.destroy && f.fini)
            f.name_parse = reinterpret_cast<decltype(f.name_parse)>(dlsym(h, "FcNameParse"));
        // fontconfig's configuration, made at the first match, is freed at exit.
        if (f.name_parse) atexit([] { fontconfig()->fini(); });
        return f;
    }();
    return fc.name_parse ? &fc : nullptr;
}

// The file and face index fontconfig gives for a pattern; false when it has
// no font at all.
bool find_font(const std::string& pattern, std::string* file, int* index) {
    const Fontconfig* fc = fontconfig();
    if (!fc) return false;
    FcPattern* p = fc->name_parse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
    if (!p) return false;
    // Both substitutions have to come before the match: the first applies the configuration's
    // rules, the second fills in properties the pattern leaves open.
    fc->substitute(nullptr, p, FcMatchPattern);
    fc->default_substitute(p);
    FcResult result = FcResultNoMatch;
    FcPattern* m = fc->match(nullptr, p, &result);
    fc->destroy(p);
    if (!m) return false;
    FcChar8* path = nullptr;
    const bool found = fc->get_string(m, FC_FILE, 0, &path) == FcResultMatch && path;
    // The path belongs to `m`, so it is copied before `m` is destroyed.
    if (found) *file = reinterpret_cast<const char*>(path);
    if (fc->get_integer(m, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    fc->destroy(m);
    return found;
}

// The pixel height of the cell (lfHeight > 0) or of the characters
// (lfHeight < 0) in device units.
SizedFont* sized_font(const DC& dc) {
    // With no font object the stock font is used: bold, 16 high. font_flag and GetTextMetrics
    // assume the same weight in that case.
    Font* f = get_font(dc.st.font);
    LOGFONT lf{};
    if (f)
        lf = f->lf;
    else
        lf.lfHeight = 16, lf.lfWeight = FW_BOLD;
    // Only the size is scaled here; the sign of lfHeight is read separately below. A height of 0
    // means 16, and the result is held between 1 and 2000 pixels.
    int32_t h = lf.lfHeight ? std::abs(scale_y(dc, lf.lfHeight)) : 16;
    if (h < 1) h = 1;
    if (h > 2000) h = 2000;
    // Zero counts as a cell height.
    const bool cell = lf.lfHeight >= 0;
    std::string pattern = font_pattern(lf);
    FontCache& c = cache();
    if (c.failed) return nullptr;
    auto key = std::make_pair(pattern, cell ? h : -h);
    auto it = c.fonts.find(key);
    if (it != c.fonts.end()) return it->second.get();
    auto sf = std::make_unique<SizedFont>();
    const FreeType& ft = *freetype();
    std::string file;
    int index = 0;
    // new_face returns 0 on success, so a non-zero result leads to the fallback just as a failed
    // search does.
    if (!find_font(pattern, &file, &index) || ft.new_face(c.lib, file.c_str(), index, &sf->face)) {
        // The plain sans serif rather than no text.
        sf->face = nullptr;
        // If this fails too, nothing is cached, and the next call searches again.
        if (!find_font("DejaVu Sans,sans-serif", &file, &index) || ft.new_face(c.lib, file.c_str(), index, &sf->face))
            return nullptr;
    }
    FT_Face face = sf->face;
    const int units = face->units_per_EM ? face->units_per_EM : 2048;
    // FreeType gives the descender as a negative number below the baseline, hence the sign change.
    const int asc = face->ascender, desc = -face->descender;
    // A cell height covers ascent and descent together, so it is reduced to the em size FreeType
    // wants. With 2048 units, ascent 1900 and descent 484, a cell of 16 gives 16 * 2048 / 2384 =
    // 13. The product is 64-bit to avoid overflow.
    int em = cell ? int(int64_t(h) * units / (asc + desc > 0 ? asc + desc : units)) : h;
    if (em < 1) em = 1;
    ft.set_pixel_sizes(face, 0, FT_UInt(em));
    // Size metrics come in 64ths of a pixel and are rounded up: 705 becomes (705 + 63) >> 6 = 12.
    sf->ascent = int((face->size->metrics.ascender + 63) >> 6);
    sf->descent = int((-face->size->metrics.descender + 63) >> 6);
    // Rounding can make the cell differ from the height asked for, so the descent takes up the
    // difference: ascent 13 and descent 4 in a cell of 16 leave a descent of 3. It is left alone
    // when the ascent already fills the cell.
    if (cell && sf->ascent + sf->descent != h) sf->descent = h - sf->ascent > 0 ? h - sf->ascent : sf->descent;
    // The part of the cell beyond the em, never negative: 16 - 13 = 3.
    sf->internal_leading = sf->ascent + sf->descent - em > 0 ? sf->ascent + sf->descent - em : 0;
    sf->max_width = int((face->size->metrics.max_advance + 63) >> 6);
    // The advance of "x" serves as the average width. It stays 0 if the glyph cannot be loaded,
    // which layout() allows for.
    if (!ft.load_char(face, 'x', FT_LOAD_DEFAULT)) sf->ave_width = int(face->glyph->advance.x >> 6);
    // Taken before the move, which empties `sf` but leaves the object where it is.
    SizedFont* out = sf.get();
    c.fonts[key] = std::move(sf);
    return out;
}

// Renders a character on first use and then serves it from the font's map. Map entries do not
// move, so the reference stays good while more glyphs are added.
const Glyph& glyph(SizedFont& sf, uint32_t code) {
    auto it = sf.glyphs.find(code);
    if (it != sf.glyphs.end()) return it->second;
    Glyph g;
    // A failed load is cached as an empty glyph: it draws nothing, advances by 0 and is not tried
    // again.
    if (!freetype()->load_char(sf.face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO | FT_LOAD_MONOCHROME)) {
        FT_GlyphSlot s = sf.face->glyph;
        g.advance = int(s->advance.x >> 6);
        const FT_Bitmap& b = s->bitmap;
        if (b.pixel_mode == FT_PIXEL_MODE_MONO && b.width && b.rows) {
            g.w = int(b.width);
            g.h = int(b.rows);
            g.left = s->bitmap_left;
            g.top = s->bitmap_top;
            // The fewest bytes that hold a row: 10 pixels take 2.
            g.pitch = (g.w + 7) / 8;
            g.bits.resize(size_t(g.pitch) * size_t(g.h));
            // Rows are copied one by one because FreeType's own row pitch may differ from ours.
            for (int y = 0; y < g.h; ++y)
                memcpy(&g.bits[size_t(y) * size_t(g.pitch)], b.buffer + ptrdiff_t(y) * b.pitch, size_t(g.pitch));
        }
    }
    return sf.glyphs.emplace(code, std::move(g)).first->second;
}

// The sum of whole-pixel advances, without kerning. draw_text_at moves its pen by the same
// advances, so alignment, background and underline fit the drawn text.
int text_width(SizedFont& sf, const char* s, int n) {
    int w = 0;
    for (int i = 0; i < n; ++i) w += glyph(sf, ansi_to_unicode(uint8_t(s[i]))).advance;
    return w;
}

// `which` is 0 for bold, 1 for underline and anything else for strike-out. Without a font object
// only bold is true.
bool font_flag(const DC& dc, int which) {
    Font* f = get_font(dc.st.font);
    if (!f) return which == 0;
    switch (which) {
    case 0:
        return f->lf.lfWeight >= FW_SEMIBOLD;
    case 1:
        return f->lf.lfUnderline != 0;
    default:
        return f->lf.lfStrikeOut != 0;
    }
}

// Draws text with its top-left cell corner at surface point (x, y).
// `underline_at`: index of a character to underline (prefix), or -1.
void draw_text_at(DC& dc, SizedFont& sf, int32_t x, int32_t y, const char* s, int n, int underline_at) {
    const int width = text_width(sf, s, n);
    const int height = sf.ascent + sf.descent;
    // A PostScript page receives the string itself, placed by its baseline, rather than pixels. A
    // memory DC of that device has a surface and takes the path below.
    if (dc.dev == DevKind::PostScript && !dc.memory) {
        if (dc.st.bk_mode == OPAQUE) ps_fill(dc, IRect{x, y, x + width, y + height}, colorref_to_rgb(dc.st.bk));
        ps_text(dc, x, y + sf.ascent, std::string(s, size_t(n)), height, font_flag(dc, 0), colorref_to_rgb(dc.st.text));
        return;
    }
    Surface* surf = dc.surface();
    if (!surf) return;
    IRect clip = device_clip(dc);
    ColorMapper cm(dc);
    // The background has to be filled before the glyphs, which set only their own pixels.
    if (dc.st.bk_mode == OPAQUE) {
        RealBrush bk;
        bk.color = cm.from_colorref(dc.st.bk);
        pat_rect(dc, intersect(IRect{x, y, x + width, y + height}, clip), 0xF0, bk);
    }
    const uint32_t fg = cm.from_colorref(dc.st.text);
    const int32_t base = y + sf.ascent;
    // Glyphs can reach past their advance, so the area reported as changed is wider than the text
    // by the largest advance on both sides, and one descent deeper.
    mark_dirty(surf, intersect(IRect{x - sf.max_width, y, x + width + sf.max_width, y + height + sf.descent}, clip));
    int32_t pen = x;
    // Draws a line one pixel high in the text colour, within the clip.
    auto hline = [&](int32_t x0, int32_t x1, int32_t yy) {
        RealBrush b;
        b.color = fg;
        pat_rect(dc, intersect(IRect{x0, yy, x1, yy + 1}, clip), 0xF0, b);
    };
    for (int i = 0; i < n; ++i) {
        const Glyph& g = glyph(sf, ansi_to_unicode(uint8_t(s[i])));
        // `top` counts upwards from the baseline and rows count downwards: with y 100 and ascent
        // 13 the baseline is 113, and a `top` of 9 starts the glyph at row 104.
        const int32_t gx = pen + g.left, gy = base - g.top;
        for (int r = 0; r < g.h; ++r) {
            int32_t yy = gy + r;
            // Pixels are written straight into the row, so each row and column is checked against
            // the clip here.
            if (yy < clip.t || yy >= clip.b) continue;
            uint8_t* row = surf->row(yy);
            const uint8_t* src = &g.bits[size_t(r) * size_t(g.pitch)];
            for (int c = 0; c < g.w; ++c) {
                int32_t xx = gx + c;
                if (xx < clip.l || xx >= clip.r) continue;
                // The leftmost pixel is the highest bit: column 10 is in byte 1 under mask 0x20.
                if (src[c >> 3] & (0x80 >> (c & 7))) surf->ops->write(row, xx, 1, &fg);
            }
        }
        if (i == underline_at) hline(pen, pen + g.advance, base + 1);
        pen += g.advance;
    }
    if (font_flag(dc, 1)) hline(x, x + width, base + 1);
    // The strike-out line lies a third of the ascent above the baseline: 4 rows for an ascent of
    // 13.
    if (font_flag(dc, 2)) hline(x, x + width, base - sf.ascent / 3);
}

// Turns a device width into logical units: with a window extent of 200 over a viewport extent of
// 100, 30 pixels are 60 units. Extents may be negative on a flipped axis, so the absolute value is
// taken.
int32_t to_logical_w(const DC& dc, int32_t w) {
    if (dc.st.map_mode == MM_TEXT || dc.st.vp_ext.x == 0) return w;
    return int32_t(std::abs(int64_t(w) * dc.st.win_ext.x / dc.st.vp_ext.x));
}

// Heights use the y extents, which may scale differently from x.
int32_t to_logical_h(const DC& dc, int32_t h) {
    if (dc.st.map_mode == MM_TEXT || dc.st.vp_ext.y == 0) return h;
    return int32_t(std::abs(int64_t(h) * dc.st.win_ext.y / dc.st.vp_ext.y));
}

}  // namespace

}  // namespace gdi

using namespace gdi;

// Only copies the description. The font file is found and opened when sized_font first needs it
// for a DC, as the pixel size depends on the mapping. The last byte of the name is zeroed so that
// it always ends.
HFONT CreateFontIndirect(const LOGFONT* lf) {
    if (!lf) return 0;
    auto f = std::make_unique<Font>();
    f->lf = *lf;
    f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
    return add_object(std::move(f));
}

HFONT CreateFont(int16_t height, int16_t width, int16_t escapement, int16_t orientation, int16_t weight, BYTE italic,
                 BYTE underline, BYTE strike_out, BYTE char_set, BYTE out_precision, BYTE clip_precision, BYTE quality,
                 BYTE pitch_and_family, LPCSTR face) {
    LOGFONT lf{height,     width,    escapement,    orientation,    weight,  italic,           underline,
               strike_out, char_set, out_precision, clip_precision, quality, pitch_and_family, {}};
    // The name starts out all zero and its last byte is not written, so a long name is cut and
    // still ends. A null face leaves it empty.
    if (face) strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

BOOL TextOut(HDC hdc, int16_t x, int16_t y, LPCSTR text, int16_t count) {
    DC* dc = get_dc(hdc);
    if (!dc || (!text && count > 0)) return FALSE;
    if (count <= 0) return TRUE;
    SizedFont* sf = sized_font(*dc);
    if (!sf) return FALSE;
    const UINT align = dc->st.text_align;
    // With TA_UPDATECP the current position replaces x and y.
    int32_t px = (align & TA_UPDATECP) ? dc->st.cur.x : x, py = (align & TA_UPDATECP) ? dc->st.cur.y : y;
    lp_to_dp(*dc, px, py);
    px += dc->origin.x;
    py += dc->origin.y;
    const int width = text_width(*sf, text, count);
    // TA_CENTER includes the bit of TA_RIGHT, so it is compared as a whole and before it.
    if ((align & TA_CENTER) == TA_CENTER)
        px -= width / 2;
    else if (align & TA_RIGHT)
        px -= width;
    // TA_BASELINE likewise includes the bit of TA_BOTTOM.
    if ((align & TA_BASELINE) == TA_BASELINE)
        py -= sf->ascent;
    else if (align & TA_BOTTOM)
        py -= sf->ascent + sf->descent;
    draw_text_at(*dc, *sf, px, py, text, count, -1);
    // The current position is logical, so the device width is converted back before it is added.
    if (align & TA_UPDATECP) dc->st.cur.x = int16_t(dc->st.cur.x + to_logical_w(*dc, width));
    return TRUE;
}

DWORD GetTextExtent(HDC hdc, LPCSTR text, int16_t count) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    SizedFont* sf = sized_font(*dc);
    if (!sf) return 0;
    // Null or empty text has no width but still reports the line height.
    int w = (text && count > 0) ? text_width(*sf, text, count) : 0;
    return MAKELONG(WORD(to_logical_w(*dc, w)), WORD(to_logical_h(*dc, sf->ascent + sf->descent)));
}

BOOL GetTextExtentPoint(HDC hdc, LPCSTR text, int16_t count, SIZE* size) {
    if (!size || !get_dc(hdc)) return FALSE;
    DWORD e = GetTextExtent(hdc, text, count);
    size->cx = int16_t(LOWORD(e));
    size->cy = int16_t(HIWORD(e));
    return TRUE;
}

// Both ends are included, so `widths` needs last - first + 1 entries: 26 for 65 to 90.
BOOL GetCharWidth(HDC hdc, UINT first, UINT last, int16_t* widths) {
    DC* dc = get_dc(hdc);
    if (!dc || !widths || last < first || last > 0xFF) return FALSE;
    SizedFont* sf = sized_font(*dc);
    if (!sf) return FALSE;
    for (UINT c = first; c <= last; ++c)
        widths[c - first] = int16_t(to_logical_w(*dc, glyph(*sf, ansi_to_unicode(uint8_t(c))).advance));
    return TRUE;
}

BOOL ExtTextOut(HDC hdc, int16_t x, int16_t y, UINT options, const RECT* rect, LPCSTR text, UINT count,
                const int16_t* dx) {
    DC* dc = get_dc(hdc);
    if (!dc || (!text && count > 0)) return FALSE;
    // Filled before the clip is narrowed, and even when there is no text.
    if (rect && (options & ETO_OPAQUE)) {
        HBRUSH b = CreateSolidBrush(dc->st.bk);
        FillRect(hdc, rect, b);
        DeleteObject(b);
    }
    DCState saved = dc->st;
    if (rect && (options & ETO_CLIPPED)) IntersectClipRect(hdc, rect->left, rect->top, rect->right, rect->bottom);
    BOOL ok = TRUE;
    if (count > 0) {
        if (!dx) {
            // A larger count would turn negative in TextOut's 16-bit parameter.
            ok = TextOut(hdc, x, y, text, int16_t(count > 0x7FFF ? 0x7FFF : count));
        } else {
            // Each character at its own place; the alignment applies to the first.
            int16_t px = x;
            // `dx` holds logical steps from one character to the next: x 10 with steps 8 and 6
            // draws at 10 and 18. The first failure ends the loop.
            for (UINT i = 0; i < count && ok; ++i) {
                ok = TextOut(hdc, px, y, text + i, 1);
                px = int16_t(px + dx[i]);
            }
        }
    }
    // Only the clip is put back. Restoring the whole state would undo the current position that
    // TextOut may have moved.
    dc->st.has_clip = saved.has_clip;
    dc->st.clip = saved.clip;
    return ok;
}

BOOL GetTextMetrics(HDC hdc, TEXTMETRIC* tm) {
    DC* dc = get_dc(hdc);
    if (!dc || !tm) return FALSE;
    SizedFont* sf = sized_font(*dc);
    if (!sf) return FALSE;
    Font* f = get_font(dc->st.font);
    *tm = TEXTMETRIC{};
    tm->tmHeight = int16_t(to_logical_h(*dc, sf->ascent + sf->descent));
    tm->tmAscent = int16_t(to_logical_h(*dc, sf->ascent));
    tm->tmDescent = int16_t(to_logical_h(*dc, sf->descent));
    tm->tmInternalLeading = int16_t(to_logical_h(*dc, sf->internal_leading));
    tm->tmExternalLeading = 0;
    tm->tmAveCharWidth = int16_t(to_logical_w(*dc, sf->ave_width));
    tm->tmMaxCharWidth = int16_t(to_logical_w(*dc, sf->max_width));
    // Weight and style are those requested, while the sizes above come from the face that was
    // found.
    tm->tmWeight = f ? f->lf.lfWeight : FW_BOLD;
    tm->tmItalic = f ? f->lf.lfItalic : 0;
    tm->tmUnderlined = f ? f->lf.lfUnderline : 0;
    tm->tmStruckOut = f ? f->lf.lfStrikeOut : 0;
    tm->tmFirstChar = 0x20;
    tm->tmLastChar = 0xFF;
    tm->tmDefaultChar = 0x80;
    tm->tmBreakChar = 0x20;
    const bool fixed = sf->face && FT_IS_FIXED_WIDTH(sf->face);
    // The low bit set means a variable pitch, as Windows has it.
    tm->tmPitchAndFamily = BYTE((fixed ? 0 : 1) | (fixed ? FF_MODERN : FF_SWISS));
    tm->tmCharSet = ANSI_CHARSET;
    tm->tmDigitizedAspectX = 96;
    tm->tmDigitizedAspectY = 96;
    return TRUE;
}

int16_t GetTextFace(HDC hdc, int16_t count, LPSTR face) {
    DC* dc = get_dc(hdc);
    if (!dc || !face || count <= 0) return 0;
    Font* f = get_font(dc->st.font);
    // Reports the name asked for, not the font drawn in its place.
    const char* name = f && f->lf.lfFaceName[0] ? f->lf.lfFaceName : "System";
    // `count` includes the closing zero: 4 turns "System" into "Sys" and returns 3.
    size_t n = strlen(name) < size_t(count - 1) ? strlen(name) : size_t(count - 1);
    memcpy(face, name, n);
    face[n] = 0;
    return int16_t(n);
}

namespace {

struct Line {
    std::string text;  // prefixes resolved
    // Index into `text` after the prefixes are gone, or -1 for none.
    int underline = -1;
};

// Splits text into lines as DrawText lays it out.
std::vector<Line> layout(SizedFont& sf, const char* text, int n, UINT fmt, int32_t width) {
    std::string s(text, size_t(n));
    std::vector<std::string> raw;
    if (fmt & DT_SINGLELINE) {
        std::string one;
        for (char c : s)
            if (c != '\r' && c != '\n') one += c;
        raw.push_back(one);
    } else {
        std::string cur;
        for (size_t i = 0; i < s.size(); ++i) {
            // The CR of a CR LF pair is skipped, so the pair ends one line. A lone CR or LF ends
            // one as well.
            if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
            if (s[i] == '\n' || s[i] == '\r') {
                raw.push_back(cur);
                cur.clear();
                continue;
            }
            cur += s[i];
        }
        // The last line is added even when empty: "a\n" gives two lines and empty text gives one.
        raw.push_back(cur);
    }
    // Tab stops lie eight average widths apart. The fallback keeps the divisor below from being 0.
    const int tab = 8 * (sf.ave_width > 0 ? sf.ave_width : 8);
    std::vector<Line> out;
    for (const std::string& r : raw) {
        Line line;
        std::string t;
        for (size_t i = 0; i < r.size(); ++i) {
            char c = r[i];
            // "&&" becomes one "&". A single "&" is dropped and marks the next character, so
            // "&File" gives "File" with underline 0. The last mark in a line wins, and an "&" at
            // its end vanishes.
            if (!(fmt & DT_NOPREFIX) && c == '&') {
                if (i + 1 < r.size() && r[i + 1] == '&') {
                    t += '&';
                    ++i;
                    continue;
                }
                if (i + 1 < r.size()) {
                    line.underline = int(t.size());
                    continue;
                }
                continue;
            }
            if (c == '\t' && (fmt & DT_EXPANDTABS)) {
                int w = text_width(sf, t.data(), int(t.size()));
                int spaces = 1;
                int sp = glyph(sf, ' ').advance;
                // Enough spaces to reach the next stop, rounded up: with stops every 48, a width
                // of 50 and spaces of 4, (96 - 50 + 3) / 4 = 12 spaces.
                if (sp > 0) spaces = ((w / tab + 1) * tab - w + sp - 1) / sp;
                t.append(size_t(spaces > 0 ? spaces : 1), ' ');
                continue;
            }
            t += c;
        }
        if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE) && width > 0) {
            // Break at spaces; a word wider than the line stays whole.
            size_t start = 0;
            // The test is <= so that an empty line passes through once and keeps its place.
            while (start <= t.size()) {
                size_t end = start, last_break = std::string::npos;
                while (end < t.size()) {
                    if (t[end] == ' ') last_break = end;
                    // `end > start` leaves at least one character on a line, however narrow, so
                    // the loop moves on.
                    if (text_width(sf, t.data() + start, int(end - start + 1)) > width && end > start) break;
                    ++end;
                }
                if (end >= t.size()) {
                    Line l{t.substr(start), -1};
                    if (line.underline >= int(start)) l.underline = line.underline - int(start);
                    out.push_back(l);
                    break;
                }
                // Cuts at the last space seen, or at the first character that did not fit if there
                // was none. With room for 10 equal characters, "hello big world" is cut at 9, and
                // the next line starts at "world".
                size_t cut = last_break != std::string::npos && last_break > start ? last_break : end;
                Line l{t.substr(start, cut - start), -1};
                // The underline goes to the line that holds its character, counted from that
                // line's start.
                if (line.underline >= int(start) && line.underline < int(cut))
                    l.underline = line.underline - int(start);
                out.push_back(l);
                start = cut;
                while (start < t.size() && t[start] == ' ') ++start;
            }
            continue;
        }
        line.text = t;
        out.push_back(line);
    }
    return out;
}

}  // namespace

int16_t DrawText(HDC hdc, LPCSTR text, int16_t count, RECT* rc, UINT fmt) {
    DC* dc = get_dc(hdc);
    if (!dc || !text || !rc) return 0;
    // A negative count means the text ends at its zero byte.
    int n = count < 0 ? int(strlen(text)) : count;
    SizedFont* sf = sized_font(*dc);
    if (!sf) return 0;
    int32_t l = rc->left, t = rc->top, r = rc->right, b = rc->bottom;
    lp_to_dp(*dc, l, t);
    lp_to_dp(*dc, r, b);
    const int lh = sf->ascent + sf->descent;
    std::vector<Line> lines = layout(*sf, text, n, fmt, r - l);
    int32_t maxw = 0;
    for (const Line& line : lines) {
        int w = text_width(*sf, line.text.data(), int(line.text.size()));
        if (w > maxw) maxw = w;
    }
    const int32_t total = int32_t(lines.size()) * lh;
    // Measures only: the rectangle's right and bottom are set from the text, left and top stay,
    // and nothing is drawn.
    if (fmt & DT_CALCRECT) {
        rc->right = int16_t(rc->left + to_logical_w(*dc, maxw));
        rc->bottom = int16_t(rc->top + to_logical_h(*dc, total));
        return int16_t(to_logical_h(*dc, total));
    }
    int32_t y = t;
    // Vertical placement applies to single lines only. With top 10, bottom 50 and line height 16,
    // DT_VCENTER starts at 10 + (40 - 16) / 2 = 22.
    if (fmt & DT_SINGLELINE) {
        if (fmt & DT_VCENTER)
            y = t + (b - t - lh) / 2;
        else if (fmt & DT_BOTTOM)
            y = b - lh;
    }
    DCState saved = dc->st;
    if (!(fmt & DT_NOCLIP)) {
        IRect c{l, t, r, b};
        // An existing clip is only narrowed. The stored clip leaves out the DC's origin, which is
        // added to the text position when drawing.
        if (dc->st.has_clip)
            c = intersect(c, IRect{dc->st.clip.left, dc->st.clip.top, dc->st.clip.right, dc->st.clip.bottom});
        dc->st.has_clip = true;
        dc->st.clip = {int16_t(c.l), int16_t(c.t), int16_t(c.r), int16_t(c.b)};
    }
    for (const Line& line : lines) {
        int w = text_width(*sf, line.text.data(), int(line.text.size()));
        int32_t x = l;
        if (fmt & DT_CENTER)
            x = l + (r - l - w) / 2;
        else if (fmt & DT_RIGHT)
            x = r - w;
        draw_text_at(*dc, *sf, x + dc->origin.x, y + dc->origin.y, line.text.data(), int(line.text.size()),
                     line.underline);
        y += lh;
    }
    dc->st.has_clip = saved.has_clip;
    dc->st.clip = saved.clip;
    // Measured from the rectangle's top to the end of the last line, so it includes the gap above
    // centred text: 22 + 16 - 10 = 28.
    return int16_t(to_logical_h(*dc, y - t));
}
