#!/usr/bin/env bash
# Builds what the QEMU guest of the kernel test needs, from Debian packages, into a cache
# under the build tree: the current linux-image-*-amd64 (downloaded with apt-get download and
# unpacked with dpkg-deb -x, never installed into this machine's /boot) and the modules the
# guest loads, with their dependencies resolved by depmod/modprobe on the unpacked tree.
# Cached by kernel version. Prints the cache folder on standard output.
#
# Usage: scripts/kernel-guest.sh CACHE_ROOT
set -euo pipefail

root=${1:?usage: kernel-guest.sh CACHE_ROOT}
mkdir -p "$root"
root=$(cd "$root" && pwd)

# The guest's modules, in load order: the IDE disk first (so that it is sda), then USB.
modules=(libata ata_piix sd_mod sg xhci-pci ehci-pci usb-storage uas vfat nls_cp437
         nls_iso8859-1 nls_utf8 nls_ascii)

package=$(apt-cache depends linux-image-amd64 2>/dev/null |
          awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
if [ -z "$package" ]; then
  echo "kernel-guest: no linux-image-amd64 in the package lists (run apt-get update)" >&2
  exit 1
fi
version=${package#linux-image-}
cache=$root/$version
stamp="$version: ${modules[*]}"
if [ -f "$cache/ready" ] && [ "$(cat "$cache/ready")" = "$stamp" ]; then
  echo "$cache"
  exit 0
fi

# The package is kept, so that a changed module list needs no second download.
rm -rf "$cache/unpacked" "$cache/modules" "$cache/ready"
mkdir -p "$cache/deb" "$cache/unpacked"
if ! ls "$cache"/deb/*.deb >/dev/null 2>&1; then
  (cd "$cache/deb" && apt-get download -q "$package" >&2)
fi
dpkg-deb -x "$cache"/deb/*.deb "$cache/unpacked"
cp "$cache/unpacked/boot/vmlinuz-$version" "$cache/vmlinuz"

depmod -b "$cache/unpacked" "$version"
mkdir -p "$cache/modules"
: > "$cache/modules.load"
declare -A seen=()
for m in "${modules[@]}"; do
  while read -r verb path _; do
    [ "$verb" = insmod ] || continue
    name=$(basename "$path")
    [ -n "${seen[$name]:-}" ] && continue
    seen[$name]=1
    case "$name" in
      *.ko.xz) xz -dc "$path" > "$cache/modules/${name%.xz}"; name=${name%.xz} ;;
      *.ko.zst) zstd -qdc "$path" > "$cache/modules/${name%.zst}"; name=${name%.zst} ;;
      *) cp "$path" "$cache/modules/$name" ;;
    esac
    echo "$name" >> "$cache/modules.load"
  done < <(modprobe -d "$cache/unpacked" -S "$version" --show-depends "$m")
done
rm -rf "$cache/unpacked"
echo "$stamp" > "$cache/ready"
echo "$cache"
