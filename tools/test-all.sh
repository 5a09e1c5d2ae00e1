#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, the same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the parallel tests under
# ThreadSanitizer, and a short run of every fuzz target. Usage: tools/test-all.sh [fuzz-seconds-per-target]
set -euo pipefail
cd "$(dirname "$0")/.."
fuzz_seconds=${1:-${KP2_FUZZ_SECONDS:-60}}
jobs=$(nproc 2>/dev/null || echo 2)

tools/ensure-deps.sh

echo "== normal build"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs"
ctest --test-dir build/release --output-on-failure -j"$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_SANITIZE=ON \
  -DKP2_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j"$jobs"

echo "== ThreadSanitizer build of the parallel tests"
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS=-fsanitize=thread" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread" -DKP2_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan -j"$jobs" --target kp2_parallel_decompress_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan --output-on-failure -j"$jobs" \
  -R 'ParallelDecompress|MarkerScan|BlockDecodeAt|WorkQueue'

if [ -x fuzz/run.sh ] && [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz targets, ${fuzz_seconds}s each"
  fuzz/run.sh "$fuzz_seconds"
fi
echo "== all tests passed"
