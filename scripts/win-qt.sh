#!/usr/bin/env bash
# Builds Qt (qtbase: Core, Gui, Widgets, Network, the Windows platform plugin and style; from
# qtimageformats the WebP plug-in with its bundled libwebp) for 64-bit Windows with mingw-w64 from
# Debian's own source packages, statically, with the host's Qt tools of the same version. Built
# once per machine: the result is kept outside the clone, in a folder named by the source's
# version and this script's options, and later runs reuse it.
# Usage: scripts/win-qt.sh            builds (about 20 minutes on two cores) or finds the cache
#        scripts/win-qt.sh --where    prints the cache folder, built or not
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# What the build is made of; a change here makes a new cache folder.
options=(
  -DBUILD_SHARED_LIBS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_sql=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF
  -DFEATURE_testlib=OFF -DFEATURE_concurrent=OFF
  # No touch input over the network. (Direct2D stays: without it Qt's Windows plugin does not link.)
  -DFEATURE_tuiotouch=OFF
  # Debian's source leaves out src/3rdparty/iaccessible2 and wintab.
  -DFEATURE_accessibility=OFF -DFEATURE_tabletevent=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_freetype=OFF
  -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF
  -DFEATURE_system_doubleconversion=OFF
)
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null || true)
if [[ -z $host_version ]]; then
  bash scripts/deps.sh run
  host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
fi
key=$(printf '%s\n' "$host_version" "${options[@]}" "${imageformats_options[@]}" "$(cat cmake/mingw-w64.cmake cmake/mingw-w64-qt.cmake)" | sha256sum | cut -c1-12)
cache=${ORVANE_WIN_QT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane/win-qt}/qtbase-${host_version//[^A-Za-z0-9.+~-]/_}-$key
if [[ ${1:-} == --where ]]; then
  echo "$cache"
  exit 0
fi
if [[ -f $cache/stamp ]]; then
  echo "win-qt: $cache is built"
  exit 0
fi

command -v x86_64-w64-mingw32-g++-posix >/dev/null || bash scripts/deps.sh test
work=$cache.work
rm -rf "$work" "$cache"
mkdir -p "$work"
start=$(date +%s)
source "$root/scripts/debian-source.sh"
fetch_debian_source qt6-base "$work" || { echo "win-qt: could not fetch the source" >&2; exit 1; }
tar -xf "$work"/qt6-base_*.orig.tar.* -C "$work"
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qtbase-*' | head -n1)
[[ -n $src ]] || { echo "win-qt: no qtbase folder in the source" >&2; exit 1; }

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-qt.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  "${options[@]}" > "$work/configure.log" 2>&1 || { tail -30 "$work/configure.log" >&2; exit 1; }
configured=$(date +%s)
cmake --build "$work/build" > "$work/build.log" 2>&1 || { tail -30 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" > "$work/install.log" 2>&1 || { tail -30 "$work/install.log" >&2; exit 1; }

fetch_debian_source qt6-imageformats "$work/if" || { echo "win-qt: could not fetch qt6-imageformats' source" >&2; exit 1; }
tar -xf "$work"/if/qt6-imageformats_*.orig.tar.* -C "$work/if"
if_src=$(find "$work/if" -mindepth 1 -maxdepth 1 -type d -name 'qtimageformats-*' | head -n1)
[[ -n $if_src ]] || { echo "win-qt: no qtimageformats folder in the source" >&2; exit 1; }
cmake -S "$if_src" -B "$work/build-if" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-qt.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$cache" -DCMAKE_PREFIX_PATH="$cache" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
  "${imageformats_options[@]}" > "$work/configure-if.log" 2>&1 || { tail -30 "$work/configure-if.log" >&2; exit 1; }
cmake --build "$work/build-if" > "$work/build-if.log" 2>&1 || { tail -30 "$work/build-if.log" >&2; exit 1; }
cmake --install "$work/build-if" > "$work/install-if.log" 2>&1 || { tail -30 "$work/install-if.log" >&2; exit 1; }
done_at=$(date +%s)
rm -rf "$work"
# Builds with other options or sources are not used again.
find "$(dirname "$cache")" -mindepth 1 -maxdepth 1 -name 'qtbase-*' ! -path "$cache" -exec rm -rf {} +
size=$(du -sh "$cache" | cut -f1)
printf 'configure %d s, build and install %d s, %s\n' $((configured - start)) $((done_at - configured)) "$size" > "$cache/stamp"
echo "win-qt: built $cache: $(cat "$cache/stamp")"
