#!/usr/bin/env bash
# play.sh SERVER PROGRAM.svf N_TAPS POSITION... [--idcode-of N=HEX]
# Starts the JTAG simulator's remote_bitbang server (jtag_sim_server, built
# into the build's bin directory) on the chain of the positions, lets OpenOCD
# play the SVF program against it, and prints OpenOCD's output and the
# simulator's report. The exit status is OpenOCD's (3 when the simulator did
# not start).
set -u
server=$1 svf=$2 n_taps=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$server" "$@" --port-file "$work/port" --report "$work/report.json" &
sim=$!
for _ in $(seq 1 400); do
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
