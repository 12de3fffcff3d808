#!/usr/bin/env bash
# Builds the texture slot, hook and conversion tests with ThreadSanitizer into build-tsan/ (or
# $ORVANE_TSAN_DIR) and runs them: the slot table and the hooks on their own, and the conversion
# tests (the copy thread among destroys and capture reads) on Mesa's software Vulkan driver
# under a private X server. Any report fails the run. Arguments go to both test programs.
set -euo pipefail
source "$(dirname "$0")/tsan-common.sh"
cmake --build "$build" --target hook_tests render_tests
status=0
"$build/tests/hook_tests" --gtest_filter='TextureSlotsTest.*:TextureHooksTest.*' "$@" || status=$?
"$here/scripts/xvfb-test.sh" "$build/tests/render_tests" --gtest_filter='TextureConversionTest.*' "$@" ||
  status=$?
exit "$status"
