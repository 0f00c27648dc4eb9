#!/usr/bin/env bash
# Installs everything, builds Orvane with its tests, cross-compiles the Windows files, starts the
# X and sound servers the tests use, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test

# Every test runs instrumented, with AddressSanitizer and UndefinedBehaviorSanitizer; the engine's
# threaded tests also under ThreadSanitizer (the README says why these).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DORVANE_WERROR=ON \
  -DORVANE_SANITIZE=address
cmake --build build
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DORVANE_WERROR=ON \
  -DORVANE_SANITIZE=thread
cmake --build build-tsan --target ink_stress test_videowriter test_audio test_session test_controller

# What the run command builds (an optimised build warns where others do not), here with
# warnings as errors so that a break of it fails.
cmake -S . -B build-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DORVANE_WERROR=ON
cmake --build build-check --target orvane
# The Debian package from that build, as scripts/package.sh makes it for packagers.
deb=$(bash scripts/package.sh build-check -DORVANE_WERROR=ON | tail -n 1)

bash scripts/cross-win.sh build/win
# The whole engine and orvane-bench for Windows, with PortAudio built from Debian's source.
bash scripts/win-portaudio.sh build/win/portaudio
cmake -S . -B build/win-engine -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DORVANE_ENGINE_ONLY=ON -DORVANE_WERROR=ON -DORVANE_WIN_PORTAUDIO="$PWD/build/win/portaudio"
cmake --build build/win-engine
# The whole program for Windows with the ffmpeg.exe it ships: Qt and ffmpeg for Windows are built
# from Debian's sources the first time (scripts/win-qt.sh, scripts/win-ffmpeg.sh) and kept. That
# takes long on a fresh machine, so it builds beside the Linux tests, below them in priority.
nice -n 10 bash scripts/win-app.sh build/win-app > build/win-app.log 2>&1 &
win_build=$!
win_setup=build/win-app/Orvane-setup.exe

source scripts/servers.sh
trap stop_servers EXIT
start_xvfb
start_wm
start_tray
start_pulse
start_wayland

# X and sound tests must not skip under this command.
export ORVANE_REQUIRE_SERVERS=1
ctest --test-dir build --output-on-failure -j2
ctest --test-dir build-tsan --output-on-failure -j2
# The program as users build it starts and shows its window.
bash tests/app_starts.sh build-check/src/orvane/orvane
# The package unpacked into a scratch root: validated, and the program from it shows its window.
bash tests/package_check.sh "$deb"
# The Windows program whole under wine, installed by its installer and pressed through its
# windows; it prints what worked and what wine refused.
wait $win_build || { tail -n 40 build/win-app.log >&2; exit 1; }
ORVANE_WIN_SETUP="$PWD/$win_setup" build/tests/test_wine_app
# Each reader of outside files under libFuzzer for a bounded time (bench/fuzz runs longer).
bash bench/fuzz all 20
