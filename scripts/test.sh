#!/usr/bin/env bash
# Builds and runs the whole test suite, then again under AddressSanitizer and
# UndefinedBehaviorSanitizer. Installs what is missing first (Debian, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh build
ctest --test-dir build --output-on-failure -j"$jobs"

scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DLLF_SANITIZE=ON -DLLF_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

scripts/kernel-test.sh
