// The desktop: its window and background, the wallpaper from WIN.INI (read
// by a small BMP loader of its own), SystemParametersInfo, system metrics
// and colours of a VGA Windows 3.1, icons and the icon line at the bottom
// of the screen, cursors.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "user_internal.h"

namespace user {

namespace {

// ---- Icons and cursors -----------------------------------------------------------------------
struct Image {
    // rgb and mask each hold w * h entries, row by row, so pixel (x, y) sits at y * w + x. The
    // stock art fills the default 32 x 32; image_from_ico sets w and h from the file before it
    // sizes both vectors.
    int w = 32, h = 32;
    int16_t hot_x = 0, hot_y = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB, top-down
    std::vector<uint8_t> mask;  // 1: transparent (keep the screen)
    // Set for built-in images: DestroyIcon refuses them and icons_reset leaves them in the table.
    bool stock = false;
};

// Icons and cursors share this one table, so a handle of either kind works in DrawIcon, icon_image
// and current_cursor. The table is allocated on first use and is not destroyed at exit, so static
// destructors elsewhere can still reach it.
platform::HandleTable<Image>& images() {
    static auto* t = new platform::HandleTable<Image>;
    return *t;
}

struct DesktopState {
    bool made = false;
    // Layout: a 40-byte header, a colour table with the full 1 << bpp entries for depths up to 8,
    // then the rows. load_bmp_file guarantees this, and the painting code finds the pixels from
    // the depth alone.
    std::vector<uint8_t> wallpaper;   // packed DIB, empty for none
    // Must be emptied whenever the wallpaper changes: desktop_paint_into builds it only when it is
    // empty, so a stale block would keep showing the old picture.
    std::vector<uint8_t> tile_block;  // a small tiled wallpaper's copies side by side, made at first paint
    bool tiled = false;
    // A second copy of colors[COLOR_BACKGROUND], the one desktop_paint_into reads. Code that
    // changes one must change the other, as desktop_init and SetSysColors do.
    COLORREF background = RGB(192, 192, 192);
    COLORREF colors[COLOR_ENDCOLORS + 1] = {};
    // Filled on demand by sys_brush; 0 means not made yet, or dropped because the colour changed.
    HBRUSH brushes[COLOR_ENDCOLORS + 1] = {};
    HICON stock_icons[5] = {};
    HCURSOR stock_cursors[11] = {};
};
DesktopState& D() {
    static auto* d = new DesktopState;
    return *d;
}

// The position in this table is the COLOR_ index, so the order must follow those constants.
// sys_color answers from here until desktop_init has run; after that the editable copy in
// DesktopState counts.
const COLORREF kDefaultColors[COLOR_ENDCOLORS + 1] = {
    RGB(192, 192, 192),  // COLOR_SCROLLBAR
    RGB(192, 192, 192),  // COLOR_BACKGROUND
    RGB(0, 0, 128),      // COLOR_ACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_INACTIVECAPTION
    RGB(255, 255, 255),  // COLOR_MENU
    RGB(255, 255, 255),  // COLOR_WINDOW
    RGB(0, 0, 0),        // COLOR_WINDOWFRAME
    RGB(0, 0, 0),        // COLOR_MENUTEXT
    RGB(0, 0, 0),        // COLOR_WINDOWTEXT
    RGB(255, 255, 255),  // COLOR_CAPTIONTEXT
    RGB(192, 192, 192),  // COLOR_ACTIVEBORDER
    RGB(192, 192, 192),  // COLOR_INACTIVEBORDER
    RGB(255, 255, 232),  // COLOR_APPWORKSPACE
    RGB(0, 0, 128),      // COLOR_HIGHLIGHT
    RGB(255, 255, 255),  // COLOR_HIGHLIGHTTEXT
    RGB(192, 192, 192),  // COLOR_BTNFACE
    RGB(128, 128, 128),  // COLOR_BTNSHADOW
    RGB(128, 128, 128),  // COLOR_GRAYTEXT
    RGB(0, 0, 0),        // COLOR_BTNTEXT
    RGB(0, 0, 0),        // COLOR_INACTIVECAPTIONTEXT
    RGB(255, 255, 255),  // COLOR_BTNHIGHLIGHT
};

// Cursors as text: '#' black, '.' white, ' ' transparent, '+' inverted.
const char* const kArrow[] = {"#",           "##",         "#.#",        "#..#",      "#...#",
                              "#....#",      "#.....#",    "#......#",   "#.......#", "#........#",
                              "#.....#####", "#..#..#",    "#.# #..#",   "##  #..#",  "#    #..#",
                              "     #..#",   "      #..#", "      #..#", "       ##", nullptr};
const char* const kWait[] = {"################",
                             "#..............#",
                             "################",
                             " #............# ",
                             " #............# ",
                             " #..#.#.#.#.#.# ",
                             "  #..#.#.#.#.#  ",
                             "   #..#.#.#.#   ",
                             "    #..#.#..#   ",
                             "     #..#..#    ",
                             "      #...#     ",
                             "      #...#     ",
                             "     #..#..#    ",
                             "    #...#...#   ",
                             "   #....#....#  ",
                             "  #....#.#....# ",
                             " #....#.#.#...# ",
                             " #...#.#.#.#..# ",
                             " #..#.#.#.#.#.# ",
                             "################",
                             "#..............#",
                             "################",
                             nullptr};
const char* const kIBeam[] = {"###.###", "   #   ", "   #   ", "   #   ", "   #   ", "   #   ",
                              "   #   ", "   #   ", "   #   ", "   #   ", "   #   ", "   #   ",
                              "   #   ", "   #   ", "   #   ", "###.###", nullptr};
const char* const kCross[] = {"     #     ", "     #     ", "     #     ", "     #     ", "     #     ", "###########",
                              "     #     ", "     #     ", "     #     ", "     #     ", "     #     ", nullptr};
const char* const kSizeWE[] = {"   #     #   ", "  ##     ##  ", " #.#######.# ", "#...........#",
                               " #.#######.# ", "  ##     ##  ", "   #     #   ", nullptr};
const char* const kSizeNS[] = {"   #   ", "  #.#  ", " #...# ", "###.###", "  #.#  ", "  #.#  ", "  #.#  ",
                               "  #.#  ", "  #.#  ", "###.###", " #...# ", "  #.#  ", "   #   ", nullptr};
const char* const kSizeNWSE[] = {"######  ",      "#....#  ",      "#...#   ",    "#....#  ",     "#.#..#  ",
                                 "##  #..#",      "     #..#",     "      #.#.#", "       #...#", "        #...#",
                                 "       #....#", "       ######", nullptr};
const char* const kSizeNESW[] = {"       ######", "       #....#", "        #...#", "       #....#", "      #..#.#",
                                 "     #..#  ##", "    #..#",      "#.#.#",         "#...#",         "#...#",
                                 "#....#",        "######",        nullptr};
const char* const kSizeAll[] = {"     #     ", "    #.#    ", "   #...#   ", "    #.#    ",
                                " #  #.#  # ", "#.###.###.#", " #  #.#  # ", "    #.#    ",
                                "   #...#   ", "    #.#    ", "     #     ", nullptr};

// Starts from a fully transparent 32 x 32 image and makes just the '#' and '.' pixels opaque. Rows
// may have different lengths, since each ends at its terminating zero, and a nullptr ends the art;
// whatever the art does not reach stays transparent.
HANDLE image_from_art(const char* const* art, int16_t hx, int16_t hy) {
    auto img = std::make_unique<Image>();
    img->rgb.assign(size_t(32) * 32, 0);
    img->mask.assign(size_t(32) * 32, 1);
    img->hot_x = hx;
    img->hot_y = hy;
    img->stock = true;
    for (int y = 0; art[y] && y < 32; ++y)
        for (int x = 0; art[y][x] && x < 32; ++x) {
            char c = art[y][x];
            size_t i = size_t(y) * 32 + size_t(x);
            if (c == '#')
                img->mask[i] = 0, img->rgb[i] = 0;
            else if (c == '.')
                img->mask[i] = 0, img->rgb[i] = 0xFFFFFF;
        }
    return images().add(std::move(img));
}

// The stock icons: a window, a stop sign, a question, an exclamation, an "i".
HANDLE stock_icon(int kind) {
    auto img = std::make_unique<Image>();
    img->rgb.assign(size_t(32) * 32, 0);
    img->mask.assign(size_t(32) * 32, 1);
    img->stock = true;
    // Setting a pixel also clears its mask entry, so everything drawn becomes opaque. Points
    // outside the image are ignored. Colours are 0x00RRGGBB here, not COLORREF, whose red is in
    // the low byte.
    auto px = [&](int x, int y, uint32_t c) {
        if (x >= 0 && y >= 0 && x < 32 && y < 32) {
            img->rgb[size_t(y) * 32 + size_t(x)] = c;
            img->mask[size_t(y) * 32 + size_t(x)] = 0;
        }
    };
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            int dx = x - 16, dy = y - 16;
            // A disc of radius 14 around (16, 16), which leaves a transparent margin at the sides
            // of the 32-pixel square.
            bool in_circle = dx * dx + dy * dy <= 14 * 14;
            switch (kind) {
            case 0:  // application: a small window
                if (x >= 2 && x < 30 && y >= 4 && y < 28) {
                    // The line at y == 9 parts the title bar (rows 5 to 8, dark blue) from the
                    // white body below it.
                    bool edge = x == 2 || x == 29 || y == 4 || y == 27 || y == 9;
                    px(x, y, edge ? 0 : (y < 9 ? 0x000080 : 0xFFFFFF));
                }
                break;
            case 1:
                if (in_circle) px(x, y, 0xFF0000);
                break;
            case 2:
            case 4:
                if (in_circle) px(x, y, kind == 2 ? 0x00FF00 : 0x0000FF);
                break;
            case 3:
                // A triangle that grows by one pixel on each side every two rows: at y = 3 the
                // half-width is 0, at y = 29 it is (29 - 3) / 2 = 13.
                if (y >= 3 && y < 30 && std::abs(dx) <= (y - 3) / 2) px(x, y, 0xFFFF00);
                break;
            }
        }
    // The symbol inside, in white or black.
    const uint32_t ink = kind == 3 ? 0x000000 : 0xFFFFFF;
    // The white bar of the stop sign, 16 pixels wide and 4 high.
    if (kind == 1)
        for (int y = 14; y < 18; ++y)
            for (int x = 8; x < 24; ++x) px(x, y, ink);
    // The question mark in four strokes: the top bar, the right side going down, the stem in the
    // middle, and the dot after a gap of two rows.
    if (kind == 2) {
        for (int x = 12; x < 20; ++x) px(x, 8, ink), px(x, 9, ink);
        for (int y = 10; y < 16; ++y) px(19, y, ink), px(20, y, ink);
        for (int y = 15; y < 20; ++y) px(15, y, ink), px(16, y, ink);
        for (int y = 22; y < 25; ++y) px(15, y, ink), px(16, y, ink);
    }
    // The same two strokes serve both signs. The exclamation has its stem in rows 11 to 22 and its
    // dot below in 25 to 27; the "i" has its dot above in rows 8 to 10 and its stem in 14 to 22.
    if (kind == 3 || kind == 4) {
        int top = kind == 3 ? 11 : 14, bottom = 23;
        for (int y = top; y < bottom; ++y) px(15, y, ink), px(16, y, ink);
        for (int y = (kind == 3 ? 25 : 8); y < (kind == 3 ? 28 : 11); ++y) px(15, y, ink), px(16, y, ink);
    }
    return images().add(std::move(img));
}

// Reads a 32 x 32 (or the largest) image of an .ICO file; every offset and size is checked.
HANDLE image_from_ico(const uint8_t* p, uint32_t n) {
    // Both readers give 0 for a field that would run past the end, so a truncated file fails the
    // tests below instead of being read out of bounds.
    auto u16 = [&](uint32_t o) -> uint32_t { return o + 2 <= n ? uint32_t(p[o] | (p[o + 1] << 8)) : 0; };
    auto u32 = [&](uint32_t o) -> uint32_t { return o + 4 <= n ? u16(o) | (u16(o + 2) << 16) : 0; };
    if (n < 6 || u16(0) != 0 || u16(2) != 1) return 0;
    uint32_t count = u16(4);
    // The product is computed in 64 bits. After this test each 16-byte directory entry lies inside
    // the data, which lets the loop read p[e] directly.
    if (count == 0 || 6 + 16ull * count > n) return 0;
    uint32_t best = 0;
    int best_score = -1;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t e = 6 + 16 * i;
        // The directory stores the width in one byte, in which 0 stands for 256.
        int w = p[e] ? p[e] : 256, bpp = int(u16(e + 6));
        // A width of 32 outweighs any depth: 32 wide at 4 bits scores 1004, 48 wide at 8 bits
        // scores 8. Depth is capped at 24, so a 32-bit entry ties with a 24-bit one, and on a tie
        // the earlier entry stays.
        int score = (w == 32 ? 1000 : 0) + std::min(bpp, 24);
        if (score > best_score) best_score = score, best = e;
    }
    uint32_t size = u32(best + 8), off = u32(best + 12);
    // off is tested first so that n - off cannot wrap around. At least 40 bytes are required
    // because the bitmap header is read next.
    if (off >= n || size > n - off || size < 40) return 0;
    const uint8_t* d = p + off;
    uint32_t dn = size;
    // Reads relative to the chosen image. The result is 64 bits wide so that -1 for "past the end"
    // cannot be confused with a stored value, which comes out between 0 and 0xFFFFFFFF.
    auto d32 = [&](uint32_t o) -> int64_t {
        return o + 4 <= dn ? int64_t(d[o] | (d[o + 1] << 8) | (d[o + 2] << 16) | (uint32_t(d[o + 3]) << 24)) : -1;
    };
    int64_t hs = d32(0), w = d32(4), h2 = d32(8);
    int bpp = dn >= 16 ? d[14] | (d[15] << 8) : 0;
    if (hs < 40 || hs > dn || w <= 0 || w > 256 || h2 <= 0 || h2 > 512 ||
        (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32))
        return 0;
    // The header's height covers the colour rows and the mask rows stacked on each other, so a
    // 32-pixel icon states 64.
    int h = int(h2 / 2);
    uint32_t colors = bpp <= 8 ? (1u << bpp) : 0;
    int64_t used = d32(32);
    // A shorter colour table moves the pixel data forward, so the count has to be right before the
    // offsets are computed. A stated count of 0 means the full table.
    if (bpp <= 8 && used > 0 && used < colors) colors = uint32_t(used);
    uint64_t pal = uint64_t(hs);
    // Rows are padded to whole 4-byte units. At 32 pixels and 4 bits a colour row takes 128 bits
    // or 16 bytes, and a mask row takes 4 bytes.
    uint64_t xor_stride = ((uint64_t(w) * bpp + 31) / 32) * 4, and_stride = ((uint64_t(w) + 31) / 32) * 4;
    uint64_t xor_off = pal + colors * 4ull, and_off = xor_off + xor_stride * uint64_t(h);
    // One test on the end of the mask covers the palette and colour rows too, since they lie
    // before it. For a 32 x 32 icon with 16 colours: the palette starts at 40, the colours at 40 +
    // 64 = 104, the mask at 104 + 512 = 616, and the end is 744.
    if (and_off + and_stride * uint64_t(h) > dn) return 0;
    auto img = std::make_unique<Image>();
    img->w = int(w);
    img->h = h;
    img->rgb.assign(size_t(w) * size_t(h), 0);
    img->mask.assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y) {
        // The file stores the bottom row first and Image the top row first, hence the row number h
        // - 1 - y for both the colours and the mask.
        const uint8_t* xr = d + xor_off + xor_stride * uint64_t(h - 1 - y);
        const uint8_t* ar = d + and_off + and_stride * uint64_t(h - 1 - y);
        for (int x = 0; x < w; ++x) {
            uint32_t c = 0;
            if (bpp <= 8) {
                // Within a byte the leftmost pixel is in the highest bits: at 4 bits an even x
                // takes the upper half, at 1 bit x % 8 == 0 takes bit 7.
                uint32_t idx = bpp == 8   ? xr[x]
                               : bpp == 4 ? (xr[x / 2] >> (x % 2 ? 0 : 4)) & 15
                                          : (xr[x / 8] >> (7 - x % 8)) & 1;
                // An index beyond a shortened colour table is not looked up; the pixel stays
                // black.
                if (idx < colors) {
                    const uint8_t* q = d + pal + size_t(idx) * 4;
                    c = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
                }
            } else {
                // Serves 24 and 32 bits alike: the step is 3 or 4 bytes, and the fourth byte is
                // not used.
                const uint8_t* q = xr + size_t(x) * size_t(bpp / 8);
                c = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
            }
            size_t i = size_t(y) * size_t(w) + size_t(x);
            img->rgb[i] = c;
            // A set mask bit means transparent, the same sense as Image::mask, so it is copied
            // unchanged.
            img->mask[i] = (ar[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    return images().add(std::move(img));
}

// ---- Wallpaper: a small BMP loader --------------------------------------------------------------
}  // namespace

// Turns an uncompressed BMP file into a packed DIB with a 40-byte header and a full-size colour
// table. Every refusal comes before *dib is written, so a caller's buffer is unchanged when this
// returns false.
bool load_bmp_file(const std::string& linux_path, std::vector<uint8_t>* dib) {
    std::ifstream f(linux_path, std::ios::binary);
    if (!f) return false;
    f.seekg(0, std::ios::end);
    std::streamoff len = f.tellg();
    // The lower limit is the file header (14 bytes) plus the smallest accepted bitmap header (40),
    // so the fixed fields up to offset 53 can be read without further tests. The upper limit is
    // 256 MiB.
    if (len < 14 + 40 || len > (256ll << 20)) return false;
    f.seekg(0);
    std::vector<uint8_t> file(static_cast<size_t>(len));
    if (!f.read(reinterpret_cast<char*>(file.data()), len)) return false;
    auto u16 = [&](size_t o) { return uint32_t(file[o] | (file[o + 1] << 8)); };
    auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
    if (file[0] != 'B' || file[1] != 'M') return false;
    uint32_t off = u32(10), hs = u32(14);
    if (hs < 40 || 14ull + hs > file.size()) return false;
    int32_t w = int32_t(u32(18)), h = int32_t(u32(22));
    uint32_t bpp = u16(28), comp = u32(30), used = u32(46);
    // A negative height marks rows stored from the top down and is accepted; the sign is passed on
    // in the new header. Both limits on h also keep the negation below from overflowing.
    if (w <= 0 || w > 8192 || h == 0 || h > 8192 || h < -8192 || comp != BI_RGB) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24) return false;
    // A count of 0, or one too large for the depth, is taken as the full table.
    uint32_t colors = bpp <= 8 ? (used && used < (1u << bpp) ? used : (1u << bpp)) : 0;
    // Example of the row padding: 5 pixels at 24 bits are 120 bits, rounded up to 128, so 16
    // bytes.
    uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4, rows = uint64_t(h < 0 ? -h : h);
    uint64_t bits = stride * rows;
    // off is compared with the file size before it is subtracted, so the unsigned difference
    // cannot wrap around.
    if (14ull + hs + colors * 4ull > file.size() || off > file.size() || bits > file.size() - off) return false;
    // Room is made for the full table even if the file has fewer colours; missing entries stay
    // zero, that is black. At 8 bits with 16 colours used, 64 bytes are copied but 1024 are
    // reserved, and the pixels start at 40 + 1024 = 1064.
    dib->assign(40 + size_t(bpp <= 8 ? size_t(4) << bpp : 0) + size_t(bits), 0);
    // The header is written anew, not copied: the one in the file may be longer than 40 bytes, and
    // biClrUsed must be 0 to match the full table.
    BITMAPINFOHEADER bih{};
    bih.biSize = 40;
    bih.biWidth = w;
    bih.biHeight = h;
    bih.biPlanes = 1;
    bih.biBitCount = WORD(bpp);
    bih.biCompression = BI_RGB;
    memcpy(dib->data(), &bih, 40);
    // The table is read after the file's own header of hs bytes, which need not be 40.
    memcpy(dib->data() + 40, file.data() + 14 + hs, size_t(colors) * 4);
    memcpy(dib->data() + 40 + (bpp <= 8 ? (1u << bpp) * 4 : 0), file.data() + off, size_t(bits));
    return true;
}

namespace {

// Gives def unless the text begins with three numbers from 0 to 255; a value out of range is
// refused, not clamped.
COLORREF parse_rgb(const char* s, COLORREF def) {
    int r, g, b;
    if (sscanf(s, "%d %d %d", &r, &g, &b) == 3 && r >= 0 && r < 256 && g >= 0 && g < 256 && b >= 0 && b < 256)
        return RGB(r, g, b);
    return def;
}

// Null, an empty name and "(None)" remove the wallpaper and count as success. A file is loaded
// into a local buffer first, so a failed load keeps the current picture and its tile block.
bool set_wallpaper_from(const char* dos_name) {
    DesktopState& d = D();
    if (!dos_name || !*dos_name || strcasecmp(dos_name, "(None)") == 0) {
        d.wallpaper.clear();
        d.tile_block.clear();
        return true;
    }
    std::vector<uint8_t> dib;
    if (!load_bmp_file(kernel::dos_to_linux(dos_name), &dib)) return false;
    d.wallpaper = std::move(dib);
    d.tile_block.clear();
    return true;
}

LRESULT desktop_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_ERASEBKGND: {
        RECT r = screen_bounds();
        desktop_paint_into(HDC(wp), r);
        // A non-zero answer tells the sender that the background has been erased.
        return 1;
    }
    default:
        return DefWindowProc(hwnd, msg, wp, lp);
    }
}

