#!/usr/bin/env bash
# Runs every test of the Windows program under Wine on a virtual X server: the cross-built
# unit tests (ctest through Wine), the start-up on every Windows version Wine can report, the
# real platform finding no drive, the whole dialog flow on emulated drives in English,
# Japanese and Simplified Chinese (driven with xdotool, windows asserted by title and control
# texts, every picture read back by OCR), whole formats whose images pass fsck.fat, --drive on
# machines with two drives, and the dialog templates as the built program holds them. Ends
# with "N passed, N failed". Needs scripts/build-windows.sh first.
# Usage: scripts/windows-test.sh [--screens DIR]   also save a picture of every window in DIR
# LLF_WINDOWS_TESTS="resources unit startup gui format drive" picks sections (default: all);
# LLF_WINDOWS_LANGUAGES="en ja zh" the languages of the dialog tests.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
exe=$root/build-win/llformat.exe
probe=$root/build-win/tests/window_probe.exe
distance=$root/build-win/tests/text_distance
screens=""
if [ "${1:-}" = "--screens" ]; then
  screens=$(realpath -m "${2:?--screens needs a directory}")
  mkdir -p "$screens"
fi
for f in "$exe" "$probe" "$distance"; do
  [ -f "$f" ] || { echo "windows-test: $f missing (run scripts/build-windows.sh)" >&2; exit 2; }
done

