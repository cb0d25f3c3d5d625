#!/usr/bin/env bash
# A whole format of a 1 GiB stick through a real kernel in QEMU (scripts/kernel-test.sh, the
# "bench" scenario). Reports the program's wall time in the guest split into the drive's own
# waits (scaled by TIME_SCALE, default 10) and the program's work, and the bytes written on
# the USB bus against the bytes the layout must write. The ratio must be 1.0: a sector
# outside the layout, or one written twice, is a redundant write.
#
# What the layout writes, sector by sector:
# - the partition table: the MBR and the other 31 sectors of its track, zeroed. What an
#   earlier layout or another tool left there must not survive to be found by a reader: the
#   FATs and root directory of a volume without a partition table (the 1.44 MB image some
#   layouts write begins its FATs at sector 1), a boot loader's code after the MBR;
# - the boot region: FAT12, every reserved sector (the boot sector, then zeros up to the first
#   FAT); FAT16, the boot sector and the sector after it, zeroed, where an earlier FAT32
#   volume kept its FSInfo; FAT32, the three boot sectors and five zeros, then the same eight
#   again as the backup eight sectors on;
# - both FATs and the root directory (FAT32: its first cluster).
# Verification follows the program's closing restart (the 12-byte START STOP UNIT; the
# kernel's own are 6 bytes long): what reaches the stick after it is reported apart, its
# commands, bytes and time, and is not counted against the layout. Its writes must be single
# sectors outside the layout, each written twice (the pattern, then what it held).
# Exit status 1 when the format fails, the ratio is not 1.0 or verification's writes are not so.
set -uo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d /tmp/llf-bench.XXXXXX)
trap 'rm -rf "$out"' EXIT

KEEP=$out SCENARIOS=bench scripts/kernel-test.sh > "$out/run.txt" 2>&1
if ! grep -q '^1 passed, 0 failed' "$out/run.txt"; then
  cat "$out/run.txt"
  echo "kernel_format_bench: the format through the guest failed" >&2
  exit 1
fi

stats=$out/bench/stats.json
image=$out/bench/E.img
log=$out/bench/commands.jsonl
wall=$(sed -n 's/^LLF bench time //p' "$out/results.log")
waits=$(jq .scaled_wait_ms "$stats")
drive=$(jq .drive_wait_ms "$stats")
scale=$(jq .time_scale "$stats")

# The layout from the image: the partition's start, and its FAT geometry as minfo reads it.
start=$(sfdisk --dump "$image" | sed -n 's/.*start= *\([0-9]*\),.*/\1/p' | head -1)
minfo=$(MTOOLS_SKIP_CHECK=1 minfo -i "$image@@$((start * 512))" ::)
field() { sed -n "s/^$1: *\([0-9]*\).*/\1/p" <<< "$minfo" | head -1; }
reserved=$(field 'reserved (boot) sectors')
fats=$(field 'fats')
per_fat=$(field 'sectors per fat')
[ -n "$per_fat" ] && [ "$per_fat" != 0 ] || per_fat=$(field 'big size fat')
root_slots=$(field 'max available root directory slots')
cluster=$(field 'cluster size')
root_sectors=$(( root_slots > 0 ? (root_slots * 32 + 511) / 512 : cluster ))

# The file system type the boot sector names (FAT12/FAT16 at 36h, FAT32 at 52h).
fs_type() { dd if="$image" bs=1 skip=$((start * 512 + $1)) count=5 status=none; }
type=$(fs_type $((0x36)))
[[ "$type" == FAT1[26] ]] || type=$(fs_type $((0x52)))
case $type in
  FAT12) boot_region=$reserved ;;
  FAT16) boot_region=2 ;;
  FAT32) boot_region=16 ;;
  *) echo "kernel_format_bench: no FAT boot sector at sector $start" >&2; exit 1 ;;
esac

# The sectors the layout must write, one LBA a line (sorted as text, for comm).
{
  seq 0 31
  seq "$start" $((start + boot_region - 1))
  seq $((start + reserved)) $((start + reserved + fats * per_fat + root_sectors - 1))
} | sort > "$out/must"
# The commands on the bus before and after the program's closing restart.
jq -s '[.[] | select(.command)] as $c
  | ($c | map(.command == "START_STOP_UNIT" and .cdb_length == 12) | index(true)) as $r
  | if $r == null then error("no closing restart") else . end
  | {format: $c[:$r + 1], verify: $c[$r + 1:]}' "$log" > "$out/split.json" ||
  { echo "kernel_format_bench: no closing restart in the command log" >&2; exit 1; }
