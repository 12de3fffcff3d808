#!/usr/bin/env bash
# Builds the NP tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and runs the
# NP authorization library's tests: among them game threads asking, waiting, aborting and
# deleting the same requests while the vosNet reader completes them. Any report fails the run.
# Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target np_tests
"$build/tests/np_tests" --gtest_filter='NpAuthTest.*:QlnReplacementTest.Authorization*' "$@"
