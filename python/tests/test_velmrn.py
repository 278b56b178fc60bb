"""The Python bindings over the built library: loading from paths and bytes,
pages, pixels against the test data's reference decodes, saving, the image
operations, errors and the lock around the library."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import threading

import numpy
import pytest

import velmrn
from conftest import manifest_md5, data_path

REFERENCE_FILES = ["bmp/tm_blauesglas_4.bmp", "bmp/tm_blauesglas_mono.bmp", "bmp/tm_os2_money-256.bmp",
                   "bmp/gm_input.bmp", "tiff/zig_sample-pal8-lzw.tiff", "tiff/tm_ccitt_group4.tif",
                   "gif/gm_input87.gif"]


def rgb_md5(image):
    return hashlib.md5(numpy.ascontiguousarray(image.to_rgb()).tobytes()).hexdigest()


def pattern(height, width, levels=256):
    y, x = numpy.mgrid[0:height, 0:width]
    return ((x * 7 + y * 13) % levels).astype(numpy.uint8)


@pytest.mark.parametrize("relpath", REFERENCE_FILES)
def test_pixels_match_the_reference_decode(relpath):
    with velmrn.open(data_path(relpath)) as image:
        info = velmrn.file_info(data_path(relpath))
        assert image.size == (info.width, info.height)
        assert image.depth == info.depth
        assert len(image.palette) == (1 << image.depth if image.depth <= 8 else 0)
        shape = (image.height, image.width) + ((3,) if image.depth == 24 else ())
        assert image.pixels.shape == shape
        assert rgb_md5(image) == manifest_md5(relpath)


def test_bytes_load_as_the_file_does():
    path = data_path("tiff/zig_sample-pal8-lzw.tiff")
    with open(path, "rb") as f:
        data = f.read()
    for source in (data, bytearray(data), memoryview(data)):
        with velmrn.open(source) as a, velmrn.open(path) as b:
            assert (a.pixels == b.pixels).all() and a.palette == b.palette


def test_pages_of_a_multipage_file():
    path = data_path("tiff/tm_contrib_multipage.tif")
    with open(path, "rb") as f:
        data = f.read()
    assert velmrn.file_info(path).pages == 3
    with velmrn.open(path, page=0) as first, velmrn.open(path, page=2) as last, velmrn.open(data, page=2) as mem:
        assert first.size == (6, 4)
        assert (last.pixels == mem.pixels).all()
    with pytest.raises(velmrn.VelmrnError) as e:
        velmrn.open(path, page=3)
    assert e.value.code == velmrn.ERR_PAGE


@pytest.mark.parametrize("depth", [1, 4, 8, 24])
def test_every_lossless_writer_reads_back_what_it_was_given(tmp_path, depth):
    if depth == 24:
        source = numpy.stack([pattern(23, 37), pattern(23, 37)[::-1], 255 - pattern(23, 37)], axis=2)
        image = velmrn.from_array(source)
    else:
        # 1-bit files keep black and white only (TIFF's photometric, not a table).
        palette = [(0, 0, 0), (255, 255, 255)] if depth == 1 else \
            [(i * 3 % 256, i * 5 % 256, i * 7 % 256) for i in range(1 << depth)]
        source = pattern(23, 37, 1 << depth)
        image = velmrn.from_array(source, palette, bits=depth)
    with image:
        assert image.depth == depth and (image.pixels == source).all()
        lossless = [f for f in velmrn.formats() if f.readable and depth in f.written_depths
                    and f.save_name in ("bmp", "bmp-rle", "tif", "tif-lzw", "pcx", "tga", "gif")]
        assert lossless
        for f in lossless:
            path = tmp_path / ("out." + f.extensions[0])
            image.save(path, f.save_name)
            with velmrn.open(path) as back:
                assert back.size == image.size, f.save_name
                assert (back.to_rgb() == image.to_rgb()).all(), f.save_name
            assert velmrn.open(image.to_bytes(f.save_name)).size == image.size


def test_save_by_extension_crop_and_quality(tmp_path):
    with velmrn.from_array(numpy.stack([pattern(64, 80)] * 3, axis=2)) as image:
        image.save(tmp_path / "a.tiff")      # by the whole extension
        assert velmrn.file_info(tmp_path / "a.tiff").type == 0   # TIFF
        image.crop = (8, 4, 20, 10)
        image.save(tmp_path / "part.bmp")
        with velmrn.open(tmp_path / "part.bmp") as part:
            assert (part.pixels == image.pixels[4:14, 8:28]).all()
        image.crop = (0, 0, 80, 64)
        sizes = [len(image.to_bytes("jpg", quality=q)) for q in (10, 90)]
        assert sizes[0] < sizes[1]            # better pictures, bigger files
        with pytest.raises(ValueError):
            image.save(tmp_path / "x", "no-such-type")


@pytest.mark.skipif("VELMRN_TOOL" not in os.environ, reason="the velmrn tool is not given")
def test_quality_is_the_tools(tmp_path):
    source = data_path("bmp/gm_input.bmp")
    with velmrn.open(source) as image:
        for q in (1, 10, 50, 75, 95, 100):
            out = tmp_path / ("tool-%d.jpg" % q)
            subprocess.run([os.environ["VELMRN_TOOL"], "convert", "--quality", str(q), source, str(out)], check=True)
            assert image.to_bytes("jpg", quality=q) == out.read_bytes(), q


def test_operations_change_the_pixels_as_named():
    source = numpy.stack([pattern(5, 7), pattern(5, 7)[::-1], pattern(5, 7) // 2], axis=2)
    cases = [
        (lambda i: i.flip_x(), source[:, ::-1]),
        (lambda i: i.flip_y(), source[::-1]),
        (lambda i: i.rotate(90), numpy.rot90(source, -1)),
        (lambda i: i.rotate(180), source[::-1, ::-1]),
        (lambda i: i.invert(), 255 - source),
        (lambda i: i.resize(14, 10), source.repeat(2, axis=0).repeat(2, axis=1)),
    ]
    for apply, expected in cases:
        with velmrn.from_array(source) as image:
            assert apply(image) is image
            assert (image.pixels == expected).all()
    with velmrn.from_array(source) as image:
        image.gray().lut(20, -10).sharpen(30)
        assert image.depth == 8
        image = velmrn.from_array(source).mediancut()
        assert image.depth == 8 and image.to_rgb().shape == source.shape
        assert velmrn.from_array(source).diffusion_mono().depth == 1
        assert velmrn.from_array(source).bayer_color().depth == 4


def test_errors_carry_the_library_code_and_meaning(tmp_path):
    with pytest.raises(velmrn.VelmrnError) as e:
        velmrn.open(tmp_path / "missing.bmp")
    assert e.value.code == velmrn.ERR_OPEN and e.value.name == "IMG_ERR_OPEN"
    assert "missing.bmp" in str(e.value)
    with pytest.raises(velmrn.VelmrnError) as e:
        velmrn.open(b"BM" + b"\xff" * 60)
    assert e.value.code < 0 and e.value.message
    with velmrn.from_array(numpy.zeros((4, 4, 3), numpy.uint8)) as image:
        with pytest.raises(velmrn.VelmrnError) as e:
            image.save(tmp_path / "x.gif", "gif")     # GIF holds 4 and 8 bits
        assert e.value.code == velmrn.ERR_UNSUPPORTED
        with pytest.raises(ValueError):
            image.rotate(1 << 20)
    with pytest.raises(ValueError):
        image.flip_x()                                # closed


def test_threads_share_the_library_safely():
    source = numpy.stack([pattern(40, 50)] * 3, axis=2)
    failures = []

    def work():
        for _ in range(10):
            with velmrn.from_array(source) as image:
                image.flip_x().rotate(90)
                if not (image.pixels == numpy.rot90(source[:, ::-1], -1)).all():
                    failures.append(1)

    threads = [threading.Thread(target=work) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not failures


def test_rows_need_no_numpy():
    with velmrn.from_array(pattern(3, 5, 16), bits=4) as image:
        rows = image.rows()
        assert len(rows) == 3 and all(len(r) == 4 for r in rows)
        assert rows[0][:3] == bytes([0x07, 0xE5, 0xC0])   # 0 7 14 5 12, packed two to a byte


def test_library_found_from_an_installed_prefix(tmp_path):
    # The layout `cmake --install` makes: PREFIX/lib and the package in
    # PREFIX/share/velmrn/python, with the library folder written beside it.
    built = os.path.dirname(os.path.realpath(os.environ["VELMRN_LIBRARY"]))
    prefix = tmp_path / "prefix"
    (prefix / "share" / "velmrn" / "python").mkdir(parents=True)
    os.symlink(built, prefix / "lib")
    package = prefix / "share" / "velmrn" / "python" / "velmrn"
    shutil.copytree(os.path.dirname(velmrn.__file__), package, ignore=shutil.ignore_patterns("__pycache__"))
    (package / "_install.py").write_text('LIBDIR = "../../../../lib"\n')
    env = dict(os.environ, PYTHONPATH=str(package.parent))
    del env["VELMRN_LIBRARY"]
    probe = "import velmrn, velmrn._library as l; print(l.lib._name)"
    found = subprocess.run([sys.executable, "-c", probe], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert found.returncode == 0, found.stderr
    assert found.stdout.strip() == str(package / "../../../../lib/libvelmrn.so.1")
    env["VELMRN_LIBRARY"] = str(tmp_path / "missing.so")
    missing = subprocess.run([sys.executable, "-c", probe], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert missing.returncode != 0 and "VELMRN_LIBRARY" in missing.stderr


def test_bytes_go_through_memory_only(tmp_path, monkeypatch):
    def no_files(*args, **kwargs):
        raise AssertionError("a temporary file was made")
    monkeypatch.setattr(tempfile, "mkdtemp", no_files)
    with open(data_path("tiff/tm_contrib_multipage.tif"), "rb") as f:
        data = f.read()
    with velmrn.open(data, page=1) as image:
        assert velmrn.open(image.to_bytes("tif-g4")).size == image.size
        assert len(image.rows()) == image.height
    with pytest.raises(velmrn.VelmrnError) as e:
        velmrn.open(data[:200], page=1)
    assert e.value.code < 0
    with pytest.raises(velmrn.VelmrnError) as e:
        velmrn.open(tmp_path / "missing.tif", page=1)
    assert e.value.code == velmrn.ERR_OPEN
