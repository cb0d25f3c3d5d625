#!/usr/bin/env bash
# Builds the Windows installer build-win/llformat-<version>.msi with wixl from
# packaging/windows/llformat.wxs: build-win/llformat.exe (from scripts/build-windows.sh) under
# Program Files with the licence text, a Start menu folder, the uninstall entry. <version> is
# the program's version stamp, made as the program makes it from the release text and the
# build date and time compiled into the executable (a blank in the day written as 0).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-windows.sh
out=build-win
exe=$out/llformat.exe
[ -f "$exe" ] || { echo "package-windows: $exe missing (run scripts/build-windows.sh)" >&2; exit 2; }

# The three constants the version stamp is made of, each exactly once in the executable.
only() {  # only WHAT REGEX: the one string of the executable that matches
  local found
  found=$(strings -a "$exe" | grep -E "$2" | sort -u)
  if [ -z "$found" ] || [ "$(wc -l <<<"$found")" != 1 ]; then
    echo "package-windows: cannot tell the $1 from $exe: '${found//$'\n'/', '}'" >&2
    exit 1
  fi
  echo "$found"
}
release=$(only "release number" '^[0-9]+\.[0-9]{2}\.[0-9]{2}\.[0-9]{2}$')
date=$(only "build date" '^[A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}$')
time=$(only "build time" '^[0-9]{2}:[0-9]{2}:[0-9]{2}$')
months=(jan feb mar apr may jun jul aug sep oct nov dec)
name=${date:0:3}
month=""
for i in "${!months[@]}"; do
  if [ "${months[$i]}" = "${name,,}" ]; then month=$(printf '%02d' $((i + 1))); fi
done
[ -n "$month" ] || { echo "package-windows: unknown month in '$date'" >&2; exit 1; }
day=${date:4:2}
version="$release.${date: -4}.$month${day// /0}.${time:0:2}${time:3:2}"
# Windows Installer takes three numbers (the fourth is kept but not compared).
IFS=. read -r a b c d <<<"$release"
product_version="$((10#$a)).$((10#$b)).$((10#$c)).$((10#$d))"

# The licence as Windows text.
sed 's/$/\r/' LICENSE >"$out/LICENSE.txt"
rm -f "$out"/llformat-*.msi
msi=$out/llformat-$version.msi
wixl -a x64 -o "$msi" -D ProductVersion="$product_version" -D Stamp="$version" \
  -D ExeFile="$exe" -D LicenceFile="$out/LICENSE.txt" \
  -D IconFile=src/platform/win32/resources/llformat.ico packaging/windows/llformat.wxs
# wixl knows no AllowSameVersionUpgrades: a second build of one release (the same
# ProductVersion) would install beside the first, with an uninstall entry of its own. The
# upgrade row takes its upper version inclusively instead (0x200 beside MigrateFeatures).
msiinfo export "$msi" Upgrade |
  awk -F'\t' 'BEGIN {OFS = "\t"} $7 ~ /^WIX_UPGRADE_DETECTED\r?$/ && $5 == 1 {$5 = 513} {print}' \
  >"$out/Upgrade.idt"
msibuild "$msi" -i "$out/Upgrade.idt"
msiinfo export "$msi" Upgrade | tr -d '\r' |
  grep -qxF "$(printf '%s\t\t%s\t\t513\t\tWIX_UPGRADE_DETECTED' \
                "$(sed -n 's/.*UpgradeCode="\([^"]*\)".*/{\1}/p' packaging/windows/llformat.wxs)" \
                "$product_version")" ||
  { echo "package-windows: the upgrade row does not take $product_version" >&2; exit 1; }
echo "package-windows: $msi"
msiinfo export "$msi" Property | grep -E '^(ProductName|ProductVersion|Manufacturer)' |
  sed 's/^/  /'
