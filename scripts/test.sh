#!/usr/bin/env bash
# Sets everything up, builds, and runs every test. Exits non-zero on any
# failure. Tests that need a service get it here: a private D-Bus session
# with an unlocked gnome-keyring (the Secret Service) in throw-away folders.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/runtime"
export XDG_RUNTIME_DIR="$scratch/runtime"
export XDG_DATA_HOME="$scratch/data"
mkdir -p "$XDG_DATA_HOME"

exec dbus-run-session -- bash -c '
  set -euo pipefail
  # The keyring is created and unlocked with a throw-away password.
  printf "%s" "halvern-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  cd build
  ctest --output-on-failure -j "${HALVERN_TEST_JOBS:-2}" "$@"
' ctest "$@"
