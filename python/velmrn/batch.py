"""velmrn-batch: converts a list or tree of pictures to one type, on this
machine's cores or on a Dask cluster.

    velmrn-batch --type tif-g4 -o out/ scans/            # a local process pool
    velmrn-batch --type jpg -o out/ --scheduler tcp://head:8786 -T list.txt

Outputs keep the inputs' folders below their common folder, as `velmrn
convert -o DIR` does. Each output is written in a private folder beside it,
flushed to disk and renamed into place, so an output is either absent or
whole. It carries its input's modification time; an output is complete, and
skipped by a later run, when it is not older than its input and the library
reads it back as a file of the requested format. The run ends with the list
of failures (exit status 1 when there are any).

On a cluster every worker reads the inputs and writes the outputs itself:
paths are handed over as they are, so inputs and the output folder must be on
a file system every worker sees under the same names.
"""

import argparse
import collections
import concurrent.futures
import os
import shutil
import signal
import sys
import tempfile
import time

import velmrn

PROGRAM = "velmrn-batch"

# The tool offers the PostScript writer as "ps"; "eps", its earlier name,
# stays an alias with its own extension.
_ALIASES = {"eps": "ps"}

SaveType = collections.namedtuple("SaveType", "name code extension depths format")


def save_types():
    """The save types of the library's format table under the tool's names."""
    types = {}
    for f in velmrn.formats():
        if not f.save_name or not f.written_depths:
            continue
        name = _ALIASES.get(f.save_name, f.save_name)
        extension = "ps" if name == "ps" else f.extensions[0]
        types[name] = SaveType(name, f.type, extension, f.written_depths, _format_of(f))
    for alias, name in _ALIASES.items():
        if name in types:
            types[alias] = types[name]._replace(name=alias, extension=alias)
    return types


def _format_of(save_format):
    """The type code file_info reports for files of a save type: the readable
    format that claims the save type's extension."""
    for f in velmrn.formats():
        if f.readable and set(f.extensions) & set(save_format.extensions):
            return f.type
    return save_format.type


# ---------------------------------------------------------------- workers

def convert(source, target, save, quality=None, force=False):
    """Converts one file; runs in a worker. Returns ("converted" | "skipped",
    None) or ("failed", reason): failures are results, so that one bad file
    never costs the others."""
    try:
        before = os.stat(source)
        if not force and is_complete(target, before, save):
            return "skipped", None
        with velmrn.open(source) as image:
            fit_depth(image, save.depths)
            write_atomically(image, target, save, quality, before)
        return "converted", None
    except (velmrn.VelmrnError, OSError, ValueError) as e:
        return "failed", _reason(e, source)


def _reason(error, source=None):
    """The message of a failure, without the input's name, which the list of
    failures gives."""
    if isinstance(error, velmrn.VelmrnError):
        return "%s (%s)" % (error.message, error.name) + (": " + error.detail if error.detail else "")
    if isinstance(error, OSError) and error.strerror:
        named = error.filename not in (None, source)
        return error.strerror + (": %s" % error.filename if named else "")
    return str(error)


# The PostScript writer writes plain PostScript, which the library's EPS
# reader (it reads an EPS file's TIFF preview) cannot read back: its outputs
# are known by their first bytes.
_POSTSCRIPT_TYPES, _POSTSCRIPT = ("ps", "eps"), b"%!PS"


def is_complete(target, source_stat, save):
    """An output left by an earlier run: whole (only whole files ever get the
    output's name), not older than its input, and read back by the library as
    a file of the requested format (the format, not its compression: a TIFF
    counts for every TIFF type)."""
    try:
        st = os.stat(target)
    except FileNotFoundError:
        return False
    if st.st_mtime_ns < source_stat.st_mtime_ns:
        return False
    if save.name in _POSTSCRIPT_TYPES:
        with open(target, "rb") as f:
            return f.read(len(_POSTSCRIPT)) == _POSTSCRIPT
    try:
        return velmrn.file_info(target).type == save.format
    except velmrn.VelmrnError:
        return False


