#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them for the given number
# of seconds, all at once, each on its own core.
#
#   fuzz/run.sh SECONDS [BUILD_DIR]        (BUILD_DIR defaults to build/fuzz)
#
# Seeds are computed into fuzz/corpus-work/seeds; what the fuzzers learn stays
# in fuzz/corpus-work/<target> for the next run, and a failing input is saved
# as fuzz/corpus-work/artifacts/<target>-crash-... . Exits non-zero when any
# target finds a fault.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: fuzz/run.sh SECONDS [BUILD_DIR]}
build=${2:-build/fuzz}
work=fuzz/corpus-work
jobs=$(nproc 2>/dev/null || echo 2)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_BUILD_FUZZ=ON -DKP2_BUILD_TESTS=OFF \
  -DKP2_BUILD_BENCH=OFF >/dev/null
names=(decompress parallel_decompress roundtrip reader output_walk)
[ -f fuzz/fuzz_recover.cpp ] && [ -f recover/CMakeLists.txt ] && names+=(recover)
build_targets=(kp2_fuzz_seeds)
for t in "${names[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

mkdir -p "$work/artifacts" "$work/logs"
rm -rf "$work/seeds"
corpus=../shared/corpus
[ -d "$corpus" ] || corpus=""
"$build/fuzz/kp2_fuzz_seeds" "$work/seeds" $corpus

targets=()
for t in "${names[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] && targets+=("$t")
done

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  seeds="$work/seeds/$t"
  # The parallel check reads the same input layout as the serial one.
  [ "$t" = parallel_decompress ] && seeds="$work/seeds/decompress"
  [ -d "$seeds" ] || seeds=""
  "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$t-" "$work/$t" $seeds >"$work/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  log="$work/logs/$t.log"
  if wait "${pids[$i]}"; then
    done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -1 || true)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    cov=$(sed -n 's/.* cov: \([0-9]*\) ft: \([0-9]*\).*/cov \1, features \2/p' <<<"$done_line")
    echo "fuzz_$t: ok, ${execs:-?} runs, ${rate:-?} runs/s, ${cov:-no coverage line}"
  else
    status=1
    echo "fuzz_$t: FAILED (log $log)"
    tail -n 60 "$log"
  fi
done
exit $status
