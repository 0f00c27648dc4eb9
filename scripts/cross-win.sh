#!/usr/bin/env bash
# Compiles every Qt-free Windows source with mingw-w64, warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for f in src/orvane/*_win.cpp; do
  echo "mingw: $f"
  x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Werror -DUNICODE -D_UNICODE -Isrc \
    -c "$f" -o "$out/$(basename "$f" .cpp).o" || status=1
done
exit $status
