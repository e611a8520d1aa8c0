#!/usr/bin/env bash
# Times confconv chain on chain description files that name one sample design
# on 1 and on 1024 lines (the most a chain may list), and prints the median
# wall time, the peak resident memory and what each further line costs
# (goal: a design named again is not loaded again, a few KiB per line).
#
#   scripts/bench-chain.sh [BUILD_DIR]     (default: build; BENCH_RUNS=5 runs each)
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

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/bench-chain.XXXXXX")
trap 'rm -rf "$work"' EXIT
runs=${BENCH_RUNS:-5}
export CI=true OSTREL_INI=

# shellcheck source=scripts/bench-measure.sh
source scripts/bench-measure.sh

cd "$work"
"$confconv" sample --device HY215F484 design.sof >/dev/null
chain_file() {
  {
    printf 'JedecChain;\n\tFileRevision(JESD32A);\n\tDefaultMfr(7F);\n\n'
    for ((i = 0; i < $1; i++)); do
      printf '\tP ActionCode(Cfg)\n\t\tDevice PartName(HY215F484) File("design.sof") MfrSpec(OpMask(1));\n'
    done
    printf '\nChainEnd;\n'
  } >"$2"
}
chain_file 1 one.cdf
chain_file 1024 many.cdf
read -r one_s one_kib < <(measure "'$confconv' chain one.cdf --write one-out.cdf")
read -r many_s many_kib < <(measure "'$confconv' chain many.cdf --write many-out.cdf")
[[ $(grep -c 'ActionCode' many-out.cdf) == 1024 ]] || { echo "the 1024-line chain was not written back whole" >&2; exit 1; }

printf 'confconv chain, one design on each line, median of %d runs\n' "$runs"
printf '  %-12s %8ss  peak %7d KiB\n' "1 line" "$one_s" "$one_kib" "1024 lines" "$many_s" "$many_kib"
printf '  each further line: %.1f KiB, %.3f ms\n' \
  "$(echo "($many_kib - $one_kib) / 1023" | bc -l)" "$(echo "($many_s - $one_s) * 1000 / 1023" | bc -l)"
