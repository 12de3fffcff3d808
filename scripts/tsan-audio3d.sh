#!/usr/bin/env bash
# Builds the plain 3D audio tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and
# runs the test of a port closed while another thread writes, advances and pushes it. OpenAL Soft
# and the audio-out output threads are not built with the sanitizer: what it reports inside them
# is suppressed. Any other report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
export TSAN_OPTIONS="$TSAN_OPTIONS suppressions=$here/scripts/tsan-audio3d.supp"
cmake --build "$build" --target audio3d_plain_tests
"$build/tests/audio3d_plain_tests" --gtest_filter='Mix.APortClosedWhile*' "$@"
