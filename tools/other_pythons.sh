#!/usr/bin/env bash
# tools/other_pythons.sh PYTHON WHEEL: runs the Python tests against WHEEL under every CPython 3.8
# or later found on this machine besides PYTHON's (pyenv's versions, the system's python3.X), each
# in its own virtual environment under build/venvs/, all at once. Says which it found, and says so
# when it found none; fails when any of them fails, showing that one's output.
set -euo pipefail
cd "$(dirname "$0")/.."
default=$1
wheel=$(realpath "$2")
root=build/venvs
mkdir -p "$root"
# The tests' temporary trees (deep ones, link graphs) stay out of the project, whose source
# package is built from its directory later.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quellmoor-pythons.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

candidates=("${PYENV_ROOT:-$HOME/.pyenv}"/versions/*/bin/python3 /usr/bin/python3 /usr/bin/python3.* \
  /usr/local/bin/python3 /usr/local/bin/python3.*)
# One line per distinct CPython: whether it is 3.8 or later, its version and path, told apart by where it is
# installed, so that one interpreter under several names runs once.
mapfile -t found < <("$default" - "${candidates[@]}" <<'PY' | sort -k2,2V
import os, re, subprocess, sys
probe = ("import os, platform, sys; print(platform.python_implementation(), "
         "sys.version_info >= (3, 8), platform.python_version(), os.path.realpath(sys.base_prefix))")
seen = {os.path.realpath(sys.base_prefix)}
for path in sys.argv[1:]:
    if not re.search(r"/python3(\.\d+)?$", path) or not os.access(path, os.X_OK):
        continue
    try:
        out = subprocess.run([path, "-c", probe], capture_output=True, text=True, timeout=30,
                             check=True).stdout.split()
    except (OSError, subprocess.SubprocessError):
        continue
    implementation, supported, version, prefix = out
    if implementation != "CPython" or prefix in seen:
        continue
    seen.add(prefix)
    print("run" if supported == "True" else "old", version, path)
PY
)
runs=()
for line in "${found[@]}"; do
  read -r what version path <<<"$line"
  if [ "$what" = run ]; then
    runs+=("$version $path")
  else
    echo "other interpreters: CPython $version ($path) is older than 3.8; skipped"
  fi
done
if [ ${#runs[@]} -eq 0 ]; then
  echo "other interpreters: no CPython 3.8 or later found besides $("$default" -V); skipped"
  exit 0
fi

run_one() {  # VERSION PATH: venv, wheel, tests; the output goes to its log
  local env=$root/cpython-$1
  "$env/bin/python" -m pip --version >/dev/null 2>&1 || "$2" -m venv --clear "$env"
  "$env/bin/python" -m pip install -q --disable-pip-version-check pytest
  "$env/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  cd python/tests
  "../../$env/bin/python" -m pytest -q -p no:cacheprovider --basetemp="$scratch/cpython-$1" .
}

declare -A pids
for line in "${runs[@]}"; do
  read -r version path <<<"$line"
  echo "other interpreters: CPython $version ($path)"
  run_one "$version" "$path" >"$root/cpython-$version.log" 2>&1 &
  pids[$version]=$!
done
failed=0
for line in "${runs[@]}"; do
  read -r version path <<<"$line"
  if wait "${pids[$version]}"; then
    echo "CPython $version: $(tail -n 1 "$root/cpython-$version.log")"
  else
    failed=1
    echo "CPython $version: FAILED ($root/cpython-$version.log)"
    tail -n 60 "$root/cpython-$version.log"
  fi
done
exit "$failed"
