#!/usr/bin/env bash
# Builds the online client's tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR)
# and runs those where other threads read what the client's reader writes: the profile of the
# login read while it is written and replies nobody asked for, the limits of a silent or
# trickling server, and the whole login. Any report fails the run. Arguments go to the test
# program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" -j "${ORVANE_JOBS:-4}" --target vosnet_tests
"$build/tests/vosnet_tests" \
  --gtest_filter='VosNetClientTest.*:VosNetClientLimitsTest.*:-*LastReferenceDroppedInACallback*' "$@"
