#!/usr/bin/env bash
# tools/build_types.sh build PYTHON: builds the module with PYTHON as Debug and as RelWithDebInfo,
# both at once, and installs each into its own virtual environment under build/venvs/.
# tools/build_types.sh test: runs the stack and the walk tests against each of them, both at once.
# How deep a text the parser takes on a given stack, and how a walk unwinds, hang on the frames the
# compiler makes, which these builds make otherwise than the Release wheel. Says how long each
# step took; fails when either fails, showing that one's output.
set -euo pipefail
cd "$(dirname "$0")/.."
step=$1
py=${2:-}
[ "$step" = build ] || [ "$step" = test ] || { echo "usage: $0 build PYTHON | test" >&2; exit 2; }
root=build/venvs
mkdir -p "$root"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/quellmoor-build-types.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
types=(Debug RelWithDebInfo)

build_one() {  # TYPE: wheel, venv, install
  local env=$root/$1 dist=build/dist-$1 module
  rm -rf "$dist"
  # A build directory of its own: the default, build/{wheel_tag}, is the same for every build type,
  # so one configured for another type would be taken over.
  "$py" -m pip wheel -q --disable-pip-version-check --no-deps -w "$dist" \
    --config-settings=cmake.build-type="$1" --config-settings=build-dir="build/wheel-$1" .
  "$env/bin/python" -m pip --version >/dev/null 2>&1 || "$py" -m venv --clear "$env"
  "$env/bin/python" -m pip install -q --disable-pip-version-check pytest
  "$env/bin/python" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps \
    "$dist"/quellmoor-*.whl
  module=$("$env/bin/python" -c 'import quellmoor; print(quellmoor.__file__)')
  bash tools/check_module.sh "$module"
  echo "built and installed"
}

test_one() {  # TYPE: the stack and walk tests against its environment
  cd python/tests
  "../../$root/$1/bin/python" -m pytest -q -p no:cacheprovider --basetemp="$scratch/$1" \
    test_stack.py test_project_walk.py
}

declare -A pids
for type in "${types[@]}"; do
  # Not ignoring SIGINT, as a job started with & would: the walk tests interrupt their children.
  (
    trap - INT
    SECONDS=0
    trap 'echo "($SECONDS s)"' EXIT
    "${step}_one" "$type"
  ) >"$root/$type-$step.log" 2>&1 &
  pids[$type]=$!
done
failed=0
for type in "${types[@]}"; do
  log=$root/$type-$step.log
  if wait "${pids[$type]}"; then
    echo "$type build, $step: $(tail -n 2 "$log" | paste -sd ' ')"
  else
    failed=1
    echo "$type build, $step: FAILED ($log)"
    tail -n 60 "$log"
  fi
done
exit "$failed"
