#!/usr/bin/env bash
# Builds the .deb, installs it with apt as a user would, converts the example
# with the installed program and removes the package again. Changes the
# system, so only CI runs it.
# usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/.." && pwd)
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/tarvex_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/tarvex ./usr/share/man/man1/tarvex.1.gz ./usr/share/doc/tarvex/copyright; do
  grep -q " $file\$" <<<"$contents" || { echo "$file missing from the package"; exit 1; }
done
apt-get install -y "$deb" >/dev/null
trap 'apt-get remove -y tarvex >/dev/null' EXIT

work=$(mktemp -d)
cd "$work"
/usr/bin/tarvex "$source/examples/monitor.txt" out.mot >/dev/null
"$build/tarvex" "$source/examples/monitor.txt" expected.mot >/dev/null
cmp out.mot expected.mot
man -l /usr/share/man/man1/tarvex.1.gz >/dev/null
test -f /usr/share/doc/tarvex/copyright
cd /
rm -rf "$work"
echo "package installed, example converted, man page found"
