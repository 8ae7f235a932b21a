#!/usr/bin/env bash
# Random barrier kernels for a while: for one random seed after another,
# generates a program (generate.py), builds it the three ways (kernels
# compiled, uncompiled, compiled without loop fission) in one CMake build
# folder and compares their outputs (compare.py). Stops at the first
# difference and keeps the failing program.
#
#   fuzz/barrier_kernels/run.sh [seconds]      default 300
#   SEEDS="11 12 13" fuzz/barrier_kernels/run.sh   these seeds, then stop
#
# Environment: BARRIER_FUZZ_DIR (the build folder, configured on first use;
# default build/barrier-fuzz), KERNELS (kernels a program, default 5).
# Exit status 1 on a difference; the program is kept as
# $BARRIER_FUZZ_DIR/barrier-fail-<seed>.cu with the report beside it (.txt).
# Reproduce: generate.py --seed <seed> [--only <kernel>] --out x.cu, or build
# the kept file as any CUDA program.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
secs=${1:-300}
dir=${BARRIER_FUZZ_DIR:-$root/build/barrier-fuzz}
kernels=${KERNELS:-5}
python=${PYTHON:-python3}

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -DVUDEVIDE3_BACKEND=host -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" -DVUDEVIDE3_BUILD_BENCH=OFF >/dev/null
fi
sub=$dir/fuzz/barrier_kernels
[ -d "$sub/random" ] || { echo "$dir has no barrier-kernel programs (no kernel compiler or no Python?)"; exit 2; }
source=$sub/random/barrier_random.cu

# The arguments compare.py takes for the three programs.
args=(--source "$source")
for way in default uncompiled no_fission; do
  compiled=yes
  [ "$way" = uncompiled ] && compiled=no
  args+=(--program "$way" "$sub/barrier_random_$way" "$sub/hostrt_chevron/barrier_random_$way/barrier_random.cu.cpp" "$compiled")
done

if [ -n "${SEEDS:-}" ]; then
  read -r -a seeds <<<"$SEEDS"
else
  seeds=()
fi
end=$((SECONDS + secs))
count=0
while :; do
  if [ ${#seeds[@]} -gt 0 ]; then
    [ $count -lt ${#seeds[@]} ] || break
    seed=${seeds[$count]}
  else
    [ $SECONDS -lt $end ] || break
    seed=$(( (RANDOM << 15 | RANDOM) + 1000 ))
  fi
  "$python" "$here/generate.py" --seed "$seed" --kernels "$kernels" --out "$source"
  if ! log=$(cmake --build "$dir" --target barrier_random_programs -j"$(nproc)" 2>&1); then
    printf '%s\n' "$log" | tail -40
    cp "$source" "$dir/barrier-fail-$seed.cu"
    echo "seed $seed: build failed; program kept as $dir/barrier-fail-$seed.cu"
    exit 1
  fi
  if ! report=$("$python" "$here/compare.py" --seed "$seed" "${args[@]}"); then
    cp "$source" "$dir/barrier-fail-$seed.cu"
    printf '%s\n' "$report" | tee "$dir/barrier-fail-$seed.txt"
    echo "program kept as $dir/barrier-fail-$seed.cu"
    exit 1
  fi
  echo "$report"
  count=$((count + 1))
done
echo "$count seeds, no difference"
