// Drag and drop of files: a drop handle is a global memory block holding the
// drop point and the DOS names, so it lives under the memory limit like any
// block a program receives.
#include <cstring>

#include "../user/user_internal.h"
#include "shell.h"

namespace {

// Carries dropped files from the platform to a program. drop_files picks a window that accepts
// files, has drop_handle pack the point and names into one block, and posts the handle as the
// wParam of WM_DROPFILES. The receiver reads the block with the query functions and ends with
// DragFinish, which frees it. g_live goes up for each drop posted and down for a successful free
// in DragFinish, stopping at zero.
size_t g_live = 0;

// Block layout: POINT, WORD count, then count zero-terminated names.
struct DropHeader {
    POINT pt;
    WORD count;
};

bool accepts(user::Window* w) { return w && (w->ex_style & WS_EX_ACCEPTFILES) && !w->destroying; }

}  // namespace

void DragAcceptFiles(HWND hwnd, BOOL accept) {
    user::Window* w = user::window_of(hwnd);
    if (!w) return;
    if (accept)
        w->ex_style |= WS_EX_ACCEPTFILES;
    else
        w->ex_style &= ~DWORD(WS_EX_ACCEPTFILES);
}

UINT DragQueryFile(HDROP drop, UINT index, LPSTR out, UINT size) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(drop));
    if (!p) return 0;
    DWORD total = GlobalSize(drop);
    DropHeader h;
    memcpy(&h, p, sizeof(h));
    UINT result = 0;
    // Index 0xFFFF asks for the number of names and leaves the buffer alone.
    if (index == 0xFFFF) {
        result = h.count;
    } else if (index < h.count) {
        size_t off = sizeof(DropHeader);
        // Names vary in length, so name i is found by skipping i strings. After "C:\A", the next
        // name starts 5 bytes on. Each scan is bounded by the bytes left in the block.
        for (UINT i = 0; i < index && off < total; ++i)
            off += strnlen(reinterpret_cast<const char*>(p + off), total - off) + 1;
        if (off < total) {
            size_t len = strnlen(reinterpret_cast<const char*>(p + off), total - off);
            // The length returned leaves out the closing zero, so a caller must allocate one byte
            // more.
            if (!out || size == 0) {
                result = UINT(len);
            } else {
                // A 10-character name with size 4 gives 3 characters plus the zero, and returns 3.
                size_t n = std::min<size_t>(len, size - 1);
                memcpy(out, p + off, n);
                out[n] = 0;
                result = UINT(n);
            }
        }
    }
    GlobalUnlock(drop);
    return result;
}

BOOL DragQueryPoint(HDROP drop, POINT* pt) {
    const auto* p = static_cast<const uint8_t*>(GlobalLock(drop));
    if (!p) return FALSE;
    DropHeader h;
    memcpy(&h, p, sizeof(h));
    GlobalUnlock(drop);
    if (pt) *pt = h.pt;
    return h.pt.x >= 0;
}

void DragFinish(HDROP drop) {
    if (GlobalSize(drop) && GlobalFree(drop) == 0 && g_live) --g_live;
}

namespace shell {

bool drop_files(const std::vector<std::string>& linux_paths, POINT pt) {
    using namespace user;
    HWND target = 0;
    // A negative coordinate means no usable point, so the search falls to the first accepting
    // top-level window.
    if (pt.x >= 0 && pt.y >= 0) {
        // The window under the point, or the nearest ancestor that accepts files.
        for (Window* w = window_of(WindowFromPoint(pt)); w; w = window_of(w->parent))
            if (accepts(w)) {
                target = w->self;
                break;
            }
    }
    if (!target)
        for (HWND h : wm().top)
            if (accepts(window_of(h))) {
                target = h;
                break;
            }
    if (!target) return false;
    POINT client_pt = pt;
    // A negative x stays unconverted, which makes DragQueryPoint return FALSE for this drop.
    if (pt.x >= 0) ScreenToClient(target, &client_pt);
    HDROP h = drop_handle(linux_paths, client_pt);
    if (!h) return false;
    ++g_live;
    post(target, WM_DROPFILES, h, 0);
    return true;
}

HDROP drop_handle(const std::vector<std::string>& linux_paths, POINT client_pt) {
    std::vector<std::string> names;
    // Must match the write loop below: names of 4 and 5 characters add 5 + 6 = 11 bytes to the
    // header.
    size_t bytes = sizeof(DropHeader);
    for (const std::string& p : linux_paths) {
        names.push_back(kernel::linux_to_dos(p));
        bytes += names.back().size() + 1;
    }
    HGLOBAL h = GlobalAlloc(GHND | GMEM_DDESHARE, DWORD(bytes));
    auto* q = static_cast<uint8_t*>(GlobalLock(h));
    if (!q) {
        if (h) GlobalFree(h);
        return 0;
    }
    DropHeader hd{client_pt, WORD(names.size())};
    memcpy(q, &hd, sizeof(hd));
    size_t off = sizeof(hd);
    for (const std::string& n : names) {
        memcpy(q + off, n.c_str(), n.size() + 1);
        off += n.size() + 1;
    }
    GlobalUnlock(h);
    return h;
}

size_t live_drops() { return g_live; }

}  // namespace shell
