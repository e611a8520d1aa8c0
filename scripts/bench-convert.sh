#!/usr/bin/env bash
# Times confconv convert of the largest FPGA sample into a Programmer Object
# File for the largest CFI flash of the catalogue (CFI512, a 64 MiB image)
# beside cp of the resulting file, and prints the median wall times, their
# ratio (goal: at most 4) and the peak resident memory of the conversion
# against the image size (goal: at most 3 times).
#
#   scripts/bench-convert.sh [BUILD_DIR]     (default: build; BENCH_RUNS=5 runs each)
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
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-convert.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The largest FPGA design: the largest of the build's sample designs and of
# the SRAM Object Files the sample writer makes for each catalogue device
# (the configuration devices' and flash-programmed devices' samples are not
# designs a configuration device takes, so a candidate must convert).
sample=$(realpath "$(ls -S "$samples"/*.sof | head -n 1)")
sample_label=$(basename "$sample")
sample_bytes=$(stat -c %s "$sample")
while read -r name _; do
  "$confconv" sample --device "$name" "$work/probe.sof" >/dev/null 2>&1 || continue
  bytes=$(stat -c %s "$work/probe.sof")
  ((bytes > sample_bytes)) || continue
  "$confconv" convert "$work/probe.sof" -o "$work/probe.pof" --device CFI512 \
    --option option_start_address=0x3FF0000 >/dev/null 2>&1 || continue
  mv "$work/probe.sof" "$work/largest.sof"
  sample="$work/largest.sof" sample_bytes=$bytes sample_label="the $name sample"
done < <("$confconv" devices | tail -n +2)
rm -f "$work/probe.sof" "$work/probe.pof"
runs=${BENCH_RUNS:-5}
# The option area lies near the top of the 64 MiB flash, clear of the page.
convert_args="'$sample' -o big.pof --device CFI512 --option option_start_address=0x3FF0000"

# shellcheck source=scripts/bench-measure.sh
source scripts/bench-measure.sh

cd "$work"
convert_cmd="env TMPDIR='$work' '$confconv' convert $convert_args"
bash -c "$convert_cmd" >/dev/null || { echo "confconv convert failed:" >&2; bash -c "$convert_cmd" >&2; exit 1; }
size=$(stat -c %s big.pof)
read -r convert_s convert_kib < <(measure "$convert_cmd")
read -r cp_s cp_kib < <(measure "cp big.pof copy.pof")
cmp -s big.pof copy.pof || { echo "cp did not copy the file" >&2; exit 1; }

image_mib=$(echo "$size / 1048576" | bc -l)
printf '%s into CFI512: a %.1f MiB Programmer Object File, median of %d runs\n' \
  "$sample_label ($sample_bytes bytes)" "$image_mib" "$runs"
printf '  %-18s %8ss  peak %7d KiB (%.2f x the image)\n' \
  "confconv convert" "$convert_s" "$convert_kib" "$(echo "$convert_kib * 1024 / $size" | bc -l)" \
  "cp" "$cp_s" "$cp_kib" "$(echo "$cp_kib * 1024 / $size" | bc -l)"
printf '  convert / cp: %.2f (goal <= 4)\n' "$(echo "$convert_s / $cp_s" | bc -l)"
printf '  peak / image: %.2f (goal <= 3)\n' "$(echo "$convert_kib * 1024 / $size" | bc -l)"
