#!/usr/bin/env bash
# Builds the NP tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and runs the
# game online layer's concurrent ones: the identity cache under game threads while the player
# signs in and out, the game's requests on their round-trip threads, and the sign-in session's
# threads. Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target np_tests
"$build/tests/np_tests" \
  --gtest_filter='QlnLayerTest.*:QlnTokenWaitTest.*:QlnHttpTest.*:QlnSessionTest.*' "$@"
