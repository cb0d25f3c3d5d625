#!/usr/bin/env bash
# cmake --install places the program, its manual page, the bash completion, the JSON Schema
# and the udev rule and nothing else (no test, benchmark, USB stick or fuzz program), below the configured
# prefix or the one given, and below DESTDIR when it is set.
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$1
work=$(mktemp -d /tmp/llf-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

expected="bin/llformat
lib/udev/rules.d/70-llformat.rules
share/bash-completion/completions/llformat
share/doc/llformat/llformat-json.schema.json
share/man/man1/llformat.1"

check() {  # check WHAT ROOT: the files below ROOT are exactly the expected ones
  local got
  got=$(cd "$2" 2>/dev/null && find . -type f -o -type l | sed 's|^\./||' | sort)
  if [ "$got" != "$expected" ]; then
    fail "$1 installed:"
    echo "$got"
  fi
}

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
[ -n "$prefix" ] || fail "no CMAKE_INSTALL_PREFIX in the cache"

DESTDIR=$work/staged cmake --install "$build" >/dev/null || fail "install with DESTDIR"
check "DESTDIR with the configured prefix $prefix" "$work/staged$prefix"
[ "$(find "$work/staged" -type f | wc -l)" = 5 ] || fail "files outside $prefix below DESTDIR"

cmake --install "$build" --prefix "$work/prefix" >/dev/null || fail "install with --prefix"
check "--prefix" "$work/prefix"

DESTDIR=$work/both cmake --install "$build" --prefix /usr >/dev/null || fail "DESTDIR and --prefix"
check "DESTDIR and --prefix /usr" "$work/both/usr"

"$work/prefix/bin/llformat" --help | grep -q '^Usage: llformat' || fail "installed program"
[ -x "$work/prefix/bin/llformat" ] || fail "program not executable"
for f in share/man/man1/llformat.1 share/doc/llformat/llformat-json.schema.json \
         lib/udev/rules.d/70-llformat.rules; do
  [ "$(stat -c %a "$work/prefix/$f")" = 644 ] || fail "$f mode $(stat -c %a "$work/prefix/$f")"
done

[ "$failed" = 0 ] && echo "installed: $(echo $expected)"
exit "$failed"
