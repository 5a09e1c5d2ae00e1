"""Dask reading one large compressed file as many partitions.

Usage: python3 bench/dask_bench.py [--kpak2 PATH] [--size GB] [--workers 1,2,4,8,15]
                                   [--rounds N] [--blocksize SIZE] [--work DIR]
                                   [--warm-read]

The input is the silesia corpus (../shared/corpus/silesia from the checkout)
concatenated and repeated to --size GB (default 1.05, 10^9 bytes), compressed
with `kpak2 -9` and with `gzip` (default level), in --work (default: a
temporary directory, removed at the end). It needs the kp2 package, Dask and
dask.distributed, and kpak2 (default build/release/cli/kpak2).

Each round, in turn for every worker count N (runs interleaved):
- `kpak2 -dc --threads=N FILE | wc -l`;
- kp2.dask.read_text(FILE, linedelimiter="\\n").count() on a LocalCluster of N
  worker processes of one thread, with the index read from FILE.kp2.idx;
- the same without FILE.kp2.idx, so the index is worked out on the cluster
  (for partitions of 1 MiB and more in the same pass that decodes the
  blocks: scan tasks keep what they decode, a chain of stitch tasks finds the
  real blocks, and each partition is cut from its scan's data);
- and, once a round on the cluster of the first count, dask.bag.read_text on
  the gzip file (one partition, so one worker).
Before them, every worker of a new cluster reads a small file through
kp2.dask once (the time is printed), as the workers of a cluster in use have
kp2 imported. With --warm-read, every new cluster also reads the whole file
once with its saved index before the timed runs (the time is printed as
"first read"), so that they measure a cluster that has read before: its
workers' decode memory and the interpreter's heap already mapped, as in a
cluster in use; without it the saved-index read is each cluster's first.
The lines are split on "\\n" only, the bytes decoded as latin-1, so every
count equals wc -l (plus one for a last line without "\\n"). The Dask side
does more than wc -l: each partition becomes a list of str, one a line, which
bag.count() then counts. It prints the median of each, the speed-up over one
worker and the ratio to kpak2 at the same N, and the processor seconds of all
processes with their ratio to kpak2's; then the time kp2.index() takes (all
processors) and the median time of a random 4 KiB read through the index.
"""

import argparse
import random
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import kp2

REPO = Path(__file__).resolve().parents[1]
# The corpus input is made as the package's own benchmark makes it.
sys.path.insert(0, str(REPO / "python" / "bench"))
from silesia_input import make_input  # noqa: E402


def run_pipe(command, stdout):
    with open(stdout, "wb") as out:
        subprocess.run(command, stdout=out, check=True)


def wc_count(kpak2, path, threads):
    first = subprocess.Popen([kpak2, "-dc", "--threads={}".format(threads), str(path)],
                             stdout=subprocess.PIPE)
    second = subprocess.run(["wc", "-l"], stdin=first.stdout, stdout=subprocess.PIPE, check=True)
    first.stdout.close()
    if first.wait() != 0:
        sys.exit("kpak2 failed")
    return int(second.stdout.split()[0])


def _own_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def cpu_seconds(client):
    """Processor seconds used so far by this process (the client and the
    scheduler), its finished children (kpak2 and wc) and the workers."""
    children = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (_own_cpu() + children.ru_utime + children.ru_stime
            + sum(client.run(_own_cpu).values()))


def warm_up(client, path):
    """Every worker reads a small file through kp2.dask once."""
    import kp2.dask

    bag = kp2.dask.read_text(str(path), blocksize=1, encoding="latin-1", linedelimiter="\n")
    workers = list(client.scheduler_info()["workers"])
    for worker in workers:
        client.compute(bag.count(), workers=[worker]).result()


