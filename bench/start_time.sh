#!/usr/bin/env bash
# Process start to "Game:Main" for the program on the homebrew title against the minimal
# window-and-device program, in turns in one run, under a virtual X server, with the peak
# memory at that moment and what the program holds one second later. Arguments go to
# bench_start_clock (--runs N, --after SECONDS, --hold SECONDS, --game FOLDER,
# --only program|minimal, --smaps PREFIX, --also PROGRAM); CPUS=0-3 pins both sides to those
# CPUs. bench/smaps_breakdown.py sorts a kept smaps file by kind of memory.
#   bench/start_time.sh --runs 21
#   bench/start_time.sh --runs 1 --only program --hold 20 --smaps /tmp/run
#   bench/smaps_breakdown.py /tmp/run-hold.txt
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ORVANE_BUILD_DIR:-$here/build}
clock=$build/bench/bench_start_clock
if [ ! -x "$clock" ]; then
  echo "build bench_start_clock first: ./scripts/build.sh bench_start_clock" >&2
  exit 2
fi
export SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy}
pin=()
if [ -n "${CPUS:-}" ]; then
  pin=(taskset -c "$CPUS")
fi
echo "load: $(cut -d' ' -f1-3 /proc/loadavg); cpus: ${CPUS:-all} ($(nproc) usable)"
exec xvfb-run -a -s "-screen 0 1920x1080x24" "${pin[@]}" "$clock" "$@"
