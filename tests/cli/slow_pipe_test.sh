#!/usr/bin/env bash
# Opt-in (KP2_SLOW_TESTS=1): several gigabytes of text through a pipe into
# kpak2 on every processor and back out through another, with the round trip
# exact and each direction's peak memory the same for a short and a long
# stream. Usage: slow_pipe_test.sh KPAK2 TEXT_FILE
set -euo pipefail
[ "${KP2_SLOW_TESTS:-}" = 1 ] || { echo "skipped: set KP2_SLOW_TESTS=1 to run"; exit 77; }
kpak2=$1
text=$2
[ -x /usr/bin/time ] || { echo "skipped: /usr/bin/time is missing"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The text again and again, cut to $1 bytes.
stream() { while cat "$text"; do :; done | head -c "$1"; }

# Peak resident KiB of compression and of decompression for $1 bytes; the
# byte count and checksum of what comes back must match what went in.
peaks() {
  local n=$1
  local want got
  want=$(stream "$n" | cksum)
  got=$(stream "$n" | /usr/bin/time -f %M -o "$work/c" "$kpak2" -9 -c |
    /usr/bin/time -f %M -o "$work/d" "$kpak2" -d -c | cksum)
  [ "$want" = "$got" ] || { echo "round trip of $n bytes differs"; exit 1; }
  echo "$(cat "$work/c") $(cat "$work/d")"
}

read -r c_short d_short < <(peaks $((256 << 20)))
read -r c_long d_long < <(peaks $((3 << 30)))
echo "peak KiB, 256 MiB stream: compress $c_short, decompress $d_short"
echo "peak KiB, 3 GiB stream:   compress $c_long, decompress $d_long"
# Flat: the long stream may hold no more than the short one plus what the
# engine's shared job allowance (32 MiB) lets its peak vary by with timing,
# and never more than 12 MiB per worker plus 32 MiB, plus the program itself.
slack=32768
bound=$(((12 * $(nproc) + 32 + 16) * 1024))
for v in "$c_long:$c_short:compression" "$d_long:$d_short:decompression"; do
  IFS=: read -r long short what <<<"$v"
  [ "$long" -le $((short + slack)) ] || { echo "$what memory grew with the stream"; exit 1; }
  [ "$long" -le "$bound" ] || { echo "$what memory above its bound"; exit 1; }
done
echo "memory flat"
