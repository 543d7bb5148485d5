#!/usr/bin/env bash
# Builds both fuzz targets, replays every input kept in fuzz/regressions/, then fuzzes both
# targets side by side for DURATION seconds each (default 60) and prints their executions.
# Fails on any finding, and keeps the input that shows it in fuzz/regressions/<target>/.
#   fuzz/run.sh [DURATION]
set -euo pipefail
cd "$(dirname "$0")/.."

duration=${1:-60}
[[ $duration =~ ^[0-9]+$ ]] || { echo "usage: fuzz/run.sh [DURATION in seconds]"; exit 2; }
targets=(fuzz_msdos_to_unix fuzz_unix_to_msdos)
build=build/fuzz
# Room for many blocks of every length the header gives (up to 255); longer inputs only make
# each execution slower.
max_len=4096
# A single input that runs this long has hung: one takes about a millisecond under the sanitizers.
hang_seconds=10

cmake -S fuzz -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

echo "== regressions"
for target in "${targets[@]}"; do
  kept=(fuzz/regressions/"$target"/*)
  if [[ -e ${kept[0]} ]]; then
    "$build/$target" -timeout="$hang_seconds" "${kept[@]}" >"$build/$target.regressions.log" 2>&1 \
      || { cat "$build/$target.regressions.log"; echo "$target: a kept input fails again"; exit 1; }
    echo "$target: ${#kept[@]} inputs pass"
  else
    echo "$target: none kept"
  fi
done

echo "== fuzzing, $duration s per target"
declare -A status
for target in "${targets[@]}"; do
  # The first folder collects the new inputs; the repository's corpus is only read.
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  rm -f "$build/findings/$target"/*
  "$build/$target" -max_total_time="$duration" -max_len="$max_len" -timeout="$hang_seconds" \
    -print_final_stats=1 -artifact_prefix="$build/findings/$target/" \
    "$build/corpus/$target" "fuzz/corpus/$target" >"$build/$target.log" 2>&1 &
  status[$target]=$!
done
for target in "${targets[@]}"; do
  if wait "${status[$target]}"; then status[$target]=0; else status[$target]=$?; fi
done

total=0
findings=0
for target in "${targets[@]}"; do
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log" | tail -n 1)
  executions=${executions:-0}
  total=$((total + executions))
  echo "$target: $executions executions"
  if [[ ${status[$target]} -ne 0 ]]; then
    findings=$((findings + 1))
    grep -v -e "^#[0-9]" -e "^INFO:" "$build/$target.log" | tail -n 60
    mkdir -p "fuzz/regressions/$target"
    shopt -s nullglob
    for found in "$build/findings/$target"/*; do
      cp "$found" "fuzz/regressions/$target/"
      echo "$target: finding kept as fuzz/regressions/$target/$(basename "$found")"
    done
    shopt -u nullglob
  fi
done
echo "total: $total executions"
if [[ $findings -ne 0 ]]; then
  echo "fuzzing: findings in $findings of ${#targets[@]} targets"
  exit 1
fi
echo "fuzzing: no findings"
