"""Packed DIBs and BMP files of the library's kind: a 40-byte BITMAPINFOHEADER,
2**bits colour-table entries for 1, 4 and 8 bits (none for 24), rows bottom-up,
each padded to a multiple of 4 bytes, 24-bit pixels blue, green, red."""

import struct

HEADER = struct.Struct("<IiiHHIIiiII")   # BITMAPINFOHEADER, 40 bytes
FILE_HEADER = struct.Struct("<2sIHHI")   # BITMAPFILEHEADER, 14 bytes
DEPTHS = (1, 4, 8, 24)


def row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def colors_of(bits):
    return 1 << bits if bits <= 8 else 0


def parse_header(data, offset=0):
    """(width, height, bits, palette) of a BITMAPINFOHEADER and its colour table."""
    if len(data) < offset + HEADER.size:
        raise ValueError("short bitmap header")
    size, width, height, _planes, bits, compression = HEADER.unpack_from(data, offset)[:6]
    if size < HEADER.size or compression != 0 or bits not in DEPTHS or width <= 0 or height == 0:
        raise ValueError("not an uncompressed bitmap of 1, 4, 8 or 24 bits")
    table = offset + size
    n = colors_of(bits)
    if len(data) < table + 4 * n:
        raise ValueError("short colour table")
    palette = [(data[i + 2], data[i + 1], data[i]) for i in range(table, table + 4 * n, 4)]
    return width, height, bits, palette


def rows_of_bmp(data):
    """(width, height, bits, palette, rows top-down) of an uncompressed BMP file."""
    magic, _size, _r1, _r2, bits_at = FILE_HEADER.unpack_from(data, 0)
    if magic != b"BM":
        raise ValueError("not a BMP file")
    width, height, bits, palette = parse_header(data, FILE_HEADER.size)
    stride, count = row_bytes(width, bits), abs(height)
    if len(data) < bits_at + stride * count:
        raise ValueError("short BMP file")
    rows = [bytes(data[bits_at + stride * i:bits_at + stride * (i + 1)]) for i in range(count)]
    if height > 0:
        rows.reverse()
    return width, count, bits, palette, rows


def pack(width, height, bits, palette, rows):
    """A packed DIB from rows top-down, each row_bytes(width, bits) long."""
    n = colors_of(bits)
    stride = row_bytes(width, bits)
    table = bytearray(4 * n)
    for i, (r, g, b) in enumerate(palette[:n]):
        table[4 * i:4 * i + 3] = bytes((b, g, r))
    header = HEADER.pack(HEADER.size, width, height, 1, bits, 0, stride * height, 3780, 3780, 0, 0)
    return header + bytes(table) + b"".join(reversed(rows))
