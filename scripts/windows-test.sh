#!/usr/bin/env bash
# Runs every test of the Windows program under Wine on a virtual X server: the cross-built
# unit tests (ctest through Wine), the start-up on every Windows version Wine can report, the
# real platform finding no drive, the whole dialog flow on emulated drives in English,
# Japanese and Simplified Chinese (driven with xdotool, windows asserted by title and control
# texts), and a whole format whose image passes fsck.fat. Ends with "N passed, N failed".
# Needs scripts/build-windows.sh first.
# Usage: scripts/windows-test.sh [--screens DIR]   also save a picture of every window in DIR
# LLF_WINDOWS_TESTS="unit startup gui format" picks sections (default: all of them);
# LLF_WINDOWS_LANGUAGES="en ja zh" the languages of the dialog tests.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build-win/llformat.exe
probe=$root/build-win/tests/window_probe.exe
screens=""
if [ "${1:-}" = "--screens" ]; then
  screens=$(realpath -m "${2:?--screens needs a directory}")
  mkdir -p "$screens"
fi
for f in "$exe" "$probe"; do
  [ -f "$f" ] || { echo "windows-test: $f missing (run scripts/build-windows.sh)" >&2; exit 2; }
done

sections=" ${LLF_WINDOWS_TESTS:-unit startup gui format} "
section() { [[ $sections == *" $1 "* ]]; }
export WINEPREFIX=$root/build-win/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d /tmp/llf-wine.XXXXXX)
passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1${2:+: $2}"; }

