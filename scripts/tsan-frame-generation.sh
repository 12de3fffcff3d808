#!/usr/bin/env bash
# Builds the renderer's GPU-free tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR)
# and runs frame generation's pacing tests: the render thread handing frames to the paced present
# thread and waiting on it, while that thread waits for each frame's fence, presents, sleeps and
# moves the shared period. Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target render_cpu_tests
"$build/tests/render_cpu_tests" --gtest_filter='FrameGenerationPacing.*' "$@"
