// Logical palettes, the system palette of an 8-bit screen and palette
// realisation, and the mapping of colours to the pixels of a DC's surface.
//
// On an 8-bit screen the system palette has 256 entries: 20 static colours
// (entries 0-9 and 246-255) and 236 that realised palettes claim. Screen
// pixels are system palette indices, so when a foreground palette takes
// entries over, pixels drawn earlier through other palettes change colour, as
// on a real palette display.
#include <algorithm>
#include <cstring>

#include "gdi_internal.h"

namespace gdi {

namespace {

// A kFree entry can be claimed by a realisation, a kStatic one cannot, and a kUsed one is claimed
// until a foreground realisation frees it.
enum : uint8_t { kFree = 0, kStatic = 1, kUsed = 2 };

// Split in two by default_256_colors(): the first ten go to entries 0-9, the last ten to 246-255.
const uint32_t kStatics[20] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0,
    0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

struct SystemPalette {
    uint32_t colors[kSysPalSize];
    uint8_t state[kSysPalSize];
    // Goes up whenever system colours change or are reset, so that anything derived from them can
    // be told to be stale.
    uint32_t serial = 1;
    bool nostatic = false;
    SystemPalette() { reset(); }
    // Leaves nostatic as it is, so the states follow whichever static set is in force.
    void reset() {
        memcpy(colors, default_256_colors(), sizeof colors);
        for (int i = 0; i < kSysPalSize; ++i) state[i] = is_static(i) ? kStatic : kFree;
        ++serial;
    }
    bool is_static(int i) const {
        return nostatic ? (i == 0 || i == kSysPalSize - 1) : (i < kStaticLow || i >= kSysPalSize - kStaticLow);
    }
};

SystemPalette& syspal() {
    static SystemPalette p;
    return p;
}

bool palette_device() { return screen_bits() == 8; }

// Scans for the smallest distance, skipping free entries because their colours may be replaced at
// the next claim. On a tie the lowest index wins, and 0 is returned if no entry qualifies.
int nearest_system_index(uint32_t rgb, bool statics_only) {
    SystemPalette& sp = syspal();
    int best = 0, best_d = 1 << 30;
    for (int i = 0; i < kSysPalSize; ++i) {
        if (sp.state[i] == kFree || (statics_only && sp.state[i] != kStatic)) continue;
        int d = color_distance(rgb, sp.colors[i]);
        if (d < best_d) {
            best_d = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

uint32_t entry_rgb(const PALETTEENTRY& e) { return rgb_of(e.peRed, e.peGreen, e.peBlue); }

// Realises pal into the system palette. Foreground realisation first gives
// every non-static entry back (their colours stay until reclaimed, so a
// palette realised again finds its own colours where they were).
UINT realize_system(Palette& pal, bool foreground) {
    SystemPalette& sp = syspal();
    if (foreground)
        for (int i = 0; i < kSysPalSize; ++i)
            if (sp.state[i] == kUsed) sp.state[i] = kFree;
    // The previous map is kept to count at the end how many entries moved.
    std::vector<uint8_t> old = pal.map;
    pal.map.assign(pal.entries.size(), 0);
    bool changed = false;
    for (size_t i = 0; i < pal.entries.size(); ++i) {
        const PALETTEENTRY& e = pal.entries[i];
        uint32_t rgb = entry_rgb(e);
        // An explicit entry holds a system index instead of a colour, so it claims nothing and is
        // not matched.
        if (e.peFlags & PC_EXPLICIT) {
            pal.map[i] = uint8_t(e.peRed | (e.peGreen << 8));
            continue;
        }
        int found = -1;
        // Entries with these flags skip the search for a matching entry already in use, since they
        // must not share one. They can still take a free entry.
        bool own_entry = (e.peFlags & (PC_NOCOLLAPSE | PC_RESERVED)) != 0;
        if (!own_entry)
            for (int k = 0; k < kSysPalSize && found < 0; ++k)
                if (sp.state[k] != kFree && sp.colors[k] == rgb) found = k;
        // A free entry that already has the colour is preferred to overwriting one: no screen
        // pixel changes and the serial stays put.
        if (found < 0)
            for (int k = 0; k < kSysPalSize && found < 0; ++k)
                if (sp.state[k] == kFree && sp.colors[k] == rgb) found = k;
        // Otherwise the lowest free entry is overwritten, which recolours the pixels that still
        // hold its index.
        if (found < 0)
            for (int k = 0; k < kSysPalSize && found < 0; ++k)
                if (sp.state[k] == kFree) {
                    found = k;
                    sp.colors[k] = rgb;
                    changed = true;
                }
        if (found >= 0) {
            // Only a free entry becomes kUsed; a match on a static one must stay kStatic. With the
            // usual statics, pure red 0xFF0000 maps to entry 249 and claims nothing.
            if (sp.state[found] == kFree) sp.state[found] = kUsed;
        } else {
            // No entry is left, so the colour shares the closest one in use.
            found = nearest_system_index(rgb, false);
        }
        pal.map[i] = uint8_t(found);
    }
    if (changed) ++sp.serial;
    pal.realized = true;
    // Taken after the increment above, so the map carries the serial of the colours it was made
    // for.
    pal.map_serial = sp.serial;
    // Counts the logical entries whose system index is new or different. With no earlier map all
    // of them count; realising again with nothing changed gives 0.
    UINT moved = 0;
    for (size_t i = 0; i < pal.map.size(); ++i)
        if (i >= old.size() || old[i] != pal.map[i]) ++moved;
    return moved;
}

// Nearest system entries without claiming any (palettes used unrealised, and
// 8-bit bitmaps on a screen that has no palette).
void map_without_realising(Palette& pal) {
    pal.map.resize(pal.entries.size());
    for (size_t i = 0; i < pal.entries.size(); ++i) {
        const PALETTEENTRY& e = pal.entries[i];
        pal.map[i] = (e.peFlags & PC_EXPLICIT) ? uint8_t(e.peRed) : uint8_t(nearest_system_index(entry_rgb(e), false));
    }
    // realized is not set here, so palette_map() builds the map afresh at each call until the
    // palette is realised.
    pal.map_serial = syspal().serial;
}

// Maps each 5-5-5 colour to its nearest VGA index. It is built on first use and never rebuilt, as
// the 16 VGA colours are constant.
const uint32_t* vga_lut() {
    static std::unique_ptr<uint32_t[]> t;
    if (!t) {
        t.reset(new uint32_t[32768]);
        for (uint32_t c = 0; c < 32768; ++c) t[c] = nearest_vga(expand_555(c));
    }
    return t.get();
}

}  // namespace

const uint32_t* system_palette() { return syspal().colors; }
uint32_t system_palette_serial_value() { return syspal().serial; }
void system_palette_reset() { syspal().reset(); }

const uint32_t* default_256_colors() {
    static uint32_t t[256];
    static bool made = false;
    if (!made) {
        for (int i = 0; i < 10; ++i) {
            t[i] = kStatics[i];
            t[246 + i] = kStatics[10 + i];
        }
        // Between the two static blocks lie a 6x6x6 colour cube in steps of 51 (entries 10-225)
        // and 20 grays from 8 to 236 (entries 226-245): 10 + 216 + 20 = 246, where the upper
        // statics begin.
        int k = 10;
        for (int r = 0; r < 6; ++r)
            for (int g = 0; g < 6; ++g)
                for (int b = 0; b < 6; ++b) t[k++] = rgb_of(BYTE(r * 51), BYTE(g * 51), BYTE(b * 51));
        for (int i = 0; i < 20; ++i) {
            BYTE v = BYTE(8 + i * 12);
            t[k++] = rgb_of(v, v, v);
        }
        made = true;
    }
    return t;
}

// Returns an index into this palette, not a system index. The memo has one colour to a slot: the
// multiplicative hash picks the slot from its top kMemoBits bits, and a colliding colour simply
// replaces the one before.
UINT Palette::nearest(uint32_t rgb) const {
    if (!memo_) {
        memo_.reset(new Memo);
        std::fill(std::begin(memo_->rgb), std::end(memo_->rgb), kNoColor);
    }
    const uint32_t slot = (rgb * 2654435761u) >> (32 - kMemoBits);
    if (memo_->rgb[slot] != rgb) {
        memo_->rgb[slot] = rgb;
        memo_->index[slot] = uint16_t(search_nearest(rgb));
    }
    return memo_->index[slot];
}

// Full scan behind both the memo and the 5-5-5 table. Among equal distances the first entry wins,
// and an empty palette gives 0.
UINT Palette::search_nearest(uint32_t rgb) const {
    UINT best = 0;
    int best_d = 1 << 30;
    for (size_t i = 0; i < entries.size(); ++i) {
        int d = color_distance(rgb, entry_rgb(entries[i]));
        if (d < best_d) {
            best_d = d;
            best = UINT(i);
            if (d == 0) break;
        }
    }
    return best;
}

// The table is a snapshot of the entries at the time it is built, so a change to the entries makes
// it stale.
const uint16_t* Palette::nearest_lut() {
    if (!lut) {
        lut.reset(new uint16_t[32768]);
        for (uint32_t c = 0; c < 32768; ++c) lut[c] = uint16_t(search_nearest(expand_555(c)));
    }
    return lut.get();
}

Palette* dc_palette(const DC& dc) {
    Palette* p = get_palette(dc.st.palette);
    return p ? p : get_palette(GetStockObject(DEFAULT_PALETTE));
}

const uint8_t* palette_map(const DC&, Palette* pal) {
    if (!pal) return nullptr;
    // Stock entries 0-9 map to themselves and the rest move up by 236, so entry 10 lands on system
    // entry 246.
    if (pal->stock && pal->map.size() != pal->entries.size()) {
        // The default palette always maps onto the static entries.
        pal->map.resize(pal->entries.size());
        for (size_t i = 0; i < pal->entries.size(); ++i)
            pal->map[i] = uint8_t(i < size_t(kStaticLow) ? i : i + (kSysPalSize - 2 * kStaticLow));
        pal->realized = true;
    }
    if (pal->stock) return pal->map.data();
    if (!pal->realized || pal->map.size() != pal->entries.size()) map_without_realising(*pal);
    return pal->map.data();
}

// Only a palette display yields a count of moved entries. Elsewhere the map is made from nearest
// entries, nothing is claimed and the result is 0.
UINT realize_palette(DC& dc) {
    Palette* pal = dc_palette(dc);
    if (!pal || pal->stock) return 0;
    if (dc.dev == DevKind::Display && palette_device()) return realize_system(*pal, !dc.background_palette);
    map_without_realising(*pal);
    pal->realized = true;
    return 0;
}

// ---- Colour mapper ---------------------------------------------------------------------

ColorMapper::ColorMapper(int depth, Palette* palette) : bits(depth), pal(palette) {
    if (!pal) pal = get_palette(GetStockObject(DEFAULT_PALETTE));
}

ColorMapper::ColorMapper(const DC& dc) : ColorMapper(dc.depth(), dc_palette(dc)) {
    // The map is fetched only at 8 bits, where pixels are system palette indices; the other depths
    // work from the colour itself.
    if (bits == 8) map = palette_map(dc, pal);
}

uint32_t ColorMapper::from_rgb(uint32_t rgb) const {
    switch (bits) {
    case 1:
        return nearest_mono(rgb);
    case 4:
        return vga_lut()[rgb_to_555(rgb)];
    case 8:
        // Two steps with a map: the nearest logical entry first, then the system index that entry
        // was given. Without one the system palette is searched directly.
        return map ? map[pal->nearest(rgb)] : uint32_t(nearest_system_index(rgb, false));
    case 16:
        return rgb_to_555(rgb);
    default:
        return rgb;
    }
}

uint32_t ColorMapper::from_colorref(COLORREF c) const {
    const uint32_t rgb = colorref_to_rgb(c);
    const unsigned flags = c >> 24;
    // The top byte tells the kind of COLORREF: 1 is a palette index, so 0x01000005 means entry 5,
    // and 2 is an RGB value to be matched in the DC's palette.
    if (flags == 1) return from_pal_index(c & 0xFFFF);
    if (bits == 8) {
        if (flags == 2 && map) return map[pal->nearest(rgb)];
        // A plain RGB colour at 8 bits is matched with static entries only, which realisation
        // never recolours, so what is drawn with it keeps its colour when palettes change.
        return uint32_t(nearest_system_index(rgb, true));
    }
    return from_rgb(rgb);
}

uint32_t ColorMapper::from_pal_index(unsigned i) const {
    if (!pal || pal->entries.empty()) return 0;
    // An index past the end falls back to entry 0.
    if (i >= pal->entries.size()) i = 0;
    if (bits == 8 && map) return map[i];
    return from_rgb(entry_rgb(pal->entries[i]));
}

// Gives a pixel value for each 5-5-5 colour, or null where there is no such table and from_rgb()
// must be used. At 8 bits it is built once per mapper and holds the map as it was then.
const uint32_t* ColorMapper::rgb555_table() const {
    if (bits == 4) return vga_lut();
    if (bits != 8 || !map) return nullptr;
    if (!table_) {
        const uint16_t* near = pal->nearest_lut();
        table_.reset(new uint32_t[32768]);
        for (uint32_t c = 0; c < 32768; ++c) table_[c] = map[near[c]];
        // Several palette colours can fall into one 5-5-5 cell, so full 24-bit colours are also
        // kept in an open-addressed hash of 1024 slots.
        exact_key_.reset(new uint32_t[1024]);
        exact_val_.reset(new uint32_t[1024]);
        for (int i = 0; i < 1024; ++i) exact_key_[i] = kEmpty;
        // At most 512 of the 1024 slots are filled, so the linear probe below always meets an
        // empty one and ends.
        const size_t n = pal->entries.size() < 512 ? pal->entries.size() : 512;
        for (size_t i = 0; i < n; ++i) {
            const PALETTEENTRY& e = pal->entries[i];
            uint32_t rgb = entry_rgb(e), h = (rgb * 2654435761u) >> 22;
            while (exact_key_[h] != kEmpty && exact_key_[h] != rgb) h = (h + 1) & 1023;
            // Of duplicate colours the first entry is kept, the same choice search_nearest()
            // makes.
            if (exact_key_[h] == kEmpty) {
                exact_key_[h] = rgb;
                exact_val_[h] = map[i];
            }
        }
    }
    return table_.get();
}

}  // namespace gdi

using namespace gdi;

HPALETTE CreatePalette(const LOGPALETTE* lp) {
    if (!lp || lp->palVersion != 0x300 || lp->palNumEntries == 0 || lp->palNumEntries > 4096) return 0;
    auto p = std::make_unique<Palette>();
    // The entries are copied, so the caller may free its LOGPALETTE afterwards.
    p->entries.assign(lp->palPalEntry, lp->palPalEntry + lp->palNumEntries);
    return add_object(std::move(p));
}

HPALETTE SelectPalette(HDC hdc, HPALETTE hpal, BOOL force_background) {
    DC* dc = get_dc(hdc);
    Palette* pal = get_palette(hpal);
    if (!dc || !pal) return 0;
    HPALETTE old = dc->st.palette ? dc->st.palette : GetStockObject(DEFAULT_PALETTE);
    // Selecting the palette already held changes only the background flag; going on would raise
    // select_count a second time for one DC.
    if (old == hpal) {
        dc->background_palette = force_background != 0;
        return old;
    }
    ++pal->select_count;
    dc->st.palette = hpal;
    dc->background_palette = force_background != 0;
    release_selection(old);
    return old;
}

UINT RealizePalette(HDC hdc) {
    DC* dc = get_dc(hdc);
    if (!dc) return 0;
    // Has to come before the realisation, which may change the map and the system colours.
    complete_deferred_bitmaps();
    return realize_palette(*dc);
}

UINT GetNearestPaletteIndex(HPALETTE hpal, COLORREF c) {
    Palette* pal = get_palette(hpal);
    if (!pal) return 0;
    return pal->nearest(colorref_to_rgb(c));
}

UINT GetPaletteEntries(HPALETTE hpal, UINT start, UINT count, PALETTEENTRY* out) {
    Palette* pal = get_palette(hpal);
    if (!pal) return 0;
    UINT n = UINT(pal->entries.size());
    if (!out) return n;
    if (start >= n) return 0;
    // start is below n here, so the subtraction cannot wrap. With 16 entries, start 12 and count
    // 10 give 4.
    if (count > n - start) count = UINT(n - start);
    memcpy(out, pal->entries.data() + start, size_t(count) * sizeof(PALETTEENTRY));
    return count;
}

UINT SetPaletteEntries(HPALETTE hpal, UINT start, UINT count, const PALETTEENTRY* in) {
    Palette* pal = get_palette(hpal);
    if (!pal || pal->stock || !in) return 0;
    complete_deferred_bitmaps();
    UINT n = UINT(pal->entries.size());
    if (start >= n) return 0;
    if (count > n - start) count = UINT(n - start);
    memcpy(pal->entries.data() + start, in, size_t(count) * sizeof(PALETTEENTRY));
    // The map and the lookup tables were made from the old entries, so the palette must be told
    // once the new ones are in place.
    pal->changed();
    return count;
}

BOOL ResizePalette(HPALETTE hpal, UINT count) {
    Palette* pal = get_palette(hpal);
    if (!pal || pal->stock || count == 0 || count > 4096) return FALSE;
    complete_deferred_bitmaps();
    // Growing adds black entries without flags; shrinking drops entries from the end.
    pal->entries.resize(count, PALETTEENTRY{0, 0, 0, 0});
    pal->changed();
    return TRUE;
}

void AnimatePalette(HPALETTE hpal, UINT start, UINT count, const PALETTEENTRY* in) {
    Palette* pal = get_palette(hpal);
    if (!pal || pal->stock || !in) return;
    complete_deferred_bitmaps();
    UINT n = UINT(pal->entries.size());
    if (start >= n) return;
    if (count > n - start) count = UINT(n - start);
    SystemPalette& sp = syspal();
    bool moved = false;
    for (UINT i = 0; i < count; ++i) {
        PALETTEENTRY& e = pal->entries[start + i];
        // Only entries marked PC_RESERVED may be animated. The others are passed over but still
        // use up their place in the input, and the flags themselves are not changed.
        if (!(e.peFlags & PC_RESERVED)) continue;
        e.peRed = in[i].peRed;
        e.peGreen = in[i].peGreen;
        e.peBlue = in[i].peBlue;
        if (pal->realized && start + i < pal->map.size() && palette_device()) {
            uint8_t k = pal->map[start + i];
            // Writing the system entry recolours pixels already on screen without redrawing.
            // Static entries and entries freed since the realisation are left alone.
            if (sp.state[k] == kUsed) {
                sp.colors[k] = entry_rgb(e);
                moved = true;
            }
        }
    }
    pal->colors_moved();
    if (moved) ++sp.serial;
}

UINT GetSystemPaletteEntries(HDC hdc, UINT start, UINT count, PALETTEENTRY* out) {
    if (!get_dc(hdc)) return 0;
    if (!out) return kSysPalSize;
    if (start >= kSysPalSize) return 0;
    if (count > kSysPalSize - start) count = UINT(kSysPalSize - start);
    const SystemPalette& sp = syspal();
    for (UINT i = 0; i < count; ++i) {
        uint32_t c = sp.colors[start + i];
        out[i] = {red_of(c), green_of(c), blue_of(c), 0};
    }
    return count;
}

UINT SetSystemPaletteUse(HDC hdc, UINT use) {
    if (!get_dc(hdc) || !palette_device()) return 0;
    complete_deferred_bitmaps();
    SystemPalette& sp = syspal();
    UINT old = sp.nostatic ? SYSPAL_NOSTATIC : SYSPAL_STATIC;
    bool want = use == SYSPAL_NOSTATIC;
    if (want != sp.nostatic) {
        // Set before the loop because is_static() reads it. With SYSPAL_NOSTATIC only entries 0
        // and 255 stay static, so 1-9 and 246-254 become free to claim.
        sp.nostatic = want;
        for (int i = 0; i < kSysPalSize; ++i) {
            if (sp.is_static(i))
                sp.state[i] = kStatic;
            else if (sp.state[i] == kStatic)
                sp.state[i] = kFree;
        }
        // Palettes may have claimed these entries meanwhile, so both static blocks get their fixed
        // colours back.
        if (!want) memcpy(sp.colors, default_256_colors(), kStaticLow * sizeof(uint32_t));
        if (!want)
            memcpy(sp.colors + kSysPalSize - kStaticLow, default_256_colors() + kSysPalSize - kStaticLow,
                   kStaticLow * sizeof(uint32_t));
        ++sp.serial;
    }
    return old;
}

UINT GetSystemPaletteUse(HDC hdc) {
    if (!get_dc(hdc)) return 0;
    return syspal().nostatic ? SYSPAL_NOSTATIC : SYSPAL_STATIC;
}

// Redraws nothing; the result only tells whether hdc is a DC.
int16_t UpdateColors(HDC hdc) { return get_dc(hdc) ? 1 : 0; }

uint32_t gdi::system_palette_serial() { return syspal().serial; }