# The sectors a part wrote, one LBA a line per write (a sector written twice shows twice),
# from the WRITE(10) command blocks: LBA in bytes 2-5, count in bytes 7-8.
writes() {
  jq -r --arg part "$1" '.[$part][] | select(.command == "WRITE_SECTORS" and .status == 0)
    | .cdb | split(" ") | map(explode | map(if . >= 97 then . - 87 else . - 48 end)
                                 | .[0] * 16 + .[1])
    | "\(((.[2] * 256 + .[3]) * 256 + .[4]) * 256 + .[5]) \(.[7] * 256 + .[8])"' \
    "$out/split.json" |
    while read -r lba count; do seq "$lba" $((lba + count - 1)); done | sort
}
writes format > "$out/written"
writes verify > "$out/verify-written"
# The command log and the bus agree on what was written.
logged=$(( ($(wc -l < "$out/written") + $(wc -l < "$out/verify-written")) * 512 ))
[ "$logged" = "$(jq .sector_write_bytes "$stats")" ] ||
  { echo "kernel_format_bench: the log's writes ($logged bytes) are not the bus's" >&2; exit 1; }

must=$(wc -l < "$out/must")
written=$(wc -l < "$out/written")
twice=$(uniq -d "$out/written" | wc -l)
outside=$(sort -u "$out/written" | comm -23 - "$out/must" | wc -l)
missing=$(sort -u "$out/written" | comm -13 - "$out/must" | wc -l)

echo "kernel format of a 1 GiB stick ($type: partition table 32 sectors, boot region $boot_region of $reserved reserved, $fats x $per_fat FAT, $root_sectors root sectors)"
echo "  wall time in the guest:   ${wall} ms"
echo "  drive's own waits:        ${waits} ms (${drive} ms at full length, time scale ${scale})"
echo "  program's work:           $((wall - waits)) ms (verification and the program's own pauses, such as the 4.5 s before the result message, included)"
echo "  the format wrote:         $((written * 512)) bytes (sector writes up to the closing restart; all bulk-out of the run: $(jq .bulk_out_bytes "$stats") bytes)"
echo "  the layout must write:    $((must * 512)) bytes"
echo "  ratio:                    $(awk -v w="$written" -v m="$must" 'BEGIN {printf "%.4f", w / m}')"
echo "  outside the layout:       $((outside * 512)) bytes; written twice: $((twice * 512)) bytes; not written: $((missing * 512)) bytes"
if [ "$outside" -gt 0 ]; then
  echo "  sectors outside the layout: $(sort -u "$out/written" | comm -23 - "$out/must" | sort -n |
    awk 'NR == 1 {s = $1; p = $1; next} $1 == p + 1 {p = $1; next} {printf "%d-%d ", s, p; s = $1; p = $1} END {if (NR) printf "%d-%d", s, p}')"
fi

# Verification: everything on the bus after the closing restart, the kernel's own commands
# at the unit's return included.
vfigures=$(jq -r '.verify | [length,
    ([.[] | select(.dir == "in") | .length] | add // 0),
    ([.[] | select(.dir == "out") | .length] | add // 0),
    (map(select(.command == "READ_SECTORS" or .command == "WRITE_SECTORS"
                or .command == "SYNCHRONIZE_CACHE")) | length),
    (map(select(.command == "READ_INFO")) | if length > 0 then .[0].t_ms else null end),
    (if length > 0 then .[-1].t_ms else null end)] | @tsv' "$out/split.json")
read -r vcommands vread vwritten vsectors vstart vend <<< "$vfigures"
vpoints=$(sort -u "$out/verify-written" | wc -l)
vonce=$(sort "$out/verify-written" | uniq -c | awk '$1 != 2' | wc -l)
vinlayout=$(sort -u "$out/verify-written" | comm -12 - "$out/must" | wc -l)
echo "verification after the closing restart"
echo "  commands on the bus:      $vcommands ($vsectors sector reads, writes and cache flushes)"
echo "  bytes read:               $vread"
echo "  bytes written:            $vwritten ($vpoints points, each written twice: its pattern, then what it held)"
if [ "$vstart" != null ] && [ "$vend" != null ]; then
  echo "  time in the guest:        $((vend - vstart)) ms (from its look for the drive to its last flush)"
fi
[ "$vonce" -eq 0 ] || echo "  points not written exactly twice: $vonce"
[ "$vinlayout" -eq 0 ] || echo "  points inside the layout: $vinlayout"
[ "$written" -eq "$must" ] && [ "$twice" -eq 0 ] && [ "$outside" -eq 0 ] && [ "$missing" -eq 0 ] &&
  [ "$vpoints" -gt 0 ] && [ "$vonce" -eq 0 ] && [ "$vinlayout" -eq 0 ]
