"""fsspec and Dask: the compression "kp2", and kp2.dask splitting one file
into many partitions, on a cluster of worker processes."""

import pytest

fsspec = pytest.importorskip("fsspec")
dask = pytest.importorskip("dask")
pytest.importorskip("dask.bag")
pytest.importorskip("distributed")

import dask.bag  # noqa: E402

import kp2  # noqa: E402
import kp2.dask  # noqa: E402
from conftest import TEXT  # noqa: E402
from index_files import lines  # noqa: E402

# Several streams of small blocks, so that a small blocksize gives many
# partitions, and lines (one of 150 000 bytes every 500) that cross block,
# stream and partition edges.
PARTS = [lines(2500, 1), lines(1500, 2)]
DATA = b"".join(PARTS)
BLOCKSIZE = 60_000


def _compress(data_parts, levels=(1, 2)):
    return b"".join(kp2.compress(p, level) for p, level in zip(data_parts, levels))


@pytest.fixture
def files(tmp_path):
    """Writes the compressed files of a case and returns their paths."""

    def write(name, parts, levels=(1, 2), index=False):
        path = tmp_path / name
        path.write_bytes(_compress(parts, levels))
        if index:
            kp2.index(path).save(str(path) + ".idx")
        return str(path)

    return write


def _splitlines(data, delimiter=b"\n"):
    parts = data.split(delimiter)
    out = [p + delimiter for p in parts[:-1]]
    return out + ([parts[-1]] if parts[-1] else [])


# (name, data parts, line delimiter)
CASES = [
    ("lines", PARTS, None),
    ("CRLF", [p.replace(b"\n", b"\r\n") for p in PARTS], "\r\n"),
    ("no final delimiter", [PARTS[0], PARTS[1][:-1]], None),
    ("delimiter of two bytes", [p.replace(b"\n", b";;") for p in PARTS], ";;"),
]


@pytest.mark.parametrize("with_index", [False, True, "chained"],
                         ids=["built on the cluster", "saved index", "decoded by the index scan"])
@pytest.mark.parametrize("name,parts,delimiter", CASES, ids=[c[0] for c in CASES])
def test_read_bytes_partitions_add_up_to_the_data(client, files, monkeypatch, name, parts,
                                                   delimiter, with_index):
    if with_index == "chained":
        monkeypatch.setattr(kp2.dask, "_CHAIN_PIECE_MIN", 1)
    path = files("data.kp2", parts, index=with_index is True)
    data = b"".join(parts)
    delim = delimiter.encode() if delimiter else b"\n"
    sample, blocks = kp2.dask.read_bytes(path, delimiter=delim, blocksize=BLOCKSIZE)
    assert len(blocks) == 1 and len(blocks[0]) >= 4
    pieces = dask.compute(*blocks[0])
    assert b"".join(pieces) == data
    filled = [p for p in pieces if p]
    assert all(p.endswith(delim) for p in filled[:-1])
    records = [r for piece in pieces for r in _splitlines(piece, delim)]
    assert records == _splitlines(data, delim)
    assert data.startswith(sample) and sample.endswith(delim)


@pytest.mark.parametrize("name,parts,delimiter", CASES, ids=[c[0] for c in CASES])
def test_read_text_gives_the_lines_dask_gives_for_the_plain_file(client, files, tmp_path, name,
                                                                 parts, delimiter):
    path = files("data.kp2", parts)
    plain = tmp_path / "data.txt"
    plain.write_bytes(b"".join(parts))
    bag = kp2.dask.read_text(path, blocksize=BLOCKSIZE, linedelimiter=delimiter)
    assert bag.npartitions >= 4
    expected = dask.bag.read_text(str(plain), blocksize=BLOCKSIZE, linedelimiter=delimiter,
                                  encoding="utf-8").compute()
    assert bag.compute() == expected
    if delimiter is None:
        assert expected == [line.decode() for line in b"".join(parts).splitlines(True)]


def test_read_text_across_files_with_paths(client, files):
    first = files("a.kp2", [PARTS[0]], levels=(1,))
    second = files("b.kp2", [TEXT], levels=(3,), index=True)
    bag = kp2.dask.read_text([first, second], blocksize=BLOCKSIZE, include_path=True)
    expected = ([(line.decode(), first) for line in PARTS[0].splitlines(True)]
                + [(line.decode(), second) for line in TEXT.splitlines(True)])
    assert bag.compute() == expected
    sample, blocks, paths = kp2.dask.read_bytes([first, second], blocksize=None,
                                                include_path=True, sample=False)
    assert paths == [first, second] and [len(b) for b in blocks] == [1, 1]
    assert sample is False
    assert dask.compute(*blocks[1]) == (TEXT,)


