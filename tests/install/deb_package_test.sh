#!/usr/bin/env bash
# The Debian package, end to end on this machine: built with CPack from the
# build tree, inspected, installed with dpkg, started from its installed path
# inside the test desktop (through WebDriver, and through its desktop entry),
# then removed, leaving none of its files behind.
#
#   deb_package_test.sh BUILD_DIR
#
# Installing needs root; the test skips (exit 77) without it, or when this
# machine already has a copy installed, which it must not replace. Whatever
# happens, the package it installed is removed again.
set -euo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/../.." && pwd)
app_id=io.github.quedra.Desktop
bin=/usr/bin/quedra-desktop
entry=/usr/share/applications/$app_id.desktop

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: installing a .deb with dpkg needs root (id -u is $(id -u))"
  exit 77
fi
status() { dpkg-query -W -f='${db:Status-Status}' quedra-desktop 2>/dev/null || true; }
if [[ -n $(status) && $(status) != not-installed ]] || [[ -e $bin ]]; then
  echo "SKIP: quedra-desktop is already installed on this machine ($bin); not replacing it"
  exit 77
fi

work=$(mktemp -d /tmp/quedra-deb-XXXXXX)
app_pid=
installed=0
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  if ((installed)); then dpkg --purge quedra-desktop >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== build"
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null)
deb=$(ls "$work"/out/quedra-desktop_*.deb)

echo "== inspect"
info=$(dpkg-deb -I "$deb")
echo "$info"
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == quedra-desktop ]] || fail "Package: $(field Package)"
depends=$(field Depends)
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libsndfile1 libevdev2 \
           "libayatana-appindicator3-1 | libappindicator3-1" alsa-utils libnotify-bin; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
recommends=$(field Recommends)
[[ $recommends == *"xdotool | ydotool"* && $recommends == *wl-clipboard* ]] \
  || fail "Recommends: $recommends"
grep -q "postinst" <<<"$info" && grep -q "postrm" <<<"$info" || fail "no maintainer scripts"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
echo "$files"
for f in $bin $entry /usr/share/metainfo/$app_id.metainfo.xml /usr/lib/quedra-desktop/libwhisper.so.1 \
         /usr/share/icons/hicolor/{32x32,64x64,128x128,256x256}/apps/$app_id.png \
         /usr/share/icons/hicolor/scalable/apps/$app_id.svg; do
  grep -qx "$f" <<<"$files" || fail "$f is not in the package"
done

echo "== install"
installed=1
dpkg -i "$deb"
[[ -x $bin ]] || fail "$bin was not installed"
dpkg-query -S "$bin" | grep -qx "quedra-desktop: $bin" || fail "dpkg does not list $bin"

echo "== the installed copy under WebDriver"
QUEDRA_BIN=$bin QUEDRA_BUILD_DIR=$build node --test --test-concurrency=1 "$src/tests/install/installed.test.mjs"

echo "== started through its desktop entry"
home=$work/home
mkdir -p "$home/.config"
HOME=$home gio launch "$entry"
window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Quedra$' | head -n1) \
  || fail "no window \"Quedra\" within 30 s"
app_pid=$(xdotool getwindowpid "$window")
[[ $(readlink "/proc/$app_pid/exe") == "$bin" ]] || fail "the window is not $bin's"
# Docks group the window under the entry by its WM class.
xdotool search --class "^$app_id\$" | grep -qx "$window" || fail "WM_CLASS: $(xprop -id "$window" WM_CLASS)"
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry")
xprop -id "$window" WM_CLASS | grep -q "\"$wmclass\"" || fail "WM_CLASS is not $wmclass"
kill "$app_pid"
for _ in $(seq 50); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
app_pid=

echo "== remove"
dpkg -r quedra-desktop
left=()
while read -r f; do
  [[ -e $f ]] && left+=("$f")
done <<<"$files"
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
# dpkg keeps only the maintainer scripts until a purge.
[[ $(status) == config-files ]] || fail "after dpkg -r the package is $(status)"
dpkg --purge quedra-desktop >/dev/null
[[ -z $(status) || $(status) == not-installed ]] || fail "after the purge the package is $(status)"
echo "PASS"
