// The script's `clipboard` command: pictures from files put on the clipboard
// as a program would put them, files as a file manager copies them, and the
// clipboard's picture written back to a file.
#include "script_clipboard.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "shell.h"
#include "user.h"

namespace host {

namespace {

bool clipboard_put(const std::string& path, std::string* reason) {
    std::vector<uint8_t> dib;
    if (!user::load_bmp_file(path, &dib)) return *reason = "cannot read BMP " + path, false;
    if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(dib.size()));
    if (void* p = GlobalLock(h)) {
        memcpy(p, dib.data(), dib.size());
        GlobalUnlock(h);
        SetClipboardData(CF_DIB, h);
    }
    const auto* bih = reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
    if (bih->biBitCount <= 8) {
        int n = 1 << bih->biBitCount;
        std::vector<uint8_t> lp(sizeof(LOGPALETTE) + size_t(n) * sizeof(PALETTEENTRY));
        auto* pal = reinterpret_cast<LOGPALETTE*>(lp.data());
        pal->palVersion = 0x300;
        pal->palNumEntries = WORD(n);
        const auto* q = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
        for (int i = 0; i < n; ++i) pal->palPalEntry[i] = PALETTEENTRY{q[i].rgbRed, q[i].rgbGreen, q[i].rgbBlue, 0};
        if (HPALETTE hp = CreatePalette(pal)) SetClipboardData(CF_PALETTE, hp);
    }
    CloseClipboard();
    return true;
}

// A file's bytes as CF_DIB exactly as they are (after the 14-byte file
// header of a BMP file), whatever header form, colour table or compression
// they hold: the packed DIBs other programs put on the clipboard.
bool clipboard_put_dib(const std::string& path, std::string* reason) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return *reason = "cannot read " + path, false;
    size_t skip = bytes.size() >= 14 && bytes[0] == 'B' && bytes[1] == 'M' ? 14 : 0;
    if (bytes.size() <= skip) return *reason = "no DIB in " + path, false;
    if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, DWORD(bytes.size() - skip));
    if (void* p = h ? GlobalLock(h) : nullptr) {
        memcpy(p, bytes.data() + skip, bytes.size() - skip);
        GlobalUnlock(h);
        SetClipboardData(CF_DIB, h);
    }
    CloseClipboard();
    return true;
}

bool clipboard_save(const std::string& path, std::string* reason) {
    if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
    HANDLE h = GetClipboardData(CF_DIB);
    const auto* p = static_cast<const uint8_t*>(h ? GlobalLock(h) : nullptr);
    bool ok = false;
    if (p) {
        DWORD size = GlobalSize(h);
        BITMAPINFOHEADER bih;
        if (size >= 40) {
            memcpy(&bih, p, 40);
            uint32_t colors = bih.biBitCount <= 8 ? (bih.biClrUsed ? bih.biClrUsed : (1u << bih.biBitCount)) : 0;
            if (bih.biCompression == BI_BITFIELDS) colors = 3;
            uint64_t off = 14ull + bih.biSize + colors * 4ull;
            FILE* f = fopen(path.c_str(), "wb");
            if (f && bih.biSize >= 40 && bih.biSize + colors * 4ull <= size) {
                BITMAPFILEHEADER fh{0x4D42, DWORD(14 + size), 0, 0, DWORD(off)};
                ok = fwrite(&fh, 14, 1, f) == 1 && fwrite(p, 1, size, f) == size;
            }
            if (f) ok = (fclose(f) == 0) && ok;
        }
        GlobalUnlock(h);
    }
    CloseClipboard();
    if (!ok) *reason = p ? "cannot write " + path : "no picture on the clipboard";
    return ok;
}

// Files as a file manager copies them: the clipboard holds their names only.
bool clipboard_put_files(const std::vector<std::string>& paths, std::string* reason) {
    HDROP files = shell::drop_handle(paths, POINT{-1, -1});
    if (!files) return *reason = "out of memory", false;
    if (!OpenClipboard(0)) {
        GlobalFree(files);
        return *reason = "clipboard busy", false;
    }
    EmptyClipboard();
    SetClipboardData(CF_HDROP, files);
    CloseClipboard();
    return true;
}

}  // namespace

bool clipboard_command(const std::string& what, const std::vector<std::string>& files, std::string* reason) {
    const std::string file = files.empty() ? std::string() : files[0];
    if (what == "files") return clipboard_put_files(files, reason);
    if (what == "put") return clipboard_put(file, reason);
    if (what == "putdib") return clipboard_put_dib(file, reason);
    if (what == "save") return clipboard_save(file, reason);
    // Another program holding the clipboard open, until "release".
    if (what == "hold") return OpenClipboard(0) ? true : (*reason = "clipboard busy", false);
    if (what == "release") return CloseClipboard() ? true : (*reason = "clipboard not held", false);
    if (what == "clear") {
        if (!OpenClipboard(0)) return *reason = "clipboard busy", false;
        EmptyClipboard();
        CloseClipboard();
        return true;
    }
    return *reason = "unknown clipboard command " + what, false;
}

}  // namespace host
