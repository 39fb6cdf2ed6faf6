#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time over a copy of its seed corpus
# (the committed seeds stay as they are). A crash, leak or sanitizer report
# fails the run and leaves the input that caused it in the printed folder.
#
#   tests/fuzz/run-fuzz.sh FUZZER SEED_DIR [HALVERN]
#
# With HALVERN, the fuzzer checks arguments against every command the
# application declares (`HALVERN describe`), not only its built-in set.
# HALVERN_FUZZ_SECONDS sets the time (default 45).
set -euo pipefail
fuzzer=$1
seeds=$2
halvern=${3:-}
seconds=${HALVERN_FUZZ_SECONDS:-45}

work=$(mktemp -d)
trap 'status=$?; if [ $status -eq 0 ]; then rm -rf "$work"; else echo "fuzz inputs kept in $work"; fi' EXIT
mkdir "$work/corpus" "$work/artifacts"
cp "$seeds"/* "$work/corpus/"
if [ -n "$halvern" ] && [ -x "$halvern" ]; then
  if "$halvern" describe > "$work/manifest.json" 2>/dev/null; then
    export HALVERN_FUZZ_MANIFEST="$work/manifest.json"
  else
    echo "could not describe the commands; fuzzing the built-in set"
  fi
fi
"$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 "$work/corpus" 2>&1 | tail -n 25
exit "${PIPESTATUS[0]}"
