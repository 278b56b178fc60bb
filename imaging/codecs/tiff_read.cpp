// TIFF reader: byte orders II and MM, strips or tiles, every compression
// libtiff carries, 1 to 32 bits per sample (signed and floating-point ones
// too), gray, palette, RGB and CMYK, separate planes, pages; the colour
// spaces only libtiff converts (YCbCr, LogLuv, CIELab) through its RGBA
// interface.
//
// The IFD chain is walked here (bounded, loop-checked) to find the page; libtiff
// then reads that directory and decodes the image data.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "bit_order.h"
#include "byte_reader.h"
#include "checked.h"
#include "codec.h"
#include "dib.h"
#include "fax_decode.h"
#include "image_table.h"
#include "kernel.h"
#include "picture_limit.h"
#include "raster.h"
#include "scratch.h"
#include "stream.h"
#include "tiff.h"
#include "tiff_io.h"
#include "trace.h"

namespace velmrn {

uint64_t tiff_plane_memory_bytes = uint64_t(64) << 20;
bool tiff_fax_decoder = true;

namespace {

// What the walk of the IFD chain found.
struct PageLocation {
    uint64_t ifd = 0;   // offset of the page's IFD from the TIFF's start
    int32_t pages = 0;  // IFDs in the chain, when it ended before the page
    bool has_photometric = false;
    // Value counts of StripOffsets, StripByteCounts, TileOffsets, TileByteCounts
    // (-1 when the tag is absent).
    int64_t strip_offsets = -1, strip_counts = -1, tile_offsets = -1, tile_counts = -1;
};

// The IFD offsets a walk has met: the first few in place, which is all
// almost every file has, the rest in a tree.
class SeenOffsets {
public:
    // False when `off` was met before.
    bool insert(uint64_t off) {
        if (std::find(few_, few_ + count_, off) != few_ + count_) return false;
        if (count_ < kFew) {
            few_[count_++] = off;
            return true;
        }
        return more_.insert(off).second;
    }

private:
    static constexpr int kFew = 16;
    uint64_t few_[kFew];
    int count_ = 0;
    std::set<uint64_t> more_;
};

// Walks the chain from the header to IFD number `page`. A chain that ends
// first gives IMG_ERR_PAGE; one that loops or leaves the file IMG_ERR_FORMAT.
int16_t locate_page(int16_t s, int64_t base, int64_t end, int32_t page, PageLocation& out) {
    if (stream_seek(s, int32_t(base), 0) < 0)
        return reject(IMG_ERR_OPEN, "tiff: cannot seek to the TIFF at %lld", (long long)base);
    ByteReader in(s, 4096, base);
    if (in.failed()) return reject(IMG_ERR_MEMORY, "tiff: no memory for the input buffer");
    const uint8_t b0 = in.u8(), b1 = in.u8();
    const bool little = b0 == 'I' && b1 == 'I';
    if (!little && !(b0 == 'M' && b1 == 'M'))
        return reject(IMG_ERR_FORMAT, "tiff: byte order 0x%02X%02X, neither II nor MM", unsigned(b0), unsigned(b1));
    auto u16 = [&] { return little ? in.u16le() : in.u16be(); };
    auto u32 = [&] { return little ? in.u32le() : in.u32be(); };
    auto u64 = [&] {
        uint64_t a = u32(), b = u32();
        return little ? a | (b << 32) : (a << 32) | b;
    };
    const uint16_t magic = u16();
    bool big = false;
    uint64_t off;
    if (magic == 42) {
        off = u32();
    } else if (magic == 43) {  // BigTIFF: 8-byte offsets
        big = true;
        if (u16() != 8 || u16() != 0) return reject(IMG_ERR_FORMAT, "tiff: BigTIFF offsets that are not 8 bytes");
        off = u64();
    } else {
        return reject(IMG_ERR_FORMAT, "tiff: version %u, neither 42 nor 43", unsigned(magic));
    }
    if (in.failed()) return reject(IMG_ERR_FORMAT, "tiff: the file ends inside the header");
    const uint64_t header_bytes = big ? 16 : 8;
    const uint64_t entry_bytes = big ? 20 : 12;
    const uint64_t limit = uint64_t(end - base);
    SeenOffsets seen;
    for (int32_t i = 0;; ++i) {
        out.pages = i;  // the pages found whole before this one
        // The chain's end is no error here: page counts walk to it.
        if (off == 0) return i == 0 ? reject(IMG_ERR_FORMAT, "tiff: no IFD") : IMG_ERR_PAGE;
        if (off < header_bytes || off >= limit)
            return reject(IMG_ERR_FORMAT, "tiff: IFD %d at %llu lies outside the TIFF's %llu bytes", int(i),
                          (unsigned long long)off, (unsigned long long)limit);
        if (!seen.insert(off))
            return reject(IMG_ERR_FORMAT, "tiff: the IFD chain loops back to %llu", (unsigned long long)off);
        if (!in.seek(base + int64_t(off)))
            return reject(IMG_ERR_FORMAT, "tiff: cannot seek to IFD %d at %llu", int(i), (unsigned long long)off);
        const uint64_t count = big ? u64() : u16();
        if (in.failed() || count == 0 || count > 0xFFFF)
            return reject(IMG_ERR_FORMAT, "tiff: IFD %d at %llu of %llu entries", int(i), (unsigned long long)off,
                          (unsigned long long)count);
        if (off + count * entry_bytes + (big ? 16 : 6) > limit)
            return reject(IMG_ERR_FORMAT, "tiff: IFD %d at %llu of %llu entries passes the TIFF's end at %llu", int(i),
                          (unsigned long long)off, (unsigned long long)count, (unsigned long long)limit);
        if (i == page) {
            out.ifd = off;
            for (uint64_t e = 0; e < count && !in.failed(); ++e) {
                const uint16_t tag = u16();
                u16();  // type
                const int64_t n = int64_t(big ? u64() : u32());
                in.skip(big ? 8 : 4);
                switch (tag) {
                case 262:
                    out.has_photometric = true;
                    break;
                case 273:
                    out.strip_offsets = n;
                    break;
                case 279:
                    out.strip_counts = n;
                    break;
                case 324:
                    out.tile_offsets = n;
                    break;
                case 325:
                    out.tile_counts = n;
                    break;
                }
            }
            if (in.failed()) return reject(IMG_ERR_FORMAT, "tiff: the file ends inside IFD %d", int(i));
            // Offsets and byte counts that do not pair up: which strip is
            // which cannot be known.
            if (out.strip_offsets >= 0 && out.strip_counts >= 0 && out.strip_offsets != out.strip_counts)
                return reject(IMG_ERR_FORMAT, "tiff: %lld strip offsets but %lld strip byte counts",
                              (long long)out.strip_offsets, (long long)out.strip_counts);
            if (out.tile_offsets >= 0 && out.tile_counts >= 0 && out.tile_offsets != out.tile_counts)
                return reject(IMG_ERR_FORMAT, "tiff: %lld tile offsets but %lld tile byte counts",
                              (long long)out.tile_offsets, (long long)out.tile_counts);
            return 0;
        }
        in.skip(int64_t(count * entry_bytes));
        off = big ? u64() : u32();
        if (in.failed()) return reject(IMG_ERR_FORMAT, "tiff: the file ends inside IFD %d", int(i));
    }
}

struct TiffCloser {
    void operator()(TIFF* t) const { libtiff()->TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

enum class Kind { gray, palette, rgb, cmyk };

// The image as libtiff sees it, reduced to what the conversion needs.
struct Layout {
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = 1, planar = PLANARCONFIG_CONTIG, compression = 1;
    Kind kind = Kind::gray;
    int32_t out_bits = 1;
    int planes_needed = 1;  // sample planes read: 1 for contiguous data
    bool separate = false;  // samples in separate planes that must be interleaved
    // Samples other than 8- and 16-bit unsigned ones (2 to 32 bits, signed,
    // floating point) go through the general sample reader.
    bool generic = false;
    uint16_t sample_format = SAMPLEFORMAT_UINT;
    // Colour spaces only libtiff's RGBA interface converts (YCbCr outside
    // JPEG, LogLuv, CIELab, old-style JPEG): 24 bits, or 8-bit gray.
    bool rgba = false;
    // The alpha sample of a gray or RGB pixel (ExtraSamples), -1 when none:
    // flattened on white, as the RGBA interface and the PNG reader do.
    int alpha = -1;
    bool premultiplied = false;  // associated alpha: colours already scaled by it
};

// Variants the row reader does not convert itself, when libtiff's RGBA
// interface can: 24 bits, 8 for gray pictures.
int16_t use_rgba(TIFF* t, Layout& L, const char* what) {
    char why[1024] = "";
    if (!libtiff()->TIFFRGBAImageOK(t, why)) return reject(IMG_ERR_UNSUPPORTED, "tiff: %s: %s", what, why);
    L.rgba = true;
    const bool gray = L.photometric == PHOTOMETRIC_MINISBLACK || L.photometric == PHOTOMETRIC_MINISWHITE ||
                      L.photometric == PHOTOMETRIC_LOGL;
    L.kind = gray ? Kind::gray : Kind::rgb;
    L.out_bits = gray ? 8 : 24;
    return 0;
}

// An alpha sample right after the colour samples of a gray or RGB pixel.
// Gray with alpha is always read as 8-bit gray, so that it can be flattened.
void find_alpha(TIFF* t, Layout& L, bool separate_planes) {
    uint16_t count = 0;
    uint16_t* types = nullptr;
    const int colours = L.kind == Kind::gray ? 1 : L.kind == Kind::rgb ? 3 : 0;
    if (colours == 0 || L.spp <= colours || !libtiff()->TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &count, &types) ||
        count == 0 || (types[0] != EXTRASAMPLE_ASSOCALPHA && types[0] != EXTRASAMPLE_UNASSALPHA))
        return;
    L.alpha = colours;
    L.premultiplied = types[0] == EXTRASAMPLE_ASSOCALPHA;
    if (L.kind != Kind::gray) return;
    if (!L.generic && L.bps != 8 && L.bps != 16) L.generic = true;
    L.out_bits = 8;
    if (separate_planes) {
        L.separate = true;
        L.planes_needed = 2;
    }
}

int16_t describe(TIFF* t, const PageLocation& loc, Layout& L) {
    uint16_t sample_format = SAMPLEFORMAT_UINT, ink_set = INKSET_CMYK;
    if (!libtiff()->TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &L.width) ||
        !libtiff()->TIFFGetField(t, TIFFTAG_IMAGELENGTH, &L.height))
        return reject(IMG_ERR_FORMAT, "tiff: no ImageWidth or ImageLength");
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &L.bps);
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &L.spp);
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &L.compression);
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &L.planar);
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLEFORMAT, &sample_format);
    L.sample_format = sample_format;
    libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_INKSET, &ink_set);
    // Without the tag fax data (CCITT compressions) are WhiteIsZero, as
    // every fax reader takes them; any other picture is BlackIsZero,
    // whatever libtiff assumes.
    const bool fax = L.compression == COMPRESSION_CCITTRLE || L.compression == COMPRESSION_CCITTFAX3 ||
                     L.compression == COMPRESSION_CCITTFAX4;
    L.photometric = fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
    if (loc.has_photometric) libtiff()->TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &L.photometric);

    if (L.width == 0 || L.height == 0 || L.spp == 0)
        return reject(IMG_ERR_FORMAT, "tiff: %u x %u pixels of %u samples", unsigned(L.width), unsigned(L.height),
                      unsigned(L.spp));
    if (L.width > uint32_t(kMaxDimension) || L.height > uint32_t(kMaxDimension))
        return reject(IMG_ERR_MEMORY, "tiff: %u x %u pixels, more than %d a side", unsigned(L.width),
                      unsigned(L.height), int(kMaxDimension));
    // Every codec libtiff carries decodes rows; old-style JPEG only through
    // its RGBA interface.
    if (L.compression == COMPRESSION_OJPEG) return use_rgba(t, L, "old-style JPEG");
    if (!libtiff()->TIFFIsCODECConfigured(L.compression))
        return reject(IMG_ERR_UNSUPPORTED, "tiff: compression %u is not available", unsigned(L.compression));
    if (L.planar != PLANARCONFIG_CONTIG && L.planar != PLANARCONFIG_SEPARATE)
        return reject(IMG_ERR_FORMAT, "tiff: planar configuration %u", unsigned(L.planar));
    const bool sep = L.planar == PLANARCONFIG_SEPARATE && L.spp > 1;
    const bool ints = sample_format == SAMPLEFORMAT_UINT || sample_format == SAMPLEFORMAT_VOID;
    if (!ints && sample_format != SAMPLEFORMAT_INT && sample_format != SAMPLEFORMAT_IEEEFP)
        return reject(IMG_ERR_UNSUPPORTED, "tiff: sample format %u", unsigned(sample_format));
    if (sample_format == SAMPLEFORMAT_IEEEFP && L.bps != 16 && L.bps != 32 && L.bps != 64)
        return reject(IMG_ERR_UNSUPPORTED, "tiff: %u-bit floating-point samples", unsigned(L.bps));
    if (L.bps == 0 || L.bps > (ints || sample_format == SAMPLEFORMAT_INT ? 32 : 64))
        return reject(IMG_ERR_UNSUPPORTED, "tiff: %u bits per sample", unsigned(L.bps));
    // YCbCr inside JPEG data: libtiff's JPEG codec gives RGB rows.
    if (L.photometric == PHOTOMETRIC_YCBCR && L.compression == COMPRESSION_JPEG && L.bps == 8 && L.spp >= 3 &&
        libtiff()->TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        L.photometric = PHOTOMETRIC_RGB;

    switch (L.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE:
        L.kind = L.photometric == PHOTOMETRIC_PALETTE ? Kind::palette : Kind::gray;
        if (ints && (L.bps == 1 || L.bps == 4 || L.bps == 8) && (L.bps == 8 || L.spp == 1 || sep)) {
            L.out_bits = L.bps;
        } else if (ints && L.bps == 16 && L.kind == Kind::gray) {
            L.out_bits = 8;
        } else if (L.kind == Kind::palette) {
            // Indices of 2 to 7 bits, widened to 4 or 8.
            if (!ints || L.bps > 8) return reject(IMG_ERR_UNSUPPORTED, "tiff: %u-bit palette indices", unsigned(L.bps));
            L.generic = true;
            L.out_bits = L.bps <= 4 ? 4 : 8;
        } else {
            L.generic = true;
            L.out_bits = 8;
        }
        break;
    case PHOTOMETRIC_RGB:
        L.kind = Kind::rgb;
        if (L.spp < 3) return reject(IMG_ERR_FORMAT, "tiff: RGB with %u samples a pixel", unsigned(L.spp));
        break;
    case PHOTOMETRIC_SEPARATED:
        L.kind = Kind::cmyk;
        if (L.spp < 4 || ink_set != INKSET_CMYK) return use_rgba(t, L, "separated samples");
        break;
    default:
        return use_rgba(t, L, "colour space");
    }
    find_alpha(t, L, sep);
    if (L.kind == Kind::rgb || L.kind == Kind::cmyk) {
        if (!ints || (L.bps != 8 && L.bps != 16)) {
            if (L.kind == Kind::cmyk) return use_rgba(t, L, "separated samples");
            L.generic = true;
        }
        L.out_bits = 24;
        if (sep) {
            L.separate = true;
            L.planes_needed = L.alpha >= 0 ? L.alpha + 1 : L.kind == Kind::rgb ? 3 : 4;
        }
    }
    return 0;
}

