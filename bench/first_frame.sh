#!/usr/bin/env bash
# Process start to the first drawn frame: the program on the synthetic release against the bare
# SDL2 + Vulkan program that builds the renderer's start-up pipelines (bench_first_frame), under
# a virtual X server. CPUS=12-14 pins both sides (and the driver's threads) to those CPUs;
# arguments go to bench_first_frame (--runs N, --folder FOLDER, --record, --hold SECONDS,
# --smaps PREFIX). bench/smaps_breakdown.py sorts a kept smaps file by mapping.
#   CPUS=12-14 bench/first_frame.sh --runs 7
#   CPUS=12-14 bench/first_frame.sh --runs 1 --hold 60 --smaps /tmp/held
#   bench/smaps_breakdown.py /tmp/held-program.txt
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
tool=$build/bench/bench_first_frame
if [ ! -x "$tool" ]; then
  echo "build it first: ./scripts/build.sh bench_first_frame" >&2
  exit 2
fi
pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
fi
echo "cpus: ${CPUS:-all} ($(nproc) usable)"
exec xvfb-run -a -s "-screen 0 1920x1080x24" "${pin[@]}" "$tool" "$@"
