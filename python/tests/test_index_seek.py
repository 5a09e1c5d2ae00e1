"""KP2File and kp2.open with an index: seeks to any offset, reads, errors."""

import io
import random

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT, sample

# Random bytes make the file large enough for damage away from the 64 KiB at
# either end that tie a saved index to it.
STREAMS = [(MULTI_BLOCK, 1), (b"", 9), (TEXT, 2), (random.Random(2).randbytes(300_000), 1),
           (sample(50_000, 9), 1)]
DATA = b"".join(part for part, _ in STREAMS)
COMPRESSED = b"".join(kp2.compress(part, level) for part, level in STREAMS) + b"trailing"


@pytest.fixture
def path(tmp_path):
    path = tmp_path / "data.kp2"
    path.write_bytes(COMPRESSED)
    with kp2.open(path) as f:
        assert f.read() == DATA  # the serial read every test compares with
    return path


def _targets(index):
    """Offsets worth landing on: every block and stream edge and the byte
    either side, the first and last byte, the end, and random offsets."""
    out = {0, 1, index.size - 1, index.size}
    for block in index.blocks:
        out.update((block.offset - 1, block.offset, block.offset + 1,
                    block.offset + block.size - 1))
    rng = random.Random(3)
    out.update(rng.randrange(index.size) for _ in range(40))
    return sorted(o for o in out if 0 <= o <= index.size)


# How the file is opened: with an Index, or "auto" with and without a saved one.
OPENINGS = ["Index", "auto with saved index", "auto without saved index", "auto, stale index"]


def _open(path, how, **kwargs):
    if how == "Index":
        return kp2.open(path, index=kp2.index(path), **kwargs)
    saved = str(path) + ".idx"
    if how == "auto with saved index":
        kp2.index(path).save(saved)
    elif how == "auto, stale index":
        kp2.index(kp2.compress(b"another file")).save(saved)
    return kp2.open(path, index="auto", **kwargs)


@pytest.mark.parametrize("how", OPENINGS)
def test_seek_and_read_against_a_full_read(path, how):
    index = kp2.index(path)
    rng = random.Random(4)
    with _open(path, how) as f:
        for target in _targets(index):
            for whence, offset in ((io.SEEK_SET, target), (io.SEEK_END, target - len(DATA))):
                assert f.seek(offset, whence) == target
                length = rng.choice([1, 7, 5000, 300_000])
                assert f.read(length) == DATA[target:target + length]
                assert f.tell() == min(target + length, len(DATA))


@pytest.mark.parametrize("threads", [1, 4])
@pytest.mark.parametrize("how", OPENINGS)
def test_sequential_reads_and_backward_seeks(path, how, threads):
    with _open(path, how, threads=threads) as f:
        assert f.read(1000) == DATA[:1000]
        assert f.seek(-500, io.SEEK_CUR) == 500
        assert f.read() == DATA[500:]
        assert f.seek(0, io.SEEK_END) == len(DATA) and f.read() == b""
        assert f.seek(10) == 10
        assert f.readline() == DATA[10:DATA.index(b"\n", 10) + 1]


def test_text_mode_with_an_index(path):
    text_path = path.with_name("text.kp2")
    text_path.write_bytes(kp2.compress(TEXT, 1))
    with kp2.open(text_path, "rt", encoding="ascii", index="auto") as f:
        f.seek(0, io.SEEK_END)
        assert f.tell() == len(TEXT)
        f.seek(0)
        assert f.readline() == TEXT.decode().splitlines(keepends=True)[0]


@pytest.mark.parametrize("threads", [1, 0, 4])
def test_a_seek_decodes_only_the_block_it_lands_in(path, threads):
    index = kp2.index(path)
    decoded = []
    read_blocks = index.read_blocks

    def counting(src, base, first, count, threads=1):
        decoded.append((first, count))
        return read_blocks(src, base, first, count, threads)

    index.read_blocks = counting
    with kp2.open(path, index=index, threads=threads) as f:
        for block in random.Random(6).sample(index.blocks, 5):
            decoded.clear()
            target = block.offset + block.size // 2
            f.seek(target)
            assert f.read(1) == DATA[target:target + 1]
            assert decoded == [(index.find_block(target), 1)]
        decoded.clear()
        f.seek(0, io.SEEK_END)
        assert f.tell() == len(DATA) and decoded == []


def test_auto_builds_the_index_only_when_a_seek_needs_it(path, monkeypatch):
    built = []
    import kp2._indexed as indexed

    build = indexed.build
    monkeypatch.setattr(indexed, "build", lambda *a: built.append(1) or build(*a))
    with kp2.open(path, index="auto") as f:
        assert f.read(200_000) == DATA[:200_000]
        assert built == []
        f.seek(5)
        assert built == [1]
        assert f.read(10) == DATA[5:15]


def test_an_index_of_another_file_is_refused(path, tmp_path):
    other = kp2.index(kp2.compress(TEXT, 1))
    with pytest.raises(ValueError):
        kp2.open(path, index=other)
    # The same size, another last byte.
    same_size = tmp_path / "other.kp2"
    same_size.write_bytes(COMPRESSED[:-1] + b"X")
    with pytest.raises(ValueError):
        kp2.open(same_size, index=kp2.index(path))


@pytest.mark.parametrize("bad", [object(), "yes", 3])
def test_bad_index_argument(path, bad):
    with pytest.raises(TypeError):
        kp2.KP2File(path, index=bad)


def test_index_only_for_reading(tmp_path):
    with pytest.raises(ValueError):
        kp2.KP2File(tmp_path / "new.kp2", "w", index="auto")
    assert not (tmp_path / "new.kp2").exists()


def test_damage_after_indexing_stops_at_the_damaged_block(path, tmp_path):
    """A saved index still matches a file damaged in its middle: reading hands
    out the blocks before the damage, then raises naming the file."""
    index = kp2.index(path)
    index.save(str(path) + ".idx")
    span = kp2._kp2.INDEX_CHECK_SPAN
    victim = next(b for b in index.blocks if span < b.bit_offset // 8
                  and (b.bit_offset + b.bit_length) // 8 < len(COMPRESSED) - span)
    damaged = bytearray(COMPRESSED)
    damaged[(victim.bit_offset + victim.bit_length // 2) // 8] ^= 0x21
    path.write_bytes(bytes(damaged))
    got = bytearray()
    with kp2.open(path, index="auto") as f:
        with pytest.raises(kp2.Error) as raised:
            while True:
                piece = f.read(4096)
                if not piece:
                    break
                got += piece
    assert raised.value.filename == str(path)
    assert bytes(got) == DATA[:len(got)] and len(got) <= victim.offset
    with pytest.raises(kp2.Error):
        kp2.decompress(bytes(damaged))


def test_empty_file_with_auto_index_reads_as_empty(tmp_path):
    path = tmp_path / "empty.kp2"
    path.write_bytes(b"")
    with kp2.open(path, index="auto") as f:
        assert f.read() == b"" and f.seek(0, io.SEEK_END) == 0 and f.seek(5) == 0
