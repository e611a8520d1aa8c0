#!/usr/bin/env bash
# Times confconv play of the largest FPGA design's CONFIGURE action on the
# simulated chain and prints the TCK cycles it runs per second (bits shifted
# and clocked, the reading and parsing of the program included) against the
# chain's maximum TCK frequency (the FREQUENCY of confconv jtag's SVF program
# for the same design). Goal: at least 10 times that frequency, so the player
# is never what limits a real adapter.
#
#   scripts/bench-play.sh [BUILD_DIR]     (default: build; BENCH_RUNS=5 runs;
#                                          BENCH_DEVICE=HY2230F1508)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
confconv="$build/bin/confconv"
if [[ ! -x "$confconv" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" --target confconv -j "$(nproc 2>/dev/null || echo 2)"
fi
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (scripts/install-deps.sh)" >&2; exit 1; }
confconv=$(realpath "$confconv")
work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-play.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-5}
device=${BENCH_DEVICE:-HY2230F1508}

# shellcheck source=scripts/bench-measure.sh
source scripts/bench-measure.sh

cd "$work"
"$confconv" sample --device "$device" big.sof >/dev/null
"$confconv" jtag big.sof -o big.jam >/dev/null 2>&1
"$confconv" jtag big.sof -o big.svf >/dev/null 2>&1
# "FREQUENCY 1.00E+07 HZ;": the chain's maximum TCK.
max_hz=$(awk '/^FREQUENCY/ {printf "%.0f", $2; exit}' big.svf)
play_cmd="'$confconv' play big.jam --action CONFIGURE --sim big.sof"
info=$(bash -c "$play_cmd" 2>&1) || { echo "confconv play failed: $info" >&2; exit 1; }
# "Played CONFIGURE of big.jam on the simulated chain (N statements, M TCK cycles)"
cycles=$(echo "$info" | sed -n 's/.*statements, \([0-9]*\) TCK cycles).*/\1/p')
read -r play_s play_kib < <(measure "$play_cmd")
rate=$(echo "$cycles / $play_s" | bc -l)
printf 'the %s sample (%d bytes), CONFIGURE: %d TCK cycles, median of %d runs %ss, peak %d KiB\n' \
  "$device" "$(stat -c %s big.sof)" "$cycles" "$runs" "$play_s" "$play_kib"
printf '  %.1f M cycles/s against the chain maximum TCK of %.1f MHz: %.1f x (goal >= 10)\n' \
  "$(echo "$rate / 1000000" | bc -l)" "$(echo "$max_hz / 1000000" | bc -l)" "$(echo "$rate / $max_hz" | bc -l)"
