// Raster operations: BitBlt, StretchBlt and PatBlt with every ternary raster
// operation, brushes realised for a surface, and ROP2 fills.
//
// A ROP3 code's second byte is the truth table of the result over pattern,
// source and destination bits (P = 0xF0, S = 0xCC, D = 0xAA); the general
// evaluation ORs together the minterms the table selects, bit-parallel over
// whole pixel values, and the common codes have direct loops.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "gdi_internal.h"

namespace gdi {

// Bit i of the code is the result for P = bit 2, S = bit 1 and D = bit 0 of i. For 0xC0, bits 6
// and 7 are set, giving (P & S & ~D) | (P & S & D), which is P & S. The complements also set bits
// above the pixel depth, so the caller has to mask the result.
uint32_t rop3_eval(uint8_t rop, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    for (int i = 0; i < 8; ++i)
        if ((rop >> i) & 1) r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r;
}

// The d array is both the destination input and the output, so it must already hold the old pixels
// for codes that depend on them. The mask is applied where a complement can set bits above the
// pixel depth; the other loops rely on their inputs being within the depth already.
void rop3_row(uint8_t rop, const uint32_t* p, const uint32_t* s, uint32_t* d, int n, uint32_t mask) {
    switch (rop) {
    case 0x00:
        for (int i = 0; i < n; ++i) d[i] = 0;
        return;
    case 0xFF:
        for (int i = 0; i < n; ++i) d[i] = mask;
        return;
    case 0xCC:
        for (int i = 0; i < n; ++i) d[i] = s[i];
        return;  // SRCCOPY
    case 0xF0:
        for (int i = 0; i < n; ++i) d[i] = p[i];
        return;  // PATCOPY
    case 0xAA:
        return;  // D
    case 0x55:
        // On a 1-bit surface ~0 is 0xFFFFFFFF, and the mask of 1 brings it back to a valid pixel.
        for (int i = 0; i < n; ++i) d[i] = ~d[i] & mask;
        return;  // DSTINVERT
    case 0x33:
        for (int i = 0; i < n; ++i) d[i] = ~s[i] & mask;
        return;  // NOTSRCCOPY
    case 0x66:
        for (int i = 0; i < n; ++i) d[i] ^= s[i];
        return;  // SRCINVERT
    case 0x88:
        for (int i = 0; i < n; ++i) d[i] &= s[i];
        return;  // SRCAND
    case 0xEE:
        for (int i = 0; i < n; ++i) d[i] |= s[i];
        return;  // SRCPAINT
    case 0x44:
        for (int i = 0; i < n; ++i) d[i] = s[i] & ~d[i] & mask;
        return;  // SRCERASE
    case 0x11:
        for (int i = 0; i < n; ++i) d[i] = ~(s[i] | d[i]) & mask;
        return;  // NOTSRCERASE
    case 0xC0:
        for (int i = 0; i < n; ++i) d[i] = p[i] & s[i];
        return;  // MERGECOPY
    case 0xBB:
        for (int i = 0; i < n; ++i) d[i] = (~s[i] | d[i]) & mask;
        return;  // MERGEPAINT
    case 0x5A:
        for (int i = 0; i < n; ++i) d[i] ^= p[i];
        return;  // PATINVERT
    case 0xFB:
        for (int i = 0; i < n; ++i) d[i] = (p[i] | ~s[i] | d[i]) & mask;
        return;  // PATPAINT
    case 0xB8:
        // Where a source bit is 1 the two XORs with p cancel and d stays; where it is 0 the result
        // is p.
        for (int i = 0; i < n; ++i) d[i] = ((p[i] ^ d[i]) & s[i]) ^ p[i];
        return;  // PSDPxax
    case 0xE2:
        // The opposite choice to 0xB8: source bits of 1 take the pattern and bits of 0 keep the
        // destination.
        for (int i = 0; i < n; ++i) d[i] = ((p[i] ^ d[i]) & s[i]) ^ d[i];
        return;  // DSPDxax
    case 0x0F:
        for (int i = 0; i < n; ++i) d[i] = ~p[i] & mask;
        return;  // PATCOPY inverted
    case 0xA0:
        for (int i = 0; i < n; ++i) d[i] &= p[i];
        return;  // DPa
    case 0xFA:
        for (int i = 0; i < n; ++i) d[i] |= p[i];
        return;  // DPo
    default:
        for (int i = 0; i < n; ++i) d[i] = rop3_eval(rop, p[i], s[i], d[i]) & mask;
        return;
    }
}

namespace {

// 8 x 8 ordered-dither thresholds for solid brushes on monochrome surfaces.
const uint8_t kBayer8[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},    {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},    {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37},   {63, 31, 55, 23, 61, 29, 53, 21},
};

// Both coordinates must be in 0..7, as the tile is 8 x 8. Straight lines sit on the last row and
// column, so repeated tiles draw one line every 8 pixels. An unknown style sets no bit and leaves
// plain background.
bool hatch_bit(int style, int x, int y) {
    bool h = y == 7, v = x == 7, f = x == y, b = x == 7 - y;
    switch (style) {
    case HS_HORIZONTAL:
        return h;
    case HS_VERTICAL:
        return v;
    case HS_FDIAGONAL:
        return f;
    case HS_BDIAGONAL:
        return b;
    case HS_CROSS:
        return h || v;
    case HS_DIAGCROSS:
        return f || b;
    default:
        return false;
    }
}

}  // namespace

