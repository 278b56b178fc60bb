"""velmrn-batch: a tree converted on a Dask scheduler with two worker processes
on localhost and on the local pool, each output the tool's byte for byte; a
second run skips what is complete; broken inputs listed as failures; outputs
written whole or not at all."""

import io
import os
import shutil
import subprocess
import sys
import time

import pytest

import velmrn
from velmrn import batch
from conftest import data_path

pytestmark = pytest.mark.filterwarnings("ignore::DeprecationWarning:tornado")

PYTHON_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# A tree of pictures of every depth and several formats; two files share a
# name in different folders, and the README is no picture.
TREE = ["bmp/tm_blauesglas_4.bmp", "bmp/tm_blauesglas_mono.bmp", "bmp/gm_input.bmp", "gif/tm_tux.gif",
        "jpeg/pil_rgb.jpg", "pcx/tm_rose.pcx", "tiff/tm_ccitt_group4.tif", "tiff/zig_sample-pal8-lzw.tiff",
        "tga/gm_input_32.tga", "pict/gm_input_16.pct", "dcx/made-im_2page.dcx"]
BROKEN = "bad/gif/zig_invalid-code.gif"


def environment(tmp_path):
    # Workers inherit the test's environment (the library's path and, in
    # sanitizer builds, the preloaded runtime) and find the package.
    env = dict(os.environ, PYTHONPATH=PYTHON_DIR, VELMORAN_WINDIR=str(tmp_path / "windir"))
    return env


