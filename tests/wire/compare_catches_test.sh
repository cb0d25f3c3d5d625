#!/usr/bin/env bash
# The wire comparison finds one changed command byte: a snapshot of one emulated run and one
# Linux run compares identical to its copy, and differs, naming the run and the line, once one
# byte of one CDB is changed in the copy: in the emulated run's command log, or in what the
# Linux run sent.
# Usage: compare_catches_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset WIRE_LINUX  # the Linux record is part of what is tested

linux=linux/Linux/LinuxFormatRefused/StopsBeforeTheFirstChangeAndSaysWhy/BusyMount
WIRE_ONLY="^(examples/demo/yes|$linux)\$" "$src/scripts/wire-snapshot.sh" "$build" "$scratch/old" \
  >/dev/null || fail "snapshot failed"
cp -r "$scratch/old" "$scratch/new"
out=$("$src/scripts/wire-compare.sh" "$scratch/old" "$scratch/new")
status=$?
[ "$status" -eq 0 ] || fail "a copy compares with exit status $status"
[ "$(tail -n 1 <<<"$out")" = "2 runs identical, 0 differ" ] || fail "a copy compares as: $out"

# The copy, changed in one byte, must differ in one run: the file named (NAME), the changed
# line shown (a grep pattern).
expect_caught() {
  local what=$1 name=$2 line=$3 out status
  out=$("$src/scripts/wire-compare.sh" "$scratch/old" "$scratch/new")
  status=$?
  [ "$status" -eq 1 ] || fail "compare exit status $status with a changed $what byte"
  [ "$(tail -n 1 <<<"$out")" = "1 runs identical, 1 differ" ] || fail "compare says: $out"
  grep -qx "== $name" <<<"$out" || fail "the $what run is not named: $out"
  grep -q "$line" <<<"$out" || fail "the changed $what line is not shown: $out"
}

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
expect_caught emulated "examples/demo/yes: log.jsonl" \
  '^+.*"command": "PREFORMAT", "cdb": "06 35 07 4b 44 52 58 50 46 00 00 01"'

# On a fresh copy, the last byte of the first READ_INFO the Linux run sent, 00 -> 01.
rm -rf "$scratch/new"
cp -r "$scratch/old" "$scratch/new"
python3 - "$scratch/new/runs/$linux/sent" <<'PY'
import sys
path = sys.argv[1]
lines = open(path).read().splitlines(keepends=True)
n = next(i for i, line in enumerate(lines) if " cdb 06 05 " in line)
cdb, rest = lines[n].split(" length ", 1)
lines[n] = cdb[:-2] + "%02x" % (int(cdb[-2:], 16) ^ 1) + " length " + rest
open(path, "w").writelines(lines)
PY
cmp -s "$scratch/old/runs/$linux/sent" "$scratch/new/runs/$linux/sent" && fail "no byte was changed"
expect_caught Linux "$linux: sent" \
  '^+sg_io <scratch>/dev/sg2 cdb 06 05 00 00 00 00 00 00 80 00 00 01 length 528'

[ "$failed" -eq 0 ] && echo "one changed command byte found"
exit "$failed"
