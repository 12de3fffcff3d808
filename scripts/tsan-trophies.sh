#!/usr/bin/env bash
# Builds the trophy library's guest tests with ThreadSanitizer into build-tsan/ (or
# $ORVANE_TSAN_DIR) and runs them whole, the game threads unlocking while server merges run among
# them. Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target np_trophy_guest_tests
"$build/tests/np_trophy_guest_tests" "$@"
