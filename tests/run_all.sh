#!/usr/bin/env bash
# Builds the project and runs every test: the plain build (warnings are
# errors), the same suite under AddressSanitizer and UBSan, and the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
srecord=OFF
[ "${CI:-}" = true ] && srecord=ON  # CI installs srecord; never skip it there

cmake -S . -B build -DTARVEX_WERROR=ON -DTARVEX_REQUIRE_SRECORD=$srecord
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-sanitize -DTARVEX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_REQUIRE_SRECORD=$srecord
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

CXX=clang++ cmake -S . -B build-fuzz -DTARVEX_FUZZ=ON -DTARVEX_TESTS=OFF -DTARVEX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVEX_FUZZ_SECONDS="${TARVEX_FUZZ_SECONDS:-60}"
cmake --build build-fuzz -j "$jobs"
ctest --test-dir build-fuzz --output-on-failure -j "$jobs"
