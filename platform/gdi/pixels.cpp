// Per-depth pixel primitives: reading, writing and filling runs of pixel
// values. Every rasteriser loop goes through this one table, so each depth's
// bit packing is written once.
#include <cstring>

#include "gdi_internal.h"
#include "kernel.h"

namespace gdi {

const uint32_t kVgaColors[16] = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};

namespace {

// 1 bit: most significant bit first.
void put_bit(uint8_t* row, int x, uint32_t v) {
    // Pixel 0 is bit 0x80 of the first byte; pixel 10 is bit 0x20 of the second.
    const uint8_t bit = uint8_t(0x80 >> (x & 7));
    if (v & 1)
        row[x >> 3] |= bit;
    else
        row[x >> 3] &= uint8_t(~bit);
}
void read1(const uint8_t* row, int x, int n, uint32_t* out) {
    for (int i = 0; i < n; ++i, ++x) out[i] = (row[x >> 3] >> (7 - (x & 7))) & 1;
}
void write1(uint8_t* row, int x, int n, const uint32_t* in) {
    for (int i = 0; i < n; ++i, ++x) put_bit(row, x, in[i]);
}
// Sets single pixels up to a byte boundary, whole bytes with memset, then the rest. For x = 5 and
// n = 14 that is pixels 5-7, one byte for 8-15, and pixels 16-18.
void fill1(uint8_t* row, int x, int n, uint32_t v) {
    for (; n > 0 && (x & 7); ++x, --n) put_bit(row, x, v);
    if (n >= 8) {
        memset(row + (x >> 3), (v & 1) ? 0xFF : 0x00, size_t(n >> 3));
        x += n & ~7;
        n &= 7;
    }
    for (; n > 0; ++x, --n) put_bit(row, x, v);
}

// 4 bits: the left pixel in the high nibble.
void read4(const uint8_t* row, int x, int n, uint32_t* out) {
    for (int i = 0; i < n; ++i, ++x) out[i] = (x & 1) ? (row[x >> 1] & 15) : (row[x >> 1] >> 4);
}
void write4(uint8_t* row, int x, int n, const uint32_t* in) {
    for (int i = 0; i < n; ++i, ++x) {
        // Two pixels share the byte, so the neighbour's nibble is masked out and put back.
        uint8_t& b = row[x >> 1];
        if (x & 1)
            b = uint8_t((b & 0xF0) | (in[i] & 15));
        else
            b = uint8_t((b & 0x0F) | ((in[i] & 15) << 4));
    }
}
// Same plan as fill1() with nibbles: x = 3 and n = 4 fill the low half of byte 1, the whole of
// byte 2 and the high half of byte 3.
void fill4(uint8_t* row, int x, int n, uint32_t v) {
    if (n > 0 && (x & 1)) {
        row[x >> 1] = uint8_t((row[x >> 1] & 0xF0) | (v & 15));
        ++x;
        --n;
    }
    if (n >= 2) {
        memset(row + (x >> 1), int(((v & 15) << 4) | (v & 15)), size_t(n >> 1));
        x += n & ~1;
        n &= 1;
    }
    if (n) row[x >> 1] = uint8_t((row[x >> 1] & 0x0F) | ((v & 15) << 4));
}

void read8(const uint8_t* row, int x, int n, uint32_t* out) {
    for (int i = 0; i < n; ++i) out[i] = row[x + i];
}
void write8(uint8_t* row, int x, int n, const uint32_t* in) {
    for (int i = 0; i < n; ++i) row[x + i] = uint8_t(in[i]);
}
void fill8(uint8_t* row, int x, int n, uint32_t v) { memset(row + x, int(v & 0xFF), size_t(n)); }

// 16, 24 and 32 bits: whole bytes a pixel, low byte first. A 16-bit pixel
// (5-5-5) keeps its top bit clear, a 32-bit pixel its top byte zero.
struct Bytes16 {
    static constexpr size_t size = 2;
    static uint32_t load(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8); }
    static void store(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        // The mask drops bit 15, so 0xFFFF is stored as 0x7FFF.
        p[1] = uint8_t((v >> 8) & 0x7F);
    }
};
struct Bytes24 {
    static constexpr size_t size = 3;
    static uint32_t load(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }
    static void store(uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
};
struct Bytes32 {
    static constexpr size_t size = 4;
    // The fourth byte is ignored on reading, so whatever it holds does not reach the pixel value.
    static uint32_t load(const uint8_t* p) { return Bytes24::load(p); }
    static void store(uint8_t* p, uint32_t v) {
        Bytes24::store(p, v);
        p[3] = 0;
    }
};

template <class B>
void read_bytes(const uint8_t* row, int x, int n, uint32_t* out) {
    const uint8_t* p = row + size_t(x) * B::size;
    for (int i = 0; i < n; ++i, p += B::size) out[i] = B::load(p);
}
template <class B>
void write_bytes(uint8_t* row, int x, int n, const uint32_t* in) {
    uint8_t* p = row + size_t(x) * B::size;
    for (int i = 0; i < n; ++i, p += B::size) B::store(p, in[i]);
}
template <class B>
void fill_bytes(uint8_t* row, int x, int n, uint32_t v) {
    uint8_t* p = row + size_t(x) * B::size;
    for (int i = 0; i < n; ++i, p += B::size) B::store(p, v);
}

// A gray run of 24-bit pixels is one byte value throughout.
void fill24(uint8_t* row, int x, int n, uint32_t v) {
    // 0x808080 has three equal bytes and can go through memset; 0x808081 takes the pixel loop. The
    // 32-bit fill has no such path because its fourth byte must be zero.
    const uint8_t b = uint8_t(v);
    if (b == uint8_t(v >> 8) && b == uint8_t(v >> 16)) {
        memset(row + size_t(x) * 3, b, size_t(n) * 3);
        return;
    }
    fill_bytes<Bytes24>(row, x, n, v);
}

// Each row gives the depth, the bits a pixel value may use, and the read, write and fill
// functions. At 32 bits the value still uses only 24.
const PixelOps kOps[] = {
    {1, 0x1, read1, write1, fill1},
    {4, 0xF, read4, write4, fill4},
    {8, 0xFF, read8, write8, fill8},
    {16, 0x7FFF, read_bytes<Bytes16>, write_bytes<Bytes16>, fill_bytes<Bytes16>},
    {24, 0xFFFFFF, read_bytes<Bytes24>, write_bytes<Bytes24>, fill24},
    {32, 0xFFFFFF, read_bytes<Bytes32>, write_bytes<Bytes32>, fill_bytes<Bytes32>},
};

const uint32_t kMonoColors[2] = {0x000000, 0xFFFFFF};

}  // namespace

