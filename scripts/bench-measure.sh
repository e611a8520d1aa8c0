# Shared by the timed tool runs (sourced): measure CMD prints the median wall
# time in seconds and the largest peak resident size in KiB of CMD over $runs
# runs after one warm-up, as "seconds kib". Needs $work (a scratch directory)
# and $runs.
measure() {
  bash -c "$1" >/dev/null 2>&1
  local times=() peak=0 start end kib
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    /usr/bin/time -f '%M' -o "$work/time.txt" bash -c "exec $1" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($((end - start)))
    kib=$(tail -n 1 "$work/time.txt")
    ((kib > peak)) && peak=$kib
  done
  local median
  median=$(printf '%s\n' "${times[@]}" | sort -n |
    awk '{a[NR] = $1} END {m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f", m / 1e9}')
  echo "$median $peak"
}
