#!/usr/bin/env bash
# The program's frame times on the synthetic release's world for each upscaler and with frame
# generation (bench_frame_times: each case about 20 s after it has settled), in a network
# namespace that reaches nothing, as the system tests run. CPUS=13,14 pins it to those CPUs;
# arguments go to bench_frame_times (--seconds N, --settle N, --only CASE).
#   CPUS=13,14 bench/frame_times.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
tool=$build/bench/bench_frame_times
if [ ! -x "$tool" ]; then
  echo "build it first: ./scripts/build.sh bench_frame_times orvane_synthetic_release" >&2
  exit 2
fi
pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); cpus: ${CPUS:-all} ($(nproc) usable)"
exec "${pin[@]}" "$here/scripts/netns-test.sh" "$tool" "$@"
