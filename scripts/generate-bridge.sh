#!/usr/bin/env bash
# Writes the page's bridge contract (ui/src/bridge/generated/contract.ts) from
# the core's declarations. Run it after changing a command, an event or a
# vocabulary in the core; the bridge.contract test fails until it has run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
build/halvern describe --typescript > ui/src/bridge/generated/contract.ts
echo "ui/src/bridge/generated/contract.ts is up to date"