// Takes surface coordinates and repeats the 8 x 8 tile from org. Masking with 7 also wraps
// positions before the origin: y = 2 with org.y = 5 gives -3 & 7 = 5, so the pattern continues
// without a seam.
void RealBrush::row(int y, int x0, int n, uint32_t* out, POINT org) const {
    if (solid) {
        for (int i = 0; i < n; ++i) out[i] = color;
        return;
    }
    const uint32_t* r = &px[size_t((y - org.y) & 7) * 8];
    for (int i = 0; i < n; ++i) out[i] = r[(x0 + i - org.x) & 7];
}

// Turns a brush handle into pixel values in the mapper's format. Hatched and monochrome pattern
// brushes take colours from the DC as it is now, so a realised brush is out of date once those
// colours change. A missing brush, BS_NULL or an unlisted style comes back with null set, which
// the caller has to handle.
RealBrush realize_brush(const DC& dc, HBRUSH hbrush, const ColorMapper& cm) {
    RealBrush rb;
    Brush* b = get_brush(hbrush);
    if (!b || b->lb.lbStyle == BS_NULL) {
        rb.null = true;
        return rb;
    }
    switch (b->lb.lbStyle) {
    case BS_SOLID: {
        uint32_t rgb = colorref_to_rgb(b->lb.lbColor);
        // The weights add up to 100, so white gives exactly 255 and black 0, and both stay out of
        // the dither branch below.
        unsigned gray = (unsigned(red_of(rgb)) * 30 + green_of(rgb) * 59 + blue_of(rgb) * 11) / 100;
        // Only colours with a zero top byte are dithered; the others go to the mapper, as do exact
        // black and white.
        if (cm.bits == 1 && (b->lb.lbColor >> 24) == 0 && gray > 0 && gray < 255) {
            // Grays on a monochrome surface are dithered, as display drivers do.
            rb.solid = false;
            // Scales the gray to the range of the thresholds: 128 gives 128 * 64 / 255 = 32, so
            // cells with a threshold below 32 become 1 and the others 0.
            unsigned level = gray * 64 / 255;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) rb.px[size_t(y) * 8 + x] = level > kBayer8[y][x] ? 1 : 0;
        } else {
            rb.color = cm.from_colorref(b->lb.lbColor);
        }
        break;
    }
    case BS_HATCHED: {
        rb.solid = false;
        // The gaps between hatch lines are filled with the background colour, so a hatched brush
        // covers its whole area.
        uint32_t fg = cm.from_colorref(b->lb.lbColor), bg = cm.from_colorref(dc.st.bk);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) rb.px[size_t(y) * 8 + x] = hatch_bit(b->lb.lbHatch, x, y) ? fg : bg;
        break;
    }
    case BS_PATTERN: {
        rb.solid = false;
        // A monochrome pattern draws 0 bits in the text colour and 1 bits in
        // the background colour.
        uint32_t fg = cm.from_colorref(dc.st.text), bg = cm.from_colorref(dc.st.bk);
        // Colour patterns hold RGB values and are mapped cell by cell; monochrome ones only choose
        // between the two DC colours.
        for (size_t i = 0; i < 64; ++i)
            rb.px[i] = b->mono_pattern ? (b->pattern[i] ? bg : fg) : cm.from_rgb(b->pattern[i]);
        break;
    }
    default:
        rb.null = true;
        break;
    }
    return rb;
}

