"""Finding and loading libvelmrn, and the C signatures of its exports."""

import ctypes
import ctypes.util
import os
import threading

# The library serves one call at a time (its image table, memory stream and
# codec tables are globals), and ctypes lets other threads run during a call:
# every use of the library holds this lock.
lock = threading.RLock()

_NAMES = ("libvelmrn.so.1", "libvelmrn.so")


def _candidates():
    """Where the library may be, in the order tried."""
    env = os.environ.get("VELMRN_LIBRARY")
    if env:
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    try:   # installed: the library folder of the prefix, written at install
        from ._install import LIBDIR
        dirs = [os.path.join(here, LIBDIR)]
    except ImportError:   # the source tree: python/velmrn/ beside build/
        build = os.path.join(os.path.dirname(os.path.dirname(here)), "build")
        dirs = [os.path.join(build, "lib"), os.path.join(build, "bin")]
    for d in dirs:
        for name in _NAMES:
            yield os.path.join(d, name)
    found = ctypes.util.find_library("velmrn")
    if found:
        yield found


def _load():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            if path == os.environ.get("VELMRN_LIBRARY"):
                tried.append(path + " (no such file)")
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append("%s (%s)" % (path, e))
    raise OSError("libvelmrn not found; set VELMRN_LIBRARY to its path" +
                  ("; tried " + "; ".join(tried) if tried else ""))


class IMG_FILE_INFO(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int16), ("bits", ctypes.c_int16), ("file_bits", ctypes.c_int16),
                ("pages_cut", ctypes.c_int16), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("pages", ctypes.c_int32)]


class IMG_FORMAT_INFO(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int16), ("readable", ctypes.c_int16), ("written_depths", ctypes.c_uint32),
                ("name", ctypes.c_char_p), ("save_name", ctypes.c_char_p), ("extensions", ctypes.c_char_p)]


_i16 = ctypes.c_int16
_p16 = ctypes.POINTER(ctypes.c_int16)

# The exports the package calls: name, result, arguments.
_SIGNATURES = [
    ("IMG_CREATE_HANDLE", _i16, [ctypes.c_void_p]),
    ("IMG_DELETE_BITMAP", _i16, [_i16]),
    ("IMG_SET_CROPRECT", _i16, [_i16, _i16, _i16, _i16, _i16]),
    ("IMG_GET_CROPRECT", _i16, [_i16, _p16, _p16, _p16, _p16]),
    ("IMGLOW_GET_BITMAP_HEADER", _i16, [_i16, ctypes.c_void_p]),
    ("IMG_DECOMPRESS_BITMAP", _i16, [ctypes.c_char_p]),
    ("IMGLOW_GET_FILE_INFO", _i16, [ctypes.c_char_p, _i16, ctypes.POINTER(IMG_FILE_INFO)]),
    ("IMGLOW_GET_FORMAT", _i16, [_i16, ctypes.POINTER(IMG_FORMAT_INFO)]),
    ("IMG_SAVE_BITMAP", _i16, [_i16, ctypes.c_char_p, _i16]),
    ("IMGLOW_SET_COMP_QUALITY", _i16, [_i16]),
    ("IMGLOW_GET_ERROR_TEXT", ctypes.c_char_p, []),
    ("IMG_INVERT_BITMAP", _i16, [_i16]),
    ("IMG_SET_LUT", _i16, [_i16, _i16, _i16]),
    ("IMG_COLOR_GRAY", _i16, [_i16]),
    ("IMG_BAYER_MONO", _i16, [_i16]),
    ("IMG_HALFTONE_MONO", _i16, [_i16]),
    ("IMG_DIFFUSION_MONO", _i16, [_i16]),
    ("IMG_BAYER_COLOR", _i16, [_i16]),
    ("IMG_DIFFUSION_COLOR", _i16, [_i16]),
    ("IMG_POPULARITY_COLOR", _i16, [_i16]),
    ("IMG_MEDIANCUT_COLOR", _i16, [_i16]),
    ("IMG_ROTATE_BITMAP", _i16, [_i16, _i16]),
    ("IMG_FLIP_BITMAPX", _i16, [_i16]),
    ("IMG_FLIP_BITMAPY", _i16, [_i16]),
    ("IMG_RESIZE_BITMAP", _i16, [_i16, _i16, _i16]),
    ("IMG_SHARPEN_BITMAP", _i16, [_i16, _i16]),
    # Loading from and saving into memory with the data's length.
    ("IMG_DECOMPRESS_BITMAP_BUFFER", _i16, [ctypes.c_char_p, ctypes.c_uint32, _i16]),
    ("IMG_SAVE_BITMAP_BUFFER", _i16,
     [_i16, ctypes.c_void_p, ctypes.c_uint32, _i16, ctypes.POINTER(ctypes.c_uint32)]),
]

lib = _load()
for _name, _result, _args in _SIGNATURES:
    _f = getattr(lib, _name)
    _f.restype = _result
    _f.argtypes = _args
