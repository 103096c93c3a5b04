#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, then the Python tests against the installed
# package, which this script builds as an abi3 wheel, checks and installs first.
#
# Everything Python-side happens in a virtual environment of the project's own (build/venv), so the
# interpreter that runs this script, a distribution's "externally managed" one included, is never
# installed into. PYTHON names the interpreter that makes it (default: python3 on PATH).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
build=${QUELLMOOR_BUILD_DIR:-build/cpp}
venv=build/venv

# Every C++ file as .clang-format lays it out (tools/format.sh formats them).
bash tools/format.sh --check

# Made again when it has no pip: a failed attempt (Debian without python3-venv) leaves one behind.
"$venv/bin/python" -m pip --version >/dev/null 2>&1 || "${PYTHON:-python3}" -m venv --clear "$venv"
py=$venv/bin/python
"$py" -m pip install -q --disable-pip-version-check pytest abi3audit scikit-build-core

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLMOOR_TESTS=ON \
  -DQUELLMOOR_WERROR=ON -DPython3_EXECUTABLE="$PWD/$py"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

rm -rf dist
"$py" -m pip wheel --no-deps -w dist . -q
"$py" -m abi3audit --strict --report dist/quellmoor-*.whl
"$py" -m pip install --force-reinstall --no-deps dist/quellmoor-*.whl -q
# From outside the source tree, so the tests import the installed module.
(cd python/tests && "../../$py" -m pytest -q -p no:cacheprovider .)
