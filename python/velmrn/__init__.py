"""Python bindings of the imaging library VELMRN (libvelmrn), through ctypes.

    import velmrn
    with velmrn.open("scan.tif", page=1) as image:
        print(image.width, image.height, image.depth)
        image.rotate(90).gray()
        pixels = image.pixels          # NumPy array, rows top-down
        image.save("scan.jpg", quality=20)

Images are the library's: 1, 4 or 8 bits with a colour table, or 24 bits.
`pixels` gives an (height, width, 3) array of R, G, B for 24-bit images and an
(height, width) array of colour indices for the others; `to_rgb()` gives R, G,
B for every depth. Failures of the library raise VelmrnError, which carries
the library's negative code and its meaning.

The library is found through $VELMRN_LIBRARY, else the build tree beside this
package (build/bin), else the installed prefix this package sits in
(PREFIX/share/velmrn/python), else the system's library path.
"""

import builtins
import collections
import ctypes
import os

from . import _dib
from ._quality import compression_for_quality
from ._library import IMG_FILE_INFO, IMG_FORMAT_INFO, lib, lock

try:
    import numpy
except ImportError:   # the rest works without NumPy
    numpy = None

__all__ = ["open", "from_array", "file_info", "formats", "Image", "VelmrnError", "FileInfo", "Format"]

ERR_MEMORY, ERR_OPEN, ERR_FORMAT, ERR_NO_BITMAP, ERR_UNSUPPORTED = -1, -2, -3, -5, -6
ERR_HANDLE, ERR_CREATE, ERR_PAGE, ERR_WRITE = -7, -8, -9, -10

_ERRORS = {
    ERR_MEMORY: ("IMG_ERR_MEMORY", "out of memory"),
    ERR_OPEN: ("IMG_ERR_OPEN", "cannot open the file, or a part of it is missing"),
    ERR_FORMAT: ("IMG_ERR_FORMAT", "not a valid file of its format"),
    ERR_NO_BITMAP: ("IMG_ERR_NO_BITMAP", "no bitmap"),
    ERR_UNSUPPORTED: ("IMG_ERR_UNSUPPORTED", "format, type, bit depth or picture size not supported"),
    ERR_HANDLE: ("IMG_ERR_HANDLE", "no such image"),
    ERR_CREATE: ("IMG_ERR_CREATE", "cannot create the output file"),
    ERR_PAGE: ("IMG_ERR_PAGE", "no such page"),
    ERR_WRITE: ("IMG_ERR_WRITE", "write failed"),
}

_TYPE_BMP = 1
_TYPE_BY_NAME = -1


class VelmrnError(Exception):
    """A call of the library failed: `code` is its negative error code, `name`
    the code's name ("IMG_ERR_FORMAT"), `message` what it means and `detail`
    the library's own reason when it gives one ("" otherwise)."""

    def __init__(self, code, context=None, detail=""):
        self.code = code
        self.name, self.message = _ERRORS.get(code, ("IMG_ERR_%d" % -code, "error %d" % code))
        self.detail = detail
        text = "%s (%s)" % (self.message, self.name) + (": " + detail if detail else "")
        super().__init__("%s: %s" % (context, text) if context else text)


def _check(code, context=None):
    """Raises VelmrnError for a negative result; called under the lock, right
    after the call, while the library still holds its reason."""
    if code < 0:
        detail = lib.IMGLOW_GET_ERROR_TEXT() or b""
        raise VelmrnError(code, context, detail.decode(errors="replace"))
    return code


Format = collections.namedtuple("Format", "type name save_name extensions readable written_depths")
FileInfo = collections.namedtuple("FileInfo", "type width height depth file_depth pages")


def formats():
    """The library's formats in the order detection tries them."""
    out = []
    info = IMG_FORMAT_INFO()
    with lock:
        i = 0
        while lib.IMGLOW_GET_FORMAT(i, info) == 0:
            out.append(Format(info.type, info.name.decode(), info.save_name.decode() if info.save_name else None,
                              info.extensions.decode().split(), bool(info.readable),
                              tuple(b for b in range(33) if info.written_depths >> b & 1)))
            i += 1
    return out