def test_empty_file_gives_what_dask_gives_for_an_empty_plain_file(client, tmp_path):
    path = tmp_path / "empty.kp2"
    path.write_bytes(b"")
    assert kp2.dask.read_bytes(str(path), blocksize=BLOCKSIZE, sample=False)[1] == [[]]
    _, blocks = kp2.dask.read_bytes(str(path), blocksize=None, sample=False)
    assert dask.compute(*blocks[0]) == (b"",)


def test_stale_saved_index_is_not_used(client, files):
    path = files("data.kp2", PARTS)
    kp2.index(_compress([TEXT], (1,))).save(path + ".idx")
    assert b"".join(dask.compute(*kp2.dask.read_bytes(path, blocksize=BLOCKSIZE)[1][0])) == DATA


def test_index_worked_out_on_the_cluster_is_saved_only_when_asked(client, files, monkeypatch):
    import os

    path = files("data.kp2", PARTS)
    lines_read = kp2.dask.read_text(path, blocksize=BLOCKSIZE).compute()
    assert not os.path.exists(path + ".idx")
    assert kp2.dask.read_text(path, blocksize=BLOCKSIZE, save_index=True).compute() == lines_read
    saved, expected = kp2.Index.load(path + ".idx", path), kp2.index(path)
    assert (saved.blocks, saved.streams, saved.size) == (expected.blocks, expected.streams,
                                                        expected.size)
    # Later reads take it and work nothing out, and leave it as it is.
    form = open(path + ".idx", "rb").read()
    monkeypatch.setattr(kp2.dask, "_index_on_cluster", lambda *args: pytest.fail("worked out"))
    _, blocks = kp2.dask.read_bytes(path, blocksize=BLOCKSIZE, save_index=True)
    assert b"".join(dask.compute(*blocks[0])) == DATA
    assert kp2.dask.read_text(path, blocksize=BLOCKSIZE).compute() == lines_read
    assert open(path + ".idx", "rb").read() == form


def test_index_worked_out_in_pieces_is_the_files_index(client, files, monkeypatch):
    path = files("data.kp2", PARTS)
    # Pieces far smaller than a block: every block is cut by piece edges.
    monkeypatch.setattr(kp2.dask, "_SCAN_PIECE_MIN", 5000)
    import fsspec.implementations.local

    fs = fsspec.implementations.local.LocalFileSystem()
    index = kp2.dask._file_index(fs, path, 5000)
    expected = kp2.index(path)
    assert (index.blocks, index.streams, index.size) == (expected.blocks, expected.streams,
                                                        expected.size)


