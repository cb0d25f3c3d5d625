#!/usr/bin/env bash
# Installs the Debian package that scripts/package.sh built, as a user would (dpkg -i, as
# root): runs the installed program (--help, --list on this machine's real disks, man -w, the
# completion), formats the example world's emulated drive with it and checks the image with
# sfdisk, fsck.fat and mtools, then purges the package and checks that nothing it installed is
# left. Refuses to touch a machine where llformat is installed already. Ends with
# "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
arch=$(dpkg --print-architecture)
debs=(build-pkg/llformat_*_"$arch".deb)
if [ ! -f "${debs[0]}" ] || [ ${#debs[@]} != 1 ]; then
  echo "package-test: no single build-pkg/llformat_*_$arch.deb (run scripts/package.sh)" >&2
  exit 2
fi
deb=$root/${debs[0]}
if [ "$(id -u)" != 0 ]; then
  echo "package-test: installs a package, so it runs as root" >&2
  exit 2
fi
if dpkg-query -W -f='${Status}' llformat 2>/dev/null | grep -q ' installed$\|config-files'; then
  echo "package-test: llformat is installed on this machine already; left alone" >&2
  exit 2
fi

# The image checks and the manual page reader.
scripts/install-packages.sh package-test fdisk dosfstools mtools man-db || exit 2

work=$(mktemp -d /tmp/llf-package.XXXXXX)
cleanup() {
  dpkg --purge llformat >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
. scripts/check-counts.sh

installs() {
  dpkg -i "$deb" || return 1
  dpkg-query -W -f='${Status} ${Version}\n' llformat
  dpkg-query -W -f='${Status}' llformat | grep -q 'install ok installed'
}
check "dpkg -i $(basename "$deb")" installs
# What the package put on the machine, for the purge check.
dpkg -L llformat >"$work/installed"

help_from_path() {
  [ "$(command -v llformat)" = /usr/bin/llformat ] || return 1
  llformat --help | grep '^Usage: llformat'
}
check "installed llformat --help" help_from_path

# This machine's disks: the listing succeeds (the family's drives it finds, or none) and
# says so, whatever the disks are.
lists() {
  local rc=0
  /usr/bin/llformat --list </dev/null >"$work/list.out" 2>&1 || rc=$?
  cat "$work/list.out"
  echo "exit status $rc"
  [ "$rc" = 0 ] && grep -qE "^No drive found\.$|^# +letters +serial" "$work/list.out"
}
check "installed llformat --list" lists

manual() {
  [ "$(man -w llformat)" = /usr/share/man/man1/llformat.1.gz ] || { man -w llformat; return 1; }
  MANWIDTH=80 man -P cat llformat 2>&1 | grep -q 'plugdev'
}
check "man -w llformat, and the page renders" manual

completion() {
  bash -c 'source /usr/share/bash-completion/completions/llformat && complete -p llformat'
}
check "bash completion" completion

rule() {
  grep -q 'GROUP="plugdev"' /usr/lib/udev/rules.d/70-llformat.rules
  cmp /usr/lib/udev/rules.d/70-llformat.rules "$root/packaging/70-llformat.rules"
}
check "udev rule in /usr/lib/udev/rules.d" rule

# A whole format by the installed program on the example world's emulated drive.
formats() {
  cp examples/worlds/demo.json "$work/"
  (cd "$work" && /usr/bin/llformat --emulate demo.json --yes </dev/null) >"$work/format.out" 2>&1
  local rc=$?
  cat "$work/format.out"
  [ "$rc" = 0 ] || { echo "exit status $rc"; return 1; }
  grep -qx 'Information: Formatting has completed successfully.' "$work/format.out" || return 1
  grep -q '"PREFORMAT"' "$work/commands.jsonl" || { echo "no PREFORMAT in the log"; return 1; }
  local start size
  read -r start size < <(sfdisk --dump "$work/demo.img" |
    sed -nE 's/.*start= *([0-9]+), *size= *([0-9]+).*/\1 \2/p' | head -1)
  [ -n "${size:-}" ] || { echo "no partition table"; return 1; }
  dd if="$work/demo.img" of="$work/volume.img" bs=512 skip="$start" count="$size" \
    conv=sparse status=none
  fsck.fat -n "$work/volume.img" || return 1
  mdir -i "$work/demo.img@@$((start * 512))" ::/
}
check "installed llformat formats the example world's drive (fsck.fat, mdir)" formats

purged() {
  dpkg --purge llformat || return 1
  ! dpkg-query -W -f='${Status}' llformat 2>/dev/null | grep -q 'installed\|config-files' ||
    { echo "still known to dpkg"; return 1; }
  local left=0 path
  while read -r path; do
    [ "$path" = /. ] && continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder another package shares (/usr/share/man...) stays; anything of ours must go.
    if [ -d "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
    echo "left behind: $path"
    left=1
  done <"$work/installed"
  [ -n "$(cat "$work/installed")" ] || { echo "dpkg listed no files"; return 1; }
  ! command -v llformat || { echo "llformat still on the path"; return 1; }
  return $left
}
check "dpkg --purge leaves nothing of the package" purged

checks_summary
