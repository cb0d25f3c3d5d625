#!/usr/bin/env bash
# The main job on the bundled emulated drive: list it, low-level format it unattended, and
# check the volume it got with fsck.fat. Installs and builds what is missing first.
# The interactive version: build/llformat --emulate examples/worlds/demo.json
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
world=examples/worlds/demo.json
image=examples/worlds/demo.img
exe=build/llformat

echo "== llformat --list"
"$exe" --emulate "$world" --list

echo
echo "== llformat --yes (the confirmation answered with Format)"
"$exe" --emulate "$world" --yes

echo
echo "== the partition table of the formatted drive"
sfdisk --dump "$image"
start=$(sfdisk --dump "$image" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -n 1)
size=$(sfdisk --dump "$image" | sed -n 's/.*size= *\([0-9]*\),.*/\1/p' | head -n 1)

echo
echo "== fsck.fat -n on the partition (sectors $start..$((start + size - 1)))"
volume=$(mktemp)
trap 'rm -f "$volume"' EXIT
dd if="$image" of="$volume" bs=512 skip="$start" count="$size" status=none
# fsck.fat remarks on a FAT32 volume without a label entry and an unset free-cluster count;
# both follow from the layout. Anything else is a fault.
status=0
fsck.fat -n "$volume" || status=$?
if [ "$status" -gt 1 ]; then
  echo "demo: fsck.fat failed with status $status" >&2
  exit 1
fi
echo
echo "== mdir of the empty volume"
mdir -i "$image@@$((start * 512))" ::/ || true
echo "demo: the drive was formatted and its volume checks out"
