"""Files the library writes, read by Pillow: every save type Pillow reads,
at every depth the type writes, gives Pillow the pixels the library itself
reads back from the file."""

import os
import subprocess

import pytest

Image = pytest.importorskip("PIL.Image", reason="Pillow is not installed")

TOOL = os.environ["VELMRN_TOOL"]
W, H = 37, 23


def ppm(path, pixels):
    with open(path, "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (W, H) + bytes(pixels))


def colours(x, y):
    return ((x * 53 + y * 7) & 255, (y * 29 + x * 3) & 255, ((x ^ y) * 11) & 255)


def read_ppm(path):
    """Size and RGB bytes of a binary PPM with a plain header ("P6 W H 255")."""
    magic, width, height, maxval, pixels = open(path, "rb").read().split(maxsplit=4)
    assert magic == b"P6" and maxval == b"255"
    return (int(width), int(height)), pixels


def decoded_by_us(written, tmp_path):
    ours = str(tmp_path / "ours.ppm")
    tool("convert", "--depth", "24", written, ours)
    return read_ppm(ours)


def decoded_by_pillow(written):
    with Image.open(written) as im:
        return im.size, im.convert("RGB").tobytes()


def tool(*args):
    subprocess.run([TOOL, *args], check=True, stdout=subprocess.DEVNULL)


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    path = tmp_path_factory.mktemp("src") / "src.ppm"
    ppm(path, [c for y in range(H) for x in range(W) for c in colours(x, y)])
    return str(path)


# (save type, file extension, depths): the types Pillow reads.
CASES = [
    ("png", "png", [1, 4, 8, 24]),
    ("pnm", "pnm", [1, 8, 24]),
    ("pcx", "pcx", [1, 4, 8, 24]),
    ("bmp", "bmp", [1, 4, 8, 24]),
    ("bmp-rle", "bmp", [8]),
    ("tif", "tif", [1, 4, 8, 24]),
    ("tif-lzw", "tif", [8, 24]),
    ("tif-mh", "tif", [1]),
    ("tif-g3", "tif", [1]),
    ("tif-g4", "tif", [1]),
    ("gif", "gif", [4, 8]),
]


@pytest.mark.parametrize(
    "save_type,ext,depth", [(t, e, d) for t, e, depths in CASES for d in depths], ids=lambda v: str(v)
)
def test_pillow_reads_the_pixels_we_read(tmp_path, source, save_type, ext, depth):
    written = str(tmp_path / f"out.{ext}")
    tool("convert", "--depth", str(depth), "--strict", "--type", save_type, source, written)
    assert decoded_by_pillow(written) == decoded_by_us(written, tmp_path)


def one_bit_bmp(path, table):
    """A 1-bit BMP of a checker pattern with the two colours of `table`."""
    import struct

    stride = ((W + 31) // 32) * 4
    rows = b""
    for y in range(H):
        bits = bytearray(stride)
        for x in range(W):
            if (x // 3 + y // 2) & 1:
                bits[x >> 3] |= 0x80 >> (x & 7)
        rows += bytes(bits)
    palette = b"".join(bytes((b, g, r, 0)) for r, g, b in table)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 1, 0, len(rows), 0, 0, 2, 0)
    offset = 14 + len(info) + len(palette)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + info + palette + rows)


def test_pillow_reads_a_light_first_one_bit_pcx_as_we_do(tmp_path):
    """A 1-bit picture whose colour 0 is the light one, written to PCX."""
    mono = str(tmp_path / "mono.bmp")
    one_bit_bmp(mono, [(255, 255, 255), (0, 0, 0)])
    written = str(tmp_path / "out.pcx")
    tool("convert", mono, written)
    assert decoded_by_pillow(written) == decoded_by_us(written, tmp_path) == decoded_by_us(mono, tmp_path)
