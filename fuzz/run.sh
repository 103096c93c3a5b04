#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]: builds the fuzz target and runs it for SECONDS (default 60): three
# quarters of the time on short inputs, over the seeds, the examples and the corpus it has grown
# before, then a quarter on large inputs, over the large seeds and what this run adds to them. Exits
# non-zero on any finding; the failing input is left in build/fuzz/artifacts. FUZZ_JOBS=N runs N
# workers.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QUELLMOOR_FUZZ_DIR:-$root/build/fuzz}
seconds=${1:-60}
jobs=${FUZZ_JOBS:-1}
large_seconds=$(( seconds / 4 > 0 ? seconds / 4 : 1 ))
short_seconds=$(( seconds - large_seconds > 0 ? seconds - large_seconds : 1 ))

bash "$root/fuzz/build.sh"
# Large inputs run slowly, so their corpus starts afresh each time: one kept from run to run would
# take ever longer merely to be read back.
rm -rf "$out/corpus-large"
mkdir -p "$out/corpus" "$out/corpus-large" "$out/artifacts"
inputs=("$out/corpus" "$root/fuzz/seeds")
[ -d "$root/examples" ] && inputs+=("$root/examples")

args=(-dict="$root/fuzz/fidl.dict" -artifact_prefix="$out/artifacts/" -timeout=20
      -rss_limit_mb=4096 -print_final_stats=1)
# Every text that does not parse writes its failure line to standard output: close it.
args+=(-close_fd_mask=1)
[ "$jobs" -gt 1 ] && args+=(-fork="$jobs")

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Short inputs run thousands of times a second, and find most.
"$out/fidl_fuzzer" "${args[@]}" -max_total_time="$short_seconds" -max_len=8192 "${inputs[@]}"
# Inputs up to a mebibyte run whole, a hundred or so a second: past about 64 KiB of text the
# arenas take further chunks and the parse's arrays are mapped, and the dense seed grows its memo
# into a mapped block, roads that no short input reaches.
"$out/fidl_fuzzer" "${args[@]}" -max_total_time="$large_seconds" -max_len=1048576 \
  "$out/corpus-large" "$root/fuzz/large_seeds"
