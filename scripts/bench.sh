#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark program in turn. Each
# one starts what it needs (Dovecot, an SMTP receiver, a private registry
# and shared memory) on loopback and prints its figures.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
status=0
for bench in $(find build/release/bench -type f -perm -u+x -name '*bench*' | sort); do
  echo "=== $(basename "$bench") ==="
  "$bench" || { echo "$(basename "$bench") failed"; status=1; }
done
exit $status
