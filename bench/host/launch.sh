#!/usr/bin/env bash
# Launch time and idle memory of the Halvern window against a bare WebKitGTK
# window, side by side, under Xvfb with a private D-Bus session and an
# unlocked keyring (Halvern restores its session from the Secret Service).
#   bench/host/launch.sh [runs] [settle-ms]      (after scripts/build.sh)
# HALVERN=/path/to/halvern measures another build of the window (a copy kept
# from before a change) against the same baseline.
# Not a test: it prints figures and fails only when a program does not start.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
settle=${2:-4000}
halvern=${HALVERN:-$PWD/build/halvern}
baseline=$PWD/build/bench/webkit_baseline
for program in "$halvern" "$baseline"; do
  [[ -x $program ]] || { echo "missing $program: build the halvern and webkit_baseline targets" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config"
export XDG_CACHE_HOME="$scratch/cache"
mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME"

exec xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- bash -c '
  set -euo pipefail
  printf "%s" "halvern-bench-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  node bench/host/launch.mjs "$@"
' launch "$halvern" "$baseline" "$runs" "$settle"
