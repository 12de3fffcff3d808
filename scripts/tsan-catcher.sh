#!/usr/bin/env bash
# Builds the renderer's GPU-free tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR)
# and runs the crash catcher's tests: the watch and guard on their test clock, the frame history,
# the event ring and the buffer map, and the render, pad, watch and buffer threads meeting at once.
# Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target render_cpu_tests
"$build/tests/render_cpu_tests" --gtest_filter='CatcherTest.*:BufferMapTest.*' "$@"
