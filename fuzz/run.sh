#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]: builds the fuzz target and runs it for SECONDS (default 60) over the seeds,
# the examples and the corpus it has grown before. Exits non-zero on any finding; the failing input
# is left in build/fuzz/artifacts. FUZZ_JOBS=N runs N workers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUELLMOOR_FUZZ_DIR:-$root/build/fuzz}
seconds=${1:-60}
jobs=${FUZZ_JOBS:-1}

bash "$root/fuzz/build.sh"
mkdir -p "$out/corpus" "$out/artifacts"
inputs=("$out/corpus" "$root/fuzz/seeds")
[ -d "$root/examples" ] && inputs+=("$root/examples")

args=(-max_total_time="$seconds" -dict="$root/fuzz/fidl.dict" -artifact_prefix="$out/artifacts/"
      -timeout=20 -rss_limit_mb=4096 -max_len=8192 -print_final_stats=1)
# Every text that does not parse writes its failure line to standard output: close it.
args+=(-close_fd_mask=1)
[ "$jobs" -gt 1 ] && args+=(-fork="$jobs")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
"$out/fidl_fuzzer" "${args[@]}" "${inputs[@]}"
