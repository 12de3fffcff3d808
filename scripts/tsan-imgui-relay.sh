#!/usr/bin/env bash
# Builds the render tests with ThreadSanitizer into build-tsan/ (or $ORVANE_TSAN_DIR) and runs the
# overlay relay's three-thread test on Mesa's software Vulkan driver under a private X server:
# the ImGui frame thread handing frames over, the texture worker uploading and releasing, and
# the render thread taking both. Any report fails the run. Arguments go to the test program.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target render_tests
"$here/scripts/xvfb-test.sh" "$build/tests/render_tests" \
  --gtest_filter='ImguiRelayTest.Stress*' "$@"
