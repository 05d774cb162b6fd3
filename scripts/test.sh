#!/usr/bin/env bash
# The CI check. Builds every library, test, benchmark and the quality
# program with warnings as errors, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest; then builds
# the test executables that start threads (CTest label "threads") under
# ThreadSanitizer and runs their tests; then builds the fuzz targets as
# libFuzzer programs with clang (the fuzz preset) and replays their seeds and
# regression inputs through libFuzzer; then, in the optimised release
# build, the sources changed by the commits under test each on their own
# (a missing include that the unity batches hide), and a share of the test
# executables with the trainer's memory and time bounds. JOBS sets the
# parallel jobs (default: the machine's cores); CHECK_BASE the commit whose
# changes are compiled on their own ("all": every source).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${JOBS:-$(nproc)}
start=$SECONDS

step() { echo "test.sh [$((SECONDS - start))s]: $*"; }

step "configuring and building the sanitizer build (tests, benchmarks, quality program)"
cmake --preset test >/dev/null
cmake --build --preset test -j "$jobs"
step "running every test under AddressSanitizer and UndefinedBehaviorSanitizer"
# A write through a pointer to a local of a function that has returned (a
# test's counter outliving its frame) lands in whatever frame is there now;
# at -O2 it once hit a return address. Such frames are kept apart and checked.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/test --output-on-failure -j "$jobs"

step "building the test executables labelled \"threads\" under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target tests_threads
step "running the tests labelled \"threads\" under ThreadSanitizer"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads

# The fuzz targets under the compiler and the fuzzing runtime their long runs
# use (docs/fuzzing.md): the other compiler accepts what clang refuses, and
# the replay driver of the sanitizer build is not libFuzzer. Only the fuzz
# targets and what they link are built; each replays what its replay test
# replays above, with -runs=0 (nothing mutated).
step "configuring the fuzz build (clang) and building the fuzz targets"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" --target fuzz_targets
step "replaying the fuzz targets' seeds and regression inputs under libFuzzer"
ctest --test-dir build/fuzz --output-on-failure -j "$jobs" -L fuzz

# The optimised build users run (the release preset): the host layers'
# tests (the module linker, the rasteriser's vectorised roads, the mixer,
# the remotes...) and the trainer's, whose memory and time bounds mean
# nothing under the sanitizers. Its sources are compiled one by one, so a
# share of the suite is what fits CI's time; the rest runs optimised only at
# the sanitizer build's -O1.
optimised_tests=(test_platform test_tools_trainer)
step "configuring the release build; compiling the changed sources each on its own"
cmake --preset release >/dev/null
base=${CHECK_BASE:-}
if [[ -z $base ]]; then
  if git rev-parse -q --verify HEAD^2 >/dev/null; then
    base=HEAD^1  # a merge: everything it brings
  elif main=$(git rev-parse -q --verify main || git rev-parse -q --verify origin/main) &&
       [[ $(git merge-base HEAD "$main") != $(git rev-parse HEAD) ]]; then
    base=$(git merge-base HEAD "$main")  # a branch: everything since it left main
  else
    base=HEAD^1
  fi
fi
if [[ $base == all ]]; then
  JOBS=$jobs scripts/check_includes.sh build/release
else
  JOBS=$jobs scripts/check_includes.sh build/release "$base"
fi
step "building ${optimised_tests[*]} in the release build"
cmake --build --preset release -j "$jobs" --target "${optimised_tests[@]}"
step "running test_platform, then the trainer's memory and time bounds, in the release build"
ctest --test-dir build/release --output-on-failure -R '^test_platform$'
(cd build/release/tools/trainer && ./test_tools_trainer --gtest_filter='TrainerBounds.*')
step "done"
