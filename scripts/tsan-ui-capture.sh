#!/usr/bin/env bash
# Builds the hook tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and runs the
# interface capture's cross-thread tests: the particle curve buffer's appends against the render
# thread's takes, and the photo-mode flags set by the input and pad threads while the draw thread
# routes items. Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target hook_tests
"$build/tests/hook_tests" --gtest_filter='ParticleBufferTest.Stress*:PhotoUiTest.Stress*' "$@"
