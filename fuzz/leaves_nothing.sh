#!/usr/bin/env bash
# Runs a fuzz target briefly from a copy in an empty folder, with a temporary folder of its own:
# afterwards neither holds anything new (no user folder beside the binary, no scratch folder).
set -euo pipefail
binary=$1
name=$(basename "$binary")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp" "$work/corpus"
cp "$binary" "$work/bin/"
if ! TMPDIR="$work/tmp" "$work/bin/$name" -runs=300 "$work/corpus" >"$work/log" 2>&1; then
  cat "$work/log"
  exit 1
fi
left=$(cd "$work" && find bin tmp -mindepth 1 ! -path "bin/$name")
if [ -n "$left" ]; then
  echo "$name left behind:"
  echo "$left"
  exit 1
fi
