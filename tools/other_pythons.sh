#!/usr/bin/env bash
# tools/other_pythons.sh PYTHON WHEEL: runs the Python tests against WHEEL under every CPython 3.8
# or later found on this machine besides PYTHON's (pyenv's versions, the system's python3.X), each
# in its own virtual environment under build/venvs/, all at once.
# tools/other_pythons.sh --sdist PYTHON SDIST: builds the source package SDIST with the oldest and
# the newest of them instead, both at once, each through pip's isolated build into an environment
# of its own; each module must export what it should and show examples/project as PYTHON, with the
# wheel installed, does: the interpreter's headers are part of what builds the module.
# Says which it found, and says so when it found none; fails when any of them fails, showing that
# one's output.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --sdist ]; then
  default=$2
  sdist=$(realpath "$3")
else
  default=$1
  wheel=$(realpath "$2")
  sdist=
fi
root=build/venvs
mkdir -p "$root"
# The tests' temporary trees (deep ones, link graphs) stay out of the project, whose source
# package is built from its directory.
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
  elif [ -z "$sdist" ]; then
    echo "other interpreters: CPython $version ($path) is older than 3.8; skipped"
  fi
done
if [ ${#runs[@]} -eq 0 ]; then
  if [ -n "$sdist" ]; then
    echo "source package: no CPython 3.8 or later found besides $("$default" -V)" \
      "to build it with; skipped"
  else
    echo "other interpreters: no CPython 3.8 or later found besides $("$default" -V); skipped"
  fi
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

build_one() {  # VERSION PATH: the source package built and installed afresh, loaded; to its log
  local env=$root/sdist-cpython-$1 module
  "$2" -m venv --clear "$env"
  "$env/bin/python" -m pip install -q --disable-pip-version-check "$sdist"
  module=$("$env/bin/python" -c 'import quellmoor; print(quellmoor.__file__)')
  bash tools/check_module.sh --readme "$module"
  "$env/bin/python" examples/show.py >"$env/show.txt"
  diff -u "$root/wheel-show.txt" "$env/show.txt"
  echo "installs and loads examples/project"
}

labels=()
logs=()
pids=()
start() {  # LABEL LOG COMMAND...: COMMAND in the background, its output to build/venvs/LOG.log
  labels+=("$1")
  logs+=("$root/$2.log")
  # A job started with & ignores SIGINT, and so would every interpreter under it; some tests
  # interrupt their children.
  (trap - INT; "${@:3}") >"$root/$2.log" 2>&1 &
  pids+=($!)
}

if [ -z "$sdist" ]; then
  for line in "${runs[@]}"; do
    read -r version path <<<"$line"
    echo "other interpreters: CPython $version ($path)"
    start "CPython $version" "cpython-$version" run_one "$version" "$path"
  done
else
  "$default" examples/show.py >"$root/wheel-show.txt"
  # The oldest and the newest, once when they are one.
  ends=("${runs[0]}")
  [ ${#runs[@]} -eq 1 ] || ends+=("${runs[-1]}")
  for line in "${ends[@]}"; do
    read -r version path <<<"$line"
    echo "source package: built with CPython $version ($path)"
    start "source package, CPython $version" "sdist-cpython-$version" build_one "$version" "$path"
  done
fi

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${labels[$i]}: $(tail -n 1 "${logs[$i]}")"
  else
    failed=1
    echo "${labels[$i]}: FAILED (${logs[$i]})"
    tail -n 60 "${logs[$i]}"
  fi
done
exit "$failed"
