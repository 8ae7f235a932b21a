#!/usr/bin/env bash
# Configure-only checks of the cuda backend's CMake logic (no build):
#  - the architecture probe asks the compiler CMake uses, chooses the lowest
#    architecture at or above 52 in its plain (SASS + PTX) form, asks again
#    when the toolkit changes under an existing build folder, and leaves a
#    user's choice alone;
#  - add_subdirectory from a parent that did not enable CUDA stops at once
#    with one line saying so.
#   .ci/cuda_configure_checks.sh NVCC
set -euo pipefail
nvcc=$(readlink -f "$1")
work=$PWD/build/cuda-configure-checks
rm -rf "$work" && mkdir -p "$work/toolkit"

# A stand-in toolkit: the real nvcc, but its architecture list is read from a
# file, which the checks rewrite as a toolkit swap would.
cat >"$work/toolkit/nvcc" <<STANDIN
#!/bin/sh
if [ "\$1" = "--list-gpu-arch" ]; then cat "$work/toolkit/archs"; exit 0; fi
exec "$nvcc" "\$@"
STANDIN
chmod +x "$work/toolkit/nvcc"

configure() {  # extra cmake arguments; prints the library's architecture line
  cmake -S . -B "$work/build" "$@" | grep "vudevide3: CUDA architectures"
}
expect() {  # wanted value of CMAKE_CUDA_ARCHITECTURES, then the line printed
  local got
  got=$(sed -n 's/^CMAKE_CUDA_ARCHITECTURES:[A-Z]*=//p' "$work/build/CMakeCache.txt")
  echo "$2"
  [ "$got" = "$1" ] || { echo "CMAKE_CUDA_ARCHITECTURES is '$got', want '$1'"; exit 1; }
}

# CUDA 11 and 12 list sm_52 (and older ones); the choice is 52.
printf 'compute_35\ncompute_50\ncompute_52\ncompute_60\ncompute_90\n' >"$work/toolkit/archs"
expect 52 "$(configure -DVUDEVIDE3_BACKEND=cuda -DVUDEVIDE3_BUILD_TESTS=OFF -DVUDEVIDE3_BUILD_BENCH=OFF \
  -DCMAKE_CUDA_COMPILER="$work/toolkit/nvcc")"
# The same folder after the toolkit became the real one (CUDA 13: from 75 up).
"$nvcc" --list-gpu-arch >"$work/toolkit/archs"
want=$(grep -o 'compute_[0-9]*' "$work/toolkit/archs" | sed 's/compute_//' | awk '$1 >= 52' | sort -n | head -1)
expect "$want" "$(configure)"
# A user's choice stays, across a toolkit change too; -U hands it back.
expect 86-real "$(configure -DCMAKE_CUDA_ARCHITECTURES=86-real)"
printf 'compute_52\n' >"$work/toolkit/archs"
expect 86-real "$(configure)"
expect 52 "$(configure -UCMAKE_CUDA_ARCHITECTURES)"

# A parent project without CUDA: one line, nothing generated.
mkdir -p "$work/parent"
cat >"$work/parent/CMakeLists.txt" <<PARENT
cmake_minimum_required(VERSION 3.25)
project(parent_without_cuda LANGUAGES CXX)
add_subdirectory("$PWD" vudevide3)
PARENT
if out=$(cmake -S "$work/parent" -B "$work/parent/build" -DVUDEVIDE3_BACKEND=cuda 2>&1); then
  echo "configure of a parent without CUDA succeeded"; exit 1
fi
line=$(grep "vudevide3: the cuda backend needs CUDA enabled in the parent project" <<<"$out") || {
  echo "$out"; echo "no line about enabling CUDA in the parent"; exit 1; }
echo "$line"
if grep -q "CMAKE_CUDA_COMPILE_OBJECT\|_CMAKE_CUDA_RDC_FLAG" <<<"$out"; then
  echo "$out"; echo "CMake's own missing-variable errors came first"; exit 1
fi
