#!/usr/bin/env bash
# Installs a confkit build into a temporary prefix, moves the installed tree,
# and builds a program outside the project against it twice: through the
# CMake package (find_package) and through pkg-config. Each program reads the
# installed sample design and writes a Raw Binary File, which must equal
# "confconv convert"'s of the same design.
#   run.sh BUILD_DIR SOURCE_DIR [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1
source=$2
flags=${3:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/confkit-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/staged" >/dev/null
# The tree works where it is moved: the package files, the library and its
# data name their places relative to themselves.
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
example=$source/examples/design_to_rbf.cpp
design=$prefix/share/confkit/samples/design.sof
export OSTREL_INI= CI=true

"$prefix/bin/confconv" convert --quiet "$design" -o "$work/expected.rbf"

echo "== CMake package =="
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$source/tests/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_EXAMPLE="$example" -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}" >/dev/null
cmake --build "$work/cmake-build" -j 4 >/dev/null
"$work/cmake-build/design_to_rbf" "$design" "$work/cmake.rbf"
cmp "$work/expected.rbf" "$work/cmake.rbf"

echo "== pkg-config =="
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# The version of the build stamp ("Version 1.0.0 Build ...") is the package's.
version=$("$prefix/bin/confconv" version | sed -n 's/^Version \([0-9.]*\) .*/\1/p')
[[ -n $version && $(pkg-config --modversion confkit) == "$version" ]]
# shellcheck disable=SC2046,SC2086
c++ -std=c++20 -Wall -Wextra -Werror $flags $(pkg-config --cflags confkit) "$example" -o "$work/pc_design_to_rbf" \
  $(pkg-config --libs confkit) -Wl,-rpath,"$(pkg-config --variable=libdir confkit)"
"$work/pc_design_to_rbf" "$design" "$work/pkgconfig.rbf"
cmp "$work/expected.rbf" "$work/pkgconfig.rbf"

# The shared object carries the major version in its name (and soname) and
# the full one in its file.
[[ -L $prefix/lib/libconfkit.so.${version%%.*} && -f $prefix/lib/libconfkit.so.$version ]]
readelf -d "$prefix/lib/libconfkit.so.$version" | grep -q "Library soname: \[libconfkit.so.${version%%.*}\]"
echo "consumer programs wrote the same Raw Binary File as confconv convert"