// Fills a rectangle given in surface coordinates. Nothing is clipped here, so the caller must pass
// a rectangle that lies on the surface. The null flag of the brush is not looked at either;
// stretch_blt replaces a null brush before calling.
void pat_rect(DC& dc, const IRect& r, uint8_t rop, const RealBrush& brush) {
    Surface* s = dc.surface();
    if (!s || r.empty()) return;
    mark_dirty(s, r);
    const int n = r.r - r.l;
    // The pattern is anchored to the DC's origin, not the surface's, so it moves with the DC.
    // Narrowing to 16 bits cannot shift it, since 65536 is a multiple of the 8-pixel tile.
    const POINT org{int16_t(dc.origin.x + dc.st.brush_org.x), int16_t(dc.origin.y + dc.st.brush_org.y)};
    const uint32_t mask = s->ops->mask;
    // These cases give one value for the whole rectangle, so rows are filled directly without
    // reading the destination or expanding the brush.
    if (rop == 0x00 || rop == 0xFF || (rop == 0xF0 && brush.solid)) {
        uint32_t v = rop == 0x00 ? 0 : rop == 0xFF ? mask : brush.color;
        for (int32_t y = r.t; y < r.b; ++y) s->ops->fill(s->row(y), r.l, n, v);
        return;
    }
    std::vector<uint32_t> P(static_cast<size_t>(n)), D(static_cast<size_t>(n));
    for (int32_t y = r.t; y < r.b; ++y) {
        uint8_t* row = s->row(y);
        // The read is skipped when the code ignores the destination; whatever the buffer still
        // holds from the previous row then has no effect on the result.
        if (rop_uses_dst(rop)) s->ops->read(row, r.l, n, D.data());
        brush.row(y, r.l, n, P.data(), org);
        // The pattern also stands in for the source argument. The codes that arrive here do not
        // depend on the source, so its content does not matter.
        rop3_row(rop, P.data(), P.data(), D.data(), n, mask);
        s->ops->write(row, r.l, n, D.data());
    }
}

// The ROP3 code that applies a ROP2 mode with the pen (or brush) as pattern.
uint8_t rop2_as_rop3(int rop2) {
    // ROP2 modes count from 1, so subtracting 1 gives a four-entry truth table. Mode 13
    // (R2_COPYPEN) gives binary 1100, true whenever P is 1, and expands to 0xF0; mode 7
    // (R2_XORPEN) gives 0110 and expands to 0x5A. The loop ignores the source bit of i, so the
    // resulting code never needs a source.
    unsigned t = unsigned(rop2 - 1) & 15;  // bit (P << 1 | D)
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        unsigned p = (i >> 2) & 1, d = i & 1;
        if ((t >> ((p << 1) | d)) & 1) r = uint8_t(r | (1 << i));
    }
    return r;
}

// The pixel must already be in the surface's own format, as no colour mapping takes place on this
// path.
void rop2_rect(DC& dc, const IRect& r, int rop2, uint32_t pixel) {
    RealBrush b;
    b.color = pixel;
    pat_rect(dc, r, rop2_as_rop3(rop2), b);
}

namespace {

// Source pixel -> destination pixel conversion for BitBlt between surfaces.
struct Converter {
    // Set up once per blit by make_converter and then called for each pixel. The order of tests in
    // the call operator matters: identity comes first, then the table for indexed sources, which
    // also covers indexed to monochrome.
    int sbits = 0, dbits = 0;
    bool identity = false;
    // Only the first 1 << sbits entries are filled, and none for an identity conversion, so a
    // lookup must use a valid pixel of the source depth.
    uint32_t idx[256];  // indexed sources
    const uint32_t* t555 = nullptr;
    uint32_t src_bk = 0;  // colour -> mono: the source background colour's pixel
    // Borrowed, not owned: the mapper must outlive the converter. In stretch_blt both are locals
    // of the same call.
    ColorMapper* dcm = nullptr;