def fit_depth(image, depths):
    """Brings the picture to the depth the save type holds that loses least,
    with the library's own conversions, as the tool does: up by widening the
    colour table (or to the colours themselves), down to 8 bits by median
    cut, to 4 by the 16-colour diffusion, to 1 by the black-and-white
    diffusion."""
    bits = image.depth
    if bits in depths:
        return
    above = [d for d in (1, 4, 8, 24) if d > bits and d in depths]
    below = [d for d in (24, 8, 4, 1) if d < bits and d in depths]
    if not above and not below:
        raise velmrn.VelmrnError(velmrn.ERR_UNSUPPORTED, detail="the type takes no depth of this picture")
    to = above[0] if above else below[0]
    if to > bits:
        _widen(image, to)
    elif to == 8:
        image.mediancut()
    elif to == 4:
        image.diffusion_color()
    else:
        image.diffusion_mono()


def _widen(image, to):
    # The same pixels in a deeper image, which takes over the handle.
    if to == 24:
        deeper = velmrn.from_array(image.to_rgb())
    else:
        deeper = velmrn.from_array(image.pixels, image.palette, bits=to)
    image.close()
    image._handle, deeper._handle = deeper._handle, None


def write_atomically(image, target, save, quality, source_stat):
    """Saves into a private folder beside the target, flushes the file, gives
    it the input's modification time and renames it over the target: readers
    of the target, and later runs, see either the old file or the whole new
    one. A new file is saved, never an existing one (TIFF saves would add a
    page to it)."""
    folder = os.path.dirname(target) or "."
    os.makedirs(folder, exist_ok=True)
    private = tempfile.mkdtemp(prefix=".velmrn-batch-", dir=folder)
    try:
        temp = os.path.join(private, os.path.basename(target))
        image.save(temp, save.code, quality)
        fd = os.open(temp, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)
        os.utime(temp, ns=(source_stat.st_atime_ns, source_stat.st_mtime_ns))
        os.replace(temp, target)
        _fsync_folder(folder)
    finally:
        shutil.rmtree(private, ignore_errors=True)


def _fsync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def probe():
    """Run on a worker first: proves it imports this package and loads the
    library."""
    return len(velmrn.formats())


# ---------------------------------------------------------------- planning

def readable_extensions():
    return {e for f in velmrn.formats() if f.readable for e in f.extensions}


def gather(arguments, lists, out_dir):
    """The input files and the folders they are kept below: a file argument
    stands for itself (below its own folder), a folder for the readable files
    of its tree (below the folder), and each line of a list file (- for
    standard input) for a file."""
    files, roots = [], []
    extensions = readable_extensions()
    skip = os.path.realpath(out_dir)
    for name in arguments + [line for path in lists for line in _lines(path)]:
        if os.path.isdir(name):
            roots.append(os.path.abspath(name))
            for folder, dirs, names in os.walk(name):
                dirs[:] = sorted(d for d in dirs if os.path.realpath(os.path.join(folder, d)) != skip)
                files += [os.path.join(folder, n) for n in sorted(names)
                          if os.path.splitext(n)[1][1:].lower() in extensions]
        else:
            roots.append(os.path.dirname(os.path.abspath(name)))
            files.append(name)
    return files, roots


def _lines(path):
    f = sys.stdin if path == "-" else open(path, encoding=sys.getfilesystemencoding(),
                                           errors="surrogateescape")
    try:
        return [line.rstrip("\n") for line in f if line.strip()]
    finally:
        if f is not sys.stdin:
            f.close()


def plan(files, roots, out_dir, extension):
    """(source, target) pairs, or raises ValueError naming the outputs that
    several inputs would be written to (nothing is converted then)."""
    common = os.path.commonpath(roots) if roots else ""
    by_target = collections.defaultdict(list)
    for source in files:
        folder = os.path.relpath(os.path.dirname(os.path.abspath(source)), common)
        stem = os.path.splitext(os.path.basename(source))[0]
        by_target[os.path.normpath(os.path.join(out_dir, folder, stem + "." + extension))].append(source)
    clashes = ["  %s: %s%s" % (t, " ".join(s), " (one file named more than once)"
                               if len({os.path.abspath(x) for x in s}) == 1 else "")
               for t, s in by_target.items() if len(s) > 1]
    if clashes:
        raise ValueError("several inputs would be written to one output; nothing was converted:\n" +
                         "\n".join(clashes))
    return [(s[0], t) for t, s in by_target.items()]