sections=" ${LLF_WINDOWS_TESTS:-resources unit startup gui format drive} "
section() { [[ $sections == *" $1 "* ]]; }
export WINEPREFIX=$root/build-win/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# Every Wine process of a stretch runs in one locale: a process started in another code page
# than the last makes Wine write its own font links for that code page over the prefix's, and
# a program starting meanwhile may draw with either. The dialog tests of each language run
# their helpers in that language's locale.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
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
prefix_version=3  # raise when the set-up below changes: an older prefix is made anew
if [ "$(cat "$WINEPREFIX/.llf-ready" 2>/dev/null)" != "$prefix_version" ]; then
  echo "windows-test: creating the Wine prefix (once)"
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # One virtual desktop, so every window has its frame and the pictures look like Windows.
  reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f
  reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f
  # Wine's own fonts (Marlett draws the caption buttons, MS Sans Serif and Tahoma the two
  # dialogs), where every Windows program finds them.
  cp /usr/share/wine/fonts/*.ttf "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
  # Japanese and Chinese: a Japanese Gothic and a Simplified Chinese sans serif stand in for
  # the system fonts those versions of Windows ask for, and the dialog fonts, which have no
  # such characters, link to them (Japanese first: the Chinese font lacks no kana, but its
  # shapes of the shared characters are the Chinese ones).
  cp /usr/share/fonts/opentype/ipafont-gothic/ipag.ttf /usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf \
    /usr/share/fonts/truetype/wqy/wqy-microhei.ttc "$WINEPREFIX/drive_c/windows/Fonts/"
  for face in "MS UI Gothic" "MS PGothic" "Meiryo" "Yu Gothic"; do
    reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "IPAPGothic" /f
  done
  reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "MS Gothic" /d "IPAGothic" /f
  for face in SimSun NSimSun "Microsoft YaHei" SimHei; do
    reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$face" /d "WenQuanYi Micro Hei" /f
  done
  wineserver -w
  echo "$prefix_version" >"$WINEPREFIX/.llf-ready"
fi
# link_fonts LANG: the dialog fonts, which have no Japanese or Chinese characters, link to the
# fonts that have them, the user's language first, as that language's Windows has it: the two
# fonts share many characters but draw them in each language's own shapes, and a Chinese text
# drawn in Japanese shapes is not what a Chinese user sees (nor what OCR reads reliably).
link_fonts() {
  local links='ipagp.ttf,IPAPGothic\0wqy-microhei.ttc,WenQuanYi Micro Hei' face
  [ "$1" = zh ] && links='wqy-microhei.ttc,WenQuanYi Micro Hei\0ipagp.ttf,IPAPGothic'
  export LANG=${LOCALE[$1]} LC_ALL=${LOCALE[$1]}
  for face in Tahoma "MS Sans Serif" "MS Shell Dlg" "MS Shell Dlg 2" "Microsoft Sans Serif" \
    "Segoe UI"; do
    reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' /v "$face" \
      /t REG_MULTI_SZ /d "$links" /f
  done
  wineserver -w
}
# links_held LANG: the message boxes' font still links to that language's font first
links_held() {
  local first=ipagp.ttf
  [ "$1" = zh ] && first=wqy-microhei.ttc
  wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontLink\SystemLink' \
    /v Tahoma 2>/dev/null | grep -qE "REG_MULTI_SZ +$first,"
}
declare -A LOCALE=([en]=C.UTF-8 [ja]=ja_JP.UTF-8 [zh]=zh_CN.UTF-8)
link_fonts en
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
# shot NAME: the last window reported, as docs/screens shows it. Without --screens the
# pictures go to the scratch folder: every picture is read back either way.
shots=${screens:-$work/shots}
mkdir -p "$shots"
shot() {
  local l t r b
  read -r l t r b < <(awk -F'\t' '$1 == "window" { print $3; exit }' "$work/win.txt")
  sleep 0.3  # let it finish painting
  import -window root -crop "$((r - l))x$((b - t))+$l+$t" +repage "$shots/$1.png"
}
# reads_back NAME TEXT [ID]: OCR in the picture's language (its name ends -en, -ja or -zh)
# reads TEXT in picture NAME, where the last window reported shows control ID (the message
# box's text by default; "caption": the title bar), give or take an edit for every PER
# characters and two more, but never more than half of them: OCR misreads a complex character
# here and there at these sizes, but empty squares or another text are far off, and a short
# text must still be mostly read. PER is six, four for Chinese, whose model misreads more of
# the thin strokes of 12-pixel glyphs.
reads_back() {
  local name=$1 want=$2 id=${3:-text} ocr d n wl wt l t r b per=6 best
  # Grey, enlarged to the glyph sizes OCR is made for. The thin strokes of the Chinese font
  # read best without the sharper filter.
  local filter=(-filter Lanczos)
  case ${name##*-} in
    ja) ocr=jpn+eng ;;
    zh) ocr=chi_sim filter=() per=4 ;;  # its Latin letters too: +eng reads Chinese as Latin
    *) ocr=eng ;;
  esac
  read -r wl wt r b < <(awk -F'\t' '$1 == "window" { print $3; exit }' "$work/win.txt")
  local clean=(-colorspace Gray)
  if [ "$id" = caption ]; then
    # Below the frame, left of the close box. The caption's letters are light on a dark bar
    # or dark on a light one: whatever is not the bar's colour (taken at its right end)
    # becomes black on white.
    l=$((wl + 4)) t=$((wt + 4)) r=$((r - 24)) b=$((wt + 22))
    local bar
    bar=$(convert "$shots/$name.png" -crop "1x1+$((r - wl - 6))+$((t - wt + 8))" \
      -format '%[pixel:p{0,0}]' info:)
    clean=(-fuzz 25% -fill white -opaque "$bar" -fill black +opaque white)
  else
    read -r l t r b < <(awk -F'\t' -v id="$id" '$1 == "control" &&
      ((id == "text" && $3 == "Static" && $4 != "") || $2 == id) { print $5 }' "$work/win.txt" | tail -1)
  fi
  [ -n "${b:-}" ] || { echo "  $name: no place for the text"; return 1; }
  printf '%s' "$want" >"$work/expected.txt"
  # A window that was just moved may still be repainting when the first picture is taken, and
  # then reads as another text: a second picture a moment later decides. Empty squares or a
  # wrong text read the same both times.
  local attempt size allowed
  for attempt in 1 2; do
    if [ "$attempt" = 2 ]; then sleep 1 && shot "$name"; fi
    # Three sizes, the closest reading counts: at one size OCR may lose a whole line of a
    # text it reads at the others, while empty squares or another text read far off at all.
    best=""
    for size in 300 400 500; do
      # The text's own place only: no icon or button to read as text.
      convert "$shots/$name.png" -crop "$((r - l + 8))x$((b - t + 8))+$((l - wl - 4))+$((t - wt - 4))" \
        +repage "${clean[@]}" "${filter[@]}" -resize "$size%" "$work/ocr.png" &&
        LC_ALL=C.UTF-8 tesseract "$work/ocr.png" "$work/ocr" -l "$ocr" --psm 6 >/dev/null 2>&1 ||
        { echo "  $name: no OCR of the picture"; return 1; }
      read -r d n < <("$distance" "$work/expected.txt" "$work/ocr.txt")
      d=${d:-999} n=${n:-0}
      if [ -z "$best" ] || [ "$d" -lt "$best" ]; then
        best=$d
        cp "$work/ocr.txt" "$work/ocr-best.txt" && cp "$work/ocr.png" "$work/ocr-best.png"
      fi
    done
    allowed=$((n / per + 2))
    [ "$allowed" -le $((n / 2)) ] || allowed=$((n / 2))
    [ "$best" -gt "$allowed" ] || return 0
  done
  echo "  $name: the picture reads '$(tr '\n' ' ' <"$work/ocr-best.txt")'"
  echo "    $best edits from '$want', $allowed allowed"
  mkdir -p "$failures" && cp "$work/ocr-best.png" "$failures/$name.ocr.png"
  return 1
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
# What verification found on the counterfeit drive of verify_failed.json.
declare -A VERIFY_FOLD=(
  [en]="Verification failed: 404 of 576 points were overwritten by others: the drive holds about 128.0 MiB, not 512.0 MiB as it reports."
  [ja]="検証に失敗しました: 576 か所のうち 404 か所がほかの書き込みで上書きされました。このドライブの実際の容量は約 128.0 MiB で、報告している 512.0 MiB ではありません。"
  [zh]="校验失败: 576 个点中有 404 个被其他点覆盖: 此U盘实际约为 128.0 MiB, 而不是它报告的 512.0 MiB.")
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
# The line that names the drive (pass-through: its letters), from the catalogue's pattern.
declare -A DRIVE_LINE=(
  [en]='^Drive E( \+F)?, serial [0-9A-Z]+, controller 0x[0-9A-F]{4}, [0-9]+ sectors \([0-9.]+ MiB\)$'
  [ja]='^ドライブ E( \+F)?、シリアル番号 [0-9A-Z]+、コントローラー 0x[0-9A-F]{4}、[0-9]+ セクター \([0-9.]+ MiB\)$'
  [zh]='^驱动器 E( \+F)?, 序列号 [0-9A-Z]+, 主控 0x[0-9A-F]{4}, [0-9]+ 扇区 \([0-9.]+ MiB\)$')
declare -A REPLUG=(
  [en]="Please unplug the USB flash drive and plug again, and click 'OK' to continue when USB flash drive is ready."
  [ja]="USBフラッシュを挿し直してOKボタンをクリックしてください。"
  [zh]="拔插U盘并确定系统找到再继续.")

# message CAPTION TEXT SHOT: the next message box says TEXT under CAPTION; OK closes it
message() {
  window "$1" || { echo "  no message box '$1'"; return 1; }
  local ok=0 shown
  shown=$(box_text)
  # A format's result holds the drive's report above the message, apart by an empty line.
  expect "message text" "$2" "${shown##*\\n\\n}" || ok=1
  shot "$3"
  # A box without a message (the Chinese "device not supported") still shows its caption and
  # the report. The Japanese model reads the report's lines of Latin letters and digits among
  # kana too poorly to judge them: there the picture must read the message below the report,
  # and the probe's exact reading holds the report.
  if [ -z "$2" ]; then
    reads_back "$3" "$1" caption || ok=1
    [ -z "$shown" ] || reads_back "$3" "$shown" || ok=1
  elif [[ $3 == *-ja ]]; then reads_back "$3" "${shown##*\\n\\n}" || ok=1
  else reads_back "$3" "$shown" || ok=1; fi
  click OK || { echo "  no OK button"; return 1; }
  return $ok
}
# confirmation LANG [SHOT]: the confirmation dialog with its warning
confirmation() {
  window "Low Level Format" || { echo "  no confirmation dialog"; return 1; }
  local ok=0
  # The warning, then the line that names the drive (the probe shows a line break as \n).
  local prompt drive
  prompt=$(text 1012)
  expect prompt "${CONFIRM[$1]}" "${prompt%%\\n*}" || ok=1
  drive=${prompt#*\\n}
  [[ $drive =~ ${DRIVE_LINE[$1]} ]] || { echo "  no drive line: '$drive'"; ok=1; }
  grep -qP '^control\t1\tButton\tFormat\t' "$work/win.txt" || { echo "  no Format button"; ok=1; }
  grep -qP '^control\t2\tButton\tCancel\t' "$work/win.txt" || { echo "  no Cancel button"; ok=1; }
  if [ -n "${2:-}" ]; then
    shot "$2"
    reads_back "$2" "$prompt" 1012 || ok=1
  fi
  return $ok
}
# format_result LANG WORLD CAPTION TEXT SHOT STATUS: Format on WORLD ends in that message.
# The dialog runs write no log: the result box then ends without the log's line, whose path
# would be the scratch folder's in the pictures; whole_format checks the log.
format_result() {
  local lang=$1 name=$2 caption=$3 msg=$4 shotname=$5 status=$6 ok=0 rc=0
  start "$name-$lang" "${LOCALE[$lang]}" --no-log --emulate "$(world "$name")"
  confirmation "$lang" || ok=1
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
# cancel LANG: Enter does not format (the dialog stays, nothing reaches the drive); Cancel
# leaves the drive untouched
cancel() {
  local ok=0 rc=0 log=$work/format_ok.jsonl before
  start "cancel-$1" "${LOCALE[$1]}" --emulate "$(world format_ok)"
  confirmation "$1" "confirm-$1" || ok=1
  before=$(wc -l <"$log")
  press_enter || ok=1
  sleep 1.5
  expect "commands after Enter" "$before" "$(wc -l <"$log")" || ok=1
  window "Low Level Format" && click Cancel || ok=1
  finish || rc=$?
  expect status 1 "$rc" || ok=1
  ! grep -q '"PREFORMAT"' "$log" || { echo "  the drive was formatted"; ok=1; }
  return $ok
}
# press_enter: Enter in the last window reported, as a person presses it (the window clicked
# first, where it has no button, so that it has the keyboard)
press_enter() {
  local l t r b
  read -r l t r b < <(awk -F'\t' '$1 == "control" && $2 == 1012 { print $5; exit }' "$work/win.txt")
  [ -n "${b:-}" ] || { echo "  no prompt to click"; return 1; }
  sleep 0.5
  xdotool mousemove $(((l + r) / 2)) $(((t + b) / 2)) click 1 sleep 0.3 key Return
}
# replug LANG: the progress window stays while the worker's re-plug prompt waits for OK
replug() {
  local lang=$1 ok=0 rc=0
  start "replug-$lang" "${LOCALE[$lang]}" --no-log --emulate "$(world replug)"
  window "Low Level Format" && click Format || ok=1
  window "Formatting..." || { echo "  no progress window"; ok=1; }
  expect "progress text" "Formatting Disk..." "$(text 1013)" || ok=1
  grep -q '^control.*Button' "$work/win.txt" && { echo "  progress window has buttons"; ok=1; }
  # The prompt opens in front of the progress window at once: a person drags it aside by its
  # caption to see the window under it.
  local l t r b top try moved=false
  for try in 1 2 3 4 5; do
    window llformat || break
    read -r l t r b < <(awk -F'\t' '$1 == "window" { print $3; exit }' "$work/win.txt")
    [ -n "${top:-}" ] && [ "$t" -ge $((top + 100)) ] && { moved=true; break; }
    top=${top:-$t}
    sleep 1
    xdotool mousemove $(((l + r) / 2)) $((t + 10)) mousedown 1 sleep 0.3 \
      mousemove_relative 0 150 sleep 0.3 mouseup 1
    sleep 0.3
  done
  $moved || echo "  the prompt could not be dragged aside"
  window "Formatting..." || ok=1
  shot "progress-$lang"
  reads_back "progress-$lang" "Formatting Disk..." 1013 || ok=1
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
  link_fonts "$lang"
  gui "confirmation, Enter and Cancel ($lang)" cancel "$lang"
  gui "progress window and re-plug prompt, then success ($lang)" replug "$lang"
  gui "result: info block corrupted ($lang)" format_result "$lang" info_block_corrupted \
    "${INFO[$lang]}" "${CORRUPTED[$lang]}" "result-corrupted-$lang" 1
  gui "start-up: no drive on the real machine ($lang)" startup_message "$lang" real \
    "${ERROR[$lang]}" "${NOT_FOUND[$lang]}" "startup-not-found-$lang"
  if [ "$lang" = en ] || [ -n "$screens" ]; then
    gui "result: format failed ($lang)" format_result "$lang" format_failed \
      "${ERROR[$lang]}" "${FAILED[$lang]}" "result-failed-$lang" 1
    gui "result: verification failed ($lang)" format_result "$lang" verify_failed \
      "${ERROR[$lang]}" "${FAILED[$lang]}\\n${VERIFY_FOLD[$lang]}" "result-verify-failed-$lang" 1
    gui "result: unsupported mode ($lang)" format_result "$lang" unsupported_mode \
      "${ERROR[$lang]}" "${MODE[$lang]}" "result-mode-$lang" 1
    gui "result: device not supported ($lang)" format_result "$lang" device_not_supported \
      "${ERROR[$lang]}" "${NOT_SUPPORTED[$lang]}" "result-not-supported-$lang" 1
    gui "start-up: unsupported system ($lang)" startup_message "$lang" nt4 \
      "${ERROR[$lang]}" "${SYSTEM[$lang]}" "startup-system-$lang"
    gui "start-up: unsupported controller ($lang)" startup_message "$lang" \
      unsupported_controller "${ERROR[$lang]}" "${IC[$lang]}" "startup-ic-$lang"
  fi
  if links_held "$lang"; then pass "font links held through the $lang windows"; else
    fail "font links held through the $lang windows" "Wine wrote its own over them"
  fi
done
link_fonts en

# --- 4. a whole unattended format of an emulated drive: the image passes fsck.fat -----------
# volume_checks IMAGE: the image has a partition table, and its first volume passes fsck.fat
volume_checks() {
  local start_sector sectors
  read -r start_sector sectors < <(sfdisk --dump "$1" 2>/dev/null |
    sed -nE 's/.*start= *([0-9]+), *size= *([0-9]+).*/\1 \2/p' | head -1)
  [ -n "${sectors:-}" ] || { echo "  $1: no partition table"; return 1; }
  dd if="$1" of="$work/volume.img" bs=1M iflag=skip_bytes,count_bytes \
    skip=$((start_sector * 512)) count=$((sectors * 512)) conv=sparse status=none
  fsck.fat -n "$work/volume.img" >"$work/fsck.log" 2>&1 ||
    { echo "  $1: fsck.fat:"; sed 's/^/    /' "$work/fsck.log"; return 1; }
}
whole_format() {
  local ok=0 rc=0
  start whole C.UTF-8 --yes --emulate "$(world format_ok)"
  finish || rc=$?
  expect status 0 "$rc" || ok=1
  expect message "Information: Formatting has completed successfully." \
    "$(grep -E '^Information: ' "$work/whole.err" | head -1)" || ok=1
  volume_checks "$work/format_ok.img" || ok=1
  # The result ends with the log's place: a new file beside the world's command log that
  # ends with the run's result.
  local log
  log=$(sed -nE 's/^Log: (.*\.log)\r?$/\1/p' "$work/whole.err" | head -1)
  [ -n "$log" ] || { echo "  no log line in:"; sed 's/^/    /' "$work/whole.err" | tail -4; ok=1; }
  if [ -n "$log" ]; then
    log=$(winepath -u "$log" 2>/dev/null)
    [ "$(dirname "$log")" = "$work" ] || { echo "  log not beside the command log: $log"; ok=1; }
    grep -q ' result: exit status 0, engine result 0' "$log" 2>/dev/null ||
      { echo "  the log $log has no result"; ok=1; }
  fi
  # A script's run: JSON events on standard output, the result last.
  start whole-json C.UTF-8 --yes --json --no-log --emulate "$(world format_ok)"
  rc=0
  finish || rc=$?
  expect "status with --json" 0 "$rc" || ok=1
  tail -1 "$work/whole-json.out" | grep -q '^{"event":"result",.*"success":true,.*"exit":0,' ||
    { echo "  no result event:"; tail -3 "$work/whole-json.out" | sed 's/^/    /'; ok=1; }
  # Every line as the JSON Schema says, as on Linux.
  python3 "$root/tests/support/validate_json.py" "$root/docs/llformat-json.schema.json" \
    "$work/whole-json.out" >"$work/whole-json.schema" 2>&1 ||
    { echo "  not as the schema says:"; head -5 "$work/whole-json.schema" | sed 's/^/    /'; ok=1; }
  return $ok
}
if section format; then
  gui "whole format with --emulate --yes passes fsck.fat" whole_format
