"""KP2File, a file object over compressed data, and open()."""

import builtins
import codecs
import io
import os

from ._index import Index
from ._indexed import IndexedReader
from ._kp2 import KP2Compressor, KP2Decompressor
from ._reader import StreamReader

_MODE_CLOSED = 0
_MODE_READ = 1
_MODE_WRITE = 2

# How much decompressed data the read buffer holds.
_READ_BUFFER_SIZE = 128 * 1024

_FILE_MODES = {
    "r": (_MODE_READ, "rb"),
    "rb": (_MODE_READ, "rb"),
    "w": (_MODE_WRITE, "wb"),
    "wb": (_MODE_WRITE, "wb"),
    "x": (_MODE_WRITE, "xb"),
    "xb": (_MODE_WRITE, "xb"),
    "a": (_MODE_WRITE, "ab"),
    "ab": (_MODE_WRITE, "ab"),
}


class KP2File(io.BufferedIOBase):
    """A file object that compresses what is written and decompresses what is read.

    filename is a str, bytes or path-like object to open, or a file object to
    read from or write to. mode is 'r' or 'rb' for reading, 'w', 'wb', 'x',
    'xb', 'a' or 'ab' for writing (appending adds a new stream). A file read
    may hold several streams one after another; it reads as their data in
    sequence. compresslevel (1 to 9) and threads are those of compress();
    threads applies to reading too.

    index, for reading, is a kp2.Index of the file, or "auto": the index saved
    beside the file as FILE.kp2.idx when it matches, else one built from the
    file the first time a seek needs it. With an index, seek() decodes only
    the block it lands in, and seeks from the end need no pass over the data.
    """

    def __init__(self, filename, mode="r", *, compresslevel=9, threads=1, index=None):
        self._fp = None
        self._closefp = False
        self._mode = _MODE_CLOSED
        self._buffer = None
        self._compressor = None
        self._pos = 0

        if mode not in _FILE_MODES:
            raise ValueError("Invalid mode: {!r}".format(mode))
        file_mode, raw_mode = _FILE_MODES[mode]
        # Both checks come before the file is opened, so that bad arguments
        # leave no file behind.
        compressor = KP2Compressor(compresslevel, threads=threads)
        if file_mode == _MODE_READ:
            KP2Decompressor(threads=threads)
        if index is not None:
            if file_mode != _MODE_READ:
                raise ValueError("An index is only used for reading")
            if not (isinstance(index, Index) or index == "auto"):
                raise TypeError("index must be a kp2.Index, \"auto\" or None")

        if isinstance(filename, (str, bytes, os.PathLike)):
            fp = builtins.open(filename, raw_mode)
            closefp = True
        elif hasattr(filename, "read") or hasattr(filename, "write"):
            fp = filename
            closefp = False
        else:
            raise TypeError("filename must be a str, bytes, file or PathLike object")

        self._fp = fp
        self._closefp = closefp
        if file_mode == _MODE_READ:
            try:
                raw = self._raw_reader(fp, threads, index)
            except BaseException:
                if closefp:
                    fp.close()
                self._fp = None
                raise
            self._buffer = io.BufferedReader(raw, _READ_BUFFER_SIZE)
        else:
            self._compressor = compressor
        self._mode = file_mode

    @staticmethod
    def _raw_reader(fp, threads, index):
        if index is None:
            return StreamReader(fp, threads)
        return IndexedReader(fp, threads, index)

    # State and properties.

    @property
    def closed(self):
        return self._mode == _MODE_CLOSED

    @property
    def name(self):
        self._check_not_closed()
        return self._fp.name

    @property
    def mode(self):
        return "wb" if self._mode == _MODE_WRITE else "rb"

    def fileno(self):
        self._check_not_closed()
        return self._fp.fileno()

    def readable(self):
        self._check_not_closed()
        return self._mode == _MODE_READ

    def writable(self):
        self._check_not_closed()
        return self._mode == _MODE_WRITE

    def seekable(self):
        # Writing can move forward (by writing zeros); saying so also lets
        # io.TextIOWrapper see the start of the file and write a byte order mark.
        self._check_not_closed()
        return self._mode == _MODE_WRITE or self._buffer.seekable()

    def close(self):
        if self._mode == _MODE_CLOSED:
            return
        try:
            if self._mode == _MODE_READ:
                self._buffer.close()
            else:
                self._fp.write(self._compressor.flush())
        finally:
            try:
                if self._closefp:
                    self._fp.close()
            finally:
                self._fp = None
                self._closefp = False
                self._buffer = None
                self._compressor = None
                self._mode = _MODE_CLOSED

    # Reading.

    def read(self, size=-1):
        self._check_can_read()
        return self._buffer.read(size)

    def read1(self, size=-1):
        self._check_can_read()
        if size < 0:
            size = _READ_BUFFER_SIZE
        return self._buffer.read1(size)

    def readinto(self, b):
        self._check_can_read()
        return self._buffer.readinto(b)

    def peek(self, n=0):
        """Return buffered data without advancing the position: at least one
        byte unless at the end, possibly fewer or more than n."""
        self._check_can_read()
        return self._buffer.peek(n)

    def readline(self, size=-1):
        self._check_can_read()
        return self._buffer.readline(size)

    def readlines(self, hint=-1):
        self._check_can_read()
        return self._buffer.readlines(hint)

    def __iter__(self):
        self._check_can_read()
        return self._buffer.__iter__()

    # Writing.

    def write(self, data):
        """Compress data and write it; return the number of bytes taken.

        The compressed bytes reach the file a block at a time, and the last
        block when the file is closed."""
        self._check_can_write()
        if isinstance(data, (bytes, bytearray)):
            length = len(data)
        else:
            data = memoryview(data)
            length = data.nbytes
        self._fp.write(self._compressor.compress(data))
        self._pos += length
        return length

    def flush(self):
        """Pass what has been compressed so far on to the underlying file.

        A block is compressed only when it is full or the file is closed, so
        data of an unfinished block stays here: ending the block early would
        change the compressed bytes."""
        self._check_not_closed()
        if self._mode == _MODE_WRITE and hasattr(self._fp, "flush"):
            self._fp.flush()

    # Position.

    def seek(self, offset, whence=io.SEEK_SET):
        """Move to a position in the decompressed data.

        Reading, forward moves decompress and drop the data in between and
        backward moves start again from the beginning of the file: slow, but
        exact. Writing, only forward moves are possible; they write zeros."""
        if self._mode == _MODE_WRITE:
            return self._seek_forward(offset, whence)
        self._check_can_seek()
        return self._buffer.seek(offset, whence)

    def _seek_forward(self, offset, whence):
        if whence == io.SEEK_CUR:
            offset += self._pos
        elif whence != io.SEEK_SET:
            raise ValueError("Seek from the end is not supported when writing")
        if offset < self._pos:
            raise OSError("Negative seek in write mode")
        zeros = bytes(min(offset - self._pos, 1 << 20))
        while self._pos < offset:
            self.write(zeros[: offset - self._pos])
        return self._pos

    def tell(self):
        self._check_not_closed()
        if self._mode == _MODE_READ:
            return self._buffer.tell()
        return self._pos

    # Checks.

    def _check_not_closed(self):
        if self.closed:
            raise ValueError("I/O operation on closed file")

    def _check_can_read(self):
        self._check_not_closed()
        if self._mode != _MODE_READ:
            raise io.UnsupportedOperation("File not open for reading")

    def _check_can_write(self):
        self._check_not_closed()
        if self._mode != _MODE_WRITE:
            raise io.UnsupportedOperation("File not open for writing")

    def _check_can_seek(self):
        self._check_can_read()
        if not self._buffer.seekable():
            raise io.UnsupportedOperation(
                "Seeking is only supported on files open for reading from a seekable file")


