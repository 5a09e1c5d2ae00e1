"""The package without its optional companions: fsspec and Dask."""

import subprocess
import sys

import pytest

# Each snippet runs in a fresh interpreter in which the named modules cannot
# be imported, and prints what it found.
CASES = [
    ("fsspec", "import kp2; print(kp2.decompress(kp2.compress(b'ok')).decode())", "ok"),
    ("dask", "import kp2\ntry:\n    import kp2.dask\nexcept ImportError:\n    print('refused')",
     "refused"),
]


@pytest.mark.parametrize("missing,code,expected", CASES, ids=[c[0] for c in CASES])
def test_import_without(missing, code, expected):
    blocker = "import sys; sys.modules[{!r}] = None\n".format(missing)
    run = subprocess.run([sys.executable, "-c", blocker + code], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, universal_newlines=True)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == expected


def test_import_registers_the_compression():
    fsspec = pytest.importorskip("fsspec")
    import fsspec.utils

    import kp2  # noqa: F401

    assert fsspec.utils.infer_compression("logs/day.kp2") == "kp2"
