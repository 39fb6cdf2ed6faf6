#!/usr/bin/env bash
# Sets everything up, builds, and starts Halvern: the window when a display
# is available, otherwise browser mode on 127.0.0.1 (it prints the address).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
exec build/halvern "$@"
