#!/usr/bin/env bash
# Checks that each given binary holds SASS (an ELF image) for sm_ARCH and PTX,
# so that it runs on that GPU family and JIT-compiles for every newer one.
#   .ci/device_images.sh NVCC ARCH FILE...
# cuobjdump comes from the toolkit of NVCC, else PATH, else PyPI's
# nvidia-cuda-cuobjdump wheel of the same major release, unpacked under build/.
set -euo pipefail
nvcc=$1 arch=$2
shift 2

find_cuobjdump() {
  local tk
  tk=$(dirname "$(readlink -f "$nvcc")")
  if [ -x "$tk/cuobjdump" ]; then echo "$tk/cuobjdump"; return; fi
  if command -v cuobjdump >/dev/null; then command -v cuobjdump; return; fi
  local major dir=build/tools/cuobjdump
  major=$("$nvcc" --version | sed -n 's/.*release \([0-9]*\)\..*/\1/p')
  if [ ! -x "$dir/bin/cuobjdump" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    /usr/bin/python3 -m pip download -q --no-deps -d "$dir" "nvidia-cuda-cuobjdump==$major.*" >&2
    /usr/bin/python3 -m zipfile -e "$dir"/*.whl "$dir/wheel"
    mkdir -p "$dir/bin" && cp "$(find "$dir/wheel" -type f -name cuobjdump | head -1)" "$dir/bin/cuobjdump"
    chmod +x "$dir/bin/cuobjdump"
  fi
  echo "$dir/bin/cuobjdump"
}

cuobjdump=$(find_cuobjdump)
echo "cuobjdump: $cuobjdump"
status=0
for f in "$@"; do
  # -all: relocatable device code keeps each unit's ELF and PTX in its own
  # fatbin section beside the device-linked image.
  listing=$("$cuobjdump" -all -lelf -lptx "$f")
  elf=$(grep -c "^ELF file.*\.sm_${arch}\.cubin$" <<<"$listing" || true)
  other=$(grep "^ELF file" <<<"$listing" | grep -vc "\.sm_${arch}\.cubin$" || true)
  ptx=$(grep -c "^PTX file" <<<"$listing" || true)
  echo "$f: $elf ELF sm_$arch, $other ELF of other architectures, $ptx PTX"
  grep -m2 -E "^(ELF|PTX) file" <<<"$listing" | sed 's/^/  /'
  if [ "$elf" -eq 0 ] || [ "$ptx" -eq 0 ]; then
    echo "$f: missing SASS for sm_$arch or PTX"
    status=1
  fi
done
exit $status
