#!/usr/bin/env bash
# The quick first run: builds, optimised, only what it runs (the bigfile
# tool and the recognition quality program), makes the sample disc with the
# bigfile tool, lists it through the engine's reader, then scores synthetic
# dance moves through the recognition library. Arguments go to the quality
# program (see bench/motion_quality/README.md). JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
say() { printf '\nrun: %s\n' "$*"; }

say "checking the Debian packages the build needs"
scripts/setup.sh
say "configuring the optimised build (build/release)"
cmake --preset release >/dev/null
say "building the bigfile tool and the quality program (not the tests or benchmarks)"
cmake --build --preset release -j "$jobs" --target bigfile motion_quality dancegame gamelogic

say "making the sample disc: the bigfile tool packs tools/bigfile/sample/ into one archive"
mkdir -p build/release/sample-disc
build/release/tools/bigfile/bigfile build tools/bigfile/sample/sample.manifest \
  build/release/sample-disc/QZ_bin_wii.bf
say "listing the sample disc's archive through the engine's own reader"
echo "run: the header line, then one line per file: its key, its position in the archive, its length in bytes and what the reader found in it (text, a branch table, a bin file streamed record by record)"
build/release/tools/bigfile/bigfile list build/release/sample-disc/QZ_bin_wii.bf

say "scoring synthetic dance moves through the recognition library, one sample per frame"
cat <<'LEGEND'
run: how to read the figures below, for each noise level of the synthetic remotes:
run:   confusion      rows are the true move, columns the move found; "undet" = rejected
run:   recognised     moves whose class was found (higher is better)
run:   rejected       moves of a trained class the library left undetermined (lower is better)
run:   unrelated accepted  moves of no class that were given one (lower is better)
run:   zvUpdate       time of one per-frame update: median and 99th percentile
run:   library/plain  the library's time per move over a plain, unpruned search's
run:                  time on the same moves: below 1 the library is faster
LEGEND
build/release/bench/motion_quality "$@"

say "running the program headless on the sample disc: 300 frames, every 60th written as an image"
cp build/release/gamelogic/AI2C_g.rel build/release/sample-disc/
rm -rf build/release/sample-frames && mkdir -p build/release/sample-frames
echo "run: the start-up report, then the number of frames presented; exits 0 when the run ended normally"
build/release/engine/app/dancegame +disc=build/release/sample-disc +nand=build/release/sample-nand \
  +frames=300 +png=build/release/sample-frames +png-every=60
echo "run: frames written to build/release/sample-frames: $(ls build/release/sample-frames | wc -l)"

say "done. The sample disc holds no world or dance routine yet, so the frames are black;"
echo "run: above are the roads that exist: the sample bigfile, move scoring and the program's frames."
echo "run: to watch the program in a window: build/release/engine/app/dancegame +disc=build/release/sample-disc +nand=build/release/sample-nand +window"