void repaint_desktop() {
    Window* d = window_of(wm().desktop);
    if (!d) return;
    ensure_backing(d);
    HDC hdc = window_dc(d, false);
    desktop_paint_into(hdc, screen_bounds());
    release_window_dc(d, hdc);
}

}  // namespace

// May be called any number of times: it returns at once while the desktop window exists.
// SetSysColors and SystemParametersInfo call it first, so they also work before anything else has
// set up the desktop.
void desktop_init() {
    DesktopState& d = D();
    if (d.made && window_of(wm().desktop)) return;
    d.made = true;
    for (int i = 0; i <= COLOR_ENDCOLORS; ++i) d.colors[i] = kDefaultColors[i];
    char buf[260];
    GetProfileString("colors", "Background", "192 192 192", buf, sizeof(buf));
    d.background = parse_rgb(buf, RGB(192, 192, 192));
    // Must come after the defaults are copied, or the loop would overwrite the colour from
    // WIN.INI.
    d.colors[COLOR_BACKGROUND] = d.background;
    session_dc_hooks_install();
    WNDCLASS wc{};
    wc.lpfnWndProc = desktop_proc;
    wc.lpszClassName = "#32769";
    RegisterClass(&wc);
    WindowClass* cls = nullptr;
    // RegisterClass does not hand back the class object, so it is looked up by name for the
    // window's cls pointer.
    for (auto& c : wm().classes)
        if (c->name == "#32769") cls = c.get();
    auto w = std::make_unique<Window>();
    Window* raw = w.get();
    raw->cls = cls;
    raw->proc = desktop_proc;
    raw->style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN;
    raw->rect = screen_bounds();
    // The handle exists only once the window is in the table, so self is filled in afterwards
    // through raw, the unique_ptr having been moved away.
    wm().desktop = wm().windows.add(std::move(w));
    raw->self = wm().desktop;
    GetProfileString("Desktop", "Wallpaper", "(None)", buf, sizeof(buf));
    d.tiled = GetProfileInt("Desktop", "TileWallpaper", 0) != 0;
    // The result is ignored on purpose of the flow: if the file named in WIN.INI cannot be loaded,
    // the desktop simply shows its plain background.
    set_wallpaper_from(buf);
    wm().cursor = LoadCursor(0, IDC_ARROW);
    repaint_desktop();
}

