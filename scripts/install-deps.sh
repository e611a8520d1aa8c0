#!/usr/bin/env bash
# Installs the system packages confkit builds with (Debian). Packages already
# present are left alone, so a second run does nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  clang libclang-rt-14-dev            # libFuzzer and sanitizer runtimes for the fuzz build
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libxerces-c-dev libssl-dev libelf-dev nlohmann-json3-dev
  binutils                            # readelf/objdump/objcopy, used by tests on the boot-data objects and Intel HEX files
  srecord                             # srec_cat/srec_info, used by tests on Intel HEX files
  openssl                             # the openssl program, used by a test to decrypt an encrypted block
  libxml2-utils                       # xmllint, the independent XML reader of the pin-state tests
  libcli11-dev                        # CLI11, the option parser of the console programs
  openocd                             # a real SVF player, used by the tests of the SVF files we write
  iverilog                            # a Verilog simulator, whose $readmemh reads bootforge's simulator files in a test
  python3-dev pybind11-dev            # the Python module
  python3-setuptools python3-wheel python3-pip python3-venv  # building and installing its wheel offline
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq || true
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
