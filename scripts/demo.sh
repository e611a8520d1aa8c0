#!/usr/bin/env bash
# Builds confkit and runs its programs on the shipped data: the whole
# main job on a fresh machine in one command.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)"

bin=build/bin
run() { echo; echo "\$ $*"; "$@"; }

run "$bin/confconv" version
run "$bin/confconv" types
for step in scripts/demo.d/*.sh; do
  [[ -e "$step" ]] || continue
  # shellcheck source=/dev/null
  source "$step"
done
echo
echo "Demo finished."
