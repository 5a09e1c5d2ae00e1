"""kp2.index() and kp2.Index: where the streams and blocks of a compressed file lie."""

import builtins
import collections
import io
import os
import stat

from . import _kp2
from ._kp2 import DATA_ERROR_MAGIC, Error

BlockInfo = collections.namedtuple("BlockInfo", "stream bit_offset bit_length offset size crc")
BlockInfo.__doc__ = """One block: its stream's number, the bit offset of its marker from the start
of the file and its length in bits, its offset and size in the decompressed data, and its stored
CRC."""

StreamInfo = collections.namedtuple("StreamInfo",
                                    "byte_offset level crc first_block block_count")
StreamInfo.__doc__ = """One stream: the byte offset of its header, its block-size digit, its
stored combined CRC, and the number of its first block and of its blocks."""

# A saved index is tied to its file by the file's size and its first and last
# this many bytes.
_CHECK_SPAN = _kp2.INDEX_CHECK_SPAN

# Bytes read past a block's last bit, so that a read holds the byte the block
# ends in and whatever the library looks at after it.
_READ_MARGIN = 16


def named_error(error, name, other=None):
    """The library's error, naming the file (and the other file) it is about."""
    return Error(error.errno, error.strerror, name, None, other)


def _display_name(file):
    if isinstance(file, (str, bytes, os.PathLike)):
        return os.fsdecode(file)
    name = getattr(file, "name", None)
    return name if isinstance(name, str) else None


class FileSource:
    """Compressed bytes of a binary file object, from its position at creation on."""

    def __init__(self, fp, start=None):
        self._fp = fp
        self.start = fp.tell() if start is None else start
        fp.seek(0, os.SEEK_END)
        self.size = fp.tell() - self.start
        fp.seek(self.start)
        self.name = _display_name(fp)

    def read(self, offset, length):
        self._fp.seek(self.start + offset)
        return self._fp.read(length)

    def build(self, threads):
        fd = self._whole_file_descriptor()
        if fd is not None:
            return _kp2._index_build_fd(fd, threads)
        return _kp2._index_build_buffer(self.read(0, self.size), threads)

    def _whole_file_descriptor(self):
        """The descriptor of a regular file read from its start, which the
        library reads itself; else None, and the bytes are read here."""
        if self.start != 0:
            return None
        try:
            fd = self._fp.fileno()
        except (AttributeError, OSError, io.UnsupportedOperation):
            return None
        return fd if stat.S_ISREG(os.fstat(fd).st_mode) else None


class PathSource(FileSource):
    """Compressed bytes of a file named by a path; the library reads it itself."""

    def __init__(self, path):
        self._path = path
        super().__init__(builtins.open(path, "rb"), 0)
        self.name = os.fsdecode(path)

    def build(self, threads):
        return _kp2._index_build_path(self._path, threads)

    def close(self):
        self._fp.close()


class BufferSource:
    """Compressed bytes held in memory."""

    def __init__(self, data):
        self._view = memoryview(data).cast("B")
        self.size = self._view.nbytes
        self.name = None

    def read(self, offset, length):
        return bytes(self._view[offset:offset + length])

    def build(self, threads):
        return _kp2._index_build_buffer(self._view, threads)


def open_source(file):
    """The source for a path (str or path-like), a bytes-like object (the data
    itself) or a binary file object."""
    if isinstance(file, (str, os.PathLike)):
        return PathSource(file)
    if hasattr(file, "read"):
        return FileSource(file)
    return BufferSource(file)


def _close(source):
    close = getattr(source, "close", None)
    if close is not None:
        close()


def ends_of(source):
    """The first and last bytes that tie a saved index to its file."""
    span = min(source.size, _CHECK_SPAN)
    return source.read(0, span), source.read(source.size - span, span)