# --- a virtual X server of our own ---------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
cleanup() {
  wineserver -k >/dev/null 2>&1
  kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- the Wine prefix, made once per build tree ---------------------------------------------
reg() { wine reg "$@" >/dev/null 2>&1; }
if [ ! -f "$WINEPREFIX/.llf-ready" ]; then
  echo "windows-test: creating the Wine prefix (once)"
  wineboot -i >/dev/null 2>&1
  # One virtual desktop, so every window has its frame and the pictures look like Windows.
  reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f
  # Wine's own fonts (Marlett draws the caption buttons), where every Windows program finds them.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
  # The dialog font links to a font that has the Japanese and Chinese characters.
  for face in Tahoma "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif"; do
    reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
      /v "$face" /t REG_MULTI_SZ /d 'wqy-microhei.ttc,WenQuanYi Micro Hei' /f
  done
  wineserver -w
  touch "$WINEPREFIX/.llf-ready"
fi
# The version Wine reports to the program alone (what winecfg -v sets, for this program).
set_version() { reg add 'HKCU\Software\Wine\AppDefaults\llformat.exe' /v Version /d "$1" /f; }

# --- 1. unit tests, cross-built, run by ctest through Wine ----------------------------------
if section unit; then
ctest --test-dir build-win --output-on-failure >"$work/ctest.log" 2>&1
while read -r line; do
  name=$(sed -E 's/.*Test +#[0-9]+: ([^ ]+) .*/\1/' <<<"$line")
  if grep -q 'Passed' <<<"$line"; then pass "unit: $name"; else fail "unit: $name"; fi
done < <(grep -E 'Test +#[0-9]+:' "$work/ctest.log")
grep -qE 'Test +#' "$work/ctest.log" || { fail "unit tests" "ctest ran nothing"; cat "$work/ctest.log"; }
grep -E 'Failure|FAILED' "$work/ctest.log" | head -20
fi

# --- helpers for one run of the program ------------------------------------------------------
# start NAME LANG ARGS...: runs the program in the background; its output goes to NAME.out/.err
start() {
  local name=$1 lang=$2
  shift 2
  LANG=$lang LC_ALL=$lang wine "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  app=$!
  last_run=$name
}
# finish: the program's exit status (it is made to end if it has not after 120 s)
finish() {
  local i
  for i in $(seq 1200); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app" 2>/dev/null && { kill "$app"; wineserver -k >/dev/null 2>&1; }
  wait "$app"
}
# window TITLE: waits for the window and keeps its report in $work/win.txt
window() { wine "$probe" wait "$1" 60000 >"$work/win.txt" 2>/dev/null; }
gone() { wine "$probe" gone "$1" 60000 >/dev/null 2>&1; }
# text ID: a control's text in the last window reported
text() { awk -F'\t' -v id="$1" '$1 == "control" && $2 == id { print $4; exit }' "$work/win.txt"; }
# box_text: the text of a message box (its static control that is not the icon)
box_text() {
  awk -F'\t' '$1 == "control" && $3 == "Static" && $4 != "" { t = $4 } END { print t }' \
    "$work/win.txt"
}
# click LABEL: a person's click on the button of that label ("OK": the button with the id of
# OK, whose label the system gives in the user's language)
click() {
  local l t r b
  read -r l t r b < <(awk -F'\t' -v tx="$1" '$1 == "control" && $3 == "Button" &&
    ($4 == tx || (tx == "OK" && $2 == 1)) { print $5; exit }' "$work/win.txt")
  [ -n "${b:-}" ] || return 1
  sleep 0.5  # as a person would: a window that has just appeared may not take input yet
  xdotool mousemove $(((l + r) / 2)) $(((t + b) / 2)) click 1
}
# shot NAME: the last window reported, as docs/screens would show it
shot() {
  [ -n "$screens" ] || return 0
  local l t r b
  read -r l t r b < <(awk -F'\t' '$1 == "window" { print $3; exit }' "$work/win.txt")
  sleep 0.3  # let it finish painting
  import -window root -crop "$((r - l))x$((b - t))+$l+$t" +repage "$screens/$1.png"
}
expect() {  # NAME EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then return 0; fi
  echo "  $1: expected '$2', got '$3'"
  return 1
}
world() {  # copies a test world into the scratch directory; prints its Windows path
  cp "$root/tests/win32/worlds/$1.json" "$work/"
  rm -f "$work/$1".img "$work/$1"_*.img "$work/$1.jsonl"
  winepath -w "$work/$1.json" 2>/dev/null
}

# --- 2. start-up on every system: the refusal, or the transport chosen -----------------------
not_found="Error: USB Flash Drive not found!"
unsupported="Error: This program can only be run under Win98/ME/NT/2000/XP"
versions="win95 win98 winme nt40 win2k winxp vista win10"
section startup || versions=""
for v in $versions; do
  set_version "$v"
  start "start-$v" C.UTF-8 --trace --yes
  rc=0
  finish || rc=$?
  err=$work/start-$v.err
  ok=true
  case $v in
    nt40) want=$unsupported ;;
    *) want=$not_found ;;
  esac
  expect message "$want" "$(grep -E '^Error: ' "$err" | head -1)" || ok=false
  expect status 1 "$rc" || ok=false
  case $v in
    win95 | win98)  # the private driver by its device names: no ASPI layer, no drive letters
      grep -q 'GetVersion: 0xC' "$err" || { echo "  not a Windows 95 family version"; ok=false; }
      grep -qF 'CreateFile \\.\KX20DISK: error' "$err" &&
        grep -qF 'CreateFile \\.\KXDKPDRV: error' "$err" ||
        { echo "  the driver's names were not tried"; ok=false; }
      ! grep -qE 'LoadLibrary|GetLogicalDrives' "$err" || { echo "  wrong transport"; ok=false; } ;;
    winme)  # the ASPI layer: Wine's own module, loaded with both entry points, asked for adapters
      grep -q 'LoadLibrary WNASPI32: loaded' "$err" || { echo "  ASPI module not loaded"; ok=false; }
      grep -q 'GetProcAddress SendASPI32Command: found' "$err" || { echo "  entry missing"; ok=false; }
      grep -q 'GetASPI32SupportInfo: 0x' "$err" || { echo "  adapters not asked for"; ok=false; }
      ! grep -q 'GetLogicalDrives' "$err" || { echo "  wrong transport"; ok=false; } ;;
    nt40)  # refused before anything else is asked
      ! grep -qE 'LoadLibrary|GetLogicalDrives' "$err" || { echo "  asked too much"; ok=false; } ;;
    *)  # the pass-through on drive letters
      grep -q 'GetLogicalDrives' "$err" && grep -q 'RegOpenKeyEx MountedDevices: open' "$err" ||
        { echo "  no drive-letter scan"; ok=false; } ;;
  esac
  if $ok; then pass "start-up on $v"; else fail "start-up on $v"; sed 's/^/    /' "$err" | head -20; fi
done
set_version winxp

# --- 3. the dialogs, as a person sees and answers them, in three languages -------------------
declare -A LOCALE=([en]=C.UTF-8 [ja]=ja_JP.UTF-8 [zh]=zh_CN.UTF-8)
declare -A ERROR=([en]="Error" [ja]="エラーが発生しました。" [zh]="错误")
declare -A INFO=([en]="Information" [ja]="Information" [zh]="讯息")
declare -A CONFIRM=(
  [en]="This will destroy all data in the USB flash drive, do you want to continue?"
  [ja]="このUSBフラッシュ内のデータはすべて消去されてしまいます。よろしいですか？"
  [zh]="将破坏U盘, 继续?")
declare -A OK_TEXT=(
  [en]="Formatting has completed successfully."
  [ja]="フォーマットが正常に完了しました。USBフラッシュを挿し直してから使用してください。"
  [zh]="格式化成功.\\n重新拔插U盘.")
