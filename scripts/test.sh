#!/usr/bin/env bash
# Builds and runs the whole test suite three ways, warnings as errors in each: a Release build
# with g++ (what users get), a Debug build with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, and the test programs that start threads (the worker and window
# threads, the clock) under ThreadSanitizer; clang-tidy's checks (.clang-tidy) over the sources
# in between. Installs what is missing first (Debian, as root).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

echo "== Release, g++"
CXX=g++ scripts/setup.sh build -DLLF_WERROR=ON
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Static checks: the layout, and clang-tidy over src/ and emu/"
scripts/static-check.sh

echo "== Debug, clang, AddressSanitizer and UndefinedBehaviorSanitizer"
CXX=clang++ scripts/setup.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DLLF_SANITIZE=ON \
  -DLLF_WERROR=ON -DLLF_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== Debug, clang, ThreadSanitizer: the test programs that start threads"
CXX=clang++ TARGETS=threaded_tests scripts/setup.sh build-tsan -DCMAKE_BUILD_TYPE=Debug \
  -DLLF_TSAN=ON -DLLF_WERROR=ON -DLLF_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build-tsan --output-on-failure -j"$jobs" -L threads

echo "== Fuzzing: every target for a short while"
FUZZ_SEED=1 scripts/fuzz.sh 10

echo "== The Debian package: built, checked by lintian, installed, used and purged"
scripts/package.sh
scripts/package-test.sh

echo "== Windows program, cross-built, under Wine"
scripts/build-windows.sh
scripts/windows-test.sh
echo "== The Windows installer, under Wine: installed, used and uninstalled"
scripts/package-windows.sh
scripts/installer-test.sh

echo "== A whole format through a real Linux kernel in a QEMU guest"
scripts/kernel-test.sh
