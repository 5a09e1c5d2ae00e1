"""Decoded partitions cut into lines in one call, as dask.bag.read_text cuts
them: the lines of io.StringIO(text, newline=d) for d None, "", "\\n", "\\r"
and "\\r\\n" (None folds "\\r\\n" and "\\r" into "\\n"; "\\r" and "\\r\\n"
first turn every "\\n" into d, as StringIO writes its text), else the text
cut after each delimiter with the rest dropped when the text ends with it."""

from ._kp2 import _split_lines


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
