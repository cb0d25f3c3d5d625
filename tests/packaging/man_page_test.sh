#!/usr/bin/env bash
# The manual page agrees with the program: every option --help lists is in the page's
# OPTIONS, in docs/USAGE.md and in the bash completion, and the page has no option --help
# lacks; its exit statuses are USAGE.md's; every variable the program reads is in its
# ENVIRONMENT; man renders it without a warning.
# Usage: man_page_test.sh LLFORMAT SOURCE_DIR
set -uo pipefail
exe=$1
src=$2
page=$src/packaging/llformat.1
failed=0
fail() { echo "FAIL: $*"; failed=1; }

help=$("$exe" --help) || fail "llformat --help failed"
help_options=$(sed -nE 's/^  (-[-a-z]*).*/\1/p' <<<"$help" | sort -u)
[ -n "$help_options" ] || fail "no option found in --help"

# The page's options are the tags of the .TP paragraphs between .SH OPTIONS and the next .SH.
page_options=$(awk '/^\.SH /{in_options = ($2 == "OPTIONS"); next}
                    in_options && tag {print; tag = 0; next}
                    in_options && /^\.TP/ {tag = 1}' "$page" |
               sed -E 's/^\.[A-Z]+ +//; s/\\-/-/g; s/[" ].*//; s/\\f.*//' | sort -u)
[ -n "$page_options" ] || fail "no option found in the page"
if [ "$help_options" != "$page_options" ]; then
  fail "options differ between --help (<) and the page (>):"
  diff <(echo "$help_options") <(echo "$page_options")
fi

completion=$(sed -nE "s/.*compgen -W '(-v [^']*)'.*/\1/p" "$src/packaging/llformat.bash-completion" |
             tr ' ' '\n' | sort -u)
[ "$help_options" = "$completion" ] || fail "the completion offers: $(echo $completion)"

for option in $help_options; do
  [ "$option" = "-v" ] && continue  # USAGE.md gives it in the text after the table
  grep -qE "^\| \`$option[ \`]" "$src/docs/USAGE.md" || fail "$option missing from docs/USAGE.md"
done
grep -q '`-v`' "$src/docs/USAGE.md" || fail "-v missing from docs/USAGE.md"

# The exit statuses USAGE.md lists are the page's.
usage_statuses=$(awk '/^## Exit status/{t = 1; next} /^## /{t = 0} t' "$src/docs/USAGE.md" |
                 sed -nE 's/^\| ([0-9]([^|]*[^ |])?) +\|.*/\1/p' | grep -v '^status$' | sort)
page_statuses=$(awk '/^\.SH /{t = ($0 ~ /EXIT STATUS/); next}
                     t && tag {print; tag = 0; next} t && /^\.TP/ {tag = 1}' "$page" |
                sed -E 's/^\.B +//' | sort)
[ -n "$usage_statuses" ] || fail "no exit status found in docs/USAGE.md"
[ "$usage_statuses" = "$page_statuses" ] ||
  fail "exit statuses differ: USAGE.md '$(echo $usage_statuses)', page '$(echo $page_statuses)'"

# The settings the program reads from the environment, the variables a Linux build looks up
# by name (the state folder's) and the locale variables.
settings=$(grep -rhoE '"LLFORMAT_[A-Z_]+"' "$src/src" | tr -d '"' | sort -u)
[ -n "$settings" ] || fail "no LLFORMAT_ setting found in the sources"
looked_up=$(grep -rhoE --exclude-dir=win32 'env\("[A-Z_]+"\)' "$src/src" |
            sed -E 's/env\("([A-Z_]+)"\)/\1/' | sort -u)
grep -qx XDG_STATE_HOME <<<"$looked_up" || fail "no env(\"XDG_STATE_HOME\") found in the sources"
environment=$(awk '/^\.SH /{in_env = ($2 == "ENVIRONMENT"); next} in_env' "$page")
for name in $settings $looked_up LC_ALL LC_MESSAGES LANG; do
  grep -q "$name" <<<"$environment" || fail "$name missing from the page's ENVIRONMENT"
done

for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES \
               "NEVER OFFERED" RIGHTS EXAMPLES; do
  grep -q "^\.SH \"\?$section\"\?$" "$page" || fail "section $section missing"
done

warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "man --warnings: $warnings"
LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "plugdev" ||
  fail "the rendered page does not say what the udev rule gives"

[ "$failed" = 0 ] && echo "manual page agrees with --help, USAGE.md and the completion"
exit "$failed"
