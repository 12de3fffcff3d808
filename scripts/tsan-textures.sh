#!/usr/bin/env bash
# Builds the texture slot, hook and conversion tests with ThreadSanitizer into build-tsan/ (or
# $ORVANE_TSAN_DIR) and runs them: the slot table and the hooks on their own, and the conversion
# tests (the copy thread among destroys and capture reads) on Mesa's software Vulkan driver
# under a private X server. Any report fails the run. Arguments go to both test programs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_TSAN_DIR:-$here/build-tsan}
"$here/scripts/tsan-build.sh" hook_tests render_tests
# A report makes the program fail even when every test passed; the driver's own code is not
# instrumented, so its reports are kept apart by the suppressions below.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
status=0
"$build/tests/hook_tests" --gtest_filter='TextureSlotsTest.*:TextureHooksTest.*' "$@" || status=$?
"$here/scripts/xvfb-test.sh" "$build/tests/render_tests" --gtest_filter='TextureConversionTest.*' "$@" ||
  status=$?
exit "$status"