def timed(action):
    start = time.perf_counter()
    value = action()
    return time.perf_counter() - start, value


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--kpak2", default=str(REPO / "build" / "release" / "cli" / "kpak2"))
    parser.add_argument("--size", type=float, default=1.05, help="GB of data (10^9 bytes)")
    parser.add_argument("--workers", default="1,2,4,8,15")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--blocksize", default="2 MiB",
                        help="compressed bytes a partition (several partitions a worker)")
    parser.add_argument("--work", help="directory for the files (kept)")
    parser.add_argument("--warm-read", action="store_true",
                        help="one untimed read of the whole file on each new cluster first")
    args = parser.parse_args()

    import dask.bag
    import distributed

    import kp2.dask

    counts = [int(n) for n in args.workers.split(",")]
    work = Path(args.work) if args.work else Path(tempfile.mkdtemp(prefix="kp2-dask-bench-"))
    work.mkdir(parents=True, exist_ok=True)
    plain, packed, gz = work / "big.dat", work / "big.dat.kp2", work / "big.dat.gz"
    try:
        if not plain.exists():
            make_input(plain, int(args.size * 1e9))
        if not packed.exists():
            run_pipe([args.kpak2, "-9", "-c", "--threads=0", str(plain)], packed)
        if not gz.exists():
            run_pipe(["gzip", "-c", str(plain)], gz)
        print("data {:.3f} GB, kp2 -9 {:.1f} MB, gzip {:.1f} MB".format(
            plain.stat().st_size / 1e9, packed.stat().st_size / 1e6, gz.stat().st_size / 1e6))

        build_times = []
        for _ in range(3):
            seconds, index = timed(lambda: kp2.index(packed, threads=0))
            build_times.append(seconds)
        print("kp2.index(): {} blocks, median {:.2f} s (all processors)".format(
            len(index), statistics.median(build_times)))
        saved = Path(str(packed) + ".idx")
        rng = random.Random(1)
        read_times = []
        with kp2.open(packed, index=index) as f:
            for _ in range(200):
                offset = rng.randrange(index.size - 4096)
                seconds, _ = timed(lambda: (f.seek(offset), f.read(4096)))
                read_times.append(seconds)
        print("random 4 KiB read through the index: median {:.1f} ms".format(
            statistics.median(read_times) * 1e3))

        times = {(what, n): [] for n in counts for what in ("kpak2", "idx", "cluster")}
        times[("gzip", 0)] = []
        cpu = {key: [] for key in times}
        lines = {}

        def kp2_count(with_index):
            if with_index:
                index.save(saved)
            elif saved.exists():
                saved.unlink()
            bag = kp2.dask.read_text(str(packed), blocksize=args.blocksize, encoding="latin-1",
                                     linedelimiter="\n")
            return bag.count().compute()

        warm = work / "warm-up.kp2"
        with open(plain, "rb") as f:
            warm.write_bytes(kp2.compress(f.read(1 << 20), 1))

        def gzip_count():
            return dask.bag.read_text(str(gz), encoding="latin-1",
                                      linedelimiter="\n").count().compute()

        # One cluster at a time, started before and closed after its runs, so
        # that idle clusters take no processor; the worker counts take turns.
        for round_number in range(args.rounds):
            for n in counts:
                runs = [("kpak2", n, lambda: wc_count(args.kpak2, packed, n)),
                        ("idx", n, lambda: kp2_count(True)),
                        ("cluster", n, lambda: kp2_count(False))]
                if n == counts[0]:
                    runs.append(("gzip", 0, gzip_count))  # one partition: one worker
                with distributed.LocalCluster(n_workers=n, threads_per_worker=1, processes=True,
                                              dashboard_address=":0") as cluster, \
                        distributed.Client(cluster) as client:
                    # A cluster in use has its workers started and kp2 imported:
                    # a small read first, so that the timed runs do not pay it.
                    seconds, _ = timed(lambda: warm_up(client, warm))
                    print("round {} warm-up {}: {:.2f} s".format(round_number + 1, n, seconds),
                          file=sys.stderr)
                    if args.warm_read:
                        seconds, _ = timed(lambda: kp2_count(True))
                        print("round {} first read {}: {:.2f} s".format(round_number + 1, n,
                                                                       seconds), file=sys.stderr)
                    for what, key_n, action in runs:
                        before = cpu_seconds(client)
                        seconds, value = timed(action)
                        cpu[(what, key_n)].append(cpu_seconds(client) - before)
                        times[(what, key_n)].append(seconds)
                        lines[(what, key_n)] = value
                        print("round {} {} {}: {:.2f} s".format(round_number + 1, what, n,
                                                                seconds), file=sys.stderr)

        wc = lines[("kpak2", counts[0])]
        for key, value in lines.items():
            if value not in (wc, wc + 1):
                sys.exit("line counts differ: {} gives {}, wc -l {}".format(key, value, wc))
        median = {key: statistics.median(v) for key, v in times.items()}
        one = counts[0]
        print("\n{} lines; medians of {} interleaved rounds, blocksize {}".format(
            wc, args.rounds, args.blocksize))
        print("| workers | kpak2 -dc --threads=N \\| wc -l | kp2.dask, saved index | speed-up "
              "| / kpak2 | kp2.dask, index on the cluster | speed-up | / kpak2 |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|")
        for n in counts:
            k, i, c = median[("kpak2", n)], median[("idx", n)], median[("cluster", n)]
            print("| {} | {:.2f} s | {:.2f} s | {:.2f} | {:.2f} | {:.2f} s | {:.2f} | {:.2f} |".format(
                n, k, i, median[("idx", one)] / i, i / k, c, median[("cluster", one)] / c, c / k))
        print("| gzip, dask.bag.read_text (one partition) | | {:.2f} s | | | | | |".format(
            median[("gzip", 0)]))
        # Processor time is less sensitive than wall time to a busy machine.
        busy = {key: statistics.median(v) for key, v in cpu.items()}
        print("\nprocessor seconds of all processes (client, scheduler, workers; kpak2 and wc)")
        print("| workers | kpak2 \| wc -l | saved index | / kpak2 | index on the cluster | / kpak2 |")
        print("|---:|---:|---:|---:|---:|---:|")
        for n in counts:
            k, i, c = busy[("kpak2", n)], busy[("idx", n)], busy[("cluster", n)]
            print("| {} | {:.1f} s | {:.1f} s | {:.2f} | {:.1f} s | {:.2f} |".format(
                n, k, i, i / k, c, c / k))
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
