#!/usr/bin/env bash
# Configures and builds everything (core, host, UI bundle, tests, benchmarks)
# into build/. Incremental: a second run rebuilds only what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${HALVERN_JOBS:-$(nproc)}
# Paths are hashed relative to the clone, so another clone of the project
# (CI's, a second work tree) reuses the compiler cache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j "$jobs"
