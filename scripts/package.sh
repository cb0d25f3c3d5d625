#!/usr/bin/env bash
# Builds the Debian package build-pkg/llformat_<version>_<arch>.deb: the program built with
# Debian's build flags in build-pkg/, installed by its own install rules into a staging tree
# (stripped, manual page compressed), with the copyright file, a changelog, the maintainer
# scripts that apply the udev rule and the dependencies dpkg-shlibdeps finds. <version> is the
# version stamp the program prints for -v. lintian then checks the package: an error fails,
# warnings are shown. Installs what is missing first (Debian, as root).
# Usage: scripts/package.sh        LLF_MAINTAINER="Name <address>" names the maintainer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh package cmake ninja-build g++ nlohmann-json3-dev dpkg-dev lintian

out=build-pkg
maintainer=${LLF_MAINTAINER:-llformat developers <llformat@example.org>}

# Debian's flags: hardening (PIE, stack protector, fortify, full RELRO, bind now) and debug
# information, which the install strips.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DLLF_BUILD_TESTS=OFF -DLLF_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$cxxflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$out" -j"$(nproc)" --target llformat | tail -n 1

# The version stamp: "2.09.00.01.YYYY.MMDD.hhmm"; a day below 10 carries a blank, which a
# package version cannot hold, so it becomes 0.
stamp=$("$out"/llformat -v </dev/null | sed 's/^[^:]*: //')
version=${stamp// /0}
if ! [[ $version =~ ^[0-9]+(\.[0-9]+)+$ ]]; then
  echo "package: unexpected version stamp '$stamp'" >&2
  exit 1
fi
arch=$(dpkg --print-architecture)

# dpkg-shlibdeps reads debian/control and finds the package's files below debian/<package>.
root=$out/debian/llformat
rm -rf "$out/debian" "$out"/llformat_*.deb
mkdir -p "$root/DEBIAN"
printf 'Source: llformat\n\nPackage: llformat\nArchitecture: any\n' >"$out/debian/control"
DESTDIR=$PWD/$root cmake --install "$out" >/dev/null
# As Debian strips: no symbols, no compiler notes.
strip --remove-section=.comment --remove-section=.note --strip-unneeded "$root/usr/bin/llformat"
gzip -9n "$root/usr/share/man/man1/llformat.1"

doc=$root/usr/share/doc/llformat
install -d "$doc"
{
  printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'
  printf 'Upstream-Name: llformat\n\nFiles: *\n'
  printf 'Copyright: %s\n' "$(sed -n 's/^Copyright (c) //p' LICENSE)"
  printf 'License: MIT\n'
  sed -n '/^Permission/,$p' LICENSE | sed 's/^$/./; s/^/ /'
} >"$doc/copyright"
commit=$(git rev-parse --short HEAD 2>/dev/null || echo unknown)
{
  printf 'llformat (%s) unstable; urgency=medium\n\n' "$version"
  printf '  * Built from commit %s.\n\n' "$commit"
  printf ' -- %s  %s\n' "$maintainer" "$(date -R -u)"
} | gzip -9n >"$doc/changelog.gz"
chmod 644 "$doc/copyright" "$doc/changelog.gz"

install -m 755 packaging/debian/postinst packaging/debian/postrm "$root/DEBIAN/"
depends=$(cd "$out" && dpkg-shlibdeps -O debian/llformat/usr/bin/llformat 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
control=$(<packaging/debian/control.in)
control=${control//@VERSION@/$version}
control=${control//@ARCH@/$arch}
control=${control//@MAINTAINER@/$maintainer}
control=${control//@SIZE@/$size}
control=${control//@DEPENDS@/$depends}
printf '%s\n' "$control" >"$root/DEBIAN/control"
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z |
   xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

deb=$out/llformat_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n 's/^ \(Version\|Depends\|Installed-Size\):/  \1:/p'

echo "package: lintian"
lintian --allow-root --fail-on error --display-level ">=warning" "$deb"
echo "package: lintian found no error (its warnings, if any, are above)"
