"""kp2.dask without a saved index: each piece's scan keeps what it decodes, a
chain of stitch tasks finds the real blocks, and the partitions are cut from
the scans' data. Everything is checked against the serial reader, on a
cluster of worker processes."""

import os
import random

import pytest

fsspec = pytest.importorskip("fsspec")
dask = pytest.importorskip("dask")
pytest.importorskip("dask.bag")
pytest.importorskip("distributed")

import dask.bag  # noqa: E402

import kp2  # noqa: E402
import kp2.dask  # noqa: E402
from conftest import MULTI_BLOCK, TEXT  # noqa: E402
from index_files import lines  # noqa: E402


@pytest.fixture
def chain(monkeypatch):
    """Small pieces go through the chain too, and no index is worked out first."""
    monkeypatch.setattr(kp2.dask, "_CHAIN_PIECE_MIN", 1)
    monkeypatch.setattr(kp2.dask, "_file_index", lambda *args: pytest.fail("index worked out"))


def _serial(path):
    with kp2.open(path) as f:
        return f.read()


def _serial_error(path):
    """The one-shot serial decoder's error for the file."""
    with open(path, "rb") as f, pytest.raises(kp2.Error) as raised:
        kp2.decompress(f.read())
    return raised.value


def _parts(path, blocksize, delimiter=b"\n"):
    _, blocks = kp2.dask.read_bytes(path, delimiter=delimiter, blocksize=blocksize, sample=False)
    return dask.compute(*blocks[0])


def _split(data, delimiter):
    parts = data.split(delimiter)
    return [p + delimiter for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])


def _junk(size, seed):
    """Bytes after the last stream that begin no stream."""
    rng = random.Random(seed)
    return b"x" + bytes(rng.randrange(256) for _ in range(size - 1))


# (name, the compressed file's parts as (data, digit), trailing bytes, blocksize)
FILES = [
    ("streams of mixed digits", [(lines(2500, 1), 1), (lines(1500, 2), 2), (TEXT, 9)], b"",
     40_000),
    ("one stream, pieces of about a block", [(MULTI_BLOCK, 1)], b"", 8_000),
    ("trailing bytes over several pieces", [(lines(800, 3), 1), (TEXT, 3)], _junk(90_000, 1),
     20_000),
    ("an empty stream between", [(TEXT, 1), (b"", 5), (lines(900, 4), 2)], b"", 15_000),
    ("pieces far smaller than a block", [(TEXT, 1), (lines(300, 5), 1)], b"", 3_000),
]


@pytest.mark.parametrize("name,streams,trailing,blocksize", FILES, ids=[f[0] for f in FILES])
def test_partitions_are_the_serial_readers_lines(client, chain, tmp_path, name, streams,
                                                 trailing, blocksize):
    path = str(tmp_path / "data.kp2")
    with open(path, "wb") as f:
        f.write(b"".join(kp2.compress(d, digit) for d, digit in streams) + trailing)
    data = _serial(path)
    parts = _parts(path, blocksize)
    assert len(parts) >= 4 and b"".join(parts) == data
    filled = [p for p in parts if p]
    assert all(p.endswith(b"\n") for p in filled[:-1])
    bag = kp2.dask.read_text(path, blocksize=blocksize, encoding="latin-1", linedelimiter="\n")
    assert bag.npartitions == len(parts)
    expected = [line.decode("latin-1") for line in _split(data, b"\n")]
    assert bag.compute() == expected
    if b"\r" not in data:
        assert expected == [line.decode("latin-1") for line in data.splitlines(keepends=True)]
    assert not os.path.exists(path + ".idx")


