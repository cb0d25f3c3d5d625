#!/usr/bin/env bash
# Records "the wire" of a build, to be compared with scripts/wire-compare.sh after a change
# that must not alter it: for every example world, every world under tests/ and a sweep over
# controllers x layouts x transports (with injected faults), the arguments, standard output
# and error, exit status, command log and image digests of each emulated run. Where the build
# has its Linux platform tests, also the Linux side (runs/linux/): what each fake-Linux-machine
# case that formats or lists sent to the system, printed, traced and logged (WIRE_LINUX=0 leaves
# it out).
#   scripts/wire-snapshot.sh BUILD_DIR OUT_DIR
# BUILD_DIR holds the llformat to run; OUT_DIR must not hold a snapshot yet. WIRE_ONLY=REGEX
# records only the runs whose name (e.g. examples/demo/yes) matches; WIRE_JOBS=N runs N at once
# (2). Take both snapshots with the same checkout of this script, so the runs are the same.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR OUT_DIR" >&2
  exit 2
fi
exec nice -n 10 python3 "$(dirname "$0")/wire_snapshot.py" "$1" "$2"
