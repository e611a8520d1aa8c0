#!/usr/bin/env bash
# Runs every confconv flow on every sample design the build writes, in each
# output form the commands offer, and reads back what was written (info,
# stapl-info, play on the simulated chain). A command may refuse a design it
# cannot serve (exit 1 with its message); what this reports is a fault: an
# "Internal Error", a sanitizer report, a crash or hang, or a message naming
# a temporary path. Exit 0 when there is none.
#
#   bash scripts/flow-sweep.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR defaults to build; OUT_DIR (default BUILD_DIR/flow-sweep) gets
# one folder per design, each with a log.txt of every command run.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
out=$(realpath -m "${2:-$build/flow-sweep}")
export BIN=$build/bin S=$build/samples
rm -rf "$out" && mkdir -p "$out"
printf '%s\n' 00112233445566778899aabbccddeeff >"$out/k32.txt"
printf '%s\n' 00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff >"$out/k64.txt"
export OUT=$out

run() {
  local text rc flag=""
  text=$(timeout 300 "$@" 2>&1 </dev/null)
  rc=$?
  [[ $rc -ge 124 ]] && flag="CRASH-OR-HANG($rc)"
  grep -qiE 'internal error|sanitizer|runtime error|segmentation' <<<"$text" && flag="$flag INTERNAL"
  grep -qE '(^|[ '\''"])/tmp/' <<<"$text" && flag="$flag TEMP-PATH"
  echo "[rc=$rc${flag:+ FAULT: $flag}] $*" >>"$LOG"
  [[ -n $flag || $rc -ne 0 ]] && sed 's/^/    /' <<<"${text:0:600}" >>"$LOG"
  return 0
}

design() {
  local f=$1 d
  d=$OUT/$(basename "$f" .sof)
  mkdir -p "$d" && cd "$d" || return
  LOG=$d/log.txt
  : >"$LOG"
  run "$BIN/confconv" info "$f"
  run "$BIN/confconv" bitstream "$f"
  run "$BIN/confconv" assemble "$f" -o a --sof --pof --jam --jbc --svf --cfg-jam --cfg-jbc --cfg-svf --hexpof
  for flag in --pld-pof --psof --sbi --isc --rbf --ttf --hexout; do
    run "$BIN/confconv" assemble "$f" -o "s${flag#--}" --sof "$flag"
  done
  for ext in svf jam jbc isc; do run "$BIN/confconv" jtag "$f" -o "j.$ext"; done
  run "$BIN/confconv" jtag "$f" -o ju.jam --uncompressed --checksum-action
  for op in --verify --blank-check --read-back; do
    run "$BIN/confconv" jtag "$f" -o "j$op.jam" "$op"
    run "$BIN/confconv" jtag "$f" -o "j$op.svf" "$op"
  done
  for ext in rbf ttf hex pof hexout; do run "$BIN/confconv" convert "$f" -o "c.$ext"; done
  run "$BIN/confconv" convert "$f" --compress -o cc.rbf
  run "$BIN/confconv" keyfile "$f" --key "$OUT/k32.txt" -o k32.jbz
  run "$BIN/confconv" keyfile "$f" --key "$OUT/k64.txt" -o k64.jbz
  if [[ -f a.pof ]]; then
    run "$BIN/confconv" info a.pof
    for ext in bin hex rpd; do run "$BIN/confconv" convert a.pof -o "p.$ext"; done
    for ext in svf jam jbc; do run "$BIN/confconv" jtag a.pof -o "p.$ext"; done
    [[ -f a_cd.jam ]] && run "$BIN/confconv" play a_cd.jam --action PROGRAM --sim a.pof
  fi
  local j
  for j in *.jam *.jbc *.jbz; do
    [[ -f $j ]] || continue
    run "$BIN/confconv" stapl-info "$j"
    run "$BIN/confconv" info "$j"
    [[ $j == *.jam ]] && run "$BIN/confconv" stapl-compile "$j" -o "${j%.jam}.re.jbc"
    run "$BIN/confconv" play "$j" --action PROGRAM --sim "$j"
  done
  [[ -f j.jam ]] && run "$BIN/confconv" play j.jam --action PROGRAM --sim "$f"
  run "$BIN/packetlens" "$f"
  run "$BIN/confconv" pins "$f" -o p.ips
}
export -f run design

jobs_max=${FLOW_SWEEP_JOBS:-4}
for f in "$S"/*.sof "$S"/bitstream/*.sof; do
  design "$f" &
  while [[ $(jobs -r | wc -l) -ge $jobs_max ]]; do sleep 0.2; done
done
wait

faults=$(cat "$out"/*/log.txt | grep -c 'FAULT:')
commands=$(cat "$out"/*/log.txt | grep -c '^\[rc=')
echo "flow sweep: $commands commands, $faults faults (logs in $out)"
if [[ $faults -ne 0 ]]; then
  grep -h -A4 'FAULT:' "$out"/*/log.txt
  exit 1
fi
