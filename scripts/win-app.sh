#!/usr/bin/env bash
# Cross-builds the whole program for Windows (orvane.exe, warnings as errors) against the Qt that
# scripts/win-qt.sh built, with PortAudio from scripts/win-portaudio.sh and without libyuv (its
# frames go to ffmpeg as BGRA), and lays out the folder a Windows user unpacks and runs, and its
# zip: the program (Qt's platform plugin linked in), Qt's Korean translations, and a note that
# ffmpeg.exe goes beside it or on PATH.
# Usage: scripts/win-app.sh [OUTDIR]   (default build/win-app; exit 3 when there is no such Qt)
set -euo pipefail
cd "$(dirname "$0")/.."
qt=$(bash scripts/win-qt.sh --where)
if [[ ! -f $qt/stamp ]]; then
  echo "win-app: no Qt for Windows in $qt: bash scripts/win-qt.sh builds it (about half an hour)"
  exit 3
fi
out=$(realpath -m "${1:-build/win-app}")
bash scripts/win-portaudio.sh build/win/portaudio >/dev/null
cmake -S . -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-qt.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DORVANE_WERROR=ON -DORVANE_WIN_PORTAUDIO="$PWD/build/win/portaudio" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$out.configure.log" 2>&1 ||
  { tail -30 "$out.configure.log" >&2; exit 1; }
cmake --build "$out" --target orvane

# The folder as a user unpacks it.
dist=$out/Orvane
rm -rf "$dist" "$out/Orvane.zip"
mkdir -p "$dist/translations"
cp "$out/src/orvane/orvane.exe" "$dist/"
translations=$(qtpaths6 --query QT_INSTALL_TRANSLATIONS 2>/dev/null || echo /usr/share/qt6/translations)
cp "$translations"/qtbase_ko.qm "$dist/translations/"
cat > "$dist/ffmpeg.txt" <<'TXT'
Orvane 은 녹화를 ffmpeg 로 만든다. ffmpeg.exe 를 orvane.exe 옆에 두거나 PATH 에 있는 폴더에 두면 된다.
Orvane encodes with ffmpeg: put ffmpeg.exe beside orvane.exe or in a folder on PATH.
TXT
(cd "$out" && cmake -E tar cf Orvane.zip --format=zip Orvane)
echo "$out/Orvane.zip"
