"""tarfile over KP2File: seekable and streaming modes."""

import io
import tarfile

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT

MEMBERS = {"a.txt": TEXT, "dir/b.bin": MULTI_BLOCK, "empty": b""}


def add_members(tar):
    for name, data in MEMBERS.items():
        info = tarfile.TarInfo(name)
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))


def check_members(tar):
    seen = {}
    for member in tar:
        seen[member.name] = tar.extractfile(member).read()
    assert seen == MEMBERS


@pytest.mark.parametrize("write_mode,read_mode", [("w", "r"), ("w|", "r|"), ("w|", "r:"), ("w", "r|")])
def test_tarfile_round_trip(tmp_path, write_mode, read_mode):
    path = tmp_path / "archive.tar.kp2"
    with kp2.open(path, "wb") as f:
        with tarfile.open(fileobj=f, mode=write_mode) as tar:
            add_members(tar)
    with kp2.open(path, "rb") as f:
        with tarfile.open(fileobj=f, mode=read_mode) as tar:
            check_members(tar)


def test_tarfile_over_a_stream_without_seeking(tmp_path):
    raw = io.BytesIO()
    with kp2.KP2File(raw, "w", compresslevel=1) as f:
        with tarfile.open(fileobj=f, mode="w|") as tar:
            add_members(tar)

    class Pipe(io.RawIOBase):
        def __init__(self, data):
            self._data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, b):
            return self._data.readinto(b)

    with kp2.KP2File(Pipe(raw.getvalue())) as f:
        assert not f.seekable()
        with tarfile.open(fileobj=f, mode="r|") as tar:
            check_members(tar)
