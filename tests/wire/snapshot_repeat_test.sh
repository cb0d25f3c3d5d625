#!/usr/bin/env bash
# Two wire snapshots of one build, on a handful of worlds (the three transports, two drives,
# a re-plug, the secure volume, faults that leave the ASPI layer waiting), compare identical:
# what the snapshot normalises is all that varies from run to run; so do the Linux record's
# cases (the fake Linux machine's listing and refused formats, each also traced). The snapshot
# must hold the runs' real bytes, so a snapshot that stored nothing could not pass.
# Usage: snapshot_repeat_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
src=$2
failed=0
fail() { echo "FAIL: $*"; failed=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
unset WIRE_LINUX  # the Linux record is part of what is tested

export WIRE_ONLY='^(examples/(demo|two_drives|secure_volume|windows_me_aspi|windows_98_driver)/|tests/win32/replug/|faults/(me|98)/preformat-no-answer/|faults/me/late-completion/|linux/)'
for side in a b; do
  "$src/scripts/wire-snapshot.sh" "$build" "$scratch/$side" >/dev/null || fail "snapshot $side failed"
done

runs=$(find "$scratch/a/runs" -name status | wc -l)
[ "$runs" -ge 30 ] || fail "only $runs runs recorded"
linux_runs=$(find "$scratch/a/runs/linux" -name status | wc -l)
[ "$linux_runs" -ge 4 ] || fail "only $linux_runs Linux runs recorded"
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

# The Linux record: the SG_IO commands and the opens as the program made them, the refusal on
# stderr and, among the trace lines, the node opened; the scratch folder normalised.
held=$scratch/a/runs/linux/Linux/LinuxFormatRefused/StopsBeforeTheFirstChangeAndSaysWhy/NoRightToHold
[ "$(cat "$held/status")" = 1 ] || fail "held status: $(cat "$held/status")"
grep -qx "sg_io <scratch>/dev/sg2 cdb 12 00 00 00 2c 00 00 00 00 00 00 00 length 44 direction in timeout_ms 2000" \
  "$held/sent" || fail "held sent: $(cat "$held/sent")"
grep -qx "open <scratch>/dev/sdb flags 0x[0-9a-f]* -> refused" "$held/sent" ||
  fail "the refused hold is not in: $(cat "$held/sent")"
grep -q "^llformat: <scratch>/dev/sdb cannot be held" "$held/stderr" || fail "held stderr: $(cat "$held/stderr")"
grep -qx "linux: B: opened <scratch>/dev/sg2 for <scratch>/dev/sdb" "$held/trace" ||
  fail "held trace: $(cat "$held/trace")"
grep -q '"command": "READ_INFO", "cdb": "06 05' "$held/log.jsonl" || fail "held log has no READ_INFO"
grep -q '"drives":\[{' "$scratch/a/runs/linux/LinuxFormat/ListsTheDriveForAScriptWithItsPlaceOnTheSystem/stdout" ||
  fail "the Linux listing shows no drive"

[ "$failed" -eq 0 ] && echo "two snapshots of $runs runs identical"
exit "$failed"
