#!/usr/bin/env bash
# A bounded fuzzing run of from_binary and _merge_from_binary on a sanitizer build.
#
# Usage: fuzz/run.sh [--runs N] [--jobs J] [--venv DIR] [--max-len N]
#   --runs N       executions per job (default 20000); the total is N * J
#   --jobs J       parallel fuzzing processes (default 1)
#   --venv DIR     the virtual environment to build into and run from (default
#                  build/fuzz/venv)
#   --max-len N    longest input libFuzzer makes (default 4096)
# The extension is built by clang with ASan, UBSan and libFuzzer's coverage
# instrumentation (fuzz/clangxx), so the fuzzer is guided by the native code; clang is
# installed with apt-get when it is missing. New inputs go to build/fuzz/corpus, findings
# to build/fuzz/artifacts. The run fails on any finding: a crash, a sanitizer report, an
# unexpected exception or a broken invariant.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=20000
jobs=1
max_len=4096
venv="$root/build/fuzz/venv"
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --venv) venv=$2; shift 2 ;;
    --max-len) max_len=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
venv=$(realpath -m "$venv")

if ! command -v "${FUZZ_CLANGXX:-clang++}" >/dev/null 2>&1; then
  echo "=== installing clang"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null
fi
export CXX="$root/fuzz/clangxx"
bash "$root/.ci/sanitize.sh" --venv "$venv" --build-only

# ASan with libFuzzer, from atheris; the C++ runtime comes in with it, so that ASan's
# interceptor of __cxa_throw has something to forward to.
runtime="$("$venv/bin/python" -c 'import atheris; print(atheris.path())')/asan_with_fuzzer.so"
runtime="$runtime $("$CXX" -print-file-name=libstdc++.so.6)"

work="$root/build/fuzz"
mkdir -p "$work/corpus" "$work/artifacts" "$work/logs"
rm -f "$work"/logs/*
# libFuzzer starts its jobs by running the harness's argv[0] again: a launcher that
# runs it with this environment's interpreter.
launcher="$work/fuzz_decode"
printf '#!/bin/sh\nexec "%s" "%s" "$@"\n' "$venv/bin/python" "$root/fuzz/fuzz_decode.py" > "$launcher"
chmod +x "$launcher"
echo "=== fuzzing: $jobs job(s) of $runs runs"
status=0
(
  cd "$work/logs"
  export LD_PRELOAD="$runtime"
  export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:allocator_may_return_null=1:handle_abort=1:strict_string_checks=1"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
  export PYTHONMALLOC=malloc
  args=(-runs="$runs" -max_len="$max_len" -timeout=30 -rss_limit_mb=4096 -detect_leaks=0
        -print_final_stats=1 -artifact_prefix="$work/artifacts/")
  if [ "$jobs" -gt 1 ]; then args+=(-jobs="$jobs" -workers="$jobs"); fi
  export FUZZ_LAUNCHER="$launcher"
  exec "$launcher" "${args[@]}" "$work/corpus" "$root/fuzz/seeds" > "$work/logs/main.log" 2>&1
) || status=$?

# With several jobs the main log repeats each job's log.
if [ "$jobs" -gt 1 ]; then logs=("$work"/logs/fuzz-*.log); else logs=("$work/logs/main.log"); fi
total=$(cat "${logs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{s+=$1} END{print s+0}')
echo "executions: $total"
if compgen -G "$work/artifacts/*" >/dev/null; then
  echo "findings in $work/artifacts:" >&2
  ls -l "$work/artifacts" >&2
  status=1
fi
if grep -lE 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|Uncaught Python exception' \
    "$work"/logs/*.log >/dev/null 2>&1; then
  grep -hE -A30 'ERROR: (AddressSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:|Uncaught Python exception' \
    "$work"/logs/*.log | head -120 >&2
  status=1
fi
[ "$status" -eq 0 ] || { echo "fuzzing failed (status $status); logs in $work/logs" >&2; tail -30 "$work/logs/main.log" >&2; }
exit "$status"