# ---------------------------------------------------------------- running

def _leave_interrupts_to_the_batch():
    # A worker finishes the file it holds when ^C reaches the whole process
    # group: the batch decides what to do.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


class Interrupted(Exception):
    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


_INTERRUPTS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _interrupted(signum, frame):
    raise Interrupted(signum)


class LocalPool:
    """A pool of worker processes on this machine. A worker that dies breaks
    the whole pool, which is then started again."""

    def __init__(self, workers):
        self.workers = workers
        self.window = 4 * workers
        self._pool = self._start()

    def _start(self):
        return concurrent.futures.ProcessPoolExecutor(self.workers, initializer=_leave_interrupts_to_the_batch)

    def submit(self, *args):
        return self._pool.submit(convert, *args)

    def wait(self, pending):
        return concurrent.futures.wait(pending, return_when=concurrent.futures.FIRST_COMPLETED).done

    def died(self, error):
        return isinstance(error, concurrent.futures.process.BrokenProcessPool)

    def restart(self):
        self._pool.shutdown(wait=False, cancel_futures=True)
        self._pool = self._start()

    def close(self):
        self._pool.shutdown(cancel_futures=True)


class DaskCluster:
    """The workers of a running Dask scheduler. Dask itself retries a file
    whose worker died on another one, a few times, before giving up."""

    def __init__(self, address):
        import distributed
        self._distributed = distributed
        self._client = distributed.Client(address, timeout=30)
        try:
            self._client.submit(probe, pure=False).result()
        except Exception as e:
            self._client.close()
            raise RuntimeError("the workers cannot run velmrn (start them with the velmrn package on their "
                               "PYTHONPATH): %s" % e) from e
        self.window = max(16, 4 * sum(self._client.nthreads().values()))

    def submit(self, *args):
        return self._client.submit(convert, *args, pure=False)

    def wait(self, pending):
        return self._distributed.wait(list(pending), return_when="FIRST_COMPLETED").done

    def died(self, error):
        return False

    def restart(self):
        pass

    def close(self):
        self._client.close()


class Progress:
    """A line on the terminal, redrawn at most ten times a second."""

    def __init__(self, total, stream=sys.stderr):
        self.total, self.stream = total, stream
        self.shown = stream.isatty()
        self.counts = collections.Counter()
        self._last = 0.0

    def count(self, status):
        self.counts[status] += 1
        now = time.monotonic()
        if self.shown and (now - self._last > 0.1 or sum(self.counts.values()) == self.total):
            self._last = now
            self.stream.write("\r%s: %d/%d done (%d converted, %d skipped, %d failed)" % (
                PROGRAM, sum(self.counts.values()), self.total,
                self.counts["converted"], self.counts["skipped"], self.counts["failed"]))
            self.stream.flush()

    def end(self):
        if self.shown and self.total:
            self.stream.write("\n")


def run(engine, jobs, save, quality, force, progress):
    """Keeps `engine.window` files in flight until every job is done; returns
    the failures as (source, reason) in the order of the jobs.

    When the local pool breaks, every file in flight went down with it: they
    are tried again one at a time, and a file that breaks the pool alone
    twice is reported."""
    queue, suspects = collections.deque(range(len(jobs))), collections.deque()
    pending, failures, deaths = {}, {}, collections.Counter()

    def finish(i, status, reason=None):
        if status == "failed":
            failures[i] = reason
        progress.count(status)

    while queue or suspects or pending:
        while (suspects or queue) and len(pending) < (1 if suspects else engine.window):
            i = suspects.popleft() if suspects else queue.popleft()
            # Absolute paths: a cluster's workers run in folders of their own.
            source, target = (os.path.abspath(p) for p in jobs[i])
            pending[engine.submit(source, target, save, quality, force)] = i
        broken = False
        for future in engine.wait(pending):
            try:
                finish(pending[future], *future.result())
            except Exception as e:
                if engine.died(e):
                    broken = True
                    continue
                finish(pending[future], "failed", "the worker converting it failed: %s" % (str(e) or type(e).__name__))
            del pending[future]
        if broken:
            alone = len(pending) == 1
            for i in pending.values():
                deaths[i] += 1
                if alone and deaths[i] >= 2:
                    finish(i, "failed", "the worker converting it died, twice")
                else:
                    suspects.append(i)
            pending.clear()
            engine.restart()
    return [(jobs[i][0], failures[i]) for i in sorted(failures)]


