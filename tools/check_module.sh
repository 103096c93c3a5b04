#!/usr/bin/env bash
# tools/check_module.sh [--readme] MODULE...: fails unless each built extension MODULE exports
# PyInit_quellmoor and nothing else, and needs no __libc_* symbol strongly. With --readme, also
# unless the symbols only glibc exports that it needs (__libc_*, __register_atfork, __pthread_*)
# are the ones README.md names, and the newest C library and C++ runtime versions it needs
# (GLIBC_*, GLIBCXX_*) are the ones README.md names, so that the README's platform lines stay true
# when the toolchain or the code changes what the module needs.
set -euo pipefail
cd "$(dirname "$0")/.."
readme=0
if [ "${1:-}" = --readme ]; then
  readme=1
  shift
fi
failed=0
for module in "$@"; do
  exported=$(nm -D --defined-only "$module" | awk '{print $NF}' | sort | paste -sd ' ')
  if [ "$exported" != PyInit_quellmoor ]; then
    echo "check_module.sh: $module exports '$exported', not PyInit_quellmoor alone" >&2
    failed=1
  fi
  # The C library's own records are taken weakly, so that the module still loads where they lack.
  strong=$(nm -D --undefined-only "$module" | awk '$1 == "U" && $2 ~ /^__libc_/ {print $2}' |
    paste -sd ' ')
  if [ -n "$strong" ]; then
    echo "check_module.sh: $module needs glibc's own $strong" >&2
    failed=1
  fi
  [ "$readme" -eq 1 ] || continue
  glibc_only='__libc_[A-Za-z0-9_]+|__register_atfork|__pthread_[A-Za-z0-9_]+'
  needed=$(nm -D --undefined-only "$module" | awk '{print $NF}' | sed 's/@.*//' |
    { grep -xE "$glibc_only" || true; } | sort -u | paste -sd ' ')
  named=$({ grep -oE "\b($glibc_only)\b" README.md || true; } | sort -u | paste -sd ' ')
  if [ "$named" != "$needed" ]; then
    echo "check_module.sh: $module needs glibc's own '$needed', README.md names '$named'" >&2
    failed=1
  fi
  for runtime in GLIBC GLIBCXX; do
    version="\\b${runtime}_[0-9]+(\\.[0-9]+)*"
    needed=$(objdump -T "$module" | grep -F '*UND*' | grep -oE "$version" | sort -uV | tail -n 1)
    named=$({ grep -oE "$version" README.md || true; } | sort -u | paste -sd ' ')
    if [ "$named" != "$needed" ]; then
      echo "check_module.sh: $module needs up to $needed, README.md names '$named'" \
        "(its platform line: say which glibc and GCC give what it needs)" >&2
      failed=1
    fi
  done
done
exit "$failed"
