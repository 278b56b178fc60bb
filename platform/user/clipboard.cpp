// The clipboard of the emulated system. Data put on it belongs to it: memory
// blocks are freed and GDI objects deleted when it is emptied. CF_DIB is made
// from CF_BITMAP (through CF_PALETTE when there is one) and CF_BITMAP from
// CF_DIB when asked for, as Windows does; what is made also belongs to the
// clipboard. With a bridge to the desktop's clipboard, contents changed are
// offered to the desktop when the clipboard is closed, and a desktop
// clipboard set after that replaces them when the clipboard is next opened.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "gdi.h"
#include "kernel.h"
#include "packed_dib.h"
#include "user.h"

namespace {

struct Entry {
    UINT format;
    HANDLE data;  // 0: delayed rendering
    bool synthesized;
    bool from_host = false;  // on the desktop's clipboard, fetched when asked for
    bool fetched = false;
};

struct Clipboard {
    bool open = false;
    HWND opener = 0;
    HWND owner = 0;
    bool changed = false;  // emptied or set since it was opened
    std::vector<Entry> entries;
    std::vector<std::string> names;  // registered formats from 0xC000
};

Clipboard& clip() {
    static Clipboard* c = new Clipboard;  // outlives the memory tables at exit
    return *c;
}

user::ClipboardBridge* g_bridge = nullptr;

user::ClipboardRenderHook g_render = nullptr;
user::ClipboardChangeHook g_change = nullptr;

bool is_gdi_format(UINT f) {
    return f == CF_BITMAP || f == CF_DSPBITMAP || f == CF_PALETTE || (f >= CF_GDIOBJFIRST && f <= CF_GDIOBJLAST);
}

void free_data(UINT format, HANDLE h) {
    if (!h) return;
    if (is_gdi_format(format))
        DeleteObject(h);
    else if (format >= CF_PRIVATEFIRST && format <= CF_PRIVATELAST)
        return;  // the owner's business
    else
        GlobalFree(h);
}

Entry* find(UINT format) {
    for (Entry& e : clip().entries)
        if (e.format == format) return &e;
    return nullptr;
}

bool has_real(UINT format) {
    const Entry* e = find(format);
    return e && !e->synthesized;
}

// The format another one can be made from, or 0.
UINT synthesis_source(UINT format) {
    switch (format) {
    case CF_DIB:
        return CF_BITMAP;
    case CF_BITMAP:
        return CF_DIB;
    case CF_TEXT:
        return CF_OEMTEXT;
    case CF_OEMTEXT:
        return CF_TEXT;
    default:
        return 0;
    }
}

bool can_synthesize(UINT format) {
    UINT src = synthesis_source(format);
    return src && has_real(src);
}

HANDLE data_of(UINT format);

HPALETTE clipboard_palette() {
    Entry* e = find(CF_PALETTE);
    return e ? e->data : 0;
}

HGLOBAL dib_from_bitmap(HBITMAP bm) {
    BITMAP b{};
    if (!GetObject(bm, sizeof b, &b) || b.bmWidth <= 0 || b.bmHeight <= 0) return 0;
    int bits = b.bmBitsPixel * b.bmPlanes;
    if (bits > 8) bits = 24;  // 16- and 32-bit screens give 24-bit DIBs
    HDC dc = GetDC(0);
    HPALETTE pal = clipboard_palette(), old = 0;
    if (pal) {
        old = SelectPalette(dc, pal, FALSE);
        RealizePalette(dc);
    }
    const DWORD table = bits <= 8 ? (DWORD(1) << bits) * 4 : 0;
    const DWORD image = DWORD(((DWORD(b.bmWidth) * DWORD(bits) + 31) / 32) * 4 * DWORD(b.bmHeight));
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE | GMEM_ZEROINIT, 40 + table + image);
    if (h) {
        auto* p = static_cast<uint8_t*>(GlobalLock(h));
        auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(p);
        hdr->biSize = 40;
        hdr->biWidth = b.bmWidth;
        hdr->biHeight = b.bmHeight;
        hdr->biPlanes = 1;
        hdr->biBitCount = WORD(bits);
        hdr->biCompression = BI_RGB;
        int got =
            GetDIBits(dc, bm, 0, UINT(b.bmHeight), p + 40 + table, reinterpret_cast<BITMAPINFO*>(p), DIB_RGB_COLORS);
        GlobalUnlock(h);
        if (got != b.bmHeight) {
            GlobalFree(h);
            h = 0;
        }
    }
    if (pal) SelectPalette(dc, old, FALSE);
    ReleaseDC(0, dc);
    return h;
}