// Points into a constant table, so a Surface can keep the result. Depths without a row give null,
// among them 2, which the packed-DIB parser does accept.
const PixelOps* pixel_ops(int bits) {
    for (const PixelOps& o : kOps)
        if (o.bits == bits) return &o;
    return nullptr;
}

bool supported_depth(int bits) { return pixel_ops(bits) != nullptr; }

const uint32_t* depth_colors(int bits) {
    switch (bits) {
    case 1:
        return kMonoColors;
    case 4:
        return kVgaColors;
    case 8:
        // This is the live system palette, not a copy: its colours change as palettes are realised
        // or animated.
        return system_palette();
    default:
        return nullptr;
    }
}

// Turns a stored pixel value into RGB. Indices are masked to their depth, so stray high bits
// cannot read past a colour table.
uint32_t pixel_rgb(int bits, uint32_t v) {
    switch (bits) {
    case 1:
        return (v & 1) ? 0xFFFFFF : 0;
    case 4:
        return kVgaColors[v & 15];
    case 8:
        return system_palette()[v & 0xFF];
    case 16:
        return expand_555(v);
    default:
        return v & 0xFFFFFF;
    }
}

// Compares all 16 colours; on a tie the lower index wins.
uint32_t nearest_vga(uint32_t rgb) {
    uint32_t best = 0;
    int best_d = 1 << 30;
    for (uint32_t i = 0; i < 16; ++i) {
        int d = color_distance(rgb, kVgaColors[i]);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    return best;
}

// The block stays locked for as long as the surface owns it, since pixels points into it, so it is
// unlocked before being freed.
Surface::~Surface() {
    if (mem) {
        GlobalUnlock(mem);
        GlobalFree(mem);
    }
}

bool Surface::allocate(int w, int h, int depth, bool zero) {
    const PixelOps* o = pixel_ops(depth);
    if (!o || w <= 0 || h <= 0 || w > 0x7FFF || h > 0x7FFF) return false;
    // Rows are padded to 16 bits, as device bitmaps are.
    uint64_t row_bytes = ((uint64_t(w) * uint64_t(depth) + 15) / 16) * 2;
    uint64_t total = row_bytes * uint64_t(h);
    // The total must still fit the DWORD passed to GlobalAlloc.
    if (total > 0xFFFFFFF0ull) return false;
    // With zero false the pixels start out undefined, so the caller has to fill them.
    HGLOBAL m = GlobalAlloc(zero ? GHND : GMEM_MOVEABLE, DWORD(total));
    if (!m) return false;
    // The old block is released only once the new one exists, so a refused size or failed
    // allocation leaves the surface as it was.
    if (mem) {
        GlobalUnlock(mem);
        GlobalFree(mem);
    }
    mem = m;
    pixels = static_cast<uint8_t*>(GlobalLock(m));
    width = w;
    height = h;
    bits = depth;
    stride = int(row_bytes);
    ops = o;
    return true;
}

}  // namespace gdi
