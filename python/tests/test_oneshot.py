"""compress() and decompress(), the version calls and the error type."""

import pytest

import kp2
from conftest import MULTI_BLOCK, TEXT, sample

EMPTY_STREAM = bytes.fromhex("4b50683917724538509000000000")

ROUND_TRIP_CASES = [
    (b"", 9),
    (b"a", 9),
    (b"\x00" * 100_000, 9),
    (bytes(range(256)) * 40, 5),
    (TEXT, 9),
    (MULTI_BLOCK, 1),
    (MULTI_BLOCK, 2),
]


@pytest.mark.parametrize("data,level", ROUND_TRIP_CASES)
def test_round_trip(data, level):
    compressed = kp2.compress(data, level)
    assert compressed[:4] == b"KPh" + str(level).encode()
    assert kp2.decompress(compressed) == data


def test_empty_input_gives_the_empty_stream():
    assert kp2.compress(b"") == EMPTY_STREAM
    assert kp2.decompress(EMPTY_STREAM) == b""
    assert kp2.decompress(b"") == b""


def test_keywords_and_buffer_types():
    data = sample(5000)
    expected = kp2.compress(data)
    assert kp2.compress(data, compresslevel=9, threads=1) == expected
    for form in (bytearray(data), memoryview(data), memoryview(bytearray(data))):
        assert kp2.compress(form) == expected
    assert kp2.decompress(bytearray(expected)) == data
    assert kp2.decompress(memoryview(expected)) == data


def test_every_level_writes_its_block_size():
    data = MULTI_BLOCK[:250_000]
    outputs = {level: kp2.compress(data, level) for level in range(1, 10)}
    for level, compressed in outputs.items():
        assert compressed[3:4] == str(level).encode()
        assert kp2.decompress(compressed) == data
    assert outputs[1] != outputs[9]


def test_concatenated_streams(multi_stream):
    compressed, data = multi_stream
    assert kp2.decompress(compressed) == data


@pytest.mark.parametrize("trailer", [b"\x00", b"garbage after the stream", b"KPh0", b"KPx9" * 10])
def test_data_after_the_streams_that_is_no_stream_is_ignored(multi_stream, trailer):
    compressed, data = multi_stream
    assert kp2.decompress(compressed + trailer) == data


@pytest.mark.parametrize("cut", [1, 5, 10, 100])
def test_data_ending_inside_a_stream_raises(cut):
    compressed = kp2.compress(MULTI_BLOCK, 1)
    with pytest.raises(kp2.Error) as info:
        kp2.decompress(compressed[:-cut])
    assert info.value.errno == -7
    assert info.value.strerror == "UNEXPECTED_EOF"


@pytest.mark.parametrize("rest", [b"K", b"KPh", b"KPh9", None])
def test_a_second_stream_cut_short_raises(rest):
    compressed = kp2.compress(TEXT)
    tail = rest if rest is not None else compressed[:40]
    with pytest.raises(kp2.Error, match="UNEXPECTED_EOF"):
        kp2.decompress(compressed + tail)


def damaged(compressed, position):
    data = bytearray(compressed)
    data[position] ^= 0x10
    return bytes(data)


def test_damaged_data_raises_with_the_library_message():
    compressed = kp2.compress(TEXT)
    with pytest.raises(kp2.Error) as info:
        kp2.decompress(damaged(compressed, len(compressed) // 2))
    error = info.value
    assert isinstance(error, OSError)
    assert error.errno == -4
    assert error.strerror == "DATA_ERROR"
    assert error.args == (-4, "DATA_ERROR")


@pytest.mark.parametrize("data", [b"not compressed at all", b"KPh0" + b"\x00" * 20, b"\x00"])
def test_data_that_is_no_stream_raises(data):
    with pytest.raises(kp2.Error) as info:
        kp2.decompress(data)
    assert (info.value.errno, info.value.strerror) == (-5, "DATA_ERROR_MAGIC")


def test_a_damaged_second_stream_raises():
    first = kp2.compress(b"first")
    second = kp2.compress(TEXT)
    with pytest.raises(kp2.Error, match="DATA_ERROR"):
        kp2.decompress(first + damaged(second, len(second) // 2))


@pytest.mark.parametrize(
    "call,error",
    [
        (lambda: kp2.compress(b"x", 0), ValueError),
        (lambda: kp2.compress(b"x", 10), ValueError),
        (lambda: kp2.compress(b"x", -1), ValueError),
        (lambda: kp2.compress(b"x", 2**70), ValueError),
        (lambda: kp2.compress(b"x", "9"), TypeError),
        (lambda: kp2.compress(b"x", 9.0), TypeError),
        (lambda: kp2.compress(b"x", threads=-1), ValueError),
        (lambda: kp2.compress(b"x", threads=-(2**70)), ValueError),
        (lambda: kp2.compress(b"x", threads="2"), TypeError),
        (lambda: kp2.compress(b"x", 9, 1), TypeError),
        (lambda: kp2.compress("text"), TypeError),
        (lambda: kp2.compress(None), TypeError),
        (lambda: kp2.decompress("text"), TypeError),
        (lambda: kp2.decompress(EMPTY_STREAM, threads=-1), ValueError),
        (lambda: kp2.decompress(EMPTY_STREAM, 1), TypeError),
    ],
)
def test_wrong_arguments(call, error):
    with pytest.raises(error):
        call()


def test_versions():
    assert kp2.library_version().startswith(kp2.__version__)
    # The package carries the project's version.
    cmake = (pytest.importorskip("conftest").REPO / "CMakeLists.txt").read_text()
    assert "VERSION {} ".format(kp2.__version__) in cmake


def test_error_type():
    assert issubclass(kp2.Error, OSError)
    assert kp2.Error.__module__ == "kp2"