// Strips of CCITT data through our own decoder (fax_decode.h), which is
// several times as fast as libtiff's. At a row it does not decode cleanly,
// libtiff takes over to the strip's end, after decoding the rows before it
// itself, so damaged data give libtiff's pixels, codes and messages as
// before; the rows already delivered are the ones libtiff decodes again.
class FaxStrips {
public:
    // Whether the fast decoder takes the picture's strips: one-bit rows of
    // one sample, in strips, with a coding it knows.
    bool init(TIFF* t, const Layout& L, tmsize_t line) {
        if (!tiff_fax_decoder || libtiff()->TIFFIsTiled(t) || L.bps != 1 || L.spp != 1 ||
            uint64_t(line) != (uint64_t(L.width) + 7) / 8)
            return false;
        switch (L.compression) {
        case COMPRESSION_CCITTRLE:
            coding_ = FaxDecoder::Coding::modified_huffman;
            break;
        case COMPRESSION_CCITTFAX3: {
            uint32_t options = 0;
            libtiff()->TIFFGetField(t, TIFFTAG_GROUP3OPTIONS, &options);
            coding_ = options & GROUP3OPT_2DENCODING ? FaxDecoder::Coding::group3_2d : FaxDecoder::Coding::group3_1d;
            break;
        }
        case COMPRESSION_CCITTFAX4:
            coding_ = FaxDecoder::Coding::group4;
            break;
        default:
            return false;
        }
        uint16_t fill_order = FILLORDER_MSB2LSB;
        libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_FILLORDER, &fill_order);
        reversed_ = fill_order == FILLORDER_LSB2MSB;  // libtiff takes any other value as MSB first
        libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &rows_per_strip_);
        if (rows_per_strip_ == 0) return false;
        t_ = t;
        height_ = L.height;
        line_ = line;
        auto* words = static_cast<uint32_t*>(scratch_alloc_n(FaxDecoder::scratch_words(L.width), 4));
        replay_ = static_cast<uint8_t*>(scratch_alloc_n(uint64_t(line), 1));
        if (!words || !replay_) {
            scratch_free(words);
            scratch_free(replay_);
            return false;
        }
        decoder_.emplace(coding_, L.width, words);
        return true;
    }

    // 1: row y is decoded into `out`; 0: libtiff is to decode it; negative:
    // libtiff failed on a row it decoded again.
    int16_t read(uint32_t y, uint8_t* out) {
        if (!decoder_) return 0;
        if (y % rows_per_strip_ == 0) fast_ = begin_strip(y / rows_per_strip_);
        if (fast_ && y == next_ && decoder_->next_row(out)) {
            ++next_;
            return 1;
        }
        // libtiff decodes the rest of the strip. It first decodes every row
        // before it that it has not, as it did when it decoded them all:
        // what earlier rows left in its run arrays shapes how it reads
        // damaged data.
        fast_ = false;
        for (; libtiff_next_ < y; ++libtiff_next_)
            if (libtiff()->TIFFReadScanline(t_, replay_, libtiff_next_, 0) < 0)
                return reject(IMG_ERR_FORMAT, "tiff: row %u of plane 0 cannot be decoded", unsigned(libtiff_next_));
        libtiff_next_ = y + 1;
        return 0;
    }