fi

# --- 5. --drive on machines with two supported drives ---------------------------------------
# untouched WORLD DRIVE IMAGE: the world's drive of that index got no command and its image
# holds nothing
untouched() {
  local log=$work/$1.jsonl
  ! grep -q "\"drive\": $2," "$log" ||
    { echo "  drive $2 was sent:"; grep "\"drive\": $2," "$log" | head -3 | sed 's/^/    /'; return 1; }
  [ ! -s "$work/$3" ] || [ "$(tr -d '\0' <"$work/$3" | head -c 1 | wc -c)" -eq 0 ] ||
    { echo "  $3 was written"; return 1; }
}
# drive_choice WORLD: --yes --drive G formats G, the second drive, and leaves E alone
drive_choice() {
  local w=$1 ok=0 rc=0
  start "drive-$w" C.UTF-8 --yes --drive G --emulate "$(world "$w")"
  finish || rc=$?
  expect status 0 "$rc" || ok=1
  expect message "Information: Formatting has completed successfully." \
    "$(grep -E '^(Information|Error): ' "$work/drive-$w.err" | tail -1)" || ok=1
  volume_checks "$work/${w}_g.img" || ok=1
  untouched "$w" 0 "${w}_e.img" || ok=1
  return $ok
}
# drive_missing WORLD: --drive Z with no Z refuses and sends no command to any drive
drive_missing() {
  local w=$1 ok=0 rc=0
  start "missing-$w" C.UTF-8 --yes --drive Z --emulate "$(world "$w")"
  finish || rc=$?
  expect status 1 "$rc" || ok=1
  expect message "$not_found" "$(grep -E '^Error: ' "$work/missing-$w.err" | head -1)" || ok=1
  ! grep -q '"command"' "$work/$w.jsonl" 2>/dev/null || { echo "  a drive was sent a command"; ok=1; }
  return $ok
}
# real_drive VERSION WANT STATUS [ABSENT]: the real platform with --drive Z on that system
# says WANT on standard error (its trace), never ABSENT, and ends with STATUS
real_drive() {
  local ok=0 rc=0
  set_version "$1"
  start "real-drive-$1" C.UTF-8 --trace --yes --drive Z
  finish || rc=$?
  set_version winxp
  expect status "$3" "$rc" || ok=1
  grep -qF "$2" "$work/real-drive-$1.err" ||
    { echo "  no '$2' in:"; sed 's/^/    /' "$work/real-drive-$1.err" | head -8; ok=1; }
  [ -z "${4:-}" ] || ! grep -qF "$4" "$work/real-drive-$1.err" || { echo "  '$4' seen"; ok=1; }
  return $ok
}
if section drive; then
  for w in two_drives_xp two_drives_me two_drives_98; do
    gui "--yes --drive G on $w formats G alone" drive_choice "$w"
  done
  gui "--drive Z with no Z on two_drives_xp sends nothing" drive_missing two_drives_xp
  # XP: only the letter named is looked at (Wine has C and Z, and no USB drive).
  gui "--drive on the real Windows XP: the letter named alone" real_drive winxp \
    "win32: --drive Z: letters 0x" 1 'DosDevices\C:'
  gui "--drive on the real Windows 98: refused" real_drive win98 \
    "llformat: --drive needs Windows 2000 or later" 2
