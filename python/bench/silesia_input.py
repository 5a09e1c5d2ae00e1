"""The benchmarks' input: the silesia corpus (../shared/corpus/silesia from
the checkout) concatenated and repeated to a given size."""

import sys
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
SILESIA = REPO.parent / "shared" / "corpus" / "silesia"


def make_input(path, size):
    """Writes size bytes of the corpus files, in name order, repeated, to path."""
    files = sorted(p for p in SILESIA.iterdir() if p.is_file() and p.name != "SHA1SUM")
    if not files:
        sys.exit("no corpus files in {}".format(SILESIA))
    written = 0
    with open(path, "wb") as out:
        while written < size:
            for p in files:
                data = p.read_bytes()[: size - written]
                out.write(data)
                written += len(data)
                if written >= size:
                    break