private:
    // Loads strip `strip` for the fast decoder; false leaves it to libtiff.
    // Only bytes that lie whole in the file are taken, and not a strip so
    // large that libtiff would cut it short: then libtiff reads the very
    // bytes the decoder reads.
    bool begin_strip(uint32_t strip) {
        next_ = strip * rows_per_strip_;
        if (strip >= libtiff()->TIFFNumberOfStrips(t_)) return false;
        int err = 0;
        const uint64_t offset = libtiff()->TIFFGetStrileOffsetWithErr(t_, strip, &err);
        if (err) return false;
        const uint64_t count = libtiff()->TIFFGetStrileByteCountWithErr(t_, strip, &err);
        if (err) return false;
        const uint64_t file = libtiff()->TIFFGetSizeProc(t_)(libtiff()->TIFFClientdata(t_));
        const uint64_t decoded = uint64_t(line_) * (rows_per_strip_ < height_ ? rows_per_strip_ : height_);
        if (count == 0 || count > file || offset > file - count || count > (uint64_t(64) << 20) ||
            (count > (uint64_t(1) << 20) && count / 10 > decoded))
            return false;
        if (count > capacity_) {
            scratch_free(data_);
            capacity_ = 0;
            data_ = static_cast<uint8_t*>(scratch_alloc_n(count, 1, kFaxPadding));
            if (!data_) return false;
            capacity_ = count;
        }
        if (libtiff()->TIFFReadRawStrip(t_, strip, data_, tmsize_t(count)) != tmsize_t(count)) return false;
        memset(data_ + count, 0, kFaxPadding);
        if (reversed_) reverse_bits(data_, size_t(count));
        const uint32_t rows = height_ - next_ < rows_per_strip_ ? height_ - next_ : rows_per_strip_;
        decoder_->start_strip(data_, size_t(count), rows);
        return true;
    }

    TIFF* t_ = nullptr;
    FaxDecoder::Coding coding_ = FaxDecoder::Coding::group4;
    std::optional<FaxDecoder> decoder_;
    bool reversed_ = false, fast_ = false;
    uint32_t rows_per_strip_ = 0, height_ = 0, next_ = 0;
    uint32_t libtiff_next_ = 0;  // the first row libtiff has not decoded
    tmsize_t line_ = 0;
    uint8_t* data_ = nullptr;
    uint64_t capacity_ = 0;
    uint8_t* replay_ = nullptr;
};

