#!/usr/bin/env bash
# Cross-builds the whole program for Windows (orvane.exe, warnings as errors) against the Qt that
# scripts/win-qt.sh built, with PortAudio from scripts/win-portaudio.sh and without libyuv (its
# frames go to ffmpeg as BGRA), and lays out the folder a Windows user unpacks and runs, and its
# zip: the program (Qt's platform and image plug-ins linked in), Qt's Korean translations, and the
# ffmpeg.exe that scripts/win-ffmpeg.sh built, with its licences and sources; then the installer
# of that folder (scripts/win-installer.sh).
# Usage: scripts/win-app.sh [OUTDIR]   (default build/win-app; builds Qt and ffmpeg.exe first
#        where this machine has none: about 38 and 7 core-minutes)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/win-qt.sh
qt=$(bash scripts/win-qt.sh --where)
bash scripts/win-ffmpeg.sh
ffmpeg=$(bash scripts/win-ffmpeg.sh --where)
out=$(realpath -m "${1:-build/win-app}")
bash scripts/win-portaudio.sh build/win/portaudio >/dev/null
# A build made against another Qt starts over: CMake keeps the Qt it found first.
if [[ -f $out/CMakeCache.txt ]] && ! grep -qxF "Qt6_DIR:PATH=$qt/lib/cmake/Qt6" "$out/CMakeCache.txt"; then
  rm -rf "$out/CMakeCache.txt" "$out/CMakeFiles"
fi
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
cp "$ffmpeg/ffmpeg.exe" "$dist/"
cp -r "$ffmpeg/licence" "$dist/ffmpeg-licence"
# The licences of what orvane.exe links in, as Debian states them for the same sources.
mkdir -p "$dist/licence"
cp /usr/share/doc/libqt6core6/copyright "$dist/licence/qt6-base-copyright"
cp /usr/share/doc/qt6-image-formats-plugins/copyright "$dist/licence/qt6-imageformats-copyright"
cp /usr/share/doc/libportaudio2/copyright "$dist/licence/portaudio-copyright"
cp /usr/share/common-licenses/LGPL-3 /usr/share/common-licenses/GPL-3 "$dist/licence/"
(cd "$out" && cmake -E tar cf Orvane.zip --format=zip Orvane)
# The installer beside the zip.
bash scripts/win-installer.sh "$dist" "$out/Orvane-setup.exe" >/dev/null
echo "$out/Orvane.zip"
