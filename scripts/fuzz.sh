#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, ASan and UBSan; build/fuzz) and
# runs each for a given time.
#   bash scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 60; without targets every one runs. KBO_FUZZ_JOBS
# targets run at once (default 1). New inputs collect in
# build/fuzz/corpus/<target> beside the kept seeds (fuzz/corpus/<target>);
# a finding is written to build/fuzz/findings/<target>/ and makes the script
# fail. A finding that is mended joins the replayed table of
# tests/fuzz/FuzzReplayTest.cpp.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh || exit 1
seconds=${1:-60}
shift || true
jobs=${KBO_FUZZ_JOBS:-1}
build=build/fuzz
# The build log sits beside the build folder, in build/, which a fresh clone
# does not have yet.
mkdir -p "$(dirname "$build")" || exit 1

if ! CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKBO_FUZZ=ON \
    >"$build.log" 2>&1 || ! cmake --build "$build" -j 4 --target kbo_fuzz_all >>"$build.log" 2>&1; then
  tail -n 40 "$build.log"
  echo "fuzz: build failed"
  exit 1
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for exe in "$build"/fuzz/fuzz_*; do targets+=("${exe##*/fuzz_}"); done
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 exe="$build/fuzz/fuzz_$1"
  [[ -x $exe ]] || { echo "$name: no such target"; return 1; }
  local work="$build/corpus/$name" findings="$build/findings/$name" log="$build/logs/$name.log"
  mkdir -p "$work" "$findings" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1
              -artifact_prefix="$findings/")
  [[ -f fuzz/dict/$name.dict ]] && args+=(-dict="fuzz/dict/$name.dict")
  if "$exe" "${args[@]}" "$work" "fuzz/corpus/$name" >"$log" 2>&1; then
    echo "$name: no finding in ${seconds}s, $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" |
      grep -o '[0-9]*$') runs, corpus $(ls "$work" | wc -l) new inputs"
  else
    echo "$name: FINDING (log $log, input in $findings/)"
    grep -m3 -E 'ERROR|runtime error|broken promise' "$log"
    return 1
  fi
}

status=0
running=0
for name in "${targets[@]}"; do
  run_one "$name" &
  ((++running >= jobs)) && { wait -n || status=1; ((running--)); }
done
while ((running > 0)); do
  wait -n || status=1
  ((running--))
done
exit $status
