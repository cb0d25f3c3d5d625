#!/usr/bin/env bash
# Installs what building and testing need on a fresh Debian machine (as root), then
# configures (Release, unless the cmake args say otherwise) and builds the given build tree.
#   scripts/setup.sh [BUILD_DIR] [cmake args]
# TARGETS="a b" builds only those targets; CXX picks the compiler (the system's c++, g++ on
# Debian, when unset).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libgmock-dev
          libbenchmark-dev nlohmann-json3-dev dosfstools mtools fdisk nasm qemu-system-x86
          binutils time libusbredirparser-dev pkg-config cpio kmod busybox-static jq man-db
          python3 python3-jsonschema strace)
scripts/install-packages.sh setup "${packages[@]}"

build=${1:-build}
shift || true
compiler=()
if [ -n "${CXX:-}" ]; then
  compiler=(-DCMAKE_CXX_COMPILER="$CXX")
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${compiler[@]}" "$@" >/dev/null
if [ -n "${TARGETS:-}" ]; then
  # shellcheck disable=SC2086 # a list of target names
  cmake --build "$build" -j"$(nproc)" --target ${TARGETS}
else
  cmake --build "$build" -j"$(nproc)"
fi
