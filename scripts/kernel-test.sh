#!/usr/bin/env bash
# A whole format through a real Linux kernel. The emulated drive is served as a USB stick
# (llformat-stick, usb-redir) to a QEMU guest (TCG, xhci, an IDE disk standing for the system
# disk); the guest's init runs the scenarios with a static llformat and reports on a serial
# port; every scenario is then checked here: exit status, message, the drive's command log
# against the emulated platform's run of the same world, the images.
#
# Usage: scripts/kernel-test.sh           (ends with "N passed, N failed"; exit 1 if any failed)
#   KEEP=DIR       keep, per scenario, DIR/<scenario>/ with the stick images (<letter>.img)
#                  and the drive's command log (commands.jsonl)
#   BUILD_DIR      build tree (default build); the guest's llformat is its llformat-static
#   TIME_SCALE     the drive's own waits take 1/TIME_SCALE of their time (default 10)
#   SCENARIOS      which to run, e.g. "1 7" (default all)
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${BUILD_DIR:-build}
scale=${TIME_SCALE:-10}
keep=${KEEP:-}
only=${SCENARIOS:-}

die() { echo "kernel-test: $*" >&2; exit 1; }

# --- what the run needs --------------------------------------------------------------------
for tool in qemu-system-x86_64 cpio gzip jq sfdisk fsck.fat minfo mkfs.fat depmod modprobe; do
  command -v "$tool" >/dev/null || [ -x "/sbin/$tool" ] || [ -x "/usr/sbin/$tool" ] ||
    die "$tool is missing (scripts/setup.sh installs it)"
done
[ -x /bin/busybox ] || die "busybox-static is missing (scripts/setup.sh installs it)"

[ -f "$build/build.ninja" ] ||
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || die "configure $build"
cmake -S . -B "$build" >/dev/null || die "configure $build"
cmake --build "$build" --target llformat llformat-static llformat-stick llf_image_check >/dev/null ||
  die "cannot build llformat, llformat-static, llformat-stick and llf_image_check in $build"
guest=$(scripts/kernel-guest.sh "$build/kernel-guest") || die "cannot build the guest kernel"

