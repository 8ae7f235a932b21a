#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ under ASan + UBSan and runs a
# bounded campaign on each, then prints the executions and findings.
#
#   fuzz/run.sh [seconds per target]        default 60
#   FUZZ_RUNS=N fuzz/run.sh                  N inputs per target from seed 1:
#                                            the same inputs on every machine (CI)
#
# Environment: FUZZ_DIR (build, corpora and crash files; default build/fuzz),
# CLANGXX (default clang++). Corpora are kept between runs, so a later
# campaign starts where the last one stopped. Exit status 1 on a finding;
# the input that caused it is saved as $FUZZ_DIR/<target>-crash-*.
#
# Reproduce a finding:  $FUZZ_DIR/<target> $FUZZ_DIR/<target>-crash-<hash>
#
# Barrier kernels compared across the kernel paths (random CUDA programs, not
# libFuzzer): fuzz/barrier_kernels/run.sh [seconds].
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
out=${FUZZ_DIR:-$root/build/fuzz}
cxx=${CLANGXX:-clang++}
mkdir -p "$out"

# The library's sources are compiled as C++ against hostrt, as the host
# build does; -fsanitize=fuzzer instruments them for coverage too.
flags=(-std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
  -fopenmp -ffp-contract=off -DVUDEVIDE3_BACKEND_HOST=1 -I"$root/include" -I"$root/hostrt/include"
  -I"$root/hostrt/include/hostrt/cuda" -I"$root/hostrt/src" -I"$root/src" -I"$root/src/backend/host")
# hostrt's sources by folder, as its CMake target finds them.
mapfile -t hostrt_src < <(find "$root/hostrt/src" -name '*.cpp' | sort)
libs=(-lboost_context)  # hostrt's fibers
"$cxx" "${flags[@]}" -o "$out/hostrt_fuzz" "$root/fuzz/hostrt_fuzz.cpp" "${hostrt_src[@]}" "${libs[@]}" &
first=$!
"$cxx" "${flags[@]}" -o "$out/fwrite_ndarray_fuzz" "$root/fuzz/fwrite_ndarray_fuzz.cpp" "${hostrt_src[@]}" \
  -x c++ "$root/src/kelcuarray.cu" -x none "${libs[@]}" &
second=$!
# hostrt's model once more without AddressSanitizer, which replaces the
# guard zones by its own allocator: kernels' stray writes, sticky errors, reset.
"$cxx" "${flags[@]/address,/}" -o "$out/hostrt_guard_fuzz" "$root/fuzz/hostrt_fuzz.cpp" "${hostrt_src[@]}" "${libs[@]}" &
third=$!
"$cxx" "${flags[@]}" -I"$root/hostrt/tools" -o "$out/chevron_fuzz" "$root/fuzz/chevron_fuzz.cpp" \
  "$root/hostrt/tools/chevron_convert.cpp" &
fourth=$!
# One wait per build: a failed build must stop the script (set -e does not
# see a failure inside an && chain).
for pid in $first $second $third $fourth; do wait "$pid"; done

# Allocations past the sanitizer's limit come back null (hostrt reports
# them as out of memory) instead of ending the process.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
export OMP_NUM_THREADS=2  # launches of more than 2048 threads still go through the team

status=0
for target in hostrt_fuzz hostrt_guard_fuzz fwrite_ndarray_fuzz chevron_fuzz; do
  mkdir -p "$out/corpus/$target"
  log="$out/$target.log"
  if [ -n "${FUZZ_RUNS:-}" ]; then
    bound=(-runs="$FUZZ_RUNS" -seed=1)
    echo "=== $target: $FUZZ_RUNS inputs from seed 1"
  else
    bound=(-max_total_time="$secs")
    echo "=== $target: ${secs}s"
  fi
  if "$out/$target" "${bound[@]}" -max_len=4096 -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
      -artifact_prefix="$out/$target-" "$out/corpus/$target" >"$log" 2>&1; then
    result="no findings"
  else
    result="FINDING (see $log)"
    status=1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  corpus=$(ls "$out/corpus/$target" | wc -l)
  echo "$target: ${runs:-?} executions, corpus $corpus inputs, $result"
done
exit $status
