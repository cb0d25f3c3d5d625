#!/usr/bin/env bash
# Checks that every C++ file has the layout of .clang-format, then runs clang-tidy with the
# checks of .clang-tidy over every source of src/ and emu/ that the
# Linux build compiles, in parallel, and fails on any finding (a header's finding counts once,
# in the header).
# Installs what is missing first (Debian, as root).
# Usage: scripts/static-check.sh [BUILD_DIR]   (default build-tidy: configured, never built)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

packages=(cmake ninja-build clang clang-format clang-tidy jq nlohmann-json3-dev)
scripts/install-packages.sh static-check "${packages[@]}"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The layout first: it needs no build, and a file off the layout is named with its first line.
if ! git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror 2>"$out/layout"; then
  echo "static-check: not in the layout of .clang-format (run clang-format -i on them):" >&2
  grep -E ': (warning|error): ' "$out/layout" | cut -d: -f1-2 | sort -u >&2
  exit 1
fi

build=${1:-build-tidy}
# clang's own flags, so clang-tidy parses each file as the compiler it is built on would.
CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DLLF_BUILD_TESTS=OFF \
  -DLLF_BUILD_BENCH=OFF >/dev/null

jq -r '.[].file' "$build/compile_commands.json" | grep -E "^$root/(src|emu)/" | sort >"$out/files"
# One log per file, so parallel runs do not interleave their lines.
# The configuration is named, not looked up: the headers are reached through links in the build
# tree, where a search from the header would not find it.
# shellcheck disable=SC2016 # the inner shell expands them
xargs -P "$(nproc)" -I{} sh -c 'clang-tidy -p "$1" --config-file=.clang-tidy --quiet "$2" \
  >"$3/$(echo "$2" | tr / _).log" 2>&1 || echo "$2" >>"$3/failed"' sh "$build" {} "$out" \
  <"$out/files"

# Findings by the file they are in: include roots are links into the tree, so resolve them.
# Only the first line of each finding is kept; the notes under it stay in the logs.
cat "$out"/*.log | { grep -E '^[^ ].*:[0-9]+:[0-9]+: (warning|error): ' || true; } |
  while IFS= read -r line; do
    file=${line%%:*}
    real=$(realpath -q "$file" || echo "$file")
    echo "${real#"$root/"}${line#"$file"}"
  done | sort -u >"$out/findings"
# A finding without a place (reported by clang-tidy about the translation unit) counts too.
cat "$out"/*.log | grep -E '^(warning|error): ' | sort -u >>"$out/findings" || true

checked=$(wc -l <"$out/files")
if [ -s "$out/failed" ] && [ ! -s "$out/findings" ]; then
  echo "static-check: clang-tidy could not check:" >&2
  cat "$out/failed" >&2
  exit 1
fi
if [ -s "$out/findings" ]; then
  echo "static-check: $(wc -l <"$out/findings") findings in $checked files:" >&2
  cat "$out/findings" >&2
  exit 1
fi
echo "static-check: $checked files clean"
