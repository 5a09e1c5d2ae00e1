"""kp2.dask without a saved index: each piece's partition is made from its
scan's clean block hits before the walk has run, and kept only where the walk
found just those blocks. Checked in this process task by task, and on a
cluster of worker processes for every size of the walk's groups."""

import os

import pytest

fsspec = pytest.importorskip("fsspec")
pytest.importorskip("dask.bag")
pytest.importorskip("distributed")

import dask  # noqa: E402
import dask.bag  # noqa: E402
import fsspec.implementations.local  # noqa: E402

import kp2  # noqa: E402
import kp2.dask  # noqa: E402
from conftest import MULTI_BLOCK, TEXT  # noqa: E402
from index_files import lines  # noqa: E402
from kp2 import _dask_chain, _dask_guess  # noqa: E402


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def _walked(path, ranges, delimiter=b"\n"):
    """(fs, size, each piece's guess, each piece's link) made as the graph
    makes them, in this process."""
    fs = fsspec.implementations.local.LocalFileSystem()
    size = os.path.getsize(path)
    guesses, links, link = [], [], None
    for k, piece in enumerate(ranges):
        following = ranges[k + 1] if k + 1 < len(ranges) else None
        guesses.append(_dask_guess.guess(fs, path, size, piece, following, delimiter,
                                         _dask_chain.joined))
        link = _dask_chain._stitch(fs, path, size, link, guesses[-1][0],
                                   piece[0], piece[1], k + 1 == len(ranges))
        links.append(link)
    return fs, size, guesses, links


def _settled(path, ranges, guesses, links, delimiter=b"\n"):
    """Each partition as the check task gives it: (bytes, whether its guess was kept)."""
    fs = fsspec.implementations.local.LocalFileSystem()
    size = os.path.getsize(path)
    out = []
    for k, piece in enumerate(ranges):
        last = k + 1 == len(ranges)
        following = (None, None) if last else ([links[k + 1]], 0)
        made = _dask_chain._settle(fs, path, size, guesses[k], [links[k]], 0, *following, piece,
                                   delimiter, None)
        nxt = None if last else links[k + 1]
        out.append((made, _dask_guess.matches(guesses[k][1], links[k], nxt)))
    return out


def _ordinary(tmp_path):
    """A file of three streams cut into pieces that each hold a few blocks
    (as the pieces of a chain of at least a MiB do)."""
    path = _write(str(tmp_path / "data.kp2"),
                  kp2.compress(lines(6000, 1), 1) + kp2.compress(lines(3000, 2), 2)
                  + kp2.compress(TEXT, 1))
    return path, _dask_chain.pieces(os.path.getsize(path), 100_000)


def test_guesses_of_an_ordinary_file_are_kept_and_equal_the_walks_partitions(tmp_path):
    path, ranges = _ordinary(tmp_path)
    _, _, guesses, links = _walked(path, ranges)
    settled = _settled(path, ranges, guesses, links)
    assert len(ranges) >= 4 and all(kept for _, kept in settled)
    # The same partitions made afresh from the walk's blocks (no guess).
    fresh = _settled(path, ranges, [(g[0], None, None) for g in guesses], links)
    assert [m for m, _ in fresh] == [m for m, _ in settled]
    with kp2.open(path) as f:
        assert b"".join(m for m, _ in settled) == f.read()


def test_planted_markers_make_guesses_that_are_not_kept(tmp_path, crafted):
    # A fake block whose coded data sits inside a real one is a clean hit:
    # the piece that holds it guesses wrongly, and the check makes it afresh.
    for number, (stream, planted) in enumerate(crafted):
        path = _write(str(tmp_path / "crafted{}.kp2".format(number)),
                      stream + kp2.compress(TEXT, 1))
        ranges = _dask_chain.pieces(os.path.getsize(path), 2_000)
        _, _, guesses, links = _walked(path, ranges)
        settled = _settled(path, ranges, guesses, links)
        assert not all(kept for _, kept in settled)
        with kp2.open(path) as f:
            assert b"".join(m for m, _ in settled) == f.read()