    uint32_t operator()(uint32_t v) const {
        if (identity) return v;
        if (sbits <= 8) return idx[v & 0xFF];
        // Only an exact match with the background pixel becomes 1; a colour that is merely close
        // becomes 0.
        if (dbits == 1) return v == src_bk ? 1 : 0;
        uint32_t c = pixel_rgb(sbits, v);
        switch (dbits) {
        case 4:
            return t555 ? t555[rgb_to_555(c)] : dcm->from_rgb(c);
        case 8:
            return t555 ? dcm->from_rgb_fast(c) : dcm->from_rgb(c);
        case 16:
            return rgb_to_555(c);
        default:
            return c;
        }
    }
};

void make_converter(Converter& cv, const DC& src, const DC& dst, const Surface& ss, ColorMapper& dcm) {
    cv.sbits = ss.bits;
    cv.dbits = dcm.bits;
    cv.dcm = &dcm;
    // Equal depths share their pixel meaning (8-bit surfaces all index the
    // system palette); 24 and 32 bits both hold RGB.
    const bool direct = (cv.sbits == 24 || cv.sbits == 32) && (cv.dbits == 24 || cv.dbits == 32);
    // This test has to come before the monochrome cases: a 1-bit to 1-bit copy keeps its bits and
    // ignores the text and background colours.
    if (cv.sbits == cv.dbits || direct) {
        cv.identity = true;
        return;
    }
    if (cv.sbits == 1) {
        // Monochrome sources take the destination's text (0) and background (1) colours.
        cv.idx[0] = dcm.from_colorref(dst.st.text);
        cv.idx[1] = dcm.from_colorref(dst.st.bk);
        return;
    }
    if (cv.dbits == 1) {
        // Colour to monochrome: the source background colour becomes white.
        ColorMapper scm(src);
        // The background is mapped with the source's own mapper because it is compared with raw
        // source pixels, not with converted ones.
        cv.src_bk = scm.from_colorref(src.st.bk);
        if (cv.sbits <= 8) {
            size_t n = size_t(1) << cv.sbits;
            for (size_t i = 0; i < n; ++i) cv.idx[i] = i == cv.src_bk ? 1 : 0;
        }
        return;
    }
    if (cv.sbits <= 8) {
        size_t n = size_t(1) << cv.sbits;
        // Mapping each possible pixel value once, 16 for a 4-bit source, replaces a colour search
        // for every pixel of the image with a table lookup.
        for (size_t i = 0; i < n; ++i) cv.idx[i] = dcm.from_rgb(pixel_rgb(cv.sbits, uint32_t(i)));
        return;
    }
    cv.t555 = dcm.rgb555_table();
}

// The corners are not sorted. If x1 < x0 or y1 < y0 the rectangle runs backwards, and the blit
// code reads mirroring from that, so sorting them early would lose the flip.
struct DevRect {
    int32_t x0, y0, x1, y1;  // surface coordinates of the two corners
};

// Both corners are mapped, rather than one corner and an extent, so an axis that the mapping mode
// reverses shows up as a swapped pair. Adding the DC origin turns device coordinates into surface
// coordinates.
DevRect to_surface(const DC& dc, int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t x0 = x, y0 = y, x1 = x + w, y1 = y + h;
    lp_to_dp(dc, x0, y0);
    lp_to_dp(dc, x1, y1);
    return {x0 + dc.origin.x, y0 + dc.origin.y, x1 + dc.origin.x, y1 + dc.origin.y};
}

// Collects source pixels as RGB for a printer that takes images.
void blt_to_postscript(DC& dst, const DevRect& d, DC& src, const Surface& ss, const DevRect& sr, uint8_t rop) {
    int32_t sx0 = sr.x0 < sr.x1 ? sr.x0 : sr.x1, sx1 = sr.x0 < sr.x1 ? sr.x1 : sr.x0;
    int32_t sy0 = sr.y0 < sr.y1 ? sr.y0 : sr.y1, sy1 = sr.y0 < sr.y1 ? sr.y1 : sr.y0;
    // An area reaching past the source is cut and the function calls itself once with the cut,
    // sorted rectangle, which passes this test.
    if (sx0 < 0 || sy0 < 0 || sx1 > ss.width || sy1 > ss.height || sx1 <= sx0 || sy1 <= sy0) {
        // Only the part that lies on the source is sent, scaled alike.
        int32_t cx0 = sx0 < 0 ? 0 : sx0, cy0 = sy0 < 0 ? 0 : sy0;
        int32_t cx1 = sx1 > ss.width ? ss.width : sx1, cy1 = sy1 > ss.height ? ss.height : sy1;
        if (cx1 <= cx0 || cy1 <= cy0) return;
        // The emptiness test above ensures that neither source extent is zero here. Source columns
        // -5..15 of a 10-wide surface sent to 0..40 give fx = 2, so the kept columns 0..10 land on
        // 10..30. A mirrored source yields a reversed nd, which keeps the flip.
        double fx = double(d.x1 - d.x0) / (sr.x1 - sr.x0), fy = double(d.y1 - d.y0) / (sr.y1 - sr.y0);
        DevRect nd{int32_t(d.x0 + (cx0 - sr.x0) * fx), int32_t(d.y0 + (cy0 - sr.y0) * fy),
                   int32_t(d.x0 + (cx1 - sr.x0) * fx), int32_t(d.y0 + (cy1 - sr.y0) * fy)};
        blt_to_postscript(dst, nd, src, ss, DevRect{cx0, cy0, cx1, cy1}, rop);
        return;
    }
    const int sw = sx1 - sx0, sh = sy1 - sy0;
    std::vector<uint32_t> rgb(size_t(sw) * size_t(sh)), px(static_cast<size_t>(sw));
    // Monochrome sources use the destination's colours, the same rule as in make_converter but as
    // RGB.
    uint32_t fg = colorref_to_rgb(dst.st.text), bg = colorref_to_rgb(dst.st.bk);
    for (int y = 0; y < sh; ++y) {
        ss.ops->read(ss.row(sy0 + y), sx0, sw, px.data());
        for (int x = 0; x < sw; ++x)
            rgb[size_t(y) * size_t(sw) + size_t(x)] =
                ss.bits == 1 ? (px[size_t(x)] ? bg : fg) : pixel_rgb(ss.bits, px[size_t(x)]);
    }
    // The image is mirrored only when exactly one of the two rectangles runs backwards; two
    // reversals cancel out.
    const bool mx = (d.x1 < d.x0) != (sr.x1 < sr.x0), my = (d.y1 < d.y0) != (sr.y1 < sr.y0);
    double ax = d.x0 < d.x1 ? d.x0 : d.x1, ay = d.y0 < d.y1 ? d.y0 : d.y1;
    ps_image(dst, ax, ay, std::abs(d.x1 - d.x0), std::abs(d.y1 - d.y0), sw, sh, mx, my, rgb.data(), rop);
}

// BitBlt, StretchBlt and PatBlt all end here. A printer page is handled first and returns early;
// otherwise the destination is clipped, the brush realised, the source columns mapped, and the
// rows processed one by one. A null src is accepted only for codes without a source. Having
// nothing to draw counts as success, while a missing surface returns FALSE.
BOOL stretch_blt(DC& dst, DevRect d, DC* src, DevRect sr, DWORD rop_code) {
    // The truth table is in bits 16 to 23: SRCCOPY, 0x00CC0020, gives 0xCC.
    const uint8_t rop = uint8_t(rop_code >> 16);
    const bool use_src = rop_uses_src(rop);
    const bool use_pat = rop_uses_pat(rop);
    if (use_src && !src) return FALSE;
    // The source's deferred pixels are drawn below, only where they are read.
    Surface* ss = use_src ? src->surface_as_is() : nullptr;
    if (use_src && (!ss || !ss->pixels)) return FALSE;

    if (dst.dev == DevKind::PostScript && !dst.memory) {
        if (use_src) {
            // This path returns before the step that draws deferred pixels, so the source is
            // fetched again with surface() instead of surface_as_is().
            ss = src->surface();
            blt_to_postscript(dst, d, *src, *ss, sr, rop);
            return TRUE;
        }
        IRect r{d.x0 < d.x1 ? d.x0 : d.x1, d.y0 < d.y1 ? d.y0 : d.y1, d.x0 < d.x1 ? d.x1 : d.x0,
                d.y0 < d.y1 ? d.y1 : d.y0};
        uint32_t c;
        if (rop == 0x00)
            c = 0;
        else if (rop == 0xFF)
            c = 0xFFFFFF;
        else if (rop == 0xF0) {
            Brush* b = get_brush(dst.st.brush);
            if (!b || b->lb.lbStyle == BS_NULL) return TRUE;
            c = colorref_to_rgb(b->lb.lbColor);
        } else {
            return TRUE;  // a page cannot be read back
        }
        ps_fill(dst, r, c);
        return TRUE;
    }

    Surface* ds = dst.surface();
    if (!ds || !ds->pixels) return FALSE;
    // The extents keep their sign, which carries mirroring into the mapping below. They are 64-bit
    // because they are multiplied by coordinates, and zero is ruled out next since they become
    // divisors.
    const int64_t wd = int64_t(d.x1) - d.x0, hd = int64_t(d.y1) - d.y0;
    if (wd == 0 || hd == 0) return TRUE;
    IRect dest{d.x0 < d.x1 ? d.x0 : d.x1, d.y0 < d.y1 ? d.y0 : d.y1, d.x0 < d.x1 ? d.x1 : d.x0,
               d.y0 < d.y1 ? d.y1 : d.y0};
    // Only the loop bounds are clipped. The mapping still uses the full rectangle d, so a partly
    // hidden blit shows the same pixels as a fully visible one.
    IRect clip = intersect(dest, device_clip(dst));
    if (clip.empty()) return TRUE;
    mark_dirty(ds, clip);
    ColorMapper dcm(dst);
    RealBrush brush;
    if (use_pat) {
        brush = realize_brush(dst, dst.st.brush, dcm);
        // With a null brush the operation still runs, using pixel value 0 as its pattern, whereas
        // the printer path above draws nothing for PATCOPY.
        if (brush.null) {
            brush.null = false;
            brush.solid = true;
            brush.color = 0;
        }
    }
    if (!use_src) {
        pat_rect(dst, clip, rop, brush);
        return TRUE;
    }
    const int64_t ws = int64_t(sr.x1) - sr.x0, hs = int64_t(sr.y1) - sr.y0;
    if (ws == 0 || hs == 0) return TRUE;
    Converter cv;
    make_converter(cv, *src, dst, *ss, dcm);

    // Source column of every destination column; columns off the source
    // are trimmed (the mapping is monotonic, so they lie at the ends).
    std::vector<int32_t> cols(size_t(clip.r - clip.l));
    // Each destination pixel samples the source under its centre: x0 + (dx + 0.5 - d.x0) * ws /
    // wd, doubled to stay in integers. Stretching 4 columns to 8, dx = 3 gives 7 * 4 / 16 = 1.
    // With a mirrored source running from 4 to 0 onto 4 columns, dx = 0 gives (32 - 4) / 8 = 3,
    // the last column.
    for (int32_t dx = clip.l; dx < clip.r; ++dx)
        cols[size_t(dx - clip.l)] =
            int32_t(floor_div(2 * int64_t(sr.x0) * wd + (2 * int64_t(dx) + 1 - 2 * int64_t(d.x0)) * ws, 2 * wd));
    int32_t first = clip.l, last = clip.r;
    auto bad = [&](int32_t dx) {
        int32_t c = cols[size_t(dx - clip.l)];
        return c < 0 || c >= ss->width;
    };
    while (first < last && bad(first)) ++first;
    while (last > first && bad(last - 1)) --last;
    if (first >= last) return TRUE;
    const int n = last - first;
    const int32_t* cx = cols.data() + (first - clip.l);
    // Steps of a rounded linear mapping differ by at most one, so a total of n - 1 over n columns
    // means that each step is exactly 1. Mirrored rows fail the test unless only one column is
    // left.
    const bool contiguous = cx[n - 1] - cx[0] == n - 1;
    const int32_t sx_min = contiguous ? cx[0] : 0;

    // Contiguous columns need only n source pixels per row; otherwise the whole source row is read
    // and then indexed through cx.
    std::vector<uint32_t> srow(size_t(contiguous ? n : ss->width)), S(static_cast<size_t>(n)),
        D(static_cast<size_t>(n)), P(static_cast<size_t>(n));
    const POINT org{int16_t(dst.origin.x + dst.st.brush_org.x), int16_t(dst.origin.y + dst.st.brush_org.y)};
    // Overlapping copies on one surface go against the direction of the move.
    const bool same = ss == ds;
    // When a block moves down by one row, working from the top would overwrite row 1 before it had
    // been copied to row 2; starting at the bottom avoids this.
    const bool upward = same && hd > 0 && hs > 0 && d.y0 > sr.y0;
    // The centre-sampling formula of the columns, applied to rows. The result may lie off the
    // source, so the row loop checks it.
    auto src_row_of = [&](int64_t dy) {
        return floor_div(2 * int64_t(sr.y0) * hd + (2 * dy + 1 - 2 * int64_t(d.y0)) * hs, 2 * hd);
    };
    // Shrinking onto a monochrome surface in BLACKONWHITE or WHITEONBLACK
    // mode keeps thin lines: every source pixel that falls on a destination
    // pixel is ANDed (black wins) or ORed (white wins) into it.
    const int mode = dst.st.stretch_mode;
    // Shrinking along either axis is enough. Copies within one surface are left out, since
    // combining reads several source rows, some of which could already have been overwritten.
    const bool combine =
        ds->bits == 1 && mode != COLORONCOLOR && !same && (std::abs(ws) > std::abs(wd) || std::abs(hs) > std::abs(hd));
    std::vector<int32_t> col_lo, col_hi;
    // Source cells [lo, hi] between the edges of destination cell k.
    auto cell = [](int64_t s0, int64_t ext_s, int64_t d0, int64_t ext_d, int64_t k, int64_t limit, int32_t& lo,
                   int32_t& hi) {
        // The cell edges are kept multiplied by ext_d to avoid fractions. Shrinking 3 pixels to 2,
        // cell 0 spans 0 to 1.5 and takes pixels 0 and 1, while cell 1 spans 1.5 to 3 and takes 1
        // and 2, so a pixel cut by an edge counts in both cells.
        int64_t e0 = s0 * ext_d + (k - d0) * ext_s, e1 = s0 * ext_d + (k + 1 - d0) * ext_s;
        if ((e1 < e0) != (ext_d < 0)) std::swap(e0, e1);  // e0 / ext_d is the smaller edge
        int64_t l = floor_div(e0, ext_d), h = -floor_div(-e1, ext_d) - 1;
        if (h < l) h = l;
        // A cell at the border can extend past the source, so its range is cut to the pixels that
        // exist.
        if (l < 0) l = 0;
        if (h >= limit) h = limit - 1;
        lo = int32_t(l);
        hi = int32_t(h < l ? l : h);
    };
    if (combine) {
        col_lo.resize(size_t(n));
        col_hi.resize(size_t(n));
        for (int i = 0; i < n; ++i)
            cell(sr.x0, ws, d.x0, wd, first + i, ss->width, col_lo[size_t(i)], col_hi[size_t(i)]);
        // Combining reads full source rows, but srow may have been sized for n pixels only, for
        // example when just the height shrinks and the columns are contiguous.
        srow.resize(size_t(ss->width));
    }
    if (src->memory) {
        Bitmap* sb = get_bitmap(src->st.bitmap);
        if (sb && sb->deferred) {
            // Combining can touch rows and columns beside the sampled centres, so the bounds
            // computed in the other branch would be too small.
            if (combine) {
                complete_deferred(*sb);
            } else {
                // The row mapping is monotonic, so the first and last clipped rows bound all the
                // rows between them. The min and max handle a vertical flip, and the + 1 makes the
                // right and bottom edges exclusive.
                const int64_t r0 = src_row_of(clip.t), r1 = src_row_of(clip.b - 1);
                draw_deferred(*sb, IRect{std::min(cx[0], cx[n - 1]), int32_t(std::min(r0, r1)),
                                         std::max(cx[0], cx[n - 1]) + 1, int32_t(std::max(r0, r1)) + 1});
            }
        }
    }
    // Pixels per byte: 8 at 1 bit, 2 at 4 bits, and 1 from 8 bits up, where each pixel starts on a
    // byte boundary.
    const int ppb = ds->bits < 8 ? 8 / ds->bits : 1;
    // The depths are compared separately because identity also holds between 24 and 32 bits, whose
    // rows differ in byte layout. Below 8 bits both runs must start on a byte boundary, or the
    // pixels would need shifting.
    const bool copy_bytes = !combine && rop == 0xCC && cv.identity && contiguous && ss->bits == ds->bits &&
                            cx[0] <= cx[n - 1] && first % ppb == 0 && sx_min % ppb == 0;
    for (int32_t k = 0; k < clip.b - clip.t; ++k) {
        int32_t dy = upward ? clip.b - 1 - k : clip.t + k;
        int64_t sy = src_row_of(dy);
        // Destination rows whose sample lies off the source are left unchanged.
        if (sy < 0 || sy >= ss->height) continue;
        if (combine) {
            int32_t lo, hi;
            cell(sr.y0, hs, d.y0, hd, dy, ss->height, lo, hi);
            // The neutral start value for the combination: 0 for OR, and 1 for AND, which every
            // mode other than WHITEONBLACK uses here.
            const uint32_t start = mode == WHITEONBLACK ? 0 : 1;
            for (int i = 0; i < n; ++i) S[size_t(i)] = start;
            for (int32_t y = lo; y <= hi; ++y) {
                ss->ops->read(ss->row(int32_t(y)), 0, ss->width, srow.data());
                for (int i = 0; i < n; ++i)
                    for (int32_t x = col_lo[size_t(i)]; x <= col_hi[size_t(i)]; ++x) {
                        // The pixel is converted before it is combined, so a colour source takes
                        // part as background (1) or not (0).
                        uint32_t v = cv(srow[size_t(x)]) & 1;
                        S[size_t(i)] = mode == WHITEONBLACK ? (S[size_t(i)] | v) : (S[size_t(i)] & v);
                    }
            }
        } else if (copy_bytes) {
            // Same format, 1:1, on byte boundaries: the row's bytes as they are.
            if (ds->bits >= 8) {
                const size_t bpp = size_t(ds->bits / 8);
                memmove(ds->row(dy) + size_t(first) * bpp, ss->row(int32_t(sy)) + size_t(sx_min) * bpp,
                        size_t(n) * bpp);
            } else {
                const int ppb = 8 / ds->bits, whole = n / ppb * ppb;
                memmove(ds->row(dy) + first / ppb, ss->row(int32_t(sy)) + sx_min / ppb, size_t(whole / ppb));
                if (whole < n) {
                    ss->ops->read(ss->row(int32_t(sy)), sx_min + whole, n - whole, srow.data());
                    ds->ops->write(ds->row(dy), first + whole, n - whole, srow.data());
                }
            }
            continue;
        } else if (contiguous) {
            ss->ops->read(ss->row(int32_t(sy)), sx_min, n, srow.data());
            for (int i = 0; i < n; ++i) S[size_t(i)] = cv(srow[size_t(i)]);
        } else {
            ss->ops->read(ss->row(int32_t(sy)), 0, ss->width, srow.data());
            for (int i = 0; i < n; ++i) S[size_t(i)] = cv(srow[size_t(cx[i])]);
        }
        uint8_t* drow = ds->row(dy);
        // A plain copy needs neither the old destination nor the brush, so the converted pixels
        // are written directly.
        if (rop == 0xCC) {
            ds->ops->write(drow, first, n, S.data());
            continue;
        }
        if (rop_uses_dst(rop)) ds->ops->read(drow, first, n, D.data());
        if (use_pat) brush.row(dy, first, n, P.data(), org);
        rop3_row(rop, P.data(), S.data(), D.data(), n, ds->ops->mask);
        ds->ops->write(drow, first, n, D.data());
    }
    return TRUE;
}

}  // namespace

}  // namespace gdi

