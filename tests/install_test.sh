#!/usr/bin/env bash
# Installs into a temporary prefix, checks the files, renders the man page
# with every warning on, and converts the example with the installed program.
# usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/tarvex"
test -f "$prefix/share/man/man1/tarvex.1.gz"
test -f "$prefix/share/doc/tarvex/copyright"

warnings=$(gzip -dc "$prefix/share/man/man1/tarvex.1.gz" | groff -man -Tutf8 -ww 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "man page warnings: $warnings"
  exit 1
fi

cd "$prefix"
"$prefix/bin/tarvex" "$source/examples/monitor.txt" out.mot >/dev/null
"$build/tarvex" "$source/examples/monitor.txt" expected.mot >/dev/null
cmp out.mot expected.mot
echo "installed program, man page and conversion ok"
