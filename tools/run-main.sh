#!/usr/bin/env bash
# The main job: builds the programs and runs kpak2 on a real file. A copy of a
# corpus file is compressed verbosely, tested, decompressed and compared with
# the original. Usage: tools/run-main.sh [file]
set -euo pipefail
cd "$(dirname "$0")/.."
src=${1:-../shared/corpus/canterbury/alice29.txt}
[ -f "$src" ] || src=README.md
jobs=$(nproc 2>/dev/null || echo 2)

tools/ensure-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs" --target kpak2 kp2_roundtrip

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name=$(basename "$src")
cp "$src" "$work/$name"
kpak2=build/release/cli/kpak2

"$kpak2" -v "$work/$name"
"$kpak2" -tv "$work/$name.kp2"
"$kpak2" -d "$work/$name.kp2"
cmp "$src" "$work/$name"
echo "$name: compressed, tested, decompressed and identical to the original"
build/release/examples/kp2_roundtrip "$src"
