#!/usr/bin/env bash
# Builds confkit and runs its tests three ways: a plain build, a build under
# AddressSanitizer + UndefinedBehaviorSanitizer, and the fuzz targets (clang +
# libFuzzer) for a few seconds each over their seed corpora.
#   FUZZ_SECONDS=N  seconds per fuzz target (default 5)
#   SKIP_FUZZ=1     leave out the fuzz run
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc 2>/dev/null || echo 2)
status=0

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  if ! ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600; then
    status=1
  fi
}

echo "== plain build =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== sanitizer build (address, undefined) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DCONFKIT_SANITIZE=ON -DCONFKIT_BENCH=OFF

if [[ "${SKIP_FUZZ:-0}" != 1 ]]; then
  echo "== fuzz targets (${FUZZ_SECONDS:-5} s each) =="
  CC=clang CXX=clang++ run_suite build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCONFKIT_FUZZ=ON \
    -DCONFKIT_FUZZ_SECONDS="${FUZZ_SECONDS:-5}"
fi

exit $status
