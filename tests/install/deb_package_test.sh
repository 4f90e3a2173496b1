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
installed=0
# The running copies of the installed executable (also once it is deleted).
installed_pids() {
  local pid
  for pid in $(pgrep -x quedra-desktop); do
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$bin"* ]] && echo "$pid"
  done
  return 0
}
cleanup() {
  # Every copy this test started ends with it: one left running would hold
  # the test runner's output pipe open until its time limit.
  local pids
  pids=$(installed_pids)
  [[ -n $pids ]] && kill -KILL $pids 2>/dev/null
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
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsodium23 libsndfile1 libevdev2 libxtst6 \
           "libayatana-appindicator3-1 | libappindicator3-1" alsa-utils libnotify-bin; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done
recommends=$(field Recommends)
[[ $recommends == *"wtype | ydotool"* && $recommends == *wl-clipboard* ]] \
  || fail "Recommends: $recommends"
grep -q "postinst" <<<"$info" && grep -q "postrm" <<<"$info" || fail "no maintainer scripts"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}')
echo "$files"
for f in $bin $entry /usr/share/metainfo/$app_id.metainfo.xml /usr/lib/quedra-desktop/libwhisper.so.1 \
         /usr/lib/quedra-desktop/libparakeet.so.1 \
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
# The app inherits gio's standard error: a sanitizer report lands in the log.
HOME=$home gio launch "$entry" 2>"$work/launched.log"
# Polled rather than `xdotool search --sync`, which dies on an X error when a
# window goes away between its search and its query.
app_pid=
window=
for _ in $(seq 300); do
  [[ -n $app_pid ]] || app_pid=$(installed_pids | head -n1)
  if [[ -n $app_pid ]]; then
    window=$(xdotool search --onlyvisible --pid "$app_pid" --name '^Quedra$' 2>/dev/null | head -n1) || true
    [[ -n $window ]] && break
  fi
  sleep 0.1
done
[[ -n $app_pid ]] || fail "$bin did not start within 30 s"
[[ -n $window ]] || fail "no window \"Quedra\" of $bin (pid $app_pid) within 30 s"
# Docks group the window under the entry by its WM class. Asked until it
# answers: the search dies on an X error when some other window goes away
# while it looks.
classed=
for _ in $(seq 50); do
  if xdotool search --class "^$app_id\$" 2>/dev/null | grep -qx "$window"; then classed=1; break; fi
  sleep 0.1
done
[[ -n $classed ]] || fail "WM_CLASS: $(xprop -id "$window" WM_CLASS)"
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry")
xprop -id "$window" WM_CLASS | grep -q "\"$wmclass\"" || fail "WM_CLASS is not $wmclass"
kill "$app_pid"
for _ in $(seq 100); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$app_pid" 2>/dev/null && fail "the app did not end within 10 s of SIGTERM"
if grep -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$work/launched.log"; then
  fail "the app launched through its entry printed a sanitizer report"
fi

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