def parse_arguments(argv):
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Converts pictures to one type into a folder, keeping the inputs' folders below their common "
                    "folder; on this machine's cores, or on the workers of a Dask scheduler.",
        epilog="Outputs that exist, are not older than their input and read back as the requested format are "
               "skipped. Exit status: 0 when every file was converted or skipped, 1 when a file failed, 2 for a "
               "usage error.")
    p.add_argument("inputs", nargs="*", metavar="INPUT", help="a picture, or a folder: its readable pictures")
    p.add_argument("-T", "--files-from", action="append", default=[], metavar="LIST",
                   help="also convert the files named in LIST, one a line (- reads standard input)")
    p.add_argument("-o", dest="out_dir", required=True, metavar="DIR", help="the output folder (made if missing)")
    p.add_argument("--type", required=True, metavar="NAME", help="the save type, as velmrn --list-types names it")
    p.add_argument("--quality", type=int, metavar="Q", help="JPEG quality 1..100, as velmrn convert's")
    p.add_argument("--scheduler", metavar="ADDRESS",
                   help="a Dask scheduler (tcp://host:8786) whose workers convert; without it, a local pool")
    p.add_argument("-j", "--jobs", type=int, default=os.cpu_count() or 1, metavar="N",
                   help="local worker processes (default: one per core)")
    p.add_argument("-f", "--force", action="store_true", help="convert even where a complete output exists")
    args = p.parse_args(argv)
    if not args.inputs and not args.files_from:
        p.error("no input files")
    if args.quality is not None and not 1 <= args.quality <= 100:
        p.error("--quality takes 1..100")
    if args.jobs < 1:
        p.error("-j takes at least 1")
    return p, args


def main(argv=None):
    p, args = parse_arguments(argv)
    types = save_types()
    save = types.get(args.type.lower())
    if save is None:
        p.error("unknown type %r (one of %s)" % (args.type, ", ".join(types)))
    try:
        files, roots = gather(args.inputs, args.files_from, args.out_dir)
        jobs = plan(files, roots, args.out_dir, save.extension)
    except (OSError, ValueError) as e:
        print("%s: %s" % (PROGRAM, _reason(e)), file=sys.stderr)
        return 2
    try:
        engine = DaskCluster(args.scheduler) if args.scheduler else LocalPool(args.jobs)
    except (OSError, RuntimeError, ValueError) as e:
        where = "cannot reach the scheduler %s" % args.scheduler if args.scheduler else "cannot start workers"
        print("%s: %s: %s" % (PROGRAM, where, e), file=sys.stderr)
        return 1
    progress = Progress(len(jobs))
    previous = {signum: signal.signal(signum, _interrupted) for signum in _INTERRUPTS}
    try:
        failures = run(engine, jobs, save, args.quality, args.force, progress)
    except Interrupted as e:
        # Files being converted are finished or left as they were; the rest
        # wait for the next run.
        progress.end()
        print("%s: interrupted by %s: %d of %d files done" % (
            PROGRAM, signal.Signals(e.signum).name, sum(progress.counts.values()), len(jobs)), file=sys.stderr)
        return 128 + e.signum
    finally:
        for signum in _INTERRUPTS:   # a second ^C does not cut the shutdown short
            signal.signal(signum, signal.SIG_IGN)
        engine.close()
        for signum, handler in previous.items():
            signal.signal(signum, handler)
    progress.end()
    if not failures:
        return 0
    print("%s: %d of %d files failed:" % (PROGRAM, len(failures), len(jobs)), file=sys.stderr)
    for source, reason in failures:
        print("  %s: %s" % (source, reason), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
