#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite; prints each runner's summary.
set -uo pipefail
cd "$(dirname "$0")/.."
# The libFuzzer targets are built and run too (their toolchain comes with deps.sh); ORVELLE_FUZZ=0 leaves them out.
export ORVELLE_FUZZ=${ORVELLE_FUZZ:-1}
./scripts/deps.sh --tests || exit 1
./scripts/build.sh || exit 1
BUILD_DIR=${BUILD_DIR:-build}

failed=()
suite() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}
# A whole runner that hangs fails after this many seconds instead of holding the run (and its children) up.
bounded() {
  local seconds=$1; shift
  timeout -k 30 "$seconds" "$@"
  local rc=$?
  ((rc == 124)) && echo "stopped after $seconds s: $*"
  return $rc
}

suite "back end (ctest)" ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
if [ "$ORVELLE_FUZZ" = 1 ]; then
  suite "fuzz targets (libFuzzer)" ./scripts/fuzz.sh
fi
suite "front end (vitest)" bounded 900 bash -c 'cd frontend && npm test --silent'
suite "asset embedder" bounded 600 node --test tools/embed/
if [ -f tools/sde/package.json ]; then
  suite "static-data generator" bounded 600 bash -c 'cd tools/sde && npm test --silent'
fi
suite "end to end (chromium)" bounded 3000 env ORVELLE_BIN="$PWD/$BUILD_DIR/orvelle" E2E_ARTIFACTS="$PWD/$BUILD_DIR/e2e-artifacts" \
  node tests/e2e/run.mjs

echo
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