void desktop_reset() {
    DesktopState& d = D();
    // With made cleared, sys_color falls back to the default colours, and the next desktop_init
    // builds everything again.
    d.made = false;
    d.wallpaper.clear();
    d.tile_block.clear();
    if (Window* w = window_of(wm().desktop)) {
        (void)w;
        // The window leaves the table at once, and the removed object is handed to bury instead of
        // being dropped here.
        bury(wm().windows.remove(wm().desktop));
    }
    wm().desktop = 0;
}

namespace {

// Gives a colour table index for depths up to 8 and the packed three-byte colour for 24 bits.
// put_dib_pixel takes the same kind of value, so copying between rows of equal depth needs no
// colour conversion.
uint32_t dib_pixel(const uint8_t* row, int x, int bpp) {
    switch (bpp) {
    case 1:
        return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4:
        return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15;
    case 8:
        return row[x];
    default:
        row += ptrdiff_t(x) * 3;
        return uint32_t(row[0] | row[1] << 8 | row[2] << 16);
    }
}

// For 1 and 4 bits the value is ORed into its byte, so the target row must start zeroed and each
// pixel may be written only once.
void put_dib_pixel(uint8_t* row, int x, int bpp, uint32_t v) {
    switch (bpp) {
    case 1:
        row[x >> 3] = uint8_t(row[x >> 3] | (v << (7 - (x & 7))));
        break;
    case 4:
        row[x >> 1] = uint8_t(row[x >> 1] | (v << ((x & 1) ? 0 : 4)));
        break;
    case 8:
        row[x] = uint8_t(v);
        break;
    default:
        row += ptrdiff_t(x) * 3;
        row[0] = uint8_t(v), row[1] = uint8_t(v >> 8), row[2] = uint8_t(v >> 16);
    }
}

// A small picture tiled one copy at a time costs a blit per copy (786 432
// for a 1x1 picture on a 1024x768 screen): this lays copies side by side,
// once, into a block at least `min_w` x `min_h` pixels of the same depth
// and colours, so that a repaint takes a few blits of the block instead.
std::vector<uint8_t> make_tile_block(const std::vector<uint8_t>& dib, int min_w, int min_h) {
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    const int w = bih->biWidth, h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight, bpp = bih->biBitCount;
    const bool top_down = bih->biHeight < 0;
    const size_t table = bpp <= 8 ? (size_t(1) << bpp) * 4 : 0;
    // Rounds up to whole copies so that the block itself tiles without a seam. A picture 5 wide
    // for a 1024-pixel screen gives 205 copies or 1025 pixels; 10 high with a minimum of 64 gives
    // 70.
    const int bw = (min_w + w - 1) / w * w, bh = (min_h + h - 1) / h * h;
    const size_t stride = ((size_t(w) * bpp + 31) / 32) * 4, block_stride = ((size_t(bw) * bpp + 31) / 32) * 4;
    std::vector<uint8_t> out(40 + table + block_stride * size_t(bh), 0);
    BITMAPINFOHEADER head = *bih;
    head.biWidth = bw;
    // The block is stored bottom-up whatever the order of the source rows; the positive height
    // says so, and the row arithmetic in the loop below turns top-down sources round.
    head.biHeight = bh;
    head.biSizeImage = DWORD(block_stride * size_t(bh));
    memcpy(out.data(), &head, 40);
    memcpy(out.data() + 40, dib.data() + 40, table);
    const uint8_t* bits = dib.data() + 40 + table;
    uint8_t* block = out.data() + 40 + table;
    for (int y = 0; y < bh; ++y) {  // y from the top of the block
        const int sy = y % h;
        const uint8_t* src = bits + stride * size_t(top_down ? sy : h - 1 - sy);
        uint8_t* dst = block + block_stride * size_t(bh - 1 - y);
        for (int x = 0; x < bw; ++x) put_dib_pixel(dst, x, bpp, dib_pixel(src, x % w, bpp));
    }
    return out;
}

}  // namespace