@pytest.fixture(scope="module")
def scheduler(tmp_path_factory):
    """The address of a Dask scheduler with two worker processes."""
    work = tmp_path_factory.mktemp("dask")
    env = environment(work)
    info = str(work / "scheduler.json")
    common = ["--no-dashboard"]
    processes = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                   "--port", "0", "--scheduler-file", info] + common,
                                  env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        deadline = time.monotonic() + 30
        while not os.path.exists(info):
            assert time.monotonic() < deadline and processes[0].poll() is None, "the scheduler did not start"
            time.sleep(0.1)
        for n in range(2):
            processes.append(subprocess.Popen(
                [sys.executable, "-m", "distributed.cli.dask_worker", "--scheduler-file", info, "--nthreads", "1",
                 "--no-nanny", "--local-directory", str(work / ("worker%d" % n))] + common,
                env=env, cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        import distributed
        with distributed.Client(scheduler_file=info, timeout=30) as client:
            client.wait_for_workers(2, timeout=30)
            yield client.scheduler.address
    finally:
        for p in reversed(processes):
            p.terminate()
        for p in processes:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


@pytest.fixture
def tree(tmp_path):
    root = tmp_path / "in"
    for relpath in TREE + [BROKEN, "README.md"]:
        target = root / relpath
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(data_path(relpath), target)
    (root / "more").mkdir()
    shutil.copyfile(data_path(TREE[0]), root / "more" / os.path.basename(TREE[0]))
    return root


def run_batch(tmp_path, *args, stdin=None):
    return subprocess.run([sys.executable, "-m", "velmrn.batch"] + [str(a) for a in args], input=stdin,
                          env=environment(tmp_path), capture_output=True, text=True, timeout=120)


def tool_output(tmp_path, source, type_name, extension):
    target = tmp_path / "tool" / (os.path.basename(source) + "." + extension)
    target.parent.mkdir(exist_ok=True)
    subprocess.run([os.environ["VELMRN_TOOL"], "convert", "--type", type_name, str(source), str(target)],
                   env=environment(tmp_path), check=True, capture_output=True)
    return target.read_bytes()


def outputs(out):
    return sorted(os.path.relpath(os.path.join(d, n), out) for d, _, names in os.walk(out) for n in names)


@pytest.mark.parametrize("engine,type_name,extension", [("dask", "gif", "gif"), ("local", "bmp", "bmp")])
def test_a_tree_converts_as_the_tool_converts_each_file(request, tmp_path, tree, engine, type_name, extension):
    out = tmp_path / "out"
    where = ["--scheduler", request.getfixturevalue("scheduler")] if engine == "dask" else ["-j", "2"]
    first = run_batch(tmp_path, "--type", type_name, "-o", out, *where, tree)

    # The broken file is the one failure, listed with its reason.
    assert first.returncode == 1, first.stderr
    assert "1 of %d files failed" % (len(TREE) + 2) in first.stderr
    assert "%s: not a valid file of its format (IMG_ERR_FORMAT)" % (tree / BROKEN) in first.stderr
    expected = sorted(os.path.splitext(p)[0] + "." + extension for p in TREE + ["more/tm_blauesglas_4.bmp"])
    assert outputs(out) == expected
    for relpath in TREE:
        produced = out / (os.path.splitext(relpath)[0] + "." + extension)
        assert produced.read_bytes() == tool_output(tmp_path, tree / relpath, type_name, extension), relpath

    # Again: every complete output stays as it is; a stale and a damaged one
    # are converted again.
    stale, damaged = tree / TREE[1], out / (os.path.splitext(TREE[2])[0] + "." + extension)
    before = {p: os.stat(out / p) for p in outputs(out)}
    os.utime(stale, ns=(time.time_ns(), time.time_ns()))
    damaged.write_bytes(b"not a picture")
    os.utime(damaged, ns=(time.time_ns() + 10**9,) * 2)
    second = run_batch(tmp_path, "--type", type_name, "-o", out, *where, tree)
    assert second.returncode == 1 and "1 of %d files failed" % (len(TREE) + 2) in second.stderr
    redone = {os.path.relpath(p, out) for p in (damaged, out / (os.path.splitext(TREE[1])[0] + "." + extension))}
    for p, st in before.items():
        assert (os.stat(out / p).st_ino == st.st_ino) == (p not in redone), p
    assert damaged.read_bytes() == tool_output(tmp_path, tree / TREE[2], type_name, extension)


def test_a_list_of_files_and_standard_input(tmp_path, tree):
    out = tmp_path / "out"
    names = [str(tree / p) for p in TREE[2:5]]
    listed = run_batch(tmp_path, "--type", "pcx", "-o", out, "-j", "1", "-T", "-", names[2],
                       stdin="\n".join(names[:2]) + "\n")
    assert listed.returncode == 0, listed.stderr
    assert outputs(out) == sorted(os.path.splitext(p)[0] + ".pcx" for p in TREE[2:5])


@pytest.mark.parametrize("args,message", [
    (["--type", "nope", "x.bmp"], "unknown type 'nope'"),
    (["--type", "bmp"], "no input files"),
    (["--type", "jpg", "--quality", "0", "x.bmp"], "--quality takes 1..100"),
])
def test_usage_errors(tmp_path, args, message):
    result = run_batch(tmp_path, "-o", tmp_path / "out", *args)
    assert result.returncode == 2 and message in result.stderr


def test_inputs_meeting_in_one_output_convert_nothing(tmp_path, tree):
    out = tmp_path / "out"
    result = run_batch(tmp_path, "--type", "bmp", "-o", out, tree / TREE[0], tree / "more" / "tm_blauesglas_4.bmp",
                       tree / TREE[1], tree / TREE[1])
    assert result.returncode == 2
    assert "several inputs would be written to one output; nothing was converted" in result.stderr
    assert "(one file named more than once)" in result.stderr
    assert not out.exists() or outputs(out) == []


def test_a_failed_save_leaves_the_old_output_and_no_temporary(tmp_path):
    save = batch.save_types()["bmp"]
    target = tmp_path / "out" / "picture.bmp"
    target.parent.mkdir()
    target.write_bytes(b"old")
    with velmrn.open(data_path(TREE[0])) as image:
        with pytest.raises(velmrn.VelmrnError):
            batch.write_atomically(image, str(target), save._replace(code=-999), None, os.stat(data_path(TREE[0])))
    assert target.read_bytes() == b"old" and os.listdir(target.parent) == ["picture.bmp"]
    assert batch.convert(data_path(TREE[0]), str(target), save) == ("converted", None)
    assert os.stat(target).st_mtime_ns == os.stat(data_path(TREE[0])).st_mtime_ns
    assert batch.convert(data_path(TREE[0]), str(target), save) == ("skipped", None)
    assert batch.convert(data_path(TREE[0]), str(target), batch.save_types()["gif"]) == ("converted", None)
    # PostScript, which the library writes but does not read, is known by its start.
    postscript = str(tmp_path / "out" / "picture.ps")
    for status in ("converted", "skipped"):
        assert batch.convert(data_path(TREE[0]), postscript, batch.save_types()["ps"]) == (status, None)


_convert = batch.convert


def _dies_on_mono(source, *args):
    # Stands in for a file that kills the process converting it.
    if "mono" in source:
        os._exit(9)
    return _convert(source, *args)


def test_a_file_that_kills_its_worker_twice_is_reported_and_the_others_converted(tmp_path, tree, monkeypatch):
    monkeypatch.setattr(batch, "convert", _dies_on_mono)   # the pool's forked workers see it
    jobs = [(str(tree / p), str(tmp_path / "out" / (p + ".bmp"))) for p in TREE[:4]]
    pool = batch.LocalPool(2)
    try:
        failures = batch.run(pool, jobs, batch.save_types()["bmp"], None, False,
                             batch.Progress(len(jobs), io.StringIO()))
    finally:
        pool.close()
    assert failures == [(str(tree / TREE[1]), "the worker converting it died, twice")]
    assert [os.path.exists(target) for _, target in jobs] == [True, False, True, True]
