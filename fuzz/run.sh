#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ under ASan + UBSan and runs a
# bounded campaign on each, then prints the executions and findings.
#
#   fuzz/run.sh [seconds per target]        default 60
#   FUZZ_RUNS=N fuzz/run.sh                  N inputs per target from seed 1:
#                                            the same inputs on every machine (CI)
#
# The kernel compiler's target (built where clang 19's libraries are, as
# hostrt_kc is) parses every input with clang, about 0.3 s each: it runs
# KC_FUZZ_RUNS inputs (default 100) where the others run FUZZ_RUNS, and
# starts from the CUDA programs of tests/ and examples/.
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
pids=($first $second $third $fourth)
targets=(hostrt_fuzz hostrt_guard_fuzz fwrite_ndarray_fuzz chevron_fuzz)
llvm=/usr/lib/llvm-19
if [ -x "$llvm/bin/clang++" ] && [ -e "$llvm/lib/libclang-cpp.so" ]; then
  # LLVM is built without RTTI (so no vptr checks); the parse needs clang's
  # own headers and hostrt's.
  "$llvm/bin/clang++" -std=c++17 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
    -fno-sanitize-recover=all -fno-rtti -fno-sanitize=vptr -I"$root/hostrt/tools" \
    -I"$root/hostrt/tools/kernel_compiler" -isystem "$llvm/include" \
    -DHOSTRT_KC_RESOURCE_DIR="\"$llvm/lib/clang/19\"" \
    -DHOSTRT_KC_FUZZ_INCLUDES="\"$root/hostrt/include:$root/hostrt/include/hostrt/cuda\"" \
    -o "$out/kernel_compiler_fuzz" "$root/fuzz/kernel_compiler_fuzz.cpp" "$root/hostrt/tools/chevron_convert.cpp" \
    "$root"/hostrt/tools/kernel_compiler/{kernel_compiler,join_chevrons,dependencies,fission}.cpp \
    -L"$llvm/lib" -Wl,-rpath,"$llvm/lib" -lclang-cpp -lLLVM &
  pids+=($!)
  targets+=(kernel_compiler_fuzz)
  mkdir -p "$out/seeds/kernel_compiler_fuzz"
  for f in "$root"/tests/hostrt/cuda_program/*.cu "$root"/examples/cuda_program/*.cu; do
    cp "$f" "$out/seeds/kernel_compiler_fuzz/$(basename "$(dirname "$(dirname "$f")")")_$(basename "$f")"
  done
else
  echo "clang 19's libraries not found: kernel_compiler_fuzz skipped"
fi
# One wait per build: a failed build must stop the script (set -e does not
# see a failure inside an && chain).
for pid in "${pids[@]}"; do wait "$pid"; done

# Allocations past the sanitizer's limit come back null (hostrt reports
# them as out of memory) instead of ending the process.
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1
export OMP_NUM_THREADS=2  # launches of more than 2048 threads still go through the team

status=0
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  log="$out/$target.log"
  runs=${FUZZ_RUNS:-}
  seeds=()
  if [ "$target" = kernel_compiler_fuzz ]; then
    [ -n "$runs" ] && runs=${KC_FUZZ_RUNS:-100}
    seeds=("$out/seeds/$target")
  fi
  if [ -n "$runs" ]; then
    bound=(-runs="$runs" -seed=1)
    echo "=== $target: $runs inputs from seed 1"
  else
    bound=(-max_total_time="$secs")
    echo "=== $target: ${secs}s"
  fi
  if "$out/$target" "${bound[@]}" -max_len=4096 -timeout=20 -rss_limit_mb=3072 -print_final_stats=1 \
      -artifact_prefix="$out/$target-" "$out/corpus/$target" "${seeds[@]}" >"$log" 2>&1; then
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