void desktop_paint_into(HDC hdc, const RECT& r) {
    DesktopState& d = D();
    // The fill comes first because the wallpaper may be missing or, when centred, smaller than the
    // screen.
    fill(hdc, r, d.background);
    if (d.wallpaper.empty()) return;
    RECT sb = screen_bounds();
    const auto* picture = reinterpret_cast<const BITMAPINFOHEADER*>(d.wallpaper.data());
    // One short side is enough to count as small. A tiled 32 x 200 picture on a 1024-pixel screen
    // becomes a block of 1024 x 200.
    const bool small = picture->biWidth < 64 || std::abs(picture->biHeight) < 64;
    if (d.tiled && small && d.tile_block.empty()) d.tile_block = make_tile_block(d.wallpaper, int(sb.right), 64);
    const std::vector<uint8_t>& shown = d.tiled && small ? d.tile_block : d.wallpaper;
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(shown.data());
    int w = bih->biWidth, h = bih->biHeight < 0 ? -bih->biHeight : bih->biHeight;
    // This offset relies on the colour table being full-size, which holds for both load_bmp_file
    // and make_tile_block.
    size_t colors = bih->biBitCount <= 8 ? (size_t(1) << bih->biBitCount) : 0;
    const void* bits = shown.data() + 40 + colors * 4;
    const auto* info = reinterpret_cast<const BITMAPINFO*>(shown.data());
    if (d.tiled) {
        // Tiles are counted from the screen's corner, not from r, so a partial repaint lines up
        // with what is already there. Copies that do not touch r are skipped.
        for (int y = 0; y < sb.bottom; y += h)
            for (int x = 0; x < sb.right; x += w) {
                RECT t = rect_of(x, y, x + w, y + h);
                if (rect_empty(intersect_rect(t, r))) continue;
                SetDIBitsToDevice(hdc, int16_t(x), int16_t(y), int16_t(w), int16_t(h), 0, 0, 0, UINT(h), bits, info,
                                  DIB_RGB_COLORS);
            }
    } else {
        // A picture larger than the screen gets a negative origin and loses the same amount on
        // both sides: 1280 wide on 1024 starts at -128.
        int x = (sb.right - w) / 2, y = (sb.bottom - h) / 2;
        SetDIBitsToDevice(hdc, int16_t(x), int16_t(y), int16_t(w), int16_t(h), 0, 0, 0, UINT(h), bits, info,
                          DIB_RGB_COLORS);
    }
}

