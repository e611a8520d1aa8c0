#!/usr/bin/env bash
# Longer fuzzing of one target (or all): scripts/fuzz.sh [TARGET] [SECONDS]
#   scripts/fuzz.sh                      every target, 300 s each
#   scripts/fuzz.sh pof_container 3600   one target for an hour
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCONFKIT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"
seconds=${2:-300}
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" _fuzz.cpp)
  if [[ -n "${1:-}" && "$1" != "$name" ]]; then continue; fi
  mkdir -p "build-fuzz/fuzz/corpus/$name"
  echo "== $name ($seconds s) =="
  "build-fuzz/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 \
    "build-fuzz/fuzz/corpus/$name" "fuzz/corpus/$name"
done
