#!/bin/sh
# Compares what two builds of kpak2 do when decompressing: standard output
# (by checksum), standard error and exit status of -d, -ds and -t, on one and
# on four threads, for whole files made at -9 and -1, for the same files cut
# short at several places and with single bits flipped. Prints every
# difference and a count; exits 1 if there was any.
#
# usage: bench/decode_identity.sh BEFORE AFTER [CORPUS_DIR] [FLIPS]
#   BEFORE, AFTER  the two kpak2 programs
#   CORPUS_DIR     default ../shared/corpus (relative to the repository root)
#   FLIPS          flipped bits per file, default 12
set -eu

[ $# -ge 2 ] || { echo "usage: $0 BEFORE AFTER [CORPUS_DIR] [FLIPS]" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${3:-$root/../shared/corpus}
flips=${4:-12}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Both programs run under the name kpak2, as their messages name it.
mkdir "$work/before" "$work/after" "$work/in"
ln -s "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")" "$work/before/kpak2"
ln -s "$(cd "$(dirname "$2")" && pwd)/$(basename "$2")" "$work/after/kpak2"

# Blocks of the larger files reach the interleaved walks; two megabytes of
# each keep the run short.
files="silesia/dickens silesia/ooffice silesia/xml silesia/mr silesia/samba silesia/nci
silesia/osdb silesia/reymont calgary/book1 calgary/pic canterbury/kennedy.xls
artificial/alphabet.txt artificial/random.txt"

runs=0
diffs=0
# One decompression by each program; a difference is printed.
compare() {
  input=$1
  shift
  for side in before after; do
    (cd "$work/in" && PATH="$work/$side:$PATH" kpak2 "$@" "$input" \
      >"$work/$side.out" 2>"$work/$side.err"; echo $? >"$work/$side.rc") || true
    cksum <"$work/$side.out" >"$work/$side.sum"
  done
  runs=$((runs + 1))
  for part in sum err rc; do
    if ! cmp -s "$work/before.$part" "$work/after.$part"; then
      diffs=$((diffs + 1))
      echo "differs ($part): kpak2 $* $input"
      return
    fi
  done
}

# All the runs of one input.
compareAll() {
  for flags in "-d -c --threads=1" "-ds -c --threads=1" "-t --threads=1" "-d -c --threads=4"; do
    # shellcheck disable=SC2086
    compare "$1" $flags
  done
}

for f in $files; do
  name=$(basename "$f")
  head -c 2000000 "$corpus/$f" >"$work/plain"
  for digit in 9 1; do
    z="$work/in/$name.$digit.kp2"
    "$work/before/kpak2" -"$digit" -c --threads=1 <"$work/plain" >"$z"
    size=$(wc -c <"$z")
    compareAll "$name.$digit.kp2"
    [ "$digit" = 9 ] || continue
    for cut in 1 10 100 1000 $((size / 3)) $((size / 2)) $((size - 7)) $((size - 1)); do
      [ "$cut" -lt "$size" ] || continue
      head -c "$cut" "$z" >"$work/in/cut.kp2"
      compareAll cut.kp2
    done
    k=0
    while [ "$k" -lt "$flips" ]; do
      # Spread over the file, past the stream header.
      at=$((10 + (k * 7919 * 131 + k * k * 104729) % (size - 10)))
      bit=$((k % 8))
      cp "$z" "$work/in/flip.kp2"
      byte=$(od -An -tu1 -j "$at" -N1 "$z" | tr -d ' ')
      printf "$(printf '\\%03o' $((byte ^ (1 << bit))))" |
        dd of="$work/in/flip.kp2" bs=1 seek="$at" conv=notrunc 2>/dev/null
      compareAll flip.kp2
      k=$((k + 1))
    done
  done
done
echo "$runs runs, $diffs differences"
[ "$diffs" -eq 0 ]
