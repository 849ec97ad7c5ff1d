#!/usr/bin/env bash
# Builds Korbano and runs KboRelay against the local default.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
echo "Built KboRelay, KboConsole and Tallix in build/release."
set +e
build/release/Service/engine/KboRelay "$@"
code=$?
echo "KboRelay exited with code $code."
exit $code
