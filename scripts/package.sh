#!/usr/bin/env bash
# Builds the desktop client and its two packages into build/packages/:
# the .deb for the system's package manager and the per-user tarball that
# the updater installs. Prints the size of each and of what each installs.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
[ -f build/build.ninja ] || cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build --target halvern -j "${HALVERN_JOBS:-$(nproc)}"
(cd build && cpack -G DEB && cpack -G TGZ)
for package in build/packages/*.deb build/packages/*.tar.gz; do
  echo "$(basename "$package"): $(stat -c %s "$package") bytes"
done
deb=$(ls build/packages/*.deb | head -1)
echo "installed size of the .deb (Installed-Size): $(dpkg-deb -f "$deb" Installed-Size) KiB"
tarball=$(ls build/packages/*.tar.gz | head -1)
unpacked=$(mktemp -d)
tar -xzf "$tarball" -C "$unpacked"
echo "installed size of the per-user package: $(du -sk "$unpacked" | cut -f1) KiB"
rm -rf "$unpacked"
