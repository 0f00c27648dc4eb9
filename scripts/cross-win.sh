#!/usr/bin/env bash
# Compiles every Qt-free Windows source with mingw-w64, warnings as errors, and links the small
# Windows test programs that the tests run under wine.
# Usage: scripts/cross-win.sh [OUTDIR]   (programs go to OUTDIR, default build/win)
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-build/win}
mkdir -p "$out/obj"
cxx=(x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -O2 -DUNICODE -D_UNICODE -Isrc)

for f in src/orvane/*_win.cpp; do
  # The Qt ones are built with the whole program (scripts/win-app.sh).
  grep -q '^#include <Q' "$f" && continue
  echo "mingw: $f"
  "${cxx[@]}" -c "$f" -o "$out/obj/$(basename "$f" .cpp).o"
done

# Each test program with the Windows units it exercises.
echo "mingw: tests/win/capture_probe.cpp"
"${cxx[@]}" -static tests/win/capture_probe.cpp "$out/obj/screencap_win.o" "$out/obj/cursor_win.o" "$out/obj/clock_win.o" \
  -x c++ src/orvane/screen.cpp -x c++ src/orvane/windowcap_none.cpp -x c++ src/orvane/clock.cpp -x none \
  -o "$out/capture_probe.exe" -luser32 -lgdi32
echo "mingw: tests/win/window_probe.cpp"
"${cxx[@]}" -static tests/win/window_probe.cpp "$out/obj/win32util_win.o" "$out/obj/fsutil_win.o" \
  -x c++ src/orvane/win32util.cpp -x c++ src/orvane/fsutil.cpp -x c++ src/orvane/naming.cpp -x c++ src/orvane/clock.cpp -x none "$out/obj/clock_win.o" -o "$out/window_probe.exe" -luser32 -lgdi32 -ldwmapi
echo "mingw: tests/win/hotkey_probe.cpp"
"${cxx[@]}" -static tests/win/hotkey_probe.cpp "$out/obj/globalkeys_win.o" "$out/obj/win32util_win.o" "$out/obj/fsutil_win.o" \
  "$out/obj/clock_win.o" -x c++ src/orvane/globalkeys.cpp -x c++ src/orvane/win32util.cpp -x c++ src/orvane/naming.cpp \
  -x c++ src/orvane/fsutil.cpp -x c++ src/orvane/clock.cpp -x none -o "$out/hotkey_probe.exe" -luser32 -lgdi32 -ldwmapi
# Stands in for ffmpeg.exe under wine; in a folder of its own, which the test puts on wine's PATH.
echo "mingw: tests/win/encoder_standin.cpp"
mkdir -p "$out/standin"
"${cxx[@]}" -static -municode tests/win/encoder_standin.cpp -o "$out/standin/ffmpeg.exe"
echo "mingw: tests/win/loopback_probe.cpp"
"${cxx[@]}" -static tests/win/loopback_probe.cpp -o "$out/loopback_probe.exe" -lole32 -luuid -lksuser
