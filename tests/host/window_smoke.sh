#!/usr/bin/env bash
# Starts the real window under Xvfb on a throw-away data folder and waits for
# the page, loaded from the custom scheme, to make its first bridge call and
# receive the answer (the host then quits by itself).
set -euo pipefail
bin="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export LIBGL_ALWAYS_SOFTWARE=1
status=0
# The window runs in the test session's D-Bus (with its keyring: start-up
# restores the session from it). GTK need not wake the desktop portals.
export GTK_USE_PORTAL=0
timeout 90 xvfb-run -a -s "-screen 0 1600x1000x24" "$bin" --data-dir "$data" --window --exit-after-first-call \
  > "$data/out.txt" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "the window did not start and answer a bridge call (exit $status):"
  cat "$data/out.txt"
  exit 1
fi
if ! grep -q "first bridge call answered" "$data/logs/halvern.log"; then
  echo "no bridge call was answered:"
  cat "$data/out.txt"
  exit 1
fi
grep "first bridge call answered" "$data/logs/halvern.log"
# The page writes this through the bridge once every start-up call has answered.
if ! grep -q "\[bootstrap\] Start-up finished" "$data/logs/halvern.log"; then
  echo "the page did not finish starting:"
  cat "$data/logs/halvern.log"
  exit 1
fi
test -f "$data/halvern.db" || { echo "the page did not open the database"; exit 1; }
