"""What the Dask readers' tasks share: reads of small ranges of a file, and
the join that ends a partition's data where its last record ends."""

from ._kp2 import _find


# The stitch's reads are small and close together: it reads this much ahead.
_FETCH_WINDOW = 1 << 20


def find(data, sub, start=0):
    """data.find(sub, start) for bytes or a read-only buffer (the decoded
    blocks' _ReusedBuffer), with the errors of bytes.find."""
    if isinstance(data, bytes):
        return data.find(sub, start)
    b"".find(sub, start)  # a sub that bytes.find refuses is refused alike
    return _find(data, bytes([sub]) if isinstance(sub, int) else sub, start)


class Fetcher:
    """Reads the small ranges the stitch decodes itself, a window at a time."""

    def __init__(self, fs, path, size, window=_FETCH_WINDOW):
        self._fs = fs
        self._path = path
        self._size = size
        self._window = window
        self._start = 0
        self._data = b""

    def __call__(self, offset, length):
        end = min(offset + length, self._size)
        if not (self._start <= offset and end <= self._start + len(self._data)):
            self._start = offset
            self._data = self._fs.cat_file(self._path, offset,
                                           min(self._size, offset + max(length, self._window)))
        return self._data[offset - self._start:end - self._start]


class Following:
    """The data after a partition's blocks, got a block at a time from
    more() (None at the end) as far as it is needed."""

    def __init__(self, more):
        self._more_data = more
        self._data = b""
        self._ended = False

    def seed(self, data):
        """Data already decoded that more()'s blocks follow."""
        self._data = data

    def _more(self):
        if self._ended:
            return False
        data = self._more_data()
        if data is None:
            self._ended = True
            return False
        self._data += data
        return True

    def prefix(self, n):
        while len(self._data) < n and self._more():
            pass
        return self._data[:n]

    def through_delimiter(self, delimiter):
        """The following data up to and including the first delimiter in it,
        or all of it when it holds none."""
        searched = 0
        while True:
            found = self._data.find(delimiter, searched)
            if found >= 0:
                return self._data[:found + len(delimiter)]
            searched = max(0, len(self._data) - len(delimiter) + 1)
            if not self._more():
                return self._data


def joined(own, start, rest):
    """own[start:] + rest as one bytes object, copied once (own bytes or a
    buffer)."""
    if start >= len(own):
        return rest[start - len(own):]
    with memoryview(own) as view:
        return b"".join((view[start:], rest))


def through_delimiter_join(own, starts_data, following, delimiter, finish=joined):
    """The bytes of one partition: from just after the first delimiter that
    starts in its blocks (own; from their start when they start the data) to
    just after the first delimiter that starts past them (following; the end
    of the data for the last partition). These edges only move forward as a
    partition's first block does, so the partitions add up to the data
    exactly. finish(own, start, rest) makes the result of those bytes,
    own[start:] + rest: by default the bytes themselves. own is bytes or a
    read-only buffer (the decoded blocks' _ReusedBuffer)."""
    width = len(delimiter)
    start = 0
    if not starts_data:
        found = find(own, delimiter)
        if found < 0 and width > 1:
            # One that starts in these blocks may end in the next ones.
            with memoryview(own) as view:
                tail = bytes(view[-(width - 1):])
            at = (tail + following.prefix(width - 1)).find(delimiter)
            if 0 <= at < len(tail):
                found = len(own) - len(tail) + at
        if found < 0:
            # The record that began before runs on through these blocks.
            return finish(b"", 0, b"")
        start = found + width
    rest = following.through_delimiter(delimiter)
    if start > len(own):
        return finish(b"", 0, rest[start - len(own):])
    return finish(own, start, rest)
