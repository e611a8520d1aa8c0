#!/usr/bin/env bash
# Times reading and writing a 64 MiB object-file container against cat and cp
# of the same file and prints the ratios (goal: read <= 3x cat, write <= 3x cp).
#
#   scripts/bench-container.sh [BUILD_DIR]     (default: build)
#
# The container times come from bench/pof_container_bench (the 64 MiB cases,
# median of several repetitions); cat and cp are timed on the very file that
# benchmark wrote, from the page cache, with hyperfine when it is installed
# and a bash timing loop otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_bin="$build/bin/pof_container_bench"
if [[ ! -x "$bench_bin" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pof_container_bench -j "$(nproc 2>/dev/null || echo 2)"
fi
if ! command -v hyperfine >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1 && [[ $(id -u) -eq 0 ]]; then
  apt-get install -y -qq hyperfine >/dev/null 2>&1 || true
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-10}

CONFKIT_BENCH_KEEP="$work" "$bench_bin" \
  --benchmark_filter='BM_(Read|Write)64MiB$' \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null
file="$work/container64.pof"
[[ -f "$file" ]] || { echo "the benchmark left no 64 MiB container" >&2; exit 1; }

# Median real time of a benchmark, in seconds.
bench_seconds() {
  jq -r --arg name "$1_median" '
    .benchmarks[] | select(.name == $name) |
    .real_time * (if .time_unit == "ms" then 1e-3 elif .time_unit == "us" then 1e-6
                  elif .time_unit == "ns" then 1e-9 else 1 end)' "$work/bench.json"
}

# Median wall time of a shell command over $runs runs, in seconds.
command_seconds() {
  local cmd=$1
  if command -v hyperfine >/dev/null 2>&1; then
    hyperfine --warmup 2 --runs "$runs" --export-json "$work/h.json" "$cmd" >/dev/null 2>&1
    jq -r '.results[0].median' "$work/h.json"
    return
  fi
  bash -c "$cmd"  # warm-up
  local times=() start end
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    bash -c "$cmd"
    end=$(date +%s%N)
    times+=($((end - start)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.9f\n", m / 1e9}'
}

cat "$file" >/dev/null  # into the page cache
read_s=$(bench_seconds BM_Read64MiB)
write_s=$(bench_seconds BM_Write64MiB)
cat_s=$(command_seconds "cat '$file' > /dev/null")
cp_s=$(command_seconds "cp '$file' '$work/copy.sof'")

awk -v r="$read_s" -v w="$write_s" -v c="$cat_s" -v p="$cp_s" 'BEGIN {
  printf "64 MiB container, median of the runs:\n"
  printf "  read  %8.1f ms   cat %8.1f ms   ratio %.2f (goal <= 3)\n", r * 1e3, c * 1e3, r / c
  printf "  write %8.1f ms   cp  %8.1f ms   ratio %.2f (goal <= 3)\n", w * 1e3, p * 1e3, w / p
}'
