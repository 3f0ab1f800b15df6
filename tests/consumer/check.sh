#!/bin/sh
# Installs the build into a scratch prefix, then builds the consumer against
# it twice, through the CMake package and through pkg-config, and runs both:
# each must print the built-in problem's solution to 1e-8.
set -eu
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
cmake -S "$source/tests/consumer" -B "$scratch/build" -DCMAKE_PREFIX_PATH="$scratch/prefix" >/dev/null
cmake --build "$scratch/build" >/dev/null
"$scratch/build/consumer" > "$scratch/cmake.out"
if command -v pkg-config >/dev/null 2>&1; then
  PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --exists bvp
  # shellcheck disable=SC2046
  ${CXX:-c++} -std=c++17 -o "$scratch/pc-consumer" "$source/tests/consumer/consumer.cpp" \
    $(PKG_CONFIG_PATH="$scratch/prefix/lib/pkgconfig" pkg-config --cflags --libs bvp)
  "$scratch/pc-consumer" > "$scratch/pc.out"
  cmp "$scratch/cmake.out" "$scratch/pc.out"
fi
cat "$scratch/cmake.out"
