"""KP2File: modes, file names, reading, writing, positions and damaged files."""

import io
import os
import pathlib

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT


@pytest.fixture
def path(tmp_path):
    return tmp_path / "data.kp2"


def write_file(path, data, level=9):
    path.write_bytes(kp2.compress(data, level))


@pytest.mark.parametrize("form", [str, bytes, pathlib.Path, "file object"])
def test_file_names(path, form):
    if form == "file object":
        with open(path, "wb") as raw:
            with kp2.KP2File(raw, "w") as f:
                f.write(TEXT)
            assert not raw.closed  # a caller's file stays open
        with open(path, "rb") as raw:
            with kp2.KP2File(raw) as f:
                assert f.read() == TEXT
        return
    name = os.fsencode(path) if form is bytes else form(path)
    with kp2.KP2File(name, "w") as f:
        assert f.name == (os.fspath(name) if form is pathlib.Path else name)
        f.write(TEXT)
    with kp2.KP2File(name) as f:
        assert f.read() == TEXT


@pytest.mark.parametrize("mode", ["w", "wb", "x", "xb", "a", "ab"])
def test_write_modes(path, mode):
    with kp2.KP2File(path, mode, compresslevel=1) as f:
        assert f.mode == "wb"
        assert f.writable() and not f.readable() and f.seekable()
        assert f.write(MULTI_BLOCK) == len(MULTI_BLOCK)
        assert f.tell() == len(MULTI_BLOCK)
    assert path.read_bytes() == kp2.compress(MULTI_BLOCK, 1)


def test_append_adds_a_stream_and_reading_crosses_it(path):
    write_file(path, b"first\n")
    with kp2.KP2File(path, "a") as f:
        f.write(b"second\n")
    with kp2.KP2File(path, "ab") as f:
        f.write(b"")
    with kp2.KP2File(path, "rb") as f:
        assert f.mode == "rb"
        assert f.readlines() == [b"first\n", b"second\n"]


def test_x_mode_refuses_an_existing_file(path):
    write_file(path, b"keep")
    with pytest.raises(FileExistsError):
        kp2.KP2File(path, "x")
    assert kp2.decompress(path.read_bytes()) == b"keep"


@pytest.mark.parametrize(
    "mode,kwargs,error",
    [
        ("x", {"compresslevel": 0}, ValueError),
        ("x", {"compresslevel": "9"}, TypeError),
        ("x", {"threads": -1}, ValueError),
        ("xt", {}, ValueError),
        ("rw", {}, ValueError),
        ("", {}, ValueError),
    ],
)
def test_wrong_arguments_leave_no_file(path, mode, kwargs, error):
    with pytest.raises(error):
        kp2.KP2File(path, mode, **kwargs)
    assert not path.exists()


def test_wrong_file_argument():
    with pytest.raises(TypeError):
        kp2.KP2File(42)
    with pytest.raises(TypeError):
        kp2.KP2File(None, "w")


def test_read_calls(path, multi_stream):
    compressed, data = multi_stream
    path.write_bytes(compressed)
    with kp2.KP2File(path) as f:
        assert f.readable() and not f.writable() and f.seekable()
        assert f.read(10) == data[:10]
        assert f.peek(1)[:1] == data[10:11]
        assert f.tell() == 10
        chunk = f.read1(5000)
        assert 0 < len(chunk) <= 5000 and chunk == data[10 : 10 + len(chunk)]
        pos = 10 + len(chunk)
        buf = bytearray(1000)
        assert f.readinto(buf) == 1000 and bytes(buf) == data[pos : pos + 1000]
        assert f.read() == data[pos + 1000 :]
        assert f.read() == b"" and f.read1() == b"" and f.peek() == b""
        assert f.tell() == len(data)
        assert f.fileno() >= 0


def test_readline_and_iteration_across_block_and_stream_boundaries(path):
    # Lines of every length, so that line ends fall on both sides of every
    # 100 000-byte block boundary and of the stream boundary.
    lines = [b"%d:" % i + b"x" * (i % 997) + b"\n" for i in range(800)]
    first, second = b"".join(lines[:500]), b"".join(lines[500:])
    path.write_bytes(kp2.compress(first, 1) + kp2.compress(second, 1))
    with kp2.KP2File(path) as f:
        assert list(f) == lines
    with kp2.KP2File(path) as f:
        assert f.readline(2) == lines[0][:2]
        assert f.readline() == lines[0][2:]
        assert f.readlines() == lines[1:]
        assert f.readline() == b""


