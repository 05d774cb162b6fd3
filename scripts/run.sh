#!/usr/bin/env bash
# The quick first run: builds, optimised, only what it runs (the disc
# builder, the game program and our game-logic module) in unity batches
# (half the compile time of one source at a time), makes the sample disc
# from sample/ and runs the program on it headless for the length of
# its dance routine, with the recorded remote performing the routine.
# The terminal gets one line a step and the moves' results; everything the
# steps print goes to build/run/run.log, whose end is shown when a step
# fails. JOBS sets the parallel jobs.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
out=build/run
log=$out/run.log
mkdir -p "$out"
: >"$log"

say() { printf 'run: %s\n' "$*"; }
elapsed() {
  local s=$(($(date +%s) - $1))
  if ((s >= 60)); then printf '%d min %d s' $((s / 60)) $((s % 60)); else printf '%d s' "$s"; fi
}
# Runs a step's command with its output in the log; on failure shows the
# log's end and stops.
quietly() {
  printf '\n$ %s\n' "$*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    say "failed: $*"
    say "the last 40 lines of $log:"
    tail -n 40 "$log"
    exit 1
  fi
}

say "checking the Debian packages the build needs (every step's output: $log)"
quietly scripts/setup.sh
say "configuring the optimised build ($out)"
quietly cmake --preset run
started=$(date +%s)
say "building the disc builder, the program and the game logic with $jobs jobs (not the tests or benchmarks)"
quietly cmake --build --preset run -j "$jobs" --target sampledisc dancegame gamelogic
say "built in $(elapsed "$started")"

started=$(date +%s)
say "making the sample disc from sample/ (classifiers trained on synthetic people, the recorded remote of a person they never saw)"
rm -rf "$out/sample-disc" && mkdir -p "$out/sample-disc"
quietly "$out/tools/sampledisc/sampledisc" build sample/routine.manifest "$out/sample-disc" "$out/sample-remote.txt"
cp "$out/gamelogic/AI2C_g.rel" "$out/sample-disc/"
frames=$(sed -n 's/^frames=//p' "$log" | tail -n 1)
moves=$(grep -c '^move [0-9]' "$log" || true)
missed=$(grep -c '^move [0-9].*missed on purpose' "$log" || true)
say "made in $(elapsed "$started"): $moves moves, the recorded remote misses $missed of them on purpose"

say "running the routine headless: every 60th frame to $out/sample-frames, the sound to $out/sample-sound.wav"
say "each move's result: Perfect (score from 0.95), Good (from 0.50), OK (from 0.20), Poor, or Missed / Another move"
rm -rf "$out/sample-frames" && mkdir -p "$out/sample-frames"
started=$(date +%s)
printf '\n$ dancegame (the sample run)\n' >>"$log"
set +e
"$out/engine/app/dancegame" +disc="$out/sample-disc" +nand="$out/sample-nand" +frames="$frames" \
  +input="$out/sample-remote.txt" +png="$out/sample-frames" +png-every=60 +wav="$out/sample-sound.wav" 2>&1 \
  | tee -a "$log" | grep --line-buffered -E '^dance: (move |routine over|total score|new best|best score|no best)'
status=${PIPESTATUS[0]}
set -e
if ((status != 0)); then
  say "the program ended with exit code $status; the last 40 lines of $log:"
  tail -n 40 "$log"
  exit 1
fi
presented=$(sed -n 's/^Frames presented: //p' "$log" | tail -n 1)
seconds=$(( ($(stat -c %s "$out/sample-sound.wav") - 44) / 128000 ))
say "$presented frames presented in $(elapsed "$started") (the warning screen, the logo, the title, the routine and its results)"
say "$(ls "$out/sample-frames" | wc -l) pictures in $out/sample-frames, $seconds s of 32 kHz stereo in $out/sample-sound.wav"
say "to watch it in a window with the same recorded remote (add +sound to hear it):"
say "  $out/engine/app/dancegame +disc=$out/sample-disc +nand=$out/sample-nand +input=$out/sample-remote.txt +window"
