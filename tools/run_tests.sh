#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, then the Python tests against the installed
# package, which this script builds as an abi3 wheel, checks and installs first; then the source
# package: that it holds every tracked file, and that built by the default interpreter and by the
# oldest and the newest other CPython found on this machine, it installs and loads the example
# project; then the wheel's Python tests under every other CPython 3.8 or later found, and the stack
# and walk tests against a Debug and a RelWithDebInfo build of the module.
#
# Everything Python-side happens in virtual environments of the project's own (build/venv, and
# build/venvs/ for the other interpreters, the source package and the other builds), so no
# interpreter, a distribution's "externally managed" one included, is ever installed into. PYTHON
# names the interpreter that makes build/venv (default: python3 on PATH). Needs a git checkout: the
# source package is compared with the files git tracks.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
# The backend's builds take as many jobs as the C++ tests' build.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
build=${QUELLMOOR_BUILD_DIR:-build/cpp}
venv=build/venv

# Every C++ file as .clang-format lays it out (tools/format.sh formats them).
bash tools/format.sh --check

# Made again when it has no pip: a failed attempt (Debian without python3-venv) leaves one behind.
"$venv/bin/python" -m pip --version >/dev/null 2>&1 || "${PYTHON:-python3}" -m venv --clear "$venv"
py=$venv/bin/python
"$py" -m pip install -q --disable-pip-version-check pytest abi3audit scikit-build-core build

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLMOOR_TESTS=ON \
  -DQUELLMOOR_WERROR=ON -DPython3_EXECUTABLE="$PWD/$py"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

rm -rf dist
"$py" -m pip wheel --no-deps -w dist . -q
wheel=$(echo dist/quellmoor-*.whl)
"$py" -m abi3audit --strict --report "$wheel"
# The licence text travels in the wheel's metadata, once and as it is.
"$py" - "$wheel" <<'PY'
import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
shipped = [name for name in wheel.namelist() if name.endswith(".dist-info/licenses/LICENSE")]
with open("LICENSE", "rb") as licence:
    if [wheel.read(name) for name in shipped] != [licence.read()]:
        sys.exit(f"run_tests.sh: {sys.argv[1]} does not hold LICENSE in its .dist-info")
PY
"$py" -m pip install --force-reinstall --no-deps "$wheel" -q
# The module exports its start-up function alone, and needs of the C library and the C++ runtime
# what README.md says.
bash tools/check_module.sh --readme "$("$py" -c 'import quellmoor; print(quellmoor.__file__)')"
# From outside the source tree, so the tests import the installed module.
(cd python/tests && "../../$py" -m pytest -q -p no:cacheprovider .)

# The source package: exactly the tracked files but those pyproject.toml leaves out on purpose,
# besides the metadata the backend writes.
# Made as README.md tells users to make it.
"$py" -m build --sdist -o dist . >build/sdist-build.log 2>&1 || { cat build/sdist-build.log; exit 1; }
sdist=$(cd dist && echo quellmoor-*.tar.gz)
tar -tzf "dist/$sdist" | sed 's|^[^/]*/||' | grep -vx -e PKG-INFO -e '' | sort >build/sdist-files.txt
git ls-files | grep -v '^\.ci/' | sort >build/sdist-expected.txt
if ! diff -u --label 'tracked files' --label "$sdist" build/sdist-expected.txt build/sdist-files.txt
then
  echo "run_tests.sh: $sdist does not hold exactly the tracked files" >&2
  exit 1
fi
"$py" examples/show.py >build/wheel-show.txt

install_sdist() {  # as a user would, through pip's own isolated build, into a fresh environment
  local env=build/venvs/sdist module shown
  "${PYTHON:-python3}" -m venv --clear "$env"
  "$env/bin/python" -m pip install -q --disable-pip-version-check "dist/$sdist"
  module=$("$env/bin/python" -c 'import quellmoor; print(quellmoor.__file__)')
  bash tools/check_module.sh --readme "$module"
  "$env/bin/python" examples/show.py >build/sdist-show.txt
  diff -u build/wheel-show.txt build/sdist-show.txt
  shown=$(grep -c '^== ' build/sdist-show.txt || true)
  [ "$shown" -eq "$(find examples/project -name '*.fidl' | wc -l)" ] ||
    { echo "run_tests.sh: the installed source package showed $shown files" >&2; exit 1; }
  echo "source package $sdist: $(wc -l <build/sdist-files.txt) files, as tracked; installs and loads"
}

in_background() {  # LOG COMMAND...: COMMAND as a job, its output to LOG
  local log=$1
  shift
  # Not ignoring SIGINT, as a job started with & would, and with it every interpreter under it:
  # some tests interrupt their children.
  (trap - INT; "$@") >"$log" 2>&1 &
}

finish() {  # PID LOG...: waits for each job in turn and shows its log; fails when any failed
  local failed=0
  while [ $# -gt 0 ]; do
    wait "$1" || failed=1
    cat "$2"
    shift 2
  done
  return "$failed"
}

# Every other build at once, each compiler with a share of the cores: the source package with the
# default interpreter and with the oldest and the newest other one, the Debug and RelWithDebInfo
# wheels.
export CMAKE_BUILD_PARALLEL_LEVEL=$(((jobs + 1) / 2))
SECONDS=0
in_background build/sdist.log install_sdist
own=$!
in_background build/sdist-others.log bash tools/other_pythons.sh --sdist "$py" "dist/$sdist"
others=$!
in_background build/build-types.log bash tools/build_types.sh build "$py"
types=$!
status=0
finish "$own" build/sdist.log "$others" build/sdist-others.log "$types" build/build-types.log ||
  status=1
echo "the other builds: $SECONDS s"
[ "$status" -eq 0 ] || exit 1

# Then their tests at once, with no compiler beside them: some of them time a child. The wheel's
# under the other interpreters, each in its own environment; the stack and walk tests against the
# other build types.
SECONDS=0
in_background build/other-pythons.log bash tools/other_pythons.sh "$py" "$wheel"
others=$!
in_background build/build-types.log bash tools/build_types.sh test
types=$!
finish "$others" build/other-pythons.log "$types" build/build-types.log || status=1
echo "their tests: $SECONDS s"
exit "$status"