// Slots are numbered from the bottom left, along the row and then upwards; the first one that no
// other icon holds is returned. self is left out so that a window's own old place does not block
// it.
POINT next_icon_slot(Window* self) {
    RECT sb = screen_bounds();
    int sx = GetSystemMetrics(SM_CXICONSPACING), sy = GetSystemMetrics(SM_CYICONSPACING);
    int per_row = std::max(1, int(sb.right) / sx);
    for (int slot = 0; slot < 1000; ++slot) {
        int col = slot % per_row, row = slot / per_row;
        // Centres the icon in its column. On a 1024 x 768 screen a row holds 13 slots: slot 0 is
        // at (21, 702), and slot 13 starts the next row at (21, 630).
        POINT p{int16_t(col * sx + (sx - GetSystemMetrics(SM_CXICON)) / 2), int16_t(sb.bottom - (row + 1) * sy + 6)};
        bool used = false;
        for (HWND h : wm().top) {
            Window* w = window_of(h);
            // A slot counts as taken only when an icon's position matches it exactly; an icon
            // standing between slots blocks none.
            if (w && w != self && w->iconic && w->has_icon_pos && w->icon_pos.x == p.x && w->icon_pos.y == p.y)
                used = true;
        }
        if (!used) return p;
    }
    return POINT{0, int16_t(sb.bottom - sy)};
}

