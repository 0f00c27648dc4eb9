#!/usr/bin/env bash
# Builds PortAudio for Windows from Debian's own source package with mingw-w64: a static library
# with the MME and WASAPI host APIs. PortAudio 19.6's build leaves WASAPI out under MinGW; our
# patch builds it against mingw-w64's own headers. Done once: the result stays in OUTDIR and
# later runs reuse it.
# Usage: scripts/win-portaudio.sh [OUTDIR]   (default build/win/portaudio)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
patch_file=$root/scripts/portaudio-mingw-wasapi.patch
out=$(realpath -m "${1:-build/win/portaudio}")

if [[ -f $out/lib/libportaudio_static.a && -f $out/include/portaudio.h && $out/stamp -nt $patch_file ]]; then
  echo "win-portaudio: $out is up to date"
  exit 0
fi

work=$out/work
rm -rf "$work" "$out/lib" "$out/include"
mkdir -p "$work" "$out/lib" "$out/include"

source "$root/scripts/debian-source.sh"
fetch_debian_source portaudio19 "$work" || { echo "win-portaudio: could not fetch the source" >&2; exit 1; }
tar -xzf "$work"/portaudio19_*.orig.tar.gz -C "$work"
(cd "$work/portaudio" && patch -p1 --quiet < "$patch_file")

cmake -S "$work/portaudio" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DPA_USE_WASAPI=ON -DPA_USE_WMME=ON -DPA_USE_DS=OFF -DPA_USE_WDMKS=OFF \
  -DPA_USE_ASIO=OFF -DPA_USE_WDMKS_DEVICE_INFO=OFF > "$work/configure.log"
cmake --build "$work/build" --target portaudio_static > "$work/build.log"
cp "$work/build/libportaudio_static.a" "$out/lib/"
cp "$work/portaudio/include/"*.h "$out/include/"
rm -rf "$work"
touch "$out/stamp"
echo "win-portaudio: built $out"
