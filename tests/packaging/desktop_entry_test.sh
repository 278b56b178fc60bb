#!/bin/sh
# The viewer as the Linux desktop sees it once installed: its desktop entry
# passes desktop-file-validate, starts the installed program on the files
# given, names every picture type the viewer opens and the window class its
# host window has, and its icon is there in every size named.
#
#   desktop_entry_test.sh BUILD_DIR
# Environment: CMAKE.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "desktop_entry_test: $*" >&2; exit 1; }

"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null
entry=$prefix/share/applications/velmrn2s.desktop
[ -f "$entry" ] || fail "no desktop entry installed"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"

key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = "velmrn2s %F" ] || fail "Exec is $(key Exec)"
[ -x "$prefix/bin/velmrn2s" ] || fail "the entry's program is not installed"
[ "$(key StartupWMClass)" = velmrn2s ] || fail "StartupWMClass is $(key StartupWMClass)"
for type in image/bmp image/tiff image/gif image/vnd.zbrush.pcx image/x-tga image/wmf application/x-wpg \
    image/x-pict image/jpeg image/png image/x-portable-pixmap; do
  key MimeType | tr ';' '\n' | grep -qx "$type" || fail "MimeType lacks $type"
done

icon=$(key Icon)
for size in 16 24 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png
  [ -f "$png" ] || fail "no ${size}x$size icon"
  # The PNG's own width and height (big-endian words at bytes 16 and 20).
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')
  [ "$dims" = "${size}x$size" ] || fail "the ${size}x$size icon is $dims"
done
