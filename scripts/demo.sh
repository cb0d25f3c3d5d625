#!/usr/bin/env bash
# The main job on the bundled emulated drive: list the drives, then run the program on the
# emulated machine. Installs and builds what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh build
world=examples/worlds/demo.json
exe=build/llformat

echo "== llformat --list on $world"
"$exe" --emulate "$world" --list

echo "== llformat on $world (answering Cancel)"
status=0
echo c | "$exe" --emulate "$world" || status=$?
echo "exit status $status"