class Index:
    """The block index of a compressed file: where each stream and block lies.

    Made by kp2.index() or Index.load(); it holds no reference to its file.
    len() is the number of blocks.
    """

    def __init__(self, handle, ends, name=None):
        self._handle = handle
        self._head, self._tail = ends
        self._name = name
        self._size, self._input_size, self._trailing_size = handle.sizes()
        self._blocks = None
        self._streams = None

    @property
    def blocks(self):
        """A list of BlockInfo, in the order of the data."""
        if self._blocks is None:
            self._blocks = [BlockInfo(*b) for b in self._handle.blocks()]
        return list(self._blocks)

    @property
    def streams(self):
        """A list of StreamInfo, in the order of the file."""
        if self._streams is None:
            self._streams = [StreamInfo(*s) for s in self._handle.streams()]
        return list(self._streams)

    def _block_list(self):
        if self._blocks is None:
            self.blocks
        return self._blocks

    def __len__(self):
        return len(self._block_list())

    @property
    def size(self):
        """The size of the decompressed data."""
        return self._size

    @property
    def input_size(self):
        """The size of the compressed file the index was made of."""
        return self._input_size

    @property
    def trailing_size(self):
        """The number of bytes after the last stream that are no stream."""
        return self._trailing_size

    def matches(self, source):
        """Whether source has the size and the first and last bytes of the
        file the index was made of."""
        return source.size == self._input_size and ends_of(source) == (self._head, self._tail)

    def block(self, i):
        """The BlockInfo of block i."""
        return self._block_list()[i]

    def find_block(self, offset):
        """The number of the block holding decompressed byte offset; len(self) past the end."""
        return self._handle.find_block(offset)

    def byte_range(self, first, count):
        """The compressed bytes (start, end) a read of blocks first to first + count needs."""
        blocks = self._block_list()
        if count == 0:
            return 0, 0
        last = blocks[first + count - 1]
        start = blocks[first].bit_offset // 8
        end = (last.bit_offset + last.bit_length + 7) // 8 + _READ_MARGIN
        return start, min(end, self._input_size)

    def read_blocks(self, src, src_base, first, count, threads=1):
        """Blocks first to first + count decompressed from src, which holds the
        file's bytes from src_base on; kp2.Error when they fail their checks."""
        return self._handle.read_blocks(src, src_base, first, count, threads)

    def read_blocks_reused(self, src, src_base, first, count, threads=1):
        """read_blocks into a read-only buffer (bytes once pickled) whose
        memory the process keeps for the next such read once it is dropped."""
        return self._handle.read_blocks_reused(src, src_base, first, count, threads)

    def save(self, path):
        """Write the index's saved form to path (FILE.kp2.idx is the usual name)."""
        form = self._handle.save()
        with builtins.open(path, "wb") as f:
            f.write(form)

    def to_bytes(self):
        """The saved form as bytes."""
        return self._handle.save()

    @classmethod
    def load(cls, path, file):
        """The index saved at path, for file (a path, bytes-like or binary file
        object). kp2.Error when it is not an index, is truncated or damaged, or
        belongs to another file or another state of it."""
        with builtins.open(path, "rb") as f:
            form = f.read()
        source = open_source(file)
        try:
            return cls.from_bytes(form, source.size, ends_of(source), os.fsdecode(path),
                                  source.name)
        finally:
            _close(source)

    @classmethod
    def from_bytes(cls, form, input_size, ends, form_name=None, name=None):
        """The index of saved form `form`, checked against the file's size and ends."""
        try:
            handle = _kp2._index_load(form, input_size, ends[0], ends[1])
        except Error as error:
            what = ("not an index" if error.errno == DATA_ERROR_MAGIC else
                    "a damaged or truncated index, or one of another file")
            raise Error(error.errno, "{}: {}".format(error.strerror, what), form_name, None,
                        name) from None
        return cls(handle, ends, name)

    def __reduce__(self):
        return (_restore, (self._handle.save(), self._input_size, self._head, self._tail,
                           self._name))

    def __repr__(self):
        return "<kp2.Index of {} streams, {} blocks, {} bytes>".format(
            len(self.streams), len(self), self._size)


def _restore(form, input_size, head, tail, name):
    return Index.from_bytes(form, input_size, (head, tail), None, name)


def index(file, *, threads=0):
    """Build the index of a compressed file: a path, a bytes-like object or a
    binary file object (read from its position to its end). threads as for
    compress(); 0 uses every processor. A damaged file raises kp2.Error naming
    the file."""
    source = open_source(file)
    try:
        return build(source, threads)
    finally:
        _close(source)


def build(source, threads):
    """The index of a source; kp2.Error naming the file on a damaged one."""
    try:
        handle = source.build(threads)
    except Error as error:
        raise named_error(error, source.name) from None
    return Index(handle, ends_of(source), source.name)
