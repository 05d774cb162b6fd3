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
run: how to read the program's output below (add +verbose to the program's options to see the
run: engine's diagnostics too: memory sizes, the start-up report, the game-logic module's header):
run:   "dance: best score so far S"  the best total kept in the console memory's save
run:                         (build/release/sample-nand, kept between runs; "no best score yet" on
run:                         the first run); run this script again to see it carried over
run:   "dance: routine of N moves"   the classifiers are loaded; the dance is about to begin
run:   "dance: next, move N/M: NAME" the coming move, announced on screen before its window opens
run:   "dance: move N/M NAME: RESULT, score S"
run:                         one line per move: RESULT is "Perfect" (S from 0.95) or "Good" when the
run:                         move was recognised, "Missed" when no move was found and "Another move"
run:                         when another move was found instead; S is the move's score, 0 to 1
run:   "dance: the music reached "moveN" in time (...)"  the music marks where each move starts; the
run:                         marker reached the dancer's script, which tells how near the move's first
run:                         frame it came ("in time" within 3 frames)
run:   "dance: routine over" how many moves were recognised; the results screen follows
run:   "dance: total score T" the recognised moves' scores added, then whether it is a new best score
run:   "Frames presented"    frames the program showed; it exits 0 when the run ended normally
LEGEND
rm -rf "$out/sample-frames" && mkdir -p "$out/sample-frames"
"$out/engine/app/dancegame" +disc="$out/sample-disc" +nand="$out/sample-nand" +frames="$frames" \
  +input="$out/sample-remote.txt" +png="$out/sample-frames" +png-every=60 +wav="$out/sample-sound.wav"
echo "run: frames written to $out/sample-frames: $(ls "$out/sample-frames" | wc -l) (the first, at start, is black;"
echo "run: then the warning screen; the animated logo (dots wheeling in round the game's name, to a rising four-note jingle); the title"
echo "run: movie over the stage while the routine gets ready; then the stage world:"
echo "run: the floor and the dancer on it, textured and lit by three lights, the dancer taking a new pose with"
echo "run: each move and casting a projected shadow, a white ribbon trailing its right hand, flashing white"
echo "run: with a burst of sparks beside it at each recognised move, move 2 seen through a blur; across the top the caption"
echo "run: naming the coming move, then the move under way, and on the right the score panel with the last"
echo "run: move's result in words and its score; after the last move, the results screen)"
echo "run: sound written to $out/sample-sound.wav: $(( ($(stat -c %s "$out/sample-sound.wav") - 44) / 128000 )) s of 32 kHz stereo"
echo "run: (the routine's music from the first move on; for each recognised move a struck bar and a chime,"
echo "run: a rising pair below a score of 0.5 and one brighter chime from there; a low falling tone for each"
echo "run: other one; mixed with each frame's share of sound, the same in every run)"

say "done. To watch the program in a window, with the same recorded remote:"
echo "run:   $out/engine/app/dancegame +disc=$out/sample-disc +nand=$out/sample-nand +input=$out/sample-remote.txt +window"
echo "run: add +sound to hear it on the PC's speakers"
