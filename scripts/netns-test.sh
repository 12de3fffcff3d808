#!/usr/bin/env bash
# Runs a test program (with its arguments) in a user and network namespace of its own, with only
# the loopback interface, up. Tests that bind every address or hold fixed ports run here so they
# reach nothing outside and meet nothing else on the machine. Refused namespaces fail the run.
# --resolver DIR adds a mount namespace in which DIR/hosts and DIR/resolv.conf stand in for the
# host's /etc/hosts and /etc/resolv.conf, so name lookups reach only what the test serves.
set -u
resolver=
if [ "${1-}" = "--resolver" ]; then
  resolver=$2
  shift 2
fi
if ! unshare --user --map-root-user --net true 2>/dev/null; then
  echo "netns-test: this machine refuses user and network namespaces (unshare --user --net);" \
    "these tests need them and do not run without them" >&2
  exit 1
fi
if [ -n "$resolver" ]; then
  exec unshare --user --map-root-user --net --mount -- sh -c \
    'ip link set lo up && mount --bind "$0/hosts" /etc/hosts &&
     mount --bind "$0/resolv.conf" /etc/resolv.conf && exec "$@"' "$resolver" "$@"
fi
exec unshare --user --map-root-user --net -- sh -c 'ip link set lo up && exec "$@"' netns-test "$@"
