#!/bin/sh
# libtiff is opened when a TIFF is first read, not at the tool's start:
#   tiff_on_demand_test.sh TOOL WITHOUT_LIBTIFF_MODULE BMP TIFF WORKDIR
# The loader's own log (LD_DEBUG=files) tells which libraries a run opens.
set -u
tool=$1 without=$2 bmp=$3 tiff=$4 work=$5
mkdir -p "$work"
fail() { echo "FAIL: $*"; exit 1; }

opens_libtiff() {
    LD_DEBUG=files "$tool" "$@" >/dev/null 2>"$work/loader.log"
    status=$?
    grep -q 'file=libtiff' "$work/loader.log"
}

# Each command with whether it opens libtiff: the TIFF read is the proof
# that the log shows libtiff when it is opened.
opens_libtiff info "$bmp" && fail "info of a BMP opened libtiff"
[ "$status" -eq 0 ] || fail "info of a BMP ended with $status"
opens_libtiff convert "$bmp" "$work/page.ps" --type ps && fail "a BMP to PostScript opened libtiff"
[ "$status" -eq 0 ] || fail "a BMP to PostScript ended with $status"
opens_libtiff info "$tiff" || fail "info of a TIFF did not open libtiff"
[ "$status" -eq 0 ] || fail "info of a TIFF ended with $status"

# Without libtiff a TIFF read fails with a reason naming the library, and
# every other format still works.
run_without() {
    LD_PRELOAD="$without" ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" "$tool" "$@" \
        >"$work/out.txt" 2>"$work/err.txt"
}
# A write needs libtiff only for LZW strips.
refused() {
    run_without "$@" && fail "$* succeeded without libtiff"
    [ $? -lt 128 ] || fail "$* crashed without libtiff"
    grep -q 'libtiff.so.6 cannot be loaded' "$work/err.txt" || fail "$*: no reason naming libtiff: $(cat "$work/err.txt")"
}
refused info -v "$tiff"
refused convert -v "$bmp" "$work/lzw.tif" --type tif-lzw
[ -e "$work/lzw.tif" ] && fail "a refused LZW write left a file"
run_without info "$bmp" || fail "info of a BMP without libtiff failed: $(cat "$work/err.txt")"
run_without convert "$bmp" "$work/plain.tif" --type tif || fail "an uncompressed TIFF write without libtiff failed"
echo ok