void arrange_icons() {
    std::vector<Window*> icons;
    for (auto it = wm().top.rbegin(); it != wm().top.rend(); ++it)
        if (Window* w = window_of(*it); w && w->iconic) icons.push_back(w);
    // Sorting by order makes the layout independent of the current stacking of the windows.
    std::sort(icons.begin(), icons.end(), [](Window* a, Window* b) { return a->order < b->order; });
    // All positions are given up before the first icon is placed. Otherwise the old places would
    // still count as taken, and the icons could not close up.
    for (Window* w : icons) w->has_icon_pos = false;
    for (Window* w : icons) move_icon(w, next_icon_slot(w));
}

// Measures the title with the system font in a temporary memory DC, so no window DC is needed. An
// untitled icon yields an empty rectangle, which draw_icon_window takes as "no label".
RECT icon_label_rect(const Window* w) {
    RECT r = screen_rect(w);
    HDC dc = CreateCompatibleDC(0);
    SelectObject(dc, GetStockObject(SYSTEM_FONT));
    DWORD e = w->title.empty() ? 0 : GetTextExtent(dc, w->title.c_str(), int16_t(w->title.size()));
    DeleteDC(dc);
    int tw = LOWORD(e) + 4;
    int th = std::max<int>(HIWORD(e), 12) + 2;
    if (w->title.empty()) return RECT{};
    // Centred under the icon; a title wider than the screen allows near an
    // edge is moved inside it, so the whole name can be read.
    const RECT sb = screen_bounds();
    int left = (r.left + r.right) / 2 - tw / 2;
    left = std::min(left, int(sb.right) - tw);
    // The left edge is applied last and so wins: a title wider than the whole screen shows its
    // beginning and is cut off on the right.
    left = std::max(left, int(sb.left));
    return rect_of(left, r.bottom + 2, left + tw, r.bottom + 2 + th);
}

void draw_icon_window(Window* w, HDC hdc) {
    RECT r = screen_rect(w);
    if (w->cls->wc.hIcon) DrawIcon(hdc, r.left, r.top, w->cls->wc.hIcon);
    RECT lr = icon_label_rect(w);
    if (rect_empty(lr)) return;
    // The title stands on a box of its own, so it reads on any wallpaper: the
    // active caption's colours for the active icon, else the desktop's colour
    // with black or white text, whichever stands out on it.
    bool active = w->self == wm().active || w->nc_active;
    COLORREF back = sys_color(active ? COLOR_ACTIVECAPTION : COLOR_BACKGROUND);
    // The weights add up to 100, so luma runs from 0 to 25500 and 12800 is about the middle. Light
    // grey (192, 192, 192) gives 19200 and black text; (0, 128, 128) gives 8960 and white text.
    int luma = GetRValue(back) * 30 + GetGValue(back) * 59 + GetBValue(back) * 11;
    COLORREF text = active ? sys_color(COLOR_CAPTIONTEXT) : luma < 12800 ? RGB(255, 255, 255) : RGB(0, 0, 0);
    fill(hdc, lr, back);
    draw_text_in(hdc, w->title, lr, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, text, false);
}

COLORREF sys_color(int index) {
    if (index < 0 || index > COLOR_ENDCOLORS) return 0;
    DesktopState& d = D();
    if (!d.made) return kDefaultColors[index];
    return d.colors[index];
}

// The brushes belong to this cache and are shared by all callers. A brush that was deleted
// elsewhere is noticed by the lookup and made again. An index out of range gives the window
// colour's brush, whereas sys_color gives black.
HBRUSH sys_brush(int index) {
    if (index < 0 || index > COLOR_ENDCOLORS) index = COLOR_WINDOW;
    DesktopState& d = D();
    if (!d.brushes[index] || !gdi::get_brush(d.brushes[index])) d.brushes[index] = CreateSolidBrush(sys_color(index));
    return d.brushes[index];
}

HCURSOR cursor_for_hit(Window*, int hit) {
    switch (hit) {
    case HTLEFT:
    case HTRIGHT:
        return LoadCursor(0, IDC_SIZEWE);
    case HTTOP:
    case HTBOTTOM:
        return LoadCursor(0, IDC_SIZENS);
    case HTTOPLEFT:
    case HTBOTTOMRIGHT:
        return LoadCursor(0, IDC_SIZENWSE);
    case HTTOPRIGHT:
    case HTBOTTOMLEFT:
        return LoadCursor(0, IDC_SIZENESW);
    default:
        return LoadCursor(0, IDC_ARROW);
    }
}

void icons_reset() {
    // Stock images stay; the program's icons and cursors go.
    std::vector<HANDLE> drop;
    // The handles are collected first and removed afterwards, so the table does not change while
    // it is being walked.
    images().for_each([&](HANDLE h, const Image& im) {
        if (!im.stock) drop.push_back(h);
    });
    for (HANDLE h : drop) images().remove(h);
}

