#!/bin/sh
# Runs a test program (with its arguments) with its output in a file, shown when it ends. A test
# that outlives its time limit is killed, but whatever it started would still hold CTest's pipe and
# keep the whole run waiting: with a file in between, the run goes on.
output=$(mktemp) || exit 1
"$@" >"$output" 2>&1 </dev/null
status=$?
cat "$output"
rm -f "$output"
exit "$status"
