#!/usr/bin/env bash
# Installs what Orvane needs, builds it and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh run
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DORVANE_WERROR=OFF
cmake --build build-release --target orvane
exec build-release/src/orvane/orvane