// Rows of one sample plane (plane 0 for contiguous data) in the order
// decoded: each plane top to bottom. Strips go through libtiff's scanline
// reading, tiles are assembled into bands of whole rows.
class RowSource {
public:
    int16_t init(TIFF* t, const Layout& L) {
        t_ = t;
        const tmsize_t line = libtiff()->TIFFScanlineSize(t);
        if (line <= 0) return reject(IMG_ERR_FORMAT, "tiff: rows of no size");
        row_bytes_ = line;
        if (!libtiff()->TIFFIsTiled(t)) {
            fax_.init(t, L, line);
            return 0;
        }
        tiled_ = true;
        if (!libtiff()->TIFFGetField(t, TIFFTAG_TILEWIDTH, &tile_w_) ||
            !libtiff()->TIFFGetField(t, TIFFTAG_TILELENGTH, &tile_l_) || tile_w_ == 0 || tile_l_ == 0)
            return reject(IMG_ERR_FORMAT, "tiff: tiles of %u x %u pixels", unsigned(tile_w_), unsigned(tile_l_));
        const uint64_t pixel_bits = uint64_t(L.bps) * (L.planar == PLANARCONFIG_SEPARATE ? 1 : L.spp);
        if ((uint64_t(tile_w_) * pixel_bits) % 8 != 0)
            return reject(IMG_ERR_FORMAT, "tiff: tile rows of %u pixels of %llu bits are no whole bytes",
                          unsigned(tile_w_), (unsigned long long)pixel_bits);
        const tmsize_t tile_row = libtiff()->TIFFTileRowSize(t);
        const tmsize_t tile = libtiff()->TIFFTileSize(t);
        if (tile_row <= 0 || tile <= 0)
            return reject(IMG_ERR_FORMAT, "tiff: tiles of %u x %u pixels have no size", unsigned(tile_w_),
                          unsigned(tile_l_));
        tile_row_bytes_ = uint64_t(tile_row);
        across_ = (L.width + tile_w_ - 1) / tile_w_;
        auto stride = checked_mul(tile_row_bytes_, across_);
        auto band = stride ? checked_mul(*stride, tile_l_) : std::nullopt;
        // A band of tiles far beyond the picture's own size is a hostile
        // declaration, refused before anything that large is allocated.
        const uint64_t picture = uint64_t(row_bytes_) * L.height;
        if (!band || *band > UINT32_MAX / 2 || (*band > (uint64_t(64) << 20) && *band > 4 * picture) ||
            uint64_t(tile) > UINT32_MAX / 2)
            return reject(IMG_ERR_MEMORY, "tiff: a band of tiles %u rows high is too large for %u x %u pixels",
                          unsigned(tile_l_), unsigned(L.width), unsigned(L.height));
        stride_ = *stride;
        band_ = static_cast<uint8_t*>(scratch_alloc_n(*stride, tile_l_));
        tile_ = static_cast<uint8_t*>(scratch_alloc_n(uint64_t(tile), 1));
        return band_ && tile_ ? 0 : reject(IMG_ERR_MEMORY, "tiff: no memory for a band of tiles");
    }

    tmsize_t row_bytes() const { return row_bytes_; }

    // Row y of plane `plane` into out (row_bytes() bytes).
    int16_t read(uint32_t y, uint16_t plane, uint8_t* out) {
        if (!tiled_) {
            if (plane == 0)
                if (int16_t r = fax_.read(y, out); r != 0) return r < 0 ? r : 0;
            if (libtiff()->TIFFReadScanline(t_, out, y, plane) < 0)
                return reject(IMG_ERR_FORMAT, "tiff: row %u of plane %u cannot be decoded", unsigned(y),
                              unsigned(plane));
            return 0;
        }
        const uint32_t ty = y / tile_l_;
        if (!have_band_ || ty != band_row_ || plane != band_plane_) {
            have_band_ = false;
            for (uint32_t tx = 0; tx < across_; ++tx) {
                if (libtiff()->TIFFReadTile(t_, tile_, tx * tile_w_, ty * tile_l_, 0, plane) < 0)
                    return reject(IMG_ERR_FORMAT, "tiff: tile (%u, %u) of plane %u cannot be decoded", unsigned(tx),
                                  unsigned(ty), unsigned(plane));
                for (uint32_t r = 0; r < tile_l_; ++r)
                    memcpy(band_ + r * stride_ + tx * tile_row_bytes_, tile_ + r * tile_row_bytes_,
                           size_t(tile_row_bytes_));
            }
            have_band_ = true;
            band_row_ = ty;
            band_plane_ = plane;
        }
        memcpy(out, band_ + uint64_t(y - ty * tile_l_) * stride_, size_t(row_bytes_));
        return 0;
    }

private:
    TIFF* t_ = nullptr;
    tmsize_t row_bytes_ = 0;
    bool tiled_ = false;
    FaxStrips fax_;
    uint32_t tile_w_ = 0, tile_l_ = 0, across_ = 0;
    uint64_t tile_row_bytes_ = 0, stride_ = 0;
    uint8_t* band_ = nullptr;
    uint8_t* tile_ = nullptr;
    bool have_band_ = false;
    uint32_t band_row_ = 0;
    uint16_t band_plane_ = 0;
};

