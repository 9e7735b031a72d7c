#!/usr/bin/env bash
# Builds the cp310-abi3 wheel for another platform with the zig toolchain (cmake/zig.cmake)
# through scikit-build-core, from the same source and CMakeLists.txt as the native build.
#
# Usage: platforms/cross-wheel.sh PLATFORM PYTHON_INCLUDE_DIR OUTDIR
#   PLATFORM            aarch64-linux, x86_64-linux or arm64-macos
#   PYTHON_INCLUDE_DIR  the target interpreter's headers (Python.h and its pyconfig.h)
#   OUTDIR              where the wheel is written
# Environment: PYTHON, an interpreter with scikit-build-core, cmake, ninja and ziglang
# (default python3); TESSARO_WERROR as for the native build.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
platform=${1:?usage: $0 PLATFORM PYTHON_INCLUDE_DIR OUTDIR}
include=$(realpath "${2:?usage: $0 PLATFORM PYTHON_INCLUDE_DIR OUTDIR}")
outdir=${3:?usage: $0 PLATFORM PYTHON_INCLUDE_DIR OUTDIR}
python=${PYTHON:-python3}

case "$platform" in
  # glibc 2.17 is the manylinux2014 baseline; macOS 11 is the first with arm64.
  aarch64-linux) toolchain=aarch64-linux-gnu; tag=manylinux_2_17_aarch64 ;;
  x86_64-linux)  toolchain=x86_64-linux-gnu;  tag=manylinux_2_17_x86_64 ;;
  arm64-macos)   toolchain=aarch64-macos;     tag=macosx_11_0_arm64 ;;
  *) echo "unknown platform: $platform" >&2; exit 2 ;;
esac

TESSARO_ZIG=${TESSARO_ZIG:-$("$python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')}
export TESSARO_ZIG
"$python" -m pip wheel -q --no-build-isolation --no-deps --wheel-dir "$outdir" "$root" \
  -C cmake.define.CMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain.cmake" \
  -C cmake.define.Python_INCLUDE_DIR="$include" \
  -C wheel.tags="cp310-abi3-$tag" \
  -C build-dir="build/$platform"