namespace {

// The image's top left 32 x 32 pixels; what lies outside a smaller image is
// transparent.
void copy_image(const Image& im, CursorImage* out) {
    out->hot_x = im.hot_x;
    out->hot_y = im.hot_y;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            size_t o = size_t(y) * 32 + size_t(x);
            // The two indexes differ: rows are im.w apart in the source but always 32 apart in the
            // output.
            if (x < im.w && y < im.h) {
                size_t i = size_t(y) * size_t(im.w) + size_t(x);
                out->and_mask[o] = im.mask[i];
                out->xor_rgb[o] = im.rgb[i];
            } else {
                out->and_mask[o] = 1;
                out->xor_rgb[o] = 0;
            }
        }
}

}  // namespace

// False means there is nothing to draw: no valid cursor is set, or ShowCursor has brought the
// counter below zero.
bool current_cursor(CursorImage* out) {
    WindowManager& s = wm();
    Image* im = images().get(s.cursor);
    if (!im || s.cursor_show < 0 || !out) return false;
    copy_image(*im, out);
    return true;
}

bool icon_image(HICON icon, CursorImage* out) {
    Image* im = images().get(icon);
    if (!im || !out) return false;
    copy_image(*im, out);
    return true;
}

}  // namespace user

using namespace user;

// Fixed sizes except for those derived from the screen; an unknown index gives 0. The icon and
// spacing values also drive next_icon_slot, so changing them moves the icon line.
int16_t GetSystemMetrics(int16_t index) {
    RECT sb = screen_bounds();
    switch (index) {
    case SM_CXSCREEN:
        return sb.right;
    case SM_CYSCREEN:
        return sb.bottom;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
    case SM_CYVSCROLL:
    case SM_CXHSCROLL:
        return 17;
    case SM_CYCAPTION:
        return 20;
    case SM_CXBORDER:
    case SM_CYBORDER:
        return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME:
        return 4;
    case SM_CYVTHUMB:
    case SM_CXHTHUMB:
        return 17;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR:
        return 32;
    case SM_CYMENU:
        return 18;
    case SM_CXFULLSCREEN:
        return sb.right;
    case SM_CYFULLSCREEN:
        // The screen height less the 20 pixels reported for SM_CYCAPTION; the two must change
        // together.
        return int16_t(sb.bottom - 20);
    case SM_MOUSEPRESENT:
        return 1;
    case SM_CXMIN:
        return 100;
    case SM_CYMIN:
        return 27;
    case SM_CXSIZE:
    case SM_CYSIZE:
        return 18;
    case SM_CXFRAME:
    case SM_CYFRAME:
        return 4;
    case SM_CXMINTRACK:
        return 100;
    case SM_CYMINTRACK:
        return 27;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK:
        return 4;
    case SM_CXICONSPACING:
        return 75;
    case SM_CYICONSPACING:
        return 72;
    default:
        return 0;
    }
}

COLORREF GetSysColor(int16_t index) { return sys_color(index); }

void SetSysColors(int16_t count, const int16_t* indexes, const COLORREF* colors) {
    // Runs first because a later first call of desktop_init would put the default colours back
    // over the new ones.
    desktop_init();
    for (int i = 0; i < count; ++i)
        if (indexes[i] >= 0 && indexes[i] <= COLOR_ENDCOLORS) {
            D().colors[indexes[i]] = colors[i];
            // The cached brush still has the old colour. Dropping it makes sys_brush create a new
            // one at the next request.
            if (D().brushes[indexes[i]]) DeleteObject(D().brushes[indexes[i]]);
            D().brushes[indexes[i]] = 0;
            if (indexes[i] == COLOR_BACKGROUND) D().background = colors[i];
        }
    repaint_desktop();
    InvalidateRect(0, nullptr, TRUE);
}

BOOL SystemParametersInfo(UINT action, UINT uparam, void* vparam, UINT winini) {
    desktop_init();
    switch (action) {
    case SPI_SETDESKWALLPAPER: {
        const char* name = static_cast<const char*>(vparam);
        // A refused file leaves the desktop as it was, its tiling included.
        bool tiled = GetProfileInt("Desktop", "TileWallpaper", 0) != 0;
        if (!set_wallpaper_from(name)) return FALSE;
        // Stored only after the picture was accepted, and before the repaint, which reads it.
        D().tiled = tiled;
        if (winini & SPIF_UPDATEINIFILE) WriteProfileString("Desktop", "Wallpaper", name && *name ? name : "(None)");
        if (name && *name && strcasecmp(name, "(None)") != 0)
            log_line("wallpaper %s %s", quoted(name).c_str(), D().tiled ? "tiled" : "centred");
        repaint_desktop();
        return TRUE;
    }
    case SPI_SETDOUBLECLICKTIME:
        SetDoubleClickTime(uparam);
        return TRUE;
    case SPI_GETKEYBOARDSPEED:
        // Values above 31 are cut to 31. A null pointer is tolerated: nothing is written and the
        // call still succeeds.
        if (vparam)
            *static_cast<int16_t*>(vparam) = int16_t(std::min<UINT>(31, GetProfileInt("windows", "KeyboardSpeed", 31)));
        return TRUE;
    case SPI_GETKEYBOARDDELAY:
        if (vparam)
            *static_cast<int16_t*>(vparam) = int16_t(std::min<UINT>(3, GetProfileInt("windows", "KeyboardDelay", 1)));
        return TRUE;
    case SPI_ICONHORIZONTALSPACING:
        if (vparam) *static_cast<int16_t*>(vparam) = GetSystemMetrics(SM_CXICONSPACING);
        return TRUE;
    case SPI_ICONVERTICALSPACING:
        if (vparam) *static_cast<int16_t*>(vparam) = GetSystemMetrics(SM_CYICONSPACING);
        return TRUE;
    case SPI_GETBEEP:
        if (vparam) *static_cast<BOOL*>(vparam) = TRUE;
        return TRUE;
    case SPI_GETBORDER:
        if (vparam) *static_cast<int16_t*>(vparam) = 3;
        return TRUE;
    case SPI_GETICONTITLEWRAP:
        if (vparam) *static_cast<BOOL*>(vparam) = FALSE;
        return TRUE;
    default:
        return FALSE;
    }
}

