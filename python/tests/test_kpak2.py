"""Round trips with the kpak2 program, both ways, and identical compressed bytes."""

import subprocess

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT


def run(kpak2, args, data):
    return subprocess.run([kpak2] + args, input=data, stdout=subprocess.PIPE, check=True).stdout


@pytest.mark.parametrize("level", [1, 5, 9])
def test_same_bytes_as_kpak2(kpak2, level):
    assert kp2.compress(MULTI_BLOCK, level) == run(kpak2, ["-c", "-%d" % level], MULTI_BLOCK)


def test_kpak2_reads_package_files(kpak2, tmp_path):
    path = tmp_path / "written.kp2"
    with kp2.open(path, "wb", compresslevel=2) as f:
        f.write(MULTI_BLOCK)
    with kp2.open(path, "ab") as f:
        f.write(TEXT)
    assert subprocess.run([kpak2, "-t", str(path)], check=True).returncode == 0
    assert subprocess.run([kpak2, "-dc", str(path)], stdout=subprocess.PIPE,
                          check=True).stdout == MULTI_BLOCK + TEXT


def test_package_reads_kpak2_files(kpak2, tmp_path, corpus_file):
    path = tmp_path / "book.kp2"
    first = run(kpak2, ["-c", "-1"], corpus_file.read_bytes())
    second = run(kpak2, ["-c"], TEXT)
    path.write_bytes(first + second)
    expected = corpus_file.read_bytes() + TEXT
    assert kp2.decompress(path.read_bytes()) == expected
    with kp2.open(path) as f:
        assert f.read() == expected
