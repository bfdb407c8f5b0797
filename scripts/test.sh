#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite; prints each runner's summary.
set -uo pipefail
cd "$(dirname "$0")/.."
./scripts/deps.sh || exit 1
./scripts/build.sh || exit 1
BUILD_DIR=${BUILD_DIR:-build}

failed=()
suite() {
  local name=$1; shift
  echo "=== $name"
  if ! "$@"; then failed+=("$name"); fi
}

suite "back end (ctest)" ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$(nproc)"
suite "front end (vitest)" bash -c 'cd frontend && npm test --silent'
suite "asset embedder" node --test tools/embed/
if [ -f tools/sde/package.json ]; then
  suite "static-data generator" bash -c 'cd tools/sde && npm test --silent'
fi
suite "end to end (chromium)" env ORVELLE_BIN="$PWD/$BUILD_DIR/orvelle" E2E_ARTIFACTS="$PWD/$BUILD_DIR/e2e-artifacts" \
  node tests/e2e/run.mjs

echo
if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "All test suites passed."
