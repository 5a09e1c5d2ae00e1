"""kp2.index() and kp2.Index: entries, saving and loading, damaged files."""

import io

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT
from index_files import check_index, files

FILES = files()
IDS = [name for name, _, _ in FILES]


@pytest.fixture(params=FILES, ids=IDS)
def kind(request, tmp_path):
    """(path, compressed bytes, streams) of one kind of file."""
    name, compressed, streams = request.param
    path = tmp_path / "data.kp2"
    path.write_bytes(compressed)
    return path, compressed, streams


def test_entries_match_the_data_and_the_file(kind):
    path, compressed, streams = kind
    check_index(kp2.index(path), compressed, streams)


@pytest.mark.parametrize("source", ["str", "bytes", "bytearray", "memoryview", "file object"])
@pytest.mark.parametrize("threads", [1, 0, 3])
def test_every_source_and_thread_count_gives_the_same_index(tmp_path, source, threads):
    compressed = kp2.compress(MULTI_BLOCK, 1) + kp2.compress(TEXT, 3)
    path = tmp_path / "data.kp2"
    path.write_bytes(compressed)
    expected = kp2.index(path, threads=1)
    if source == "file object":
        with open(path, "rb") as f:
            got = kp2.index(f, threads=threads)
    else:
        arg = {"str": str(path), "bytes": compressed, "bytearray": bytearray(compressed),
               "memoryview": memoryview(compressed)}[source]
        got = kp2.index(arg, threads=threads)
    assert (got.blocks, got.streams, got.size) == (expected.blocks, expected.streams,
                                                  expected.size)


def test_named_tuples():
    index = kp2.index(kp2.compress(TEXT, 1))
    block, stream = index.blocks[0], index.streams[0]
    assert isinstance(block, kp2.BlockInfo) and isinstance(stream, kp2.StreamInfo)
    assert block._fields == ("stream", "bit_offset", "bit_length", "offset", "size", "crc")
    assert stream._fields == ("byte_offset", "level", "crc", "first_block", "block_count")
    assert block.bit_offset == 32  # right after the stream header


def test_save_and_load_round_trip(kind, tmp_path):
    path, compressed, _ = kind
    index = kp2.index(path)
    saved = tmp_path / "data.kp2.idx"
    index.save(saved)
    for file in (path, str(path), compressed, io.BytesIO(compressed)):
        loaded = kp2.Index.load(saved, file)
        assert (loaded.blocks, loaded.streams, loaded.size) == (index.blocks, index.streams,
                                                               index.size)


def _damage_middle(data):
    middle = bytearray(data)
    middle[len(data) // 2] ^= 0x10
    return bytes(middle)


# Each maker gets the good file and the good saved form and returns the file
# and the form to load: every case must be refused.
REFUSED = {
    "file grew": lambda data, form: (data + kp2.compress(b"more"), form),
    "file shrank": lambda data, form: (data[:-1], form),
    "first byte changed": lambda data, form: (b"X" + data[1:], form),
    "last byte changed": lambda data, form: (data[:-1] + bytes([data[-1] ^ 1]), form),
    "form truncated by one byte": lambda data, form: (data, form[:-1]),
    "form truncated to its start": lambda data, form: (data, form[:12]),
    "form empty": lambda data, form: (data, b""),
    "form with a changed byte": lambda data, form: (data, _damage_middle(form)),
    "form of another file": lambda data, form: (
        data, kp2.index(kp2.compress(TEXT[::-1], 1)).to_bytes()),
    "no index at all": lambda data, form: (data, b"this is not an index file" * 10),
}


@pytest.mark.parametrize("case", list(REFUSED))
def test_stale_truncated_or_foreign_index_is_refused(tmp_path, case):
    data = kp2.compress(MULTI_BLOCK, 1)
    form = kp2.index(data).to_bytes()
    file, bad_form = REFUSED[case](data, form)
    saved = tmp_path / "data.kp2.idx"
    saved.write_bytes(bad_form)
    path = tmp_path / "data.kp2"
    path.write_bytes(file)
    with pytest.raises(kp2.Error) as raised:
        kp2.Index.load(saved, path)
    assert str(saved) in str(raised.value) and str(path) in str(raised.value)


def _serial_error(data):
    with pytest.raises(kp2.Error) as raised:
        kp2.decompress(data)
    return raised.value.errno


def _damaged_files():
    good = kp2.compress(MULTI_BLOCK, 1) + kp2.compress(TEXT, 2)
    cases = {
        "cut in the header": good[:3],
        "cut in a block": good[:len(good) // 3],
        "cut in the trailer": good[:len(kp2.compress(MULTI_BLOCK, 1)) - 2],
        "not compressed": b"plain text, not a stream\n" * 10,
        "bad digit": b"KPh0" + good[4:],
    }
    for place in (0.2, 0.5, 0.9):
        damaged = bytearray(good)
        damaged[int(len(good) * place)] ^= 0x44
        cases["byte flipped at %d%%" % (place * 100)] = bytes(damaged)
    return cases


DAMAGED = _damaged_files()


@pytest.mark.parametrize("case", list(DAMAGED))
def test_damaged_file_gives_the_serial_decoders_error_naming_the_file(tmp_path, case):
    data = DAMAGED[case]
    path = tmp_path / "damaged.kp2"
    path.write_bytes(data)
    expected = _serial_error(data)
    for source in (path, data):
        with pytest.raises(kp2.Error) as raised:
            kp2.index(source)
        assert raised.value.errno == expected
    with pytest.raises(kp2.Error) as raised:
        kp2.index(path)
    assert raised.value.filename == str(path)


def test_index_pickles_and_reads_blocks_from_a_piece():
    import pickle

    compressed = kp2.compress(MULTI_BLOCK, 1)
    index = pickle.loads(pickle.dumps(kp2.index(compressed)))
    assert len(index) >= 2
    for first in range(len(index)):
        start, end = index.byte_range(first, 1)
        block = index.block(first)
        assert index.read_blocks(compressed[start:end], start, first, 1) == \
            MULTI_BLOCK[block.offset:block.offset + block.size]


def test_planted_markers_are_no_entries(crafted):
    for stream, planted in crafted:
        data = kp2.decompress(stream)
        index = kp2.index(stream)
        check_index(index, stream, [(data, stream[3] - 48)])
        assert planted and not set(planted) & {b.bit_offset for b in index.blocks}
        with kp2.open(io.BytesIO(stream), index=index) as f:
            for block in index.blocks:
                f.seek(block.offset)
                assert f.read(block.size) == data[block.offset:block.offset + block.size]
