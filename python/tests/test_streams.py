"""KP2Compressor and KP2Decompressor: data in pieces, limits and stream ends."""

import pickle

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT


def pieces(data, size):
    return [data[i : i + size] for i in range(0, len(data), size)]


@pytest.mark.parametrize("piece", [1, 999, 100_000, 1_000_000])
def test_compressor_pieces_give_the_one_shot_bytes(piece):
    data = MULTI_BLOCK[:120_000] if piece == 1 else MULTI_BLOCK
    compressor = kp2.KP2Compressor(1)
    out = b"".join(compressor.compress(p) for p in pieces(data, piece)) + compressor.flush()
    assert out == kp2.compress(data, 1)


def test_compressor_hands_out_whole_blocks_before_the_flush():
    compressor = kp2.KP2Compressor(1)
    assert compressor.compress(b"x" * 1000) == b""
    early = compressor.compress(MULTI_BLOCK)
    assert len(early) > 0
    assert early + compressor.flush() == kp2.compress(b"x" * 1000 + MULTI_BLOCK, 1)


def test_compressor_refuses_use_after_flush():
    compressor = kp2.KP2Compressor()
    compressor.compress(b"data")
    assert kp2.decompress(compressor.flush()) == b"data"
    with pytest.raises(ValueError):
        compressor.compress(b"more")
    with pytest.raises(ValueError):
        compressor.flush()


@pytest.mark.parametrize(
    "args,kwargs,error",
    [
        ((0,), {}, ValueError),
        ((10,), {}, ValueError),
        (("1",), {}, TypeError),
        ((9,), {"threads": -1}, ValueError),
        ((9, 1), {}, TypeError),
        ((), {"level": 9}, TypeError),
    ],
)
def test_compressor_wrong_arguments(args, kwargs, error):
    with pytest.raises(error):
        kp2.KP2Compressor(*args, **kwargs)


def test_compressor_method_arguments():
    compressor = kp2.KP2Compressor()
    with pytest.raises(TypeError):
        compressor.compress("text")
    with pytest.raises(TypeError):
        compressor.flush(b"x")
    assert kp2.decompress(compressor.flush()) == b""


def test_decompressor_whole_stream_then_eof():
    compressed = kp2.compress(TEXT)
    d = kp2.KP2Decompressor()
    assert (d.eof, d.needs_input, d.unused_data) == (False, True, b"")
    assert d.decompress(compressed) == TEXT
    assert (d.eof, d.needs_input, d.unused_data) == (True, False, b"")
    with pytest.raises(EOFError):
        d.decompress(b"")
    with pytest.raises(EOFError):
        d.decompress(compressed)


def test_decompressor_reads_one_stream_and_keeps_the_rest():
    first, second = kp2.compress(b"one"), kp2.compress(b"two")
    d = kp2.KP2Decompressor()
    assert d.decompress(first + second + b"tail") == b"one"
    assert d.eof
    assert d.unused_data == second + b"tail"


def test_decompressor_input_a_byte_at_a_time():
    compressed = kp2.compress(MULTI_BLOCK[:150_000], 1) + b"rest"
    d = kp2.KP2Decompressor()
    out = []
    for i in range(len(compressed)):
        if d.eof:
            break
        out.append(d.decompress(compressed[i : i + 1]))
        assert d.needs_input or d.eof
    assert b"".join(out) == MULTI_BLOCK[:150_000]
    # The byte that completed the stream is the last one taken.
    assert d.unused_data == b""
    assert compressed[i:] == b"rest"


@pytest.mark.parametrize("limit", [1, 4096, 99_999, 100_000, 300_000])
def test_decompressor_max_length_hands_out_pieces(limit):
    data = MULTI_BLOCK
    d = kp2.KP2Decompressor()
    out = [d.decompress(kp2.compress(data, 1) + b"after", limit)]
    while not d.eof:
        assert len(out[-1]) <= limit
        assert not d.needs_input  # all input was given: more output needs none
        out.append(d.decompress(b"", limit))
    assert b"".join(out) == data
    assert d.unused_data == b"after"
    assert not d.needs_input


def test_decompressor_max_length_zero_keeps_the_input():
    compressed = kp2.compress(TEXT)
    d = kp2.KP2Decompressor()
    assert d.decompress(compressed, 0) == b""
    assert not d.needs_input and not d.eof
    assert d.decompress(b"", max_length=0) == b""
    assert d.decompress(b"") == TEXT
    assert d.eof


def test_decompressor_exact_max_length_reaches_the_end():
    compressed = kp2.compress(TEXT)
    d = kp2.KP2Decompressor()
    out = d.decompress(compressed, len(TEXT))
    if not d.eof:
        out += d.decompress(b"", 0)
    assert out == TEXT and d.eof


def test_decompressor_pieces_of_input_with_a_limit():
    compressed = kp2.compress(MULTI_BLOCK, 2)
    d = kp2.KP2Decompressor()
    out = []
    feed = pieces(compressed, 7000)
    while not d.eof:
        data = feed.pop(0) if d.needs_input else b""
        out.append(d.decompress(data, 50_000))
    assert b"".join(out) == MULTI_BLOCK
    assert feed == []


def test_decompressor_errors_are_final():
    data = bytearray(kp2.compress(TEXT))
    data[len(data) // 2] ^= 0xFF
    d = kp2.KP2Decompressor()
    for _ in range(2):
        with pytest.raises(kp2.Error) as info:
            d.decompress(bytes(data))
        assert info.value.strerror == "DATA_ERROR"
    bad = kp2.KP2Decompressor()
    with pytest.raises(kp2.Error, match="DATA_ERROR_MAGIC"):
        bad.decompress(b"plain text")
    assert not bad.eof


def test_decompressor_truncated_stream_just_waits():
    compressed = kp2.compress(TEXT)
    d = kp2.KP2Decompressor()
    out = d.decompress(compressed[:-10])
    assert not d.eof and d.needs_input
    assert out + d.decompress(compressed[-10:]) == TEXT


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: kp2.KP2Decompressor(1), TypeError),
        (lambda: kp2.KP2Decompressor(threads=-5), ValueError),
        (lambda: kp2.KP2Decompressor(threads=1.5), TypeError),
        (lambda: kp2.KP2Decompressor().decompress("text"), TypeError),
        (lambda: kp2.KP2Decompressor().decompress(b"", "10"), TypeError),
    ],
)
def test_decompressor_wrong_arguments(call, error):
    with pytest.raises(error):
        call()


def test_attributes_are_read_only():
    d = kp2.KP2Decompressor()
    for name in ("eof", "needs_input", "unused_data"):
        with pytest.raises(AttributeError):
            setattr(d, name, 1)


@pytest.mark.parametrize("make", [kp2.KP2Compressor, kp2.KP2Decompressor])
def test_stream_objects_cannot_be_pickled(make):
    with pytest.raises(TypeError):
        pickle.dumps(make())