// Separate planes waiting to be interleaved: in memory when they fit, else
// in a temporary file that is made exclusively in the temporary directory and
// unlinked at once, so no path leaves it behind or touches a user's file.
class PlaneStore {
public:
    ~PlaneStore() {
        if (file_ != HFILE_ERROR) _lclose(file_);
    }

    int16_t init(uint64_t plane_row, uint32_t height, int planes) {
        row_ = plane_row;
        auto plane = checked_mul(plane_row, height);
        auto total = plane ? checked_mul(*plane, uint64_t(planes)) : std::nullopt;
        if (!total || *total > INT32_MAX)
            return reject(IMG_ERR_MEMORY, "tiff: %d planes of %u rows of %llu bytes are too large", planes,
                          unsigned(height), (unsigned long long)plane_row);
        plane_bytes_ = *plane;
        if (*total <= tiff_plane_memory_bytes) mem_ = static_cast<uint8_t*>(scratch_alloc_n(*plane, uint64_t(planes)));
        if (mem_) return 0;
        // Made exclusively under a unique name and unlinked at once: the open
        // handle keeps the data, and no path leaves the file behind.
        const char* dir = getenv("TMPDIR");
        std::string path = std::string(dir && *dir ? dir : "/tmp") + "/velmrn-planes-XXXXXX";
        int fd = mkstemp(path.data());
        if (fd < 0)
            return reject(IMG_ERR_CREATE, "tiff: no temporary file for the planes in %s", dir && *dir ? dir : "/tmp");
        unlink(path.c_str());
        file_ = kernel::adopt_fd(fd);
        if (file_ == HFILE_ERROR) {
            close(fd);
            return reject(IMG_ERR_CREATE, "tiff: no file handle for the planes' temporary file");
        }
        return 0;
    }

    int16_t put(int plane, uint32_t y, const uint8_t* row) {
        const uint64_t at = uint64_t(plane) * plane_bytes_ + uint64_t(y) * row_;
        if (mem_) {
            memcpy(mem_ + at, row, size_t(row_));
            return 0;
        }
        if (stream_seek(file_, int32_t(at), 0) < 0 || stream_write(file_, row, int32_t(row_)) != int32_t(row_))
            return reject(IMG_ERR_WRITE, "tiff: the planes' temporary file took no row at %llu",
                          (unsigned long long)at);
        return 0;
    }

    int16_t get(int plane, uint32_t y, uint8_t* row) {
        const uint64_t at = uint64_t(plane) * plane_bytes_ + uint64_t(y) * row_;
        if (mem_) {
            memcpy(row, mem_ + at, size_t(row_));
            return 0;
        }
        if (stream_seek(file_, int32_t(at), 0) < 0 || stream_read(file_, row, int32_t(row_)) != int32_t(row_))
            return reject(IMG_ERR_FORMAT, "tiff: the planes' temporary file gave no row at %llu",
                          (unsigned long long)at);
        return 0;
    }

private:
    uint64_t row_ = 0, plane_bytes_ = 0;
    uint8_t* mem_ = nullptr;
    HFILE file_ = HFILE_ERROR;
};

// The 8-bit value of sample i of a decoded row: 16-bit samples (in host
// order after libtiff) give their high byte.
inline uint8_t sample8(const uint8_t* row, uint64_t i, bool sixteen) {
    if (!sixteen) return row[i];
    uint16_t v;
    memcpy(&v, row + 2 * i, 2);
    return uint8_t(v >> 8);
}

// Sample i of a decoded row as a fraction of its range, 0..255: unsigned
// samples of any width scaled (v x 255 / max, rounded), signed ones as
// below, floating-point ones taken from 0..1.
// Samples of 16, 32 and 64 bits are in host order after libtiff; narrower
// and odd widths are packed from the most significant bit.
uint8_t general_sample(const Layout& L, const uint8_t* row, uint64_t i) {
    const uint32_t bps = L.bps;
    if (L.sample_format == SAMPLEFORMAT_IEEEFP) {
        double v;
        if (bps == 64) {
            memcpy(&v, row + 8 * i, 8);
        } else if (bps == 32) {
            float f;
            memcpy(&f, row + 4 * i, 4);
            v = f;
        } else {
            uint16_t h;
            memcpy(&h, row + 2 * i, 2);
            const int e = (h >> 10) & 31, m = h & 1023;
            v = e == 0 ? std::ldexp(m, -24) : e == 31 ? (m ? 0 : INFINITY) : std::ldexp(m + 1024, e - 25);
            if (h & 0x8000) v = -v;
        }
        if (!(v > 0)) return 0;
        return v >= 1 ? 255 : uint8_t(std::lround(v * 255));
    }
    uint64_t v;
    if (bps == 16 || bps == 32) {
        uint32_t w = 0;
        if (bps == 16) {
            uint16_t h;
            memcpy(&h, row + 2 * i, 2);
            w = h;
        } else {
            memcpy(&w, row + 4 * i, 4);
        }
        v = w;
    } else {
        v = 0;
        const uint64_t bit = i * bps;
        for (uint32_t k = 0; k < bps; ++k) {
            const uint64_t b = bit + k;
            v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1);
        }
    }
    const uint64_t max = bps == 64 ? UINT64_MAX : (uint64_t(1) << bps) - 1;
    // Signed samples of up to 8 bits show as their two's-complement bit
    // patterns, as ImageMagick and libtiff's RGBA interface both show them;
    // wider ones are shifted into the unsigned range (the most negative
    // black, the most positive white), as ImageMagick shows 16-bit ones.
    if (L.sample_format == SAMPLEFORMAT_INT && bps > 8) v = (v + (uint64_t(1) << (bps - 1))) & max;
    return uint8_t((v * 255 + max / 2) / max);
}

