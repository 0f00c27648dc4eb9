#!/usr/bin/env bash
# The Debian package as a system takes it: unpacked into a scratch root, its menu entry and
# metainfo validated, the program and icon where the entry says, ffmpeg among its dependencies,
# and the program from that root showing its window on the test X server.
# Usage: tests/package_check.sh PACKAGE.deb
set -euo pipefail
deb=$1
fail() { echo "package check: $*" >&2; exit 1; }

root=$(mktemp -d /tmp/orvane-root.XXXXXX)
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"

desktops=("$root"/usr/share/applications/*.desktop)
[ ${#desktops[@]} -eq 1 ] && [ -f "${desktops[0]}" ] || fail "not one desktop entry: ${desktops[*]}"
desktop=${desktops[0]}
desktop-file-validate "$desktop" || fail "desktop-file-validate refused $(basename "$desktop")"
appstreamcli validate --no-net "$root"/usr/share/metainfo/*.metainfo.xml || fail "appstreamcli refused the metainfo"
grep -q '^Name\[ko\]=\|^GenericName\[ko\]=' "$desktop" || fail "no Korean name"
grep -q '^Comment\[ko\]=' "$desktop" || fail "no Korean comment"
grep -qx 'Categories=AudioVideo;Recorder;' "$desktop" || fail "categories: $(grep '^Categories=' "$desktop")"

program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -x "$root/usr/bin/$program" ] || fail "Exec=$program is not in /usr/bin"
for size in 16 32 48 64 128 256; do
  png="$root/usr/share/icons/hicolor/${size}x${size}/apps/$icon.png"
  file "$png" | grep -q "PNG image data, $size x $size" || fail "Icon=$icon: no ${size}x${size} picture ($(file -b "$png" 2>&1))"
done
dpkg-deb -I "$deb" | grep '^ Depends:' | tr ',' '\n' | grep -Eq '^ *(Depends: )?ffmpeg( |$)' ||
  fail "ffmpeg is not among the dependencies: $(dpkg-deb -f "$deb" Depends)"

# Started as the menu would, with a home and runtime folder of its own.
mkdir -p "$root/home" "$root/run"
chmod 700 "$root/run"
HOME="$root/home" XDG_RUNTIME_DIR="$root/run" "$root/usr/bin/$program" >"$root/out.log" 2>&1 &
pid=$!
for _ in $(seq 150); do
  xdotool search --onlyvisible --pid "$pid" --name '^Orvane$' >/dev/null 2>&1 && { echo "package check: the window shows"; exit 0; }
  kill -0 "$pid" 2>/dev/null || fail "the program ended: $(tail -5 "$root/out.log")"
  sleep 0.2
done
fail "no window of the program after 30 s"
