#!/usr/bin/env bash
# Configures and builds into build/ (or $ORVANE_BUILD_DIR). Arguments name targets.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/orvane-ccache}
# Paths relative to the checkout, so other clones and work trees share the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$here}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}
# Most objects build with precompiled headers, which ccache only caches when told to trust them.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Plain words are targets; anything starting with '-' goes to cmake --build as it is.
args=()
for a in "$@"; do
  case "$a" in
    -*) args+=("$a") ;;
    *) args+=(--target "$a") ;;
  esac
done
cmake --build "$build" "${args[@]}"
