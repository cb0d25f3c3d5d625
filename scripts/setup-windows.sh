#!/usr/bin/env bash
# Installs what the Windows build and its tests under Wine need on a fresh Debian machine
# (as root): the mingw-w64 cross compilers, Wine, a virtual X server and the tools that drive
# and photograph the windows, fonts for the Japanese and Chinese texts, the OCR that reads
# the pictures back (English, Japanese and Simplified Chinese data), wixl (with msitools)
# for the installer, and the JSON Schema checker for the --json run.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 xvfb xdotool
          fonts-wqy-microhei fonts-ipafont-gothic fonts-wine icoutils imagemagick x11-utils
          googletest dosfstools locales msitools wixl python3 python3-jsonschema
          tesseract-ocr tesseract-ocr-eng tesseract-ocr-jpn tesseract-ocr-chi-sim)
"$(dirname "$0")"/install-packages.sh setup-windows "${packages[@]}"

# Wine takes the user's language from the locale, which must exist for the Japanese and
# Simplified Chinese runs.
for loc in ja_JP zh_CN; do
  if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "setup-windows: locale ${loc}.UTF-8 missing (run as root to generate it)" >&2
      exit 1
    fi
    localedef -i "$loc" -f UTF-8 "${loc}.UTF-8"
  fi
done
