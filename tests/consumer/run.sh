#!/usr/bin/env bash
# Installs a confkit build into a temporary prefix, moves the installed tree,
# and builds a program outside the project against it twice: through the
# CMake package (find_package) and through pkg-config. The programs read the
# installed sample design and write a Raw Binary File and a Programmer Object
# File, which must equal "confconv convert"'s of the same design. The C++
# example of the README is one of them.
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
examples=$source/examples
design=$prefix/share/confkit/samples/design.sof
export OSTREL_INI= CI=true

# The README shows examples/convert_design.cpp as it is.
diff <(sed -n '/^## Using the library/,$p' "$source/README.md" | sed -n '/^```cpp$/,/^```$/p' | sed '1d;$d') \
  "$examples/convert_design.cpp"

"$prefix/bin/confconv" convert --quiet "$design" -o "$work/expected.rbf"
"$prefix/bin/confconv" convert --quiet "$design" -o "$work/expected.pof"

echo "== CMake package =="
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$source/tests/consumer" -B "$work/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCONSUMER_EXAMPLES="$examples" -DCMAKE_CXX_FLAGS="$flags" "${launcher[@]}" >/dev/null
cmake --build "$work/cmake-build" -j 4 >/dev/null
"$work/cmake-build/design_to_rbf" "$design" "$work/cmake.rbf"
cmp "$work/expected.rbf" "$work/cmake.rbf"
"$work/cmake-build/convert_design" "$design" "$work/cmake.pof" >/dev/null
cmp "$work/expected.pof" "$work/cmake.pof"

echo "== pkg-config =="
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# The version of the build stamp ("Version 1.0.0 Build ...") is the package's.
version=$("$prefix/bin/confconv" version | sed -n 's/^Version \([0-9.]*\) .*/\1/p')
[[ -n $version && $(pkg-config --modversion confkit) == "$version" ]]
# shellcheck disable=SC2046,SC2086
for name in design_to_rbf convert_design; do
  c++ -std=c++20 -Wall -Wextra -Werror $flags $(pkg-config --cflags confkit) "$examples/$name.cpp" \
    -o "$work/pc_$name" $(pkg-config --libs confkit) -Wl,-rpath,"$(pkg-config --variable=libdir confkit)"
done
"$work/pc_design_to_rbf" "$design" "$work/pkgconfig.rbf"
cmp "$work/expected.rbf" "$work/pkgconfig.rbf"
# One request, whatever the output: a configuration device's file, a raw output.
for out in pkgconfig.pof pkgconfig-convert.rbf; do
  "$work/pc_convert_design" "$design" "$work/$out" >/dev/null
done
cmp "$work/expected.pof" "$work/pkgconfig.pof"
cmp "$work/expected.rbf" "$work/pkgconfig-convert.rbf"

# The shared object carries the major version in its name (and soname) and
# the full one in its file.
[[ -L $prefix/lib/libconfkit.so.${version%%.*} && -f $prefix/lib/libconfkit.so.$version ]]
readelf -d "$prefix/lib/libconfkit.so.$version" | grep -q "Library soname: \[libconfkit.so.${version%%.*}\]"
echo "consumer programs wrote the same files as confconv convert"
