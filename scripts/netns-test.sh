#!/usr/bin/env bash
# Runs a test program (with its arguments) in a user and network namespace of its own, with only
# the loopback interface, up. Tests that bind every address or hold fixed ports run here so they
# reach nothing outside and meet nothing else on the machine. Refused namespaces fail the run.
set -u
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "netns-test: this machine refuses user and network namespaces (unshare --user --net);" \
    "these tests need them and do not run without them" >&2
  exit 1
fi
exec unshare --user --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' netns-test "$@"
