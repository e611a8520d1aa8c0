#!/usr/bin/env bash
# Times confconv hex and confconv unhex on a 64 MiB random binary beside
# objcopy and srec_cat doing the same conversions, and prints the median wall
# times, their ratios (goal: at most 1) and the peak resident memory of each
# run against the binary's size (goal: at most 3 times).
#
#   scripts/bench-hex.sh [BUILD_DIR]     (default: build; BENCH_RUNS=5 runs each)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
confconv="$build/bin/confconv"
if [[ ! -x "$confconv" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target confconv -j "$(nproc 2>/dev/null || echo 2)"
fi
for tool in objcopy srec_cat /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
confconv=$(realpath "$confconv")

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-hex.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-5}
size=$((64 * 1024 * 1024))
head -c "$size" /dev/urandom >"$work/in.bin"
# The HEX input of the reading runs: objcopy's, 16 bytes a record.
objcopy -I binary -O ihex "$work/in.bin" "$work/theirs.hex"

# shellcheck source=scripts/bench-measure.sh
source scripts/bench-measure.sh

cd "$work"
read -r hex_s hex_kib < <(measure "'$confconv' hex in.bin -o ours.hex")
read -r objcopy_s objcopy_kib < <(measure "objcopy -I binary -O ihex in.bin objcopy.hex")
read -r unhex_s unhex_kib < <(measure "'$confconv' unhex theirs.hex -o ours.bin")
read -r srec_s srec_kib < <(measure "srec_cat theirs.hex -intel -o srec.bin -binary")
cmp -s in.bin ours.bin || { echo "confconv unhex did not give the original bytes" >&2; exit 1; }

mib=$((size / 1024 / 1024))
printf '64 MiB random binary, median of %d runs\n' "$runs"
printf '  %-46s %8ss  peak %6d KiB (%.2f x the binary)\n' \
  "confconv hex" "$hex_s" "$hex_kib" "$(echo "$hex_kib / 1024 / $mib" | bc -l)" \
  "objcopy -I binary -O ihex" "$objcopy_s" "$objcopy_kib" "$(echo "$objcopy_kib / 1024 / $mib" | bc -l)" \
  "confconv unhex" "$unhex_s" "$unhex_kib" "$(echo "$unhex_kib / 1024 / $mib" | bc -l)" \
  "srec_cat -intel -o -binary" "$srec_s" "$srec_kib" "$(echo "$srec_kib / 1024 / $mib" | bc -l)"
printf '  hex / objcopy:    %.2f (goal <= 1)\n' "$(echo "$hex_s / $objcopy_s" | bc -l)"
printf '  unhex / srec_cat: %.2f (goal <= 1)\n' "$(echo "$unhex_s / $srec_s" | bc -l)"