fi

# --- 6. the dialog templates as the built program holds them ---------------------------------
# The templates decompiled from the program itself, so what is checked is what the system
# loads. The confirmation is 16 units taller than the 66 a warning alone needs, for the drive
# line: its text area and its buttons move by the same 16 units, nothing else changes.
windres=$(command -v x86_64-w64-mingw32-windres || command -v windres)
# template ID: that dialog template of the built program, as resource script text
template() {
  "$windres" -i "$exe" -O rc 2>/dev/null | awk -v id="$1" '
    $1 == id && $2 ~ /^DIALOG/ { on = 1 } on { print } on && $1 == "END" { exit }'
}
# has_style TEXT LINE-PREFIX BIT...: the style word of the line that begins with LINE-PREFIX
# has every BIT given (a bit with "!" before it: must not have)
style_of() { sed -nE "s/^ *$2.*(0x[0-9a-f]+)\$/\1/p" <<<"$1" | head -1; }
bits() {  # STYLE BIT...: every named bit as asked
  local style=$1 ok=0 b v
  shift
  declare -A named=([WS_POPUP]=0x80000000 [WS_CAPTION]=0x00C00000 [WS_SYSMENU]=0x00080000
    [WS_MINIMIZEBOX]=0x00020000 [WS_MAXIMIZEBOX]=0x00010000 [DS_MODALFRAME]=0x80
    [BS_DEFPUSHBUTTON]=0x1 [SS_CENTER]=0x1 [SS_CENTERIMAGE]=0x200)
  for b in "$@"; do
    v=${named[${b#!}]}
    if [[ $b == !* ]]; then
      (( (style & v) == 0 )) || { echo "  style $style has ${b#!}"; ok=1; }
    else
      (( (style & v) == v )) || { echo "  style $style lacks $b"; ok=1; }
    fi
  done
  return $ok
}
line() {  # TEXT LINE: TEXT holds that line, as the decompiler writes it
  grep -qxF -- "$2" <<<"$1" || { echo "  no line '$2' in:"; sed 's/^/    /' <<<"$1"; return 1; }
}
confirmation_template() {
  local t ok=0
  t=$(template 134)
  [ -n "$t" ] || { echo "  no dialog 134 in $exe"; return 1; }
  line "$t" "134 DIALOGEX 0, 0, 187, 82" || ok=1
  line "$t" 'CAPTION "Low Level Format"' || ok=1
  line "$t" 'FONT 8, "MS Sans Serif"' || ok=1
  bits "$(style_of "$t" STYLE)" WS_POPUP WS_CAPTION WS_SYSMENU DS_MODALFRAME '!WS_MINIMIZEBOX' \
    '!WS_MAXIMIZEBOX' || ok=1
  line "$t" '  PUSHBUTTON "Format", 1, 33, 60, 50, 14, '"$(style_of "$t" 'PUSHBUTTON "Format"')" ||
    ok=1
  bits "$(style_of "$t" 'PUSHBUTTON "Format"')" '!BS_DEFPUSHBUTTON' || ok=1
  line "$t" '  PUSHBUTTON "Cancel", 2, 110, 60, 50, 14, '"$(style_of "$t" 'PUSHBUTTON "Cancel"')" ||
    ok=1
  line "$t" '  LTEXT "Do you want to continue?", 1012, 20, 14, 146, 41, '"$(style_of "$t" LTEXT)" ||
    ok=1
  # Three controls and no more: the icon is the window's, not a control of its own.
  expect controls 3 "$(sed -n '/^BEGIN/,/^END/p' <<<"$t" | grep -vcE '^(BEGIN|END)$')" || ok=1
  ! grep -qE 'DEFPUSHBUTTON|ICON' <<<"$t" || { echo "  a default button or an icon control"; ok=1; }
  return $ok
}
progress_template() {
  local t ok=0
  t=$(template 130)
  [ -n "$t" ] || { echo "  no dialog 130 in $exe"; return 1; }
  line "$t" "130 DIALOGEX 0, 0, 127, 41" || ok=1
  line "$t" 'CAPTION "Formatting..."' || ok=1
  line "$t" 'FONT 10, "Tahoma"' || ok=1
  bits "$(style_of "$t" STYLE)" WS_POPUP WS_CAPTION DS_MODALFRAME '!WS_SYSMENU' || ok=1
  line "$t" '  CTEXT "Formatting Disk...", 1013, 7, 7, 113, 20, '"$(style_of "$t" CTEXT)" || ok=1
  bits "$(style_of "$t" CTEXT)" SS_CENTER SS_CENTERIMAGE || ok=1
  expect controls 1 "$(sed -n '/^BEGIN/,/^END/p' <<<"$t" | grep -vcE '^(BEGIN|END)$')" || ok=1
  return $ok
}
if section resources; then
  if [ -z "$windres" ]; then
    fail "dialog templates" "no windres to read them back"
  else
    for t in confirmation progress; do
      if out=$(${t}_template); then pass "dialog template: $t"; else fail "dialog template: $t"; echo "$out"; fi
    done
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
