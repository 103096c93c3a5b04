#!/usr/bin/env bash
# Builds the fuzz target into build/fuzz with clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUELLMOOR_FUZZ_DIR:-$root/build/fuzz}
cmake -S "$root/fuzz" -B "$out" -G Ninja -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
cmake --build "$out"
