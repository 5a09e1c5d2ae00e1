"""Decoded blocks in memory the process reuses (what kp2.dask's decode tasks
hand their tip and join tasks): the bytes read_blocks gives, the same errors,
bytes once pickled, and read by the Dask readers' find and join as bytes."""

import pickle

import pytest

import kp2
from conftest import MULTI_BLOCK
from kp2._reads import Following, find, joined, through_delimiter_join


def _index():
    compressed = kp2.compress(MULTI_BLOCK, 1)
    return compressed, kp2.index(compressed)


def test_reused_reads_hold_what_read_blocks_gives():
    compressed, index = _index()
    assert len(index) >= 2
    # Runs of each length, each read dropped before the next, so that later
    # ones go into memory an earlier one held (larger or smaller runs alike).
    for count in (len(index), 1, 2, len(index) - 1, 1):
        for first in range(len(index) - count + 1):
            start, end = index.byte_range(first, count)
            piece = compressed[start:end]
            got = index.read_blocks_reused(piece, start, first, count)
            expected = index.read_blocks(piece, start, first, count)
            assert len(got) == len(expected) and bytes(memoryview(got)) == expected
            for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                again = pickle.loads(pickle.dumps(got, protocol))
                assert type(again) is bytes and again == expected
            # Out of band, as a cluster sends it: one buffer, no copy first.
            buffers = []
            form = pickle.dumps(got, 5, buffer_callback=buffers.append)
            assert len(buffers) == 1 and pickle.loads(form, buffers=buffers) == expected
            assert got.__sizeof__() >= len(expected)
            with pytest.raises(TypeError):
                memoryview(got)[0] = 0  # read-only


def test_reused_read_of_a_damaged_block_raises_as_read_blocks():
    compressed, index = _index()
    start, end = index.byte_range(1, 1)
    piece = bytearray(compressed[start:end])
    piece[len(piece) // 2] ^= 0x10
    errors = []
    for read in (index.read_blocks, index.read_blocks_reused):
        with pytest.raises(kp2.Error) as raised:
            read(bytes(piece), start, 1, 1)
        errors.append((raised.value.errno, str(raised.value)))
    assert errors[0] == errors[1]
    with pytest.raises(ValueError):
        index.read_blocks_reused(compressed, 0, len(index), 1)


@pytest.mark.parametrize("data", [b"", b"a", b"abcabc;;x;", b";;;" * 5, b"\nab\r\n"])
@pytest.mark.parametrize("sub", [b"", b";", b";;", b"abc", b"\r\n", b"zz", 59])
def test_find_on_a_buffer_is_bytes_find(data, sub):
    compressed = kp2.compress(data, 1)
    index = kp2.index(compressed)
    buffer = index.read_blocks_reused(compressed, 0, 0, len(index)) if len(index) else data
    for start in range(-1, len(data) + 2):
        assert find(buffer, sub, start) == data.find(sub, start), start


def test_find_refuses_what_bytes_find_refuses():
    compressed, index = _index()
    buffer = index.read_blocks_reused(compressed, 0, 0, 1)
    for sub in ("x", 256, None):
        with pytest.raises((TypeError, ValueError)) as expected:
            b"".find(sub)
        with pytest.raises(expected.type) as raised:
            find(buffer, sub)
        assert str(raised.value) == str(expected.value)


@pytest.mark.parametrize("delimiter", [b"\n", b"\r\n", b";;"])
def test_join_of_a_buffer_is_the_join_of_its_bytes(delimiter):
    # Records across the edge of own and following, a delimiter cut in two there.
    text = (b"ab" + delimiter + b"cd" + delimiter[:1]) * 3
    compressed = kp2.compress(text, 1)
    index = kp2.index(compressed)
    buffer = index.read_blocks_reused(compressed, 0, 0, len(index))
    for after in (b"", delimiter[1:] + b"x" + delimiter + b"rest", b"tail"):
        for starts_data in (False, True):
            results = []
            for own in (text, buffer):
                following = Following(lambda: None)
                following.seed(after)
                results.append((through_delimiter_join(own, starts_data, following, delimiter),
                                joined(own, 3, after)))
            assert results[0] == results[1]
