#!/usr/bin/env bash
# The quick first run: builds, optimised, only what it runs (the disc
# builder, the game program and our game-logic module), makes the sample
# disc from sample/ and runs the program on it headless for the length of
# its dance routine, with the recorded remote performing the routine.
# JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
out=build/release
say() { printf '\nrun: %s\n' "$*"; }

say "checking the Debian packages the build needs"
scripts/setup.sh
say "configuring the optimised build ($out)"
cmake --preset release >/dev/null
say "building the disc builder, the program and the game logic (not the tests or benchmarks)"
cmake --build --preset release -j "$jobs" --target sampledisc dancegame gamelogic

say "making the sample disc from sample/routine.manifest and sample/world.worlds"
echo "run: the bigfile (the world list, the stage world, the universe's script that runs the routine),"
echo "run: one classifier per move kind trained on synthetic people, and the recorded remote of a"
echo "run: person the classifiers never saw performing the routine; then each move's frames"
rm -rf "$out/sample-disc" && mkdir -p "$out/sample-disc"
built=$("$out/tools/sampledisc/sampledisc" build sample/routine.manifest "$out/sample-disc" "$out/sample-remote.txt" 2>&1 \
        | { grep -v '^ *\*\*\*\|^Kiviq\|^ *$' || true; })
echo "$built" | sed 's/^/run:   /'
frames=$(echo "$built" | sed -n 's/^frames=//p')
cp "$out/gamelogic/AI2C_g.rel" "$out/sample-disc/"

say "running the program headless on the sample disc: $frames frames, every 60th written as an image, the sound to $out/sample-sound.wav"
cat <<'LEGEND'
run: how to read the program's output below:
run:   "** ..."              the start-up report (bigfile, game logic, start map)
run:   "[WORLoad] ..."       the universe's script loading the world list (no --StartMap- given)
run:   "dance: move N/M NAME: score S, recognised"
run:                         one line per move: S is the move's accuracy from 0 to 1 when the
run:                         move's classifier recognised it, 0 when it found no move, -1 when it
run:                         took the move for another one
run:   "dance: routine over" how many moves were recognised
run:   "dance: best score"   the best total kept in the console memory's save (build/release/sample-nand, kept
run:                         between runs): "no best score yet" on the first run, "new best score" when
run:                         a run's total beats it; run this script again to see it carried over
run:   "Frames presented"    frames the program showed; it exits 0 when the run ended normally
LEGEND
rm -rf "$out/sample-frames" && mkdir -p "$out/sample-frames"
"$out/engine/app/dancegame" +disc="$out/sample-disc" +nand="$out/sample-nand" +frames="$frames" \
  +input="$out/sample-remote.txt" +png="$out/sample-frames" +png-every=60 +wav="$out/sample-sound.wav" 2>&1 \
  | { grep -v '^ *\*\*\* \|^Kiviq\|^ *$\|File not found\|cannot open\|Can.t open' || true; }
echo "run: frames written to $out/sample-frames: $(ls "$out/sample-frames" | wc -l) (the first, at start, is black;"
echo "run: the next shows the logo video, whose pictures carry their number in digits and in blocks across the top;"
echo "run: then the title movie over the stage while the routine gets ready; the others show the stage world: the"
echo "run: floor and the dancer on it, textured and lit by three lights, the dancer taking a new pose with each move"
echo "run: and casting a projected shadow, move 2 seen through a blur, with the move under way written at the top,"
echo "run: the last move's score below, and the score panel movie on the right)"
echo "run: sound written to $out/sample-sound.wav: $(( ($(stat -c %s "$out/sample-sound.wav") - 44) / 128000 )) s of 32 kHz stereo"
echo "run: (the routine's music from the first move on, a rising chime over it for each recognised move and a"
echo "run: low falling tone for each other one; mixed with each frame's share of sound, the same in every run)"

say "done. To watch the program in a window, with the same recorded remote:"
echo "run:   $out/engine/app/dancegame +disc=$out/sample-disc +nand=$out/sample-nand +input=$out/sample-remote.txt +window"
echo "run: add +sound to hear it on the PC's speakers"