using namespace gdi;

BOOL BitBlt(HDC hdest, int16_t x, int16_t y, int16_t width, int16_t height, HDC hsrc, int16_t x_src, int16_t y_src,
            DWORD rop) {
    DC* dst = get_dc(hdest);
    if (!dst || dst->info_only) return FALSE;
    DC* src = get_dc(hsrc);
    DevRect d = to_surface(*dst, x, y, width, height);
    DevRect s{};
    if (src) {
        // The source extent is the destination's, in the source's own units.
        s = to_surface(*src, x_src, y_src, width, height);
        // When only the destination is scaled, the source extent is taken from the mapped
        // destination size to keep the copy 1:1: a width of 10 units covering 20 destination
        // pixels reads 20 source pixels. The absolute values keep the source running right and
        // down, so a reversed destination axis gives a flipped image.
        if (src->st.map_mode == MM_TEXT && dst->st.map_mode != MM_TEXT) {
            int32_t w = d.x1 - d.x0, h = d.y1 - d.y0;
            s.x1 = s.x0 + (w < 0 ? -w : w);
            s.y1 = s.y0 + (h < 0 ? -h : h);
        }
    }
    return stretch_blt(*dst, d, src, s, rop);
}

BOOL StretchBlt(HDC hdest, int16_t x, int16_t y, int16_t width, int16_t height, HDC hsrc, int16_t x_src, int16_t y_src,
                int16_t src_width, int16_t src_height, DWORD rop) {
    DC* dst = get_dc(hdest);
    if (!dst || dst->info_only) return FALSE;
    DC* src = get_dc(hsrc);
    DevRect d = to_surface(*dst, x, y, width, height);
    DevRect s{};
    // Without a source DC the rectangle stays zero; stretch_blt then fails for codes that use a
    // source and carries on for the others.
    if (src) s = to_surface(*src, x_src, y_src, src_width, src_height);
    return stretch_blt(*dst, d, src, s, rop);
}

