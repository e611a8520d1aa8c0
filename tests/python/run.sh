#!/usr/bin/env bash
# Builds the confkit wheel from this build (setup.py with CONFKIT_BUILD_DIR)
# with the system's Python, installs it into a scratch directory and runs the
# Python tests against the installed module.
# A sanitizer build names the AddressSanitizer runtime and the C++ runtime,
# which the tests then load into the interpreter first; the interpreter's
# own memory, which it keeps to the end by design, is not reported as leaked.
#   run.sh BUILD_DIR SOURCE_DIR ["ASAN_RUNTIME CXX_RUNTIME"]
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
preload=${3:-}
python=${CONFKIT_TEST_PYTHON:-/usr/bin/python3}

work=$(mktemp -d "${TMPDIR:-/tmp}/confkit-python.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A copy of what the wheel is built from, so the build leaves nothing in the
# source tree.
mkdir "$work/src"
cp -r "$source/pyproject.toml" "$source/setup.py" "$source/setup.cfg" "$source/README.md" "$source/python" "$work/src/"
CONFKIT_BUILD_DIR=$build "$python" -m pip wheel --quiet --no-build-isolation --no-deps --no-index -w "$work/dist" "$work/src" \
  >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log"; exit 1; }
"$python" -m pip install --quiet --no-deps --no-index --target "$work/site" "$work"/dist/confkit-*.whl

cd "$work"
sanitized=()
if [[ -n $preload ]]; then
  sanitized=(env LD_PRELOAD="$preload" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
    CONFKIT_TEST_SANITIZED=1)
fi
OSTREL_INI= CI=true PYTHONPATH=$work/site CONFKIT_BUILD_DIR=$build CONFKIT_SOURCE_DIR=$source \
  "${sanitized[@]}" "$python" -m unittest discover -s "$source/tests/python" -p 'test_*.py' -v
