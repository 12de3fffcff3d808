#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Fuzz runs only with
# ORVANE_FUZZ=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
run_started=$(date +%s)
"$here/scripts/install-deps.sh"
build=${ORVANE_BUILD_DIR:-$here/build}
# The tests need everything but the benchmarks; those build while the tests run, on the time
# the tests leave idle (most of them wait on servers, X and threads), and their build still
# fails the run.
"$here/scripts/build.sh" tests_all
mkdir -p "$build/Testing"
bench_log=$build/Testing/bench-build.log
setsid -w nice -n 19 "$here/scripts/build.sh" </dev/null >"$bench_log" 2>&1 &
bench_build=$!
labels=(-LE fuzz)
[ "${ORVANE_FUZZ:-0}" = 1 ] && labels=()
cd "$build"
# A test that fails is run once more: a few tests wait on threads with generous limits, and a
# busy machine can still outlast them. A fault that repeats fails the run.
# Whatever passed only on its second run is named at the end: each is a fault to find.
run_log=$build/Testing/test-run.log
status=0
# A test that outlives its limit with what it started can leave the run waiting without a word:
# every few minutes, name the test programs that have run for more than five.
(
  sleep 600 </dev/null >/dev/null 2>&1
  while true; do
    long=$(ps -eo etimes=,args= | awk -v dir="$build/tests/" '$1 > 300 && index($0, dir)')
    [ -z "$long" ] || printf 'Still running (seconds, command):\n%s\n' "$long" >&2
    sleep 300 </dev/null >/dev/null 2>&1
  done
) &
watchdog=$!
disown "$watchdog"
trap 'pause=$(pgrep -P "$watchdog" || true); kill -KILL "$watchdog" $pause 2>/dev/null || true
  kill -- -"$bench_build" 2>/dev/null || true' EXIT
# Two slots a core: a test takes two, one that mostly waits on servers and time-outs takes one
# (orvane_test's WAITS), so the waiting ones run beside the rest without more of the others at once.
ctest --output-on-failure -j"$((2 * $(nproc)))" --repeat until-pass:2 "${labels[@]}" "$@" 2>&1 |
  tee "$run_log" || status=$?
second=$(awk '
  match($0, /Test +#[0-9]+: [^ ]+/) {
    name = substr($0, RSTART, RLENGTH); sub(/Test +#[0-9]+: /, "", name)
    result = substr($0, RSTART + RLENGTH)
    if (result ~ /\*\*\*/) failed[name] = 1
    else if (result ~ / Passed/ && name in failed) print name
  }' "$run_log")
if [ -n "$second" ]; then
  echo
  echo "These tests passed only on their second run:"
  echo "$second" | sed 's/^/  /'
fi
bench_status=0
wait "$bench_build" || bench_status=$?
if [ "$bench_status" != 0 ]; then
  echo
  echo "The benchmarks did not build ($bench_log):"
  tail -n 40 "$bench_log"
fi
[ "$status" = 0 ] || exit "$status"
[ "$bench_status" = 0 ] || exit "$bench_status"
# The fuzz targets need clang: they get a build folder of their own. ORVANE_FUZZ=1 runs each for
# ORVANE_FUZZ_SECONDS (60 by default). CI, where clang is there, builds them all and runs each for
# 2 seconds, so a target that no longer builds, or that dies on its seeds, is found at once; a
# cold build of them takes about 50 CPU minutes, so CI leaves them out when that would end the run
# past its budget (ORVANE_CI_MINUTES, 45) and says so.
fuzz=${ORVANE_FUZZ:-0}
fuzz_seconds=${ORVANE_FUZZ_SECONDS:-60}
if [ "$fuzz" != 1 ] && [ "${CI:-}" = true ] && command -v clang++ >/dev/null 2>&1; then
  cores=$(nproc)
  spent=$(( ($(date +%s) - run_started) / 60 ))
  wanted=$(( 50 / cores + 2 ))
  if [ $((spent + wanted)) -le "${ORVANE_CI_MINUTES:-45}" ]; then
    fuzz=1
    fuzz_seconds=${ORVANE_FUZZ_SECONDS:-2}
  else
    echo "Fuzz targets left out: $spent minutes spent, about $wanted more to build them on" \
      "$cores cores, over the ${ORVANE_CI_MINUTES:-45}-minute budget"
  fi
fi
if [ "$fuzz" = 1 ]; then
  fuzz_build=${ORVANE_FUZZ_BUILD_DIR:-$here/build-fuzz}
  started=$(date +%s)
  CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz_build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF \
    -DORVANE_FUZZ_SECONDS="$fuzz_seconds" >/dev/null
  ORVANE_BUILD_DIR=$fuzz_build "$here/scripts/build.sh" fuzz_all
  built=$(date +%s)
  cd "$fuzz_build"
  ctest --output-on-failure -j"$(nproc)" -L fuzz
  echo "Fuzz targets: built in $((built - started)) s, run for ${fuzz_seconds} s each in" \
    "$(($(date +%s) - built)) s"
fi
