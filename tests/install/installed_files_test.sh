#!/usr/bin/env bash
# `cmake --install` into a temporary DESTDIR, at two prefixes: every file in
# place, the desktop entry starting the executable at its installed path,
# the icons at their sizes, and both validators content.
#
#   installed_files_test.sh BUILD_DIR
set -euo pipefail
build=$1
app_id=io.github.quedra.Desktop
root=$(mktemp -d /tmp/quedra-install-XXXXXX)
trap 'rm -rf "$root"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

for prefix in /usr /opt/quedra; do
  echo "== prefix $prefix"
  dest=$root$prefix.d
  DESTDIR=$dest cmake --install "$build" --prefix "$prefix" >/dev/null
  top=$dest$prefix
  for f in bin/quedra-desktop \
           share/applications/$app_id.desktop \
           share/metainfo/$app_id.metainfo.xml \
           share/icons/hicolor/scalable/apps/$app_id.svg \
           share/doc/quedra-desktop/whisper.cpp-LICENSE; do
    [[ -f $top/$f ]] || fail "$prefix/$f was not installed"
  done
  [[ -x $top/bin/quedra-desktop ]] || fail "the executable is not executable"
  # whisper.cpp, ggml and the CPU modules in the private library folder,
  # which the executable finds by its run path wherever the prefix is.
  lib=$top/lib/quedra-desktop
  for f in libwhisper.so.1 libparakeet.so.1 libggml.so.0 libggml-base.so.0; do
    [[ -e $lib/$f ]] || fail "$prefix/lib/quedra-desktop/$f was not installed"
  done
  compgen -G "$lib/libggml-cpu*.so" >/dev/null || fail "no CPU module in $prefix/lib/quedra-desktop"
  missing=$(ldd "$top/bin/quedra-desktop" | grep "not found" || true)
  [[ -z $missing ]] || fail "unresolved libraries: $missing"
  from=$(ldd "$top/bin/quedra-desktop" | sed -n 's/^\s*libwhisper.so.1 => \(\S*\) .*/\1/p')
  [[ $(realpath "$from") == $(realpath "$lib/libwhisper.so.1") ]] \
    || fail "libwhisper.so.1 comes from ${from:-nowhere}, not $lib"
  for size in 32 64 128 256; do
    png=$top/share/icons/hicolor/${size}x$size/apps/$app_id.png
    file -b "$png" | grep -q "PNG image data, $size x $size" || fail "$png: $(file -b "$png")"
  done
  # Nothing lands outside the DESTDIR prefix.
  extra=$(cd "$dest" && find . -type f ! -path ".$prefix/*")
  [[ -z $extra ]] || fail "installed outside the prefix: $extra"

  entry=$top/share/applications/$app_id.desktop
  grep -qx "Exec=$prefix/bin/quedra-desktop" "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
  grep -qx "StartupWMClass=$app_id" "$entry" || fail "no StartupWMClass=$app_id"
  grep -qx "Icon=$app_id" "$entry" || fail "no Icon=$app_id"
  echo "-- desktop-file-validate"
  desktop-file-validate "$entry"
  echo "-- appstreamcli validate --no-net"
  appstreamcli validate --no-net "$top/share/metainfo/$app_id.metainfo.xml"
done
echo "PASS"
