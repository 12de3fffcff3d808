#!/usr/bin/env bash
# Builds the renderer's tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and runs
# the deformers' tests on Mesa's software Vulkan driver under a private X server: game threads
# finding their ranges while the render thread retires, frees and initialises them. Any report
# fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target render_tests
"$here/scripts/xvfb-test.sh" "$build/tests/render_tests" \
  --gtest_filter='DeformersTest.*:SkinTest.*:ClothTest.*' "$@"
