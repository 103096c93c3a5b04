#!/usr/bin/env bash
# Runs every test: the C++ tests through CTest, then the Python tests against the installed
# package, which this script builds as an abi3 wheel, checks and installs first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
build=${QUELLMOOR_BUILD_DIR:-build/cpp}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELLMOOR_TESTS=ON \
  -DQUELLMOOR_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

rm -rf dist
python3 -m pip wheel --no-deps -w dist . -q
python3 -m abi3audit --strict --report dist/quellmoor-*.whl
python3 -m pip install --force-reinstall --no-deps dist/quellmoor-*.whl -q
# From outside the source tree, so the tests import the installed module.
(cd python/tests && python3 -m pytest -q -p no:cacheprovider .)