HBITMAP bitmap_from_dib(HGLOBAL dib) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!p) return 0;
    HBITMAP bm = 0;
    packed_dib::Layout d;
    if (packed_dib::parse_header(p, GlobalSize(dib), &d) && d.bits_offset <= GlobalSize(dib)) {
        HDC dc = GetDC(0);
        HPALETTE pal = clipboard_palette(), old = 0;
        if (pal) {
            old = SelectPalette(dc, pal, FALSE);
            RealizePalette(dc);
        }
        bm = CreateDIBitmap(dc, reinterpret_cast<const BITMAPINFOHEADER*>(p), CBM_INIT, p + d.bits_offset,
                            reinterpret_cast<const BITMAPINFO*>(p), DIB_RGB_COLORS);
        if (pal) SelectPalette(dc, old, FALSE);
        ReleaseDC(0, dc);
    }
    GlobalUnlock(dib);
    return bm;
}

HGLOBAL copy_block(HGLOBAL src) {
    DWORD n = GlobalSize(src);
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, n);
    if (!h) return 0;
    const void* s = GlobalLock(src);
    void* d = GlobalLock(h);
    if (s && d) memcpy(d, s, n);
    GlobalUnlock(h);
    GlobalUnlock(src);
    return h;
}

HANDLE synthesize(UINT format) {
    HANDLE src = data_of(synthesis_source(format));
    if (!src) return 0;
    switch (format) {
    case CF_DIB:
        return dib_from_bitmap(src);
    case CF_BITMAP:
        return bitmap_from_dib(src);
    case CF_TEXT:
    case CF_OEMTEXT:
        return copy_block(src);
    default:
        return 0;
    }
}

// The data of a format, rendering a delayed format and making a
// synthesizable one on the way.
HANDLE data_of(UINT format) {
    Clipboard& c = clip();
    if (Entry* e = find(format)) {
        if (!e->data && e->from_host) {
            user::ClipboardBridge* b = g_bridge;
            if (!e->fetched && b) {
                e->fetched = true;  // once: a desktop program that does not answer is not asked again
                HANDLE h = b->fetch(format);
                e = find(format);
                if (e) e->data = h;
            }
            return e ? e->data : 0;
        }
        if (!e->data && !e->synthesized && g_render) {
            HWND owner = c.owner;
            g_render(owner, format);
            e = find(format);
        }
        if (e) return e->data;
    }
    if (!can_synthesize(format)) return 0;
    HANDLE h = synthesize(format);
    if (h) c.entries.push_back({format, h, true});
    return h;
}

void notify() {
    if (g_change) g_change();
}

// The formats on offer in enumeration order: as they were set, then the
// ones that can be made from them.
std::vector<UINT> offered() {
    std::vector<UINT> out;
    for (const Entry& e : clip().entries)
        if (!e.synthesized) out.push_back(e.format);
    for (UINT f : {UINT(CF_TEXT), UINT(CF_BITMAP), UINT(CF_OEMTEXT), UINT(CF_DIB)}) {
        bool present = false;
        for (UINT g : out) present |= g == f;
        if (!present && can_synthesize(f)) out.push_back(f);
    }
    return out;
}

void empty_all() {
    Clipboard& c = clip();
    std::vector<Entry> old;
    old.swap(c.entries);
    for (const Entry& e : old) free_data(e.format, e.data);
}

// A desktop program set the machine's clipboard after this one changed:
// its picture and text replace the contents, fetched when asked for.
void take_from_host() {
    user::ClipboardBridge* b = g_bridge;
    std::vector<UINT> formats;
    if (!b || !b->take_foreign(&formats)) return;
    Clipboard& c = clip();
    empty_all();
    c.owner = 0;
    for (UINT f : formats) c.entries.push_back({f, 0, false, true});
    notify();
}

}  // namespace

BOOL OpenClipboard(HWND hwnd) {
    Clipboard& c = clip();
    if (c.open && c.opener != hwnd) return FALSE;
    if (!c.open) take_from_host();
    c.open = true;
    c.opener = hwnd;
    return TRUE;
}

