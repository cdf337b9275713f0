#!/usr/bin/env bash
# Makes the locales the tests run in, in DIR, for LOCPATH=DIR: C.UTF-8,
# ja_JP.UTF-8 (Wine takes code page 932 from it) and ja_JP.SJIS. Needs
# localedef and the locale sources (Debian package locales).
set -euo pipefail
dir=${1:?usage: make_locales.sh DIR}
mkdir -p "$dir"
make() {  # NAME INPUT CHARMAP
  [ -d "$dir/$1" ] && return
  # Shift-JIS is not ASCII compatible at 0x5C and 0x7E: said, and meant.
  localedef -c --no-warnings=ascii -i "$2" -f "$3" "$dir/$1" || true
  if [ ! -d "$dir/$1" ]; then
    echo "cannot make the locale $1 (is the Debian package locales installed?)" >&2
    exit 1
  fi
}
make C.UTF-8 C UTF-8
make ja_JP.UTF-8 ja_JP UTF-8
make ja_JP.SJIS ja_JP SHIFT_JIS
