#!/bin/bash
# Decompression by two kpak2 builds compared on intact, cut, damaged,
# concatenated and garbage-trailed inputs, from files and from pipes, with
# several thread counts: standard output, standard error, exit status and the
# output file left behind must be the same. For changes to how kpak2 reads
# and writes while it decompresses.
#
#   bench/decompress_identity.sh OLD_KPAK2 NEW_KPAK2 [CORPUS_DIR]
#
# CORPUS_DIR defaults to ../shared/corpus from the repository root.
set -uo pipefail
old=$(realpath "$1")
new=$(realpath "$2")
corpus=${3:-../shared/corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/in"

# Inputs: streams of a few sizes at -1 and -9, and what is made of them.
head -c 0 /dev/null > "$work/empty.raw"
head -c 1 "$corpus/calgary/book1" > "$work/one.raw"
head -c 5000 "$corpus/calgary/book1" > "$work/piece.raw"
head -c 250000 "$corpus/calgary/book1" > "$work/small.raw"
cat "$corpus"/silesia/{dickens,xml,samba} | head -c 30000000 > "$work/big.raw"
for f in empty one piece small big; do
  for d in 1 9; do
    "$new" -"$d" -c < "$work/$f.raw" > "$work/in/$f.$d.kp2"
  done
done
in=$work/in
cat "$in/small.1.kp2" "$in/big.9.kp2" > "$in/two.kp2"
cat "$in/big.1.kp2" "$in/piece.9.kp2" "$in/one.1.kp2" > "$in/three.kp2"
cat "$in/small.9.kp2" > "$in/garbage.kp2"
printf 'trailing garbage\n' >> "$in/garbage.kp2"
cat "$in/big.9.kp2" > "$in/biggarbage.kp2"
head -c 3000000 "$corpus/calgary/book1" >> "$in/biggarbage.kp2"
cat "$in/small.1.kp2" > "$in/partialmagic.kp2"
printf 'KP' >> "$in/partialmagic.kp2"
cp "$corpus/calgary/book1" "$in/notcompressed.kp2"
# Cut and damaged copies at offsets around pieces, blocks and the end.
for f in small.9 big.1 big.9 two; do
  size=$(stat -c %s "$in/$f.kp2")
  for at in 3 4 10 4999 5000 5001 $((size / 3)) $((size / 2)) $((size - 11)) $((size - 1)); do
    [ "$at" -lt "$size" ] || continue
    head -c "$at" "$in/$f.kp2" > "$in/$f.cut$at.kp2"
    python3 - "$in/$f.kp2" "$in/$f.flip$at.kp2" "$at" <<'PY'
import sys
d = bytearray(open(sys.argv[1], 'rb').read())
d[int(sys.argv[3])] ^= 0x10
open(sys.argv[2], 'wb').write(d)
PY
  done
done

# One run: $1 program, rest arguments; the file input is $file, mode in $how.
run() {
  local prog=$1 tag=$2
  shift 2
  local dir=$work/run.$tag
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$file" "$dir/x.kp2"
  case $how in
    file) (cd "$dir" && "$prog" "$@" -dc x.kp2 > out 2> err; echo $? > status) ;;
    pipe) (cd "$dir" && cat x.kp2 | "$prog" "$@" -d > out 2> err; echo $? > status) ;;
    tofile) (cd "$dir" && "$prog" "$@" -d x.kp2 > out 2> err; echo $? > status) ;;
    force) (cd "$dir" && "$prog" "$@" -dcf x.kp2 > out 2> err; echo $? > status) ;;
  esac
  rm -f "$dir/x.kp2.removed"
}

cases=0
fails=0
for file in "$in"/*.kp2; do
  for how in file pipe tofile force; do
    for flags in "--threads=1" "--threads=2" "--threads=15" "--threads=4 -s" "--threads=3 -vv" "--threads=1 -q"; do
      # shellcheck disable=SC2086
      run "$old" old $flags
      # shellcheck disable=SC2086
      run "$new" new $flags
      cases=$((cases + 1))
      if ! diff -r "$work/run.old" "$work/run.new" > /dev/null; then
        fails=$((fails + 1))
        echo "DIFFERS: $(basename "$file") $how $flags"
        diff -r "$work/run.old" "$work/run.new" | head -5
      fi
    done
  done
done
echo "$cases cases, $fails differ"
[ "$fails" -eq 0 ]
