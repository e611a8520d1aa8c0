#!/usr/bin/env bash
# Times the whole-process cases of the speed goals side by side in one run and
# prints each ratio with its goal:
#
#   confconv version                       against /bin/true           (goal <= 3)
#   confconv info of a 64 MiB container    against cat of it           (goal <= 1.5, peak <= 16 MiB)
#   confconv bitstream of the largest design against cat of it         (goal <= 5)
#   confconv convert of it to a CFI512 POF against cp and sync of the result (goal <= 1.3)
#   container write (64 MiB, in process)   against dd conv=fdatasync   (goal <= 1.2)
#
# and what the dynamic loader does at the start of confconv version
# (LD_DEBUG=statistics) and which libraries confconv needs (ldd).
#
#   scripts/bench-ratios.sh [BUILD_DIR]     (default: build; BENCH_RUNS=11 pairs each)
#
# Each case runs its two commands in turn, pair after pair, each side a batch
# of runs long enough to time (BENCH_BATCH runs of the short commands); the
# ratio is taken pair by pair and its median printed, so that a machine whose
# speed drifts during the run still gives a fair comparison. Everything runs
# from the page cache. Nothing is installed: the build uses what
# scripts/install-deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
confconv="$build/bin/confconv"
bench_bin="$build/bin/pof_container_bench"
if [[ ! -x "$confconv" || ! -x "$bench_bin" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target confconv pof_container_bench -j "$(nproc 2>/dev/null || echo 2)"
fi
for tool in /usr/bin/time jq awk dd; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
confconv=$(realpath "$confconv")
bench_bin=$(realpath "$bench_bin")
# The machine's settings file stays out of the measurement.
export OSTREL_INI=

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-ratios.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-11}
batch=${BENCH_BATCH:-20}
cd "$work"

# Nanoseconds one run of the shell command takes, as the mean of a batch of n.
batch_ns() {
  local n=$1 cmd=$2 start end
  start=$(date +%s%N)
  for ((k = 0; k < n; k++)); do eval "$cmd" >/dev/null 2>&1; done
  end=$(date +%s%N)
  echo $(((end - start) / n))
}

# pair N A B: after one warm-up of each, $runs pairs of batches of N runs;
# prints the median time of A and of B in milliseconds and the median of the
# pairs' ratios A / B.
pair() {
  local n=$1 a=$2 b=$3 ta tb
  local -a as=() bs=() rs=()
  eval "$a" >/dev/null 2>&1 || { echo "failed: $a" >&2; eval "$a" >&2 || true; exit 1; }
  eval "$b" >/dev/null 2>&1 || { echo "failed: $b" >&2; exit 1; }
  for ((i = 0; i < runs; i++)); do
    ta=$(batch_ns "$n" "$a")
    tb=$(batch_ns "$n" "$b")
    as+=("$ta") bs+=("$tb") rs+=("$(awk -v x="$ta" -v y="$tb" 'BEGIN {printf "%.6f", x / y}')")
  done
  local median='{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; print m}'
  printf '%s %s %s\n' \
    "$(printf '%s\n' "${as[@]}" | sort -n | awk "$median" | awk '{printf "%.2f", $1 / 1e6}')" \
    "$(printf '%s\n' "${bs[@]}" | sort -n | awk "$median" | awk '{printf "%.2f", $1 / 1e6}')" \
    "$(printf '%s\n' "${rs[@]}" | sort -n | awk "$median" | awk '{printf "%.2f", $1}')"
}

# Median milliseconds of one run of a command over $runs runs, after one warm-up.
alone_ms() {
  local -a ts=()
  eval "$1" >/dev/null 2>&1 || { echo "failed: $1" >&2; exit 1; }
  for ((i = 0; i < runs; i++)); do ts+=("$(batch_ns 1 "$1")"); done
  printf '%s\n' "${ts[@]}" | sort -n |
    awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.2f", m / 1e6}'
}

# Largest peak resident size in KiB of a command over three runs.
peak_kib() {
  local peak=0 kib
  for ((i = 0; i < 3; i++)); do
    /usr/bin/time -f '%M' -o "$work/time.txt" bash -c "exec $1" >/dev/null 2>&1
    kib=$(tail -n 1 "$work/time.txt")
    ((kib > peak)) && peak=$kib
  done
  echo "$peak"
}

# The inputs: the 64 MiB container the sample writer makes for CFI512 (the
# largest flash), and the largest FPGA design: of the SRAM Object Files the
# sample writer makes, the largest that converts into CFI512.
"$confconv" sample --device CFI512 cfi512.pof >/dev/null
design= design_bytes=0 design_name=
while read -r name _; do
  "$confconv" sample --device "$name" probe.sof >/dev/null 2>&1 || continue
  bytes=$(stat -c %s probe.sof)
  ((bytes > design_bytes)) || continue
  "$confconv" convert probe.sof -o probe.pof --device CFI512 \
    --option option_start_address=0x3FF0000 >/dev/null 2>&1 || continue
  mv probe.sof design.sof
  design=design.sof design_bytes=$bytes design_name=$name
done < <("$confconv" devices | tail -n +2)
rm -f probe.sof probe.pof
[[ -n "$design" ]] || { echo "no sample design converts into CFI512" >&2; exit 1; }
convert="'$confconv' convert design.sof -o big.pof --device CFI512 --option option_start_address=0x3FF0000"
eval "$convert" >/dev/null
cat cfi512.pof design.sof big.pof >/dev/null  # into the page cache

read -r version_ms true_ms version_ratio < <(pair "$batch" "'$confconv' version" "/bin/true")
read -r info_ms cat_info_ms info_ratio < <(pair 3 "'$confconv' info cfi512.pof" "cat cfi512.pof")
info_kib=$(peak_kib "'$confconv' info cfi512.pof")
read -r bits_ms cat_bits_ms bits_ratio < <(pair 3 "'$confconv' bitstream design.sof" "cat design.sof")
read -r conv_ms cp_ms conv_ratio < <(pair 1 "$convert" "cp big.pof copy.pof && sync copy.pof")

# Container write: the in-process write of a 64 MiB container (through the
# file-replacement helper, flushed before it is put in place) against dd
# writing the same bytes and flushing them.
CONFKIT_BENCH_KEEP="$work" "$bench_bin" --benchmark_filter='BM_Write64MiB$' \
  --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_format=json --benchmark_out="$work/bench.json" --benchmark_out_format=json >/dev/null
write_ms=$(jq -r '.benchmarks[] | select(.name == "BM_Write64MiB_median") |
  .real_time * (if .time_unit == "s" then 1e3 elif .time_unit == "us" then 1e-3
                elif .time_unit == "ns" then 1e-6 else 1 end)' bench.json)
dd_ms=$(alone_ms "dd if=container64.pof of=dd.pof bs=1M conv=fdatasync")

loader=$(LD_DEBUG=statistics "$confconv" version 2>&1 >/dev/null |
  awk '/number of relocations:/ {r = $NF} /relative relocations:/ {q = $NF}
       END {printf "%s symbol and %s relative relocations", r, q}')
libraries=$(ldd "$confconv" | awk '$1 ~ /^lib/ {print $1}' | sort | tr '\n' ' ')

printf 'Whole processes, median of %d pairs (ratio = median of the pairs'"'"' ratios):\n' "$runs"
printf '  %-44s %9s  %-30s %9s  %6s  %s\n' "case" "ms" "against" "ms" "ratio" "goal"
printf '  %-44s %9s  %-30s %9s  %6s  %s\n' "confconv version" "$version_ms" "/bin/true" "$true_ms" \
  "$version_ratio" "<= 3"
printf '  %-44s %9s  %-30s %9s  %6s  %s\n' "confconv info (64 MiB CFI512 container)" "$info_ms" \
  "cat of it" "$cat_info_ms" "$info_ratio" "<= 1.5"
printf '  %-44s %9s  %-30s %9s  %6s  %s\n' "confconv bitstream ($design_name)" "$bits_ms" \
  "cat of it" "$cat_bits_ms" "$bits_ratio" "<= 5"
printf '  %-44s %9s  %-30s %9s  %6s  %s\n' "confconv convert ($design_name to CFI512)" "$conv_ms" \
  "cp and sync of the result" "$cp_ms" "$conv_ratio" "<= 1.3"
printf '  %-44s %9.2f  %-30s %9s  %6.2f  %s\n' "container write (64 MiB, in process)" "$write_ms" \
  "dd conv=fdatasync" "$dd_ms" "$(awk -v w="$write_ms" -v d="$dd_ms" 'BEGIN {print w / d}')" "<= 1.2"
printf '  peak of confconv info: %d KiB for a %d-byte container (goal <= 16384 KiB)\n' \
  "$info_kib" "$(stat -c %s cfi512.pof)"
printf '  %s: %d-byte design\n' "$design_name" "$design_bytes"
printf 'Start-up of confconv version: %s\n' "$loader"
printf 'Libraries confconv needs: %s\n' "$libraries"