@pytest.mark.parametrize("delimiter", [b"\n", b"\r\n", b"<>"])
def test_delimiters_at_and_across_piece_and_stream_edges(client, chain, tmp_path, delimiter):
    # Streams of 1 to 40 bytes, tens of them a piece: edges fall just before,
    # inside and just after delimiters, and records span several pieces.
    rng = random.Random(len(delimiter))
    data = b"".join(rng.choice([delimiter, b"a", b"bc", b"\r", b"<", b"a" * 50])
                    for _ in range(4000))
    pieces, at = [], 0
    while at < len(data):
        size = rng.choice([1, 2, 3, rng.randrange(1, 41)])
        pieces.append(data[at:at + size])
        at += size
    path = str(tmp_path / "tiny.kp2")
    with open(path, "wb") as f:
        f.write(b"".join(kp2.compress(p, rng.choice([1, 9])) for p in pieces))
    parts = _parts(path, 1500, delimiter)
    assert len(parts) > 30 and b"".join(parts) == data
    filled = [p for p in parts if p]
    assert all(p.endswith(delimiter) for p in filled[:-1])
    assert [r for p in parts for r in _split(p, delimiter)] == _split(data, delimiter)


def test_records_longer_than_several_pieces(client, chain, tmp_path):
    # Lines of 1.5 MB of random letters: the tip of the next piece holds no
    # delimiter, and the partition walks on through the pieces after it.
    rng = random.Random(3)
    text = b"".join(bytes(rng.choices(b"abcdefgh", k=rng.choice([5, 1_500_000, 20]))) + b"\n"
                    for _ in range(12))
    path = str(tmp_path / "long.kp2")
    with open(path, "wb") as f:
        f.write(kp2.compress(text[:2_000_000], 2) + kp2.compress(text[2_000_000:], 1))
    parts = _parts(path, 40_000)
    assert len(parts) > 20 and sum(1 for p in parts if not p) > 5
    assert b"".join(parts) == text
    assert [r for p in parts for r in _split(p, b"\n")] == text.splitlines(keepends=True)


def test_planted_markers_are_no_partition_edges(client, chain, tmp_path, crafted):
    # Pieces far smaller than a block, so that pieces start right before the
    # planted markers and some hold nothing but them.
    for number, (stream, planted) in enumerate(crafted):
        path = str(tmp_path / "crafted{}.kp2".format(number))
        with open(path, "wb") as f:
            f.write(stream + kp2.compress(TEXT, 1))
        for blocksize in (300, 2_000):
            parts = _parts(path, blocksize)
            assert b"".join(parts) == _serial(path)
        # The index the chain saves has no entry at a planted marker.
        kp2.dask.read_text(path, blocksize=300, encoding="latin-1",
                           save_index=True).count().compute()
        saved, expected = kp2.Index.load(path + ".idx", path), kp2.index(path)
        assert (saved.blocks, saved.streams) == (expected.blocks, expected.streams)
        assert not set(planted) & {b.bit_offset for b in saved.blocks}


def test_index_saved_by_the_chain_is_the_files_index(client, chain, tmp_path):
    path = str(tmp_path / "data.kp2")
    with open(path, "wb") as f:
        f.write(kp2.compress(lines(2000, 6), 1) + kp2.compress(TEXT, 4) + _junk(5000, 2))
    counted = kp2.dask.read_text(path, blocksize=30_000).count().compute()
    assert not os.path.exists(path + ".idx")
    bag = kp2.dask.read_text(path, blocksize=30_000, save_index=True)
    assert bag.count().compute() == counted
    saved, expected = kp2.Index.load(path + ".idx", path), kp2.index(path)
    assert (saved.blocks, saved.streams, saved.size, saved.trailing_size) == (
        expected.blocks, expected.streams, expected.size, expected.trailing_size)
    assert saved.to_bytes() == expected.to_bytes()
    # A later read takes it: the partitions are planned from it, not chained.
    _, blocks = kp2.dask.read_bytes(path, blocksize=30_000, sample=False)
    assert not any("kp2-scan" in str(key) for key in blocks[0][0].dask)
    # Without a delimiter, the partitions are the pieces' data as they are.
    os.remove(path + ".idx")
    _, blocks = kp2.dask.read_bytes(path, delimiter=None, blocksize=30_000, save_index=True)
    assert b"".join(dask.compute(*blocks[0])) == _serial(path)
    assert kp2.Index.load(path + ".idx", path).to_bytes() == expected.to_bytes()


