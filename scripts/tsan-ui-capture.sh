#!/usr/bin/env bash
# Builds the hook tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR), the folder
# tsan-textures.sh uses, and runs the interface capture's cross-thread tests: the particle curve
# buffer's appends against the render thread's takes, and the photo-mode flags set by the input
# and pad threads while the draw thread routes items. Any report fails the run. Arguments go to
# the test program.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_TSAN_DIR:-$here/build-tsan}
"$here/scripts/tsan-build.sh" hook_tests
# A report makes the program fail even when every test passed.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/hook_tests" --gtest_filter='ParticleBufferTest.Stress*:PhotoUiTest.Stress*' "$@"
