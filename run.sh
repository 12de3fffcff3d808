#!/usr/bin/env bash
# Installs what is missing, builds the program and runs it with the given arguments.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh"
"$here/scripts/build.sh" orvane
exec "${ORVANE_BUILD_DIR:-$here/build}/orvane" "$@"
