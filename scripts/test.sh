#!/usr/bin/env bash
# Builds Korbano twice (optimised, and with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh || exit 1
jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
echo "=== format ==="
bash scripts/check-format.sh || status=1
echo "=== host includes ==="
bash scripts/check-host-includes.sh || status=1
for cfg in release asan; do
  case $cfg in
    release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBO_SANITIZE=OFF) ;;
    asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DKBO_SANITIZE=ON) ;;
  esac
  echo "=== $cfg build ==="
  if ! cmake -S . -B "build/$cfg" -G Ninja "${flags[@]}" >"build-$cfg.log" 2>&1 ||
     ! cmake --build "build/$cfg" -j "$jobs" >>"build-$cfg.log" 2>&1; then
    tail -n 60 "build-$cfg.log"
    echo "$cfg build failed"
    status=1
    continue
  fi
  echo "=== $cfg tests ==="
  ctest --test-dir "build/$cfg" --output-on-failure -j "$jobs" --timeout 300 || status=1
done
exit $status
