#!/usr/bin/env bash
# Configures build-tsan/ (or $ORVANE_TSAN_DIR) with ThreadSanitizer, once, and builds the targets
# named as arguments there. The ThreadSanitizer runs of the tests build through this.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_TSAN_DIR:-$here/build-tsan}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/orvane-ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
    -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DORVANE_BENCH=OFF
fi
targets=()
for t in "$@"; do
  targets+=(--target "$t")
done
cmake --build "$build" "${targets[@]}"
