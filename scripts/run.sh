#!/usr/bin/env bash
# Builds the program and its tools optimised, makes the sample disc and runs
# the furthest road of the program that exists on it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
# The sample disc: the bigfile writer builds its bigfile from the sample
# manifest, then lists it through the engine's own reader.
mkdir -p build/release/sample-disc
build/release/tools/bigfile/bigfile build tools/bigfile/sample/sample.manifest \
  build/release/sample-disc/QZ_bin_wii.bf
build/release/tools/bigfile/bigfile list build/release/sample-disc/QZ_bin_wii.bf
if [[ -x build/release/tools/road/road ]]; then
  exec build/release/tools/road/road "$@"
fi
echo "run: the program's start-up is not built yet; the build and the tests are all there is."