declare -A FAILED=([en]="Format FAILED!!!" [ja]="フォーマットできませんでした。" [zh]="格式化失败!!!")
declare -A MODE=([en]="This program doesn't support this mode."
  [ja]="フォーマットユーティリティの対応製品を確認してください。" [zh]="程序不支持此模式.")
declare -A NOT_SUPPORTED=([en]="Device not support." [ja]="フォーマットできませんでした。" [zh]="")
declare -A CORRUPTED=([en]="Device info block is corrupted, please return via RMA."
  [ja]="フォーマットできませんでした。" [zh]="U盘已损坏, 返回厂商处理.")
declare -A NOT_FOUND=([en]="USB Flash Drive not found!"
  [ja]="USB Flash Drive デバイスが見つかりません。操作方法を参照しもう一度Formatterを実行してください"
  [zh]="USB Flash Drive 找不到!")
declare -A SYSTEM=([en]="This program can only be run under Win98/ME/NT/2000/XP"
  [ja]="このフォーマットユーティリティはWindows98/ME/NT/2000/XPで使用してください。"
  [zh]="此程序只支持 Win98/ME/NT/2000/XP/Vista")
declare -A IC=([en]="Preformat not supports this IC!"
  [ja]="フォーマットユーティリティの対応製品を確認してください。" [zh]="不支持这个主控!")
declare -A REPLUG=(
  [en]="Please unplug the USB flash drive and plug again, and click 'OK' to continue when USB flash drive is ready."
  [ja]="USBフラッシュを挿し直してOKボタンをクリックしてください。"
  [zh]="拔插U盘并确定系统找到再继续.")

