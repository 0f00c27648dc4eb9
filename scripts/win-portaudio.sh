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
mkdir -p "$work/apt/lists/partial" "$out/lib" "$out/include"

# The source package from the system's own Debian archive, through a deb-src list of our own:
# the system's apt configuration is left as it is.
# The archive is the first one the system's sources name (the security archive has no source
# of its own release): deb822 files first, then one-line lists.
uri=$(cat /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list.d/*.sources 2>/dev/null |
  sed -n 's/^URIs:[[:space:]]*//p' | tr ' ' '\n' | grep -v -e '^$' -e security | head -n1 || true)
if [[ -z $uri ]]; then
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" { i = 2; if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ } if (i <= NF) print $i }' |
    grep -v security | head -n1 || true)
fi
if [[ -z $uri ]]; then
  echo "win-portaudio: this system's apt sources name no Debian archive to fetch PortAudio's source from" \
    "(looked in /etc/apt/sources.list and /etc/apt/sources.list.d)" >&2
  exit 1
fi
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb-src $uri $suite main" > "$work/apt/debian-src.list"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$work/apt" -o "Dir::State::Lists=$work/apt/lists")
apt-get "${apt_opts[@]}" -qq update
(cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only portaudio19)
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
