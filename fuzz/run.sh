#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each of them for the given number
# of seconds, all at once, each in JOBS processes (default 1).
#
#   fuzz/run.sh [-j JOBS] [-t TARGET,...] SECONDS [BUILD_DIR]
#       BUILD_DIR defaults to build/fuzz; -t names targets without their
#       fuzz_ prefix (default: all of them).
#   fuzz/run.sh -m [-t TARGET,...] [BUILD_DIR]
#       merges what the runs learnt into the kept corpora, fuzz/corpus/<target>,
#       keeping only inputs that add coverage to the seeds; run it when no
#       fuzzing is running, as a running one replaces inputs.
#
# Every run starts from fuzz/corpus/<target>, the seeds computed into
# fuzz/corpus-work/seeds, and what earlier runs learnt, which stays in
# fuzz/corpus-work/<target>; the processes of one target share that directory
# and pick up each other's finds. A failing input is saved as
# fuzz/corpus-work/artifacts/<target>-crash-... . Exits non-zero when any
# target finds a fault. KP2_JOBS caps the parallel build jobs (default: every
# processor).
#
# Inputs are picked for mutation with their run time weighed in: a few bytes
# can ask for a block of hundreds of thousands of positions, and without it
# such inputs take most of a run's time while adding no more coverage.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: fuzz/run.sh [-j JOBS] [-t TARGET,...] SECONDS [BUILD_DIR]" >&2
  echo "       fuzz/run.sh -m [-t TARGET,...] [BUILD_DIR]" >&2
  exit 2
}

jobs=1
merge=0
only=""
while getopts "j:t:m" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    t) only=$OPTARG ;;
    m) merge=1 ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[[ $jobs =~ ^[1-9][0-9]*$ ]] || usage
if [ $merge = 0 ]; then
  [ $# -ge 1 ] && [[ $1 =~ ^[0-9]+$ ]] || usage
  seconds=$1
  shift
fi
build=${1:-build/fuzz}
work=fuzz/corpus-work
build_jobs=${KP2_JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKP2_BUILD_FUZZ=ON -DKP2_BUILD_TESTS=OFF \
  -DKP2_BUILD_BENCH=OFF >/dev/null
names=(decompress decompress_capped parallel_decompress parallel_decompress_capped roundtrip
  reader output_walk decoder_walk index_read index_load list)
[ -f fuzz/fuzz_recover.cpp ] && [ -f recover/CMakeLists.txt ] && names+=(recover)
if [ -n "$only" ]; then
  IFS=, read -r -a names <<<"$only"
fi
build_targets=(kp2_fuzz_seeds)
for t in "${names[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j"$build_jobs" --target "${build_targets[@]}"

mkdir -p "$work/artifacts" "$work/logs"
rm -rf "$work/seeds"
corpus=../shared/corpus
[ -d "$corpus" ] || corpus=""
"$build/fuzz/kp2_fuzz_seeds" "$work/seeds" $corpus

# The seeds of a target: the decompression variants share one layout.
seeds_of() {
  local s=$work/seeds/${1%_capped}
  [ "${1%_capped}" = parallel_decompress ] && s=$work/seeds/decompress
  [ -d "$s" ] && echo "$s"
  return 0
}

targets=()
for t in "${names[@]}"; do
  [ -x "$build/fuzz/fuzz_$t" ] && targets+=("$t")
done

if [ $merge = 1 ]; then
  for t in "${targets[@]}"; do
    kept=fuzz/corpus/$t
    mkdir -p "$kept" "$work/$t"
    rm -rf "$kept.merged"
    mkdir "$kept.merged"
    # The seeds are computed by every run, so they start the merge and are
    # left out of what it keeps: only inputs that add to them are stored.
    s=$(seeds_of "$t")
    [ -n "$s" ] && cp "$s"/* "$kept.merged"/
    # Kept inputs are cut to 4 KiB, so that all the corpora stay a few
    # megabytes; the seeds hold the long inputs.
    "$build/fuzz/fuzz_$t" -merge=1 -max_len=4096 "$kept.merged" "$kept" "$work/$t" \
      >"$work/logs/$t-merge.log" 2>&1
    rm -f "$kept.merged"/seed-*
    rm -rf "$kept"
    mv "$kept.merged" "$kept"
    echo "fuzz_$t: $(ls "$kept" | wc -l) inputs, $(du -sk "$kept" | cut -f1) KiB in $kept"
  done
  exit 0
fi

pids=()
logs=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  dirs=("$work/$t")
  [ -d "fuzz/corpus/$t" ] && dirs+=("fuzz/corpus/$t")
  s=$(seeds_of "$t")
  [ -n "$s" ] && dirs+=("$s")
  for ((j = 0; j < jobs; j++)); do
    log="$work/logs/$t.log"
    [ "$jobs" -gt 1 ] && log="$work/logs/$t-$j.log"
    "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -seed=$((j + 1)) \
      -entropic_scale_per_exec_time=1 -artifact_prefix="$work/artifacts/$t-" "${dirs[@]}" >"$log" 2>&1 &
    pids+=($!)
    logs+=("$log")
  done
done

status=0
declare -A failed_log
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    status=1
    failed_log[${logs[$i]}]=1
  fi
done

for t in "${targets[@]}"; do
  runs=0
  rate=0
  cov=0
  ft=0
  failed=""
  for i in "${!logs[@]}"; do
    log=${logs[$i]}
    [[ $log == "$work/logs/$t.log" || $log == "$work/logs/$t-"[0-9]*.log ]] || continue
    if [ -n "${failed_log[$log]:-}" ]; then
      failed="$failed $log"
      continue
    fi
    runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$log")))
    rate=$((rate + $(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")))
    last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
    c=$(sed -n 's/.* cov: \([0-9]*\) .*/\1/p' <<<"$last")
    f=$(sed -n 's/.* ft: \([0-9]*\) .*/\1/p' <<<"$last")
    [ -n "$c" ] && [ "$c" -gt "$cov" ] && cov=$c
    [ -n "$f" ] && [ "$f" -gt "$ft" ] && ft=$f
  done
  if [ -n "$failed" ]; then
    echo "fuzz_$t: FAILED (log$failed)"
    for log in $failed; do tail -n 60 "$log"; done
  else
    echo "fuzz_$t: ok, $runs runs in $jobs process(es), $rate runs/s, cov $cov, features $ft"
  fi
done
exit $status
