#!/usr/bin/env bash
# Compiles sources of a build folder configured without unity batches
# (default build/release) each on its own, syntax only, with that build's
# flags: a source that uses a name whose header it never includes fails
# here, where a unity batch would have lent it the header of an earlier
# source of its batch.
#
#   scripts/check_includes.sh [build folder]            every source
#   scripts/check_includes.sh [build folder] BASE       the sources changed since
#       the commit BASE, and those that include a header changed since it
#
# JOBS sets the parallel compiles (default: the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
base=${2:-}
jobs=${JOBS:-$(nproc)}
commands="$build/compile_commands.json"
if [[ ! -f $commands ]]; then
  echo "check_includes: no $commands (configure the build first)" >&2
  exit 2
fi
if grep -q '/Unity/unity_' "$commands"; then
  echo "check_includes: $build compiles in unity batches; configure one without them" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# CMake writes each source's record with "directory" and "command" on lines
# of their own. The object file and the compile step give way to
# -fsyntax-only; the command then ends with the source's path. -Werror
# stays: a warning fails every preset that has it.
sed -n 's/^  "directory": "\(.*\)",$/cd \1 \&\&/p; s/^  "command": "\(.*\)",$/\1/p' "$commands" |
  paste -d' ' - - |
  sed -e 's/\\"/"/g' -e 's/\\\\/\\/g' -e 's/ -o [^ ]* -c / -fsyntax-only /' |
  grep -v 'cmake_pch' >"$work/all" || true

if [[ -n $base ]]; then
  # Sources changed since the base, and sources including a changed header.
  git diff --name-only --diff-filter=AMR "$base" HEAD -- '*.cpp' '*.cc' '*.c' >"$work/wanted"
  git diff --name-only --diff-filter=AMRD "$base" HEAD -- '*.h' '*.hpp' >"$work/headers"
  if [[ -s $work/headers ]]; then
    sed 's/.*/#include "&"/' "$work/headers" >"$work/lines"
    git grep -l -F -f "$work/lines" -- '*.cpp' '*.cc' '*.c' >>"$work/wanted" || true
  fi
  sed "s|^|$PWD/|" "$work/wanted" | sort -u >"$work/paths"
  awk 'NR == FNR { want[$0] = 1; next } ($NF in want)' "$work/paths" "$work/all" >"$work/list"
  what="sources changed since $(git rev-parse --short "$base") or including a header changed since"
else
  cp "$work/all" "$work/list"
  what="sources"
fi

count=$(wc -l <"$work/list")
echo "check_includes: $count $what, each on its own ($build, $jobs at a time)"
((count > 0)) || exit 0
# Each line is a shell command of its own (`cd folder && compiler ...`).
if ! tr '\n' '\0' <"$work/list" |
  xargs -0 -P "$jobs" -n 1 bash -c 'eval "$0" || { echo "check_includes: FAILED: ${0##* }" >&2; exit 1; }'; then
  echo "check_includes: a source does not compile on its own (above): it uses a name whose header it never includes" >&2
  exit 1
fi
echo "check_includes: each compiles on its own"
