#!/usr/bin/env bash
# Installs the Windows installer that scripts/package-windows.sh built into a Wine prefix of
# its own, silently (msiexec /i ... /qn), as a user would: the program and its licence under
# Program Files, the Start menu entries, the uninstall entry. Starts the installed program on
# the example world's emulated drive and formats it (the image passes fsck.fat), installs
# another build of the same release over it (one uninstall entry stays), then uninstalls it
# (msiexec /x ... /qn) and checks that its files, menu entries and registry keys are gone.
# Ends with "N passed, N failed".
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
msis=(build-win/llformat-*.msi)
if [ ! -f "${msis[0]}" ] || [ ${#msis[@]} != 1 ]; then
  echo "installer-test: no single build-win/llformat-*.msi (run scripts/package-windows.sh)" >&2
  exit 2
fi
msi=$root/${msis[0]}
scripts/setup-windows.sh || exit 2
scripts/install-packages.sh installer-test fdisk || exit 2  # sfdisk reads the image

# A prefix of its own, so the install starts from a Windows that never had the program.
export WINEPREFIX=$root/build-win/wineprefix-installer WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d /tmp/llf-installer.XXXXXX)
. scripts/check-counts.sh

# The program shows real windows (with --yes they close by themselves): a virtual X server.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
cleanup() {
  [ -f "$work/again.msi" ] && wine msiexec /x "$(winepath -w "$work/again.msi")" /qn >/dev/null 2>&1
  wine msiexec /x "$(winepath -w "$msi" 2>/dev/null)" /qn >/dev/null 2>&1
  wineserver -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ ! -f "$WINEPREFIX/.llf-ready" ]; then
  echo "installer-test: creating the Wine prefix (once)"
  wineboot -i >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.llf-ready"
fi

drive_c=$WINEPREFIX/drive_c
folder="$drive_c/Program Files/llformat"
# The package is for all users, but this Wine's installer puts the Start menu entries into
# the installing user's menu: either place counts, and both must be empty after uninstalling.
menus=("$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/llformat"
       "$drive_c/users/$(id -un)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/llformat")
uninstall='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
msi_win=$(winepath -w "$msi")
# The uninstall entry: the key of the product whose DisplayName is llformat.
entry() { wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' | grep -E 'DisplayName +REG_SZ +llformat$'; }

installs() {
  wine msiexec /i "$msi_win" /qn || { echo "msiexec /i: exit status $?"; return 1; }
  wineserver -w
  cmp "$folder/llformat.exe" build-win/llformat.exe || return 1
  grep -q 'Permission is hereby granted' "$folder/LICENSE.txt" || return 1
  local menu found=""
  for menu in "${menus[@]}"; do
    [ -f "$menu/llformat.lnk" ] && [ -f "$menu/llformat licence.lnk" ] && found=$menu
  done
  [ -n "$found" ] || { echo "no Start menu entries"; return 1; }
  echo "Start menu: $found"
  entry || { echo "no uninstall entry"; return 1; }
}
check "msiexec /i $(basename "$msi") /qn: Program Files, Start menu, uninstall entry" installs

# The installed program formats the example world's drive.
formats() {
  cp examples/worlds/demo.json "$work/"
  local rc=0
  timeout 300 wine "C:\\Program Files\\llformat\\llformat.exe" --yes \
    --emulate "$(winepath -w "$work/demo.json")" >"$work/format.out" 2>"$work/format.err" ||
    rc=$?
  tr -d '\r' <"$work/format.err"
  [ "$rc" = 0 ] || { echo "exit status $rc"; return 1; }
  tr -d '\r' <"$work/format.err" |
    grep -qx 'Information: Formatting has completed successfully.' || return 1
  grep -q '"PREFORMAT"' "$work/commands.jsonl" || { echo "no PREFORMAT in the log"; return 1; }
  local start size
  read -r start size < <(sfdisk --dump "$work/demo.img" |
    sed -nE 's/.*start= *([0-9]+), *size= *([0-9]+).*/\1 \2/p' | head -1)
  [ -n "${size:-}" ] || { echo "no partition table"; return 1; }
  dd if="$work/demo.img" of="$work/volume.img" bs=512 skip="$start" count="$size" \
    conv=sparse status=none
  fsck.fat -n "$work/volume.img"
}
check "installed llformat.exe formats the example world's drive (fsck.fat)" formats

# Another build of the same release (another product code) replaces the installed one, and
# the first, installed again, replaces it: one uninstall entry each time.
product_key() {
  wine reg query "$uninstall" /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ {key = $0} /DisplayName +REG_SZ +llformat$/ {print key}'
}
replaces() {
  local again=$work/again.msi code keys
  cp "$msi" "$again"
  code="{$(tr a-z A-Z </proc/sys/kernel/random/uuid)}"
  msiinfo export "$again" Property | tr -d '\r' |
    awk -F'\t' -v c="$code" 'BEGIN {OFS = "\t"} $1 == "ProductCode" {$2 = c} {print}' \
    >"$work/Property.idt"
  msibuild "$again" -i "$work/Property.idt" || return 1
  wine msiexec /i "$(winepath -w "$again")" /qn || { echo "msiexec /i again: $?"; return 1; }
  wineserver -w
  keys=$(product_key)
  echo "$keys"
  [ "$(wc -l <<<"$keys")" = 1 ] && [ "${keys##*\\}" = "$code" ] || return 1
  wine msiexec /i "$msi_win" /qn || { echo "msiexec /i the first again: $?"; return 1; }
  wineserver -w
  keys=$(product_key)
  echo "$keys"
  [ "$(wc -l <<<"$keys")" = 1 ] && [ "${keys##*\\}" != "$code" ]
}
check "another build of the same release replaces the installed one" replaces

uninstalls() {
  wine msiexec /x "$msi_win" /qn || { echo "msiexec /x: exit status $?"; return 1; }
  wineserver -w
  local left=0
  [ ! -e "$folder" ] || { echo "left behind:"; find "$folder"; left=1; }
  local menu
  for menu in "${menus[@]}"; do
    [ ! -e "$menu" ] || { echo "left behind:"; find "$menu"; left=1; }
  done
  ! entry || { echo "the uninstall entry is still there"; left=1; }
  ! wine reg query 'HKLM\Software\llformat' >/dev/null 2>&1 ||
    { echo "HKLM\\Software\\llformat is still there"; left=1; }
  return $left
}
check "msiexec /x /qn: files, menu entries and registry keys gone" uninstalls

checks_summary
