#!/bin/sh
# Prints the instruction counts (cachegrind's total I refs) of a fixed set of
# single-threaded runs of kpak2: compress at digits 1 and 9, and decompress of
# each result in fast and small mode, for three corpus files. Counts are
# deterministic, so two builds compare to well within 1% on a busy machine.
#
# usage: bench/instruction_counts.sh [KPAK2] [CORPUS_DIR] [JOBS]
#   KPAK2       default build/release/cli/kpak2
#   CORPUS_DIR  default ../shared/corpus (relative to the repository root)
#   JOBS        how many valgrind runs at once, default 4
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
kpak2=${1:-$root/build/release/cli/kpak2}
corpus=${2:-$root/../shared/corpus}
jobs=${3:-4}
files="canterbury/alice29.txt calgary/book1 silesia/xml"

command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 1; }
[ -x "$kpak2" ] || { echo "no kpak2 at $kpak2" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The compressed inputs of the decompress rows are made outside valgrind.
for f in $files; do
  name=$(basename "$f")
  for d in 1 9; do
    "$kpak2" -"$d" -c --threads=1 <"$corpus/$f" >"$work/$name.$d.kp2"
  done
done

# One line per run: row name, then the command's arguments.
: >"$work/runs"
for f in $files; do
  name=$(basename "$f")
  for d in 1 9; do
    echo "$name c$d -$d -c --threads=1 <$corpus/$f" >>"$work/runs"
    echo "$name d$d-fast -d -c --threads=1 <$work/$name.$d.kp2" >>"$work/runs"
    echo "$name d$d-small -d -s -c --threads=1 <$work/$name.$d.kp2" >>"$work/runs"
  done
done

run_one() {
  # $1 file, $2 row, rest: arguments with a trailing "<input"
  file=$1 row=$2
  shift 2
  input=$(echo "$*" | sed 's/.*<//')
  args=$(echo "$*" | sed 's/ *<.*//')
  # shellcheck disable=SC2086
  valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null \
    "$kpak2" $args <"$input" 2>"$work/$file.$row.log" >/dev/null
  refs=$(sed -n 's/.*I *refs: *//p' "$work/$file.$row.log" | tr -d ,)
  printf '%s %s %s\n' "$file" "$row" "$refs" >"$work/$file.$row.out"
}

i=0
while read -r line; do
  # shellcheck disable=SC2086
  run_one $line &
  i=$((i + 1))
  if [ $((i % jobs)) -eq 0 ]; then wait; fi
done <"$work/runs"
wait

printf '%-12s %-9s %16s\n' file run "I refs"
while read -r file row _; do
  read -r f r refs <"$work/$file.$row.out"
  printf '%-12s %-9s %16s\n' "$f" "$r" "$refs"
done <"$work/runs"
