#!/bin/sh
# Installs the build into a new prefix and uses it as people outside the
# project would: a C program built with pkg-config, a CMake project with
# find_package(Velmrn), and the installed tool and viewer, none of them
# reaching into the build tree.
#
#   install_test.sh BUILD_DIR SOURCE_DIR LIBDIR PICTURE
# Environment: CC, CFLAGS (the build's sanitizer flags), PKG_CONFIG, CMAKE.
set -eu
build=$1 src=$2 libdir=$3 picture=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH VELMORAN_LIBDIR
prefix=$work/prefix
fail() { echo "install_test: $*" >&2; exit 1; }

"$CMAKE" --install "$build" --prefix "$prefix" >/dev/null
for f in bin/velmrn bin/velmrn2s bin/velmrn2s.Hlp bin/velmrn-batch include/velmrn.h include/velmrn_exports.h \
    "$libdir/libvelmrn.so" "$libdir/libvelmrn.so.1" \
    "$libdir/libvelmrn_platform.so.1" "$libdir/libvelmrn_desktop.so.1" "$libdir/pkgconfig/velmrn.pc" \
    "$libdir/cmake/Velmrn/VelmrnConfig.cmake" share/man/man1/velmrn.1 share/man/man1/velmrn2s.1 share/man/man1/velmrn-batch.1 \
    share/bash-completion/completions/velmrn share/zsh/site-functions/_velmrn; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for f in "$prefix"/bin/* "$prefix/$libdir"/lib*.so.1; do
  case "$f" in *.Hlp | */velmrn-batch) continue ;; esac
  if readelf -d "$f" | grep -E 'R(UN)?PATH' | grep -qF "$build"; then fail "$f searches the build tree"; fi
done

# A C program built against the prefix with pkg-config (the header as C99).
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
# shellcheck disable=SC2046,SC2086
"$CC" -std=c99 -Wall -Werror $CFLAGS -o "$work/client" "$src/tests/packaging/client.c" \
  $("$PKG_CONFIG" --cflags --libs velmrn) -Wl,-rpath,"$prefix/$libdir"
"$work/client" "$picture" "$work/client.tif"

# A CMake project finding the package.
"$CMAKE" -S "$src/tests/packaging/find_package" -B "$work/fp" -G Ninja -DCMAKE_C_COMPILER="$CC" \
  -DCMAKE_C_FLAGS="$CFLAGS" -DCMAKE_PREFIX_PATH="$prefix" >"$work/fp.log" 2>&1 || { cat "$work/fp.log"; fail "configure"; }
"$CMAKE" --build "$work/fp" >>"$work/fp.log" 2>&1 || { cat "$work/fp.log"; fail "build"; }
"$work/fp/client" "$picture" "$work/fp.tif"

# The manual pages render without warnings.
if command -v man >/dev/null; then
  for page in velmrn velmrn2s velmrn-batch; do
    warnings=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$page.1: $warnings"
    MANWIDTH=80 man -l "$prefix/share/man/man1/$page.1" 2>/dev/null | grep -q "^NAME" || fail "$page.1 does not render"
  done
fi
# bash completion offers the installed tool's --type names.
if command -v bash >/dev/null; then
  types=$(PATH="$prefix/bin:$PATH" bash -c '. "$1"; COMP_WORDS=(velmrn convert --type tif); COMP_CWORD=3
    _velmrn; printf "%s\n" "${COMPREPLY[@]}"' sh "$prefix/share/bash-completion/completions/velmrn")
  echo "$types" | grep -qx tif-lzw || fail "bash completion of --type gave: $types"
fi

# The installed tool, and the viewer finding the library it imports by ordinal.
"$prefix/bin/velmrn" info "$picture" >/dev/null
mkdir -p "$work/run" "$work/windir"
cp "$picture" "$work/pic.bmp"
printf 'drop "%s"\nwindows\nquit\n' "$work/pic.bmp" >"$work/view.script"
XDG_RUNTIME_DIR="$work/run" VELMORAN_WINDIR="$work/windir" \
  "$prefix/bin/velmrn2s" --headless --script "$work/view.script" >"$work/view.log" 2>&1 || true
grep -q '^window ".*PIC.BMP' "$work/view.log" || { cat "$work/view.log"; fail "the installed viewer did not open the picture"; }
echo "install_test: ok"
