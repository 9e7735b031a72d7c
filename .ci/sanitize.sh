#!/usr/bin/env bash
# Builds the extension with AddressSanitizer and UndefinedBehaviorSanitizer into a virtual
# environment and runs the whole test suite against that build. Any sanitizer report, in
# the test process or in a child process, fails the run. Leak detection is off: the
# interpreter itself keeps memory until exit by design.
#
# Usage: .ci/sanitize.sh [--venv DIR] [--build-only] [-- PYTEST-ARGS...]
#   --venv DIR     the virtual environment to build into (reused when it exists);
#                  default build/sanitize/venv
#   --build-only   build and stop (fuzz/run.sh uses this)
# Environment: SANITIZE_PYTHON picks the interpreter (default: pyenv's newest 3.11, else
# python3.11, else python3); CXX picks the compiler (default g++).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
cxx=${CXX:-g++}

venv="$root/build/sanitize/venv"
build_only=0
pytest_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --venv) venv=$2; shift 2 ;;
    --build-only) build_only=1; shift ;;
    --) shift; pytest_args=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

pick_python() {
  if [ -n "${SANITIZE_PYTHON:-}" ]; then echo "$SANITIZE_PYTHON"; return; fi
  local v
  v=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.11\.[0-9]+$' | sort -V | tail -1 || true)
  if [ -n "$v" ]; then echo "$(pyenv root)/versions/$v/bin/python"; return; fi
  command -v python3.11 || command -v python3
}

if [ ! -x "$venv/bin/python" ]; then
  python=$(pick_python)
  echo "=== creating $venv with $("$python" --version)"
  "$python" -m venv "$venv"
  "$venv/bin/python" -m pip install -q -U pip
  "$venv/bin/python" -m pip install -q pytest hypothesis numpy protobuf grpcio-tools \
    scikit-build-core cmake ninja atheris
fi

# A build directory of its own, so that sanitizer objects never mix with the ordinary build.
tag=$("$venv/bin/python" -c 'import sys; print(f"{sys.implementation.cache_tag}-{sys.platform}")')
echo "=== building the extension with ASan and UBSan ($cxx)"
TESSARO_SANITIZE=ON "$venv/bin/python" -m pip install -q --no-build-isolation --no-deps \
  --config-settings=build-dir="build/sanitize/${cxx##*/}-$tag" "$root"
[ "$build_only" = 1 ] && exit 0

asan_runtime=$("$cxx" -print-file-name=libasan.so)
if [ ! -e "$asan_runtime" ]; then
  echo "no ASan runtime found for $cxx" >&2
  exit 1
fi
# The C++ runtime is loaded with ASan, or its interceptor of __cxa_throw finds nothing
# to forward to and the first C++ exception aborts the process.
cxx_runtime=$("$cxx" -print-file-name=libstdc++.so.6)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

echo "=== running the test suite under the sanitizers"
status=0
(
  export LD_PRELOAD="$asan_runtime $cxx_runtime"
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:abort_on_error=0:exitcode=86:allocator_may_return_null=1:check_initialization_order=1:log_path=$logs/asan"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$logs/ubsan"
  # Python objects from the system allocator, so that ASan sees every object's bounds.
  export PYTHONMALLOC=malloc
  export PYTHONFAULTHANDLER=1
  export PYTHONPATH="$root/tests${PYTHONPATH:+:$PYTHONPATH}"
  cd "$root"
  "$venv/bin/python" -c 'import tessaro_ext._tessaro_ext, sys
maps = open("/proc/self/maps").read()
sys.exit(0 if "libasan" in maps else "the ASan runtime is not loaded")'
  exec "$venv/bin/python" -m pytest -q -p no:cacheprovider -p hardening._sanitizer_profile \
    "${pytest_args[@]}"
) || status=$?

if compgen -G "$logs/*" >/dev/null; then
  echo "=== sanitizer reports:" >&2
  for f in "$logs"/*; do echo "--- $f" >&2; cat "$f" >&2; done
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitizer run failed (status $status)" >&2
fi
exit "$status"
