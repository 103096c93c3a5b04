#!/usr/bin/env bash
# tools/format.sh [--check]: formats every C++ file of the project with clang-format as
# .clang-format describes; with --check it changes nothing and fails on the first file that differs.
# The Unicode tables are generated (tools/gen_unicode_table.py) and checked against their generator
# instead. Pinned to Debian's clang-format 14, since other versions lay out the same code differently.
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format-14}
if ! command -v "$format" >/dev/null; then
  echo "tools/format.sh: $format not found (Debian: apt-get install clang-format-14)" >&2
  exit 2
fi
mapfile -t files < <(git ls-files -- '*.cpp' '*.h' | grep -v '^collect/src/unicode_table\.')
if [ "${1:-}" = --check ]; then
  "$format" --dry-run --Werror "${files[@]}"
else
  "$format" -i "${files[@]}"
fi