HCURSOR LoadCursor(HINSTANCE inst, LPCSTR name) {
    DesktopState& d = D();
    // Without an instance, a name below 0x10000 is a number in pointer form, not a string, and
    // must not be dereferenced.
    if (!inst && uintptr_t(name) < 0x10000) {
        struct Stock {
            UINT id;
            const char* const* art;
            int16_t hx, hy;
        };
        // The last two numbers are the hot spot in the art's own pixels: (5, 5) is the centre of
        // the 11 x 11 cross. 32516 and 32645 share one drawing but point with its top and its
        // middle, so each needs its own image.
        static const Stock kStock[] = {{32512, kArrow, 0, 0},  {32513, kIBeam, 3, 8},    {32514, kWait, 8, 11},
                                       {32515, kCross, 5, 5},  {32516, kSizeNS, 3, 0},   {32640, kSizeAll, 5, 5},
                                       {32641, kArrow, 0, 0},  {32642, kSizeNWSE, 6, 6}, {32643, kSizeNESW, 6, 6},
                                       {32644, kSizeWE, 6, 3}, {32645, kSizeNS, 3, 6}};
        UINT id = UINT(uintptr_t(name));
        for (size_t i = 0; i < 11; ++i)
            if (kStock[i].id == id) {
                // Made at the first request and then reused, so repeated calls give the same
                // handle. If the handle no longer finds an image, a new one is made.
                if (!images().get(d.stock_cursors[i]))
                    d.stock_cursors[i] = image_from_art(kStock[i].art, kStock[i].hx, kStock[i].hy);
                return d.stock_cursors[i];
            }
        return 0;
    }
    return LoadIcon(inst, name);
}

HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR old = wm().cursor;
    // The screen is told only about a real change, so setting the same cursor again and again
    // costs nothing.
    if (cursor != old) {
        wm().cursor = cursor;
        screen_changed_cursor();
    }
    return old;
}

HCURSOR GetCursor() { return wm().cursor; }

// A counter, not a switch: after two hides it takes two shows to get the cursor back. It is
// visible while the count is 0 or more, as current_cursor tests.
int16_t ShowCursor(BOOL show) {
    wm().cursor_show += show ? 1 : -1;
    screen_changed_cursor();
    return int16_t(wm().cursor_show);
}

void GetCursorPos(POINT* p) {
    if (p) *p = wm().cursor_pos;
}

void SetCursorPos(int16_t x, int16_t y) { wm().cursor_pos = POINT{x, y}; }

HICON LoadIcon(HINSTANCE inst, LPCSTR name) {
    DesktopState& d = D();
    if (!inst && uintptr_t(name) < 0x10000) {
        UINT id = UINT(uintptr_t(name));
        // Just these five ids have a built-in icon; the offset from 32512 is both the cache index
        // and the kind that stock_icon draws.
        if (id < 32512 || id > 32516) return 0;
        size_t i = id - 32512;
        if (!images().get(d.stock_icons[i])) d.stock_icons[i] = stock_icon(int(i));
        return d.stock_icons[i];
    }
    const Resource* r = find_resource(ResourceType::Icon, name);
    if (!r) return 0;
    // Each call decodes the resource again and returns a new handle, which lives until DestroyIcon
    // or icons_reset removes it.
    return image_from_ico(static_cast<const uint8_t*>(r->data), r->size);
}

BOOL DrawIcon(HDC hdc, int16_t x, int16_t y, HICON icon) {
    Image* im = images().get(icon);
    if (!im) return FALSE;
    // The AND mask, then the colours with XOR, as a display driver draws icons.
    int w = im->w, h = im->h;
    // The two palette entries must follow the header directly, since the struct is passed as a
    // BITMAPINFO.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD c[2];
    } mono{};
    // The negative height says the rows run from the top down, as they do in Image.
    mono.h = BITMAPINFOHEADER{40, w, -h, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
    mono.c[0] = RGBQUAD{0, 0, 0, 0};
    mono.c[1] = RGBQUAD{255, 255, 255, 0};
    size_t ms = size_t((w + 31) / 32) * 4;
    std::vector<uint8_t> mbits(ms * size_t(h), 0);
    // Rounds three bytes per pixel up to a multiple of four: 33 pixels take 99 bytes, padded to
    // 100.
    size_t cs = (size_t(w) * 3 + 3) & ~size_t(3);
    std::vector<uint8_t> cbits(cs * size_t(h), 0);
    for (int yy = 0; yy < h; ++yy)
        for (int xx = 0; xx < w; ++xx) {
            size_t i = size_t(yy) * size_t(w) + size_t(xx);
            // The leftmost pixel is the top bit: x = 10 sets bit 0x20 of byte 1. A set bit picks
            // the white palette entry.
            if (im->mask[i]) mbits[size_t(yy) * ms + size_t(xx / 8)] |= uint8_t(0x80 >> (xx % 8));
            uint32_t c = im->rgb[i];
            uint8_t* q = &cbits[size_t(yy) * cs + size_t(xx) * 3];
            q[0] = uint8_t(c);
            q[1] = uint8_t(c >> 8);
            q[2] = uint8_t(c >> 16);
        }
    BITMAPINFOHEADER ch{40, w, -h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    // The order matters. AND with white keeps the screen and AND with black clears it; XOR then
    // puts the colour on the cleared pixels. A transparent black pixel leaves the screen as it
    // was, since XOR with 0 changes nothing.
    StretchDIBits(hdc, x, y, int16_t(w), int16_t(h), 0, 0, int16_t(w), int16_t(h), mbits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&mono), DIB_RGB_COLORS, SRCAND);
    StretchDIBits(hdc, x, y, int16_t(w), int16_t(h), 0, 0, int16_t(w), int16_t(h), cbits.data(),
                  reinterpret_cast<const BITMAPINFO*>(&ch), DIB_RGB_COLORS, SRCINVERT);
    return TRUE;
}

BOOL DestroyIcon(HICON icon) {
    Image* im = images().get(icon);
    if (!im || im->stock) return FALSE;
    images().remove(icon);
    return TRUE;
}

// The window argument is not used: all minimized top-level windows are arranged, and the result is
// the height of one icon row.
UINT ArrangeIconicWindows(HWND) {
    arrange_icons();
    return UINT(GetSystemMetrics(SM_CYICONSPACING));
}
