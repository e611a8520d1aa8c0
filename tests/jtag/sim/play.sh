#!/usr/bin/env bash
# play.sh MODEL.json PROGRAM.svf N_TAPS [simulator options...]
# Starts the JTAG simulator on the chain model, lets OpenOCD play the SVF
# program against it over remote_bitbang, and prints OpenOCD's output. The
# exit status is OpenOCD's (the simulator's when it fails to start).
set -u
model=$1 svf=$2 n_taps=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$here/jtag_sim.py" "$model" --port-file "$work/port" --report "$work/report.json" "$@" &
sim=$!
for _ in $(seq 1 200); do
  [ -s "$work/port" ] && break
  kill -0 "$sim" 2>/dev/null || { echo "simulator did not start"; exit 3; }
  sleep 0.05
done
{
  echo "adapter driver remote_bitbang"
  echo "remote_bitbang host 127.0.0.1"
  echo "remote_bitbang port $(cat "$work/port")"
  echo "transport select jtag"
  for ((k = 0; k < n_taps; ++k)); do echo "jtag newtap dev$k tap -irlen 10"; done
  echo "init"
  echo "svf -quiet {$svf}"
  echo "shutdown"
} > "$work/play.cfg"
timeout 600 openocd -f "$work/play.cfg" 2>&1
status=$?
wait "$sim"
[ -f "$work/report.json" ] && { echo; echo "simulator report: $(cat "$work/report.json")"; }
exit $status
