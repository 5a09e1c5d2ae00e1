"""Throughput of the kp2 package against kpak2 on the same 100 MB file.

Usage: python3 python/bench/bench_kp2.py [--kpak2 PATH] [--runs N] [--size MB]

The input is the silesia corpus (../shared/corpus/silesia from the checkout)
concatenated and cut to the size, written to a temporary directory. Each run
times, one after another: the package compressing (read file, compress(),
write file), `kpak2 -c`, the package decompressing, `kpak2 -dc`. The best run
of each is reported, with the package's time relative to kpak2's.
"""

import argparse
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import kp2
from silesia_input import REPO, make_input

def timed(action):
    start = time.perf_counter()
    action()
    return time.perf_counter() - start


def package_compress(src, dst, threads):
    dst.write_bytes(kp2.compress(src.read_bytes(), threads=threads))


def package_decompress(src, dst, threads):
    dst.write_bytes(kp2.decompress(src.read_bytes(), threads=threads))


def kpak2_run(kpak2, args, src, dst):
    with open(src, "rb") as fin, open(dst, "wb") as fout:
        subprocess.run([kpak2] + args, stdin=fin, stdout=fout, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--kpak2", default=str(REPO / "build" / "release" / "cli" / "kpak2"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--size", type=int, default=100, help="input size in MB (10^6 bytes)")
    parser.add_argument("--threads", type=int, default=1)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as tmp:
        tmp = Path(tmp)
        raw = tmp / "input"
        make_input(raw, args.size * 1_000_000)
        size = raw.stat().st_size
        names = ["package compress", "kpak2 -c", "package decompress", "kpak2 -dc"]
        best = {name: float("inf") for name in names}
        for run in range(args.runs):
            steps = [
                (names[0], lambda: package_compress(raw, tmp / "p.kp2", args.threads)),
                (names[1], lambda: kpak2_run(args.kpak2, ["-c"], raw, tmp / "k.kp2")),
                (names[2], lambda: package_decompress(tmp / "k.kp2", tmp / "p.out", args.threads)),
                (names[3], lambda: kpak2_run(args.kpak2, ["-dc"], tmp / "p.kp2", tmp / "k.out")),
            ]
            for name, step in steps:
                seconds = timed(step)
                best[name] = min(best[name], seconds)
                print("run {} {:<20} {:7.3f} s".format(run + 1, name, seconds), flush=True)
            same = (tmp / "p.kp2").read_bytes() == (tmp / "k.kp2").read_bytes()
            outputs_ok = (tmp / "p.out").read_bytes() == (tmp / "k.out").read_bytes() == raw.read_bytes()
            if not (same and outputs_ok):
                sys.exit("outputs differ between the package and kpak2")

        print("\ninput {} bytes, {} runs, best of each, threads={}".format(size, args.runs, args.threads))
        for name in names:
            print("{:<20} {:7.3f} s {:8.2f} MB/s".format(name, best[name], size / best[name] / 1e6))
        print("compress:   package/kpak2 time ratio {:.3f}".format(best[names[0]] / best[names[1]]))
        print("decompress: package/kpak2 time ratio {:.3f}".format(best[names[2]] / best[names[3]]))


if __name__ == "__main__":
    main()
