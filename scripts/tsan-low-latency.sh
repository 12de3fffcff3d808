#!/usr/bin/env bash
# Builds the renderer's GPU-free tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR)
# and runs the low-latency modes' tests: the game's main thread, the present thread's blanks, the
# capture's frame starts and the render thread calling the hooks together while the mode changes.
# Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target render_cpu_tests
"$build/tests/render_cpu_tests" --gtest_filter='LowLatencyModes.*' "$@"
