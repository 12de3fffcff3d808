#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Fuzz runs only with
# ORVANE_FUZZ=1.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh"
build=${ORVANE_BUILD_DIR:-$here/build}
labels=(-LE fuzz)
[ "${ORVANE_FUZZ:-0}" = 1 ] && labels=()
cd "$build"
# A test that fails is run once more: a few tests wait on threads with generous limits, and a
# busy machine can still outlast them. A fault that repeats fails the run.
# Whatever passed only on its second run is named at the end: each is a fault to find.
run_log=$build/Testing/test-run.log
mkdir -p "$build/Testing"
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
trap 'pause=$(pgrep -P "$watchdog" || true); kill -KILL "$watchdog" $pause 2>/dev/null || true' EXIT
ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2 "${labels[@]}" "$@" 2>&1 |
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
[ "$status" = 0 ] || exit "$status"
# The fuzz targets need clang: they get a build folder of their own.
if [ "${ORVANE_FUZZ:-0}" = 1 ]; then
  fuzz_build=${ORVANE_FUZZ_BUILD_DIR:-$here/build-fuzz}
  if [ ! -f "$fuzz_build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$here" -B "$fuzz_build" -G Ninja \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVANE_FUZZ=ON -DORVANE_BENCH=OFF
  fi
  cmake --build "$fuzz_build" --target fuzz_all
  cd "$fuzz_build"
  ctest --output-on-failure -j3 -L fuzz
fi