# message CAPTION TEXT SHOT: the next message box says TEXT under CAPTION; OK closes it
message() {
  window "$1" || { echo "  no message box '$1'"; return 1; }
  local ok=0
  expect "message text" "$2" "$(box_text)" || ok=1
  shot "$3"
  click OK || { echo "  no OK button"; return 1; }
  return $ok
}
# confirmation LANG SHOT: the confirmation dialog with its warning
confirmation() {
  window "Low Level Format" || { echo "  no confirmation dialog"; return 1; }
  local ok=0
  # The warning, then the line that names the drive (the probe shows a line break as \n).
  local prompt drive
  prompt=$(text 1012)
  expect prompt "${CONFIRM[$1]}" "${prompt%%\\n*}" || ok=1
  drive=${prompt#*\\n}
  [[ $drive =~ ^Drive\ E(\ \+F)?,\ serial\ [0-9A-Z]+,\ controller\ 0x[0-9A-F]{4},\ [0-9]+\ sectors ]] ||
    { echo "  no drive line: '$drive'"; ok=1; }
  grep -qP '^control\t1\tButton\tFormat\t' "$work/win.txt" || { echo "  no Format button"; ok=1; }
  grep -qP '^control\t2\tButton\tCancel\t' "$work/win.txt" || { echo "  no Cancel button"; ok=1; }
  shot "$2"
  return $ok
}
# format_result LANG WORLD CAPTION TEXT SHOT STATUS: Format on WORLD ends in that message
format_result() {
  local lang=$1 name=$2 caption=$3 msg=$4 shotname=$5 status=$6 ok=0 rc=0
  start "$name-$lang" "${LOCALE[$lang]}" --emulate "$(world "$name")"
  confirmation "$lang" "confirm-$lang" || ok=1
  click Format || ok=1
  message "$caption" "$msg" "$shotname" || ok=1
  finish || rc=$?
  expect status "$status" "$rc" || ok=1
  return $ok
}
# startup_message LANG WORLD CAPTION TEXT SHOT: start-up refuses with that message
startup_message() {
  local lang=$1 name=$2 ok=0 rc=0
  if [ "$name" = real ]; then
    start "real-$lang" "${LOCALE[$lang]}"
  else
    start "$name-$lang" "${LOCALE[$lang]}" --emulate "$(world "$name")"
  fi
  message "$3" "$4" "$5" || ok=1
  finish || rc=$?
  expect status 1 "$rc" || ok=1
  return $ok
}
# cancel LANG: Cancel leaves the drive untouched
cancel() {
  local ok=0 rc=0
  start "cancel-$1" "${LOCALE[$1]}" --emulate "$(world format_ok)"
  confirmation "$1" "confirm-$1" || ok=1
  click Cancel || ok=1
  finish || rc=$?
  expect status 1 "$rc" || ok=1
  ! grep -q '"PREFORMAT"' "$work/format_ok.jsonl" || { echo "  the drive was formatted"; ok=1; }
  return $ok
}
# replug LANG: the progress window stays while the worker's re-plug prompt waits for OK
replug() {
  local lang=$1 ok=0 rc=0
  start "replug-$lang" "${LOCALE[$lang]}" --emulate "$(world replug)"
  window "Low Level Format" && click Format || ok=1
  window "Formatting..." || { echo "  no progress window"; ok=1; }
  expect "progress text" "Formatting Disk..." "$(text 1013)" || ok=1
  grep -q '^control.*Button' "$work/win.txt" && { echo "  progress window has buttons"; ok=1; }
  shot "progress-$lang"
  message llformat "${REPLUG[$lang]}" "replug-$lang" || ok=1
  gone "Formatting..." || { echo "  progress window stayed"; ok=1; }
  message "${INFO[$lang]}" "${OK_TEXT[$lang]}" "result-ok-$lang" || ok=1
  finish || rc=$?
  expect status 0 "$rc" || ok=1
  return $ok
}

failures=$root/build-win/gui-failures
rm -rf "$failures"
gui() {  # NAME COMMAND...: one GUI test
  local name=$1
  shift
  if "$@"; then pass "$name"; else
    fail "$name"
    sed 's/^/    /' "$work/win.txt" 2>/dev/null | head -8
    echo "    the program's standard error:"
    sed 's/^/      /' "$work/$last_run.err" 2>/dev/null | tail -8
    # What the screen showed, for whoever looks into it.
    mkdir -p "$failures"
    import -window root "$failures/$last_run.png" 2>/dev/null &&
      echo "    the screen: $failures/$last_run.png"
  fi
}

# Every window in English; the other languages see each kind of window once.
languages=${LLF_WINDOWS_LANGUAGES:-en ja zh}
section gui || languages=""
for lang in $languages; do
  gui "confirmation and Cancel ($lang)" cancel "$lang"
  gui "progress window and re-plug prompt, then success ($lang)" replug "$lang"
  gui "result: info block corrupted ($lang)" format_result "$lang" info_block_corrupted \
    "${INFO[$lang]}" "${CORRUPTED[$lang]}" "result-corrupted-$lang" 1
  gui "start-up: no drive on the real machine ($lang)" startup_message "$lang" real \
    "${ERROR[$lang]}" "${NOT_FOUND[$lang]}" "startup-not-found-$lang"
  if [ "$lang" = en ] || [ -n "$screens" ]; then
    gui "result: format failed ($lang)" format_result "$lang" format_failed \
      "${ERROR[$lang]}" "${FAILED[$lang]}" "result-failed-$lang" 1
    gui "result: unsupported mode ($lang)" format_result "$lang" unsupported_mode \
      "${ERROR[$lang]}" "${MODE[$lang]}" "result-mode-$lang" 1
    gui "result: device not supported ($lang)" format_result "$lang" device_not_supported \
      "${ERROR[$lang]}" "${NOT_SUPPORTED[$lang]}" "result-not-supported-$lang" 1
    gui "start-up: unsupported system ($lang)" startup_message "$lang" nt4 \
      "${ERROR[$lang]}" "${SYSTEM[$lang]}" "startup-system-$lang"
    gui "start-up: unsupported controller ($lang)" startup_message "$lang" \
      unsupported_controller "${ERROR[$lang]}" "${IC[$lang]}" "startup-ic-$lang"
  fi
done

# --- 4. a whole unattended format of an emulated drive: the image passes fsck.fat -----------
whole_format() {
  local ok=0 rc=0
  start whole C.UTF-8 --yes --emulate "$(world format_ok)"
  finish || rc=$?
  expect status 0 "$rc" || ok=1
  expect message "Information: Formatting has completed successfully." \
    "$(grep -E '^Information: ' "$work/whole.err" | head -1)" || ok=1
  local start_sector sectors
  read -r start_sector sectors < <(sfdisk --dump "$work/format_ok.img" 2>/dev/null |
    sed -nE 's/.*start= *([0-9]+), *size= *([0-9]+).*/\1 \2/p' | head -1)
  [ -n "${sectors:-}" ] || { echo "  no partition table"; return 1; }
  dd if="$work/format_ok.img" of="$work/volume.img" bs=1M iflag=skip_bytes,count_bytes \
    skip=$((start_sector * 512)) count=$((sectors * 512)) conv=sparse status=none
  fsck.fat -n "$work/volume.img" >"$work/fsck.log" 2>&1 ||
    { echo "  fsck.fat:"; sed 's/^/    /' "$work/fsck.log"; ok=1; }
  return $ok
}
if section format; then
  gui "whole format with --emulate --yes passes fsck.fat" whole_format
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
