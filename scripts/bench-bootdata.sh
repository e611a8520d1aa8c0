#!/usr/bin/env bash
# Times packetlens listing a boot-data object whose one region is 1 GiB of
# zeros (made by objcopy from a sparse file) and prints the median wall time
# and the peak resident memory (goal: far below the region's size, as the
# regions are read in pieces and pages of zeros are never kept).
#
#   scripts/bench-bootdata.sh [BUILD_DIR]     (default: build; BENCH_RUNS=3 runs)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
packetlens="$build/bin/packetlens"
if [[ ! -x "$packetlens" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target packetlens -j "$(nproc 2>/dev/null || echo 2)"
fi
for tool in objcopy truncate /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
packetlens=$(realpath "$packetlens")

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-bootdata.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-3}
export CI=true

# shellcheck source=scripts/bench-measure.sh
source scripts/bench-measure.sh

cd "$work"
truncate -s 1G zeros.bin
# The format note: owner "MIMG", type 1, format version 1, one region, no settings.
printf '\x05\x00\x00\x00\x0c\x00\x00\x00\x01\x00\x00\x00MIMG\x00\x00\x00\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00' >note.bin
objcopy -I binary -O elf32-little --rename-section .data=ram --add-section .note.mimg=note.bin zeros.bin zeros.o
rm zeros.bin
read -r list_s list_kib < <(measure "'$packetlens' zeros.o -o /dev/null")

printf 'packetlens on a boot-data object of 1 GiB of zeros, median of %d runs\n' "$runs"
printf '  %8ss  peak %7d KiB (%.3f x the region)\n' "$list_s" "$list_kib" "$(echo "$list_kib / 1048576" | bc -l)"
