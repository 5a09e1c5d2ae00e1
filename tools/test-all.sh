#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, and a short run of every
# fuzz target. Usage: tools/test-all.sh [fuzz-seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-${KP2_FUZZ_SECONDS:-60}}
jobs=$(nproc 2>/dev/null || echo 2)

tools/ensure-deps.sh

# The Python tests run with Debian's interpreter, the one with pytest.
python_opt=()
[ -x /usr/bin/python3 ] && python_opt=(-DPython3_EXECUTABLE=/usr/bin/python3)

echo "== normal build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release "${python_opt[@]}" >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_SANITIZE=ON \
  -DKP2_BUILD_BENCH=OFF "${python_opt[@]}" >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer build of the parallel tests"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_SANITIZE_THREAD=ON \
  -DKP2_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j"$jobs" -L parallel

echo "== Python package: pip install into a temporary directory, then pytest"
if /usr/bin/python3 -c "import pytest" 2>/dev/null; then
  pydir=$(mktemp -d)
  trap 'rm -rf "$pydir"' EXIT
  /usr/bin/python3 -m pip install -q --no-index --root-user-action=ignore --target "$pydir/site" ./python
  root=$PWD
  (cd "$pydir" && KP2_KPAK2="$root/build/release/cli/kpak2" PYTHONPATH="$pydir/site" \
    PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests")
else
  echo "pytest is not available for /usr/bin/python3: Python package tests skipped"
fi

if [ -x fuzz/run.sh ] && [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  fuzz/run.sh "$fuzz_seconds"
fi
echo "== all tests passed"
