#!/usr/bin/env bash
# The wire comparison finds one changed command byte: a snapshot of one run compares
# identical to its copy, and differs, naming the run and the log line, once one byte of one
# CDB in the copy's command log is changed.
# Usage: compare_catches_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

WIRE_ONLY='^examples/demo/yes$' "$src/scripts/wire-snapshot.sh" "$build" "$scratch/old" >/dev/null ||
  fail "snapshot failed"
cp -r "$scratch/old" "$scratch/new"
out=$("$src/scripts/wire-compare.sh" "$scratch/old" "$scratch/new")
status=$?
[ "$status" -eq 0 ] || fail "a copy compares with exit status $status"
[ "$(tail -n 1 <<<"$out")" = "1 runs identical, 0 differ" ] || fail "a copy compares as: $out"

# The last byte of the PREFORMAT's CDB, 00 -> 01.
log=$scratch/new/runs/examples/demo/yes/log.jsonl
python3 - "$log" <<'PY'
import json, sys
path = sys.argv[1]
lines = open(path).read().splitlines(keepends=True)
n = next(i for i, line in enumerate(lines) if json.loads(line).get("command") == "PREFORMAT")
cdb = json.loads(lines[n])["cdb"]
changed = cdb[:-2] + "%02x" % (int(cdb[-2:], 16) ^ 1)
lines[n] = lines[n].replace('"cdb": "%s"' % cdb, '"cdb": "%s"' % changed, 1)
assert lines[n] != open(path).read().splitlines(keepends=True)[n]
open(path, "w").writelines(lines)
PY
out=$("$src/scripts/wire-compare.sh" "$scratch/old" "$scratch/new")
status=$?
[ "$status" -eq 1 ] || fail "compare exit status $status with a changed byte"
[ "$(tail -n 1 <<<"$out")" = "0 runs identical, 1 differ" ] || fail "compare says: $out"
grep -qx "== examples/demo/yes: log.jsonl" <<<"$out" || fail "the run is not named: $out"
grep -q '^+.*"command": "PREFORMAT", "cdb": "06 35 07 4b 44 52 58 50 46 00 00 01"' <<<"$out" ||
  fail "the changed line is not shown: $out"

[ "$failed" -eq 0 ] && echo "one changed command byte found"
exit "$failed"
