#!/usr/bin/env bash
# Times confconv jtag of the largest FPGA design into an SVF program beside
# confconv convert of the same design into a Tabular Text File (both write
# the whole bitstream as text), and prints the median wall times, their
# ratio (goal: at most 2) and the peak resident memory of the SVF run against
# the bitstream's size (goal: at most 3 times), also above what the program
# takes without a design.
#
#   scripts/bench-jtag.sh [BUILD_DIR]     (default: build; BENCH_RUNS=5 runs each)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
confconv="$build/bin/confconv"
samples="$build/samples/bitstream"
if [[ ! -x "$confconv" || ! -d "$samples" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target confconv confkit_bitstream_samples -j "$(nproc 2>/dev/null || echo 2)"
fi
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }
confconv=$(realpath "$confconv")
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-jtag.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The largest FPGA design both commands take: the largest of the build's
# samples and of the designs the sample writer makes for each device.
sample=$(realpath "$(ls -S "$samples"/*.sof | head -n 1)")
sample_label=$(basename "$sample")
sample_bytes=$(stat -c %s "$sample")
while read -r name _; do
  "$confconv" sample --device "$name" "$work/probe.sof" >/dev/null 2>&1 || continue
  bytes=$(stat -c %s "$work/probe.sof")
  ((bytes > sample_bytes)) || continue
  "$confconv" convert "$work/probe.sof" -o "$work/probe.rbf" >/dev/null 2>&1 || continue
  "$confconv" jtag "$work/probe.sof" -o "$work/probe.svf" >/dev/null 2>&1 || continue
  mv "$work/probe.sof" "$work/largest.sof"
  sample="$work/largest.sof" sample_bytes=$bytes sample_label="the $name sample"
done < <("$confconv" devices | tail -n +2)
rm -f "$work"/probe.*
runs=${BENCH_RUNS:-5}

# shellcheck source=scripts/bench-measure.sh
source scripts/bench-measure.sh

cd "$work"
"$confconv" convert "$sample" -o big.rbf >/dev/null 2>&1 || { echo "confconv convert failed" >&2; exit 1; }
bitstream=$(stat -c %s big.rbf)
jtag_cmd="'$confconv' jtag '$sample' -o big.svf"
ttf_cmd="env TMPDIR='$work' '$confconv' convert '$sample' -o big.ttf"
bash -c "$jtag_cmd" >/dev/null 2>&1 || { echo "confconv jtag failed:" >&2; bash -c "$jtag_cmd" >&2; exit 1; }
read -r jtag_s jtag_kib < <(measure "$jtag_cmd")
read -r ttf_s ttf_kib < <(measure "$ttf_cmd")
# What the program takes before any design is read: the library, the device
# index and the programming control data of a device.
read -r _ base_kib < <(measure "'$confconv' pcf HY2230F1508 --summary")
# What the program alone takes: its code and the libraries' pages, the floor
# of any run of it.
read -r _ version_kib < <(measure "'$confconv' version")
svf_bytes=$(stat -c %s big.svf)
ttf_bytes=$(stat -c %s big.ttf)

printf '%s: a %d-byte bitstream, median of %d runs\n' "$sample_label ($sample_bytes bytes)" "$bitstream" "$runs"
printf '  %-26s %8ss  peak %7d KiB (%.2f x the bitstream), %d bytes written\n' \
  "confconv jtag (SVF)" "$jtag_s" "$jtag_kib" "$(echo "$jtag_kib * 1024 / $bitstream" | bc -l)" "$svf_bytes" \
  "confconv convert (TTF)" "$ttf_s" "$ttf_kib" "$(echo "$ttf_kib * 1024 / $bitstream" | bc -l)" "$ttf_bytes"
printf '  jtag / convert: %.2f (goal <= 2)\n' "$(echo "$jtag_s / $ttf_s" | bc -l)"
printf '  peak / bitstream: %.2f (goal <= 3); above the %d KiB the program takes without a design: %.2f\n' \
  "$(echo "$jtag_kib * 1024 / $bitstream" | bc -l)" "$base_kib" \
  "$(echo "($jtag_kib - $base_kib) * 1024 / $bitstream" | bc -l)"
printf '  confconv version alone peaks at %d KiB (%.2f x the bitstream): the floor of any run\n' \
  "$version_kib" "$(echo "$version_kib * 1024 / $bitstream" | bc -l)"