_NEWLINES = (None, "", "\n", "\r", "\r\n")


def open(filename, mode="rb", compresslevel=9, encoding=None, errors=None, newline=None, *,
         threads=1, index=None):
    """Open a compressed file in binary or text mode and return a file object.

    mode is 'r', 'rb', 'w', 'wb', 'x', 'xb', 'a' or 'ab' for binary files, a
    KP2File, or 'rt', 'wt', 'xt' or 'at' for text, a KP2File wrapped in an
    io.TextIOWrapper with the given encoding, errors and newline handling.
    index, for reading, is that of KP2File.
    """
    if "t" in mode:
        if "b" in mode:
            raise ValueError("Invalid mode: {!r}".format(mode))
        if encoding is not None:
            codecs.lookup(encoding)
        if newline not in _NEWLINES:
            raise ValueError("illegal newline value: {!r}".format(newline))
    else:
        if encoding is not None:
            raise ValueError("Argument 'encoding' not supported in binary mode")
        if errors is not None:
            raise ValueError("Argument 'errors' not supported in binary mode")
        if newline is not None:
            raise ValueError("Argument 'newline' not supported in binary mode")

    binary_file = KP2File(filename, mode.replace("t", ""), compresslevel=compresslevel,
                          threads=threads, index=index)
    if "t" not in mode:
        return binary_file
    try:
        if hasattr(io, "text_encoding"):
            encoding = io.text_encoding(encoding)
        return io.TextIOWrapper(binary_file, encoding, errors, newline)
    except BaseException:
        binary_file.close()
        raise
