#!/usr/bin/env bash
# Builds and runs the whole test suite: a formatting check, the normal build
# with g++ and with clang++, the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, the parallel tests under ThreadSanitizer, the
# Python package, and a short run of every fuzz target. Every build treats
# warnings as errors. The time of each stage is reported at the end.
# Usage: tools/test-all.sh [fuzz-seconds-per-target]; KP2_JOBS caps the
# parallel build and test jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-${KP2_FUZZ_SECONDS:-60}}
jobs=${KP2_JOBS:-$(nproc 2>/dev/null || echo 2)}

tools/ensure-deps.sh

# The Python tests run with Debian's interpreter, the one with pytest.
python_opt=()
[ -x /usr/bin/python3 ] && python_opt=(-DPython3_EXECUTABLE=/usr/bin/python3)

stage_names=()
stage_seconds=()
stage_start=0
current_stage=""
# begin NAME: ends the running stage (recording its time) and starts NAME.
begin() {
  end_stage
  current_stage=$1
  stage_start=$SECONDS
  echo "== $1"
}
end_stage() {
  if [ -n "$current_stage" ]; then
    stage_names+=("$current_stage")
    stage_seconds+=($((SECONDS - stage_start)))
  fi
  current_stage=""
}
report_times() {
  end_stage
  echo "== stage times"
  local i
  for i in "${!stage_names[@]}"; do
    printf '%6ds  %s\n' "${stage_seconds[$i]}" "${stage_names[$i]}"
  done
  printf '%6ds  total\n' "$SECONDS"
}
trap report_times EXIT

begin "formatting (clang-format --dry-run -Werror)"
git ls-files -- lib cli recover tests bench fuzz examples python/src \
  | grep -E '\.(c|cc|cpp|h|hpp)$' | xargs clang-format --dry-run -Werror

begin "normal build (g++)"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DKP2_WERROR=ON "${python_opt[@]}" >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

# The fuzz targets are built by their own stage, and the sanitizers stay on
# the g++ builds.
begin "normal build (clang++)"
cmake -S . -B build/clang -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Release -DKP2_WERROR=ON -DKP2_BUILD_FUZZ=OFF -DKP2_BUILD_BENCH=OFF \
  "${python_opt[@]}" >/dev/null
cmake --build build/clang -j"$jobs"
ctest --test-dir build/clang --output-on-failure -j"$jobs"

begin "AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_SANITIZE=ON -DKP2_WERROR=ON \
  -DKP2_BUILD_BENCH=OFF "${python_opt[@]}" >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

begin "ThreadSanitizer build of the parallel tests"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_SANITIZE_THREAD=ON \
  -DKP2_WERROR=ON -DKP2_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L parallel

begin "Python package: pip install into a temporary directory, then pytest"
if /usr/bin/python3 -c "import pytest" 2>/dev/null; then
  pydir=$(mktemp -d)
  /usr/bin/python3 -m pip install -q --no-index --root-user-action=ignore --target "$pydir/site" ./python
  root=$PWD
  (cd "$pydir" && KP2_KPAK2="$root/build/release/cli/kpak2" \
    KP2_WRITE_CRAFTED="$root/build/release/tests/parallel/kp2_write_crafted" PYTHONPATH="$pydir/site" \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests")
  rm -rf "$pydir"
else
  echo "pytest is not available for /usr/bin/python3: Python package tests skipped"
fi

if [ -x fuzz/run.sh ] && [ "$fuzz_seconds" -gt 0 ]; then
  begin "fuzz targets, ${fuzz_seconds}s each"
  fuzz/run.sh "$fuzz_seconds"
fi
end_stage
echo "== all tests passed"
