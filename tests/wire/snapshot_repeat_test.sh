#!/usr/bin/env bash
# Two wire snapshots of one build, on a handful of worlds (the three transports, two drives,
# a re-plug, the secure volume, faults that leave the ASPI layer waiting), compare identical:
# what the snapshot normalises is all that varies from run to run. The snapshot must hold the
# run's real bytes, so a snapshot that stored nothing could not pass.
# Usage: snapshot_repeat_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export WIRE_ONLY='^(examples/(demo|two_drives|secure_volume|windows_me_aspi|windows_98_driver)/|tests/win32/replug/|faults/(me|98)/preformat-no-answer/|faults/me/late-completion/)'
for side in a b; do
  "$src/scripts/wire-snapshot.sh" "$build" "$scratch/$side" >/dev/null || fail "snapshot $side failed"
done

runs=$(find "$scratch/a/runs" -name status | wc -l)
[ "$runs" -ge 30 ] || fail "only $runs runs recorded"
out=$("$src/scripts/wire-compare.sh" "$scratch/a" "$scratch/b")
status=$?
[ "$status" -eq 0 ] || fail "compare exit status $status"
[ "$(tail -n 1 <<<"$out")" = "$runs runs identical, 0 differ" ] || fail "compare says: $out"

demo=$scratch/a/runs/examples/demo/yes
grep -qx -- "--yes" "$demo/argv" || fail "argv: $(cat "$demo/argv")"
grep -qx "<scratch>/world/demo.json" "$demo/argv" || fail "argv: $(cat "$demo/argv")"
[ "$(cat "$demo/status")" = 0 ] || fail "demo status: $(cat "$demo/status")"
[ "$(tail -n 2 "$demo/stdout" | head -n 1)" = "Information: Formatting has completed successfully." ] ||
  fail "demo stdout: $(cat "$demo/stdout")"
# The result ends with the log's place, its wall-clock time normalised away.
[ "$(tail -n 1 "$demo/stdout")" = "Log: <scratch>/world/AB0123456789-<utc>.log" ] ||
  fail "demo stdout: $(cat "$demo/stdout")"
grep -q '"command": "PREFORMAT", "cdb": "06 35 07 4b 44 52 58 50 46 00 00 00"' "$demo/log.jsonl" ||
  fail "demo log has no signed PREFORMAT"
grep -q '^demo.img: 512000000 bytes, sha256 [0-9a-f]\{64\}$' "$demo/images" ||
  fail "demo images: $(cat "$demo/images")"
me=$scratch/a/runs/examples/windows_me_aspi/yes/log.jsonl
grep -q '"path": "aspi"' "$me" || fail "the ASPI run's log has no ASPI line"

[ "$failed" -eq 0 ] && echo "two snapshots of $runs runs identical"
exit "$failed"