// The raw value of sample i (palette indices of 1 to 8 bits).
uint32_t packed_sample(const uint8_t* row, uint64_t i, uint32_t bps) {
    uint32_t v = 0;
    const uint64_t bit = i * bps;
    for (uint32_t k = 0; k < bps; ++k) {
        const uint64_t b = bit + k;
        v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1);
    }
    return v;
}

void convert_general_row(const Layout& L, const uint8_t* const* src, uint8_t* out) {
    const uint32_t w = L.width;
    const uint32_t step = L.separate || L.planar == PLANARCONFIG_SEPARATE ? 1 : L.spp;
    if (L.kind == Kind::palette) {
        memset(out, 0, size_t(row_bytes(int32_t(w), L.out_bits)));
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = packed_sample(src[0], uint64_t(x) * step, L.bps);
            if (L.out_bits == 4)
                out[x >> 1] |= uint8_t((x & 1) ? v : v << 4);
            else
                out[x] = uint8_t(v);
        }
        return;
    }
    if (L.kind == Kind::gray) {
        const bool invert = L.photometric == PHOTOMETRIC_MINISWHITE;
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t v = general_sample(L, src[0], uint64_t(x) * step);
            out[x] = invert ? uint8_t(255 - v) : v;
        }
        return;
    }
    for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < 3; ++c)
            out[3 * x + 2 - c] =
                L.separate ? general_sample(L, src[c], x) : general_sample(L, src[0], uint64_t(x) * L.spp + c);
}

// The last steps of a gray or palette row whose `used` bytes hold its samples.
void finish_gray(const Layout& L, uint8_t* out, uint64_t used) {
    // WhiteIsZero: invert so the file's black is black under the gray ramp.
    if (L.photometric == PHOTOMETRIC_MINISWHITE) invert_bytes(out, used);
    // The bits past the last pixel are padding: the decoders leave them
    // as their scratch memory held them, and the inversion sets them.
    // Cleared, a page decodes to the same bytes however it is loaded.
    if (const uint32_t tail = uint32_t((uint64_t(L.width) * L.bps) % 8); tail != 0 && L.bps < 8)
        out[used - 1] &= uint8_t(0xFF << (8 - tail));
}

// Whether a decoded row holds its DIB row's bytes as they stand, but for
// the WhiteIsZero inversion or the red-blue turn, so that it can be decoded
// straight into the image's row: 1, 4 or 8 bits of one gray or index
// sample, or three 8-bit RGB samples, filling exactly the row's pixels.
bool decodes_in_place(const Layout& L, tmsize_t line) {
    if (L.generic || L.rgba || L.alpha >= 0 || L.separate) return false;
    if (L.kind == Kind::rgb) return L.bps == 8 && L.spp == 3 && uint64_t(line) == uint64_t(L.width) * 3;
    if (L.kind != Kind::gray && L.kind != Kind::palette) return false;
    const uint32_t step = L.planar == PLANARCONFIG_SEPARATE ? 1 : L.spp;
    return step == 1 && L.bps == L.out_bits && uint64_t(line) == (uint64_t(L.width) * L.bps + 7) / 8;
}

// A row that decodes_in_place() decoded into its DIB row made that row.
void finish_in_place(const Layout& L, uint8_t* row, tmsize_t line) {
    if (L.kind == Kind::rgb)
        swap_red_blue(row, row, L.width);
    else
        finish_gray(L, row, uint64_t(line));
}

// The colour samples of one DIB row from the decoded sample rows: src[p] is
// plane p (contiguous data: src[0] holds every sample).
void convert_samples(const Layout& L, const uint8_t* const* src, uint8_t* out) {
    if (L.generic) return convert_general_row(L, src, out);
    const bool sixteen = L.bps == 16;
    const uint32_t w = L.width;
    if (L.kind == Kind::gray || L.kind == Kind::palette) {
        const uint8_t* s = src[0];
        const uint32_t step = L.separate || L.planar == PLANARCONFIG_SEPARATE ? 1 : L.spp;
        uint64_t used;
        if (L.bps < 8) {
            used = (uint64_t(w) * L.bps + 7) / 8;
            memcpy(out, s, size_t(used));
        } else {
            used = w;
            if (!sixteen && step == 1)
                memcpy(out, s, w);
            else
                for (uint32_t x = 0; x < w; ++x) out[x] = sample8(s, uint64_t(x) * step, sixteen);
        }
        finish_gray(L, out, used);
        return;
    }
    auto sample = [&](int c, uint32_t x) {
        return L.separate ? sample8(src[c], x, sixteen) : sample8(src[0], uint64_t(x) * L.spp + c, sixteen);
    };
    if (L.kind == Kind::rgb && !L.separate && !sixteen) {
        swap_red_blue(src[0], out, w, L.spp);
        return;
    }
    if (L.kind == Kind::rgb) {
        for (uint32_t x = 0; x < w; ++x) {
            out[size_t(x) * 3] = sample(2, x);
            out[size_t(x) * 3 + 1] = sample(1, x);
            out[size_t(x) * 3 + 2] = sample(0, x);
        }
        return;
    }
    // Separated: each colour is what its ink and black leave of white.
    auto ink = [](int c, int k) { return uint8_t(c + k > 254 ? 0 : 255 - c - k); };
    for (uint32_t x = 0; x < w; ++x) {
        const int c = sample(0, x), m = sample(1, x), y = sample(2, x), k = sample(3, x);
        out[size_t(x) * 3] = ink(y, k);
        out[size_t(x) * 3 + 1] = ink(m, k);
        out[size_t(x) * 3 + 2] = ink(c, k);
    }
}

// Colours of a converted row seen over white through the row's alpha.
void flatten_alpha(const Layout& L, const uint8_t* const* src, uint8_t* out) {
    const bool sixteen = L.bps == 16;
    const int channels = L.out_bits == 24 ? 3 : 1;
    for (uint32_t x = 0; x < L.width; ++x) {
        const uint8_t* plane = L.separate ? src[L.alpha] : src[0];
        const uint64_t i = L.separate ? x : uint64_t(x) * L.spp + uint64_t(L.alpha);
        const uint32_t a = L.generic ? general_sample(L, plane, i) : sample8(plane, i, sixteen);
        if (a == 255) continue;
        for (int c = 0; c < channels; ++c) {
            uint8_t& v = out[uint64_t(x) * channels + c];
            v = L.premultiplied ? uint8_t(v + 255 - a > 255 ? 255 : v + 255 - a) : over_white(v, a);
        }
    }
}

