#!/usr/bin/env bash
# Runs a test program (with its arguments) under a private X server, with SDL's dummy audio.
# With --framebuffer first, the screen is 1920x1080 and its pixels are readable by the program
# as the XWD file named in ORVANE_TEST_FRAMEBUFFER.
# Servers started at the same moment can race for one display number, so a run that could not
# reach its server is tried again, up to four times in all, after a random pause; any other
# failure is the program's own. The program's
# exit status is kept apart from xvfb-run's, which also fails when its server died early.
set -u
export SDL_AUDIODRIVER=dummy
# Only X: when the private server cannot be reached SDL would otherwise fall back to its
# offscreen driver, whose windows have no Vulkan, and the run would fail as the program's own.
export SDL_VIDEODRIVER=x11
output=$(mktemp)
export XVFB_TEST_STATUS_FILE
XVFB_TEST_STATUS_FILE=$(mktemp)
# The server never resets: by default it does whenever its last client leaves, and a program that
# closes its display and opens it again (one test after another) can meet the server mid-reset,
# which on a busy machine lasts long enough to refuse it.
server_args=(-s "-screen 0 1280x1024x24 -noreset")
framebuffer_dir=
if [ "${1:-}" = --framebuffer ]; then
  shift
  framebuffer_dir=$(mktemp -d)
  server_args=(-s "-screen 0 1920x1080x24 -fbdir $framebuffer_dir -noreset")
  export ORVANE_TEST_FRAMEBUFFER="$framebuffer_dir/Xvfb_screen0"
fi
trap 'rm -f "$output" "$XVFB_TEST_STATUS_FILE"; [ -z "$framebuffer_dir" ] || rm -rf "$framebuffer_dir"' EXIT
unreachable='Xvfb failed to start|[Cc]an.t open display|[Cc]annot open display|could not connect to display|No available video device|x11 not available'
for attempt in 1 2 3 4; do
  : >"$XVFB_TEST_STATUS_FILE"
  # A random first display number keeps parallel runs from all trying the same one first.
  xvfb-run -a -n $((100 + RANDOM % 5000)) "${server_args[@]}" \
    sh -c '"$@"; echo $? >"$XVFB_TEST_STATUS_FILE"' xvfb-test "$@" >"$output" 2>&1
  cat "$output"
  status=$(cat "$XVFB_TEST_STATUS_FILE")
  if [ -n "$status" ] && { [ "$status" -eq 0 ] || ! grep -qE "$unreachable" "$output"; }; then
    exit "$status"
  fi
  if [ "$attempt" -eq 4 ]; then
    exit "${status:-1}"
  fi
  echo "xvfb-test: the X server could not be reached; trying again" >&2
  sleep "$((1 + RANDOM % 3))"
done
