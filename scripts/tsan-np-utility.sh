#!/usr/bin/env bash
# Builds the NP tests and the dialog tests with ThreadSanitizer into build-tsan/ (or
# $ORVANE_TSAN_DIR) and runs the lookups' abort, deletion and wait tests from many threads, then
# the invitation window's send and accept workers under a private X server. Any report fails the
# run. Arguments go to the test programs.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target np_tests dialog_tests
"$build/tests/np_tests" \
  --gtest_filter='NpUtilityTest.Lookups*:NpUtilityTest.AbortDeletion*:NpUtilityTest.AnUnanswered*' "$@"
xvfb-run -a "$build/tests/dialog_tests" --gtest_filter='InvitationDialogTest.*' "$@"
