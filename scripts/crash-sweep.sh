#!/usr/bin/env bash
# The crash sweep: a format is killed right after each command that changes the drive, in
# turn, and then run again with --yes, as a user would. The emulated drive keeps its state
# between the two runs (its state file), as a real controller keeps its flash. Each second run
# must end in success with the drive as a clean format leaves it: the serial number and info
# block it had before, the rest of the controller's state as after a clean format, and every
# image equal to the clean format's (sfdisk, fsck.fat -n and minfo pass, bytes equal but for
# the volume serial numbers).
#
# With SIGNAL=SIGINT the interrupted run itself must finish: exit status 130, the success
# message, the images and the drive as the plan; there is no second run.
#
#   scripts/crash-sweep.sh [CASE...]
#     cases: pt3 pt4 pt7 pt8 pt8a (pass-through, by layout; pt8a: layout 8 with the area
#            commands), aspi3, driver3; all of them when none is named
#   BUILD=DIR   the build tree with llformat and tests/llf_image_check (default build)
#   SIGNAL=SIGKILL|SIGINT   what the emulated machine sends itself (default SIGKILL)
#   KEEP=DIR    keep every run's folder there (else a temporary folder is removed)
#   QUICK=1     of the sector writes only the first and the last (the test suite's form)
#
# Prints one line per case and command (case, k, the command and its ordinal among its kind,
# outcome) and ends with "N passed, N failed" (exit status 1 if any failed).
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD:-build}
case "$build" in /*) ;; *) build=$repo/$build ;; esac
signal=${SIGNAL:-SIGKILL}
case "$signal" in SIGKILL | SIGINT) ;; *) echo "SIGNAL must be SIGKILL or SIGINT" >&2; exit 2 ;; esac
llformat=$build/llformat
check=$build/tests/llf_image_check
for tool in "$llformat" "$check"; do
  [ -x "$tool" ] || { echo "missing $tool (build it first)" >&2; exit 2; }
done
for tool in jq sfdisk fsck.fat minfo; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup.sh installs it)" >&2; exit 2; }
done

if [ -n "${KEEP:-}" ]; then
  work=$KEEP
  mkdir -p "$work"
else
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi

ok_line="Information: Formatting has completed successfully."

# result FOLDER: the result message of the run whose output is FOLDER/out.txt. A format's
# result ends with "Log: <path>", which must name a log file the run left in FOLDER.
result() {
  local last
  last=$(tail -1 "$1/out.txt")
  if [ "${last#Log: }" != "$last" ]; then
    local log=${last#Log: }
    if [ "$(dirname "$log")" != "$1" ] || [ ! -s "$log" ]; then
      echo "no log at $log"
      return
    fi
    last=$(tail -2 "$1/out.txt" | head -1)
  fi
  echo "$last"
}
# The commands that change a drive (every kind but the reads and polls).
changing="START_STOP_UNIT WRITE_SECTORS WRITE_INFO WRITE_PAGE PREFORMAT Write_Pass AREA_REFRESH
  AREA_SELECT WRITE_AREA_TABLE WRITE_AREA_BLOCK SECURE_SETUP SECURE_LOGIN"

# world CASE: the case's world (drive 0 is the one formatted), without faults. Small drives:
# each run reads its images whole.
world() {
  local stamp='"firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9}'
  case "$1" in
    pt3) echo "{\"os\": \"xp\", \"log\": \"commands.jsonl\", \"drives\": [{\"letter\": \"E\",
      \"controller\": \"0x2153\", \"layout\": 3, \"serial\": \"CS0000000003\", $stamp,
      \"capacity\": 100000, \"image\": \"E.img\"}]}" ;;
    pt4) echo "{\"os\": \"xp\", \"log\": \"commands.jsonl\", \"processes\": [\"Rundll32.exe\"],
      \"drives\": [{\"letter\": \"E\", \"secondary_letter\": \"F\", \"controller\": \"0x2153\",
      \"layout\": 4, \"serial\": \"CS0000000004\", $stamp, \"capacity\": 100000,
      \"secondary_capacity\": 2880, \"image\": \"E.img\", \"secondary_image\": \"F.img\"}]}" ;;
    pt7) echo "{\"os\": \"xp\", \"log\": \"commands.jsonl\", \"drives\": [{\"letter\": \"E\",
      \"secondary_letter\": \"F\", \"controller\": \"0x2154\", \"revision\": \"0x0002\",
      \"layout\": 7, \"serial\": \"CS0000000007\", $stamp, \"capacity\": 100000,
      \"capacity_before\": 110000, \"secondary_capacity\": 20000, \"image\": \"E.img\",
      \"secondary_image\": \"F.img\"}]}" ;;
    pt8) echo "{\"os\": \"xp\", \"log\": \"commands.jsonl\", \"drives\": [{\"letter\": \"E\",
      \"controller\": \"0x2153\", \"layout\": 8, \"serial\": \"CS0000000008\", $stamp,
      \"capacity\": 100000, \"secure_capacity\": 20000, \"image\": \"E.img\",
      \"secure_image\": \"S.img\"}]}" ;;
    pt8a) echo "{\"os\": \"xp\", \"log\": \"commands.jsonl\", \"drives\": [{\"letter\": \"E\",
      \"controller\": \"0x2233\", \"layout\": 8, \"serial\": \"CS000000008A\",
      \"record\": {\"155\": 3}, $stamp, \"secure_status\": \"00 00 00 00 5A 17 03 C4\",
      \"capacity\": 100000, \"secure_capacity\": 20000, \"image\": \"E.img\",
      \"secure_image\": \"S.img\"}]}" ;;
    aspi3) echo "{\"os\": \"me\", \"aspi\": true, \"log\": \"commands.jsonl\", \"drives\": [{
      \"letter\": \"E\", \"controller\": \"0x2153\", \"layout\": 3, \"serial\": \"CSASPI000003\",
      $stamp, \"capacity\": 100000, \"image\": \"E.img\"}]}" ;;
    driver3) echo "{\"os\": \"98\", \"driver\": \"first\", \"log\": \"commands.jsonl\",
      \"drives\": [{\"letter\": \"E\", \"controller\": \"0x2153\", \"layout\": 3,
      \"serial\": \"CSDRV0000003\", $stamp, \"capacity\": 100000, \"image\": \"E.img\"}]}" ;;
    *) return 1 ;;
  esac
}

# The images of a case's world, by file name.
images() { jq -r '.drives[0] | [.image, .secondary_image, .secure_image] | map(select(.)) | .[]' "$1"; }

# What of the state must match a clean format's: all but the digests of the password and PIN
# (salted afresh each time they are set), of which only the presence counts.
state_view() {
  jq -S '.password |= (. != null) | .pin |= (. != null)' "$1"
}

# run DIR ARGS...: llformat in DIR; its output in DIR/out.txt, its exit status echoed.
run() {
  local dir=$1
  shift
  # (The shell's own "Killed" notice is not wanted among the results.)
  { (cd "$dir" && timeout 300 "$llformat" --emulate world.json "$@" > out.txt 2> err.txt); } 2>/dev/null
  echo $?
}

# verdict DIR REF: empty when DIR's drive is as REF's clean format left it, else what differs.
verdict() {
  local dir=$1 ref=$2 img problems=()
  if [ "$(jq -r .serial "$dir/E.img.state")" != "$(jq -r .serial "$ref/before.state")" ]; then
    problems+=("serial changed")
  fi
  if [ "$(jq -r .info "$dir/E.img.state")" != "$(jq -r .info "$ref/before.state")" ]; then
    problems+=("info block changed")
  fi
  if ! diff -q <(state_view "$dir/E.img.state" | jq 'del(.info)') \
      <(state_view "$ref/E.img.state" | jq 'del(.info)') >/dev/null; then
    problems+=("state differs: $(diff <(state_view "$dir/E.img.state") <(state_view "$ref/E.img.state") |
      grep '^[<>]' | head -3 | tr -s ' \n' ' ')")
  fi
  for img in $(images "$ref/world.json"); do
    if ! out=$("$check" --same-as "$ref/$img" "$dir/$img" 2>&1); then
      problems+=("$img: ${out#*: }")
    fi
  done
  local IFS=';'
  echo "${problems[*]}"
}

passed=0
failed=0
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(pt3 pt4 pt7 pt8 pt8a aspi3 driver3)
echo "signal: $signal"
printf '%-8s %4s  %-22s %s\n' case k command outcome
for c in "${cases[@]}"; do
  ref=$work/$c/ref
  mkdir -p "$ref"
  if ! world "$c" | jq . > "$ref/world.json"; then
    echo "unknown case $c" >&2
    failed=$((failed + 1))
    continue
  fi
  # The drive as it stands before any format (--list makes its state file and changes nothing).
  run "$ref" --list > /dev/null
  cp "$ref/E.img.state" "$ref/before.state"
  status=$(run "$ref" --yes)
  if [ "$status" != 0 ] || [ "$(result "$ref")" != "$ok_line" ]; then
    printf '%-8s %4s  %-22s %s\n' "$c" - "(clean format)" "FAILED: exit $status, $(result "$ref")"
    failed=$((failed + 1))
    continue
  fi
  # Each changing command of the clean format, as the emulator counts faults: by kind, from 1.
  mapfile -t places < <(jq -r 'select(.drive == 0 and .command != null) | .command' \
    "$ref/commands.jsonl" | awk -v kinds="$changing" '
      BEGIN { split(kinds, list, /[ \n]+/); for (i in list) wanted[list[i]] = 1 }
      { n[$0]++; if ($0 in wanted) print $0 " " n[$0] }')
  if [ -n "${QUICK:-}" ]; then
    last_write=$(printf '%s\n' "${places[@]}" | awk '$1 == "WRITE_SECTORS" { n = $2 } END { print n }')
    mapfile -t places < <(printf '%s\n' "${places[@]}" |
      awk -v last="$last_write" '$1 != "WRITE_SECTORS" || $2 == 1 || $2 == last')
  fi
  k=0
  for place in "${places[@]}"; do
    k=$((k + 1))
    read -r kind nth <<< "$place"
    dir=$work/$c/$k
    mkdir -p "$dir"
    jq --arg kind "$kind" --argjson nth "$nth" --arg signal "$signal" \
      '.drives[0].fail = [{"command": $kind, "nth": $nth, "signal": $signal}]' \
      "$ref/world.json" > "$dir/world.json"
    first=$(run "$dir" --yes)
    outcome=
    problem=
    if [ "$signal" = SIGKILL ]; then
      if [ "$first" != 137 ]; then
        problem="not killed: exit $first, $(result "$dir")"
      else
        cp "$dir/commands.jsonl" "$dir/killed.jsonl"
        cp "$dir/out.txt" "$dir/killed.txt"
        jq '.drives[0].fail = []' "$ref/world.json" > "$dir/world.json"
        second=$(run "$dir" --yes)
        last=$(result "$dir")
        if [ "$second" != 0 ] || [ "$last" != "$ok_line" ]; then
          problem="second run: exit $second, ${last:-no message}"
        else
          problem=$(verdict "$dir" "$ref")
          [ -z "$problem" ] || problem="BROKEN after success: $problem"
          outcome="killed, then success"
        fi
      fi
    else
      last=$(result "$dir")
      if [ "$first" != 130 ] || [ "$last" != "$ok_line" ]; then
        problem="interrupted run: exit $first, ${last:-no message}"
      else
        problem=$(verdict "$dir" "$ref")
        [ -z "$problem" ] || problem="finished, but: $problem"
        outcome="finished, exit 130"
      fi
    fi
    if [ -z "$problem" ]; then
      passed=$((passed + 1))
      printf '%-8s %4s  %-22s %s\n' "$c" "$k" "$kind #$nth" "$outcome"
    else
      failed=$((failed + 1))
      printf '%-8s %4s  %-22s %s\n' "$c" "$k" "$kind #$nth" "FAILED: $problem"
    fi
  done
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