BOOL PatBlt(HDC hdc, int16_t x, int16_t y, int16_t width, int16_t height, DWORD rop) {
    DC* dc = get_dc(hdc);
    if (!dc || dc->info_only) return FALSE;
    // No source is passed on from here, so codes that depend on one are refused at once.
    if (rop_uses_src(uint8_t(rop >> 16))) return FALSE;
    return stretch_blt(*dc, to_surface(*dc, x, y, width, height), nullptr, DevRect{}, rop);
}

// Returns the colour the surface actually stores, which can differ from the one asked for, or
// CLR_INVALID when the point is outside the clip. On a printer page nothing is converted to a
// surface pixel, so the requested colour is returned as it is.
COLORREF SetPixel(HDC hdc, int16_t x, int16_t y, COLORREF c) {
    DC* dc = get_dc(hdc);
    if (!dc) return CLR_INVALID;
    int32_t px = x, py = y;
    lp_to_dp(*dc, px, py);
    px += dc->origin.x;
    py += dc->origin.y;
    ColorMapper cm(*dc);
    if (dc->dev == DevKind::PostScript && !dc->memory) {
        ps_fill(*dc, IRect{px, py, px + 1, py + 1}, colorref_to_rgb(c));
        return c;
    }
    Surface* s = dc->surface();
    IRect clip = device_clip(*dc);
    if (!s || px < clip.l || py < clip.t || px >= clip.r || py >= clip.b) return CLR_INVALID;
    uint32_t v = cm.from_colorref(c);
    s->ops->write(s->row(py), px, 1, &v);
    mark_dirty(s, IRect{px, py, px + 1, py + 1});
    return rgb_to_colorref(pixel_rgb(s->bits, v));
}

COLORREF GetPixel(HDC hdc, int16_t x, int16_t y) {
    DC* dc = get_dc(hdc);
    if (!dc) return CLR_INVALID;
    int32_t px = x, py = y;
    lp_to_dp(*dc, px, py);
    px += dc->origin.x;
    py += dc->origin.y;
    Surface* s = dc->surface();
    IRect clip = device_clip(*dc);
    // The far edges are exclusive. A point outside the clip gives CLR_INVALID even if the surface
    // has a pixel there.
    if (!s || px < clip.l || py < clip.t || px >= clip.r || py >= clip.b) return CLR_INVALID;
    uint32_t v;
    s->ops->read(s->row(py), px, 1, &v);
    return rgb_to_colorref(pixel_rgb(s->bits, v));
}