def test_a_guess_holding_a_wrong_block_is_not_kept(tmp_path):
    path, ranges = _ordinary(tmp_path)
    _, _, guesses, links = _walked(path, ranges)
    own, kept, starts, tip, last = guesses[1][1]
    for wrong in [(own[1:], kept, starts, tip, last), (own, kept + 1, starts, tip, last),
                  (own, kept, not starts, tip, last), (own, kept, starts, tip[:-1] + (1,), last),
                  (own, kept, starts, tip, True)]:
        assert not _dask_guess.matches(wrong, links[1], links[2])
    assert _dask_guess.matches(guesses[1][1], links[1], links[2])


def _crlf_text():
    return b"".join(b"line %d\r\n" % i if i % 7 else b"\r\n" for i in range(40_000))


# (name, the compressed file's parts as (data, digit), line delimiter)
FILES = [
    ("CRLF, no final delimiter", [(_crlf_text(), 1), (b"last line without one", 1)], "\r\n"),
    ("no final delimiter", [(TEXT, 1), (b"x" * 5000, 1)], "\n"),
    ("streams of mixed digits", [(lines(2500, 1), 1), (TEXT, 9), (lines(900, 2), 2)], "\n"),
    ("one stream", [(MULTI_BLOCK, 1)], "\n"),
]


@pytest.mark.parametrize("group", [1, 2, 3, None], ids=["1", "2", "3", "all"])
@pytest.mark.parametrize("name,streams,delimiter", FILES, ids=[f[0] for f in FILES])
def test_lines_are_the_serial_readers_for_each_group_of_the_walk(client, monkeypatch, tmp_path,
                                                                 group, name, streams, delimiter):
    monkeypatch.setattr(kp2.dask, "_CHAIN_PIECE_MIN", 1)
    monkeypatch.setattr(kp2.dask, "_file_index", lambda *args: pytest.fail("index worked out"))
    monkeypatch.setattr(kp2.dask, "_chain_group", lambda: group)
    path = _write(str(tmp_path / "data.kp2"), b"".join(kp2.compress(d, n) for d, n in streams))
    with kp2.open(path) as f:
        data = f.read()
    blocksize = os.path.getsize(path) // 8
    bag = kp2.dask.read_text(path, blocksize=blocksize, encoding="latin-1", linedelimiter=delimiter)
    assert bag.npartitions >= 6
    # What Dask gives for the plain file (for "\r\n" its own way of keeping it).
    plain = _write(str(tmp_path / "data"), data)
    expected = dask.bag.read_text(plain, blocksize=20_000, encoding="latin-1",
                                  linedelimiter=delimiter).compute()
    assert bag.compute() == expected
    if delimiter == "\n":
        assert expected == [line.decode("latin-1") for line in _split(data, b"\n")]
        if not any(c in data for c in b"\r\x0b\x0c\x1c\x1d\x1e\x85"):
            assert expected == [line.decode("latin-1") for line in data.splitlines(keepends=True)]
    # The partitions are those of the walk alone (each one made afresh).
    _, blocks = kp2.dask.read_bytes(path, delimiter=delimiter.encode(), blocksize=blocksize,
                                    sample=False)
    ranges = _dask_chain.pieces(os.path.getsize(path), blocksize)
    _, _, guesses, links = _walked(path, ranges, delimiter.encode())
    fresh = _settled(path, ranges, [(g[0], None, None) for g in guesses], links,
                     delimiter.encode())
    assert list(dask.compute(*blocks[0])) == [m for m, _ in fresh]


def _split(data, delimiter):
    parts = data.split(delimiter)
    return [p + delimiter for p in parts[:-1]] + ([parts[-1]] if parts[-1] else [])
