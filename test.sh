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
ctest --output-on-failure -j"$(nproc)" --repeat until-pass:2 "${labels[@]}" "$@"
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
