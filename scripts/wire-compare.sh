#!/usr/bin/env bash
# Compares two snapshots taken by scripts/wire-snapshot.sh, run by run, the Linux record's runs
# like the emulated ones: every differing run is named with a short unified diff of each file
# that differs (the first WIRE_SHOW_RUNS=20 runs in full, the rest by name), then "N runs
# identical, N differ"; exit status 1 when any differ.
#   scripts/wire-compare.sh OLD_DIR NEW_DIR
# WIRE_DIFF_LINES=N caps each file's diff (40 lines).
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OLD_DIR NEW_DIR" >&2
  exit 2
fi
old=$1/runs
new=$2/runs
for d in "$old" "$new"; do
  if [ ! -d "$d" ]; then
    echo "wire-compare: $d: no snapshot there" >&2
    exit 2
  fi
done
cap=${WIRE_DIFF_LINES:-40}
show=${WIRE_SHOW_RUNS:-20}

# A run is a folder holding a status file; one that only one side has differs.
runs() { (cd "$1" && find . -name status -printf '%h\n' | sed 's|^\./||'); }
declare -A is_run=()
mapfile -t all < <({ runs "$old"; runs "$new"; } | sort -u)
for run in "${all[@]}"; do is_run[$run]=1; done

# The files that differ within runs both sides have, from one recursive comparison.
declare -A changed=()
while IFS= read -r line; do
  case $line in
    "Files $old/"*" differ")
      path=${line#"Files $old/"}
      path=${path%% and *}
      changed[${path%/*}]+=" ${path##*/}"
      ;;
    "Only in $old/"* | "Only in $new/"*)
      dir=${line#Only in "$old"/}
      dir=${dir#Only in "$new"/}
      dir=${dir%%: *}
      [ -n "${is_run[$dir]:-}" ] && changed[$dir]+=" ${line##*: }"
      ;;
  esac
done < <(diff -rq "$old" "$new" || true)

same=0
differ=0
for run in "${all[@]}"; do
  if [ -d "$old/$run" ] && [ -d "$new/$run" ] && [ -z "${changed[$run]:-}" ]; then
    same=$((same + 1))
    continue
  fi
  differ=$((differ + 1))
  if [ ! -d "$old/$run" ] || [ ! -d "$new/$run" ]; then
    echo "== $run: only in $([ -d "$old/$run" ] && echo "$1" || echo "$2")"
    continue
  fi
  echo "== $run:${changed[$run]}"
  [ "$differ" -le "$show" ] || continue
  for f in ${changed[$run]}; do
    text=$(diff -u -N --label "old/$run/$f" --label "new/$run/$f" \
           "$old/$run/$f" "$new/$run/$f" || true)
    lines=$(wc -l <<<"$text")
    head -n "$cap" <<<"$text"
    [ "$lines" -le "$cap" ] || echo "... ($((lines - cap)) more lines)"
  done
done

echo "$same runs identical, $differ differ"
[ "$differ" -eq 0 ]
