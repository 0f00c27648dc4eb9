#!/usr/bin/env bash
# Installs the Debian packages Orvane builds, runs and tests with.
# Usage: scripts/deps.sh [run|package|test|bench]   (package adds what builds and checks the
# Debian package, test that and the servers and tools the tests use, bench those and what
# bench/compare needs)
set -euo pipefail

what=${1:-run}

run_pkgs=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-image-formats-plugins qt6-wayland libgl-dev
  portaudio19-dev libpulse-dev libasound2-dev libjack-jackd2-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-damage0-dev libxcb-composite0-dev libxcb-keysyms1-dev
  libxcb-ewmh-dev libxcb-icccm4-dev
  libpipewire-0.3-dev libsystemd-dev libwayland-dev libwayland-bin wayland-protocols
  nlohmann-json3-dev libyuv-dev ffmpeg fonts-noto-cjk fonts-noto-color-emoji fonts-dejavu-core fonts-symbola
  qt6-translations-l10n
)
test_pkgs=(
  libgtest-dev googletest libtsan2
  xvfb xauth x11-xserver-utils x11-utils xdotool openbox trayer picom dbus
  pulseaudio pulseaudio-utils libasound2-plugins sox libsox-fmt-pulse
  mingw-w64 nasm nsis wine wine64 patch xz-utils
  clang libclang-rt-14-dev
)

package_pkgs=(dpkg-dev file desktop-file-utils appstream)

bench_pkgs=(python3 linux-perf)

pkgs=("${run_pkgs[@]}")
case "$what" in
  run) ;;
  package) pkgs+=("${package_pkgs[@]}") ;;
  test) pkgs+=("${package_pkgs[@]}" "${test_pkgs[@]}") ;;
  bench) pkgs+=("${package_pkgs[@]}" "${test_pkgs[@]}" "${bench_pkgs[@]}") ;;
  *) echo "usage: scripts/deps.sh [run|package|test|bench]" >&2; exit 2 ;;
esac

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
