"""Decoded partitions cut into lines in one call, as dask.bag.read_text cuts
them: the lines of io.StringIO(text, newline=d) for d None, "", "\\n", "\\r"
and "\\r\\n" (None folds "\\r\\n" and "\\r" into "\\n"; "\\r" and "\\r\\n"
first turn every "\\n" into d, as StringIO writes its text), else the text
cut after each delimiter with the rest dropped when the text ends with it."""

import codecs

from ._kp2 import _lines_of_pieces, _split_lines
from ._reads import find, joined

# The codecs whose lines _lines_of_pieces decodes itself: whether UTF-8.
_FAST_CODECS = {"iso8859-1": False, "utf-8": True}


def decode_lines(block, encoding, errors, line_delimiter):
    """The lines of the bytes block decoded with encoding and errors."""
    text = block.decode(encoding, errors)
    if line_delimiter is None:
        if "\r" in text:
            text = text.replace("\r\n", "\n").replace("\r", "\n")
        return _split_lines(text, "\n", False)
    if line_delimiter == "":
        return _split_lines(text, None, False)
    if line_delimiter in ("\r", "\r\n"):
        return _split_lines(text.replace("\n", line_delimiter), line_delimiter, False)
    return _split_lines(text, line_delimiter, line_delimiter != "\n")


def piece_lines(own, start, rest, encoding, errors, line_delimiter):
    """decode_lines of own[start:] + rest (own bytes or a buffer), without
    joining them: for latin-1 and UTF-8 with lines ending in "\n" (None too,
    when there is no "\r"), each line is decoded straight from the bytes, as
    no character of these codecs spans a "\n" byte. A line that is not UTF-8
    sends the whole piece the general way, so errors are as decode_lines
    gives them."""
    utf8 = _fast_codec(encoding) if isinstance(errors, str) else None
    if utf8 is not None and (line_delimiter == "\n" or (
            line_delimiter is None and find(own, b"\r", start) < 0 and rest.find(b"\r") < 0)):
        lines = _lines_of_pieces(own, start, rest, utf8)
        if lines is not None:
            return lines
    return decode_lines(joined(own, start, rest), encoding, errors, line_delimiter)


def _fast_codec(encoding):
    """Whether encoding is UTF-8 (True) or latin-1 (False); None for any other."""
    try:
        return _FAST_CODECS.get(codecs.lookup(encoding).name)
    except (LookupError, TypeError, ValueError):
        return None
