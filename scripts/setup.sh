#!/usr/bin/env bash
# Installs what Halvern needs to build, run and test on Debian (12 or later):
# Debian packages with apt-get, UI packages from the lock file with npm.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential clang-16 libclang-rt-16-dev cmake ninja-build ccache pkg-config git
  libboost-dev libfmt-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libbrotli-dev libcurl4-openssl-dev libsodium-dev libsecret-1-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libgtest-dev libgmock-dev libbenchmark-dev libicu-dev
  nodejs npm chromium xvfb xauth dbus dbus-x11 gnome-keyring
  iproute2 minisign
)

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# A machine that ships its own Node.js (node on the PATH) does not need Debian's.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for package in "${missing[@]}"; do
    [[ "$package" == nodejs || "$package" == npm ]] || filtered+=("$package")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# UI packages, exactly as locked. Skipped when node_modules matches the lock.
if [ ! -f ui/node_modules/.package-lock.json ] || ! cmp -s ui/package-lock.json ui/node_modules/.halvern-lock; then
  (cd ui && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.halvern-lock)
fi