BOOL CloseClipboard() {
    Clipboard& c = clip();
    if (!c.open) return FALSE;
    c.open = false;
    c.opener = 0;
    if (c.changed) {
        c.changed = false;
        if (user::ClipboardBridge* b = g_bridge) b->offer();
    }
    return TRUE;
}

BOOL EmptyClipboard() {
    Clipboard& c = clip();
    if (!c.open) return FALSE;
    empty_all();
    c.owner = c.opener;
    c.changed = true;
    notify();
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
    Clipboard& c = clip();
    if (!c.open || format == 0) return 0;
    // New data replaces the old data of its format and whatever was made
    // from the old data.
    std::vector<Entry> keep;
    for (const Entry& e : c.entries) {
        bool replaced = e.format == format;
        bool stale = e.synthesized && synthesis_source(e.format) == format;
        if (replaced || stale) {
            if (e.data != data) free_data(e.format, e.data);
        } else {
            keep.push_back(e);
        }
    }
    keep.push_back({format, data, false});
    c.entries.swap(keep);
    c.changed = true;
    notify();
    return data;
}

HANDLE GetClipboardData(UINT format) {
    if (!clip().open) return 0;
    return data_of(format);
}

BOOL IsClipboardFormatAvailable(UINT format) {
    if (!clip().open) take_from_host();
    return find(format) || can_synthesize(format) ? TRUE : FALSE;
}

UINT EnumClipboardFormats(UINT format) {
    if (!clip().open) return 0;
    std::vector<UINT> list = offered();
    if (format == 0) return list.empty() ? 0 : list[0];
    for (size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i] == format) return list[i + 1];
    return 0;
}

int16_t CountClipboardFormats() {
    if (!clip().open) take_from_host();
    return int16_t(offered().size());
}

HWND GetClipboardOwner() { return clip().owner; }

HWND GetOpenClipboardWindow() { return clip().open ? clip().opener : 0; }

UINT RegisterClipboardFormat(LPCSTR name) {
    if (!name || !*name) return 0;
    Clipboard& c = clip();
    for (size_t i = 0; i < c.names.size(); ++i)
        if (strcasecmp(c.names[i].c_str(), name) == 0) return UINT(0xC000 + i);
    if (c.names.size() >= 0x3FFF) return 0;
    c.names.emplace_back(name);
    return UINT(0xC000 + c.names.size() - 1);
}

int16_t GetClipboardFormatName(UINT format, LPSTR out, int16_t size) {
    Clipboard& c = clip();
    if (format < 0xC000 || format - 0xC000u >= c.names.size() || !out || size <= 0) return 0;
    const std::string& n = c.names[format - 0xC000u];
    size_t len = n.size() < size_t(size - 1) ? n.size() : size_t(size - 1);
    memcpy(out, n.data(), len);
    out[len] = 0;
    return int16_t(len);
}

namespace user {

void set_clipboard_bridge(ClipboardBridge* bridge) { g_bridge = bridge; }
ClipboardBridge* clipboard_bridge() { return g_bridge; }

bool emulated_clipboard_has(UINT format) {
    const Entry* e = find(format);
    return (e && (!e->from_host || e->data)) || can_synthesize(format);
}

bool emulated_clipboard_bytes(UINT format, std::vector<uint8_t>* out) {
    out->clear();
    const Entry* e = find(format);
    if (is_gdi_format(format) || (e && e->from_host && !e->data)) return false;
    HANDLE h = data_of(format);
    const void* p = h ? GlobalLock(h) : nullptr;
    if (!p) return false;
    const auto* b = static_cast<const uint8_t*>(p);
    out->assign(b, b + GlobalSize(h));
    GlobalUnlock(h);
    return true;
}

}  // namespace user

namespace user {

void set_clipboard_render_hook(ClipboardRenderHook hook) { g_render = hook; }
void set_clipboard_change_hook(ClipboardChangeHook hook) { g_change = hook; }

void clipboard_reset() {
    if (ClipboardBridge* bridge = clipboard_bridge()) bridge->hand_over();
    empty_all();
    Clipboard& c = clip();
    c.open = false;
    c.opener = 0;
    c.owner = 0;
    c.changed = false;
}

}  // namespace user