// One DIB row from the decoded sample rows.
void convert_row(const Layout& L, const uint8_t* const* src, uint8_t* out) {
    convert_samples(L, src, out);
    if (L.alpha >= 0) flatten_alpha(L, src, out);
}

// Resolution as the DIB carries it: dots per inch, whole numbers.
LONG resolution(TIFF* t, ttag_t tag, uint16_t unit) {
    float v = 0;
    if (!libtiff()->TIFFGetField(t, tag, &v) || !std::isfinite(v) || v <= 0) return 0;
    double d = std::floor(double(v) + 1e-6);
    if (unit == RESUNIT_CENTIMETER) d = std::floor(d * 2.54 + 1e-6);
    return d > double(INT32_MAX) ? 0 : LONG(d);
}

void copy_text(TIFF* t, ttag_t tag, char* dst, size_t cap) {
    const char* v = nullptr;
    if (!libtiff()->TIFFGetField(t, tag, &v) || !v) return;
    size_t n = strnlen(v, cap - 1);
    memcpy(dst, v, n);
    dst[n] = 0;
}

struct RgbaImage {
    TIFFRGBAImage img{};
    bool begun = false;
    ~RgbaImage() {
        if (begun) libtiff()->TIFFRGBAImageEnd(&img);
    }
};

// Rows through libtiff's RGBA interface, a band of strips or tiles at a
// time; alpha, which that interface gives premultiplied, is flattened on white.
int16_t read_rgba_rows(TIFF* t, const Layout& L, uint8_t* out, int32_t rb, IMG_ROW_CB row_cb, void* user) {
    RgbaImage r;
    char why[1024] = "";
    if (!libtiff()->TIFFRGBAImageBegin(&r.img, t, 0, why)) return reject(IMG_ERR_UNSUPPORTED, "tiff: %s", why);
    r.begun = true;
    r.img.req_orientation = ORIENTATION_TOPLEFT;
    uint32_t band = 0;
    if (libtiff()->TIFFIsTiled(t))
        libtiff()->TIFFGetField(t, TIFFTAG_TILELENGTH, &band);
    else
        libtiff()->TIFFGetFieldDefaulted(t, TIFFTAG_ROWSPERSTRIP, &band);
    const uint32_t most = uint32_t((uint64_t(16) << 20) / (uint64_t(L.width) * 4)) + 1;
    band = band == 0 || band > L.height ? L.height : band;
    if (band > most) band = most;
    auto* raster = static_cast<uint32_t*>(scratch_alloc_n(uint64_t(L.width) * band, 4));
    if (!raster) return reject(IMG_ERR_MEMORY, "tiff: no memory for a band of %u rows", unsigned(band));
    for (uint32_t y0 = 0; y0 < L.height; y0 += band) {
        const uint32_t rows = L.height - y0 < band ? L.height - y0 : band;
        r.img.row_offset = int(y0);
        r.img.col_offset = 0;
        if (!libtiff()->TIFFRGBAImageGet(&r.img, raster, L.width, rows))
            return reject(IMG_ERR_FORMAT, "tiff: rows %u to %u cannot be decoded", unsigned(y0), unsigned(y0 + rows));
        for (uint32_t i = 0; i < rows; ++i) {
            const uint32_t* px = raster + uint64_t(i) * L.width;
            for (uint32_t x = 0; x < L.width; ++x) {
                const uint32_t p = px[x], fill = 255 - TIFFGetA(p);
                auto flat = [&](uint32_t c) { return uint8_t(c + fill > 255 ? 255 : c + fill); };
                if (L.out_bits == 8) {
                    out[x] = flat(TIFFGetR(p));
                } else {
                    out[size_t(x) * 3] = flat(TIFFGetB(p));
                    out[size_t(x) * 3 + 1] = flat(TIFFGetG(p));
                    out[size_t(x) * 3 + 2] = flat(TIFFGetR(p));
                }
            }
            row_cb(out, user, int32_t(y0 + i), rb);
        }
    }
    return 1;
}

}  // namespace

