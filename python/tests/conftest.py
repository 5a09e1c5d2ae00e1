"""Shared fixtures: sample data, the kpak2 program and the corpus."""

import os
import random
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
# The build passes its corpus location (KP2_CORPUS_DIR); the default is the
# shared corpus beside the checkout.
CORPUS = Path(os.environ.get("KP2_CORPUS_DIR") or REPO.parent / "shared" / "corpus")


def sample(size, seed=1):
    """Mixed data of the given size: text runs, random bytes and long repeats."""
    rng = random.Random(seed)
    words = [b"block", b"sort", b"stream", b"kp2", b"\n", b"data ", b"zero", b"\x00\x00\x00"]
    out = bytearray()
    while len(out) < size:
        kind = rng.randrange(3)
        if kind == 0:
            out += b" ".join(rng.choice(words) for _ in range(rng.randrange(1, 200)))
        elif kind == 1:
            out += bytes(rng.randrange(256) for _ in range(rng.randrange(1, 500)))
        else:
            out += bytes([rng.randrange(256)]) * rng.randrange(1, 3000)
    return bytes(out[:size])


# Larger than three blocks at compresslevel 1 (100 000 bytes each).
MULTI_BLOCK = sample(350_000, seed=7)
TEXT = b"".join(b"line %d of the sample text\n" % i for i in range(20_000))


@pytest.fixture(scope="session")
def kpak2():
    """The kpak2 program: $KP2_KPAK2, else the release build, else the test is skipped."""
    candidates = [os.environ.get("KP2_KPAK2"), str(REPO / "build" / "release" / "cli" / "kpak2")]
    for path in candidates:
        if path and os.access(path, os.X_OK):
            return path
    pytest.skip("kpak2 not found: set KP2_KPAK2 or build build/release")


@pytest.fixture(scope="session")
def corpus_file():
    path = CORPUS / "calgary" / "book1"
    if not path.is_file():
        pytest.skip("corpus not found at {}".format(CORPUS))
    return path


@pytest.fixture(scope="session")
def multi_stream():
    """Three streams back to back, of different block sizes, and their data."""
    parts = [MULTI_BLOCK[:150_000], b"", TEXT]
    import kp2

    compressed = kp2.compress(parts[0], 1) + kp2.compress(parts[1], 5) + kp2.compress(parts[2], 9)
    return compressed, b"".join(parts)


sanitized = pytest.mark.skipif(
    os.environ.get("KP2_SANITIZED") == "1", reason="memory use is not meaningful under sanitizers")


@pytest.fixture(scope="session")
def crafted():
    """Streams whose coded data hold both markers, as a complete fake block and
    a complete fake end of stream: (stream bytes, the planted markers' bit
    offsets) for three bit shifts. Written by the test program
    kp2_write_crafted ($KP2_WRITE_CRAFTED, else the release build)."""
    import subprocess

    candidates = [os.environ.get("KP2_WRITE_CRAFTED"),
                  str(REPO / "build" / "release" / "tests" / "parallel" / "kp2_write_crafted")]
    program = next((p for p in candidates if p and os.access(p, os.X_OK)), None)
    if program is None:
        pytest.skip("kp2_write_crafted not found: set KP2_WRITE_CRAFTED or build build/release")
    out = []
    for shift in (0, 3, 6):
        run = subprocess.run([program, str(shift), "3", str(40 + shift)], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, check=True)
        out.append((run.stdout, [int(line) for line in run.stderr.split()]))
    return out


@pytest.fixture(scope="module")
def client():
    """A dask.distributed cluster of two worker processes for the module's tests."""
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
    with distributed.Client(cluster) as client:
        yield client
    cluster.close()
