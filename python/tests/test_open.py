"""open(): binary and text modes, encodings and newlines."""

import io

import pytest

import kp2

TEXT = "first line\nsecond line: \u00e9\u20ac\u4e2d\r\nthird\rlast"


@pytest.fixture
def path(tmp_path):
    return tmp_path / "text.kp2"


def test_binary_modes_give_a_kp2file(path):
    with kp2.open(path, "wb") as f:
        assert isinstance(f, kp2.KP2File)
        f.write(b"bytes")
    with kp2.open(path) as f:
        assert isinstance(f, kp2.KP2File) and f.read() == b"bytes"


@pytest.mark.parametrize("encoding", ["utf-8", "utf-16", "latin-1"])
def test_text_round_trip_with_encodings(path, encoding):
    text = TEXT if encoding != "latin-1" else TEXT.encode("latin-1", "replace").decode("latin-1")
    with kp2.open(path, "wt", encoding=encoding, newline="") as f:
        assert isinstance(f, io.TextIOWrapper)
        f.write(text)
    assert kp2.decompress(path.read_bytes()) == text.encode(encoding)
    with kp2.open(path, "rt", encoding=encoding, newline="") as f:
        assert f.read() == text


@pytest.mark.parametrize(
    "newline,written,read_back",
    [
        (None, b"a\nb\n", ["a\n", "b\n"]),
        ("", b"a\nb\n", ["a\n", "b\n"]),
        ("\r\n", b"a\r\nb\r\n", ["a\r\n", "b\r\n"]),
        ("\r", b"a\rb\r", ["a\r", "b\r"]),
    ],
)
def test_newlines(path, newline, written, read_back):
    with kp2.open(path, "wt", encoding="ascii", newline=newline) as f:
        f.write("a\nb\n")
    assert kp2.decompress(path.read_bytes()) == written
    with kp2.open(path, "rt", encoding="ascii", newline=newline) as f:
        assert f.readlines() == read_back


def test_universal_newlines_on_reading(path):
    path.write_bytes(kp2.compress(b"a\r\nb\rc\n"))
    with kp2.open(path, "rt", encoding="ascii") as f:
        assert f.read() == "a\nb\nc\n"


def test_text_modes_x_and_a(path):
    with kp2.open(path, "xt", encoding="utf-8") as f:
        f.write("one\n")
    with kp2.open(path, "at", encoding="utf-8") as f:
        f.write("two\n")
    with kp2.open(path, "rt", encoding="utf-8") as f:
        assert list(f) == ["one\n", "two\n"]
    with pytest.raises(FileExistsError):
        kp2.open(path, "xt", encoding="utf-8")


def test_text_errors_argument(path):
    path.write_bytes(kp2.compress(b"ok \xff end"))
    with kp2.open(path, "rt", encoding="utf-8", errors="replace") as f:
        assert f.read() == "ok \ufffd end"
    with kp2.open(path, "rt", encoding="utf-8") as f:
        with pytest.raises(UnicodeDecodeError):
            f.read()


def test_text_seek_and_tell(path):
    with kp2.open(path, "wt", encoding="utf-8") as f:
        f.write("\u20ac" * 1000 + "\nrest\n")
    with kp2.open(path, "rt", encoding="utf-8") as f:
        f.readline()
        mark = f.tell()
        assert f.readline() == "rest\n"
        f.seek(mark)
        assert f.read() == "rest\n"


@pytest.mark.parametrize(
    "mode,kwargs,error",
    [
        ("rbt", {}, ValueError),
        ("wt", {"newline": "x"}, ValueError),
        ("wt", {"encoding": "no-such-codec"}, LookupError),
        ("wb", {"encoding": "utf-8"}, ValueError),
        ("wb", {"errors": "strict"}, ValueError),
        ("wb", {"newline": "\n"}, ValueError),
        ("wt", {"compresslevel": 11}, ValueError),
        ("q", {}, ValueError),
    ],
)
def test_wrong_arguments_leave_no_file(path, mode, kwargs, error):
    with pytest.raises(error):
        kp2.open(path, mode, **kwargs)
    assert not path.exists()
