#!/usr/bin/env bash
# Builds the Debian package of Orvane: the program, its menu entry, icon and metainfo, with the
# dependencies of what it links, plus ffmpeg and the Qt plugins it loads.
# Usage: scripts/package.sh [BUILD_DIR [CMAKE_OPTION...]]   (default build-package; prints the
# package's path on the last line)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh package
dir=${1:-build-package}
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr "$@" >/dev/null
cmake --build "$dir" --target orvane orvane-desktop-files
rm -f "$dir"/orvane_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/orvane_*.deb
