#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64: build-win/llformat.exe (x86_64, GUI
# subsystem, static run-time) with the unit tests that run under Wine, and a 32-bit build
# (build-win32/) that is compiled only. Usage: scripts/build-windows.sh [--no-i686]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-windows.sh

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

cmake -S . -B build-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DLLF_BUILD_BENCH=OFF -DLLF_WERROR=ON \
  "${launcher[@]}" >/dev/null
cmake --build build-win -j"$(nproc)"

if [ "${1:-}" != "--no-i686" ]; then
  cmake -S . -B build-win32 -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-i686.cmake -DLLF_BUILD_BENCH=OFF -DLLF_WERROR=ON \
    -DLLF_BUILD_TESTS=OFF "${launcher[@]}" >/dev/null
  cmake --build build-win32 -j"$(nproc)" --target llformat
fi