work=$(mktemp -d /tmp/llf-kernel.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# The guest's initramfs: busybox, the modules, our init, a static stripped llformat.
initrd=$work/initrd
mkdir -p "$initrd"/{bin,modules,llf,etc,proc,sys,dev}
cp /bin/busybox "$initrd/bin/busybox"
cp "$guest"/modules/*.ko "$initrd/modules/"
cp "$guest/modules.load" "$initrd/modules.load"
cp scripts/guest/init "$initrd/init"
chmod +x "$initrd/init"
strip -o "$initrd/llf/llformat" "$build/llformat-static"
printf 'root:x:0:0::/:/bin/sh\nuser:x:1000:1000::/tmp:/bin/sh\n' > "$initrd/etc/passwd"
printf 'root:x:0:\nuser:x:1000:\ndisk:x:6:\n' > "$initrd/etc/group"
(cd "$initrd" && find . | cpio -o -H newc --quiet | gzip -1) > "$work/initrd.gz"

# The system disk: one FAT partition, mounted in the guest.
truncate -s 32M "$work/system.img"
echo 'start=2048, type=c' | sfdisk -q "$work/system.img" >/dev/null
mkfs.fat -C "$work/system.part" $(( (32 * 1024 - 1024) )) >/dev/null
dd if="$work/system.part" of="$work/system.img" bs=512 seek=2048 conv=notrunc,sparse status=none
rm -f "$work/system.part"

# --- the worlds ----------------------------------------------------------------------------
# world NAME JSON-DRIVE: the scenario's folder with a one-drive world whose images and log
# live there; the same world is run on the emulated platform in NAME/ref/.
world() {
  local name=$1 drive=$2
  mkdir -p "$work/$name/ref"
  for dir in "$work/$name" "$work/$name/ref"; do
    printf '{"os": "xp", "log": "commands.jsonl", "drives": [%s]}\n' "$drive" > "$dir/world.json"
  done
}

# stick NAME SERIAL SECTORS: the usual stick, a stamped 0x2153 with layout 3, on E.
stick() {
  world "$1" "{\"letter\": \"E\", \"controller\": \"0x2153\", \"layout\": 3, \"serial\": \"$2\",
  \"firmware\": {\"stamp\": true, \"major\": 1, \"minor\": 6, \"kind\": 9},
  \"capacity\": $3, \"image\": \"E.img\"}"
}

stick 1 S1STICK00001 1000000
world 2 '{"letter": "E", "secondary_letter": "F", "controller": "0x2154", "revision": "0x0002",
  "layout": 7, "serial": "S2STICK00002",
  "firmware": {"stamp": true, "major": 1, "minor": 6, "kind": 9},
  "capacity": 1000000, "capacity_before": 1100000, "secondary_capacity": 100000,
  "image": "E.img", "secondary_image": "F.img"}'

# Scenario 5: two sticks; the second (formatted) is checked as scenario 1's, the first
# carries data that must stay as it is.
stick 5 S5STICK0000B 1000000
stick 5a S5STICK0000A 100000
stick 6 S6STICK00006 1000000
# Sticks that carry data: a FAT partition (and for scenario 3 a swap partition) made here.
stick 3 S3STICK00003 100000
stick 4 S4STICK00004 100000
# data_image FILE: 100000 sectors, partition 1 FAT (2048-81919), partition 2 swap.
data_image() {
  truncate -s $((100000 * 512)) "$1"
  printf 'start=2048, size=79872, type=c\nstart=81920, type=82\n' | sfdisk -q "$1" >/dev/null
  mkfs.fat -C "$1.part" $((79872 / 2)) >/dev/null
  dd if="$1.part" of="$1" bs=512 seek=2048 conv=notrunc,sparse status=none
  truncate -s $(((100000 - 81920) * 512)) "$1.swap"
  mkswap "$1.swap" >/dev/null
  dd if="$1.swap" of="$1" bs=512 seek=81920 conv=notrunc,sparse status=none
  rm -f "$1.part" "$1.swap"
  cp --sparse=always "$1" "$1.before"
}
data_image "$work/3/E.img"
data_image "$work/4/E.img"
data_image "$work/5a/E.img"

# The benchmark's drive (bench/kernel_format_bench.sh): 1 GiB.
stick bench SBSTICK00001 2097152

# --- a boot --------------------------------------------------------------------------------
# boot NAME "SCENARIOS" STICK-SCENARIO...: one guest boot running SCENARIOS, with one stick
# per named scenario folder (its world's drive 0).
boot() {
  local name=$1 scenarios=$2
  shift 2
  local dir=$work/boot-$name qemu_args=() i=0 s
  mkdir -p "$dir"
  local started=()
  for s in "$@"; do
    "$build/llformat-stick" --world "$work/$s/world.json" --socket "$dir/stick$i.sock" \
      --time-scale "$scale" --stats "$work/$s/stats.json" 2> "$work/$s/stick.err" &
    pids+=($!)
    started+=($!)
    qemu_args+=(-chardev "socket,id=stick$i,path=$dir/stick$i.sock"
                -device "usb-redir,chardev=stick$i,bus=xhci.0")
    i=$((i + 1))
  done
  for ((n = 0; n < 50; n++)); do
    local all=1
    for ((j = 0; j < i; j++)); do [ -S "$dir/stick$j.sock" ] || all=0; done
    [ $all = 1 ] && break
    sleep 0.1
  done
  boots=$((boots + 1))
  local t0
  t0=$(date +%s%N)
  timeout 280 qemu-system-x86_64 -machine pc,accel=tcg -smp 1 -m 384 -nodefaults \
    -display none -no-reboot \
    -kernel "$guest/vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 loglevel=4 panic=-1 llf.run=$scenarios llf.sticks=$i" \
    -drive "file=$work/system.img,if=ide,format=raw" \
    -device qemu-xhci,id=xhci "${qemu_args[@]}" \
    -serial "file:$dir/console.log" -serial "file:$dir/results.log" \
    > "$dir/qemu.out" 2>&1
  local rc=$?
  echo "boot $name (scenarios $scenarios): qemu exit $rc after $(( ($(date +%s%N) - t0) / 1000000 )) ms"
  for p in "${started[@]}"; do wait "$p" 2>/dev/null; done
  tr -d '\r' < "$dir/results.log" >> "$work/results.log"
  cat "$dir/console.log" >> "$work/console.log"
}

# --- checks --------------------------------------------------------------------------------
passed=0
failed=0
problems=()
problem() { problems+=("$*"); }
# result SCENARIO TITLE: prints the verdict from the problems gathered since the last one.
result() {
  if [ ${#problems[@]} -eq 0 ]; then
    echo "PASS scenario $1: $2"
    passed=$((passed + 1))
  else
    echo "FAIL scenario $1: $2"
    printf '     %s\n' "${problems[@]}"
    failed=$((failed + 1))
  fi
  problems=()
}
# Lines the guest reported for scenario $1 and kind $2 (text only).
reported() { sed -n "s/^LLF $1 $2 //p" "$work/results.log"; }

# The emulated platform's run of the scenario's world: its log and images are the reference.
reference() {
  # Scenario 6's user formats without verification (see scripts/guest/init).
  local args=(--yes)
  [ "$1" = 6 ] && args+=(--no-verify)
  (cd "$work/$1/ref" && "$repo/$build/llformat" --emulate world.json "${args[@]}" > out.txt 2>&1)
  echo $? > "$work/$1/ref/exit"
}

# Why a command reaches the stick that the program did not send on the emulated platform.
why() {
  case $1 in
    "TEST_UNIT_READY "*) echo "sd's probe and media checks at every connect and open" ;;
    "INQUIRY "*) echo "the SCSI scan of each logical unit at every connect (and the BIOS's USB boot probe)" ;;
    "READ_CAPACITY_10 "*) echo "sd's probe and revalidation" ;;
    "READ_SECTORS "*) echo "partition scans (connect, the re-read after the volumes), the guest's mount check, the BIOS" ;;
    "REQUEST_SENSE "*) echo "usb-storage's automatic sense after every failed command" ;;
    "UNKNOWN 1a "*) echo "sd's MODE SENSE(6) for write protection and caching; the drive does not answer it" ;;
    "UNKNOWN 1e "*) echo "PREVENT ALLOW MEDIUM REMOVAL: sd on open and close, the platform's allow-removal" ;;
    "START_STOP_UNIT "*) echo "the platform's eject (stop, LoEj) and sd's start of a stopped unit" ;;
    "SYNCHRONIZE_CACHE "*) echo "sd's cache flush when the disk is closed or goes away" ;;
    *) echo "unexpected" ;;
  esac
}

# The commands the program sent on the emulated platform must reach the stick in the same
# order with the same command blocks. What else reached it is the kernel's own or the Linux
# platform's translation of a volume-control request; it may only be of the kinds listed.
# Verification draws its points from a value of the run (the system's random source here,
# the clock on the emulated machine), so a one-sector READ(10) or WRITE(10) is matched
# without its sector number; the images, compared below, show the points were given back.
check_commands() {
  local s=$1
  local report
  report=$(jq -s --slurpfile ref "$work/$s/ref/commands.jsonl" '
    def key: if (.command == "READ_SECTORS" or .command == "WRITE_SECTORS")
                and (.cdb | split(" ") | .[7:9] == ["00", "01"])
             then "\(.command) \(.cdb | split(" ") | .[0:2] + .[6:] | join(" "))"
             else "\(.command) \(.cdb)" end;
    ([$ref[] | select(.command) | key]) as $want
    | reduce (.[] | select(.command)) as $c ({i: 0, extra: []};
        if .i < ($want | length) and ($c | key) == $want[.i] then .i += 1
        else .extra += [$c] end)
    | {matched: .i, wanted: ($want | length),
       extra: [.extra[] | "\(.command) \(.cdb | split(" ") | .[0])"] | group_by(.)
              | map("\(.[0]) x\(length)")}' "$work/$s/commands.jsonl") ||
    { problem "command log unreadable"; return; }
  local matched wanted
  matched=$(jq -r .matched <<< "$report")
  wanted=$(jq -r .wanted <<< "$report")
  [ "$matched" = "$wanted" ] && [ "$wanted" -gt 0 ] ||
    problem "only $matched of the $wanted commands of the emulated run reached the stick in order"
  local extra line
  extra=$(jq -r '.extra[]' <<< "$report")
  echo "     commands beside the emulated run's (the kernel's own, or the platform's):"
  while read -r line; do
    [ -n "$line" ] && echo "       $line: $(why "$line")"
  done <<< "$extra"
  # Kinds the kernel sends on its own (sd, usb-storage, the partition scan) and the Linux
  # platform's START STOP UNIT / PREVENT ALLOW MEDIUM REMOVAL for eject and removal.
  local bad
  bad=$(jq -r '.extra[] | select(test("^(TEST_UNIT_READY|REQUEST_SENSE|INQUIRY|READ_CAPACITY_10|READ_SECTORS|START_STOP_UNIT|SYNCHRONIZE_CACHE|UNKNOWN (1a|1e|5a|9e|a0|a3)) ") | not)' <<< "$report")
  [ -z "$bad" ] || problem "commands neither the program's nor the kernel's: $bad"
}

# The stick's images pass fsck.fat -n, minfo and sfdisk, and equal the emulated run's but for
# the volume serial numbers (they come from the clock; the emulated machine's is in 2006).
check_images() {
  local s=$1 img
  shift
  for img in "$@"; do
    local out
    out=$("$build/tests/llf_image_check" --same-as "$work/$s/ref/$img" "$work/$s/$img") ||
      problem "$out"
  done
}

check_success() {
  local s=$1
  [ "$(reported "$s" exit)" = 0 ] || problem "exit status $(reported "$s" exit), expected 0"
  reported "$s" out | grep -qx 'Information: Formatting has completed successfully\.' ||
    problem "no success message; output: $(reported "$s" out | tail -3 | tr '\n' '|')"
  [ "$(cat "$work/$s/ref/exit")" = 0 ] || problem "the emulated run failed: $(tail -2 "$work/$s/ref/out.txt")"
}

# Every scenario by default; the benchmark only when asked for.
selected() {
  if [ -z "$only" ]; then [ "$1" != bench ]; else [[ " $only " == *" $1 "* ]]; fi
}

boots=0
# --- the runs ------------------------------------------------------------------------------
if selected 1 || selected 5 || selected 7; then
  reference 1
  reference 5
  boot a "1,5,7" 1 5a 5
fi
if selected 2; then
  reference 2
  boot b "2" 2
fi

if selected 3 || selected 4 || selected 6; then
  reference 6
  boot d "4,3,6,7" 3 4 6
fi
if selected bench; then
  reference bench
  boot c "bench" bench
fi

if selected 1; then
  check_success 1
  reported 1 mount | grep -q '^primary .* ok' ||
    problem "the guest cannot mount the new volume: $(reported 1 mount)"
  check_commands 1
  check_images 1 E.img
  result 1 "whole format of a 0x2153 drive ($(reported 1 disk | tr '\n' ' '))"
fi

if selected 2; then
  check_success 2
  before=$(reported 2 disk | sed -n 's/^before //p')
  replugged=$(reported 2 disk | sed -n 's/^replugged //p')
  after=$(reported 2 disk | sed -n 's/^after //p')
  [ -n "$replugged" ] || problem "the guest never saw the drive come back"
  [ -n "$replugged" ] && [ "$before" = "$replugged" ] && problem "sdX names unchanged by the re-plug: $before"
  events=$(jq -r 'select(.event) | .event' "$work/2/commands.jsonl" | tr '\n' ' ')
  [[ "$events" == "usb_connect usb_disconnect replug usb_connect "* ]] ||
    problem "drive events: $events (expected a USB disconnect, the re-plug, a connect)"
  for v in primary secondary; do
    reported 2 mount | grep -q "^$v .* ok" || problem "the guest cannot mount the $v volume"
  done
  check_commands 2
  check_images 2 E.img F.img
  result 2 "layout-7 re-plug (names $before -> $replugged -> $after)"
fi

# Commands of the program's forms that change a drive: none may reach a stick it must leave
# alone. (The kernel's own 10-byte WRITE(10) for the guest's file on a mounted stick is not one.)
changing() {
  jq -r 'select(.command) | select((.command == "WRITE_SECTORS" and .cdb_length != 10) or
    (.command | test("^(WRITE_INFO|PREFORMAT|WRITE_PAGE|Write_Pass|AREA_REFRESH|AREA_SELECT|WRITE_AREA_TABLE|WRITE_AREA_BLOCK|SECURE_SETUP|SECURE_LOGIN)$")) or
    (.command == "START_STOP_UNIT" and .cdb_length != 6)) | "\(.command) \(.cdb)"' "$1"
}
# Commands of the program's own 12-byte forms after the kernel's first scan (the BIOS's boot
# probe before it uses 12-byte blocks too).
program_commands() {
  jq -s -r '(map(.cdb_length == 6) | index(true)) as $k
    | if $k == null then empty else .[$k:][] | select(.cdb_length == 12) | "\(.command) \(.cdb)" end' "$1"
}

if selected 5; then
  check_success 5
  reported 5 mount | grep -q '^primary .* ok' ||
    problem "the guest cannot mount the second stick's new volume: $(reported 5 mount)"
  check_commands 5
  check_images 5 E.img
  # The first stick: the program never saw it (--drive shows it the second alone).
  bad=$(changing "$work/5a/commands.jsonl")
  [ -z "$bad" ] || problem "changing commands reached the first stick: $(echo "$bad" | head -3 | tr '\n' '|')"
  sent=$(program_commands "$work/5a/commands.jsonl")
  [ -z "$sent" ] || problem "the program's commands reached the first stick: $(echo "$sent" | head -3 | tr '\n' '|')"
  cmp -s "$work/5a/E.img" "$work/5a/E.img.before" || problem "the first stick's image changed"
  result 5 "--drive on the second of two sticks ($(reported 5 disk | tr '\n' ' ')): the second formatted, the first untouched"
fi

if selected 3; then
  [ "$(reported 3 exit)" = 1 ] || problem "busy mount: exit status $(reported 3 exit), expected 1"
  reported 3 out | grep -q '^llformat: /dev/sd[a-z]* is in use, so the command was not sent: ' ||
    problem "busy mount: no refusal naming the use: $(reported 3 out | tail -2 | tr '\n' '|')"
  reported 3 out | grep -qx 'Error: Format FAILED!!!' ||
    problem "busy mount: the format does not end in Format FAILED!!!: $(reported 3 out | tail -1)"
  misleading=$(reported 3 out | grep -E 'info block|Error code|RMA')
  [ -z "$misleading" ] || problem "busy mount: misleading lines: $(echo "$misleading" | tr '\n' '|')"
  reported 3 mount | grep -qx intact || problem "the mount did not survive"
  [ "$(reported 3 file)" = "kept by a shell" ] || problem "the held file: $(reported 3 file)"
  [ "$(reported 3swap exit)" = 1 ] || problem "active swap: exit status $(reported 3swap exit), expected 1"
  reported 3 swap | grep -qx intact || problem "the swap did not survive"
  bad=$(changing "$work/3/commands.jsonl")
  [ -z "$bad" ] || problem "changing commands reached the stick: $(echo "$bad" | head -3 | tr '\n' '|')"
  "$build/tests/llf_image_check" "$work/3/E.img" >/dev/null || problem "the stick's FAT volume is damaged"
  result 3 "busy mount refused ($(reported 3 out | grep -m1 'in use')), active swap refused ($(reported 3swap out | tail -1))"
fi

if selected 4; then
  reported 4list out | grep -q 'system disk' && reported 4list out | grep -q '/boot' ||
    problem "--list does not pass the stick over as a system disk: $(reported 4list out | tr '\n' '|')"
  [ "$(reported 4 exit)" = 1 ] || problem "exit status $(reported 4 exit), expected 1"
  sent=$(program_commands "$work/4/commands.jsonl")
  [ -z "$sent" ] || problem "commands sent to the system stick: $(echo "$sent" | head -3 | tr '\n' '|')"
  cmp -s "$work/4/E.img" "$work/4/E.img.before" || problem "the system stick's image changed"
  result 4 "a stick holding /boot is not offered ($(reported 4list out | grep -m1 'system disk' | sed 's/^ *//'))"
fi

# The log's lines before the guest's marker read at LBA 777776 (0x0BDE30; the kernel may read
# the whole page there).
before_marker() {
  awk '/"cdb": "28 00 00 0b de 30 / {found = 1; exit} {print} END {exit !found}' "$1"
}

if selected 6; then
  reported 6list out | grep -q 'no access' ||
    problem "--list without access does not say so: $(reported 6list out | tr '\n' '|')"
  disk=$(reported 6 disk | sed -n 's/^before \([a-z]*\) .*/\1/p')
  sg=$(reported 6 disk | sed -n 's/^before [a-z]* //p')
  fix="read-write access to /dev/$sg and /dev/$disk"
  reported 6list out | grep -q "no access: .*$fix" || problem "--list does not name the fix ($fix)"
  # The sg node alone: refused, naming the disk node, and nothing sent.
  [ "$(reported 6sg exit)" = 1 ] || problem "sg node alone: exit status $(reported 6sg exit), expected 1"
  reported 6sg out | grep -q "^llformat: no read-write access to /dev/$disk, .*$fix" ||
    problem "sg node alone: no line naming /dev/$disk: $(reported 6sg out | tr '\n' '|')"
  if before_marker "$work/6/commands.jsonl" > "$work/6/before.jsonl"; then
    bad=$(changing "$work/6/before.jsonl")
    [ -z "$bad" ] || problem "sg node alone: changing commands reached the stick: $(echo "$bad" | head -3 | tr '\n' '|')"
    sent=$(program_commands "$work/6/before.jsonl")
    [ -z "$sent" ] || problem "without both nodes the program's commands reached the stick: $(echo "$sent" | head -3 | tr '\n' '|')"
  else
    problem "the guest's marker read is not in the stick's log"
  fi
  check_success 6
  reported 6 mount | grep -q '^primary .* ok' || problem "the guest cannot mount the new volume"
  check_commands 6
  check_images 6 E.img
  result 6 "not root: with $fix the format works; with neither, --list says: $(reported 6list out | grep -m1 'no access' | sed 's/^ *//'); with /dev/$sg alone: $(reported 6sg out | grep -m1 '^llformat: ')"
fi

if selected bench; then
  check_success bench
  check_images bench E.img
  result bench "whole format of a 1 GiB drive in $(reported bench time) ms"
fi

if selected 7; then
  system=$(reported 0 system | tr ' ' '\n' | sort -u | tr '\n' ' ')
  opened=$(reported 0 opened | sort -u | tr '\n' ' ')
  reported 0 tracing | grep -qx on || problem "open tracing unavailable in the guest"
  [ -n "$system" ] || problem "the guest did not report its system disk"
  [[ "$opened" == */dev/sg* ]] || problem "the probe saw no open of the stick's sg node: '$opened'"
  for n in $system; do
    [[ " $opened " == *" $n "* ]] && problem "llformat opened the system disk's $n"
  done
  [[ "$opened" == */dev/block/8:0* ]] && problem "llformat opened the system disk by number"
  result 7 "the IDE system disk is never opened (system: $system; opened: $opened)"
fi

if [ -n "$keep" ]; then
  for s in 1 2 3 4 5 5a 6 bench; do
    [ -d "$work/$s" ] && selected "${s%a}" || continue
    mkdir -p "$keep/$s"
    cp --sparse=always "$work/$s"/*.img "$work/$s/commands.jsonl" "$keep/$s/" 2>/dev/null
    cp "$work/$s/stats.json" "$keep/$s/" 2>/dev/null
  done
  cp "$work/results.log" "$work/console.log" "$keep/" 2>/dev/null
fi
if [ "$(grep -c '^LLF 0 done' "$work/results.log" 2>/dev/null)" != "$boots" ]; then
  echo "kernel-test: a guest did not finish; console tail:"
  tail -5 "$work/console.log" 2>/dev/null
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
