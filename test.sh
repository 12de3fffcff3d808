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
ctest --output-on-failure -j"$(nproc)" "${labels[@]}" "$@"
