#!/usr/bin/env bash
# Runs the same flows with two confconv programs and compares what they write,
# byte for byte: for every catalogue device its sample, the sample's info
# (with and without --data), its bitstream listing, its conversions into
# pof, rbf, ttf and hex, into the largest CFI flash (CFI512, with the memory
# map) and, for two designs, into every configuration device, compressed and
# as a JTAG Indirect Configuration file. Used to check that a change meant to
# make confconv faster changes none of its outputs.
#
#   scripts/compare-outputs.sh OLD_CONFCONV NEW_CONFCONV
#
# Prints the differing outputs and exits 1 when there are any. Each side keeps
# only a manifest of checksums of its outputs (the files are removed as they
# are summed), so the run needs little disk space.
set -euo pipefail
[[ $# -eq 2 ]] || { echo "usage: $0 OLD_CONFCONV NEW_CONFCONV" >&2; exit 2; }
old=$(realpath "$1")
new=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/compare-outputs.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The machine's settings file stays out of both runs.
export OSTREL_INI=

# run NAME COMMAND...: runs the command in the side's directory, keeps its
# output and exit status in NAME.txt, then sums every file it wrote into the
# manifest and removes them.
run() {
  local name=$1
  shift
  local status=0
  "$@" >"$name.out" 2>&1 || status=$?
  sed "s#$PWD#OUT#g" "$name.out" >"$name.txt"
  echo "exit $status" >>"$name.txt"
  rm -f "$name.out"
  for f in *; do
    [[ -f $f && $f != manifest && $f != keep_* && $f != *.txt ]] || continue
    sha256sum "$f" >>manifest
    rm -f "$f"
  done
}

side() {
  local c=$1 dir=$2
  mkdir -p "$dir"
  cd "$dir"
  local devices sample
  devices=$("$c" devices | tail -n +2 | awk '{print $1 " " $2}')
  while read -r d kind; do
    # The sample (an SRAM Object File, or a POF for a configuration device)
    # stays for the flows that read it.
    local status=0
    sample="keep_$d.sof"
    "$c" sample --device "$d" "$sample" >sample.out 2>&1 || status=$?
    if [[ $status -ne 0 ]]; then
      rm -f "$sample"
      status=0
      sample="keep_$d.pof"
      "$c" sample --device "$d" "$sample" >sample.out 2>&1 || status=$?
    fi
    sed "s#$PWD#OUT#g" sample.out >"sample_$d.txt"
    echo "exit $status" >>"sample_$d.txt"
    rm -f sample.out
    [[ -f $sample ]] || continue
    sha256sum "$sample" >>manifest
    run "info_$d" "$c" info "$sample"
    run "infodata_$d" "$c" info --data "$sample"
    if [[ $sample == *.sof ]]; then
      run "bitstream_$d" "$c" bitstream "$sample"
      for ext in pof rbf ttf hex; do run "convert_${d}_$ext" "$c" convert "$sample" -o "c_$d.$ext"; done
      run "cfi512_$d" "$c" convert "$sample" -o "cfi_$d.pof" --device CFI512 \
        --option option_start_address=0x3FF0000 --map
    fi
  done <<<"$devices"
  for d in FT2020CF484 FT2080EF780; do
    [[ -f keep_$d.sof ]] || continue
    run "jic_$d" "$c" convert "keep_$d.sof" -o "j_$d.jic" --device CDS64 --flash-loader "$d"
    run "compressed_$d" "$c" convert "keep_$d.sof" -o "z_$d.pof" --device CFI512 --compress
    while read -r cfg kind; do
      [[ $kind != - ]] || continue
      run "cfg_${d}_$cfg" "$c" convert "keep_$d.sof" -o "d_${d}_$cfg.pof" --device "$cfg"
    done <<<"$devices"
  done
  rm -f keep_*
}

(side "$old" "$work/old")
(side "$new" "$work/new")
if diff -r "$work/old" "$work/new"; then
  echo "identical: $(wc -l <"$work/old/manifest") outputs and $(ls "$work/old" | grep -c '\.txt$') command reports"
else
  exit 1
fi