def _damaged(tmp_path, how):
    data = kp2.compress(lines(2500, 1), 1) + kp2.compress(TEXT, 2)
    index = kp2.index(data)
    victim = index.blocks[len(index) // 2]
    out = bytearray(data)
    if how == "flipped":
        out[(victim.bit_offset + victim.bit_length // 2) // 8] ^= 0x5A
    elif how == "cut in a block":
        del out[(victim.bit_offset + victim.bit_length // 2) // 8:]
    elif how == "cut in the last trailer":
        del out[-3:]
    elif how == "stream CRC":
        out[index.streams[1].byte_offset - 3] ^= 0x01
    path = tmp_path / "damaged.kp2"
    path.write_bytes(bytes(out))
    return str(path)


@pytest.mark.parametrize("how", ["flipped", "cut in a block", "cut in the last trailer",
                                 "stream CRC"])
def test_damaged_file_raises_the_serial_error_naming_it(client, chain, tmp_path, how):
    path = _damaged(tmp_path, how)
    serial = _serial_error(path)
    for run in (lambda: kp2.dask.read_text(path, blocksize=40_000).count().compute(),
                lambda: _parts(path, 40_000, None)):
        with pytest.raises(kp2.Error) as raised:
            run()
        assert raised.value.errno == serial.errno
        assert path in str(raised.value)
    assert not os.path.exists(path + ".idx")


def test_a_piece_without_records_is_decoded_by_its_stitch(tmp_path):
    # Where no clean record stands for a real block (none is given here),
    # the stitch decodes it itself and the cut takes those bytes.
    import fsspec.implementations.local

    from kp2 import _dask_chain

    path = str(tmp_path / "data.kp2")
    with open(path, "wb") as f:
        f.write(kp2.compress(MULTI_BLOCK, 1) + kp2.compress(TEXT, 2))
    fs = fsspec.implementations.local.LocalFileSystem()
    size = os.path.getsize(path)
    half = size // 2
    first = _dask_chain._stitch(fs, path, size, None, b"", 0, half, False)
    second = _dask_chain._stitch(fs, path, size, first, b"", half, size, True)
    empty = (b"", b"")
    data = _dask_chain._cut(empty, first) + _dask_chain._cut(empty, second)
    assert bytes(data) == MULTI_BLOCK + TEXT
    # With the scans' records, the same bytes come from what the scans kept.
    scans = [_dask_chain._scan(fs, path, size, 0, half), _dask_chain._scan(fs, path, size, half,
                                                                          size)]
    first = _dask_chain._stitch(fs, path, size, None, scans[0][0], 0, half, False)
    second = _dask_chain._stitch(fs, path, size, first, scans[1][0], half, size, True)
    assert first[3] == b"" and second[3] == b""
    assert bytes(_dask_chain._cut(scans[0], first)) + bytes(_dask_chain._cut(scans[1], second)) \
        == MULTI_BLOCK + TEXT


def test_pieces_are_scanned_in_file_order(chain, tmp_path, monkeypatch):
    # The scheduler breaks ties between tasks by key: offsets of different
    # digit counts must still give file order, so that each group's walk is
    # ready before the scans of the groups after it rather than at the end.
    import dask.order

    monkeypatch.setattr(kp2.dask, "_chain_group", lambda: 10)
    path = str(tmp_path / "data.kp2")
    with open(path, "wb") as f:
        f.write(kp2.compress(lines(3000, 7), 1) + kp2.compress(TEXT, 2))
    size = os.path.getsize(path)
    _, blocks = kp2.dask.read_bytes(path, blocksize=size // 30, sample=False)
    graph = dict(dask.base.collections_to_dsk(blocks[0]))
    order = dask.order.order(graph)
    scans = sorted((k for k in graph if k.startswith("kp2-guess-")), key=order.get)
    starts = [int(k.split("-")[2]) for k in scans]
    assert len(starts) == 30 and len(str(starts[1])) < len(str(starts[-1]))
    assert starts == sorted(starts)
    first_walk = min((k for k in graph if k.startswith("kp2-stitch-")), key=order.get)
    assert order[first_walk] < order[scans[10]]
