#!/usr/bin/env bash
# Times reading and writing a 64 MiB object-file container against cat and cp
# of the same file and prints the ratios (goal: read <= 3x cat, write <= 3x cp);
# in the same run, times whole processes: "confconv info" on that container
# against cat, and the writer "confconv sample" (the largest SRAM Object File
# it makes) against cp of the file it wrote.
#
#   scripts/bench-container.sh [BUILD_DIR]     (default: build)
#
# The in-process container times come from bench/pof_container_bench (the
# 64 MiB cases, median of several repetitions); cat and cp are timed on the
# very files measured, from the page cache. Commands are timed with hyperfine
# when it is on the PATH and with a bash timing loop otherwise. Nothing is
# installed: the build uses what scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
bench_bin="$build/bin/pof_container_bench"
confconv="$build/bin/confconv"
if [[ ! -x "$bench_bin" || ! -x "$confconv" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target pof_container_bench confconv -j "$(nproc 2>/dev/null || echo 2)"
fi
for tool in jq awk; do
  command -v "$tool" >/dev/null 2>&1 || { echo "$tool is needed" >&2; exit 1; }
done
# The machine's settings file stays out of the measurement.
export OSTREL_INI=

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

# The largest SRAM Object File the sample writer makes, and its device.
sample_device=
sample_bytes=0
while read -r name _; do
  if "$confconv" sample --device "$name" "$work/probe.sof" >/dev/null 2>&1; then
    bytes=$(stat -c %s "$work/probe.sof")
    if ((bytes > sample_bytes)); then sample_bytes=$bytes sample_device=$name; fi
  fi
done < <("$confconv" devices | tail -n +2)
rm -f "$work/probe.sof"
[[ -n "$sample_device" ]] || { echo "confconv sample wrote no file" >&2; exit 1; }
"$confconv" sample --device "$sample_device" "$work/sample.sof" >/dev/null

cat "$file" "$work/sample.sof" >/dev/null  # into the page cache
read_s=$(bench_seconds BM_Read64MiB)
write_s=$(bench_seconds BM_Write64MiB)
cat_s=$(command_seconds "cat '$file' > /dev/null")
cp_s=$(command_seconds "cp '$file' '$work/copy.sof'")
info_s=$(command_seconds "'$confconv' info '$file' > /dev/null")
sample_s=$(command_seconds "'$confconv' sample --device '$sample_device' '$work/written.sof' > /dev/null")
sample_cp_s=$(command_seconds "cp '$work/sample.sof' '$work/sample-copy.sof'")

awk -v r="$read_s" -v w="$write_s" -v c="$cat_s" -v p="$cp_s" \
    -v i="$info_s" -v s="$sample_s" -v q="$sample_cp_s" \
    -v dev="$sample_device" -v sb="$sample_bytes" 'BEGIN {
  printf "64 MiB container, median of the runs:\n"
  printf "  read  %8.1f ms   cat %8.1f ms   ratio %.2f (goal <= 3)\n", r * 1e3, c * 1e3, r / c
  printf "  write %8.1f ms   cp  %8.1f ms   ratio %.2f (goal <= 3)\n", w * 1e3, p * 1e3, w / p
  printf "Whole processes, median of the runs:\n"
  printf "  confconv info (64 MiB container)  %8.1f ms   cat %8.1f ms   ratio %.2f\n", i * 1e3, c * 1e3, i / c
  printf "  confconv sample %s (%d bytes)  %8.1f ms   cp %8.1f ms   ratio %.2f\n", dev, sb, s * 1e3, q * 1e3, s / q
}'
