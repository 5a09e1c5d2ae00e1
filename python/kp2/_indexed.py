"""The raw reader under KP2File when it has a block index: seeks decode only
the block they land in."""

import io
import os

from ._index import FileSource, Index, build, ends_of, named_error
from ._kp2 import Error
from ._raw import RawReader
from ._reader import StreamReader


def _cpu_count():
    return len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()


def auto_index(source, fp):
    """The index saved beside fp's file as FILE.kp2.idx when it matches, else None."""
    name = getattr(fp, "name", None)
    if not isinstance(name, (str, bytes)):
        return None
    path = os.fsdecode(name) + ".idx"
    if not os.path.isfile(path):
        return None
    try:
        with open(path, "rb") as f:
            form = f.read()
        return Index.from_bytes(form, source.size, ends_of(source), path, source.name)
    except (Error, OSError):
        return None


class IndexedReader(RawReader):
    """Reads a compressed file through its index.

    index is an Index, "auto" for the one saved beside the file, or None to
    read from the start without one until a seek needs it, when it is built
    from the file.
    """

    _readall_size = 1 << 24

    def __init__(self, fp, threads, index):
        self._fp = fp
        self._threads = threads
        self._source = FileSource(fp)
        if index == "auto":
            index = auto_index(self._source, fp)
        if index is not None and not index.matches(self._source):
            raise ValueError("the index is not of this file")
        self._index = index
        self._stream = None
        if index is None:
            fp.seek(self._source.start)
            self._stream = StreamReader(fp, threads)
        self._pos = 0
        self._cache_offset = -1  # decompressed offset of the cached blocks
        self._cache = b""
        # Each decode takes this many blocks: the workers of a parallel read.
        self._batch = max(1, threads if threads > 0 else _cpu_count())

    def seekable(self):
        return True

    def close(self):
        self._stream = None
        self._cache = b""
        return super().close()

    def _need_index(self):
        if self._index is None:
            self._index = build(self._source, self._threads)
            self._stream = None
        return self._index

    def read(self, size=-1):
        if size is None or size < 0:
            return self.readall()
        if self._stream is not None:
            try:
                data = self._stream.read(size)
            except Error as error:
                raise named_error(error, self._source.name) from None
            self._pos += len(data)
            return data
        if size == 0 or self._pos >= self._index.size:
            return b""
        start = self._pos - self._cache_offset
        if not 0 <= start < len(self._cache):
            self._fill(self._pos)
            start = self._pos - self._cache_offset
        data = self._cache[start:start + size]
        self._pos += len(data)
        return data

    def _fill(self, offset):
        """Decodes the block holding offset into the cache, and a batch of
        blocks from it on when reading goes on from the cached ones."""
        index = self._index
        first = index.find_block(offset)
        going_on = offset == self._cache_offset + len(self._cache)
        count = min(self._batch if going_on else 1, len(index) - first)
        start, end = index.byte_range(first, count)
        try:
            src = self._source.read(start, end - start)
            self._cache = index.read_blocks(src, start, first, count, self._threads)
        except Error as error:
            raise named_error(error, self._source.name) from None
        self._cache_offset = index.block(first).offset if count else offset

    def seek(self, offset, whence=io.SEEK_SET):
        if self._stream is not None and self._source.size == 0:
            return self._stream.seek(offset, whence)  # an empty file holds no data
        if whence == io.SEEK_SET:
            pass
        elif whence == io.SEEK_CUR:
            offset = self._pos + offset
        elif whence == io.SEEK_END:
            offset = self._need_index().size + offset
        else:
            raise ValueError("Invalid value for whence: {}".format(whence))
        if offset < 0:
            raise ValueError("negative seek position {}".format(offset))
        if offset != self._pos:
            self._need_index()
        self._pos = offset
        return self._pos

    def tell(self):
        return self._pos
