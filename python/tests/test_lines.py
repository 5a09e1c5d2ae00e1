"""The one-call line splitter of kp2.dask.read_text against the decode of
dask.bag.read_text, which it stands in for."""

import random

import pytest

pytest.importorskip("dask.bag")

from dask.bag.text import decode  # noqa: E402

import kp2  # noqa: E402
from kp2._lines import decode_lines, piece_lines  # noqa: E402

# Every line delimiter read_text treats its own way: the five StringIO
# newlines (None and "" universal, "\r" and "\r\n" writing "\n" as
# themselves), delimiters of one and several characters, one that overlaps
# itself ("aa" in "aaa"), characters of 1, 2 and 4 bytes in str's storage,
# and one longer than any text here.
DELIMITERS = [None, "", "\n", "\r", "\r\n", ";", ";;", "aa", "aba", "\x85", "é", "\u20ac",
              "\U0001F600", "\u2028", "<" * 40]

# (name, text)
TEXTS = [
    ("empty", ""),
    ("one line", "abc\n"),
    ("no final newline", "abc\ndef"),
    ("only newlines", "\n\n\n"),
    ("CRLF", "a\r\nb\r\n\r\nc\r\n"),
    ("CR alone", "a\rb\r\rc"),
    ("CR at the end", "a\nb\r"),
    ("CR then LF apart", "a\r\r\n\n\rb"),
    ("other line breaks", "a\x0bb\x0cc\x1cd\x85e\u2028f\u2029g\n"),
    ("latin-1 range", "caf\xe9\n\xff\xfe\n"),
    ("two-byte", "\u20ac\n\u20ac\u20ac\r\n\u0800"),
    ("four-byte", "\U0001F600\n\U0001F600\r\U0001F600"),
    ("delimiter overlapping itself", "aaa;;;aba\nabab"),
    ("delimiter at the end", "x;;y;;"),
]


def _both(block, encoding, errors, delimiter):
    try:
        expected = decode(block, encoding, errors, delimiter)
    except UnicodeDecodeError as error:
        with pytest.raises(UnicodeDecodeError) as raised:
            decode_lines(block, encoding, errors, delimiter)
        assert str(raised.value) == str(error)
        return
    assert decode_lines(block, encoding, errors, delimiter) == expected


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16-le", "utf-32"])
@pytest.mark.parametrize("delimiter", DELIMITERS, ids=repr)
@pytest.mark.parametrize("name,text", TEXTS, ids=[t[0] for t in TEXTS])
def test_gives_the_lines_dask_gives(name, text, delimiter, encoding):
    _both(text.encode(encoding), encoding, "strict", delimiter)


@pytest.mark.parametrize("errors", ["strict", "replace", "ignore", "surrogateescape"])
@pytest.mark.parametrize("delimiter", [None, "", "\n", "\r\n", "\xe9"], ids=repr)
def test_bytes_that_do_not_decode(delimiter, errors):
    # Cut and stray UTF-8 sequences beside line ends: the same lines, or the
    # same UnicodeDecodeError.
    _both(b"ok\n\xc3\n\xe2\x82\r\n\xff\xfe\r\xf0\x9f\x98", "utf-8", errors, delimiter)


def test_random_texts():
    rng = random.Random(18)
    pieces = ["\n", "\r", "\r\n", "a", "aa", "ab", ";;", "\xe9", "\u20ac", "\U0001F600", "\x85"]
    for _ in range(3000):
        text = "".join(rng.choice(pieces) for _ in range(rng.randrange(40)))
        for delimiter in DELIMITERS:
            for encoding in ("utf-8", "latin-1" if max(text, default="a") <= "\xff" else "utf-8"):
                block = text.encode(encoding)
                assert decode_lines(block, encoding, "strict", delimiter) == decode(
                    block, encoding, "strict", delimiter), (text, delimiter, encoding)


def test_bad_delimiters_are_refused():
    for delimiter in ("", b"\n", 10):
        with pytest.raises(TypeError):
            kp2._kp2._split_lines("a\nb", delimiter, False)
    with pytest.raises(TypeError):
        kp2._kp2._split_lines(b"a\nb", "\n", False)


# Pieces as the Dask join hands them over: the partition's own bytes, where its
# records start, and the rest taken from the next partition.
PIECE_TEXTS = [b"", b"\n", b"ab\ncd\n", b"ab\ncd", b"\n\nx\n\n", b"a\r\nb\rc\n",
               b"caf\xc3\xa9\n\xe2\x82\xac\n", b"\xff\xfe\n\x80", b"ok\n\xc3\n\xe2\x82",
               b"\xf0\x9f\x98\x80\nz", b"x" * 1000 + b"\n" + b"y" * 700]


@pytest.mark.parametrize("encoding", ["latin-1", "utf-8", "utf8", "L1", "ascii", "utf-16-le"])
@pytest.mark.parametrize("errors", ["strict", "replace", "surrogateescape"])
@pytest.mark.parametrize("delimiter", [None, "\n", "\r\n", ";"], ids=repr)
def test_piece_lines_are_the_lines_of_the_joined_bytes(encoding, errors, delimiter):
    # Every cut of every text into own[start:] + rest, against decode_lines of
    # the joined bytes: the same lines, or the same UnicodeDecodeError.
    for text in PIECE_TEXTS:
        for cut in range(len(text) + 1):
            for start in sorted({0, cut // 2, cut}):
                own, rest = b"-" * start + text[:cut], text[cut:]
                try:
                    expected = decode_lines(text, encoding, errors, delimiter)
                except UnicodeDecodeError as error:
                    with pytest.raises(UnicodeDecodeError) as raised:
                        piece_lines(own, start, rest, encoding, errors, delimiter)
                    assert str(raised.value) == str(error)
                    continue
                got = piece_lines(own, start, rest, encoding, errors, delimiter)
                assert got == expected, (text, cut, start)
                assert all(type(line) is str for line in got)


def test_piece_lines_keep_the_decoders_refusals():
    # The way straight from the bytes must not let through what decode refuses.
    with pytest.raises(TypeError):
        piece_lines(b"a\n", 0, b"", "latin-1", None, "\n")
    with pytest.raises(LookupError):
        piece_lines(b"a\n", 0, b"", "no such codec", "strict", "\n")
    with pytest.raises(ValueError):
        kp2._kp2._lines_of_pieces(b"a\n", 3, b"", False)
