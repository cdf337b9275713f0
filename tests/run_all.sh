#!/usr/bin/env bash
# Builds the project and runs every test: the plain build (warnings are
# errors), the same suite under AddressSanitizer and UBSan, and the fuzzers.
# Each is a CMake workflow preset that configures its own build.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in default sanitize fuzz; do
  cmake --workflow --preset "$preset"
done