def _path(path):
    # Names the library is given are Linux paths: an absolute one is never
    # taken for a DOS name.
    return os.fsencode(os.path.abspath(os.fspath(path)))


def file_info(path, page=0):
    """What a file holds, read from its header without decoding the picture."""
    info = IMG_FILE_INFO()
    with lock:
        _check(lib.IMGLOW_GET_FILE_INFO(_path(path), _page(page), info), os.fspath(path))
    return FileInfo(info.type, info.width, info.height, info.bits, info.file_bits, info.pages)


def _save_type(type, path):
    if isinstance(type, int):
        return type
    if type is None:
        # By the whole extension (".tiff", ".jpeg" as well as ".tif").
        ext = os.path.splitext(os.fspath(path))[1][1:].lower()
        for f in formats():
            if f.readable and f.written_depths and ext in f.extensions:
                return f.type
        return _TYPE_BY_NAME
    for f in formats():
        if f.save_name and f.save_name == type.lower():
            return f.type
    names = ", ".join(f.save_name for f in formats() if f.save_name)
    raise ValueError("unknown save type %r (one of %s)" % (type, names))


def _page(page):
    page = _int16(page)
    if page < 0:
        raise ValueError("pages count from 0")
    return page


def _load_file(path, page):
    name, page = _path(path), _page(page)
    with lock:
        if page == 0:
            return _check(lib.IMG_DECOMPRESS_BITMAP(name), os.fspath(path))
    try:
        with builtins.open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise VelmrnError(ERR_OPEN, os.fspath(path), e.strerror or str(e)) from e
    return _load_bytes(data, page, os.fspath(path))


def _load_bytes(data, page, context=None):
    data = bytes(data)
    if len(data) > 0xFFFFFFFF:
        raise VelmrnError(ERR_MEMORY, context)
    with lock:
        return _check(lib.IMG_DECOMPRESS_BITMAP_BUFFER(data, len(data), _page(page)), context)


