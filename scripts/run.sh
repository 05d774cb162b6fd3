#!/usr/bin/env bash
# Builds the program and its tools optimised, makes the sample disc and runs
# the furthest road of the program that exists on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [[ -x build/release/tools/road/road ]]; then
  exec build/release/tools/road/road "$@"
fi
echo "run: the program's start-up is not built yet; the build and the tests are all there is."
