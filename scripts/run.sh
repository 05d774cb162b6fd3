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
# The road of one move scored, as far as it exists: synthetic remote
# recordings train a classifier and are scored move by move through the
# recognition library's flat interface, one sample per frame.
echo
echo "run: scoring synthetic dance moves through the recognition library"
build/release/bench/motion_quality "$@"
echo
echo "run: the program's start-up, worlds, pictures and sound are not built yet;"
echo "run: above are the roads that exist: the sample bigfile and move scoring."
