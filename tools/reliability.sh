#!/usr/bin/env bash
# tools/reliability.sh [FUZZ_SECONDS]: the fuzz target for FUZZ_SECONDS (default 60), then once
# over a few multi-megabyte generated texts, the C++ tests (the allocation-failure sweep among them)
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and the whole Python test suite
# against a module built with both sanitizers and loaded into the interpreter with the sanitizer
# runtime preloaded. Fails on the first finding of any of them.
#
# Needs clang and libclang-rt-14-dev (libFuzzer) besides the normal build's packages.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fuzz_seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
asan=$root/build/asan

step() { printf '\n== %s\n' "$*"; }

step "fuzzing for ${fuzz_seconds}s"
bash fuzz/run.sh "$fuzz_seconds"

step "multi-megabyte texts through the sanitized fuzz target"
# Generated afresh, never committed: realistic files in both dialects, one dense in short tokens
# (many remembered applications per byte) and one of long annotations (arena chunks of their own).
large=${QUELLMOOR_FUZZ_DIR:-$root/build/fuzz}/large
mkdir -p "$large"
python3 bench/gen_fidl.py --size 3000000 --seed 21 >"$large/realistic.fidl"
python3 bench/gen_fidl.py --size 6000000 --seed 22 --dialect full >"$large/full_dialect.fidl"
python3 - "$large" <<'PY'
import sys
out = sys.argv[1]
with open(f"{out}/dense.fidl", "w") as f:
    f.write("package org.example.dense\ntypeCollection Dense {\n  enumeration Values {\n")
    f.write("".join(f"A{i}=0x{i:x}\n" for i in range(200_000)))
    f.write("  }\n}\n")
with open(f"{out}/long_annotations.fidl", "w") as f:
    f.write("package org.example.docs\n")
    for i in range(4):
        f.write(f"<** @description: {'a' * (1 << 20)} **>\ninterface Documented{i} {{\n"
                f"  <** @details: {'zz ' * 300_000} **>\n  method run{i} {{ }}\n}}\n")
PY
# Given files, the target runs each of them once, whole, and fails on any finding.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "${QUELLMOOR_FUZZ_DIR:-$root/build/fuzz}/fidl_fuzzer" -close_fd_mask=1 -rss_limit_mb=8192 \
  -timeout=300 "$large"/*.fidl

step "C++ tests with sanitizers"
cmake -S . -B "$asan/cpp" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLMOOR_TESTS=ON \
  -DQUELLMOOR_WERROR=ON -DQUELLMOOR_SANITIZE=ON >/dev/null
cmake --build "$asan/cpp" -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$asan/cpp" --output-on-failure -j "$jobs"

step "Python tests against the sanitized module"
venv=$asan/venv
[ -x "$venv/bin/python" ] || python3 -m venv "$venv"
"$venv/bin/python" -m pip install -q --disable-pip-version-check pytest scikit-build-core
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation \
  --force-reinstall --no-deps . --config-settings=build-dir="$asan/py" \
  --config-settings=cmake.build-type=RelWithDebInfo \
  --config-settings=cmake.define.QUELLMOOR_SANITIZE=ON

# Only the module's own leaks count. Python objects are freed by the interpreter or never, so
# everything allocated through its allocators, and whatever the interpreter and the modules it
# loads keep until exit, is suppressed; the reference-count tests cover the objects themselves.
cat >"$asan/lsan-python.supp" <<'EOF'
leak:_PyObject_Malloc
leak:_PyObject_Calloc
leak:_PyObject_Realloc
leak:PyObject_Malloc
leak:PyObject_Calloc
leak:PyObject_Realloc
leak:_PyMem_RawMalloc
leak:_PyMem_RawCalloc
leak:_PyMem_RawRealloc
leak:PyMem_RawMalloc
leak:PyMem_RawCalloc
leak:PyMem_RawRealloc
leak:PyMem_Malloc
leak:PyMem_Calloc
leak:PyMem_Realloc
leak:_PyMem_DebugRawAlloc
leak:_PyObject_GC_Link
EOF
libasan=$(gcc -print-file-name=libasan.so)
(
  cd python/tests
  LD_PRELOAD=$libasan PYTHONMALLOC=malloc QUELLMOOR_SANITIZED=1 \
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:verify_asan_link_order=0 \
    LSAN_OPTIONS=suppressions=$asan/lsan-python.supp:print_suppressions=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$venv/bin/python" -m pytest -q -p no:cacheprovider .
)
step "no findings"
