#!/usr/bin/env bash
# Configures (once) and builds into build/. Used by run.sh and test.sh.
#   scripts/build.sh               everything the configured tree has: the program, tests, benchmarks
#   scripts/build.sh TARGET...     only those targets and what they need (run.sh: the program and the data writer)
#   scripts/build.sh --configure   only configures (run.sh, while the front end's npm tree installs)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
configure=0
[ -f "$BUILD_DIR/build.ninja" ] || configure=1
# A tree first configured by run.sh, before the test packages were there, has no test targets: look again.
if ((configure == 0 && $# == 0)) && ! grep -q '^build unit_tests:' "$BUILD_DIR/build.ninja"; then configure=1; fi
# A tree configured for another build type is configured again rather than rebuilt half one way, half another.
if ((configure == 0)) && ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$BUILD_DIR/CMakeCache.txt"; then configure=1; fi
if ((configure)); then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
fi
[ "${1:-}" = --configure ] && exit 0
# Ninja prints its own progress ([done/total] and the step); on a terminal it keeps to one line.
targets=()
(($#)) && targets=(--target "$@")
cmake --build "$BUILD_DIR" "${targets[@]}"
