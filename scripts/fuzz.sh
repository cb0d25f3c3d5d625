#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for SECONDS (default 30):
# first the kept crash inputs of fuzz/regressions/<target>/, then the fuzzer on a copy of
# fuzz/corpus/<target>/. Nothing new is written into the repository: corpora, logs and crash
# inputs go to build-fuzz/runs/<target>/. Installs what is missing first (Debian, as root).
# FUZZ_SEED=N makes each run follow one fixed path (CI uses it, so a run there differs from
# the last only in how far it gets); without it every run explores afresh.
# Usage: [FUZZ_SEED=N] scripts/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true

packages=(cmake ninja-build clang libclang-rt-14-dev nlohmann-json3-dev)
scripts/install-packages.sh fuzz "${packages[@]}"

build=build-fuzz
seed=()
if [ -n "${FUZZ_SEED:-}" ]; then seed=(-seed="$FUZZ_SEED"); fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DLLF_FUZZ=ON -DLLF_BUILD_TESTS=OFF -DLLF_BUILD_BENCH=OFF "${launcher[@]}" >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

passed=0
failed=0
for t in "${targets[@]}"; do
  exe="$build/fuzz/fuzz_$t"
  runs="$build/runs/$t"
  rm -rf "$runs"
  mkdir -p "$runs/corpus" "$runs/crashes"
  if [ -d "fuzz/corpus/$t" ]; then cp -r "fuzz/corpus/$t/." "$runs/corpus/"; fi
  ok=1
  # Inputs that once crashed a target must stay harmless.
  if [ -d "fuzz/regressions/$t" ] && [ -n "$(ls -A "fuzz/regressions/$t")" ]; then
    if ! "$exe" "fuzz/regressions/$t"/* >"$runs/regressions.log" 2>&1; then
      echo "fuzz: $t: a kept crash input fails again, see $runs/regressions.log" >&2
      ok=0
    fi
  fi
  if [ $ok -eq 1 ]; then
    if "$exe" "$runs/corpus" -max_total_time="$seconds" "${seed[@]}" -timeout=25 -rss_limit_mb=2048 \
        -artifact_prefix="$runs/crashes/" -print_final_stats=1 >"$runs/fuzz.log" 2>&1; then
      execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$runs/fuzz.log")
      echo "fuzz: $t: nothing found in ${execs:-?} runs"
    else
      echo "fuzz: $t: FOUND a fault, input in $runs/crashes/, log $runs/fuzz.log" >&2
      ok=0
    fi
  fi
  if [ $ok -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
