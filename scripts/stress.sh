#!/usr/bin/env bash
# Runs tests again and again beside one busy loop per core, as a loaded build machine runs them, and tells how
# many runs each test failed. Builds nothing: build the tests first (scripts/build.sh).
#
#   scripts/stress.sh [RUNS] PATTERN...
#   scripts/stress.sh 100 'ServeAdapter|WorkerPool|HttpClient' 'multibox_windows|multibox_hotkeys'
#   scripts/stress.sh 10 desktop_window
#
# RUNS defaults to 100. Each PATTERN is a ctest name pattern (ctest -R). The back-end suites are one ctest test
# per gtest case (ServeAdapterTest.GreetsAtOnce…); the window suites run on their own virtual display as one
# ctest test each: multibox_windows (GameWindows.*), multibox_hotkeys (Hotkeys.*), multibox_previews,
# desktop_window (DesktopWindowTest.*, Program.*), desktop_keyring.
#
# STRESS_LOOPS: busy loops (default: the number of cores). STRESS_JOBS: tests ctest runs at once (default 1).
# The output of every failed run is kept under build/stress/, in a folder per stress run. Two stress runs of
# window suites at once: give the second OVL_XVFB_FIRST=300, so that their virtual displays never collide.
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}

runs=100
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  runs=$1
  shift
fi
if (($# == 0)); then
  sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
[ -f "$BUILD_DIR/CTestTestfile.cmake" ] || { echo "no tests in $BUILD_DIR: build them first (scripts/build.sh)"; exit 2; }
pattern=$(IFS='|'; echo "$*")
if ! ctest --test-dir "$BUILD_DIR" -N -R "$pattern" | grep -q 'Total Tests: [1-9]'; then
  echo "no test matches: $pattern"
  exit 2
fi

loops=()
runner=
stop_loops() {
  [ -n "$runner" ] && kill "$runner" 2>/dev/null
  ((${#loops[@]})) && kill "${loops[@]}" 2>/dev/null
  wait 2>/dev/null
  loops=()
}
trap stop_loops EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 "${STRESS_LOOPS:-$(nproc)}"); do
  bash -c 'while :; do :; done' &
  loops+=($!)
done

logs="$BUILD_DIR/stress/$(date +%Y%m%d-%H%M%S)-$$"
mkdir -p "$logs"
declare -A failures=()
failed_runs=0
started=$SECONDS
for run in $(seq 1 "$runs"); do
  log="$logs/run-$run.log"
  # In the background, so that a signal stops the run at once rather than after the tests in flight.
  ctest --test-dir "$BUILD_DIR" -R "$pattern" -j"${STRESS_JOBS:-1}" --output-on-failure >"$log" 2>&1 &
  runner=$!
  wait "$runner"
  rc=$?
  runner=
  if ((rc == 0)); then
    rm -f "$log"
    echo "run $run/$runs: passed ($((SECONDS - started)) s)"
    continue
  fi
  failed_runs=$((failed_runs + 1))
  # ctest ends with the failed tests, one "  index - name (Failed)" a line. Read from this run's own output: a
  # second stress run on the same tree shares ctest's other records.
  names=()
  while read -r name; do
    names+=("$name")
    failures[$name]=$((${failures[$name]:-0} + 1))
  done < <(sed -n '/^The following tests FAILED:/,$p' "$log" | sed -n 's/^[[:space:]]*[0-9]* - \(.*\) ([^)]*)$/\1/p')
  echo "run $run/$runs: FAILED ${names[*]:-(ctest itself)} (output in $log)"
done

echo
echo "load: ${STRESS_LOOPS:-$(nproc)} busy loops; $runs runs of '$pattern' in $((SECONDS - started)) s"
if ((failed_runs == 0)); then
  echo "every run passed"
  exit 0
fi
echo "$failed_runs of $runs runs failed:"
for name in "${!failures[@]}"; do echo "  ${failures[$name]}x $name"; done | sort -rn
exit 1
