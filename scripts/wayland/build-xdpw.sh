#!/usr/bin/env bash
# Debian 12's xdg-desktop-portal-wlr 0.7.0 refuses to cast from a compositor without DMA-BUF
# (sway on the pixman renderer, no GPU): rebuilt from Debian's source with a one-line fix that
# falls back to shared-memory buffers.
# Usage: build-xdpw.sh OUTDIR   -> OUTDIR/xdg-desktop-portal-wlr
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
OUT=${1:?usage: build-xdpw.sh OUTDIR}
[ -x "$OUT/xdg-desktop-portal-wlr" ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends meson ninja-build \
  libwayland-dev wayland-protocols libinih-dev libsystemd-dev libgbm-dev libdrm-dev \
  libpipewire-0.3-dev dpkg-dev patch xz-utils >/dev/null
W=$(mktemp -d)
trap 'rm -rf "$W"' EXIT
mkdir -p "$W/lists/partial" "$W/parts"
# The system's own archive, as a deb-src list of our own.
uri=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
[ -n "$uri" ] || uri=$(awk '$1=="deb"{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$uri" ] || { echo "no Debian archive in the apt sources" >&2; exit 1; }
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb-src $uri $suite main" > "$W/parts/src.list"
O=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$W/parts" -o Dir::State::Lists="$W/lists")
apt-get "${O[@]}" update -qq
(cd "$W" && apt-get "${O[@]}" -qq source --download-only xdg-desktop-portal-wlr=0.7.0-1 >/dev/null)
tar -C "$W" -xf "$W"/xdg-desktop-portal-wlr_0.7.0.orig.tar.xz
(cd "$W/xdg-desktop-portal-wlr-0.7.0" && patch -p1 -s < "$HERE/xdpw-shm-only.patch")
meson setup "$W/build" "$W/xdg-desktop-portal-wlr-0.7.0" -Dman-pages=disabled -Dsystemd=disabled \
  -Dsd-bus-provider=libsystemd --buildtype=release >/dev/null
ninja -C "$W/build" >/dev/null
mkdir -p "$OUT" && cp "$W/build/xdg-desktop-portal-wlr" "$OUT/"
