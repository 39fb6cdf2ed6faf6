#!/usr/bin/env bash
# Peak resident memory of halvern-platform while one client downloads a
# 200 MiB package at 50 MiB/s: a streamed download stays near the resting size.
# Usage: bench/release-download-memory.sh build/halvern-platform
set -euo pipefail
bin=$1
dir=$(mktemp -d)
mkdir -p "$dir/data/releases"
head -c $((200*1024*1024)) /dev/urandom > "$dir/data/releases/halvern-9.0.0-linux-x86_64.tar.gz"
echo sig > "$dir/data/releases/halvern-9.0.0-linux-x86_64.tar.gz.minisig"
"$bin" --data-dir "$dir/data" --port 0 > "$dir/out" 2>&1 &
pid=$!
for i in $(seq 50); do grep -q listening "$dir/out" && break; sleep 0.1; done
port=$(grep -o '127.0.0.1:[0-9]*' "$dir/out" | head -1 | cut -d: -f2)
before=$(grep VmRSS /proc/$pid/status | awk '{print $2}')
curl -s --limit-rate 50M -o "$dir/got" "http://127.0.0.1:$port/desktop/files/halvern-9.0.0-linux-x86_64.tar.gz"
peak=$(grep VmHWM /proc/$pid/status | awk '{print $2}')
cmp -s "$dir/got" "$dir/data/releases/halvern-9.0.0-linux-x86_64.tar.gz" && same=yes || same=no
kill $pid; wait $pid 2>/dev/null || true
echo "$bin: resident before $((before/1024)) MiB, peak $((peak/1024)) MiB, download intact: $same"
rm -rf "$dir"
