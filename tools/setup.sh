#!/usr/bin/env bash
# Installs with apt-get what building and testing vudevide3 needs and this
# machine lacks (Debian 12 or a derivative). Present packages are left alone,
# so it is quick to run again.
#
#   tools/setup.sh                    the host build and its tests: GoogleTest and
#                                     GoogleMock, Google Benchmark, Boost.Context
#   tools/setup.sh --tools            also what tools/test_ndarray.py needs
#                                     (numpy, matplotlib, pytest)
#   tools/setup.sh --kernel-compiler  also clang 19 and its LibTooling libraries
#                                     (optional: only the kernel compiler needs them)
#   tools/setup.sh --pocl             also OpenCL with PoCL's CPU device (optional:
#                                     only bench/pocl's benchmark needs it)
#   tools/setup.sh --ci               everything .ci/run uses: --tools, pip (for
#                                     .ci/device_images.sh), clang's sanitizer and
#                                     fuzzer runtime where clang++ is installed
#   --check                           list what is missing, install nothing
#
# Exit status: 0 when nothing is missing (any more); 1 when packages are
# missing and this is not root (the apt-get line to run is printed) or with
# --check; 2 for a bad option or a failed apt-get.
set -euo pipefail

me=tools/setup.sh
usage() { sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"; }

tools=0 kernel=0 pocl=0 ci=0 check=0
for arg in "$@"; do
  case $arg in
    --tools) tools=1 ;;
    --kernel-compiler) kernel=1 ;;
    --pocl) pocl=1 ;;
    --ci) ci=1 tools=1 ;;
    --check) check=1 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "$me: unknown option '$arg' (see $me --help)" >&2; exit 2 ;;
  esac
done

if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
  echo "$me: no apt-get here; install GoogleTest with GoogleMock, Google Benchmark and Boost.Context" \
    "yourself (configure names what it cannot find)" >&2
  exit 0
fi

installed() { [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]; }

need=()
want() { for p in "$@"; do installed "$p" || need+=("$p"); done; }

command -v cmake >/dev/null || need+=(cmake)
command -v g++ >/dev/null || need+=(g++)
command -v make >/dev/null || need+=(make)
want libgtest-dev libgmock-dev libbenchmark-dev libboost-context-dev
# clang finds OpenMP (hostrt's worker team) only through LLVM's runtime.
cxx=${CXX:-c++}
if command -v "$cxx" >/dev/null && "$cxx" --version 2>/dev/null | grep -qi clang; then want libomp-dev; fi
if [ $tools -eq 1 ]; then want python3-numpy python3-matplotlib python3-pytest; fi
if [ $ci -eq 1 ]; then
  want python3-pip
  if command -v clang++ >/dev/null; then want libclang-rt-14-dev; fi
fi
if [ $kernel -eq 1 ]; then want clang-19 libclang-cpp19-dev llvm-19-dev libclang-19-dev; fi
if [ $pocl -eq 1 ]; then want pocl-opencl-icd ocl-icd-opencl-dev opencl-headers; fi

if [ ${#need[@]} -eq 0 ]; then
  echo "$me: every package needed is installed"
  exit 0
fi
line="apt-get update && apt-get install -y ${need[*]}"
if [ $check -eq 1 ]; then
  echo "$me: missing: ${need[*]}; to install them: $line"
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  sudo="" as=" as root"
  if command -v sudo >/dev/null; then sudo="sudo " as=""; fi
  echo "$me: missing: ${need[*]}; not root, so nothing was installed. Run$as:" >&2
  echo "  ${sudo}apt-get update && ${sudo}apt-get install -y ${need[*]}" >&2
  echo "(or run $me again as root)" >&2
  exit 1
fi
echo "$me: installing ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -qq && apt-get install -y -qq "${need[@]}"; }; then
  echo "$me: apt-get failed" >&2
  exit 2
fi
