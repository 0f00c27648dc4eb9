#!/usr/bin/env bash
# The Windows program under wine on the test X server: its main window comes up at its size, and
# a picture of it is kept for people to look at.
# Usage: tests/wine_app_starts.sh ORVANE.EXE SCREENSHOT.png
set -euo pipefail
exe=$1
shot=$2
fail() { echo "wine app check: $*" >&2; exit 1; }

prefix=$(mktemp -d /tmp/orvane-wine.XXXXXX)
cleanup() {
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
}
trap cleanup EXIT
# Qt's GDI font engine reads a font table that wine answers wrongly and crashes in it; its
# FreeType engine, which the Qt built for Windows carries, reads the same fonts.
WINEDEBUG=-all WINEPREFIX="$prefix" wine "$exe" -platform windows:fontengine=freetype >"$prefix/out.log" 2>&1 &
for _ in $(seq 180); do
  for w in $(xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -eq 1440 ] && [ "$HEIGHT" -eq 900 ]; then
      sleep 2  # painted
      mkdir -p "$(dirname "$shot")"
      ffmpeg -v error -y -f x11grab -video_size 1440x900 -i "$DISPLAY+$X,$Y" -frames:v 1 "$shot"
      echo "wine app check: the main window shows ($shot)"
      exit 0
    fi
  done
  grep -q "Unhandled" "$prefix/out.log" && fail "the program crashed: $(grep -v '^ALSA' "$prefix/out.log" | head -3)"
  sleep 0.5
done
fail "no main window after 90 s: $(grep -v '^ALSA' "$prefix/out.log" | tail -3)"