def open(source, page=0):
    """Loads page `page` (0: the first) of a file, given by its path or as
    bytes, into a new Image."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        return Image(_load_bytes(source, page))
    return Image(_load_file(source, page))


def from_array(array, palette=None, bits=8):
    """A new Image from a NumPy array: (height, width, 3) of R, G, B makes a
    24-bit image; (height, width) of colour indices makes a `bits`-bit image
    (1, 4 or 8) with `palette` (a list of (r, g, b); default a gray ramp)."""
    if numpy is None:
        raise RuntimeError("from_array needs NumPy")
    a = numpy.asarray(array, dtype=numpy.uint8)
    if a.ndim == 3 and a.shape[2] == 3:
        bits, palette = 24, []
        packed = a[:, :, ::-1].reshape(a.shape[0], -1)
    elif a.ndim == 2 and bits in (1, 4, 8):
        n = 1 << bits
        if palette is None:
            palette = [(v, v, v) for v in (i * 255 // (n - 1) for i in range(n))]
        if len(palette) > n or (a.size and int(a.max()) >= n):
            raise ValueError("colour indices or palette beyond %d entries" % n)
        palette = list(palette) + [(0, 0, 0)] * (n - len(palette))
        if bits == 8:
            packed = a
        elif bits == 4:
            padded = numpy.zeros((a.shape[0], a.shape[1] + a.shape[1] % 2), numpy.uint8)
            padded[:, :a.shape[1]] = a
            packed = (padded[:, 0::2] << 4) | padded[:, 1::2]
        else:
            packed = numpy.packbits(a, axis=1)
    else:
        raise ValueError("expected (height, width, 3) or (height, width) with bits 1, 4 or 8")
    height, width = a.shape[0], a.shape[1]
    if not width or not height or width > 0x7FFF or height > 0x7FFF:
        raise ValueError("width and height must be 1 to 32767")
    stride = _dib.row_bytes(width, bits)
    rows = numpy.zeros((height, stride), numpy.uint8)
    rows[:, :packed.shape[1]] = packed
    dib = _dib.pack(width, height, bits, palette, [r.tobytes() for r in rows])
    with lock:
        return Image(_check(lib.IMG_CREATE_HANDLE(dib)))


def _operation(export, doc):
    def apply(self, *args):
        with lock:
            _check(getattr(lib, export)(self._live(), *args), export)
        return self
    apply.__doc__ = doc + " In place; returns the image."
    return apply


class Image:
    """An image of the library's image table, released by close() (or at the
    end of a `with` block, or when it is collected)."""

    def __init__(self, handle):
        self._handle = handle

    def _live(self):
        if self._handle is None:
            raise ValueError("the image is closed")
        return self._handle

    def close(self):
        if self._handle is not None:
            with lock:
                lib.IMG_DELETE_BITMAP(self._handle)
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        if self._handle is None:
            return "<velmrn.Image closed>"
        width, height, bits, _ = self._header()
        return "<velmrn.Image %dx%d %d-bit>" % (width, height, bits)

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def _header(self):
        buf = (ctypes.c_char * 1064)()
        with lock:
            _check(lib.IMGLOW_GET_BITMAP_HEADER(self._live(), buf))
        return _dib.parse_header(bytes(buf))

    @property
    def width(self):
        return self._header()[0]

    @property
    def height(self):
        return self._header()[1]

    @property
    def size(self):
        """(width, height) in pixels."""
        return self._header()[:2]

    @property
    def depth(self):
        """Bits per pixel: 1, 4, 8 or 24."""
        return self._header()[2]

    @property
    def palette(self):
        """The colour table as (r, g, b) tuples; empty for 24-bit images."""
        return self._header()[3]

    @property
    def crop(self):
        """The crop rectangle (x, y, width, height) from the top left: what
        save() writes."""
        v = [ctypes.c_int16() for _ in range(4)]
        with lock:
            _check(lib.IMG_GET_CROPRECT(self._live(), *v))
        return tuple(x.value for x in v)

    @crop.setter
    def crop(self, rect):
        x, y, w, h = rect
        for value in rect:
            if not -0x8000 <= value <= 0x7FFF:
                raise ValueError("crop values are 16-bit")
        with lock:
            _check(lib.IMG_SET_CROPRECT(self._live(), x, y, w, h))

    def save(self, path, type=None, quality=None):
        """Writes the image (its crop rectangle) to a file. `type` is a save
        type's name ("tif-g4", "jpg", ...; see formats()) or code; None
        chooses by the file's extension. `quality` is the JPEG quality,
        1..100 (larger: better pictures, bigger files) as for the velmrn
        tool; the library keeps the tables it chooses for later saves."""
        code = _save_type(type, path)
        with lock:
            if quality is not None:
                lib.IMGLOW_SET_COMP_QUALITY(compression_for_quality(quality))
            _check(lib.IMG_SAVE_BITMAP(self._live(), _path(path), code), os.fspath(path))

    def to_bytes(self, type, quality=None, size_hint=None):
        """The file save() would write, as bytes."""
        code = _save_type(type, "")
        width, height, bits, _ = self._header()
        # Room for the picture uncompressed and then some; a file that needs
        # more (a compression that grows the data) gets twice the room again.
        room = size_hint or 2 * _dib.row_bytes(width, bits) * height + 65536
        written = ctypes.c_uint32()
        while True:
            buffer = ctypes.create_string_buffer(room)
            with lock:
                if quality is not None:
                    lib.IMGLOW_SET_COMP_QUALITY(compression_for_quality(quality))
                r = lib.IMG_SAVE_BITMAP_BUFFER(self._live(), buffer, room, code, written)
            if r != ERR_WRITE or room >= 0xFFFFFFFF:
                _check(r)
                return buffer.raw[:written.value]
            room = min(2 * room, 0xFFFFFFFF)

    def rows(self):
        """The whole picture's rows, top row first, as the library stores
        them: packed 1-, 4- or 8-bit indices, or B, G, R for 24 bits, each
        row padded to a multiple of 4 bytes."""
        with lock:
            saved = self.crop
            width, height = self.size
            self.crop = (0, 0, width, height)
            bits, colors = self.depth, len(self.palette)
            try:
                data = self.to_bytes(_TYPE_BMP, size_hint=14 + 40 + 4 * colors +
                                     _dib.row_bytes(width, bits) * height)
            finally:
                self.crop = saved
        return _dib.rows_of_bmp(data)[4]

    @property
    def pixels(self):
        """A NumPy array of the picture, rows top-down: (height, width, 3) of
        R, G, B for 24 bits, (height, width) of colour indices otherwise."""
        if numpy is None:
            raise RuntimeError("pixels needs NumPy; rows() gives the bytes")
        width, height, bits, _ = self._header()
        a = numpy.frombuffer(b"".join(self.rows()), numpy.uint8).reshape(height, -1)
        if bits == 24:
            return a[:, :3 * width].reshape(height, width, 3)[:, :, ::-1].copy()
        if bits == 8:
            return a[:, :width].copy()
        if bits == 4:
            return numpy.stack([a >> 4, a & 15], axis=2).reshape(height, -1)[:, :width].copy()
        return numpy.unpackbits(a, axis=1)[:, :width].copy()

    def to_rgb(self):
        """(height, width, 3) of R, G, B whatever the depth."""
        p = self.pixels
        if p.ndim == 3:
            return p
        return numpy.array(self.palette, numpy.uint8)[p]

    invert = _operation("IMG_INVERT_BITMAP", "Negative.")
    gray = _operation("IMG_COLOR_GRAY", "Grayscale.")
    bayer_mono = _operation("IMG_BAYER_MONO", "Ordered dither to black and white.")
    halftone_mono = _operation("IMG_HALFTONE_MONO", "Halftone dither to black and white.")
    diffusion_mono = _operation("IMG_DIFFUSION_MONO", "Error diffusion to black and white.")
    bayer_color = _operation("IMG_BAYER_COLOR", "Ordered dither to 16 colours.")
    diffusion_color = _operation("IMG_DIFFUSION_COLOR", "Error diffusion to 16 colours.")
    popularity = _operation("IMG_POPULARITY_COLOR", "Reduction to 256 colours (popularity).")
    mediancut = _operation("IMG_MEDIANCUT_COLOR", "Reduction to 256 colours (median cut).")
    flip_x = _operation("IMG_FLIP_BITMAPX", "Mirror left to right.")
    flip_y = _operation("IMG_FLIP_BITMAPY", "Mirror top to bottom.")
    _rotate = _operation("IMG_ROTATE_BITMAP", "")
    _resize = _operation("IMG_RESIZE_BITMAP", "")
    _lut = _operation("IMG_SET_LUT", "")
    _sharpen = _operation("IMG_SHARPEN_BITMAP", "")

    def rotate(self, angle):
        """Rotation clockwise by 90, 180 or 270 degrees. In place; returns the image."""
        return self._rotate(_int16(angle))

    def resize(self, width, height):
        """Resize (nearest neighbour). In place; returns the image."""
        return self._resize(_int16(width), _int16(height))

    def lut(self, contrast, brightness):
        """Contrast and brightness, each -128..128. In place; returns the image."""
        return self._lut(_int16(contrast), _int16(brightness))

    def sharpen(self, strength):
        """Sharpen with a strength of -128..128. In place; returns the image."""
        return self._sharpen(_int16(strength))


def _int16(value):
    value = int(value)
    if not -0x8000 <= value <= 0x7FFF:
        raise ValueError("%d does not fit the library's 16-bit argument" % value)
    return value