def test_damaged_file_raises_naming_it(client, files, tmp_path):
    path = files("data.kp2", PARTS)
    index = kp2.index(path)
    victim = index.blocks[len(index) // 2]
    data = bytearray(open(path, "rb").read())
    data[(victim.bit_offset + victim.bit_length // 2) // 8] ^= 0x5A
    damaged = tmp_path / "damaged.kp2"
    damaged.write_bytes(bytes(data))
    with pytest.raises(kp2.Error) as raised:
        kp2.dask.read_text(str(damaged), blocksize=BLOCKSIZE).compute()
    assert str(damaged) in str(raised.value)
    # With a saved index that still matches, the partition with the block fails.
    index.save(str(damaged) + ".idx")
    with pytest.raises(kp2.Error) as raised:
        kp2.dask.read_text(str(damaged), blocksize=BLOCKSIZE).count().compute()
    assert str(damaged) in str(raised.value)


def test_fsspec_infers_the_compression(client, files):
    path = files("data.kp2", PARTS)
    with fsspec.open(path, "rb", compression="infer") as f:
        assert f.read() == DATA
    lines_read = dask.bag.read_text(path).compute()
    assert lines_read == [line.decode() for line in DATA.splitlines(True)]


def test_dask_dataframe_reads_a_compressed_csv(client, files):
    pandas = pytest.importorskip("pandas")
    pytest.importorskip("dask.dataframe")
    import dask.dataframe

    csv = b"a,b,c\n" + b"".join(b"%d,%d,x%d\n" % (i, i * i, i) for i in range(20_000))
    path = files("table.csv.kp2", [csv], levels=(1,))
    frame = dask.dataframe.read_csv(path, blocksize=None).compute()
    import io

    expected = pandas.read_csv(io.BytesIO(csv))
    assert frame.reset_index(drop=True).equals(expected)


def test_planted_markers_are_no_partition_edges(client, tmp_path, crafted, monkeypatch):
    # Pieces and partitions far smaller than a block, so that scans start
    # right before the planted markers.
    monkeypatch.setattr(kp2.dask, "_SCAN_PIECE_MIN", 300)
    import fsspec.implementations.local

    fs = fsspec.implementations.local.LocalFileSystem()
    for number, (stream, planted) in enumerate(crafted):
        path = str(tmp_path / "crafted{}.kp2".format(number))
        with open(path, "wb") as f:
            f.write(stream + kp2.compress(TEXT, 1))
        expected = kp2.index(path)
        index = kp2.dask._file_index(fs, path, 300)
        assert (index.blocks, index.streams) == (expected.blocks, expected.streams)
        _, blocks = kp2.dask.read_bytes(path, blocksize=300)
        assert b"".join(dask.compute(*blocks[0])) == kp2.decompress(stream) + TEXT
        assert not set(planted) & {b.bit_offset for b in index.blocks}


@pytest.mark.parametrize("blocksize", [1, 120], ids=["a block a partition", "two streams"])
@pytest.mark.parametrize("delimiter", [b"\n", b"\r\n", b"<>"])
def test_delimiters_at_and_across_every_kind_of_edge(client, tmp_path, delimiter, blocksize):
    # Streams of 1 to 40 bytes and partitions of one block or about two
    # streams: edges fall just before, inside and just after delimiters, and
    # records span many partitions.
    import random

    rng = random.Random(len(delimiter))
    data = b"".join(rng.choice([delimiter, b"a", b"bc", b"\r", b"<"]) for _ in range(3000))
    pieces, at = [], 0
    while at < len(data):
        size = rng.choice([1, 2, 3, rng.randrange(1, 41)])
        pieces.append(data[at:at + size])
        at += size
    path = tmp_path / "tiny.kp2"
    path.write_bytes(b"".join(kp2.compress(p, 1) for p in pieces))
    _, blocks = kp2.dask.read_bytes(str(path), delimiter=delimiter, blocksize=blocksize)
    parts = dask.compute(*blocks[0])
    assert len(parts) > 30 and b"".join(parts) == data
    filled = [p for p in parts if p]
    assert all(p.endswith(delimiter) for p in filled[:-1])
    assert [r for p in parts for r in _splitlines(p, delimiter)] == _splitlines(data, delimiter)


def _text_of_lines(seed, ending, final=True):
    """Lines of characters of one to four bytes in UTF-8, every 300th of them
    longer than several partitions, ended by ending (a str, or a list to pick
    from); the last without one unless final."""
    import random

    rng = random.Random(seed)
    words = ["a", "bc", " ", "\xe9", "\xfc", "\u20ac", "\U0001F600", "xyz"]
    out = []
    for i in range(1200):
        width = rng.choice([0, 1, 3, 20, 200]) if i % 300 != 7 else 150_000
        end = ending if isinstance(ending, str) else rng.choice(ending)
        out.append("".join(rng.choices(words, k=width)) + end)
    if not final:
        out[-1] = out[-1][:-len(end)] if end else out[-1]
    return "".join(out)


# (name, line endings, final ending, linedelimiter, encoding)
SPLIT_CASES = [
    ("LF, None", "\n", True, None, "utf-8"),
    ("CRLF, None", "\r\n", True, None, "utf-8"),
    ("CR alone, None", "\r", True, None, "utf-8"),
    ("mixed, None", ["\n", "\r\n", "\r"], True, None, "utf-8"),
    ("mixed, LF", ["\n", "\r\n", "\r"], True, "\n", "utf-8"),
    ("mixed, CR", ["\n", "\r\n", "\r"], True, "\r", "utf-8"),
    ("mixed, CRLF", ["\n", "\r\n", "\r"], True, "\r\n", "utf-8"),
    ("no final newline, None", "\n", False, None, "utf-8"),
    ("no final newline, LF", "\n", False, "\n", "utf-8"),
    ("multibyte delimiter", "\u2603", True, "\u2603", "utf-8"),
    ("latin-1, CRLF", "\r\n", False, "\r\n", "latin-1"),
]


@pytest.mark.parametrize("name,ending,final,delimiter,encoding", SPLIT_CASES,
                         ids=[c[0] for c in SPLIT_CASES])
def test_lines_split_in_one_call_are_dasks_lines(client, tmp_path, name, ending, final,
                                                 delimiter, encoding):
    # Blocks of 100 kB cut characters of several bytes; with a block a
    # partition, the long lines leave whole partitions empty.
    from dask.bag.text import decode

    text = _text_of_lines(len(name), ending, final)
    if encoding == "latin-1":
        text = text.encode("latin-1", "replace").decode("latin-1")
    data = text.encode(encoding)
    plain = tmp_path / "lines.txt"
    plain.write_bytes(data)
    path = tmp_path / "lines.kp2"
    half = len(data) // 2
    path.write_bytes(kp2.compress(data[:half], 1) + kp2.compress(data[half:], 2))
    bag = kp2.dask.read_text(str(path), blocksize=1, encoding=encoding, linedelimiter=delimiter)
    partitions = dask.compute(*bag.to_delayed())
    assert len(partitions) >= 8 and any(len(p) == 0 for p in partitions)
    # The same partitions as Dask's own decode of read_bytes' partitions...
    delim = delimiter.encode() if delimiter is not None else b"\n"  # as read_text splits
    pieces = dask.compute(*kp2.dask.read_bytes(str(path), delimiter=delim, blocksize=1,
                                               sample=False)[1][0])
    assert [list(p) for p in partitions] == [decode(p, encoding, "strict", delimiter)
                                            for p in pieces]
    # ...and the lines Dask gives for the plain file.
    expected = dask.bag.read_text(str(plain), blocksize=50_000, encoding=encoding,
                                  linedelimiter=delimiter).compute()
    assert [line for p in partitions for line in p] == expected


@pytest.mark.parametrize("with_index", [False, True, "chained"],
                         ids=["built on the cluster", "saved index", "decoded by the index scan"])
@pytest.mark.parametrize("delimiter", [None, b"\n"], ids=["no delimiter", "newline"])
def test_read_bytes_partitions_are_bytes(client, files, monkeypatch, with_index, delimiter):
    # The decode tasks' buffers of reused memory stay inside the graph: what
    # a partition computes to is bytes, whichever task ends it.
    if with_index == "chained":
        monkeypatch.setattr(kp2.dask, "_CHAIN_PIECE_MIN", 1)
    path = files("data.kp2", PARTS, index=with_index is True)
    _, blocks = kp2.dask.read_bytes(path, delimiter=delimiter, blocksize=BLOCKSIZE, sample=False)
    pieces = dask.compute(*blocks[0])
    assert len(pieces) >= 4 and all(type(p) is bytes for p in pieces)
    assert b"".join(pieces) == DATA


def _clear_transfer_log(dask_worker):
    dask_worker.transfer_incoming_log.clear()


def _transferred_keys(dask_worker):
    return [key for entry in dask_worker.transfer_incoming_log for key in entry["keys"]]


@pytest.mark.parametrize("reader", ["read_bytes", "read_text"])
def test_partitions_read_through_an_index_move_no_data_between_workers(client, files, reader):
    # Each partition decodes what it needs itself: only the index may go from
    # one worker to another, never a partition's decoded blocks or edges.
    path = files("data.kp2", PARTS, index=True)
    client.run(_clear_transfer_log)
    if reader == "read_bytes":
        partitions = kp2.dask.read_bytes(path, blocksize=BLOCKSIZE, sample=False)[1][0]
        assert len(partitions) >= 4 and b"".join(dask.compute(*partitions)) == DATA
    else:
        partitions = kp2.dask.read_text(path, blocksize=BLOCKSIZE).to_delayed()
        assert len(partitions) >= 4
        lines_read = [line for p in dask.compute(*partitions) for line in p]
        assert lines_read == [line.decode() for line in DATA.splitlines(True)]
    moved = [key for keys in client.run(_transferred_keys).values() for key in keys]
    assert all(str(key).startswith("kp2-index-") for key in moved), moved
