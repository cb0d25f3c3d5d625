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
          binutils time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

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
