#!/usr/bin/env bash
# Builds the core's tests of the areas that take outside input (commands,
# base, httpserver, database) with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan/, and runs them. Any report
# fails the run. Incremental like scripts/build.sh (ccache, Ninja).
#
#   tests/fuzz/sanitized-tests.sh [gtest arguments…]
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${HALVERN_JOBS:-$(nproc)}
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-true}"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O1"
if [ ! -f build-asan/build.ninja ]; then
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DHALVERN_BUILD_UI=OFF -DHALVERN_BUILD_HOST=OFF -DHALVERN_BUILD_BENCH=OFF \
    -DHALVERN_SANITIZED_TESTS=ON >/dev/null
fi
cmake --build build-asan -j "$jobs" --target halvern_sanitized_tests
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
exec build-asan/tests/halvern_sanitized_tests --gtest_brief=1 "$@"
