#!/usr/bin/env bash
# Builds the trophy library's guest tests and the overlay tests with ThreadSanitizer into
# build-tsan/ (or $ORVANE_TSAN_DIR) and runs them: the guest tests whole, among them game threads
# unlocking while server merges run, and the trophy pop-up's tests (game threads replacing
# pop-ups while frames draw and end them) under a private X server. Any report fails the run.
# Arguments go to both test programs.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target np_trophy_guest_tests overlay_tests
status=0
"$build/tests/np_trophy_guest_tests" "$@" || status=$?
"$here/scripts/xvfb-test.sh" "$build/tests/overlay_tests" --gtest_filter='Trophy*' "$@" ||
  status=$?
exit "$status"
