#!/usr/bin/env bash
# Builds every libFuzzer target of tests/fuzz in a build folder of its own (kept between runs) and runs each
# for a few seconds on its seeds, so a target that stops linking, or a reader that fails on the first odd
# input, is seen. Needs clang 16 with its libc++ (ORVELLE_FUZZ=1 scripts/deps.sh) and the main build's
# static-data subset (scripts/build.sh). FUZZ_SECONDS=0 only builds.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
FUZZ_DIR=${FUZZ_DIR:-$BUILD_DIR/fuzz}
FUZZ_SECONDS=${FUZZ_SECONDS:-5}
DATAS=$(cd "$BUILD_DIR" && pwd)/fixture-datas

if [ ! -f "$FUZZ_DIR/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Line tables are enough for the sanitizers' reports and cost far less to build than full debug info.
  cmake -S . -B "$FUZZ_DIR" -G Ninja -DORVELLE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-16 "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    >/dev/null || exit 1
fi
cmake --build "$FUZZ_DIR" || { echo "fuzz: the targets do not build"; exit 1; }

# Seeds: a few inputs of their own (tests/fuzz/seeds), and the replies and files the tests keep.
seeds_of() {
  [ -d "tests/fuzz/seeds/$1" ] && echo "tests/fuzz/seeds/$1"
  case $1 in
    fuzz_inflate64) echo tests/fixtures/eve_settings ;;
    fuzz_quicklook) echo tests/fixtures/quicklook ;;
    home_replies_fuzz | killmail_replies_fuzz) echo tests/fixtures/home ;;
  esac
}

passed=0 failed=0
mapfile -t targets < <(sed -n 's/^add_executable(\([A-Za-z0-9_]*\) .*/\1/p' tests/fuzz/CMakeLists.txt)
for t in "${targets[@]}"; do
  bin=$FUZZ_DIR/tests/fuzz/$t
  if [ ! -x "$bin" ]; then
    echo "$t: not built"; failed=$((failed + 1)); continue
  fi
  if [ "$FUZZ_SECONDS" = 0 ]; then
    echo "$t: built"; passed=$((passed + 1)); continue
  fi
  corpus=$FUZZ_DIR/corpus/$t crashes=$FUZZ_DIR/crashes
  mkdir -p "$corpus" "$crashes"
  log=$FUZZ_DIR/$t.log
  # -timeout bounds one input; timeout(1) bounds the whole run should the fuzzer itself stall.
  # shellcheck disable=SC2046
  if timeout -k 10 $((FUZZ_SECONDS + 120)) env ZAV_FUZZ_SDE="$DATAS/sde.dat" ZAV_FUZZ_DATAS="$DATAS" \
      "$bin" -max_total_time="$FUZZ_SECONDS" -timeout=20 -rss_limit_mb=2048 -artifact_prefix="$crashes/$t-" \
      "$corpus" $(seeds_of "$t") >"$log" 2>&1; then
    echo "$t: $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log") inputs in ${FUZZ_SECONDS} s, no fault"
    passed=$((passed + 1))
  else
    echo "$t: FAILED (input kept in $crashes, log $log)"
    tail -n 40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))