int16_t read_tiff_at(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int64_t base, int64_t length,
                     int32_t page) {
    if (base < 0 || base > INT32_MAX) return reject(IMG_ERR_FORMAT, "tiff: the TIFF at %lld", (long long)base);
    int64_t end = stream_size(s);
    if (end < 0) end = INT32_MAX;
    if (length >= 0 && base + length < end) end = base + length;
    if (end <= base)
        return reject(IMG_ERR_FORMAT, "tiff: the TIFF at %lld ends at %lld", (long long)base, (long long)end);

    PageLocation loc;
    if (int16_t r = locate_page(s, base, end, page, loc); r < 0)
        return r == IMG_ERR_PAGE ? reject(r, "tiff: page %d asked for, the file has %d", int(page), int(loc.pages)) : r;

    if (!libtiff()) return reject(IMG_ERR_UNSUPPORTED, "tiff: %s cannot be loaded", kLibTiffName);
    TiffReadWindow window{s, base, end - base, {}};
    TiffPtr t(tiff_open_read(window));
    if (!t) return reject(IMG_ERR_FORMAT, "tiff: libtiff cannot open the TIFF");
    if (!libtiff()->TIFFSetSubDirectory(t.get(), loc.ifd))
        return reject(IMG_ERR_FORMAT, "tiff: libtiff cannot read the IFD at %llu", (unsigned long long)loc.ifd);

    Layout L;
    if (int16_t r = describe(t.get(), loc, L); r < 0) return r;
    // Before the tile bands and plane store, which grow with the picture.
    if (int16_t r = check_picture_size(L.width, L.height); r < 0) return r;

    auto* header = static_cast<BITMAPINFOHEADER*>(scratch_alloc(kMaxHeaderAndColors));
    if (!header) return reject(IMG_ERR_MEMORY, "tiff: no memory for the header");
    if (!make_header(*header, int32_t(L.width), int32_t(L.height), L.out_bits))
        return reject(IMG_ERR_MEMORY, "tiff: %u x %u pixels of %d bits is too large", unsigned(L.width),
                      unsigned(L.height), int(L.out_bits));
    uint16_t unit = RESUNIT_INCH;
    libtiff()->TIFFGetFieldDefaulted(t.get(), TIFFTAG_RESOLUTIONUNIT, &unit);
    header->biXPelsPerMeter = resolution(t.get(), TIFFTAG_XRESOLUTION, unit);
    header->biYPelsPerMeter = resolution(t.get(), TIFFTAG_YRESOLUTION, unit);
    RGBQUAD* table = color_table(header);
    if (L.out_bits <= 8) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (L.kind == Kind::palette && libtiff()->TIFFGetField(t.get(), TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
            // A table of 2^bps entries: indices of 2 or 3 bits widened to 4
            // leave the entries above theirs black.
            const int n = 1 << (L.bps < L.out_bits ? L.bps : L.out_bits);
            memset(table, 0, size_t(color_table_bytes(L.out_bits)));
            for (int i = 0; i < n; ++i)
                table[i] = RGBQUAD{uint8_t(b[i] >> 8), uint8_t(g[i] >> 8), uint8_t(r[i] >> 8), 0};
        } else {
            standard_palette(table, L.out_bits, PaletteKind::gray);
        }
    }

    // Both ways of reading rows begin alike: the file's depth noted, the
    // header handed over, then the artist and date texts kept.
    auto deliver_header = [&]() -> int16_t {
        note_file_depth(L.bps * L.spp);
        if (int16_t r = header_cb(header, user); r < 0) return r;
        copy_text(t.get(), TIFFTAG_ARTIST, name_string, sizeof name_string);
        copy_text(t.get(), TIFFTAG_DATETIME, date_string, sizeof date_string);
        return 0;
    };

    if (L.rgba) {
        const int32_t rb = row_bytes(int32_t(L.width), L.out_bits);
        auto* out = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 8));
        if (!out) return reject(IMG_ERR_MEMORY, "tiff: no memory for a row of %d bytes", int(rb));
        memset(out, 0, size_t(rb) + 8);
        if (int16_t r = deliver_header(); r < 0) return r;
        return read_rgba_rows(t.get(), L, out, rb, row_cb, user);
    }

    RowSource source;
    if (int16_t r = source.init(t.get(), L); r < 0) return r;
    const tmsize_t line = source.row_bytes();
    // The decoded row must hold what the conversion reads.
    const uint64_t per_pixel = L.planar == PLANARCONFIG_SEPARATE ? 1 : L.spp;
    const uint64_t need = (uint64_t(L.width) * per_pixel * L.bps + 7) / 8;
    if (uint64_t(line) < need || uint64_t(line) > UINT32_MAX / 4)
        return reject(IMG_ERR_FORMAT, "tiff: decoded rows of %lld bytes for %llu bytes of samples", (long long)line,
                      (unsigned long long)need);
    uint16_t compression = COMPRESSION_NONE;
    libtiff()->TIFFGetFieldDefaulted(t.get(), TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE) {
        const int64_t declared = int64_t(line) * int64_t(L.height) * (L.separate ? L.planes_needed : 1);
        if (int16_t r = check_uncompressed("tiff", L.width, L.height, declared, end - base); r < 0) return r;
    }

    const int32_t rb = row_bytes(int32_t(L.width), L.out_bits);
    auto* out = static_cast<uint8_t*>(scratch_alloc_n(uint32_t(rb), 1, 8));
    // Decoded rows start cleared: a decoder that fills fewer bytes than a
    // row (fax codings of several samples a pixel) leaves zeros, not
    // whatever the memory held before.
    uint8_t* src[4] = {};
    for (int p = 0; p < L.planes_needed; ++p) {
        if (!(src[p] = static_cast<uint8_t*>(scratch_alloc_n(uint64_t(line), 1))))
            return reject(IMG_ERR_MEMORY, "tiff: no memory for a decoded row of %lld bytes", (long long)line);
        memset(src[p], 0, size_t(line));
    }
    if (!out) return reject(IMG_ERR_MEMORY, "tiff: no memory for a row of %d bytes", int(rb));
    memset(out, 0, size_t(rb) + 8);

    if (int16_t r = deliver_header(); r < 0) return r;

    if (!L.separate) {
        const bool in_place = decodes_in_place(L, line);
        for (uint32_t y = 0; y < L.height; ++y) {
            // Rows that go to the image table are decoded, or converted,
            // straight into it.
            uint8_t* dib_row = stored_row_target(row_cb, int32_t(y), rb);
            if (dib_row && in_place) {
                if (int16_t r = source.read(y, 0, dib_row); r < 0) return r;
                finish_in_place(L, dib_row, line);
                continue;
            }
            if (int16_t r = source.read(y, 0, src[0]); r < 0) return r;
            if (dib_row) {
                convert_row(L, src, dib_row);
                continue;
            }
            convert_row(L, src, out);
            row_cb(out, user, int32_t(y), rb);
        }
        return 1;
    }
    // Separate planes: every plane row in decoding order into the store, then
    // each picture row interleaved from its plane rows.
    PlaneStore store;
    if (int16_t r = store.init(uint64_t(line), L.height, L.planes_needed); r < 0) return r;
    for (int p = 0; p < L.planes_needed; ++p)
        for (uint32_t y = 0; y < L.height; ++y) {
            if (int16_t r = source.read(y, uint16_t(p), src[0]); r < 0) return r;
            if (int16_t r = store.put(p, y, src[0]); r < 0) return r;
        }
    for (uint32_t y = 0; y < L.height; ++y) {
        for (int p = 0; p < L.planes_needed; ++p)
            if (int16_t r = store.get(p, y, src[p]); r < 0) return r;
        convert_row(L, src, out);
        row_cb(out, user, int32_t(y), rb);
    }
    return 1;
}

int32_t count_tiff_pages(int16_t s) {
    int64_t end = stream_size(s);
    if (end < 0) end = INT32_MAX;
    PageLocation loc;
    const int16_t r = locate_page(s, 0, end, INT32_MAX, loc);
    if (r == IMG_ERR_PAGE) return loc.pages;
    // A chain that breaks after some pages: those pages still load.
    if (r == IMG_ERR_FORMAT && loc.pages > 0) {
        note_page_count_cut();
        return loc.pages;
    }
    return r < 0 ? r : IMG_ERR_FORMAT;
}

int16_t read_tiff(int16_t s, IMG_HEADER_CB header_cb, void* user, IMG_ROW_CB row_cb, int32_t offset) {
    if (is_page_offset(offset))
        return read_tiff_at(s, header_cb, user, row_cb, 0, -1, uint16_t(page_of_offset(offset)));
    return read_tiff_at(s, header_cb, user, row_cb, offset, -1, 0);
}

}  // namespace velmrn
