#!/bin/bash
# "More threads never slower": decompression time for every thread count from
# 1 to N, the counts interleaved in every round, the fastest of K rounds, in
# kpak2 (kpak2 -dc --threads=T FILE > /dev/null) and in the library
# (kp2_parallel_decompress_bench -c -f). A row is marked where T threads were
# slower than T-1 by more than TOL percent.
#
#   bench/thread_sweep.sh [-n N] [-k K] [-t TOL] [-o OLD_KPAK2] KPAK2 BENCH FILE.kp2...
#
# With -o an older kpak2 is run beside, in the same rounds, for a ratio.
# Example, from the repository root, for a file made at -1 and one at -9:
#   bench/thread_sweep.sh -n 15 -k 5 build/release/cli/kpak2 \
#     build/release/bench/kp2_parallel_decompress_bench silesia.tar.1.kp2 silesia.tar.9.kp2
set -euo pipefail

max=$(nproc)
rounds=5
tol=5
old=""
while getopts "n:k:t:o:" opt; do
  case $opt in
    n) max=$OPTARG ;;
    k) rounds=$OPTARG ;;
    t) tol=$OPTARG ;;
    o) old=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 3 ]; then
  echo "usage: bench/thread_sweep.sh [-n N] [-k K] [-t TOL] [-o OLD_KPAK2] KPAK2 BENCH FILE.kp2..." >&2
  exit 2
fi
kpak2=$1
bench=$2
shift 2

now() { date +%s.%N; }

# seconds of one decode to /dev/null
timeOne() {
  local prog=$1 threads=$2 file=$3 t0 t1
  t0=$(now)
  "$prog" -dc --threads="$threads" "$file" > /dev/null
  t1=$(now)
  echo "$t1 - $t0" | bc -l
}

minOf() { awk 'NR == 1 || $1 < m { m = $1 } END { printf "%.4f", m }'; }

# Prints the rows T, seconds, and a mark where T is slower than T-1.
report() {
  awk -v tol="$tol" '{ mark = (NR > 1 && $2 > prev * (1 + tol / 100)) ? "  slower than " NR - 1 : "";
                       printf "  %3d  %8.4f%s\n", $1, $2, mark; prev = $2 }'
}

for file in "$@"; do
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  for _ in $(seq "$rounds"); do
    for t in $(seq "$max"); do
      timeOne "$kpak2" "$t" "$file" >> "$dir/new.$t"
      if [ -n "$old" ]; then timeOne "$old" "$t" "$file" >> "$dir/old.$t"; fi
    done
  done
  echo "$file: kpak2 -dc --threads=T, fastest of $rounds"
  for t in $(seq "$max"); do echo "$t $(minOf < "$dir/new.$t")"; done > "$dir/new"
  report < "$dir/new"
  if [ -n "$old" ]; then
    echo "$file: T, the older kpak2, this one, this / older (same rounds)"
    for t in $(seq "$max"); do echo "$t $(minOf < "$dir/old.$t")"; done > "$dir/old"
    join "$dir/new" "$dir/old" | awk '{ printf "  %3d  %8.4f  %8.4f  %6.3f\n", $1, $3, $2, $2 / $3 }'
  fi
  counts=$(seq -s, "$max")
  echo "$file: library, windows of 1 MB, fastest of $rounds"
  "$bench" -c -f -r "$rounds" -t "$counts" "$file" |
    awk '$1 ~ /^[0-9]+$/ && NF == 6 { print $1, $2 }' | report
  rm -rf "$dir"
  trap - EXIT
done
