#!/usr/bin/env bash
# The CI check. Builds every library, test, benchmark and the quality
# program with warnings as errors, AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test through CTest; then builds
# the test executables that start threads (CTest label "threads") under
# ThreadSanitizer and runs their tests; last, the trainer's memory and time
# bounds in the release build. JOBS sets the parallel jobs
# (default: the machine's cores).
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
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir build/test --output-on-failure -j "$jobs"

step "building the test executables labelled \"threads\" under ThreadSanitizer"
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target tests_threads
step "running the tests labelled \"threads\" under ThreadSanitizer"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" -L threads
step "building the trainer's tests in the release build (the training memory and time bounds mean nothing under the sanitizers)"
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target test_tools_trainer
step "running the trainer's memory and time bounds in the release build"
(cd build/release/tools/trainer && ./test_tools_trainer --gtest_filter='TrainerBounds.*')
step "done"
