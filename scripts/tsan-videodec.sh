#!/usr/bin/env bash
# Builds the video decoder tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and
# runs the ones with a decoder thread: the VdecCore and Vdecsw workers taking queued access units,
# resets and flushes from another thread while a decode runs, and deletes with work still queued.
# Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target videodec_tests -- -j4
"$build/tests/videodec_tests" --gtest_filter='VdecCore.*:Vdecsw.*' "$@"
