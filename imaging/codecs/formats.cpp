#include "formats.h"

#include <cstring>

#include "stream.h"

namespace velmrn {

bool Probe::is(int at, const char* sig, int len) const {
    return n >= at + len && memcmp(head + at, sig, size_t(len)) == 0;
}

namespace {

bool tiff(const Probe& p) { return p.is(0, "MM", 2) || p.is(0, "II", 2); }
bool gif(const Probe& p) { return p.is(0, "GIF", 3); }
bool bmp(const Probe& p) { return p.is(0, "BM", 2); }
bool eps(const Probe& p) { return p.is(0, "\xC5\xD0\xD3\xC6", 4); }
bool dcx(const Probe& p) { return p.is(0, "\xB1\x68\xDE\x3A", 4); }
bool jpeg(const Probe& p) { return p.is(0, "\xFF\xD8", 2); }
bool wpg(const Probe& p) { return p.is(1, "WPC", 3); }
bool png(const Probe& p) { return p.is(0, "\x89PNG\r\n\x1A\n", 8); }

// "P1" to "P7" and a blank: netpbm files, whose third byte (a line feed, 10)
// would otherwise pass the Targa test.
bool pnm(const Probe& p) {
    if (p.n < 3 || p.head[0] != 'P' || p.head[1] < '1' || p.head[1] > '7') return false;
    const uint8_t c = p.head[2];
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool pcx(const Probe& p) { return p.n >= 1 && p.head[0] == 0x0A; }

// The placeable key, or a plain (not placeable) metafile header: type 1
// (memory) or 2 (disk), header size 9 words, version 0x100 or 0x300. Its
// third byte (9) would otherwise make every plain metafile look like a
// run-length Targa file.
bool metafile(const Probe& p) {
    const uint8_t* b = p.head;
    return p.is(0, "\xD7\xCD\xC6\x9A", 4) || (p.n >= 6 && (b[0] == 1 || b[0] == 2) && b[1] == 0 && b[2] == 9 &&
                                              b[3] == 0 && b[4] == 0 && (b[5] == 1 || b[5] == 3));
}

// The weak metafile test, taken only when nothing else fits.
bool metafile_weak(const Probe& p) { return (p.n >= 1 && p.head[0] == 1) || (p.n >= 2 && p.head[1] == 2); }

bool targa(const Probe& p) {
    if (p.n < 3) return false;
    const uint8_t t = p.head[2];
    return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11;
}

// PICT has no signature at the start: the version opcode after the 512-byte
// file header and the 10-byte size and frame, or, for pictures without the
// file header (resource forks, the clipboard), right after size and frame
// (00 11 02 FF for version 2, 11 01 for version 1).
bool pict(const Probe& p) {
    if (p.n < 10) return false;
    uint8_t v[10] = {};
    if (stream_seek(p.stream, p.start + 522, 0) >= 0 && stream_read(p.stream, v, 10) >= 2 &&
        (v[1] == 0x11 || v[0] == 0x11))
        return true;
    memset(v, 0, sizeof v);
    if (stream_seek(p.stream, p.start + 10, 0) < 0 || stream_read(p.stream, v, 4) < 2) return false;
    return (v[0] == 0x11 && v[1] == 0x01) || (v[0] == 0x00 && v[1] == 0x11 && v[2] == 0x02 && v[3] == 0xFF);
}

constexpr uint32_t kAllDepths = depths({1, 4, 8, 24});
constexpr uint32_t kBilevel = depths({1});

// Detection order decides between look-alikes: strong signatures first, the
// one-byte tests of PCX and Targa after them (a PCX whose third byte is 1 is
// a PCX; a Targa whose first byte is 0x0A is read as PCX), then the weak
// metafile test and PICT. Save-only variants close the table.
constexpr Format kFormats[] = {
    // type, name, --type name, extensions, sniff, weak sniff, reader, writer, depths written, appends, pages
    {IMG_TYPE_TIFF, "TIFF", "tif", "tif tiff", tiff, nullptr, read_tiff, write_tiff, kAllDepths, true,
     count_tiff_pages},
    {IMG_TYPE_GIF, "GIF", "gif", "gif", gif, nullptr, read_gif, write_gif, depths({4, 8}), false, count_gif_frames},
    {IMG_TYPE_BMP, "BMP", "bmp", "bmp dib", bmp, nullptr, read_bmp, write_bmp, kAllDepths, false, nullptr, true},
    {IMG_TYPE_EPS, "EPS", "eps", "eps ps", eps, nullptr, read_eps, write_postscript, kAllDepths, false, nullptr, true},
    {IMG_TYPE_DCX, "DCX", nullptr, "dcx", dcx, nullptr, read_dcx, nullptr, 0, false, count_dcx_pages},
    {IMG_TYPE_JPEG, "JPEG", "jpg", "jpg jpeg jpe", jpeg, nullptr, read_jpeg, write_jpeg, depths({8, 24}), false,
     nullptr, true},
    {IMG_TYPE_WPG, "WPG", "wpg", "wpg", wpg, nullptr, read_wpg, write_wpg, depths({1, 4, 8}), false, nullptr},
    {IMG_TYPE_PNG, "PNG", "png", "png", png, nullptr, read_png, write_png, kAllDepths, false, nullptr},
    {IMG_TYPE_PNM, "PNM", "pnm", "pnm pbm pgm ppm pam", pnm, nullptr, read_pnm, write_pnm, kAllDepths, false, nullptr},
    {IMG_TYPE_PCX, "PCX", "pcx", "pcx", pcx, nullptr, read_pcx, write_pcx, kAllDepths, false, nullptr},
    {IMG_TYPE_WMF, "WMF", "wmf", "wmf", metafile, metafile_weak, read_wmf, write_wmf, kAllDepths, false, nullptr},
    {IMG_TYPE_TGA, "TGA", "tga", "tga", targa, nullptr, read_tga, write_tga, depths({8, 24}), false, nullptr},
    {IMG_TYPE_PICT, "PICT", "pct", "pct pict", nullptr, pict, read_pict, write_pict, kAllDepths, false, nullptr},
    {IMG_TYPE_BMP_RLE, "BMP", "bmp-rle", "bmp", nullptr, nullptr, nullptr, write_bmp_rle, depths({4, 8}), false,
     nullptr},
    {IMG_TYPE_TIFF_LZW, "TIFF", "tif-lzw", "tif tiff", nullptr, nullptr, nullptr, write_tiff_lzw, kAllDepths, false,
     nullptr},
    {IMG_TYPE_TIFF_MH, "TIFF", "tif-mh", "tif tiff", nullptr, nullptr, nullptr, write_tiff_mh, kBilevel, true, nullptr},
    {IMG_TYPE_TIFF_G3, "TIFF", "tif-g3", "tif tiff", nullptr, nullptr, nullptr, write_tiff_g3, kBilevel, true, nullptr},
    {IMG_TYPE_TIFF_G4, "TIFF", "tif-g4", "tif tiff", nullptr, nullptr, nullptr, write_tiff_g4, kBilevel, true, nullptr},
};

}  // namespace

std::span<const Format> formats() { return kFormats; }

const Format* format_of(int16_t type) {
    for (const Format& f : kFormats)
        if (f.type == type) return &f;
    return nullptr;
}

}  // namespace velmrn