def test_seek_and_tell(path):
    data = MULTI_BLOCK
    write_file(path, data, 1)
    with kp2.KP2File(path) as f:
        assert f.seek(250_000) == 250_000 and f.read(10) == data[250_000:250_010]
        assert f.seek(-100_000, io.SEEK_CUR) == 150_010
        assert f.read(5) == data[150_010:150_015]
        assert f.seek(5) == 5 and f.read(5) == data[5:10]
        assert f.seek(-10, io.SEEK_END) == len(data) - 10 and f.read() == data[-10:]
        assert f.seek(len(data) + 100) == len(data) and f.read() == b""
        assert f.seek(-5) == 0 and f.read(3) == data[:3]
        with pytest.raises(ValueError):
            f.seek(0, 7)


def test_seek_in_a_file_object_opened_part_way(tmp_path):
    raw = io.BytesIO(b"header" + kp2.compress(TEXT))
    raw.seek(6)
    with kp2.KP2File(raw) as f:
        f.read(1000)
        f.seek(0)
        assert f.read() == TEXT


def test_write_calls(path):
    with kp2.KP2File(path, "w") as f:
        f.writelines([b"a", bytearray(b"b"), memoryview(b"cd")])
        assert f.write(memoryview(b"\x00\x01" * 4).cast("H")) == 8
        f.flush()
        assert f.tell() == 12
        with pytest.raises(io.UnsupportedOperation):
            f.read()
        with pytest.raises(OSError):
            f.seek(0)
        with pytest.raises(ValueError):
            f.seek(0, io.SEEK_END)
        assert f.seek(3, io.SEEK_CUR) == 15 and f.seek(20) == 20
        f.write(b"end")
    assert kp2.decompress(path.read_bytes()) == b"abcd" + b"\x00\x01" * 4 + bytes(8) + b"end"


def test_read_only_calls_refuse_writing(path):
    write_file(path, b"x")
    with kp2.KP2File(path) as f:
        with pytest.raises(io.UnsupportedOperation):
            f.write(b"y")


def test_close(path):
    f = kp2.KP2File(path, "w")
    assert not f.closed
    f.close()
    f.close()
    assert f.closed
    for call in (f.read, f.tell, f.fileno, f.flush, lambda: f.write(b"x"), lambda: f.name):
        with pytest.raises(ValueError):
            call()
    with pytest.raises(ValueError):
        with f:
            pass
    assert kp2.decompress(path.read_bytes()) == b""


def test_empty_file_reads_as_empty(path):
    path.write_bytes(b"")
    with kp2.KP2File(path) as f:
        assert f.read() == b""


@pytest.mark.parametrize("cut", [1, 20, 2000])
def test_truncated_file_raises_eof_error(path, cut):
    compressed = kp2.compress(MULTI_BLOCK, 1)
    path.write_bytes(compressed[:-cut])
    with kp2.KP2File(path) as f:
        with pytest.raises(EOFError):
            f.read()


def test_truncated_second_stream_raises_eof_error(path):
    path.write_bytes(kp2.compress(b"one") + kp2.compress(TEXT)[:30])
    with kp2.KP2File(path) as f:
        with pytest.raises(EOFError):
            f.read()


def test_damaged_file_raises_kp2_error(path):
    data = bytearray(kp2.compress(MULTI_BLOCK, 1))
    data[len(data) // 2] ^= 0x01
    path.write_bytes(bytes(data))
    with kp2.KP2File(path) as f:
        with pytest.raises(kp2.Error, match="DATA_ERROR"):
            f.read()


def test_file_that_is_not_compressed_raises_kp2_error(path):
    path.write_bytes(b"just some text")
    with kp2.KP2File(path) as f:
        with pytest.raises(kp2.Error, match="DATA_ERROR_MAGIC"):
            f.read()


@pytest.mark.parametrize("trailer", [b"\x00", b"trailing garbage" * 10000, b"KPh0"])
def test_trailing_garbage_is_ignored(path, trailer):
    path.write_bytes(kp2.compress(TEXT) + trailer)
    with kp2.KP2File(path) as f:
        assert f.read() == TEXT


def test_large_write_and_read_in_small_pieces(path):
    with kp2.KP2File(path, "w", compresslevel=1) as f:
        for i in range(0, len(MULTI_BLOCK), 777):
            f.write(MULTI_BLOCK[i : i + 777])
    assert path.read_bytes() == kp2.compress(MULTI_BLOCK, 1)
    with kp2.KP2File(path) as f:
        out = []
        while True:
            piece = f.read(333)
            if not piece:
                break
            out.append(piece)
    assert b"".join(out) == MULTI_BLOCK
