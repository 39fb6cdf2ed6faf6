#!/usr/bin/env bash
# The committed bridge contract must be what the core declares.
set -euo pipefail
generated=$1 committed=$2
if ! diff -u "$committed" "$generated"; then
  echo "FAIL: $committed differs from the core's declarations; run scripts/generate-bridge.sh" >&2
  exit 1
fi
echo "1 passed, 0 failed"
